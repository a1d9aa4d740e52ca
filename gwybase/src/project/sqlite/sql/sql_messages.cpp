/*
 * Builds the Messages queue table with its views and index, and serves queue-wide statements on
 * the shared handle. A row is ready when ExecuteTime is 0 and TimeStamp and Client are set,
 * delayed while ExecuteTime is positive, and finished when TimeStamp is NULL. The constructor runs
 * first, creating the table and views the other statements read. ArchiveDone later moves finished
 * rows into history.messages inside one transaction.
 */
#include "project/sqlite/sql/sql_messages.h"

#include "generic/date/xtime.h"
#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"
#include "project/sqlite/sql/sql_transaction.h"

namespace {

constexpr const char* kMessagesTable = "Messages";
constexpr const char* kHistoryTable = "history.messages";

struct TView {
    const char* name;
    const char* select;
};

// Creation order matters only for readability; none reads another.
constexpr TView kViews[] = {
    {"Messages.QueueHeads",
     "SELECT * FROM 'Messages' WHERE Ref IN (SELECT min(Ref) FROM 'Messages' WHERE ExecuteTime=0 AND TimeStamp NOT "
     "NULL AND Client NOT NULL GROUP BY Automate, AutomateClass, QueueClient, MessageID);"},
    {"Messages.QueueList",
     "SELECT MessageID,MessageType,count(Ref) AS Orders,min(Ref) AS TopRef FROM 'Messages' WHERE ExecuteTime=0 AND "
     "TimeStamp NOT NULL AND Client NOT NULL GROUP BY Automate, AutomateClass, QueueClient, MessageID ORDER BY "
     "MessageID ASC"},
    {"Messages.QueueList.Web",
     "SELECT Client,MessageID,MessageType,count(Ref) AS Orders,min(Ref) AS TopRef FROM 'Messages' WHERE "
     "ExecuteTime=0 AND TimeStamp NOT NULL AND Client NOT NULL GROUP BY Automate, AutomateClass, MessageID ORDER BY "
     "MessageID ASC"},
    {"Messages.List",
     "SELECT MessageID,MessageType,count(Ref) AS Orders,min(Ref) AS TopRef FROM 'Messages' WHERE ExecuteTime=0 AND "
     "TimeStamp NOT NULL AND Client NOT NULL GROUP BY MessageID ORDER BY MessageID ASC"},
    {"Pending.Postings",
     "SELECT Ref,Client,MessageID,MessageType,ResNo,Command,TimeStamp FROM 'Messages' WHERE (MessageID>=20 AND "
     "MessageID<=23) AND ExecuteTime=0 AND TimeStamp NOT NULL AND Client NOT NULL ORDER BY Ref"},
};

// The same text as the QueueHeads view: each queue, keyed by Automate, AutomateClass, QueueClient
// and MessageID, yields only its ready row with the smallest Ref, which is its oldest.
constexpr const char* kQueueHeads =
    "SELECT * FROM 'Messages' WHERE Ref IN (SELECT min(Ref) FROM 'Messages' WHERE ExecuteTime=0 AND TimeStamp NOT "
    "NULL AND Client NOT NULL GROUP BY Automate, AutomateClass, QueueClient, MessageID);";

// Covers the columns the queue views group by, together with Ref and ExecuteTime.
constexpr const char* kQueueIndex = "CREATE UNIQUE INDEX IF NOT EXISTS 'Messages.QueueHeads.idx' ON "
                                    "'Messages'(Ref,Automate,AutomateClass,QueueClient,MessageID,ExecuteTime);";

// Copies only the listed columns, so TimeStamp and ExecuteTime are not carried into the history.
constexpr const char* kCopyFinished =
    "INSERT INTO 'history.messages' "
    "(Ref,Client,ResNo,MessageID,MessageType,Automate,AutomateClass,QueueClient,Command,Flags) SELECT "
    "Ref,Client,ResNo,MessageID,MessageType,Automate,AutomateClass,QueueClient,Command,Flags FROM 'Messages' "
    "WHERE TimeStamp IS NULL;";

constexpr const char* kDeleteFinished = "DELETE FROM 'Messages' WHERE TimeStamp IS NULL;";

// Column 0 of the first row as a signed number; 0 without a row.
int64_t FirstNumber(const SQLite::TSQLResult& result) { return SQLSchema::Number(result.Get(0)); }

} // namespace

