// The message queue: rows changed outside the dispatcher.
#include <algorithm>

#include "generic/string/xstream.h"
#include "project/dispatcher/messages.h"
#include "project/sqlite/sql/sql_messages.h"
#include "project/sqlite/sql/sql_row.h"
#include "project/sqlite/sql/sql_transaction.h"

// Each output is reset first, so any early return leaves HeldRef 0, Code kError and no rows unless
// a later step sets them.
bool TMessages::EditRows(TRowEdit& edit)
{
    scope_lock lock(*this);
    edit.HeldRef = 0;
    edit.Code = SQLite::kError;
    edit.Rows = SQLite::TSQLResult();
    if (!SQLMessages->IsConnected())
        return false;
    // The table lock is taken inside the queue lock, and the transaction runs under both.
    scope_lock tableLock(*SQLMessages);
    SQLite::TSQLBaseConnection& connection = *SQLMessages->GetConnection();
    TSQLTransaction transaction(&connection);
    if (!transaction.IsActive())
        return false;
    if (!edit.Touched.empty()) {
        SQLite::TSQLResult touched = connection.Query(edit.Touched, edit.TouchedParams);
        if (connection.LastResult != SQLite::kOk) {
            edit.Code = connection.LastResult;
            return false;
        }
        for (bool more = touched.First(); more; more = touched.Next()) {
            const int32_t ref = SQLRow::Int32(touched, "Ref");
            const TQueuedMessage* entry = FindQueueEntry(ref);
            // A touched row whose queue entry is already handed out stops the edit before its
            // statement runs: HeldRef names that row and nothing is committed.
            if (entry && !entry->Pending) {
                edit.HeldRef = ref;
                return false;
            }
        }
    }
    edit.Rows = connection.Query(edit.Statement, edit.StatementParams);
    edit.Code = connection.LastResult;
    // The statement, the optional InTransaction callback and the commit must all succeed. A
    // failure after a good statement still reports kError and drops the rows.
    if (edit.Code != SQLite::kOk || (edit.InTransaction && !edit.InTransaction(connection)) || !transaction.Commit()) {
        if (edit.Code == SQLite::kOk)
            edit.Code = SQLite::kError;
        edit.Rows = SQLite::TSQLResult();
        return false;
    }
    ReloadWaitingHeads();
    xstream line;
    line << "database: orders changed from outside, " << Count(0) << " active";
    Host.Log(line.str(), 6);
    return true;
}

void TMessages::ReloadWaitingHeads()
{
    // Pending entries become null slots rather than being erased, and handed-out entries stay.
    // Round erases the null slots, and the pending heads come back from the table below.
    for (auto& entry : Queue)
        if (entry && entry->Pending)
            entry.reset();
    SQLite::TSQLResult heads = SQLMessages->GetQueueHeads();
    for (bool more = heads.First(); more; more = heads.Next())
        InsertQueueEntry(TQueuedMessage::FromRow(heads));
    RecountTypes();
    ScheduleTimedMessage();
    ChangedEvent.Set();
}
