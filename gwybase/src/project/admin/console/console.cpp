/*
 * Builds one console session and turns its input into command lines. The constructor chooses web
 * or telnet from whether a web server is given: it wires the protocol handler and output renderer,
 * and for telnet only it adds a TConnectionSend shared by the context and the output. OnData
 * collects bytes into lines of at most MaxLineLength bytes and waits on the send's flow control
 * before it hands each complete line to ProcessLine. In device mode the bytes go to the instance's
 * device instead. Disconnect and Interrupt set the interrupted flag and then close or release the
 * send, which ends a wait for room so that OnData returns.
 */
#include "project/admin/console/console.h"

#include "generic/exception/myexception.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/admin/console/connection_send.h"
#include "project/admin/console/console_handler.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/telnet.h"

namespace {

constexpr int AddressFamilyIPv6 = 23;
constexpr int32_t WideAddressColumn = 26;

// Example: id 7, listener "gwy.exe" and instance number 2 give "7@gwy/2". Without an instance the
// name is "7@gwy/bo". Instance number 0 adds nothing, and a web session gets no "id@" prefix.
xstring SessionName(uint32_t id, bool web, const xstring& listenerName, const TConsoleHost* instance)
{
    xstring name = web ? xstring() : xstring(std::to_string(id) + "@");
    xstring program = listenerName;
    program.Replace(".exe", "");
    name += program;
    if (!instance)
        name += "/bo";
    else if (instance->GetInstanceNumber() != 0)
        name += "/" + std::to_string(instance->GetInstanceNumber());
    return name;
}

} // namespace

// Only one of WebConnection and TelnetConnection gets the connection; the other stays a default
// handle, chosen by whether webServer is null.
TConsole::TConsole(TConsolenHandler* owner, TConsoleHost* instance, TSocketBase* webServer, uint32_t id,
                   const xstring& listenerName, int width, int height, const TConnectionHandle& connection)
    : Owner(owner), Instance(instance), Id(id), WebConnection(webServer ? connection : TConnectionHandle{}),
      TelnetConnection(webServer ? TConnectionHandle{} : connection)
{
    // The check runs before anything else, because carrier, logging and the telnet send all use
    // the owner.
    if (!owner)
        throw TMyException("Handler", __FILE__, __LINE__, "TConsole");
    // The address family is asked of whichever socket carries the connection. An IPv6 peer widens
    // the address column from 20 to WideAddressColumn.
    const TSocketBase* const carrier = webServer ? webServer : owner;
    if (carrier->GetAddressFamily(connection) == AddressFamilyIPv6)
        AddressColumnWidth = WideAddressColumn;
    // The web flag comes from the id test that IsWebSession also uses, not from webServer.
    Name = SessionName(id, id > WebIdBound, listenerName, instance);
    Context.Width = width;
    Context.Height = height;
    Context.Callback = this;
    Context.ConnectionId = int32_t(id);
    Context.PeerConnection = connection;
    if (webServer) {
        Context.Peer = webServer;
        Output = std::make_unique<THtmlConsole>();
        Protocol = std::make_unique<TProtocolHandler>(Context);
        LoginState = console_login::WebSession;
    } else {
        Context.Peer = owner;
        // Only telnet sessions get a send. Context.Connection stays null for web sessions, and
        // every later use checks it, so flow control, settling and closing apply to telnet only.
        Context.Connection = std::make_shared<TConnectionSend>(owner, connection);
        Output = std::make_unique<TTelnetConsole>(Context.Connection);
        Protocol = std::make_unique<TTelnet>(Context);
    }
    // Start runs after Context is filled, since the handler was built on that context.
    Protocol->Start();
    Output->SetWindowSize(width, height);
    InitCommands();
}

TConsole::~TConsole()
{
    // The directory lock is taken so the clear cannot overlap IsDirectory or AddDirectories on
    // another thread.
    std::lock_guard<std::mutex> lock(Lock);
    Directories.clear();
}

void TConsole::Disconnect()
{
    // Interrupted is set before Close, so an OnData woken from WaitForRoom sees it and returns
    // instead of running the line.
    Interrupt();
    if (Context.Connection)
        Context.Connection->Close();
}

void TConsole::Interrupt()
{
    Interrupted = true;
    if (Context.Connection)
        Context.Connection->Release();
}

void TConsole::SettleOutput(uint32_t length, int32_t value1, int32_t value2)
{
    if (Context.Connection)
        Context.Connection->Settle(length, value1, value2);
}

bool TConsole::WasHeldByOutput() const { return Context.Connection && Context.Connection->HasWaited(); }

bool TConsole::IsStopping() const { return Interrupted || (Instance && Instance->IsEventSet(TInstanceEvent::Stop)); }

void TConsole::WriteLog(const xstring& text, int32_t level) const { Owner->WriteLog(text, level); }

xstring TConsole::PeerAddress() const { return IsWebSession() ? xstring() : Owner->GetPeerAddress(TelnetConnection); }

