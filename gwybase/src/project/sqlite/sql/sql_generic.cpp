/*
 * Sets up and queries the interface's shared tables: the clients list, connector registrations,
 * the error log, posted items and the end-of-day history. The constructor works on the master's
 * connection and, only when it is connected, creates the tables it needs, empties or creates the
 * connector table and drops tables no longer used. Each public method takes the object lock and
 * checks the connection before it queries. The end of day is stored as a (business date, minute
 * offset) pair worked out by EndOfDayOffset, and GetEndOfDayTime turns the average of the smallest
 * offsets back into a clock time.
 */
#include "project/sqlite/sql/sql_generic.h"

#include <cstdlib>

#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

const char* const kClients = "Interface.Clients";
const char* const kEndOfDay = "history.eod";
const char* const kErrors = "Interface.Error";

// Tables of earlier versions.
const char* const kObsoleteTables[] = {
    "Interface.Connector.Xmpp", "Interface.Connector.UTC", "Interface.Config.Templates", "Encoders",
    "Pin.Numbers",              "Guests.Tasks",            "AccessPoint.Overlays",       "Interface.Config.Telefon",
};

constexpr int64_t kSecondsPerDay = 86400;
// How far (one day and 59 s) the end of day may lie from the midnight it is measured against.
constexpr int64_t kDayWindow = 86459;
// Bounds how far apart the two moments may lie, so the day-stepping loops in EndOfDayOffset run a
// limited number of times.
constexpr int64_t kMaxOffsetMinutes = 5200000;

// Truncates toward zero, so -90 s of difference gives -1 minute after the later division by 60.
int64_t SecondsBetween(const xtime& from, const xtime& to) { return (to.value - from.value) / xtime::OneSecond; }

} // namespace

TSQLGeneric::TSQLGeneric(TSQLBase* master) : TSQLBase(master)
{
    if (!IsConnected())
        return;
    SQLite::TSQLBaseConnection& connection = *Connection;
    SQLSchema::CreateWithRows(*this, kClients, LayoutInterfaceClients, {"1,'',0"});
    // A temporary edit copy of the clients, rebuilt when needed.
    SQLSchema::DropExisting(connection, "Interface.Clients.Edit");
    // Connector registrations never survive a restart.
    if (connection.ExistTable("Interface.Connector"))
        connection.DeleteFrom("Interface.Connector");
    else
        connection.CreateTable("Interface.Connector", LayoutInterfaceConnector, false);
    for (const char* table : kObsoleteTables)
        SQLSchema::DropExisting(connection, table);
    // The trigger keeps only rows whose Date is among the 21 highest Date values of the subquery;
    // repeated dates each take a place there, so fewer than 21 distinct dates may remain.
    SQLSchema::CreateWithRows(*this, kEndOfDay, LayoutHistoryEod, {},
                              "CREATE TRIGGER IF NOT EXISTS 'eod.cycle' AFTER INSERT ON 'history.eod' BEGIN DELETE "
                              "FROM 'history.eod' WHERE 'history.eod'.Date NOT IN (SELECT Date FROM 'history.eod' "
                              "ORDER BY Date DESC LIMIT 21);END;");
    // The rbox history and its triggers are dropped only when the devices table exists alongside
    // it.
    if (connection.ExistTable("Interface.Config.Devices") && connection.ExistTable("history.rbox")) {
        connection.Exec("DROP TRIGGER IF EXISTS 'rBox.disconnect'; DROP TRIGGER IF EXISTS 'rBox.connect';");
        connection.DropTable("history.rbox");
    }
    SQLSchema::DropExisting(connection, "Mappings.UserDefinedFields");
    SQLSchema::DropExisting(connection, "Mappings.UserDefinedFields.Global");
}

void TSQLGeneric::EnableAllClients()
{
    scope_lock lock(*this);
    if (IsConnected())
        Connection->Exec("Update 'Interface.Clients' SET Disabled=0 WHERE Disabled!=0 AND Client>0 AND Client NOT NULL;");
}

bool TSQLGeneric::GetFirstClient(int32_t& client, bool includeDisabled)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    std::string sql = "SELECT Client FROM 'Interface.Clients' ";
    if (!includeDisabled)
        sql += "WHERE Disabled=0 ";
    sql += "ORDER BY Client LIMIT 1;";
    const auto value = SQLSchema::FirstValue(*Connection, sql);
    if (!value)
        return false;
    // The client is written before the zero test, so a stored 0 is left in it while false is
    // returned.
    client = static_cast<int32_t>(SQLSchema::Number(value->c_str()));
    return client != 0;
}

// Takes no lock and assumes a connection: GetClients and HasSeveralClients check both before
// calling.
SQLite::TSQLResult TSQLGeneric::EnabledClients()
{
    return Connection->Query("SELECT Client FROM 'Interface.Clients' WHERE Client!=0 AND Disabled=0;");
}

bool TSQLGeneric::GetClients(std::vector<int32_t>& clients)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    const SQLite::TSQLResult result = EnabledClients();
    if (result.RowCount() <= 0)
        return false;
    clients.clear();
    for (const SQLite::TSQLResult::TRow& row : result.Rows())
        clients.push_back(static_cast<int32_t>(SQLSchema::Number(row[0].c_str())));
    // The trailing 0 ends the list for callers that walk it up to a zero client.
    clients.push_back(0);
    return true;
}

