// The database connection of the instance: open, checks, settings and stores, and the
// schema upgrade of a database that an older version last used.
#include <cstdlib>

#include "generic/log/log_entry.h"
#include "generic/string/xstream.h"
#include "project/callcalculation/callcalculation.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_mappings.h"
#include "project/sqlite/sql/sql_tables.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"

namespace {

// Compared with the connection's LastResult in CheckIntegrity to pick the corrupted-database
// branch.
constexpr int kCorrupt = 11;
// Indexed by the value that JournalMode returns. The default setting 5 in ApplyConnectionSettings
// selects "write-ahead log".
constexpr const char* kJournalModes[] = {"unknown", "delete", "truncate", "persist", "memory", "write-ahead log", "off"};
constexpr const char* kSyncModes[] = {"off", "normal", "full"};

// Looks a value up in a name table. A negative or out-of-range value yields its digits, so
// NameOf(kSyncModes, 7) gives "7".
template <size_t N>
std::string NameOf(const char* const (&names)[N], int value)
{
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : std::to_string(value);
}

// Major and build number of a stored version text: the leading number, then the number
// read from the rest with every "." removed.
void SplitVersion(const std::string& text, uint32_t& major, uint32_t& build)
{
    const char* start = text.c_str();
    char* end = nullptr;
    major = static_cast<uint32_t>(std::strtol(start, &end, 10));
    // strtol always sets end. Example: "4503.31.10.99" gives major 4503 and rest ".31.10.99". Text
    // with no leading digits gives major 0, and all of it, without its dots, is read as the build.
    std::string rest = end ? std::string(end) : std::string();
    std::erase(rest, '.');
    // "4503.31.10.99" gives the build 311099. An empty or non-numeric rest gives 0.
    build = static_cast<uint32_t>(std::strtol(rest.c_str(), nullptr, 10));
}

// The old version is older than major.build: its major number is below, or equal with a
// build number of at most build (and, when asked, not 0).
bool OlderThan(uint32_t oldMajor, uint32_t oldBuild, uint32_t major, uint32_t build, bool buildRequired = false)
{
    // Equal versions count as older, so OlderThan(4503, 311099, 4503, 311099) is true. With
    // buildRequired, a stored "4602" (build 0) is not older than 4602.111510, but any 4601 version
    // is.
    return oldMajor < major || (oldMajor == major && oldBuild <= build && (!buildRequired || oldBuild != 0));
}

} // namespace

// With no master store it does nothing. Otherwise it opens the database, checks it and creates
// only the stores that are missing. It then activates call calculation and posting, imports
// queries, applies settings and registers table checks.
void TInstance::ConnectDatabase()
{
    if (!masterStore_)
        return;
    // On a live connection, a repeated call only reactivates posting that is already active. No
    // store is rebuilt and no check runs.
    if (masterStore_->IsConnected()) {
        if (PosPosting && PosPosting->IsActive())
            PosPosting->Activate(true);
        return;
    }
    const std::string& file = masterStore_->GetDatabaseName();
    masterStore_->Open();
    if (!masterStore_->IsConnected()) {
        Log(xstring("database '" + file + "' failed"), 2, LOG_MAIN_CHANNEL);
        return;
    }
    Log(xstring("database '" + file + "' connected"), 6, LOG_MAIN_CHANNEL);
    masterStore_->GetConnection()->SetExclusive(true);
    // If the check fails it disconnects and throws, except when an empty fault list makes it throw
    // while still connected. The stores below are only built on a database that passed or was
    // reindexed.
    CheckIntegrity();

    if (!configStore_)
        configStore_ = std::make_unique<TSQLInterfaceConfig>(masterStore_.get());
    // Runs as soon as the config store exists and before ApplyConnectionSettings reads any setting
    // from it.
    CheckDuplicates("Interface.Config", "Section,Key", "rowid", true, nullptr);
    if (!genericStore_)
        genericStore_ = std::make_unique<TSQLGeneric>(masterStore_.get());
    // An existing in-house store is kept and only gets its tables created on the new connection. A
    // missing one is built with this instance.
    if (inhouseStore_)
        inhouseStore_->CreateTables();
    else
        inhouseStore_ = std::make_unique<TSQLInhouseState>(masterStore_.get(), this);
    if (!mappingsStore_)
        mappingsStore_ = std::make_unique<TSQLMappings>(masterStore_.get());
    if (!wakeupStore_)
        wakeupStore_ = std::make_unique<TSQLWakeupCalls>(masterStore_.get());
    if (CallCalculation)
        CallCalculation->Activate(false);
    if (PosPosting)
        PosPosting->Activate(false);
    ImportQueries();
    // Runs after every store exists, because the in-house cache setting at its end needs
    // inhouseStore_.
    ApplyConnectionSettings();
    RegisterTableChecks();
}

