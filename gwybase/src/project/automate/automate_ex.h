#pragma once
// TAutomateEx: an automate that hands device packets to handlers by rules. A rule binds a
// packet name, optionally only in one state, to a handler; rules are tried in the order
// they were added.
#include <functional>
#include <vector>

#include "project/automate/automate.h"

class TAutomateEx : public TAutomate {
public:
    using TPacketHandler = std::function<void(TPacketData&)>;

    using TAutomate::TAutomate;

protected:
    // Added on the automate thread (in Init), before packets can arrive. An empty state
    // name: every state; an unknown one throws.
    void AddPacketRule(const char* packetName, TPacketHandler handler, const xstring& stateName);
    // Runs the first rule for the packet's name and the current state; true when one ran.
    bool DispatchPacket(TPacketData* packet);
    // One packet handled by a rule per round; the rest wait for later rounds.
    void OnPacket() override;

private:
    struct TPacketRule {
        int32_t State;
        xstring PacketName;
        TPacketHandler Handler;
    };

    std::vector<TPacketRule> PacketRules;
};
