// Construction from the device configuration, templates, callbacks, activation and commands.
#include "project/communication/communicationhandler.h"


#include "generic/log/log.h"
#include "generic/log/log_entry.h"
#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/rat/rat_device.h"

namespace {

// Converts configuration text to a number through ToNumber<int>.
int32_t Number(const xstring& text) { return text.ToNumber<int>(); }

} // namespace

xstring SenderText(const TAutomateId& automate)
{
    // Device number 0 marks the dispatcher itself. Any other id reads as "automate: Number.Class",
    // for example "automate: 5.2".
    if (automate.Number == 0)
        return xstring("dispatcher");
    return xstring("automate: " + std::to_string(automate.Number) + "." + std::to_string(automate.Class));
}

TCommunicationHandler::TCommunicationHandler(TCommunicationHost& host, const xstring& name, int32_t deviceNumber,
                                             const xstring& configuration)
    : host_(host), name_(name), deviceNumber_(deviceNumber)
{
    // Construct may leave device_ null after logging the reason. Activate then fails with "no
    // device configured".
    Construct(configuration);
}

TCommunicationHandler::~TCommunicationHandler()
{
    // The device goes first: it may still report to the handler while it is taken down.
    device_.reset();
    // Clear runs only after the device is gone, so the device cannot report into cleared state.
    Clear();
}

void TCommunicationHandler::Log(const xstring& text, int32_t level)
{
    // Without a log, the text is dropped.
    if (TLog* log = host_.GetLog())
        log->Log(text, level, LOG_MAIN_CHANNEL);
}

void TCommunicationHandler::Construct(const xstring& configuration)
{
    const xstring failed = "handler: communication device '" + name_ + "' failed ... ";
    XXML document(configuration);
    // Device number 0 is rejected before the configuration is looked at.
    if (deviceNumber_ == 0) {
        Log(failed + "devicenumber '0' not allowed", 3);
        return;
    }
    if (!document.Select("\\", nullptr)) {
        Log(failed + "deviceconfig not valid", 3);
        return;
    }
    const xstring typeText = document.GetTag("DeviceType");
    const int32_t type = Number(typeText);
    // The communicator id is taken out of the configuration and given to the device separately.
    const uint32_t cid = static_cast<uint32_t>(Number(document.GetTag("CommunicatorID")));
    document.RemoveTag("Config\\", "CommunicatorID");
    // File and serial devices need no communicator id. The single variants force MaxConnections 1
    // and fall through, so they also get SendThread and need a non-zero id.
    switch (type) {
    case TYPE_FILE:
    case TYPE_SERIAL:
        break;
    case TYPE_CLIENT_SINGLE:
    case TYPE_SERVER_SINGLE:
        document.SetTag("Config", "MaxConnections", "1");
        singleConnection_ = true;
        [[fallthrough]];
    case TYPE_CLIENT:
    case TYPE_SERVER:
        document.SetTag("Config", "SendThread", "1");
        if (cid == 0) {
            Log(failed + "missing <CommunicatorID>", 3);
            return;
        }
        break;
    default:
        // The unknown type text and the whole configuration are logged.
        Log(failed + "unknown devicetype: " + typeText, 3);
        Log("debug: " + configuration, 3);
        return;
    }
    document.SetTag("Config\\Rat", "DeviceNumber", std::to_string(deviceNumber_));
    // The host's connector client is created or updated before the device is built.
    host_.UpdateCommunicator();
    // The document is selected at its root again before it is handed to the device.
    document.Select("\\", nullptr);
    device_ = std::make_unique<TRATDevice>(this, name_, cid, type, document);
}

// --- callbacks ---

void TCommunicationHandler::FireValue(unsigned short kind, intptr_t value)
{
    // A value of 0 reaches the functors in their no-argument form.
    if (value == 0)
        Fire(kind);
    else
        Fire(kind, value);
}

void TCommunicationHandler::OnSubDeviceConnected(int32_t subdevice) { FireValue(CALLBACK_CONNECTED, subdevice); }

void TCommunicationHandler::OnSubDeviceDisconnected(int32_t subdevice)
{
    FireValue(CALLBACK_DISCONNECTED, subdevice);
    // The pending-packet warning is given only for handlers that allow more than one connection.
    if (!singleConnection_ && HasPendingAutomate(subdevice))
        Log("handler: subdevice: " + std::to_string(subdevice) + " disconnected, but still have pending packets", 4);
}

void TCommunicationHandler::OnDeviceStatus(int32_t status)
{
    FireValue(CALLBACK_STATUS, status);
    if (status == STATUS_RUNNING) {
        // Packets left waiting for the device go now.
        outgoingEvent_.Set();
    } else if (!device_ || !device_->IsActive()) {
        // The device stopped running: what it was given will not be reported any more.
        FailHandedOver();
    }
    // The host hears about every status, after the handler has acted on it.
    host_.RestartDevice(deviceNumber_, status);
}

void TCommunicationHandler::OnDeviceError(int32_t error) { FireValue(CALLBACK_ERROR, error); }

// --- activation and device operations ---

