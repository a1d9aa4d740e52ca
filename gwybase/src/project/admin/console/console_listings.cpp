// TConsole: the task list (/task/), the automate list (/automate/) and the list of remote
// devices on the connector (/rbox/).
#include <algorithm>

#include "generic/task/scheduler.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/console_names.h"
#include "project/admin/console/console_words.h"
#include "project/admin/console/text_table.h"

using namespace console_words;

namespace {

// An automate's lock still held is tested again this many times, this long apart.
constexpr int LockRetests = 19;
// With LockRetests, a held automate lock is probed for up to 19 × 15 ms (scaled), about 285 ms per
// automate, before the row shows "blocked".
constexpr uint32_t LockRetestMs = 15;
// A state timeout with this value means there is no timeout; it is shown as "-".
constexpr uint32_t NoTimeout = 0xFFFFFFFF;
constexpr int64_t SecondsPerDay = 86400;
constexpr uint8_t HandleColour = 220;

// Indexed by a task's State from 0 to 3. Any other value gives an empty cell.
const char* const TaskStates[] = {"pending", "run", "done", "failed"};
// Indexed by a remote device's State from 0 to 5.
const char* const RemoteStates[] = {"deactivated",          "local activated",    "rat detected",
                                    "remote setup request", "remote constructed", "remote activated"};

xstring RemainingTime(xtime due)
{
    // Empty for an invalid or already passed due time.
    return !due.IsValid() || due.IsPast() ? xstring() : due.FormatDuration();
}

// Time of day of the last state change, followed by the whole days since then when there is at
// least one. For example 90000 s ago adds "1d", while 3600 s ago adds nothing.
xstring StateChanged(const xtime& changed)
{
    if (!changed.IsValid())
        return {};
    xstring text = changed.Format("%H:%M:%S.%s ");
    const int64_t days = changed.SecondsSince() / SecondsPerDay;
    if (days >= 1)
        text += std::to_string(days) + "d";
    return text;
}

// In raw mode the millisecond value is printed as a signed number. Otherwise the deadline is the
// state-change time plus whole seconds: 90500 ms adds 90 s, and the fraction is dropped.
xstring Timeout(const TConsoleAutomate& automate, bool raw)
{
    const uint32_t timeout = automate.GetStateTimeout();
    if (timeout == NoTimeout)
        return "-";
    if (raw)
        return xstring(std::to_string(int32_t(timeout)));
    xtime deadline = automate.GetStateChanged();
    // There is no state-change time, or the deadline has already passed, so no remaining time can
    // be shown.
    if (!deadline.IsValid())
        return "n/a";
    deadline.AddSeconds(timeout / 1000);
    return deadline.IsPast() ? xstring("n/a") : deadline.FormatDuration();
}

uint8_t RemoteStateColour(int32_t state)
{
    // State 5 is green and 1 is white; 0 and -1 are red. Everything else is amber, including
    // values below -1 and above 5.
    switch (state) {
    case 5: return colour::Green;
    case 1: return colour::White;
    case 0:
    case -1: return colour::Red;
    default: return colour::Amber;
    }
}

xstring RemoteStateName(const TRemoteDeviceInfo& device)
{
    // Negative states read "disabled", and states above 5 read "unknown". States 0 and -1 also get
    // the error code, for example "deactivated #12".
    xstring name = device.State < 0 ? xstring("disabled")
                   : device.State <= 5 ? xstring(RemoteStates[device.State])
                                       : xstring("unknown");
    if (device.State == 0 || device.State == -1)
        name += " #" + std::to_string(device.ErrorCode);
    return name;
}

} // namespace

