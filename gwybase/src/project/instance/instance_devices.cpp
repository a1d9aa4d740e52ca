// Device set-up: the device rows as XML and one communication handler per device.
#include <sstream>

#include <json/value.h>

#include "generic/filesystem/filesystem.h"
#include "generic/log/log_entry.h"
#include "generic/xml/xmlwrapper.h"
#include "project/communication/communicationhandler.h"
#include "project/instance/instance.h"
#include "project/instance/instance_dispatcher.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_interface_config.h"

namespace {

// Codes registered as the raw-packet outgoing template on type-1 device handlers.
const std::vector<int32_t> kRawPacketCodes = {-2, 0, -1};
constexpr const char* kRawPacket = "raw packet";

// Renders a JSON scalar as XML text. Bools become "1"/"0", and a negative integer is cast to
// uint32_t, so -1 gives "4294967295". Other integers print unsigned and doubles use default stream
// formatting. Anything else that is not a string gives empty text.
std::string ScalarText(const Json::Value& value)
{
    if (value.isBool())
        return value.asBool() ? "1" : "0";
    if (value.isInt64() && value.asInt64() < 0)
        return std::to_string(static_cast<uint32_t>(value.asInt64()));
    if (value.isIntegral())
        return std::to_string(value.asLargestUInt());
    if (value.isDouble()) {
        std::ostringstream text;
        text << value.asDouble();
        return text.str();
    }
    return value.isString() ? value.asString() : std::string();
}

std::string PrepareLine(const xstring& name, int32_t number)
{
    return "prepare communication device '" + name + "' as device: " + std::to_string(number);
}

} // namespace

// Under the instance lock, replaces the document with an empty root element named root. It then
// fills it from value, naming the elements of a top-level array item.
void TInstance::JsonToXml(const Json::Value& value, XXML& document, const std::string& root, const std::string& item)
{
    scope_lock lock(*this);
    document.Parse("<" + root + "/>", true);
    JsonValueToXml(value, item, document, document.GetRootNode());
}

// Recursive conversion. An array becomes one child named item per entry, and each entry is
// converted with an empty item, so arrays nested inside entries are dropped. A top-level scalar
// adds nothing.
void TInstance::JsonValueToXml(const Json::Value& value, const std::string& item, XXML& document, XNode* node)
{
    if (!node)
        return;
    if (value.isArray()) {
        if (item.empty())
            return;
        for (const Json::Value& entry : value)
            JsonValueToXml(entry, "", document, document.AddChild(node, item, ""));
        return;
    }
    if (!value.isObject())
        return;
    for (const std::string& name : value.getMemberNames()) {
        const Json::Value& member = value[name];
        // Array members and empty strings produce no element. A null member produces an empty
        // element.
        if (member.isArray() || (member.isString() && member.asString().empty()))
            continue;
        if (member.isObject())
            JsonValueToXml(member, "", document, document.AddChild(node, name, ""));
        else
            document.AddChild(node, name, member.isNull() ? std::string() : ScalarText(member));
    }
}

TInstanceDeviceHandler* TInstance::AddCommunicationHandler(const xstring& name, int32_t number,
                                                           const xstring& config)
{
    // Handlers can only be added through a TDispatcherAdapter. With any other dispatcher, or none,
    // nothing is created and nullptr is returned.
    auto* const dispatcher = dynamic_cast<TDispatcherAdapter*>(Dispatcher.get());
    if (!dispatcher)
        return nullptr;
    return dispatcher->AddHandler(CreateCommunicationHandler(dispatcher->GetCommunicationHost(), name, number, config));
}

std::shared_ptr<TCommunicationHandler> TInstance::CreateCommunicationHandler(TCommunicationHost& host,
                                                                            const xstring& name, int32_t number,
                                                                            const xstring& config)
{
    return std::make_shared<TCommunicationHandler>(host, name, number, config);
}

void TInstance::RegisterPacketTemplates(TInstanceDeviceHandler* handler)
{
    // Only handlers whose device type is 1 get the raw-packet template.
    if (handler && handler->GetDeviceType() == 1)
        handler->RegisterOutgoingTemplate(kRawPacket, kRawPacketCodes);
}