void TInstance::CheckIntegrity()
{
    SQLite::TSQLBaseConnection* connection = masterStore_->GetConnection();
    if (connection->IntegrityCheck()) {
        Log(xstring("database integrity check: ok"), 6, LOG_MAIN_CHANNEL);
        return;
    }
    Log(xstring("database integrity check: failed (" + connection->ErrorMessage() + ")"), 2, LOG_MAIN_CHANNEL);
    // Branches on why the check failed. A busy or unopenable file, or a corrupted file,
    // disconnects and throws. Any result other than kOk or those codes does the same.
    switch (connection->LastResult.load()) {
    case SQLite::kBusy:
    case SQLite::kCantOpen:
        DisconnectDatabase();
        XTHROW("database connect failed, database already locked");
    case kCorrupt:
        DisconnectDatabase();
        XTHROW("database connect failed, database corrupted");
    // The check ran but found faults. Each fault row is logged at level 3, the three main tables
    // are reindexed, and the check runs once more.
    case SQLite::kOk: {
        const SQLite::TSQLResult faults = connection->Query("PRAGMA integrity_check;");
        if (faults.RowCount() == 0)
            XTHROW("database connect failed, unknown reason");
        for (const SQLite::TSQLResult::TRow& row : faults.Rows())
            Log(xstring(row.empty() ? std::string() : row[0]), 3, LOG_MAIN_CHANNEL);
        ReindexTables();
        if (!connection->IntegrityCheck()) {
            DisconnectDatabase();
            XTHROW("database connect failed, fatal error");
        }
        Log(xstring("database reindex successful"), 6, LOG_MAIN_CHANNEL);
        return;
    }
    default:
        DisconnectDatabase();
        XTHROW("database connect failed");
    }
}

// Instance name of the database, busy time-out, journal and synchronous modes, in-house cache.
void TInstance::ApplyConnectionSettings()
{
    // Defaults apply when the config store is missing or disconnected, and to each key it lacks:
    // sync 2 ("full"), busy 250 ms, journal 5 ("write-ahead log").
    int syncMode = 2;
    int busyTimeout = 250;
    int journalMode = 5;
    bool inhouseCache = false;
    if (configStore_ && configStore_->IsConnected()) {
        xstring creator;
        configStore_->GetString("System", "GwyName", creator, "");
        // The first instance to connect stamps its name. A later instance with a different name
        // only logs the creator at level 4 and never overwrites it.
        if (creator.empty())
            configStore_->SetValue("System", "GwyName", instanceName_);
        else if (creator != instanceName_)
            Log(xstring("database created by: ") + creator, 4, LOG_MAIN_CHANNEL);
        configStore_->Get<int>("Debug", "SQLSyncMode", syncMode, 2);
        configStore_->Get<int>("Debug", "SQLBusyTimeout", busyTimeout, 250);
        configStore_->Get<int>("Debug", "SQLJournalMode", journalMode, 5);
        configStore_->ReadBool("Debug", "SQLInhouseCache", inhouseCache, false);
    }
    SQLite::TSQLBaseConnection* connection = masterStore_->GetConnection();
    connection->SetBusyTimeout(busyTimeout);
    Log(xstring("database exclusive mode: ") + (connection->IsExclusive() ? "yes" : "no"), 7, LOG_MAIN_CHANNEL);
    // Logs the name of the value JournalMode returns, not the configured one. A value outside the
    // table is logged as its number.
    Log(xstring("database journal mode: ") + NameOf(kJournalModes, connection->JournalMode(journalMode)), 7,
        LOG_MAIN_CHANNEL);
    Log(xstring("database synchronous mode: ") + NameOf(kSyncModes, connection->Synchronous(syncMode)), 7,
        LOG_MAIN_CHANNEL);
    Log(xstring("database busy timeout: ") + std::to_string(busyTimeout) + " ms", 7, LOG_MAIN_CHANNEL);
    if (inhouseStore_)
        inhouseStore_->EnableCache(inhouseCache);
}