bool TSQLGeneric::HasSeveralClients()
{
    scope_lock lock(*this);
    return IsConnected() && EnabledClients().RowCount() > 1;
}

bool TSQLGeneric::GetEndOfDayTime(xstring& out)
{
    scope_lock lock(*this);
    if (!IsConnected() || !Connection->ExistTable(kEndOfDay))
        return false;
    out.clear();
    const SQLite::TSQLResult result = Connection->Query("SELECT Offset FROM 'history.eod' ORDER BY Offset ASC LIMIT 3;");
    if (result.RowCount() > 0) {
        int64_t sum = 0;
        for (const SQLite::TSQLResult::TRow& row : result.Rows())
            sum += SQLSchema::Number(row[0].c_str());
        // The minutes are averaged first and truncated, then turned into seconds: offsets -1320,
        // -1300 and -1290 sum to -3910, giving -1303 minutes, -78180 s, so 86400-78180 = 8220 s
        // before the next midnight, shown as "02:17" when the fixed moment falls at midnight.
        const int64_t seconds = sum / result.RowCount() * 60;
        xtime moment("100102", "YYMMDD");
        moment.AddSeconds(seconds);
        out = moment.Format("%H:%M");
    }
    return !out.empty();
}

bool EndOfDayOffset(const xtime& businessDate, const xtime& moment, int64_t& offset)
{
    if (!businessDate.IsValid() || !moment.IsValid())
        return false;
    xtime midnight = businessDate;
    const int64_t minutes = SecondsBetween(midnight, moment) / 60;
    if (std::llabs(minutes) > kMaxOffsetMinutes)
        return false;
    // Steps whole days until the midnight lies within one day and 59 s of the moment on either
    // side.
    while (SecondsBetween(midnight, moment) > kDayWindow)
        midnight.AddSeconds(kSecondsPerDay);
    while (SecondsBetween(midnight, moment) < -kDayWindow)
        midnight.AddSeconds(-kSecondsPerDay);
    // Measured against the midnight on the far side of the business date's start.
    const bool notInFuture = midnight.value - moment.value < xtime::OneSecond;
    midnight.AddSeconds(notInFuture ? kSecondsPerDay : -kSecondsPerDay);
    offset = SecondsBetween(midnight, moment) / 60;
    return true;
}

void TSQLGeneric::AddEndOfDay(const std::string& pmsDate) { AddEndOfDay(pmsDate, xtime(true)); }

void TSQLGeneric::AddEndOfDay(const std::string& pmsDate, const xtime& moment)
{
    scope_lock lock(*this);
    if (!IsConnected() || pmsDate.empty() || !Connection->ExistTable(kEndOfDay))
        return;
    int64_t offset = 0;
    if (!EndOfDayOffset(xtime(pmsDate, "YYYYMMDD"), moment, offset))
        return;
    // The date comes from the PMS: bound, not pasted into the statement.
    Connection->Exec("INSERT INTO 'history.eod' VALUES(?,?);", {pmsDate, offset});
}

void TSQLGeneric::AddError(const std::string& level, const std::string& message)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    AddError(*Connection, level, message);
}

bool TSQLGeneric::AddError(SQLite::TSQLBaseConnection& connection, const std::string& level, const std::string& message)
{
    // Takes no lock, so a caller inside a transaction on this connection can log without
    // deadlocking; true only for kOk.
    return connection.Exec(
               "INSERT INTO 'Interface.Error' (Level,Message,TimeStamp) VALUES (?,?,datetime('now', 'localtime'));",
               {level, message}) == SQLite::kOk;
}

int32_t TSQLGeneric::GetErrorCount()
{
    scope_lock lock(*this);
    if (!IsConnected() || !Connection->ExistTable(kErrors))
        return 0;
    const auto count = SQLSchema::FirstValue(*Connection, "SELECT COUNT(_ROWID_) FROM 'Interface.Error';");
    return count ? static_cast<int32_t>(SQLSchema::Number(count->c_str())) : 0;
}

void TSQLGeneric::PurgePostedItems(const xtime& notCheckedInBefore, const xtime& allBefore)
{
    scope_lock lock(*this);
    if (!IsConnected() || !Connection->ExistTable("PostedItems"))
        return;
    // Items of reservations with CheckOut=0 are kept by the first condition; the OR clause below
    // removes any item older than allBefore whatever its reservation.
    std::string sql = "DELETE FROM 'PostedItems' WHERE (ResNo NOT IN (SELECT ResNo FROM 'Guests' WHERE ResNo!=0 AND "
                      "CheckOut=0)";
    if (notCheckedInBefore.IsValid())
        sql += " AND TimeStamp < '" + notCheckedInBefore.Format("%Y.%m.%d") + "'";
    sql += ")";
    if (allBefore.IsValid())
        sql += " OR TimeStamp < '" + allBefore.Format("%Y.%m.%d") + "'";
    sql += ";";
    Connection->Exec(sql);
}
