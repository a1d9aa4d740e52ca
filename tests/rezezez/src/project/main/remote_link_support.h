#pragma once
// The fake connector's side of the web interface's remote folder requests (command 505): the
// request found on whichever of the program's links carried it (a loaded program may have
// opened another link meanwhile), and the answer sent back on that link.
#include <json/json.h>

#include <string>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "project/rat/rat.h"

namespace remote_link {

// The newest remote folder request the connector received and the index of its link; false
// while it has none.
inline bool FolderRequest(rat_test::TConnectorPeer& connector, Json::Value& request, int& link)
{
    Json::Value state;
    state["cmd"] = "state";
    const Json::Value connections = connector.Command(state)["connections"];
    bool found = false;
    for (Json::ArrayIndex c = 0; c < connections.size(); ++c)
        for (const Json::Value& frame : connections[c]["frames"]) {
            Json::Value command;
            if (frame["kind"].asUInt() == RAT_JSON_COMMAND && Json::Reader().parse(frame["data"].asString(), command) &&
                command["id"].asInt() == 505) {
                request = command;
                link = int(c);
                found = true;
            }
        }
    return found;
}

// The connector's answer on the link of that index.
inline bool AnswerOnLink(rat_test::TConnectorPeer& connector, const Json::Value& answer, int link, bool zip = false)
{
    Json::Value send;
    send["cmd"] = "send";
    send["kind"] = RAT_JSON_MESSAGE;
    send["sid"] = 0;
    send["data_hex"] = rat_test::TConnectorPeer::Hex(guitest::TWsPage::Compact(answer));
    send["zip"] = zip;
    send["connection"] = link;
    return connector.Command(send)["ok"].asBool();
}

} // namespace remote_link