// Reads the device rows as JSON and converts them to <cfg><Device>... XML. Each Device is then set
// up in order, and a device whose ID reads as 0 is skipped.
void TInstance::SetupDevices(bool quiet)
{
    Json::Value devices;
    if (!genericStore_ || !genericStore_->GetDevices(devices) || devices.isNull() || devices.empty()) {
        Log(xstring("read interface devices setup failed ... (no device configured)"), 4, LOG_MAIN_CHANNEL);
        return;
    }
    XXML document;
    JsonToXml(devices, document, "cfg", "Device");
    XNode* device = nullptr;
    if (!document.GetRootNode()) {
        Log(xstring("read interface devices setup failed ... (xml parse error)"), 3, LOG_MAIN_CHANNEL);
        return;
    }
    const xstring rule(std::string(120, '-'));
    // The next Device is found before the current one is set up. Only the last one passes the
    // closing rule, so no closing line appears when the last device's ID is 0.
    for (bool found = document.FindNode("\\cfg", "Device", &device); found && device;) {
        XNode* next = nullptr;
        const bool last = !document.NextTag(device, &next, "Device");
        const xstring name = document.Get(device, "Name");
        const int32_t number = ReadNumber(document.Get(device, "ID"));
        if (number != 0)
            SetupDevice(document, device, name, number, quiet, last ? &rule : nullptr);
        device = last ? nullptr : next;
    }
}

// A device number the dispatcher already handles is skipped, and logged unless quiet. Otherwise
// the handler is built from the combined Config and Rat XML. It gets paths and templates if it has
// a device, and is dropped again if activation fails.
void TInstance::SetupDevice(XXML& document, XNode* device, const xstring& name, int32_t number, bool quiet,
                            const xstring* closingRule)
{
    if (Dispatcher && Dispatcher->HasHandler(number)) {
        if (!quiet)
            Log(xstring(PrepareLine(name, number) + " failed ... device already registered"), 3, LOG_MAIN_CHANNEL);
        return;
    }
    const xstring rule(std::string(120, '-'));
    Log(rule, 7, LOG_MAIN_CHANNEL);
    // Both child XML texts are concatenated. If both are empty, the setup fails with a log line
    // and no handler is made.
    const xstring config = document.GetChildXml(device, "Config") + document.GetChildXml(device, "Rat");
    if (config.empty()) {
        Log(xstring(PrepareLine(name, number) + " failed ... <Config>"), 3, LOG_MAIN_CHANNEL);
    } else {
        Log(xstring(PrepareLine(name, number)), 7, LOG_MAIN_CHANNEL);
        if (TInstanceDeviceHandler* const handler = AddCommunicationHandler(name, number, config)) {
            if (handler->HasDevice()) {
                StoreDevicePaths(document, device);
                if (handler->GetDeviceType() == 1)
                    handler->RegisterOutgoingTemplate(kRawPacket, kRawPacketCodes);
                RegisterPacketTemplates(handler);
            }
            // Activation is attempted even when the handler has no device. A failed activation
            // removes the handler from the dispatcher.
            if (!handler->Activate() && Dispatcher)
                Dispatcher->DropHandler(handler);
        }
    }
    // The closing rule is logged on failure paths too, but not for an already registered device.
    if (closingRule)
        Log(*closingRule, 7, LOG_MAIN_CHANNEL);
}

void TInstance::StoreDevicePaths(XXML& document, XNode* device)
{
    XNode* config = nullptr;
    if (!configStore_ || !document.ExistTag(device, "Config", &config))
        return;
    const xstring local = document.Get(config, "LocalPath");
    // An empty local path, or one equal to the application directory, removes the stored key
    // instead of saving it.
    if (local.empty() || local == XFileSystem().GetApplicationDirectory())
        configStore_->Delete("Config", "LocalDataPath");
    else
        configStore_->SetValue("Config", "LocalDataPath", local);
    const xstring remote = document.Get(config, "RemotePath");
    if (remote.empty())
        configStore_->Delete("Config", "RemoteDataPath");
    else
        configStore_->SetValue("Config", "RemoteDataPath", remote);
}
