#pragma once
// The remote file commands of the connector's file device: "dc" documents whose fields
// are child elements in a fixed order, and the fields the system reads of the answers
// and notices.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "generic/string/xstring.h"

class XXML;

namespace RemoteFile {

// Operation numbers ("id").
enum : int32_t {
    OPEN = 200,
    CLOSE = 202,
    READ = 205,
    DELETE_OPEN = 210,
    MOVE = 211,
    LIST = 223,
    REGISTER_MONITOR = 230,
    MONITOR_NOTICE = 233,
};

// Windows error numbers the system tests in "err".
enum : uint32_t {
    ERR_FILE_NOT_FOUND = 2,
    ERR_PATH_NOT_FOUND = 3,
    ERR_ACCESS_DENIED = 5,
    ERR_INVALID_HANDLE = 6,
    ERR_ALREADY_EXISTS = 183,
};

// Monitor and listing patterns with their option value.
inline constexpr char kMonitorPattern[] = "^hotel\\.exp$";
inline constexpr char kListPattern[] = "^((hotel|postings)\\.(exp|pms|imp))$";
inline constexpr char kRegexOption[] = "8";
// Windows change filters: file names (1) + last write (16).
inline constexpr char kMonitorFilter[] = "17";

using TFields = std::vector<std::pair<const char*, std::string>>;

// <dc><id/><ref/> and the fields in their order; the plain text of the document.
std::string Build(int32_t id, int32_t reference, const TFields& fields);

// One entry of "dc\lst".
struct TListEntry {
    xstring Name;
    int32_t Action = 0;
};

// The fields of an answer or notice; missing elements read as empty text, and empty or
// non-numeric texts as 0.
struct TAnswer {
    int32_t Id = 0;
    int64_t Ref = 0;
    uint32_t Err = 0;
    xstring File;
    xstring Source;
    xstring Dir;
    uint32_t FileNo = 0;
    uint32_t Size = 0;
    uint32_t Length = 0;
    int64_t Remain = 0;
    uint32_t Crc = 0;
    uint32_t Cid = 0;
    std::vector<TListEntry> List;

    // False for a document without root "dc".
    bool Read(const XXML& document);
    // "fileno" 0 and 4294967295 mean that no file was opened.
    bool HasFile() const { return FileNo != 0 && FileNo != 0xFFFFFFFFu; }
};

} // namespace RemoteFile
