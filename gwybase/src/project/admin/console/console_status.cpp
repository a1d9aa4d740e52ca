// TConsole: the status page ("dir" in /) and the check page ("check"). Both only probe the
// locks of the parts they show, with a bounded number of tries, and keep none.
#include <sqlite3.h>

#include <cstdio>

#include "generic/exception/myexception.h"
#include "generic/sqlite/handle_lock.h"
#include "generic/task/scheduler.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/database_hold.h"
#include "project/admin/console/text_table.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// The connection's count of changes; the handle is held meanwhile so that a reconnect cannot
// close it under the call. "busy" while another thread holds it.
xstring SqlChanges(SQLite::TSQLBaseConnection& connection)
{
    // The handle lock is only tried: when another thread holds it, "busy" is printed rather than
    // waiting for the lock.
    const SQLite::TSQLHandleTryLock lock(connection);
    if (!lock.Held())
        return "busy";
    sqlite3* const handle = connection.Handle();
    // A connection without an open handle shows "-".
    return handle ? xstring(std::to_string(sqlite3_total_changes(handle))) : xstring("-");
}

// This is the pause after each failing try in ProbeFree, passed through ScaledMs; 20 tries at 50
// ms make up about one second unscaled.
constexpr uint32_t ProbePauseMs = 50;
// Tries of the PMS link's lock per second of its log-in time-out, and without time-out.
constexpr uint32_t LinkTriesPerSecond = 20;
// With no time-out, 600 tries at 50 ms give about 30 s unscaled.
constexpr uint32_t LinkTriesDefault = 600;
// Printed on the check page in front of the status build, e.g. a build of "17" gives "4.812.17".
constexpr const char* ProgramVersion = "4.812";

uint32_t LinkTries(TConsolePmsLink& link)
{
    const uint32_t timeout = link.GetLoginTimeout();
    // A log-in time-out of 3 gives 60 tries, about 3 s of pauses; a time-out of 0 falls back to
    // 600 tries.
    return timeout == 0 ? LinkTriesDefault : timeout * LinkTriesPerSecond;
}

bool IsCrashed(const TThreadView& thread) { return thread.HasHandle && thread.State == 4; }

// A null thread gives a default view, so callers need no null check of their own.
TThreadView ViewOf(const XThread* thread)
{
    return thread ? TThreadView{thread->GetThreadId(), thread->GetState(), thread->GetThreadHandle() != nullptr}
                  : TThreadView{};
}

// The IP, a colon and the port in decimal.
xstring Address(const TServerAddressInfo& address) { return address.IP + ":" + std::to_string(address.Port); }

// A quick check of the database file (not the full integrity scan).
bool QuickCheck(TSQLBase& database)
{
    SQLite::TSQLResult result;
    // quick_check(1) stops at the first problem found. A sound file gives a single row reading
    // "ok". A failing statement (a non-zero return), a missing value or any other text counts as
    // failed.
    const char* value = database.Execute("PRAGMA quick_check(1);", &result) == 0 ? result.Get(0) : nullptr;
    return value && std::string(value) == "ok";
}

} // namespace

// Calls free up to tries times, pausing a scaled 50 ms after each failing call. With tries of 0 or
// less it returns false without calling free. E.g. tries of 3 means at most three calls and about
// 150 ms of pauses.
bool TConsole::ProbeFree(const std::function<bool()>& free, int tries)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (free())
            return true;
        platform::Sleep(platform::ScaledMs(ProbePauseMs));
    }
    return false;
}

