// Device packets queued for an automate, and the base handler that throws them away.
#include "project/automate/automate.h"

void TAutomate::AddPacket(const xstring& name, std::unique_ptr<TParameters> parameters, int32_t value)
{
    QueuePacket(std::make_unique<TPacketData>(name, std::move(parameters), value));
}

void TAutomate::QueuePacket(std::unique_ptr<TPacketData> packet)
{
    scope_lock lock(*this);
    Packets.push_back(std::move(packet));
    Events[EVENT_PACKET].Set();
}

void TAutomate::OnPacket()
{
    while (!Packets.empty())
        Packets.pop_back();
    ChangeToIdleState(REASON_DONE);
}
