// TConsole: the control commands that switch, restart and shut down the interface, and the
// helpers that every command shares.
#include <algorithm>
#include <cctype>
#include <climits>

#include "generic/thread/thread.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/console_words.h"

using namespace console_words;

namespace instance_code {

// Codes that the console hands to the instance. Activate, SwitchOff, Deactivate,
// DeactivateAndDisconnect and Restart go through RunSwitch. Shutdown goes straight to
// TriggerFunction. All the others go through PostCommand.
constexpr uint32_t Activate = 11101;
constexpr uint32_t Deactivate = 11102;
constexpr uint32_t Shutdown = 11103;
constexpr uint32_t DeactivateAndDisconnect = 11104;
constexpr uint32_t StartSender = 11105;
constexpr uint32_t StopSender = 11106;
constexpr uint32_t DailyBackup = 11107;
constexpr uint32_t Restart = 11108;
constexpr uint32_t SwitchOff = 11116;
constexpr uint32_t SendSwitches = 11005;
constexpr uint32_t SyncStatus = 11006;
constexpr uint32_t ArchiveMessages = 11008;
constexpr uint32_t ImportSql = 11126;
constexpr uint32_t RestartWeb = 13000;
constexpr uint32_t LogHooksOn = 14001;
constexpr uint32_t LogHooksOff = 14002;

} // namespace instance_code

namespace {

// Trigger of TRAT::SendTrigger that asks a connector to shut down.
constexpr uint32_t ConnectorShutdown = 2;

// The value of the hexadecimal digits after an "x" of the text; none: the decimal reading.
uint64_t ThreadIdOf(const xstring& text)
{
    // Only an "x" followed by at least one hex digit selects the hexadecimal reading: "0x1f" gives
    // 31, while "x" alone, "0xg" or "12" fall back to UnsignedNumber. The first "x" anywhere in
    // the text counts.
    const size_t x = text.find('x');
    if (x == std::string::npos || x + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[x + 1])))
        return UnsignedNumber(text);
    uint64_t value = 0;
    // The loop stops once the value has passed UINT32_MAX, so at most one digit beyond 32 bits is
    // added and the 64-bit value cannot overflow. For example, "0x123456789" stops at 0x123456789,
    // which PauseThread then rejects.
    for (size_t at = x + 1; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) &&
                            value <= UINT32_MAX;
         ++at)
        value = value * 16 + uint64_t(std::stoi(std::string(1, text[at]), nullptr, 16));
    return value;
}

} // namespace

// A paused instance counts as inactive, so "activate" on a paused instance goes ahead and
// RestartInterface turns into an activation.
bool TConsole::IsInterfaceActive() const
{
    return Instance && Instance->IsActiveFlag() && !Instance->IsEventSet(TInstanceEvent::Paused);
}

// While the interface is busy, the code is not triggered but true is still returned. A code of 0
// or a missing instance gives false.
bool TConsole::PostCommand(uint32_t code)
{
    if (code == 0 || !Instance)
        return false;
    if (IsInterfaceBusy())
        return true;
    return Instance->TriggerFunction(code);
}

void TConsole::UnknownParameter(const xstring& text)
{
    // An empty text means the verb came without an argument, so "missing parameter" is written
    // instead.
    Output->Write(text.empty() ? xstring("missing parameter\r\n") : "unknown parameter: " + text + "\r\n",
                  colour::Grey);
}

void TConsole::WrongParameter() { Output->Write("wrong parameter\r\n", colour::Grey); }

void TConsole::WriteLevelText(const xstring& text, int32_t level)
{
    if (text.empty())
        return;
    xstring shown = text;
    // Truncates or pads the text to the protocol width, padding with NUL characters. A negative
    // width counts as 0 and empties the text, so nothing visible is written.
    shown.resize(size_t(std::max(Protocol->GetWidth(), 0)), '\0');
    // Levels 0 to 8 pick their colour from LevelColours; any other level is shown in white.
    const uint8_t shade = level >= 0 && level <= 8 ? LevelColours[level] : colour::White;
    Output->Write(shown, shade);
    Output->Flush();
}

