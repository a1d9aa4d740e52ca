/*
 * The constructor takes the handle lock and runs BEGIN, keeping the lock only if BEGIN succeeds.
 * COMMIT or ROLLBACK releases the lock, and the destructor rolls back any transaction still
 * active, so returning without Commit undoes the work.
 */
#include "project/sqlite/sql/sql_transaction.h"

#include "project/sqlite/sql/sql_base.h"

TSQLTransaction::TSQLTransaction(SQLite::TSQLBaseConnection* connection) : connection_(connection)
{
    if (!connection_ || !connection_->IsOpen())
        return;
    lock_.emplace(*connection_);
    active_ = connection_->Exec("BEGIN TRANSACTION;") == SQLite::kOk;
    if (!active_)
        lock_.reset();
}

TSQLTransaction::TSQLTransaction(const TSQLBase& owner) : TSQLTransaction(owner.GetConnection()) {}

TSQLTransaction::~TSQLTransaction() { Rollback(); }

bool TSQLTransaction::Commit()
{
    if (!active_)
        return false;
    if (connection_->Exec("COMMIT TRANSACTION;") != SQLite::kOk)
        return false;
    active_ = false;
    lock_.reset();
    return true;
}

void TSQLTransaction::Rollback()
{
    if (!active_)
        return;
    connection_->Exec("ROLLBACK TRANSACTION;");
    active_ = false;
    lock_.reset();
}
