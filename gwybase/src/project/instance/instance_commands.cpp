// The numbered commands of the instance and its events to the web interface.
#include <cstdlib>
#include <thread>

#include "generic/log/log_entry.h"
#include "generic/string/xstream.h"
#include "generic/task/scheduler.h"
#include "project/callcalculation/callcalculation.h"
#include "project/instance/instance.h"
#include "project/instance/instance_host.h"
#include "project/rat/rat_client.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

// Flag sets handed to AddTask. Activate, deactivate, restart, backup and audit tasks use
// kTaskFlagsOnce, the web server restart uses kTaskFlagsReplace, login tasks use kTaskFlagsLogin,
// and the idle-automate shutdown and self update use kTaskFlagsIdle. The scheduler gives the bits
// their meaning.
constexpr uint32_t kTaskFlagsOnce = 22;
constexpr uint32_t kTaskFlagsReplace = 6;
constexpr uint32_t kTaskFlagsLogin = 2;
constexpr uint32_t kTaskFlagsIdle = 24;
// MessageIDs the settings commands look for.
constexpr int32_t kAuthorizationSwitch = 28;
constexpr int32_t kPbxPosting = 19;
// Six posting MessageIDs. Command 11122 removes the automates of each one, and HasPostingOrders
// asks the queue about each one.
constexpr int32_t kPosPostings[] = {20, 21, 22, 23, 24, 25};

// Codes taken without doing anything.
bool IsIgnoredCode(uint32_t code)
{
    // Linear scan of a short fixed list. TriggerFunction checks it first, so these codes return
    // true before any event is sent or any lock is taken.
    for (uint32_t ignored : {11040u, 11114u, 11128u, 11132u, 11135u, 11201u, 11211u, 15300u}) {
        if (code == ignored)
            return true;
    }
    return false;
}

// A negative layout number gives null, so CreateTableWhenAbsent does nothing for a table with no
// known layout.
const SQLite::TColumn* LayoutOf(const std::string& table)
{
    const int32_t number = TableLayoutNumber(table);
    return number < 0 ? nullptr : TableLayouts[number].columns;
}

// The column names of the clients' layout, joined by "," without blanks.
std::string ClientColumns()
{
    std::string list;
    // Walks the layout up to the entry with an empty name, which ends the array. The comma is
    // added only from the second name on, so columns a and b give "a,b".
    for (const SQLite::TColumn* column = LayoutInterfaceClients; !column->name.empty(); ++column)
        list += (list.empty() ? "" : ",") + column->name;
    return list;
}

bool IsEventCode(uint32_t code)
{
    // TriggerFunction forwards these codes to the web interface unchanged and does not take the
    // instance lock for them.
    for (uint32_t event : {11136u, 11300u, 15001u, 15002u, 15005u, 15006u}) {
        if (code == event)
            return true;
    }
    return false;
}

// "DELETE FROM 'to';INSERT INTO 'to' (columns) SELECT * FROM 'from' WHERE Client!=0"
xstring CopyClientsStatement(const char* from, const char* to)
{
    // The INSERT names the target's columns but selects every column of the source by position.
    // Both tables must therefore have the clients' layout in the same order. Rows with Client 0
    // are not copied.
    xstream text(512);
    text << "DELETE FROM '" << to << "';" << "INSERT INTO '" << to << "' (" << ClientColumns()
         << ") " << "SELECT * FROM '" << from << "' WHERE Client!=0";
    return text.str();
}

} // namespace

// Checks both the store pointer and its connection. Every table command below goes through this
// check, so they do nothing while the database is closed.
bool TInstance::IsDatabaseOpen() const { return masterStore_ && masterStore_->IsConnected(); }

void TInstance::ClearTable(const std::string& table)
{
    if (IsDatabaseOpen())
        masterStore_->GetConnection()->DeleteFrom(table);
}

