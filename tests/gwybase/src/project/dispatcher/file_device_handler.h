#pragma once
// A remote file device of connector 7 with the outgoing "raw packet" template, as the
// interface sets one up, for tests that run the dispatcher against the fake connector.
#include <memory>
#include <vector>

#include "project/communication/communication_host.h"
#include "project/communication/communicationhandler.h"
#include "project/packets/packet_template.h"

inline std::shared_ptr<TCommunicationHandler> MakeFileDeviceHandler(TCommunicationHost& host, int32_t device)
{
    auto handler = std::make_shared<TCommunicationHandler>(
        host, "pos", device,
        "<Config><DeviceType>1</DeviceType><CommunicatorID>7</CommunicatorID><LogLevel>0</LogLevel></Config>");
    auto raw = std::make_unique<TOutgoingTemplate>();
    std::vector<int32_t> codes{-2, 0, -1};
    raw->Construction(TPacketTemplate::OUTGOING, codes.data(), "raw packet");
    handler->RegisterOutgoingTemplate(std::move(raw));
    return handler;
}
