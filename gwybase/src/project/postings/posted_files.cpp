/*
 * Keeps each committed sales file as a row of hash, size and commit time, and checks for that row
 * before posting. Of hashes a file's bytes with SHA-1. IsPosted queries under this object's lock,
 * while RecordUnlocked writes inside the caller's transaction. Both call EnsureTable first, so a
 * table lost in a database reset is created again, and both give false without a connection.
 */
#include "project/postings/posted_files.h"

#include "generic/crypto/sha1.h"
#include "generic/date/xtime.h"
#include "project/sqlite/sql/sql_schema.h"

namespace {

using SQLite::LayoutColumn;
using SQLite::NotNull;
using enum SQLite::TColumnType;

const SQLite::TColumn LayoutPostingsFiles[] = {
    LayoutColumn("Hash", ctText, NotNull),
    LayoutColumn("Size", ctInteger, NotNull),
    LayoutColumn("Posted", ctText),
    {},
};

} // namespace

TPostedFileIdentity TPostedFileIdentity::Of(const std::string& bytes)
{
    SHA1 sha;
    sha.Input(bytes.data(), static_cast<unsigned>(bytes.size()));
    return {sha.ResultHex(), bytes.size()};
}

TSQLPostedFiles::TSQLPostedFiles(TSQLBase* master) : TSQLBase(master) { EnsureTable(); }

bool TSQLPostedFiles::EnsureTable()
{
    if (!IsConnected())
        return false;
    SQLSchema::CreateMissing(*Connection, "Postings.Files", LayoutPostingsFiles);
    return true;
}

bool TSQLPostedFiles::IsPosted(const TPostedFileIdentity& identity)
{
    scope_lock lock(*this);
    if (!EnsureTable())
        return false;
    // A match needs both hash and size.
    return SQLSchema::FirstValue(*Connection, "SELECT 1 FROM 'Postings.Files' WHERE Hash=? AND Size=? LIMIT 1;",
                                 {identity.Hash, static_cast<int64_t>(identity.Size)})
        .has_value();
}

bool TSQLPostedFiles::RecordUnlocked(const TPostedFileIdentity& identity)
{
    if (!EnsureTable())
        return false;
    const std::string posted = xtime(true).Format("%Y.%m.%d %H:%M:%S");
    // True only on kOk. On failure, handling the transaction is left to the caller.
    return Connection->Exec("INSERT INTO 'Postings.Files' (Hash,Size,Posted) VALUES (?,?,?);",
                            {identity.Hash, static_cast<int64_t>(identity.Size), posted}) == SQLite::kOk;
}