// Creates the table only when its layout is known, the database is open and the table is missing.
// An existing table is left as it is, whatever its columns.
void TInstance::CreateTableWhenAbsent(const std::string& table)
{
    const SQLite::TColumn* const columns = LayoutOf(table);
    if (columns && IsDatabaseOpen() && !masterStore_->GetConnection()->ExistTable(table))
        masterStore_->GetConnection()->CreateTable(table, columns, false);
}

// Messages stop and event 11108 is sent at once on the caller's thread. The restart itself runs
// later as the scheduled task, inside SwitchTickets under the Restart kind.
void TInstance::Restart()
{
    StopMessages();
    TriggerGuiEvent(11108);
    AddTask("_gwy_restart", 2, kTaskFlagsOnce,
            [this] { SwitchTickets.Run(TSwitchKind::Restart, [this] { RestartInterface(false); }); });
}

// disconnect is captured by value, so the delayed task uses the value given to this call.
void TInstance::Deactivate(bool disconnect)
{
    StopMessages();
    AddTask("_gwy_deactivate", 2, kTaskFlagsOnce, [this, disconnect] {
        SwitchTickets.Run(TSwitchKind::Stop, [this, disconnect] { DeactivateInterface(disconnect); });
    });
}

// Order of checks: ignored codes first, then event codes without the lock, then the three command
// groups in turn under the instance lock. The first group that knows the code ends the search. An
// unknown code is logged at level 7 and returns false; the parameter is not used.
bool TInstance::TriggerFunction(uint32_t code, uint32_t /*parameter*/)
{
    if (IsIgnoredCode(code))
        return true;
    // Codes that only send their event take no lock: the connector's threads send them
    // while a command may be stopping that connector.
    if (IsEventCode(code)) {
        TriggerGuiEvent(code);
        return true;
    }
    // Commands run with this lock held, including the nested TriggerFunction calls made by 11003
    // and by ApplyEditedClients.
    scope_lock lock(*this);
    if (RunQueueCommand(code) || RunStateCommand(code) || RunSettingsCommand(code))
        return true;
    {
        xstream line;
        line << "TriggerFunction: " << code << " not supported";
        Log(xstring(line.str()), 7, LOG_MAIN_CHANNEL);
    }
    return false;
}

