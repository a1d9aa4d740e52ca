#pragma once
// File-system functions; a stateless utility object, made as a temporary for each call.
// Paths use "/" as separator; a normalised folder path ends with "/".
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "generic/string/xstring.h"

#define FILE_PATH_SEPARATOR "/"

// One folder entry found by XFileSystem::ScanDirectory.
struct TFileInfo {
    xstring name;        // entry name as the listing gives it
    xstring folder;      // the scanned folder, normalised
    struct stat status;  // all zero when the status cannot be read
    std::string text;    // left empty by the scan, for the caller's use
};

class XFileSystem {
public:
    // Every "\" becomes "/"; a non-empty path gets a trailing "/". Returns the path.
    xstring& NormalizePath(xstring& path) const;
    bool DirectoryExists(const std::string& path) const;
    // A file (not a folder) that opens for reading.
    bool FileExists(const std::string& path) const;
    // Rename; across file systems copy and delete. Identical names are success untouched.
    bool MoveFile(const std::string& from, const std::string& to, bool replace) const;
    // Fails with errno ENOENT for an empty name or a missing source, EEXIST for an existing
    // target unless overwrite is true.
    bool CopyFile(const std::string& from, const std::string& to, bool overwrite) const;
    // The running program's file (from /proc/self/exe), or only its name.
    xstring GetApplicationPath(bool nameOnly = false) const;
    // The running program's folder with a trailing "/".
    xstring GetApplicationDirectory() const;
    // Compresses path to path + ".gz" unless that exists; the source is removed only when asked
    // and only after the archive was written and closed without error.
    void GzipFile(const std::string& path, bool removeSource) const;
    bool GunzipFile(const std::string& source, const std::string& target, bool overwrite) const;
    // Appends {"id", "name"} for "/" and every other mount point of a block-device file system.
    bool GetDrives(Json::Value& drives) const;
    // Folder tree as JSON nodes; depth 0 means no limit, depth 1 lists no folders.
    bool GetDirectoryTree(const xstring& path, int16_t depth, Json::Value& result, bool includeFiles,
                          const xstring& filter, int flags) const;
    // Deletes the folder tree; symbolic links are removed, not followed.
    void RemoveDirectory(xstring& path) const;
    // The whole file in a new buffer; false for an empty, missing or unreadable file.
    bool ReadFile(const std::string& path, std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) const;
    // The folder and every missing parent.
    bool CreateDirectory(const std::string& path) const;
    // Appends the entries of the folder (and of its subfolders when recursive) whose names the
    // filter finds; true when the list is not empty.
    bool ScanDirectory(xstring& folder, std::vector<TFileInfo>& list, bool recursive, const xstring& filter,
                       int flags) const;

private:
    bool WalkDirectory(xstring path, int16_t& depth, Json::Value& children, bool includeFiles,
                       const xstring& filter, int flags) const;
};
