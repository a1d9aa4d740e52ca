// TGUI: the outgoing side of the WebSocket channel: broadcasts, the relay of instance events,
// notifications of one session, the announcement of a closed peer and the device list.
#include <string>
#include <vector>

#include "generic/sqlweb/webserver.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_lock_guard.h"

namespace {

constexpr int32_t PeerChanged = 11;
constexpr int32_t PeerClosed = 92;
constexpr int32_t RunningState = 5;
constexpr int32_t FileDevice = 1;

const char* StateName(int32_t state)
{
    switch (state) {
    case 0: return "deactivated";
    case 1: return "waiting for rBox";
    case 2: return "setup (pending)";
    case 3: return "setup";
    case 4: return "constructed";
    case 5: return "running";
    case -1: return "error";
    default: return nullptr;
    }
}

} // namespace

void TGUI::ApplyMissedEvents()
{
    if (!EventsMissed.exchange(false))
        return;
    for (auto& entry : Sessions)
        entry.second.StatusFlag = true;
}

void TGUI::Broadcast(Json::Value& event, const TWebConnection& except)
{
    ApplyMissedEvents();
    for (auto& entry : Sessions) {
        TSession& session = entry.second;
        if (session.Socket == -1 || !session.Connection.IsValid()) {
            session.StatusFlag = true;
            continue;
        }
        if (except.IsValid() && session.Connection == except)
            continue;
        event["s"] = std::to_string(session.Id);
        if (!SendTo(session.Connection, event))
            session.StatusFlag = true;
    }
}

void TGUI::NotifyPeers(Json::Value& event, uint64_t writerSessionId)
{
    event["event"] = PeerChanged;
    const TSession writer = GetSession(writerSessionId);
    event["peer"] = std::to_string(writer.Peer);
    Broadcast(event, writer.Connection);
}

void TGUI::NotifyTrigger(int32_t code, int32_t data)
{
    if (!IsActive() || !WebServer)
        return;
    if (!TryRequestLock(TriggerTries, LockPauseMs)) {
        // No page may miss a state change unnoticed: each is told to reload when it joins.
        EventsMissed = true;
        // Not to the log: the log's batch event comes back here.
        return;
    }
    TLeaveGuard leave(*RequestLock);
    Json::Value event(Json::objectValue);
    event["event"] = code;
    event["data"] = data;
    Broadcast(event);
}

bool TGUI::NotifySession(Json::Value& event, uint64_t sessionId)
{
    if (!IsActive() || !WebServer || event.isNull() || sessionId == 0)
        return false;
    if (!TryRequestLock(SessionTries, LockPauseMs)) {
        Log("ups, can not lock gui (task)", 4);
        return false;
    }
    TLeaveGuard leave(*RequestLock);
    const TSession session = GetSession(sessionId);
    if (session.Connection.IsValid()) {
        event["s"] = std::to_string(sessionId);
        SendTo(session.Connection, event);
    }
    return true;
}

bool TGUI::PeerGone(const TWebConnection& connection)
{
    if (!connection.IsValid())
        return true;
    if (!TryRequestLock(LockTries, LockPauseMs)) {
        // The lock's holder may wait for the database that this page's statement holds.
        InterruptPageConsole(connection);
        return false;
    }
    TLeaveGuard leave(*RequestLock);
    // The page's console statement ends with its page.
    for (const uint64_t id : GetSessionIds())
        if (GetSession(id).Connection == connection)
            CloseSessionConsole(id);
    const uint64_t peer = DropConnection(connection);
    if (peer == 0)
        return true;
    Json::Value event(Json::objectValue);
    event["event"] = PeerClosed;
    event["peer"] = std::to_string(peer);
    Broadcast(event, connection);
    return true;
}

void TGUI::OnPeerClosed(const TWebConnection& connection)
{
    if (!WebServer)
        return;
    // The web server's thread never waits for the lock: the server's notifier thread hands
    // the close on until the GUI takes it.
    WebServer->ReportPeerGone(connection);
}

bool TGUI::OnPeerDropped(const TWebConnection& connection) { return PeerGone(connection); }

void TGUI::GetDeviceList(Json::Value& document)
{
    TGUIInstance* owner = TGUIServer::ServerOwner;
    std::vector<TGUIDevice> devices;
    if (!owner || !owner->IsRunning() || !owner->GetDevices(devices))
        return;
    Json::Value& data = document["data"];
    if (!data.isArray())
        data = Json::Value(Json::arrayValue);
    for (const TGUIDevice& device : devices) {
        Json::Value entry(Json::objectValue);
        entry["id"] = device.Id;
        if (device.HasDevice) {
            if (device.Error != 0)
                entry["error"] = device.Error;
            if (const char* state = StateName(device.State))
                entry["state"] = state;
            if (device.State == RunningState && device.DeviceType != FileDevice)
                entry["peers"] = Json::Int64(device.Connections);
        }
        data.append(entry);
    }
}