// A ticket of 0 means the switch was not accepted, so there is nothing to wait for. Otherwise a
// dot is printed each step until the answer counter of this kind reaches the ticket.
void TConsole::WaitForSwitch(TSwitchKind kind, uint64_t ticket, const TSwitchRecord& before)
{
    if (!Instance || ticket == 0)
        return;
    Output->Control(console_code::HideCursor);
    TSwitchRecord now = Instance->GetSwitchRecord();
    // Captures now by reference, so each refreshed record is checked.
    const auto answered = [&] { return now.Answered[size_t(kind)] >= ticket; };
    // A stop of the instance never runs the switch: the wait ends with it.
    uint32_t waited = 0;
    while (!answered() && !IsStopping() && waited < WaitLimitMs) {
        Output->Write(".", colour::White);
        Output->Flush();
        platform::Sleep(platform::ScaledMs(WaitStepMs));
        // waited counts unscaled milliseconds while the sleep is scaled, so the real wait before
        // giving up follows the time scale.
        waited += WaitStepMs;
        now = Instance->GetSwitchRecord();
    }
    Output->Write("\r\n", colour::White);
    Output->Flush();
    // A timeout is reported in whole seconds of WaitLimitMs. A start failure is reported only when
    // the StartFailures counter moved since the snapshot taken before the trigger, and never for a
    // stop.
    if (!answered() && !IsStopping())
        Output->Write("no change within " + std::to_string(WaitLimitMs / 1000) + " s, see the log\r\n", colour::Grey);
    else if (answered() && kind != TSwitchKind::Stop && now.StartFailures != before.StartFailures)
        Output->Write("interface start failed: " + now.Reason + "\r\n", colour::Red);
    // Reached on every path past the early return, so the cursor hidden above is always shown
    // again.
    Output->Control(console_code::ShowCursor);
}

// The verb is the first lowercased word. "activate" and "deactivate" always switch, while "start"
// and "stop" switch only when "gwy" appears anywhere in the line, as in "start gwy".
void TConsole::ForwardInstanceCommand(const xstring& line)
{
    if (line.empty())
        return;
    const std::vector<xstring> words = LowerWords(line);
    if (words.empty())
        return;
    const xstring& verb = words.front();
    if (verb == "deactivate" || verb == "activate" || ((verb == "stop" || verb == "start") && HasWord(words, "gwy"))) {
        SwitchInterface(verb, words);
        return;
    }
    // Posts the code only when the word is present, and reports true even if PostCommand did not
    // trigger it.
    const auto either = [&](const char* word, uint32_t code) {
        if (!HasWord(words, word))
            return false;
        PostCommand(code);
        return true;
    };
    // A verb not named in this chain writes nothing at all.
    if (verb == "syncstatus") {
        PostCommand(instance_code::SyncStatus);
    } else if (verb == "start" || verb == "stop") {
        const bool start = verb == "start";
        // Checked in the order ksh, then log, then pid: "stop ksh log" only stops the sender.
        if (either("ksh", start ? instance_code::StartSender : instance_code::StopSender) ||
            either("log", start ? instance_code::LogHooksOn : instance_code::LogHooksOff))
            return;
        // PauseThread gets the whole original line and finds the number after "pid" itself.
        if (HasWord(words, "pid"))
            PauseThread(line, start);
        else
            WrongParameter();
    } else if (verb == "restart") {
        // "web" wins over "gwy" when both are given.
        if (either("web", instance_code::RestartWeb))
            return;
        if (HasWord(words, "gwy"))
            RestartInterface();
        else
            WrongParameter();
    } else if (verb == "backup") {
        PostCommand(instance_code::DailyBackup);
    } else if (verb == "csa") {
        PostCommand(instance_code::SendSwitches);
    } else if (verb == "refresh") {
        PostCommand(instance_code::ArchiveMessages);
    } else if (verb == "import") {
        PostCommand(instance_code::ImportSql);
    }
}

