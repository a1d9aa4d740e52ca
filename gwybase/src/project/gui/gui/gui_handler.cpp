/*
 * Appends a session marker to GUI log lines and gates actions on rights. Log and LogSession add
 * the marker only for a non-zero session id, then write at level 6. CheckRight looks the session
 * up and asks HasRight; on refusal it writes one level-4 line naming the right and the target.
 */
#include "project/gui/gui/gui_handler.h"

namespace {

// Session ids are secrets: log lines show the session's number since start.
xstring SessionSuffix(const TSession& session)
{
    const xstring number = std::to_string(session.Ordinal);
    // Label wins over UserName when both are set; with neither, only the ordinal shows.
    if (!session.Label.empty())
        return " (session: " + number + " user: " + session.Label + ")";
    if (!session.UserName.empty())
        return " (session: " + number + " user: " + session.UserName + ")";
    return " (session: " + number + ")";
}

} // namespace

void TGUIHandler::Log(xstring& text, const TSession& session)
{
    if (session.Id != 0)
        text += SessionSuffix(session);
    WriteLog("gui: " + text, 6);
}

void TGUIHandler::LogSession(xstring& text, uint64_t sessionId)
{
    if (sessionId != 0) {
        const TSession session = GetSession(sessionId);
        // An id that resolves to a session with Id 0 still marks the line, as "unknown".
        text += session.Id != 0 ? SessionSuffix(session) : xstring(" (session: unknown)");
    }
    WriteLog("gui: " + text, 6);
}

bool TGUIHandler::CheckRight(uint64_t sessionId, TGUIRight right, const xstring& what)
{
    const TSession session = GetSession(sessionId);
    if (HasRight(session, right))
        return true;
    xstring text = "refused " + xstring(RightName(right)) + " '" + what + "'";
    if (session.Id != 0)
        text += SessionSuffix(session);
    WriteLog("gui: " + text, 4);
    return false;
}
