// The log-in task of the link, the log-out at stop and the tracking of server ids.
#include <memory>
#include <mutex>

#include "generic/callback/functor.h"
#include "generic/string/xstream.h"
#include "generic/task/scheduler.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/critical_section.h"
#include "platform/socket_error_text.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/halvik/halvik_client.h"
#include "project/halvik/halvik_communication.h"
#include "project/halvik/halvik_host.h"
#include "project/sqlite/sql/sql_config.h"

// The scheduled task body. It returns without re-arming when the link is inactive, the program is
// stopping or the interface is paused; every other path that does not end in the emergency
// shutdown schedules the next run.
void THalvikCommunication::Login()
{
    if (!Active || Host.IsStopping() || Host.IsPaused())
        return;
    bool success = false;
    // The link lock is only tried. While a start, a stop or another run holds it, this run counts
    // as busy and does not wait.
    std::unique_lock<platform::TCriticalSection> lock;
    if (CriticalSection)
        lock = std::unique_lock<platform::TCriticalSection>(*CriticalSection, std::try_to_lock);
    if (lock.owns_lock()) {
        success = LoginClients();
        // The lock is let go before the counter resets, so only the log-in of the clients runs
        // under it.
        lock.unlock();
        BusyCount = 0;
    } else if (++BusyCount > kMaxBusyRuns && !TryHarder()) {
        return;
    }
    // Checked again because a log-in run can take long, and a stop asked for meanwhile must end
    // the rhythm.
    if (Host.IsStopping() || Host.IsPaused())
        return;
    // After all clients logged in, the next run is in 300 s; after a failure or a busy run it is
    // in 30 s.
    ScheduleLogin(success ? kLoginRhythmSeconds : kLoginRetrySeconds);
    Host.CheckBackgroundWorker();
}

bool THalvikCommunication::LoginClients()
{
    std::vector<std::shared_ptr<THalvikClient>> clients;
    {
        // The list is copied under the state lock, so the clients are called without it and the
        // lock stays a leaf.
        std::lock_guard<std::mutex> state(StateLock);
        clients = Clients;
    }
    bool success = true;
    for (const std::shared_ptr<THalvikClient>& client : clients)
        success = client->Login(IsInhouseCheckActive(client->GetClient())) && success;
    return success;
}

bool THalvikCommunication::TryHarder()
{
    // Up to 9 tries, 100 ms apart (scaled). Taking the lock and leaving it again only proves it is
    // free; the caller then re-arms with the 30 s retry.
    for (int32_t attempt = 0; attempt < kBusyTries; ++attempt) {
        if (CriticalSection && CriticalSection->TryEnter()) {
            CriticalSection->Leave();
            BusyCount = 0;
            return true;
        }
        platform::Sleep(platform::ScaledMs(kBusyPauseMs));
    }
    Host.EmergencyShutdown("halvik: communication blocked, initialize emergency shutdown");
    return false;
}

void THalvikCommunication::ScheduleLogin(int64_t seconds)
{
    // Without a scheduler nothing is scheduled, and the log-in rhythm stops.
    if (TScheduler* const scheduler = Host.GetScheduler())
        scheduler->AddTask(std::make_unique<FunctionPointer::TSimpleFunctor<THalvikCommunication>>(
                               this, &THalvikCommunication::Login),
                           seconds, kLoginTask, kLoginTaskFlags);
}

void THalvikCommunication::Logout()
{
    scope_lock lock(*this);
    if (!Active || !HasClients())
        return;
    // The function server's client is dropped without a log-out message; the log-out below goes
    // only over the other clients.
    if (const std::shared_ptr<THalvikClient> function = GetClient(-1)) {
        SetLoggedIn(-1, false);
        DropClient(function);
    }
    LogoutClients();
}

void THalvikCommunication::LogoutClients()
{
    std::vector<std::shared_ptr<THalvikClient>> clients;
    {
        std::lock_guard<std::mutex> state(StateLock);
        clients = Clients;
    }
    if (clients.empty())
        return;
    // The reference points into the local copy, so it stays valid after the client leaves the
    // list.
    const std::shared_ptr<THalvikClient>& last = clients.back();
    // The single GWYLogout goes through the last client, and only when the own IP is known.
    if (!GetOwnIp().empty()) {
        XXML request;
        request.AddTag("GWYLogout", "StationID", GetStationNumber());
        // The event is reset before sending, so a signal left from an earlier log-out cannot end
        // this wait at once.
        last->GetLogoutEvent().Reset();
        // The wait of up to 5 s happens only when the request went out; the 250 ms pause follows
        // either way.
        if (last->SendRequest(&request, nullptr))
            last->GetLogoutEvent().Wait(platform::ScaledMs(kLogoutWaitMs));
    }
    platform::Sleep(platform::ScaledMs(kLogoutPauseMs));
    for (const std::shared_ptr<THalvikClient>& client : clients) {
        SetLoggedIn(client->GetClient(), false);
        DropClient(client);
    }
}

