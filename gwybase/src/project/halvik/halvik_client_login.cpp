// The log-in request of a client connection and the alive probe of the function server.
#include <unistd.h>

#include <mutex>

#include "generic/callback/functor.h"
#include "generic/filesystem/filesystem.h"
#include "generic/http/httpoutgoingrequest.h"
#include "generic/socket/socketlibrary.h"
#include "generic/string/xstream.h"
#include "generic/task/scheduler.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/critical_section.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "platform/winsock_errors.h"
#include "project/halvik/halvik_client.h"
#include "project/halvik/halvik_communication.h"
#include "project/halvik/halvik_host.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

constexpr char kLoginVersion[] = "4.812";
constexpr char kStampPattern[] = "YYYYMMddhhmm";
constexpr char kStampFormat[] = "%Y%m%d%H%M";

// The running program's file name; fixed for the life of the process.
const xstring& ExeName()
{
    static const xstring name = XFileSystem().GetApplicationPath(true);
    return name;
}

// This machine's name, " | " and the program's name up to its first ".".
const xstring& IdentifierHead()
{
    static const xstring head = TSocketLibrary::Instance().GetLocalHostName() + " | " +
                                ExeName().substr(0, ExeName().find('.'));
    return head;
}

} // namespace

bool THalvikClient::Login(bool inhouseCheck)
{
    if (Client == -1)
        return LoginFunctionServer();
    TConnectionHandle connection;
    if (Link.GetOwnIp().empty()) {
        TServerAddress address;
        Link.GetServerAddress(Client, "GWYLogin", address);
        connection = Connect(address.IP, uint16_t(address.Port), uint32_t(address.Timeout));
        if (!connection.IsValid()) {
            NoteConnectFailure(address, platform::WSAGetLastError());
            return false;
        }
        Link.NoteReach(address, 0);
        const xstring local = GetLocalAddress(connection);
        if (local.empty() || local == "0.0.0.0") {
            LogLine("halvik: cant detect own ip", 1);
            DropConnection(connection);
            return false;
        }
        Link.SetOwnIp(local);
    }
    const std::unique_ptr<XXML> request = MakeLoginRequest(inhouseCheck);
    // One try: a log-in while the client is busy waits for the next round.
    std::unique_lock<platform::TCriticalSection> lock;
    if (CriticalSection)
        lock = std::unique_lock<platform::TCriticalSection>(*CriticalSection, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (connection.IsValid())
            DropConnection(connection);
        return false;
    }
    // Counted before it goes out: its answer may be handled before the send returns.
    const int32_t unanswered = ++UnansweredLogins;
    if (!SendRequest(request.get(), nullptr, connection)) {
        UncountLogin();
        return false;
    }
    return CheckUnansweredLogins(unanswered);
}

std::unique_ptr<XXML> THalvikClient::MakeLoginRequest(bool inhouseCheck)
{
    auto request = std::make_unique<XXML>();
    const auto add = [&request](const char* name, const std::string& value) {
        request->AddTag("GWYLogin", name, value);
    };
    xstream identifier;
    identifier << IdentifierHead() << " pid:" << int32_t(getpid()) << " | " << XFileSystem().GetApplicationDirectory();
    add("IP", Link.GetOwnIp());
    add("Port", std::to_string(Link.GetServerPort()));
    add("GRXHotel", std::to_string(Client));
    add("StationID", Link.GetStationNumber());
    add("ExeName", ExeName());
    add("TrivialName", Instance.GetInstanceName());
    add("GuestAnnouncements", "1");
    add("PreCheckIn", "0");
    add("WakeupCalls", "1");
    add("Version", kLoginVersion);
    add("Identifier", identifier.str());
    add("#Orders", std::to_string(Instance.CountOrders(Client)));
    add("InhouseCheckActive", inhouseCheck ? "1" : "0");
    add("SupportsHTTP", "1");
    add("GenericStatus", "0");
    add("RoomStatus", Instance.SupportsRoomStatus() ? "1" : "0");
    return request;
}

// A log-in that did not go out is not waited for; an answer meanwhile has reset the count.
void THalvikClient::UncountLogin()
{
    int32_t count = UnansweredLogins;
    while (count > 0 && !UnansweredLogins.compare_exchange_weak(count, count - 1)) {
    }
}

// Six log-ins in a row without an answer restart the interface, at most once in two hours.
bool THalvikClient::CheckUnansweredLogins(int32_t unanswered)
{
    if (unanswered <= kMaxUnansweredLogins)
        return true;
    LogLine("halvik: detected missing comserver response", 4);
    TSQLConfig* const config = Instance.GetConfig();
    if (config) {
        xstring stamp;
        config->GetString("~", "ForceHalvikRestart", stamp, "");
        if (!stamp.empty()) {
            const xtime last(stamp, kStampPattern);
            if (last.IsValid() && !last.IsElapsed(kRestartQuietSeconds))
                return false;
        }
        config->SetValue("~", "ForceHalvikRestart", xtime(true).Format(kStampFormat));
    }
    LogLine("halvik: suspect comserver communication (restart interface)", 1);
    if (TScheduler* const scheduler = Instance.GetScheduler())
        scheduler->AddTask(std::make_unique<FunctionPointer::TSpecificFunctor<THalvikHost, bool>>(
                               &Instance, &THalvikHost::RestartInterface, false),
                           kRestartDelaySeconds, THalvikCommunication::kRestartTask, kRestartTaskFlags);
    return true;
}

void THalvikClient::DropConnection(const TConnectionHandle& connection)
{
    platform::Sleep(platform::ScaledMs(2 * kDropPauseMs));
    CloseConnection(connection);
    platform::Sleep(platform::ScaledMs(kDropClosePauseMs));
}

bool THalvikClient::LoginFunctionServer()
{
    if (!CriticalSection)
        return false;
    const std::unique_lock<platform::TCriticalSection> lock(*CriticalSection, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    const TServerAddress address = Link.GetFunctionServer();
    const THttpOutgoingRequest probe("/hv_alive", "localhost", 0);
    return SendPacket(probe.Get(), "function server alive", nullptr, address, TConnectionHandle{});
}