void TConsole::OnData(const char* data, uint32_t length)
{
    // In device mode bytes are passed on unassembled. When the device refuses, device mode ends
    // and this buffer is dropped; later bytes build lines again.
    if (AttachedDevice != 0 && Instance) {
        if (!Instance->SendToDevice(AttachedDevice, Id, data, length))
            AttachedDevice = 0;
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        const char byte = data[i];
        // LF is skipped, so CR LF and a lone CR each end one line, and a lone LF never ends one.
        if (byte == '\n')
            continue;
        if (byte != '\r') {
            AppendInput(byte);
            continue;
        }
        // A line that passed MaxLineLength is refused whole at its CR, never run cut short.
        if (LineCut) {
            DropLine(TInputGate::TReason::TooLong);
            continue;
        }
        // Flow control: a client that does not read what it asked for gets no more lines run.
        if (Context.Connection)
            Context.Connection->WaitForRoom(OutputBound);
        // Release and Close end the wait, so the rest of this buffer is dropped once interrupted.
        if (Interrupted)
            return;
        // A copy is taken so Line is already empty while the command runs.
        const xstring line = Line;
        Line.clear();
        ProcessLine(line);
    }
}

void TConsole::AppendInput(char byte)
{
    // Example: the first 4096 bytes are kept, and the 4097th sets LineCut instead of growing Line.
    if (Line.size() < MaxLineLength)
        Line += byte;
    else
        LineCut = true;
}

void TConsole::DropLine(TInputGate::TReason reason)
{
    // Clearing the flag lets QueueDropNotice return true again, so a later dropped line queues a
    // new notice.
    DropNoticeQueued = false;
    // A cut line counts as too long whatever reason the listener gave.
    const bool tooLong = LineCut || reason == TInputGate::TReason::TooLong;
    Line.clear();
    LineCut = false;
    const xstring text = tooLong ? xstring("line too long") : xstring("input dropped");
    OnLimit(text + (tooLong ? ": more than " + std::to_string(MaxLineLength) + " bytes"
                            : ": more than " + std::to_string(TConsolenHandler::MaxWaitingInput) +
                                  " bytes wait for the running line"));
    Output->Write(text + "\r\n", colour::Red);
    // A logged-in session only gets a new prompt. Otherwise the log-in restarts at the user name.
    if (IsLoggedIn()) {
        WritePrompt(true);
        return;
    }
    // The log-in starts again, with its echo back on after a refused password line.
    if (LoginState == console_login::PasswordAsked)
        Protocol->SetOption(telnet::OPT_ECHO, true);
    LoginState = console_login::AskUser;
    ProcessLogin(xstring());
}

void TConsole::OnLimit(const xstring& text)
{
    xstring where = PeerAddress();
    Owner->WriteBurstLog("limit", where,
                         "session " + std::to_string(Id) + ": " + text + (where.empty() ? "" : " (client: " + where + ")"),
                         4);
}

void TConsole::OnTelnetCommand(uint8_t command)
{
    // Only BRK in device mode is acted on. It restores line mode, then leaves /dev/ through the
    // ordinary line path.
    if (command != telnet::BRK || AttachedDevice == 0)
        return;
    AttachedDevice = 0;
    SetCharacterMode(false);
    Output->Write("\r\n", colour::None);
    WritePrompt(false);
    ProcessLine("cd..");
}

bool TConsole::AttachDevice(const xstring& target)
{
    // Example: target "/dev/12" gives rest "12" and device 12; a target without "/dev/" gives an
    // empty rest and false.
    if (Path != "/dev/")
        return false;
    const size_t start = target.find("/dev/");
    const xstring rest = start == std::string::npos ? xstring() : xstring(target.substr(start + 5));
    if (rest.empty() || !Instance || IsWebSession())
        return false;
    if (!AllRoles) {
        Output->Write("device mode needs an account with all roles\r\n", colour::Grey);
        return false;
    }
    if (IsInterfaceBusy())
        return false;
    // A result of 0 is refused below, so the device number must be nonzero.
    AttachedDevice = rest.ToNumber<int>();
    if (AttachedDevice == 0)
        return false;
    if (!Instance->HasDeviceHandler(AttachedDevice)) {
        AttachedDevice = 0;
        return false;
    }
    // Both options are set to the opposite of on; OnTelnetCommand turns them back with false.
    SetCharacterMode(true);
    return true;
}

void TConsole::SetCharacterMode(bool on)
{
    Protocol->SetOption(telnet::OPT_ECHO, !on);
    Protocol->SetOption(telnet::OPT_SGA, !on);
}

bool TConsole::IsInterfaceBusy()
{
    if (!Instance)
        return false;
    // Up to BusyTries tries with a pause after each failed one, including the last. At scale 1
    // that is about 199 × 50 ms ≈ 10 s before the notice.
    for (int attempt = 0; attempt < BusyTries; ++attempt) {
        if (Instance->TryInstanceLock())
            return false;
        platform::Sleep(platform::ScaledMs(BusyPauseMs));
    }
    Output->Write("interface busy, command ignored\r\n", colour::Grey);
    return true;
}
