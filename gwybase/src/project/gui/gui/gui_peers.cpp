/*
 * Stamps each event as a notifier would and keeps it, dropping the oldest once more than MaxEvents
 * are held.
 */
#include "project/gui/gui/gui_peers.h"

#include <string>

void TGUIPeerRecorder::NotifyPeers(Json::Value& event, uint64_t sessionId)
{
    event["event"] = 11;
    event["peer"] = std::to_string(PeerOf ? PeerOf(sessionId) : 0);
    Recorded.push_back(event);
    if (Recorded.size() > MaxEvents)
        Recorded.pop_front();
}
