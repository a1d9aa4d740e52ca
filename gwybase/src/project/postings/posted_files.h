#pragma once
// The sales files whose orders were committed, by identity (SHA-1 of the bytes and the
// size), in table "Postings.Files": a file that comes again after a crash between its
// commit and its deletion is recognised and not posted twice.
#include <cstdint>
#include <string>

#include "project/sqlite/sql/sql_base.h"

struct TPostedFileIdentity {
    std::string Hash;  // 40 hexadecimal digits
    uint64_t Size = 0;

    static TPostedFileIdentity Of(const std::string& bytes);
};

class TSQLPostedFiles : public TSQLBase {
public:
    // Shares the master's connection; creates the table when missing.
    explicit TSQLPostedFiles(TSQLBase* master);

    bool IsPosted(const TPostedFileIdentity& identity);
    // Inside a transaction of the shared handle: takes no lock of this object, so the
    // caller takes it before the transaction begins. True when the row was written.
    bool RecordUnlocked(const TPostedFileIdentity& identity);

private:
    // The table is made again when it went (a database reset); false without connection.
    bool EnsureTable();
};
