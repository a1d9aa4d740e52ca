// Single-row operations of the message queue table. Texts and reservation numbers are
// bound to the statements, never written into their text.
#include <cstdlib>

#include "generic/date/xtime.h"
#include "project/sqlite/sql/sql_messages.h"

namespace {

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
    const SQLite::TSQLParams params{int64_t{client},    TimeStampNow(),        int64_t{messageId},
                                    messageType,        command,               flags,
                                    int64_t{automate},  int64_t{automateClass}, int64_t{queueClient},
                                    int64_t{resNo},     executeTime};
    // The row id read back must be that of this INSERT, not of another thread's.
    SQLite::TSQLHandleLock lock(*Connection);
    if (Connection->Exec(kAppend, params) != SQLite::kOk)
        return 0;
    return Connection->LastInsertRowId();
}

// A finished row kept for history (TimeStamp NULL) is never the next one: its order has run.
SQLite::TSQLResult TSQLMessages::GetNext(uint32_t ref, int32_t automate, int32_t automateClass, int32_t messageId,
                                         int32_t client, uint32_t queueClient)
{
    xstream sql;
    sql << "SELECT * FROM 'Messages' WHERE Automate=" << automate << " AND AutomateClass=" << automateClass
        << " AND MessageID=" << messageId << " AND QueueClient=" << queueClient;
    if (client != 0)
        sql << " AND Client=" << client;
    sql << " AND ExecuteTime=0 AND TimeStamp NOT NULL AND Ref>" << ref << " ORDER BY Ref LIMIT 1;";
    return Connection->Query(sql);
}

bool TSQLMessages::Done(uint32_t ref)
{
    xstream sql;
    if (keepHistory_)
        sql << "UPDATE 'Messages' SET TimeStamp=NULL WHERE Ref=" << ref << ";";
    else
        sql << "DELETE FROM 'Messages' WHERE Ref=" << ref << ";";
    return Connection->Exec(sql) == SQLite::kOk;
}

bool TSQLMessages::GetMessage(uint32_t ref, SQLite::TSQLResult& result)
{
    xstream sql;
    sql << "SELECT * FROM 'Messages' WHERE Ref=" << ref << " LIMIT 1;";
    result = Connection->Query(sql);
    return result.RowCount() > 0 && result.Get("Ref") != nullptr;
}

bool TSQLMessages::SetResNo(uint32_t ref, uint32_t resNo)
{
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
    xstream sql;
    sql << "DELETE FROM 'Messages' WHERE ExecuteTime>0 AND ResNo=?";
    if (client != 0)
        sql << " AND Client=" << client;
    if (messageId != 0)
        sql << " AND MessageID=" << messageId;
    sql << ";";
    Connection->Exec(sql.str(), {int64_t{resNo}});
}

bool TSQLMessages::GetFirstRef(int32_t messageId, int32_t client)
{
    xstream sql;
    sql << "SELECT Ref FROM 'Messages' WHERE MessageID=" << messageId;
    if (client != 0)
        sql << " AND Client=" << client;
    sql << " LIMIT 1;";
    return Connection->Query(sql).RowCount() > 0;
}

int64_t TSQLMessages::Count(int32_t client)
{
    xstream sql;
    sql << "SELECT COUNT(Ref) FROM 'Messages' WHERE TimeStamp NOT NULL";
    if (client != 0)
        sql << " AND Client=" << client << ";";
    else
        sql << " AND Client NOT NULL;";
    const SQLite::TSQLResult result = Connection->Query(sql);
    const char* value = result.Get(0);
    return value ? std::atol(value) : 0;
}