// Does nothing unless a connection is open. Call calculation and posting are deactivated before
// the close, so neither uses a closed connection.
void TInstance::DisconnectDatabase()
{
    if (!masterStore_ || !masterStore_->IsConnected())
        return;
    if (CallCalculation)
        CallCalculation->Deactivate();
    if (PosPosting)
        PosPosting->Deactivate();
    {
        // The store's lock covers only the close. The cache change and the log run after it is
        // released.
        scope_lock lock(*masterStore_);
        masterStore_->GetConnection()->Close();
    }
    if (inhouseStore_)
        inhouseStore_->EnableCache(false);
    Log(xstring("database disconnected"), 6, LOG_MAIN_CHANNEL);
}

void TInstance::ReindexTables()
{
    if (!masterStore_ || !masterStore_->IsConnected())
        return;
    scope_lock lock(*masterStore_);
    // All three reindexes go in one Exec under the store's lock.
    masterStore_->GetConnection()->Exec("REINDEX 'Messages';REINDEX 'Guests';REINDEX 'Rooms';");
}

// Each step runs when the old version is at or below the step's threshold (see OlderThan). The new
// version is not used.
void TInstance::UpdateDatabaseSchema(const xstring& oldVersion, const xstring& /*newVersion*/)
{
    if (!masterStore_ || !masterStore_->IsConnected())
        return;
    SQLite::TSQLBaseConnection& connection = *masterStore_->GetConnection();
    // An empty or non-numeric old version leaves major 0, so every step below runs.
    uint32_t major = 0;
    uint32_t build = 0;
    SplitVersion(oldVersion, major, build);

    if (OlderThan(major, build, 4111, 111111))
        connection.CreateTable("Interface.Connector", LayoutInterfaceConnector, true);
    if (OlderThan(major, build, 4209, 240999)) {
        // The view is dropped first so that CREATE VIEW can rebuild it with the current
        // definition.
        if (connection.ExistView("Messages.QueueList.Web"))
            connection.DropView("Messages.QueueList.Web");
        connection.Exec("CREATE VIEW 'Messages.QueueList.Web' AS SELECT Client,MessageID,MessageType,count(Ref) AS "
                        "Orders,min(Ref) AS TopRef FROM 'Messages' WHERE ExecuteTime=0 AND TimeStamp NOT NULL AND "
                        "Client NOT NULL GROUP BY Automate, AutomateClass, MessageID ORDER BY MessageID ASC");
    }
    if (OlderThan(major, build, 4503, 311099))
        connection.Exec("ALTER TABLE 'Guests.Messages' ADD COLUMN 'TimeStamp' TEXT DEFAULT '';");
    if (OlderThan(major, build, 4504, 81129))
        connection.Exec("ALTER TABLE 'Rooms' ADD COLUMN 'RoomState' INTEGER;");
    // Enables the function server only if no entry exists yet, then starts the link at once.
    if (OlderThan(major, build, 4509, 301099) && IsFunctionServer() && configStore_ &&
        !configStore_->Exists("FunctionServer", "Enabled")) {
        configStore_->SetValue("FunctionServer", "Enabled", "1");
        if (HalvikLink)
            HalvikLink->Start();
    }
    // Stamps the current time as the initialization time, unless the key already exists.
    if (OlderThan(major, build, 4602, 111510, true) && configStore_ && !configStore_->Exists("System", "Initialized"))
        configStore_->SetValue("System", "Initialized", xtime(xtime::Now()).Format("n/a"));
}