TSQLMessages::TSQLMessages(TSQLBase* master, bool keepHistory) : TSQLBase(master), keepHistory_(keepHistory)
{
    // The table comes first, because the views and the index both refer to it.
    SQLSchema::CreateMissing(*Connection, kMessagesTable, LayoutMessages);
    CreateViews();
    Connection->Exec(kQueueIndex);
    ReleaseDueRows();
}

TSQLMessages::~TSQLMessages() = default;

void TSQLMessages::CreateViews()
{
    for (const TView& view : kViews) {
        // CREATE VIEW here has no IF NOT EXISTS, so an existing view is skipped by name; its text
        // is therefore not replaced when the select changes.
        if (Connection->ExistView(view.name))
            continue;
        Connection->Exec(std::string("CREATE VIEW '") + view.name + "' AS " + view.select);
    }
}

// Rows whose due time passed while the program was not running are ready at once.
void TSQLMessages::ReleaseDueRows()
{
    // Rows due in the future keep their ExecuteTime and are found later by GetNextDelayed.
    Connection->Query("UPDATE Messages SET ExecuteTime=0 WHERE ExecuteTime!=0 AND ExecuteTime<= ?;",
                      {int64_t{xtime::Now()}});
}

SQLite::TSQLResult TSQLMessages::GetQueueHeads() { return Connection->Query(kQueueHeads); }

SQLite::TSQLResult TSQLMessages::GetList() { return Connection->Query("SELECT MessageID, Orders from 'Messages.List';"); }

bool TSQLMessages::GetNextDelayed(uint32_t& ref, int64_t& executeTime)
{
    ref = 0;
    executeTime = 0;
    const SQLite::TSQLResult result =
        Connection->Query("SELECT Ref,ExecuteTime FROM 'Messages' WHERE ExecuteTime>0 AND Ref>0 ORDER BY ExecuteTime LIMIT 1;");
    // Get yields null when no row came, which leaves both outputs 0 and the return false.
    const char* refText = result.Get("Ref");
    const char* timeText = result.Get("ExecuteTime");
    if (refText && timeText) {
        ref = static_cast<uint32_t>(SQLSchema::Number(refText));
        executeTime = SQLSchema::Number(timeText);
    }
    return ref != 0;
}

// Drops every delayed row of every client and queue; ready and finished rows stay.
void TSQLMessages::DeleteDelayed() { Connection->Exec("DELETE FROM 'Messages' WHERE ExecuteTime>0;"); }

// Copy and delete run in one transaction under the handle's mutex, so both see the same
// finished rows: a row finished in between can neither vanish uncopied nor be copied twice.
void TSQLMessages::ArchiveDone()
{
    TSQLTransaction transaction(Connection.get());
    const int64_t finished = FirstNumber(Connection->Query("SELECT count(Ref) FROM 'Messages' WHERE TimeStamp IS NULL;"));
    if (finished > 0) {
        SQLSchema::CreateMissing(*Connection, kHistoryTable, LayoutHistoryMessages);
        // Without a copy nothing is deleted; a failed step rolls the transaction back.
        if (Connection->Exec(kCopyFinished) == SQLite::kOk && Connection->Exec(kDeleteFinished) == SQLite::kOk)
            transaction.Commit();
        return;
    }
    // With nothing finished, an empty history table is dropped; the next finished rows recreate it
    // through CreateMissing above.
    if (Connection->ExistTable(kHistoryTable) &&
        FirstNumber(Connection->Query("SELECT count(Ref) FROM 'history.messages';")) == 0)
        Connection->DropTable(kHistoryTable);
    // Commits on this path too, so the drop is kept.
    transaction.Commit();
}