void TConsole::ListTasks(const xstring& /*line*/)
{
    // Prints nothing at all while the interface is busy or when there is no scheduler.
    if (IsInterfaceBusy())
        return;
    TScheduler* const scheduler = Instance ? Instance->GetScheduler() : nullptr;
    if (!scheduler)
        return;
    TTextTable table({"no", "10", "1", "0", "name", "40", "0", "0", "state", "12", "0", "0", "execute time", "20", "0",
                      "0", "time left", "30", "5", "0"},
                     5, 4);
    {
        // The scheduler lock is held while the task list is read and copied into the table. It is
        // released before the lines are written, and the early return on an empty list releases it
        // too.
        scope_lock lock(*scheduler);
        const auto& tasks = scheduler->GetTasks();
        if (tasks.empty()) {
            Output->Write("no task(s) found\r\n", colour::Grey);
            return;
        }
        Output->Write("\r\n" + table.GetHeading(), colour::Heading);
        for (const auto& task : tasks) {
            // Null task entries are skipped without a row.
            if (!task)
                continue;
            table.AddCell(xstring(std::to_string(task->Id)));
            table.AddCell(task->Name);
            table.AddCell(task->State >= 0 && task->State <= 3 ? TaskStates[task->State] : "");
            table.AddCell(task->DueTime.Format("%Y.%m.%d %H:%M:%S"));
            table.AddCell(RemainingTime(task->DueTime));
        }
    }
    Output->Write(table.GetLines() + "\r\n\r\n", colour::White);
}

void TConsole::ListAutomates(const xstring& line)
{
    // Prints nothing while the interface is busy or when there is no instance.
    if (!Instance || IsInterfaceBusy())
        return;
    TConsoleDispatcher* const dispatcher = Instance->GetDispatcher();
    if (!dispatcher || dispatcher->GetAutomateCount() < 1) {
        Output->Write("no automate(s) found\r\n", colour::Grey);
        return;
    }
    const xtokens words(line.c_str(), " ");
    // "/t" shows the raw timeout value instead of the remaining time.
    const bool rawTimeout = words.Contains("/t", false);
    TTextTable table({"no", "6", "1", "0", "cls", "5", "0", "0", "state", "8", "0", "0", "pid", "11", "0", "0",
                      "state changed", "18", "0", "0", "timeout", "10", "0", "1", "#ec", "6", "0", "1", "#o/rp", "10",
                      "2", "1", "msg ref", "14", "2", "1", "state description", "30", "2", "0"},
                     10, 4);
    // The heading is written before the automates are fetched, so a failed GetAutomates leaves a
    // heading with no rows.
    Output->Write("\r\n" + table.GetHeading(), colour::Heading);
    std::vector<std::shared_ptr<TConsoleAutomate>> automates;
    if (!dispatcher->GetAutomates(automates))
        return;
    // Null pointers are removed before sorting because the comparator dereferences both sides.
    // Rows are then ordered by number, then by class.
    automates.erase(std::remove(automates.begin(), automates.end(), nullptr), automates.end());
    std::sort(automates.begin(), automates.end(), [](const auto& a, const auto& b) {
        return std::pair(a->GetNumber(), a->GetClass()) < std::pair(b->GetNumber(), b->GetClass());
    });
    const auto coloured = [&](const xstring& text, uint8_t shade) {
        table.AddCell(text, Output->ColourCode(shade), Output->ColourCode(colour::White));
    };
    for (const auto& automate : automates) {
        table.AddCell(xstring(automate->GetNumber()));
        table.AddCell(xstring(automate->GetClass()));
        const bool idle = automate->IsIdle();
        // Idle state and thread are read whatever the lock state. The lock probe decides only
        // whether the counters, message reference and state name are read.
        bool locked = automate->IsLocked();
        for (int retest = 0; locked && retest < LockRetests; ++retest) {
            platform::Sleep(platform::ScaledMs(LockRetestMs));
            locked = automate->IsLocked();
        }
        coloured(idle ? "idle" : "busy", idle ? colour::Green : colour::Amber);
        const TThreadView thread = automate->GetThread();
        // A thread in state 4 that has a handle cuts the row short after three cells with
        // "crashed". NewLine starts the next automate on a fresh row.
        if (thread.HasHandle && thread.State == 4) {
            table.AddCell("crashed");
            table.NewLine();
            continue;
        }
        // A thread in state 2 that has a handle gets "!" after its id.
        table.AddCell(HexId(thread.Id) + (thread.HasHandle && thread.State == 2 ? "!" : ""));
        table.AddCell(StateChanged(automate->GetStateChanged()));
        table.AddCell(Timeout(*automate, rawTimeout));
        // Three dashes and "blocked" fill the last four columns, so the counters, the message
        // reference and the state name are not read.
        if (locked) {
            table.AddCell("-");
            table.AddCell("-");
            table.AddCell("-");
            coloured("blocked", colour::Amber);
            continue;
        }
        table.AddCell(xstring(automate->GetErrorCount()));
        table.AddCell(xstring(std::to_string(automate->GetPacketCount())));
        // The message reference is shown only when IsMessageAccepted(0) is false.
        table.AddCell(automate->IsMessageAccepted(0) ? xstring("-") : xstring(automate->GetMessageRef()));
        table.AddCell(automate->GetStateName());
    }
    Output->Write(table.GetLines() + "\r\n\r\n", colour::White);
}

