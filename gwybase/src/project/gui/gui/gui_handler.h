#pragma once
// TGUIHandler: the handler part of the GUI over the sessions: the action log and the one
// rights check that every route and WebSocket event asks.
#include <cstdint>

#include "project/gui/gui/gui_rights.h"
#include "project/gui/gui/gui_session.h"

class TGUIHandler : public TGUISession {
public:
    explicit TGUIHandler(TGUIInstance* owner) : TGUISession(owner) {}

    // "gui: " + text + the session's number and account; the text keeps the suffix.
    void Log(xstring& text, const TSession& session) override;
    void LogSession(xstring& text, uint64_t sessionId);
    // True when the session holds the right; a refusal writes one log line naming what.
    bool CheckRight(uint64_t sessionId, TGUIRight right, const xstring& what);
};
