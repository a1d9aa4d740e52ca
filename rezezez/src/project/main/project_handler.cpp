/*
 * Passes a file device's incoming bytes on unparsed. All unconsumed bytes become one raw code list
 * queued as received, and the packet is marked consumed.
 */
#include "project/main/project_handler.h"

#include "generic/exception/myexception.h"

TProjectCommunicationHandler::~TProjectCommunicationHandler() = default;

bool TProjectCommunicationHandler::ProcessIncomingData(int32_t subdevice, TIncomingPhysicalPacket& packet, bool& more)
{
    // A single call takes everything, so more is always false.
    more = false;
    // An empty packet returns false and nothing is queued.
    if (packet.Unconsumed() == 0)
        return false;
    const auto check = [](bool holds, const char* condition) {
        if (!holds)
            throw TMyException(condition, __FILE__, __LINE__, "ProcessIncomingData");
    };
    check(!HasIncomingTemplates(), "IncomingPacketTemplates->empty()");
    check(GetDevice() != nullptr, "CommunicationDevice");
    check(GetDevice()->GetDeviceType() == TYPE_FILE, "CommunicationDevice->DeviceType == Rat_FileHandler");
    auto codes = std::make_unique<TPacketCodes>(subdevice);
    codes->Kind = TPacketCodes::KIND_RAW;
    codes->AppendBytes(packet.Data() + packet.Consumed(), packet.Unconsumed());
    packet.Name = "raw packet";
    packet.Consume(packet.Unconsumed());
    QueueReceived(std::move(codes));
    return true;
}