void THalvikCommunication::DropClient(const std::shared_ptr<THalvikClient>& client)
{
    // The client is stopped first, so a sender still holding it gets refusals. It is kept in
    // Dropped instead of being freed here.
    client->Stop();
    std::lock_guard<std::mutex> state(StateLock);
    std::erase(Clients, client);
    Dropped.push_back(client);
}

std::vector<std::shared_ptr<THalvikClient>> THalvikCommunication::TakeUnusedClients()
{
    std::vector<std::shared_ptr<THalvikClient>> unused;
    std::lock_guard<std::mutex> state(StateLock);
    for (auto it = Dropped.begin(); it != Dropped.end();) {
        // A use count of 1 means only Dropped holds the client. It moves to the caller, which
        // frees it outside the link lock.
        if (it->use_count() == 1) {
            unused.push_back(std::move(*it));
            it = Dropped.erase(it);
        } else {
            ++it;
        }
    }
    return unused;
}

void THalvikCommunication::SetServerIdState(bool detected, const TServerAddress& address)
{
    const int32_t client = address.Client;
    xstream line;
    line << "halvik: server id: " << client << " state: " << (detected ? "detected" : "lost");
    Host.Log(line.str(), 7);
    // There are three cases: detected while already logged in (a possible audit), lost (the GUI
    // event only if it was logged in), or newly detected.
    const bool before = IsClientLoggedIn(client);
    bool newlyDetected = false;
    if (before && detected) {
        bool audit = false;
        {
            std::lock_guard<std::mutex> state(StateLock);
            // The check and the stamp share one hold of the state lock, so two concurrent reports
            // cannot both start the audit. The audit then runs at most every 2700 s, called
            // outside the lock.
            if (AuditTime.IsElapsed(kAuditSeconds)) {
                AuditTime = xtime(true);
                audit = true;
            }
        }
        if (audit)
            Host.TriggerFunction(kAuditCommand, 0);
    } else if (!detected) {
        if (before)
            Host.TriggerGuiEvent(kEventLost, client);
        SetLoggedIn(client, false);
    } else {
        newlyDetected = true;
        OnNewlyDetected(client);
        SetLoggedIn(client, true);
    }
    // Each call clears the flag. A delay noted by the dispatcher is thus answered by the next
    // server-id report of any client, which is passed this client's number.
    const bool delayed = DelayedActions.exchange(false);
    if (newlyDetected || delayed)
        Host.OnServerId(client);
}

void THalvikCommunication::NoteReach(const TServerAddress& address, int error)
{
    // Client -1 is the function server, which does not count for reachability.
    if (address.Client == -1)
        return;
    xstream where;
    where << "PMS " << address.IP << ":" << address.Port;
    if (error == 0) {
        // Clear and Set report a change of the failure reason, so a repeated identical error or
        // success logs nothing.
        if (Failure.Clear())
            Host.Log("halvik: " + where.str() + " reachable", 6);
        return;
    }
    const std::string reason = where.str() + " unreachable: " + platform::SocketErrorText(error);
    if (Failure.Set(reason))
        Host.Log("halvik: " + reason, 4);
}

void THalvikCommunication::OnNewlyDetected(int32_t client)
{
    // Only the first detection since construction checks the web port. A configured or missing
    // port of 7755 is rewritten to 7756, and the web interface restart replaces the detected event
    // for that client.
    if (FirstDetection.exchange(false)) {
        TSQLConfig* const config = Host.GetConfig();
        int port = kOldWebPort;
        if (config)
            config->Get<int>("WebAccess", "Port", port, kOldWebPort);
        if (config && port == kOldWebPort) {
            config->SetValue("WebAccess", "Port", std::to_string(kNewWebPort));
            Host.TriggerGuiEvent(kEventWebPort, 0);
            Host.TriggerFunction(kWebRestartCommand, 0);
            return;
        }
    }
    Host.TriggerGuiEvent(kEventDetected, client);
}
