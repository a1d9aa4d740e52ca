/*
 * Base class for the object that reaches a real device. The constructor turns the log level into a
 * packet-log mask, adding a per-device log file where asked. NextToken numbers the sends after the
 * subdevice is chosen. The On* and Notify* callbacks trace each event and then forward it to the
 * owning handler, which may be null.
 */
#include "project/communication/communicationdevice.h"

#include "generic/log/log.h"
#include "generic/log/log_entry.h"
#include "generic/string/xstream.h"
#include "project/communication/communication_host.h"
#include "project/communication/communicationhandler.h"

TCommunicationDevice::TCommunicationDevice(TCommunicationHandler* handler, const xstring& name, int32_t logLevel,
                                           int32_t deviceType)
    : Handler(handler), DeviceType(deviceType), Name(name)
{
    TLog* log = Handler ? Handler->GetHost().GetLog() : nullptr;
    // Level 1 logs to the main channel only. Level 2 logs to a per-device ".incoming.log" file and
    // the main channel, level 3 to that file only. Any other level turns packet logging off.
    switch (logLevel) {
    case 1:
        PacketLogMask = LOG_MAIN_CHANNEL;
        break;
    case 2:
    case 3:
        // Without a log, ExtraLogChannel stays 0, so level 3 ends with a mask of 0.
        if (log)
            ExtraLogChannel = log->AddLogFile(Handler->GetHost().GetLogPath() + Name + ".incoming.log");
        PacketLogMask = ExtraLogChannel | (logLevel == 2 ? LOG_MAIN_CHANNEL : 0);
        break;
    default:
        break;
    }
}

TCommunicationDevice::~TCommunicationDevice()
{
    TLog* log = Handler ? Handler->GetHost().GetLog() : nullptr;
    // The destructor removes only a log file that the constructor actually added.
    if (log && ExtraLogChannel != 0)
        log->RemoveLogFile(ExtraLogChannel);
}

uint32_t TCommunicationDevice::NextToken(int32_t& subdevice)
{
    // With no ready subdevice the counter is left untouched.
    if (!GetSubDevice(subdevice))
        return 0;
    // The counter wraps from 0xFFFFFFFE back to 1, so tokens run from 1 to 0xFFFFFFFE.
    TokenCounter = TokenCounter >= 0xFFFFFFFEu ? 1 : TokenCounter + 1;
    return TokenCounter;
}

void TCommunicationDevice::Trace(const xstring& text)
{
    if (Handler)
        Handler->Log(text, 7);
}

void TCommunicationDevice::OnReceived(int32_t subdevice, const uint8_t* bytes, uint32_t length, int64_t reference)
{
    // Receipts are traced only when packet logging is on. The other events below are always traced
    // at level 7.
    if (PacketLogMask != 0) {
        xstream line;
        line << "comdev: device '" << Name << "' received " << length << " bytes (subdevice: " << subdevice
             << " ref: " << reference << ")";
        Trace(xstring(line.str()));
    }
    if (Handler)
        Handler->OnReceive(subdevice, length, bytes);
}

void TCommunicationDevice::OnTransmitted(int32_t subdevice, uint32_t length, int64_t reference)
{
    xstream line;
    line << "comdev: device '" << Name << "' transmitted " << length << " bytes successful (subdevice: " << subdevice
         << " token: " << reference << ")";
    Trace(xstring(line.str()));
    if (Handler)
        Handler->OnPacketTransmitted(subdevice, length, reference);
}

void TCommunicationDevice::OnTransmitFailed(int32_t subdevice, uint32_t length, uint32_t sent, int64_t reference)
{
    xstream line;
    line << "comdev: device '" << Name << "' transmit " << length << " bytes failed, " << sent
         << " bytes written (subdevice: " << subdevice << " token: " << reference << ")";
    Trace(xstring(line.str()));
    if (Handler)
        Handler->OnPacketFailed(subdevice, length, sent, reference);
}

void TCommunicationDevice::OnConnect(int32_t subdevice)
{
    xstream line;
    line << "comdev: device '" << Name << "' subdevice: " << subdevice << " connected";
    Trace(xstring(line.str()));
    if (Handler)
        Handler->OnSubDeviceConnected(subdevice);
}

void TCommunicationDevice::OnDisconnect(int32_t subdevice)
{
    xstream line;
    line << "comdev: device '" << Name << "' subdevice: " << subdevice << " disconnected";
    Trace(xstring(line.str()));
    if (Handler)
        Handler->OnSubDeviceDisconnected(subdevice);
}

void TCommunicationDevice::NotifyHandler(int32_t status)
{
    if (Handler)
        Handler->OnDeviceStatus(status);
}

// The value is not passed on; only the error reaches the handler.
void TCommunicationDevice::NotifyHandlerAll(int32_t error, int32_t /*value*/)
{
    if (Handler)
        Handler->OnDeviceError(error);
}
