/*
 * Decides from a session's fields alone how it appears to other pages: admin needs the full rights
 * mask 0xFFFF and a level of at least 2, and the list entry shows the label, or else the user
 * name.
 */
#include "project/gui/gui/gui_peer.h"

#include <string>

#include "project/gui/gui/gui_session.h"

namespace {

constexpr int32_t AdminRights = 0xFFFF;

} // namespace

bool IsAdmin(const TSession& session) { return session.Rights == AdminRights && session.Level > 1; }

xstring ShownName(const TSession& session) { return session.Label.empty() ? session.UserName : session.Label; }

Json::Value PeerEntry(const TSession& session)
{
    Json::Value peer(Json::objectValue);
    peer["name"] = ShownName(session);
    if (!session.ExternalUser.empty())
        peer["user"] = session.ExternalUser;
    peer["session"] = std::to_string(session.Peer);
    return peer;
}