void TConsole::ListRemoteDevices(const xstring& line)
{
    if (!Instance || IsInterfaceBusy())
        return;
    const xtokens words(line.c_str(), " ");
    TConsoleConnector* const rat = Instance->GetConnector();
    // The listing needs the connector; without one there is nothing to list.
    if (!rat) {
        Output->Write("no rat handler found\r\n", colour::Grey);
        return;
    }
    std::vector<TRemoteDeviceInfo> devices;
    if (!rat->GetRemoteDevices(devices) || devices.empty()) {
        Output->Write("no rat device(s) found\r\n", colour::Grey);
        return;
    }
    TTextTable table({"no", "6", "1", "0", "type", "22", "0", "0", "state", "23", "0", "0", "sid", "10", "1", "0",
                      "#con", "7", "0", "0", "cid", "14", "0", "0", "cid source", "26", "0", "0", "lhnd", "12", "1",
                      "0"},
                     8, 4);
    Output->Write("\r\n" + table.GetHeading(), colour::Heading);
    // "/a" adds one indented line per handle under each device that has a handle table.
    const bool handles = words.Contains("/a", true);
    // The address and the local handle are shown only when the connector's socket type is 2.
    const bool client = rat->GetSocketType() == 2;
    for (const TRemoteDeviceInfo& device : devices) {
        table.AddCell(xstring(device.Device));
        table.AddCell(console_names::DeviceTypeName(device.Type));
        table.AddCell(RemoteStateName(device), Output->ColourCode(RemoteStateColour(device.State)),
                      Output->ColourCode(colour::White));
        table.AddCell(xstring(device.SessionId));
        // "#con" shows "0" without a handle table and "-" for type 2 devices. Otherwise it shows
        // the number of handles.
        table.AddCell(!device.HasHandleTable ? xstring("0")
                      : device.Type == 2     ? xstring("-")
                                             : xstring(std::to_string(device.Handles.size())));
        table.AddCell(device.ConnectorId);
        // A local handle of -1 marks a device without a connection.
        if (device.LocalHandle == -1) {
            table.AddCell("disconnected");
            table.AddCell("n/a");
        } else {
            table.AddCell(client ? rat->GetAddress() : xstring("n/a"));
            table.AddCell(client ? xstring(device.LocalHandle) : xstring("n/a"));
        }
        if (handles && device.HasHandleTable) {
            // Each handle row starts with an empty first cell, so the handle text sits in the type
            // column in colour 220.
            for (const int32_t handle : device.Handles) {
                table.AddCell("");
                table.AddCell(" hnd: " + std::to_string(handle), Output->ColourCode(HandleColour),
                              Output->ColourCode(colour::White));
                table.NewLine();
            }
        }
    }
    Output->Write(table.GetLines() + "\r\n\r\n", colour::White);
}
