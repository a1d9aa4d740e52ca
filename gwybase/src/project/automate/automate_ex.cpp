/*
 * Hands received device packets to handlers chosen by rules. OnPacket takes packets from the front
 * of the queue until one is matched by a rule. Packets that no rule matches are logged by
 * DispatchPacket and discarded. If packets remain, the packet event is set again.
 */
#include "project/automate/automate_ex.h"

namespace {

constexpr int32_t kEveryState = -1;

} // namespace

void TAutomateEx::AddPacketRule(const char* packetName, TPacketHandler handler, const xstring& stateName)
{
    if (!packetName)
        return;
    int32_t state = kEveryState;
    if (!stateName.empty()) {
        state = FindState(stateName);
        // FindState gives 0 for a name that is not registered, so a misspelt state throws in Init
        // instead of adding a rule that never runs.
        if (state == 0)
            throw TMyException("AddPacketRule -> add rule for unknown state '" + stateName + "'", __FILE__,
                               __LINE__, "AddPacketRule");
    }
    PacketRules.push_back({state, packetName, std::move(handler)});
}

bool TAutomateEx::DispatchPacket(TPacketData* packet)
{
    if (!packet || PacketRules.empty())
        return false;
    for (const TPacketRule& rule : PacketRules)
        if (rule.PacketName == packet->Name && (rule.State == kEveryState || rule.State == CurrentState)) {
            rule.Handler(*packet);
            return true;
        }
    Log(Prefix + "no packet rule for '" + packet->Name + "' at state '" + GetStateName() + "' defined", 4);
    return false;
}

void TAutomateEx::OnPacket()
{
    if (Packets.empty()) {
        // A packet event with an empty queue sends the automate idle with the cleanup reason.
        ChangeToIdleState(REASON_CLEANUP);
        return;
    }
    while (!Packets.empty()) {
        // The packet is taken off the queue before dispatch, so an unmatched one is gone once its
        // line is logged.
        std::unique_ptr<TPacketData> packet = std::move(Packets.front());
        Packets.pop_front();
        if (DispatchPacket(packet.get()))
            break;
    }
    if (!Packets.empty())
        Event(EVENT_PACKET).Set();
}
