// TGUI: the events a page sends over its WebSocket: join, state and status, the device
// list, state events, the relay to the other pages and the log-out.
#include <json/writer.h>

#include <string>

#include "generic/sqlweb/webserver.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_data_gate.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_peer.h"

namespace {

constexpr int32_t PeerJoined = 90;
constexpr int32_t StateEventsOn = 14001;
constexpr int32_t StateEventsOff = 14002;

size_t CompactSize(const Json::Value& message)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, message).size();
}

} // namespace

void TGUI::evIgnore(Json::Value&, uint64_t, const TWebConnection&) {}

void TGUI::evJoin(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    const TSession session = GetSession(sessionId);
    if (session.StatusFlag)
        message["dirty"] = true;
    else
        CheckModule(message);
    SendTo(connection, message);
    Json::Value joined(Json::objectValue);
    joined["event"] = PeerJoined;
    Json::Value peer = PeerEntry(session);
    peer["admin"] = IsAdmin(session);
    joined["peer"] = peer;
    Broadcast(joined, connection);
}

void TGUI::evDbGet(Json::Value& message, uint64_t, const TWebConnection& connection)
{
    DbGet(nullptr, message);
    SendTo(connection, message);
}

void TGUI::evDbPost(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    // The writer gets back what it sent, and only when the write succeeded; a write that
    // found the database busy is answered so.
    const Json::Value sent = message;
    DbPost(nullptr, message, sessionId);
    if (message["success"].isBool() && message["success"].asBool())
        SendTo(connection, sent);
    else if (gui_data::IsBusyAnswer(message))
        SendTo(connection, message);
}

void TGUI::evCheckModule(Json::Value& message, uint64_t, const TWebConnection& connection)
{
    CheckModule(message);
    SendTo(connection, message);
}

void TGUI::evState(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    GetStateInfo(message);
    if (!SendTo(connection, message))
        SetSessionStatusFlag(sessionId, true);
}

void TGUI::evStatus(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    SetSessionStatusFlag(sessionId, false);
    AppendPeers(message, sessionId);
    CheckModule(message);
    evState(message, sessionId, connection);
}

void TGUI::evDeviceList(Json::Value& message, uint64_t, const TWebConnection& connection)
{
    GetDeviceList(message);
    SendTo(connection, message);
}

bool TGUI::AnyStateEvents() const
{
    for (const auto& entry : Sessions)
        if (entry.second.StateEvents)
            return true;
    return false;
}

void TGUI::SwitchStateEvents(bool on)
{
    if (TGUIServer::ServerOwner)
        TGUIServer::ServerOwner->TriggerFunction(on ? StateEventsOn : StateEventsOff, 0);
}

void TGUI::evStateEvents(Json::Value& message, uint64_t sessionId, const TWebConnection&)
{
    const Json::Value& state = message["state"];
    if (state.isBool() && state.asBool()) {
        const bool before = AnyStateEvents();
        SetSessionStateEvents(sessionId, true);
        if (!before)
            SwitchStateEvents(true);
        return;
    }
    SetSessionStateEvents(sessionId, false);
    if (!AnyStateEvents())
        SwitchStateEvents(false);
}

void TGUI::evRelay(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    // Relayed content is the pages' own; it goes on only bounded and marked with its sender.
    const TSession sender = GetSession(sessionId);
    message["peer"] = std::to_string(sender.Peer);
    if (CompactSize(message) > RelayMaxBytes) {
        Log("OnWSReceived relay too large, dropped", 4);
        return;
    }
    Broadcast(message, connection);
}

void TGUI::LogOut(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    const TSession session = GetSession(sessionId);
    message["peer"] = std::to_string(session.Peer);
    // Answered once done: the answer may go out while this thread still runs.
    RemoveSession(sessionId);
    CloseSessionConsole(sessionId);
    SendTo(connection, message);
    Broadcast(message, connection);
    xstring text = "remove session";
    Log(text, session);
    if (!AnyStateEvents())
        SwitchStateEvents(false);
}
