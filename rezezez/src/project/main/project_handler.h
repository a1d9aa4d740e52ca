#pragma once
// This build's communication handler: whatever a remote file device delivers goes on as one
// raw code list, without packet templates and without cutting.
#include "project/communication/communicationhandler.h"

class TProjectCommunicationHandler : public TCommunicationHandler {
public:
    using TCommunicationHandler::TCommunicationHandler;
    ~TProjectCommunicationHandler() override;

    // Throws on a handler with incoming templates, without device, or with a device other
    // than a file device; the bytes then stay in the packet.
    bool ProcessIncomingData(int32_t subdevice, TIncomingPhysicalPacket& packet, bool& more) override;
};