bool TCommunicationHandler::Activate()
{
    scope_lock lock(*this);
    if (!device_) {
        Log("handler: " + std::to_string(deviceNumber_) + " activate failed, no device configured", 3);
        return false;
    }
    bool noTemplates = false;
    {
        std::lock_guard<std::mutex> templates(templateLock_);
        // Activation needs at least one template, either incoming or outgoing.
        noTemplates = incoming_.empty() && outgoing_.empty();
    }
    if (noTemplates) {
        Log("handler: " + std::to_string(deviceNumber_) + " activate failed, no packet templates configured", 3);
        return false;
    }
    return device_->Activate();
}

void TCommunicationHandler::Deactivate()
{
    scope_lock lock(*this);
    if (device_)
        device_->Deactivate();
}

int32_t TCommunicationHandler::GetDeviceType() const { return device_ ? device_->GetDeviceType() : 0; }

void TCommunicationHandler::StopDevice()
{
    scope_lock lock(*this);
    if (device_)
        device_->Stop();
}

void TCommunicationHandler::CloseSubDevice(int32_t subdevice)
{
    scope_lock lock(*this);
    if (device_)
        device_->Close(subdevice);
}

void TCommunicationHandler::OpenSubDevice(int32_t subdevice)
{
    scope_lock lock(*this);
    if (device_)
        device_->Open(subdevice);
}

uint64_t TCommunicationHandler::SendDeviceCommand(const XXML& command)
{
    // Device commands are serialised by their own mutex, not by the handler lock.
    std::lock_guard<std::mutex> lock(commandLock_);
    return device_ ? device_->SendCommand(command) : 0;
}

void TCommunicationHandler::DeliverCommandAnswer(XXML& document)
{
    // Registered functors receive the document's address as the value, valid only during this
    // call. Without functors the command is just logged at level 7.
    if (HasFunctors(CALLBACK_COMMAND_ANSWER)) {
        FireValue(CALLBACK_COMMAND_ANSWER, reinterpret_cast<intptr_t>(&document));
        return;
    }
    XNode* root = nullptr;
    if (document.GetRoot(&root))
        Log("handler: received device command " + document.GetText(XXML::PRINT_TREE), 7);
    else
        Log(xstring("handler: received unknown device command"), 7);
}

void TCommunicationHandler::OnCommandFailed(const TConnectionHandle& /*link*/, uint32_t /*length*/, uint32_t /*sent*/,
                                            uint64_t reference)
{
    {
        xstream line;
        // A failed command is only logged with its reference.
        line << "TCommunicationHandler::OnCommandFailed ref:" << reference;
        Log(xstring(line.str()), 7);
    }
}

// --- templates ---

void TCommunicationHandler::RegisterOutgoingTemplate(std::unique_ptr<TPacketTemplate> packetTemplate)
{
    RegisterTemplate(std::move(packetTemplate), true);
}

void TCommunicationHandler::RegisterIncomingTemplate(std::unique_ptr<TPacketTemplate> packetTemplate)
{
    RegisterTemplate(std::move(packetTemplate), false);
}

void TCommunicationHandler::RegisterTemplate(std::unique_ptr<TPacketTemplate> packetTemplate, bool outgoing)
{
    // A null template is ignored silently. A template that is not legal is logged at level 4 and
    // dropped.
    if (!packetTemplate)
        return;
    const char* direction = outgoing ? "outgoing" : "incoming";
    const xstring head = "handler: " + std::to_string(deviceNumber_);
    if (!packetTemplate->Legal) {
        Log(head + " ignore " + direction + " packet template '" + packetTemplate->Name + "' (not legal)", 4);
        return;
    }
    Log(head + " register " + direction + " packet template '" + packetTemplate->Name + "'", 7);
    std::lock_guard<std::mutex> lock(templateLock_);
    // The incoming start table is filled before the template is moved into the list, because after
    // the move packetTemplate is null.
    if (!outgoing)
        incomingStarts_.Add(*packetTemplate);
    (outgoing ? outgoing_ : incoming_).push_back(std::move(packetTemplate));
}

// --- settings ---

void ReadConfig(XXML& configuration, TDeviceSettings& settings)
{
    // The root must be named "Config", or an exception is thrown.
    if (configuration.GetRootName() != "Config")
        throw TMyException("Xml.GetRootName()==\"Config\"", __FILE__, __LINE__, "ReadConfig");
    const auto number = [&](const char* key) { return Number(configuration.Get("Config", key)); };
    settings.Port = number("Port");
    settings.IP = configuration.Get("Config", "IP");
    settings.ListenPort = number("ListenPort");
    settings.SSL = number("SSL") != 0;
    // The certificate is read only when SSL is on.
    if (settings.SSL)
        settings.Certificate = configuration.Get("Config", "Certificate");
    settings.ConnectTimeout = number("ConnectTimeout");
    settings.MaxConnections = number("MaxConnections");
    settings.RxSize = number("RxSize");
    settings.TxSize = number("TxSize");
    // Buffer sizes that read as 0 become 1024.
    if (settings.RxSize == 0)
        settings.RxSize = 1024;
    if (settings.TxSize == 0)
        settings.TxSize = 1024;
}
