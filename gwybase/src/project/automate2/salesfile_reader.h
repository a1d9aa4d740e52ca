#pragma once
// The reader of the local sales file "postings.pms": every invoice of the file becomes
// posting orders, all orders of the file are committed in one transaction, then the file
// is archived and deleted. Runs on the thread of the postings automate that owns it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/postings/pos_invoice.h"

class TPosPosting;
class TSQLBase;
class TSQLMappings;
class TSQLPostedFiles;
struct TPostedFileIdentity;

// What the reader needs of its automate and of the instance.
class TSalesFileHost {
public:
    virtual ~TSalesFileHost() = default;
    // The automate's log line (its prefix is added by the reader).
    virtual void Log(const xstring& text, int32_t level) = 0;
    virtual TPosPosting* GetPosPosting() = 0;
    virtual TSQLMappings* GetSQLMappings() = 0;
    virtual TSQLBase* GetMasterDatabase() = 0;
    // An interface-error order with the text as "EM".
    virtual void SendInterfaceError(const xstring& text) = 0;
};

struct TSalesFileSettings {
    // The local exchange folder, with a trailing "/".
    std::string LocalFolder;
    // "postings/" of the log folder, with a trailing "/".
    std::string ArchiveFolder;
    // "Config"/"BackupPostings".
    bool BackupPostings = true;
    // The automate's log prefix, such as "automate: 2.1 ".
    xstring LogPrefix;
};

class TSalesFileReader {
public:
    static constexpr char LocalName[] = "postings.pms";

    TSalesFileReader(TSalesFileHost& host, const TSalesFileSettings& settings);
    ~TSalesFileReader();

    // True when there was no local sales file, when its orders were committed, or when the
    // file could not be read and was moved aside; false when the transaction failed (the
    // file stays). retries: the automate's retry counter, set to 0 after a commit.
    // Throws "PosPostings" / "Instance->GetSQLMappings()" without those objects; a
    // creator's exception leaves it with the file in place.
    bool ReadPostings(uint32_t& retries);

    std::string LocalFile() const { return settings.LocalFolder + LocalName; }

    // The time of archive names; the local time unless a test sets another.
    std::function<xtime()> Clock;
    // Test hook: runs after the commit, before the file is archived and deleted.
    std::function<void()> AfterCommit;

private:
    struct TParseState;

    void Log(const xstring& text, int32_t level);
    // Reads every record and hands each invoice to the posting object.
    void Parse(const std::string& bytes, TPosPosting& posting, TParseState& state);
    void Finish9300(TPosPosting& posting, TParseState& state);
    void Finish9200(TPosPosting& posting, TParseState& state);
    // A file that cannot be opened: moved aside and reported.
    bool Unreadable();
    // A file that is already posted: archived (or kept when it holds refused records).
    bool AlreadyPosted(bool refused, uint32_t& retries);
    // After the commit: archived and deleted, or kept aside when records were refused.
    void Dispose(bool refused, uint32_t& retries);
    TSQLPostedFiles* PostedFiles();

    TSalesFileHost& host;
    TSalesFileSettings settings;
    std::unique_ptr<TSQLPostedFiles> postedFiles;
};