// Commands on tables, the queue and the dispatcher's lists.
bool TInstance::RunQueueCommand(uint32_t code)
{
    // 11003 empties the guest tables, and Guests.Invoice only where it exists. It then passes the
    // inhouse cache's current state back to EnableCache and finishes as command 11012.
    switch (code) {
    case 11003:
        for (const char* table : {"Extensions", "Guests", "Rooms", "Guests.Messages"})
            ClearTable(table);
        if (IsDatabaseOpen() && masterStore_->GetConnection()->ExistTable("Guests.Invoice"))
            ClearTable("Guests.Invoice");
        if (inhouseStore_)
            inhouseStore_->EnableCache(inhouseStore_->IsCacheEnabled());
        return TriggerFunction(11012);
    case 11004:
        // With a dispatcher queue, the queue is cleared. Otherwise the Messages table is emptied
        // directly.
        if (Dispatcher && Dispatcher->HasQueue())
            Dispatcher->ClearQueue();
        else
            ClearTable("Messages");
        return true;
    case 11005:
        if (Dispatcher)
            Dispatcher->SendAuthorizationSwitches();
        return true;
    case 11006:
        if (Dispatcher)
            Dispatcher->DispatchRequest(0, "SyncStatus");
        return true;
    case 11007:
        ClearTable("history.messages");
        return true;
    case 11008:
        if (Dispatcher && Dispatcher->HasQueue())
            Dispatcher->FlushMessages();
        return true;
    case 11011:
        ClearTable("Interface.Error");
        return true;
    case 11012:
        ClearTable("history.eod");
        // The background worker is scheduled only when none exists yet, so a repeated 11012 does
        // not add a second one.
        if (!backgroundWorker_)
            ScheduleBackgroundWorker();
        return true;
    case 11020:
    case 11021:
    case 11022:
    case 11024:
    case 11025:
    case 11030:
        if (Dispatcher) {
            if (code == 11020)
                Dispatcher->ClearBlocked(3);
            // kinds maps code minus 11020 to the ClearBlocked argument, with the index capped at
            // 5. Examples: 11021 gives kinds[1]=1, 11022 gives 2, 11024 gives 4, and 11020 gives 0
            // after 3 has been cleared first. 11030 is passed as 5 directly.
            static constexpr int32_t kinds[] = {0, 1, 2, -1, 4, 0};
            Dispatcher->ClearBlocked(code == 11030 ? 5 : kinds[code - 11020 > 5 ? 5 : code - 11020]);
        }
        return true;
    case 11113: {
        std::vector<int32_t> clients;
        // An authorization switch is ordered for each client the generic store lists, but only
        // when a queue exists. If GetClients fails, nothing is queued.
        if (Dispatcher && Dispatcher->HasQueue() && genericStore_ && genericStore_->GetClients(clients)) {
            for (const int32_t client : clients)
                Dispatcher->AppendOrder(kAuthorizationSwitch, client);
        }
        return true;
    }
    case 11200:
        CreateTableWhenAbsent("Rooms.Treatments");
        return true;
    case 11203:
        CreateTableWhenAbsent("Mappings.Room");
        return true;
    case 11204:
        if (IsDatabaseOpen()) {
            CreateTableWhenAbsent("Interface.Clients.Edit");
            // 11204 prepares an edit copy. It creates Interface.Clients.Edit if it is missing,
            // then replaces its rows with those of Interface.Clients. Command 11129 later copies
            // the rows back.
            masterStore_->Execute(CopyClientsStatement("Interface.Clients", "Interface.Clients.Edit"));
        }
        return true;
    case 11129:
        ApplyEditedClients();
        return true;
    default:
        return false;
    }
}

