#pragma once
// Telling the other browsers that a session changed stored data. The data writers call it
// after every successful write; the GUI's events hand it on to the peers' connections.
#include <cstdint>
#include <deque>
#include <functional>

#include <json/value.h>

class TGUIPeerNotifier {
public:
    virtual ~TGUIPeerNotifier() = default;
    // Sets "event" 11 and "peer" (the writer's peer as decimal text) on the event and sends it
    // to every peer but the writer's connection. The caller holds the GUI's request lock.
    virtual void NotifyPeers(Json::Value& event, uint64_t sessionId) = 0;
};

// Fills the event as a notifier does and keeps the last ones instead of sending them: it
// stands in until the GUI's events deliver to the peers.
class TGUIPeerRecorder : public TGUIPeerNotifier {
public:
    static constexpr size_t MaxEvents = 64;

    // peerOf: the Peer of a session id (0 when unknown).
    explicit TGUIPeerRecorder(std::function<uint64_t(uint64_t)> peerOf) : PeerOf(std::move(peerOf)) {}

    void NotifyPeers(Json::Value& event, uint64_t sessionId) override;
    const std::deque<Json::Value>& Events() const { return Recorded; }

private:
    std::function<uint64_t(uint64_t)> PeerOf;
    std::deque<Json::Value> Recorded;
};
