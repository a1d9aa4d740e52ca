// Single-row operations of the message queue table. Every value is bound to the statements,
// never written into their text, so that each text is prepared once and reused.
#include <cstdlib>

#include "generic/date/xtime.h"
#include "project/sqlite/sql/sql_messages.h"

namespace {

// Eleven placeholders in the order of the column list; Append's parameter list must follow the
// same order.
constexpr const char* kAppend =
    "INSERT INTO 'Messages' "
    "(Client,TimeStamp,MessageID,MessageType,Command,Flags,Automate,AutomateClass,QueueClient,ResNo,ExecuteTime)  "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?);";

// Local time of now as stored in TimeStamp: "2018.12.28 02:30:00.123".
std::string TimeStampNow() { return xtime(true).Format("%Y.%m%.%d %H:%M:%S.%s"); }

} // namespace

int64_t TSQLMessages::Append(int32_t messageId, int32_t client, uint32_t queueClient, const std::string& command,
                             const std::string& flags, int32_t automate, int32_t automateClass,
                             const std::string& messageType, uint32_t resNo, int64_t executeTime)
{
    // Unsigned values are widened to int64_t, so a queueClient or resNo above 2147483647 is stored
    // without turning negative.
    const SQLite::TSQLParams params{int64_t{client},    TimeStampNow(),        int64_t{messageId},
                                    messageType,        command,               flags,
                                    int64_t{automate},  int64_t{automateClass}, int64_t{queueClient},
                                    int64_t{resNo},     executeTime};
    // The row id read back must be that of this INSERT, not of another thread's.
    SQLite::TSQLHandleLock lock(*Connection);
    if (Connection->Exec(kAppend, params) != SQLite::kOk)
        return 0;
    // Read while the handle lock is still held; the lock is released when the function returns.
    return Connection->LastInsertRowId();
}

// A finished row kept for history (TimeStamp NULL) is never the next one: its order has run.
SQLite::TSQLResult TSQLMessages::GetNext(uint32_t ref, int32_t automate, int32_t automateClass, int32_t messageId,
                                         int32_t client, uint32_t queueClient)
{
    // Both texts are static, so each is built once; the placeholder order decides the order of the
    // params below.
    static const std::string kAnyClient =
        "SELECT * FROM 'Messages' WHERE Automate=? AND AutomateClass=? AND MessageID=? AND QueueClient=? AND "
        "ExecuteTime=0 AND TimeStamp NOT NULL AND Ref>? ORDER BY Ref LIMIT 1;";
    static const std::string kOneClient =
        "SELECT * FROM 'Messages' WHERE Automate=? AND AutomateClass=? AND MessageID=? AND QueueClient=? AND "
        "Client=? AND ExecuteTime=0 AND TimeStamp NOT NULL AND Ref>? ORDER BY Ref LIMIT 1;";
    SQLite::TSQLParams params{int64_t{automate}, int64_t{automateClass}, int64_t{messageId}, int64_t{queueClient}};
    // Client sits between QueueClient and Ref in kOneClient, so it is appended before ref. Client
    // 7 gives six values; client 0 gives five for kAnyClient.
    if (client != 0)
        params.emplace_back(int64_t{client});
    params.emplace_back(int64_t{ref});
    return Connection->Query(client != 0 ? kOneClient : kAnyClient, params);
}

bool TSQLMessages::Done(uint32_t ref)
{
    static const std::string kKeep = "UPDATE 'Messages' SET TimeStamp=NULL WHERE Ref=?;";
    static const std::string kDelete = "DELETE FROM 'Messages' WHERE Ref=?;";
    // With history kept, the row stays but drops out of GetNext, the queue views and Count, which
    // all require TimeStamp NOT NULL.
    return Connection->Exec(keepHistory_ ? kKeep : kDelete, {int64_t{ref}}) == SQLite::kOk;
}

bool TSQLMessages::GetMessage(uint32_t ref, SQLite::TSQLResult& result)
{
    static const std::string kRow = "SELECT * FROM 'Messages' WHERE Ref=? LIMIT 1;";
    result = Connection->Query(kRow, {int64_t{ref}});
    // A row must have come and must carry a Ref for the lookup to count as found.
    return result.RowCount() > 0 && result.Get("Ref") != nullptr;
}

bool TSQLMessages::SetResNo(uint32_t ref, uint32_t resNo)
{
    // Reports only whether the statement ran, so a Ref that matches no row still gives true.
    return Connection->Exec("UPDATE 'Messages' SET ResNo=? WHERE Ref=?;", {int64_t{resNo}, int64_t{ref}}) ==
           SQLite::kOk;
}

bool TSQLMessages::SetCommand(uint32_t ref, const std::string& command)
{
    return Connection->Exec("UPDATE 'Messages' SET Command=? WHERE Ref=?;", {command, int64_t{ref}}) == SQLite::kOk;
}

bool TSQLMessages::SetCommandAndResNo(uint32_t ref, uint32_t resNo, const std::string& command)
{
    return Connection->Exec("UPDATE 'Messages' SET Command=?,ResNo=? WHERE Ref=?;",
                            {command, int64_t{resNo}, int64_t{ref}}) == SQLite::kOk;
}

void TSQLMessages::DeleteDelayedOf(int32_t client, uint32_t resNo, int32_t messageId)
{
    // ResNo is always matched, 0 included. The client and messageId filters are added only when
    // non-zero, each with its value in the same order. For client 3 and messageId 0, the text ends
    // "ResNo=? AND Client=?;" with values resNo, 3.
    std::string sql = "DELETE FROM 'Messages' WHERE ExecuteTime>0 AND ResNo=?";
    SQLite::TSQLParams params{int64_t{resNo}};
    if (client != 0) {
        sql += " AND Client=?";
        params.emplace_back(int64_t{client});
    }
    if (messageId != 0) {
        sql += " AND MessageID=?";
        params.emplace_back(int64_t{messageId});
    }
    sql += ";";
    Connection->Exec(sql, params);
}

// Tests only for existence: any row of the type counts, finished and delayed ones included.
bool TSQLMessages::GetFirstRef(int32_t messageId, int32_t client)
{
    static const std::string kAnyClient = "SELECT Ref FROM 'Messages' WHERE MessageID=? LIMIT 1;";
    static const std::string kOneClient = "SELECT Ref FROM 'Messages' WHERE MessageID=? AND Client=? LIMIT 1;";
    if (client == 0)
        return Connection->Query(kAnyClient, {int64_t{messageId}}).RowCount() > 0;
    return Connection->Query(kOneClient, {int64_t{messageId}, int64_t{client}}).RowCount() > 0;
}

int64_t TSQLMessages::Count(int32_t client)
{
    // Finished rows (TimeStamp NULL) are not counted; the one-client form needs no separate Client
    // NOT NULL, since Client=? already excludes NULL.
    static const std::string kAnyClient =
        "SELECT COUNT(Ref) FROM 'Messages' WHERE TimeStamp NOT NULL AND Client NOT NULL;";
    static const std::string kOneClient = "SELECT COUNT(Ref) FROM 'Messages' WHERE TimeStamp NOT NULL AND Client=?;";
    const SQLite::TSQLResult result =
        client != 0 ? Connection->Query(kOneClient, {int64_t{client}}) : Connection->Query(kAnyClient, {});
    const char* value = result.Get(0);
    // No row, or a NULL count, yields 0.
    return value ? std::atol(value) : 0;
}