void TConsole::ListStatus(const xstring& /*line*/)
{
    // Nothing is printed without an instance or while the interface is busy.
    if (!Instance || IsInterfaceBusy())
        return;
    TConsolePmsLink* const link = Instance->GetPmsLink();
    if (!link)
        throw TMyException("HalvikCommunication!=0", __FILE__, __LINE__, "ListStatus");
    // With a 3 s time-out the link lock is tried 59 times. When it stays taken, the page falls
    // back to the check page, which shows which parts are locked instead of the link's details.
    if (!ProbeFree([&] { return link->TryLock(); }, int(LinkTries(*link)) - 1)) {
        CheckStatus(xstring());
        return;
    }
    // The link info and the instance status are read once here, and both tables below use these
    // copies.
    const TPmsLinkInfo pms = link->GetInfo();
    const TInstanceStatus status = Instance->GetStatus();
    // Each coloured cell carries the shade's code before its text and White's code after it, so
    // the colour ends with the cell.
    const auto coloured = [&](TTextTable& table, const xstring& text, uint8_t shade) {
        table.AddCell(text, Output->ColourCode(shade), Output->ColourCode(colour::White));
    };

    // A row here fills three cells (label, state, address or date) without NewLine; a row cut
    // short ends with NewLine.
    TTextTable first({"", "15", "1", "0", "", "16", "0", "0", "", "40", "0", "0"}, 3, 4);
    first.AddCell("station:");
    first.AddCell(pms.Station);
    first.AddCell((pms.StationIP.empty() ? xstring("127.0.0.1") : pms.StationIP) +
                  (pms.SoapPort != -1 ? ":" + std::to_string(pms.SoapPort) : ""));
    first.AddCell("mode:");
    // Once the stop event is set, the mode reads "shutdown" in red whatever the log-in state.
    // Before that it is green when logged in and amber when not.
    if (!Instance->IsEventSet(TInstanceEvent::Stop))
        coloured(first, "com-server", pms.LoggedIn ? colour::Green : colour::Amber);
    else
        coloured(first, "shutdown", colour::Red);
    first.AddCell(pms.ComServer.IP.empty() ? xstring("n/a") : Address(pms.ComServer));
    first.AddCell("split:");
    // A func server without an IP or with port 0 is shown uncoloured as "n/a".
    if (pms.FuncServer.IP.empty() || pms.FuncServer.Port == 0) {
        first.AddCell("func-server");
        first.AddCell("n/a");
    } else {
        coloured(first, "func-server", pms.FuncLoggedIn ? colour::Green : colour::Amber);
        first.AddCell(Address(pms.FuncServer));
    }
    first.AddCell("rbox:");
    TConsoleConnector* const rat = Instance->GetConnector();
    if (!rat) {
        first.AddCell("n/a");
        first.NewLine();
    } else if (rat->GetSocketType() == 2) {
        first.AddCell("client");
        first.AddCell(rat->GetAddress() + ":" + std::to_string(rat->GetPort()));
    } else {
        coloured(first, "error", colour::Amber);
        first.NewLine();
    }
    TSQLConfig* const config = Instance->GetConfig();
    // The pms row appears only with a connected config. Its version and date are read under a
    // hold, so a config in use elsewhere shows "busy" instead of blocking the page.
    if (config && config->IsConnected()) {
        first.AddCell("pms:");
        if (const std::unique_ptr<TDatabaseHold> hold = HoldDatabase(*config)) {
            const xstring version = config->GetHalvikVersion();
            // A version that is empty or "0" reads "n/a".
            first.AddCell(version.empty() || version == "0" ? xstring("n/a") : version);
            first.AddCell(config->GetHalvikDate().Format("%Y.%m.%d"));
        } else {
            coloured(first, "busy", colour::Amber);
            first.AddCell("");
        }
    }
    first.NewLine();
    first.AddCell("uptime:");
    xtime created = status.Created;
    first.AddCell(created.FormatDuration());
    first.NewLine();
    Output->Write("\r\n" + first.GetLines() + "\r\n", colour::White);

    // Rows of this table hold two label and value pairs, four cells in all.
    TTextTable second({"", "15", "1", "0", "", "16", "0", "0", "", "12", "0", "0", "", "20", "0", "0"}, 4, 4);
    TSQLBase* const database = Instance->GetDatabase();
    const bool connected = database && database->IsConnected();
    const bool active = IsInterfaceActive();
    second.AddCell("status:");
    coloured(second, active ? "activated" : "deactivated", active ? colour::Green : colour::Amber);
    // Warnings are shown only when the interface is active or the database is connected; otherwise
    // the status row ends after its state.
    if (active || connected) {
        second.AddCell("warnings:");
        // The Busy value marks an error count that could not be read; it prints an amber "busy"
        // instead of a number.
        if (status.ErrorCount == TInstanceStatus::Busy)
            coloured(second, "busy", colour::Amber);
        else
            second.AddCell(xstring(status.ErrorCount));
    } else {
        second.NewLine();
    }
    TConsoleDispatcher* const dispatcher = Instance->GetDispatcher();
    const bool running = dispatcher && dispatcher->IsRunning();
    second.AddCell("dispatcher:");
    coloured(second, running ? "activated" : "deactivated", running ? colour::Green : colour::Amber);
    second.NewLine();
    second.AddCell("messages:");
    // Without a queue the row stops at its state, and a queue thread that crashed shows red.
    // Otherwise the state and the order count follow. A stopped queue reads "deactivated !" and
    // ends its row.
    if (!dispatcher || !dispatcher->HasQueue()) {
        coloured(second, "deactivated", colour::Amber);
        second.NewLine();
    } else if (IsCrashed(dispatcher->GetQueueThread())) {
        coloured(second, "crashed", colour::Red);
        second.NewLine();
    } else {
        const bool queueRunning = dispatcher->IsQueueRunning();
        coloured(second, queueRunning ? "activated" : "deactivated !", queueRunning ? colour::Green : colour::Amber);
        second.AddCell("orders:");
        second.AddCell(xstring(std::to_string(dispatcher->CountMessages())));
        if (!queueRunning)
            second.NewLine();
    }
    second.AddCell("database:");
    if (!connected) {
        coloured(second, "disconnected", colour::Amber);
        second.NewLine();
    } else {
        coloured(second, "connected", colour::Green);
        second.AddCell("integrity:");
        // The quick check runs only under a hold, so a database busy with other work shows "busy"
        // instead of making the page wait.
        if (const std::unique_ptr<TDatabaseHold> hold = HoldDatabase(*database)) {
            const bool ok = QuickCheck(*database);
            coloured(second, ok ? "ok" : "failed", ok ? colour::Green : colour::Red);
        } else {
            coloured(second, "busy", colour::Amber);
        }
    }
    second.AddCell("automates:");
    // The count is read only while the dispatcher runs, and running already implies a dispatcher,
    // so the call is guarded; otherwise 0 is printed.
    second.AddCell(xstring(running ? dispatcher->GetAutomateCount() : 0));
    second.NewLine();
    second.AddCell("comhandlers:");
    // The handler count needs only an existing dispatcher, whether it runs or not.
    second.AddCell(xstring(dispatcher ? dispatcher->GetHandlerCount() : 0));
    second.NewLine();
    Output->Write(second.GetLines() + "\r\n\r\n", colour::White);
}