// Nothing happens when the wanted state is already the current one. Otherwise "deactivate" always
// uses SwitchOff, while "stop gwy" uses Deactivate, or DeactivateAndDisconnect when "sql" is among
// the words.
void TConsole::SwitchInterface(const xstring& verb, const std::vector<xstring>& words)
{
    if (!Instance)
        return;
    const bool on = verb == "activate" || verb == "start";
    if (on == IsInterfaceActive()) {
        Output->Write(on ? "interface already activated\r\n" : "interface already deactivated\r\n", colour::Grey);
        return;
    }
    uint32_t code = instance_code::Activate;
    if (!on && verb == "deactivate")
        code = instance_code::SwitchOff;
    else if (!on)
        code = HasWord(words, "sql") ? instance_code::DeactivateAndDisconnect : instance_code::Deactivate;
    RunSwitch(on ? TSwitchKind::Start : TSwitchKind::Stop, code);
}

void TConsole::RestartInterface()
{
    // A restart of an inactive interface becomes an activation, with no words, so no "sql" choice
    // applies.
    if (!IsInterfaceActive()) {
        SwitchInterface("activate", {});
        return;
    }
    // The restart switches off, then on: its answer comes once it is on again or failed.
    if (IsInterfaceBusy())
        return;
    RunSwitch(TSwitchKind::Restart, instance_code::Restart);
}

// Needs a non-null Instance: SwitchInterface checks it, and IsInterfaceActive returning true
// implies it. The snapshot is taken before triggering, so a start failure counted quickly after
// the trigger still differs from it.
void TConsole::RunSwitch(TSwitchKind kind, uint32_t code)
{
    const TSwitchRecord before = Instance->GetSwitchRecord();
    WaitForSwitch(kind, Instance->TriggerSwitch(kind, code), before);
}

// Threads pause cooperatively at their next suspend point (there is no suspension from
// outside on Linux); unknown ids are left alone.
void TConsole::PauseThread(const xstring& line, bool resume)
{
    // Lowercasing lets "PID" match. For example, "stop pid 0x1A" gives the text "0x1a", id 26 and
    // SuspendById(26). An id of 0 or one above 32 bits is ignored without a message.
    xstring lower = line;
    lower.ToLower();
    xstring text = After(lower, "pid");
    text.Trim(' ');
    const uint64_t id = ThreadIdOf(text);
    if (id == 0 || id > UINT32_MAX)
        return;
    if (resume)
        XThread::ResumeById(uint32_t(id));
    else
        XThread::SuspendById(uint32_t(id));
}

void TConsole::ShutdownCommand(const xstring& line)
{
    if (!Instance)
        return;
    // Only the bare word shuts the instance down and ends this session. "shutdown " with a
    // trailing blank gets an empty argument and a "missing parameter" message.
    if (line == "shutdown") {
        Instance->TriggerFunction(instance_code::Shutdown);
        Alive = false;
        return;
    }
    const size_t blank = line.find(' ');
    const xstring argument = blank == std::string::npos ? xstring() : xstring(line.substr(blank + 1));
    // "shutdown 3" sends ConnectorShutdown to connector 3. An argument that reads as 0 is reported
    // as an unknown parameter.
    const int64_t connector = LenientNumber(argument);
    if (connector == 0) {
        UnknownParameter(argument);
        return;
    }
    TConsoleConnector* const rat = Instance->GetConnector();
    // A missing connector and a refused trigger produce the same "not found" message.
    if (rat && rat->SendTrigger(uint32_t(connector), ConnectorShutdown))
        Output->Write("shutdown connector '" + argument + "'\r\n", colour::White);
    else
        Output->Write("connector '" + argument + "' not found\r\n", colour::Grey);
}

void TConsole::RestartDevice(const xstring& line)
{
    if (!Instance || IsInterfaceBusy())
        return;
    TConsoleConnector* const rat = Instance->GetConnector();
    if (!rat)
        return;
    xstring lower = line;
    lower.ToLower();
    // The number after "dev" in the lowercased line names the device. When the interface is busy
    // or no connector exists, nothing is written.
    rat->RestartDevice(int32_t(LenientNumber(After(lower, "dev"))));
}