// Commands that activate, deactivate, restart or stop the interface.
bool TInstance::RunStateCommand(uint32_t code)
{
    switch (code) {
    case 11101: {
        // The connector is looked up only while the instance is inactive. If it is connected and
        // no request bit is pending, ConnectorRequests gets 2, the reconnect bit
        // UpdateCommunicator reads. The link is then refreshed here, before activation runs as a
        // task.
        const std::shared_ptr<TRATClient> connector = Active ? nullptr : GetConnectorClient();
        if (connector && connector->IsConnected()) {
            if (ConnectorRequests == 0)
                ConnectorRequests = 2;
            UpdateCommunicator();
        }
        AddTask("_gwy_activate", 2, kTaskFlagsOnce,
                [this] { SwitchTickets.Run(TSwitchKind::Start, [this] { ActivateInterface(); }); });
        return true;
    }
    case 11102:
    case 11109:
        Deactivate(false);
        return true;
    case 11103:
        RequestStop();
        return true;
    case 11104:
        Deactivate(true);
        return true;
    case 11105:
        // 11105 clears the hold before starting messages. 11106 stops messages first, then sets
        // the hold.
        MessageHold = false;
        StartMessages();
        return true;
    case 11106:
        StopMessages();
        MessageHold = true;
        return true;
    case 11107:
        AddTask("_daily_backup", 1, kTaskFlagsOnce, [this] { DailyBackup(true); });
        return true;
    // When active, the whole interface restarts. When inactive, only the connector is refreshed,
    // and only if a client exists.
    case 11108:
    case 11123:
        if (Active)
            Restart();
        else if (GetConnectorClient())
            UpdateCommunicator();
        return true;
    case 11110:
        Cleanup();
        return true;
    case 11112:
        // Skipped while paused or inactive. Otherwise the shutdown is scheduled with a delay of 15
        // rather than run here.
        if (!PausedEvent.IsSet() && Active && Dispatcher)
            AddTask("_shutdown_idle_automates", 15, kTaskFlagsIdle, [this] { Dispatcher->ShutdownIdleAutomates(); });
        return true;
    case 11116:
        // Stores Active as "0" so the setting persists, then deactivates without disconnecting.
        if (configStore_)
            configStore_->SetValue("System", "Active", "0");
        Deactivate(false);
        return true;
    case 11118:
        if (Active)
            AddTask("_gwy_restart", 2, kTaskFlagsOnce, [this] { RestartInterface(true); });
        return true;
    case 11119:
        if (!Active)
            return true;
        // With no server-id automates and a link that is not a function server, only the link is
        // restarted. Messages are stopped, event 15003 is sent and a login is scheduled, then
        // messages resume. In any other case the whole interface restarts.
        if ((!Dispatcher || !Dispatcher->HasServerIdAutomates()) && !HalvikLink->IsFunctionServer()) {
            TriggerGuiEvent(15003);
            StopMessages();
            HalvikLink->Start();
            AddTask("_gwy_login", 1, kTaskFlagsLogin, [this] { HalvikLink->Login(); });
            StartMessages();
        } else {
            Restart();
        }
        return true;
    case 11120:
        if (!Active)
            return true;
        // With no dispatcher or an empty queue, the database is reconnected in place between
        // stopping and starting messages. With messages waiting, a restart task is scheduled
        // instead.
        if (!Dispatcher || Dispatcher->CountMessages() == 0) {
            StopMessages();
            DisconnectDatabase();
            ConnectDatabase();
            StartMessages();
        } else {
            AddTask("_gwy_restart", 2, kTaskFlagsOnce, [this] { RestartInterface(true); });
        }
        return true;
    case 11131:
        // Audit defaults to true when the setting is absent, and the audit also runs when there is
        // no config store.
        if (!PausedEvent.IsSet() && Active && (!configStore_ || configStore_->GetBool("Debug", "Audit", true)))
            AddTask("_gwy_audit", 5, kTaskFlagsOnce, [this] { Audit(); });
        return true;
    case 11134:
        if (Dispatcher && Dispatcher->IsInitialised())
            Dispatcher->OnInit();
        return true;
    case 11301:
        if (scheduler_)
            AddTask("_gwy_update", 1, kTaskFlagsIdle, [this] { SelfUpdate(); });
        return true;
    case 13000:
        AddTask("_webserver_restart", 5, kTaskFlagsReplace, [this] { StartWebServer(); });
        return true;
    case 14000: {
        bool fileLogging = true;
        // FileLogging defaults to true, including when there is no config store.
        if (configStore_)
            configStore_->ReadBool("System", "FileLogging", fileLogging, true);
        Start(fileLogging, false);
        return true;
    }
    case 14001:
        // 14001 turns hooks on and reports event 11002. 14002 only turns them off.
        SetHooks(true);
        TriggerGuiEvent(11002);
        return true;
    case 14002:
        SetHooks(false);
        return true;
    default:
        return false;
    }
}