// Lists each part's lock or thread state. It reads no link details, so it also serves as
// ListStatus's fallback when the link lock stays taken.
void TConsole::CheckStatus(const xstring& /*line*/)
{
    if (!Instance || IsInterfaceBusy())
        return;
    TTextTable table({"function", "25", "1", "0", "state", "20", "0", "0"}, 2, 4);
    Output->Write("\r\n" + table.GetHeading(), colour::Heading);
    TConsoleDispatcher* const dispatcher = Instance->GetDispatcher();
    // The heading has already been written when a missing dispatcher throws.
    if (!dispatcher)
        throw TMyException("Dispatcher!=0", __FILE__, __LINE__, "CheckStatus");
    // A None shade writes the state uncoloured; any other shade wraps it in that shade's code and
    // White's.
    const auto row = [&](const char* label, const xstring& state, uint8_t shade = colour::None) {
        table.AddCell(label);
        if (shade == colour::None)
            table.AddCell(state);
        else
            table.AddCell(state, Output->ColourCode(shade), Output->ColourCode(colour::White));
    };
    // Prints "ok" when free became true within the tries and "locked" otherwise.
    const auto probe = [&](const char* label, const std::function<bool()>& free, int tries) {
        row(label, ProbeFree(free, tries) ? "ok" : "locked");
    };
    probe("dispatcher main:", [&] { return !dispatcher->IsBusy(false); }, BusyTries);
    probe("dispatcher sub:", [&] { return !dispatcher->IsBusy(true); }, BusyTries);
    TConsolePmsLink* const link = Instance->GetPmsLink();
    if (!link)
        throw TMyException("HalvikCommunication!=0", __FILE__, __LINE__, "CheckStatus");
    // This uses the same try count as ListStatus, one less than LinkTries.
    probe("halvik communication:", [&] { return link->TryLock(); }, int(LinkTries(*link)) - 1);
    TSQLBase* const database = Instance->GetDatabase();
    if (database)
        probe("database:", [&] { return Instance->TryDatabaseLock(); }, BusyTries);
    if (dispatcher->HasQueue()) {
        probe("messages:", [&] { return dispatcher->TryQueueLock(); }, BusyTries);
        const bool crashed = IsCrashed(dispatcher->GetQueueThread());
        row("ksh:", crashed ? "crashed" : "ok", crashed ? colour::Red : colour::None);
    }
    if (TScheduler* const scheduler = Instance->GetScheduler())
        row("scheduler:", IsCrashed(ViewOf(scheduler->GetTaskHandler())) ? "crashed" : "ok");
    table.NewLine();
    const TInstanceStatus status = Instance->GetStatus();
    row("call calculation:", status.HasCallCalculation ? "init" : "null");
    row("pos postings:", status.HasPostingObject ? "init" : "null");
    if (database && database->IsConnected()) {
        table.NewLine();
        sqlite3_int64 used = 0;
        sqlite3_int64 highest = 0;
        // This is the memory SQLite currently holds across the whole process. The reset flag of 0
        // leaves the high-water mark untouched.
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0);
        char memory[48];
        // The byte count is divided by 1024 and shown with three decimals, e.g. 1536 bytes print
        // as "1.500 kb".
        std::snprintf(memory, sizeof(memory), "%.3f kb", double(float(used) / 1024.0f));
        row("sql version:", sqlite3_libversion());
        // The handle lock is tried only once here, so a connection in use prints "busy".
        row("sql changes:", SqlChanges(*database->GetConnection()));
        row("sql allocated memory:", memory);
        // The cache counts appear only when in-house data exists and its cache is on.
        if (status.HasInhouse && status.InhouseCache) {
            table.NewLine();
            row("cached rooms:", xstring(std::to_string(status.CachedRooms)));
            row("cached reservations:", xstring(std::to_string(status.CachedReservations)));
        }
    }
    table.NewLine();
    row("gwy version:", xstring(ProgramVersion) + "." + status.Build);
    Output->Write(table.GetLines() + "\r\n\r\n", colour::White);
}
