// TGUI: the web consoles of admin sessions and the console-or-command event.
#include <string>

#include "generic/sqlweb/webserver.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_handler.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_lock_guard.h"
#include "project/gui/gui/gui_peer.h"

namespace {

constexpr int32_t ConsoleEvent = 16;

} // namespace

// Ids grow past the highest one in use, so ids 5 and 9 give 10; a closed id comes back only when
// it was the highest. An empty map gives FirstWebConsoleId.
uint32_t TGUI::NextConsoleId() const
{
    if (!WebConsoles || WebConsoles->empty())
        return FirstWebConsoleId;
    uint32_t highest = 0;
    for (const auto& entry : *WebConsoles)
        highest = std::max(highest, entry.second);
    return highest + 1;
}

// Returns the session's console id and creates the console when the session has none; -1 when none
// can be made.
int64_t TGUI::GetWebConsole(const TSession& session, const TWebConnection& connection)
{
    if (!WebConsoles)
        WebConsoles = std::make_unique<std::map<uint64_t, uint32_t>>();
    TConsolenHandler* consoles = TGUIServer::ServerOwner ? TGUIServer::ServerOwner->GetConsoleHandler() : nullptr;
    const auto found = WebConsoles->find(session.Id);
    if (found != WebConsoles->end()) {
        const std::shared_ptr<TConsole> console = consoles ? consoles->FindConsole(found->second) : nullptr;
        // A recorded id whose console the handler no longer finds, or with no handler at all, is
        // returned as it stands.
        if (!console || console->GetWebConnection() == connection)
            return found->second;
        // A console belongs to the page connection it was made for, which ends it when it goes.
        CloseSessionConsole(session.Id);
    }
    // Creation needs a valid page connection, the console handler and the web server; the console
    // gets the session's admin flag.
    if (!connection.IsValid() || !consoles || !WebServer)
        return -1;
    const uint32_t id = NextConsoleId();
    consoles->CreateWebConsole(WebServer.get(), id, connection, IsAdmin(session));
    (*WebConsoles)[session.Id] = id;
    return id;
}

void TGUI::CloseSessionConsole(uint64_t sessionId)
{
    if (!WebConsoles)
        return;
    const auto found = WebConsoles->find(sessionId);
    if (found == WebConsoles->end())
        return;
    // The mapping is dropped even without a handler, so the session gets a new console next time.
    if (TConsolenHandler* consoles = TGUIServer::ServerOwner ? TGUIServer::ServerOwner->GetConsoleHandler() : nullptr)
        consoles->RemoveConsole(found->second);
    WebConsoles->erase(found);
}

void TGUI::InterruptPageConsole(const TWebConnection& connection)
{
    TConsolenHandler* consoles = TGUIServer::ServerOwner ? TGUIServer::ServerOwner->GetConsoleHandler() : nullptr;
    if (consoles)
        consoles->InterruptWebConsoles(connection);
}

xstring TGUI::GetConsoleOwner(uint32_t consoleId)
{
    // After a bounded number of tries for the request lock it gives up and reports no owner rather
    // than block.
    if (!TryRequestLock(ConsoleOwnerTries, ConsoleOwnerPauseMs)) {
        Log(xstring("ups, can not lock gui (console)"), 7);
        return xstring();
    }
    TLeaveGuard leave(*RequestLock);
    if (!WebConsoles)
        return xstring();
    // Linear search by console id; the first session mapped to it names the owner.
    for (const auto& entry : *WebConsoles)
        if (entry.second == consoleId)
            return GetSession(entry.first).UserName;
    return xstring();
}

void TGUI::evConsole(Json::Value& message, uint64_t sessionId, const TWebConnection& connection)
{
    const Json::Value& console = message["console"];
    if (console.isBool() && console.asBool()) {
        // Preset to false so every path that answers here, unauthorized or not posted, reports
        // failure.
        message["success"] = false;
        xstring command = message["cmd"].isString() ? xstring(message["cmd"].asString()) : xstring();
        command.TrimRight(' ');
        const TSession session = GetSession(sessionId);
        if (!IsAdmin(session)) {
            message["note"] = "unauthorized use";
        } else {
            const int64_t id = GetWebConsole(session, connection);
            TConsolenHandler* consoles =
                TGUIServer::ServerOwner ? TGUIServer::ServerOwner->GetConsoleHandler() : nullptr;
            // The line runs on its session's thread, which answers the page when it is done;
            // the web server goes on meanwhile.
            const auto answer = [this, connection, message](const xstring& output) {
                // The copy holds message as it was when the lambda was made, with success still
                // false, so the reply fields are set again.
                Json::Value done = message;
                done["buffer"] = output;
                done["success"] = true;
                done["event"] = ConsoleEvent;
                SendTo(connection, done);
            };
            // An empty line, as the page sends when it opens the console, answers the prompt.
            if (id != -1 && consoles && consoles->PostWebConsoleInput(uint32_t(id), command, answer))
                return;
        }
    } else {
        // Anything that is not a console line is handled as a command; its result goes back with
        // the console event.
        OnCommand(message, sessionId);
    }
    message["event"] = ConsoleEvent;
    SendTo(connection, message);
}