// Commands after changed settings.
bool TInstance::RunSettingsCommand(uint32_t code)
{
    switch (code) {
    case 11117:
        ReadConfig(true);
        return true;
    // Does nothing unless a call calculation exists and is active. On an inactive instance it is
    // activated directly, with messages untouched.
    case 11121:
        if (!CallCalculation || !CallCalculation->IsActive())
            return true;
        if (!Active) {
            CallCalculation->Activate(false);
            return true;
        }
        StopMessages();
        // If the queue still holds kPbxPosting messages, the restart takes over and messages stay
        // stopped here. Otherwise the PBX automates are removed before Activate, and messages
        // restart afterwards.
        if (Dispatcher && Dispatcher->HasQueue() && Dispatcher->HasMessages(kPbxPosting)) {
            Restart();
            return true;
        }
        if (Dispatcher)
            Dispatcher->RemoveAutomates(kPbxPosting);
        CallCalculation->Activate(false);
        StartMessages();
        return true;
    case 11122:
        // Same scheme as 11121 for the kPosPostings automates, except that nothing at all happens
        // while the instance is inactive.
        if (!Active || !PosPosting || !PosPosting->IsActive())
            return true;
        StopMessages();
        if (Dispatcher && Dispatcher->HasQueue() && HasPostingOrders()) {
            Restart();
            return true;
        }
        if (Dispatcher) {
            for (const int32_t id : kPosPostings)
                Dispatcher->RemoveAutomates(id);
        }
        PosPosting->Activate(false);
        StartMessages();
        return true;
    case 11126:
        if (IsDatabaseOpen()) {
            // ImportQueries runs while the master store's own lock is held, nested inside the
            // instance lock.
            scope_lock database(*masterStore_);
            ImportQueries();
        }
        return true;
    case 11127:
        WakeBackgroundWorker();
        return true;
    case 11138:
        // Creates the call calculation only once; an existing one is kept.
        if (!CallCalculation)
            CallCalculation = std::make_unique<TCallCalculation>(*Host);
        return true;
    default:
        return false;
    }
}

// A busy queue lock makes IsQueueEmpty false; that alone is no reason to restart, so
// the queue is asked for the orders themselves.
bool TInstance::HasPostingOrders()
{
    // The caller has already checked that Dispatcher is not null. The loop returns at the first id
    // that has messages.
    for (const int32_t id : kPosPostings) {
        if (Dispatcher->HasMessages(id))
            return true;
    }
    return false;
}

// Copies edited clients back inside a transaction, counts the edited rows, drops the edit table
// and commits. It then schedules a login only when the link's client list has exactly that many
// entries and each one is enabled. Otherwise it runs 11108. Without the edit table nothing
// happens.
void TInstance::ApplyEditedClients()
{
    if (!IsDatabaseOpen() || !masterStore_->GetConnection()->ExistTable("Interface.Clients.Edit"))
        return;
    SQLite::TSQLBaseConnection* const connection = masterStore_->GetConnection();
    if (!masterStore_->Execute(xstring("BEGIN TRANSACTION;")) == 0) {
        Log(xstring("sql transaction failed, error: busy or blocked database"), 4, LOG_MAIN_CHANNEL);
        return;
    }
    if (!masterStore_->Execute(CopyClientsStatement("Interface.Clients.Edit", "Interface.Clients")) == 0) {
        Log(xstring("sql transaction failed, error: ") + connection->ErrorMessage() + ", rollback to previous state", 4,
            LOG_MAIN_CHANNEL);
        // After the rollback the edit table is still there, so 11129 can be tried again.
        masterStore_->Execute(xstring("ROLLBACK TRANSACTION;"));
        return;
    }
    SQLite::TSQLResult result;
    masterStore_->Execute(xstring("SELECT count(Client) FROM 'Interface.Clients.Edit' WHERE Client!=0"), {}, &result);
    // An empty result or a null field gives a count of 0. A count of 0 never allows the login,
    // because an empty client list already fails the check.
    const char* countText = result.RowCount() > 0 ? result.Get(0) : nullptr;
    const size_t count = countText ? std::strtoul(countText, nullptr, 10) : 0;
    // The edit table is dropped before the commit.
    connection->DropTable("Interface.Clients.Edit");
    masterStore_->Execute(xstring("COMMIT TRANSACTION;"));
    const std::vector<int32_t> clients = HalvikLink->GetClients();
    // Example: three link clients, a count of 3 and all three enabled schedules the login. Three
    // clients against a count of 2 runs 11108 instead.
    bool login = !clients.empty() && clients.size() == count;
    for (size_t i = 0; login && i < clients.size(); ++i)
        login = genericStore_ && genericStore_->IsClientEnabled(clients[i]);
    if (login)
        AddTask("_gwy_login", 1, kTaskFlagsLogin, [this] { HalvikLink->Login(); });
    else
        TriggerFunction(11108);
}
