#pragma once
// A multi-statement transaction on the shared database handle. It holds the handle's
// mutex from BEGIN to COMMIT or ROLLBACK, so statements of other threads on the same
// handle wait instead of landing inside it. Take it under the object's own lock and call
// no locked operation of another data-access object while it is open.
#include <optional>

#include "generic/sqlite/sqlite.h"

class TSQLBase;

class TSQLTransaction {
public:
    // Without a connection or handle the transaction is not active and does nothing.
    explicit TSQLTransaction(SQLite::TSQLBaseConnection* connection);
    explicit TSQLTransaction(const TSQLBase& owner);
    ~TSQLTransaction();
    TSQLTransaction(const TSQLTransaction&) = delete;
    TSQLTransaction& operator=(const TSQLTransaction&) = delete;

    // BEGIN succeeded and neither COMMIT nor ROLLBACK has ended it.
    bool IsActive() const { return active_; }
    // True when COMMIT succeeded; a failed COMMIT leaves the transaction to the rollback.
    bool Commit();
    void Rollback();

private:
    SQLite::TSQLBaseConnection* connection_;
    std::optional<SQLite::TSQLHandleLock> lock_;
    bool active_ = false;
};
