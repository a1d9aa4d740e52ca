/*
 * Builds the frames TRAT sends (commands, triggers, device traffic) and keeps the device list and
 * accepted-link map. Each sender fills one frame with AppendHeader, AddKey and AddData under
 * connectionLock_ and passes it to Write or SendPacket. devices_ and links_ are guarded by
 * deviceLock_, and AcceptLink and LoseLink tell each device of the matching cid that its connector
 * has come or gone. RemoveDevice takes the device off the lists, then waits on deliveryLock_ so a
 * delivery already under way ends before its sid is released.
 */
#include <json/json.h>

#include <algorithm>

#include "generic/exception/shared_lock.h"
#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/rat/config_mask.h"
#include "project/rat/rat.h"

// --- commands ---

uint64_t TRAT::SendText(const TConnectionHandle& link, uint32_t sid, const std::string& text, uint32_t kind)
{
    // Empty text sends nothing and returns 0, which callers read the same as a failed write.
    if (text.empty())
        return 0;
    AppendHeader(kind, sid, text.data(), static_cast<uint32_t>(text.size()));
    const uint32_t packetId = static_cast<uint32_t>(NextToken());
    // High word: sid plus 0x2000000; low word: the packet id. For sid 5 and packet 7 that is
    // 0x02000005'00000007. The reference is returned only when Write succeeds, else 0.
    const uint64_t reference = (uint64_t(sid + 0x2000000u) << 32) | packetId;
    return Write(FrameData(), FrameLength(), link, reference) ? reference : 0;
}

uint64_t TRAT::SendCommand(const TConnectionHandle& link, uint32_t sid, const XXML& document, uint32_t kind)
{
    // Gives up after kCommandTries attempts instead of blocking, logs and returns 0.
    if (!TryConnectionLock(kCommandTries)) {
        LogText(xstring("TRAT::SendCommand Xml locked"), 7);
        return 0;
    }
    TSectionGuard guard(connectionLock_, true);
    // The XML goes out as tree-printed text; a document with no text gives 0 through SendText.
    return SendText(link, sid, document.GetText(XXML::PRINT_TREE), kind);
}

uint64_t TRAT::SendCommand(const TConnectionHandle& link, uint32_t sid, const Json::Value& json, uint32_t kind)
{
    // Only on an accepted link: one still in its handshake carries nothing else, and its
    // answer is no frame.
    const std::vector<TConnectionHandle> accepted = AcceptedLinks();
    // A link absent from links_ (unknown, in its handshake or lost) gets nothing and 0.
    if (std::find(accepted.begin(), accepted.end(), link) == accepted.end())
        return 0;
    if (!TryConnectionLock(kCommandTries)) {
        LogText(xstring("TRAT::SendCommand Json locked"), 7);
        return 0;
    }
    TSectionGuard guard(connectionLock_, true);
    // Compact, ended by a line feed as the compact writer ends it; a null value gives nothing.
    if (json.isNull())
        return 0;
    // No indentation and no comments give one compact line: {"a":1} becomes {"a":1} followed by a
    // line feed.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    std::string text = Json::writeString(builder, json);
    text += '\n';
    // A session is made only for a valid link that has none. added records that this call made it,
    // so a failed send removes only that one.
    const bool added = link.IsValid() && !GetSession(link);
    if (added)
        AddSession(link, std::make_unique<RAT::TSession>());
    const uint64_t reference = SendText(link, sid, text, kind);
    // A link that has gone took its end already: its session would stay until the stop.
    if (reference == 0 && added)
        RemoveSession(link);
    return reference;
}

// --- triggers ---

bool TRAT::SendTrigger(int32_t code, uint32_t cid)
{
    // No device with this cid, or its link is invalid: nothing is built and false is returned.
    const TConnectionHandle link = GetConnectorLink(cid);
    if (!link.IsValid())
        return false;
    TSectionGuard guard(connectionLock_);
    // Triggers go out with sid 0; the code travels as the "ref" key.
    AppendHeader(RAT_TRIGGER, 0);
    AddKey("ref", std::to_string(code));
    return SendPacket(link, RAT_TRIGGER, 0, false);
}

void TRAT::SendTriggerToAll(int32_t code)
{
    std::vector<uint32_t> cids;
    ForEachDevice([&](TRATDeviceBase* device) { cids.push_back(device->Cid); });
    // Sorting and removing duplicates sends one trigger per cid even when several devices share
    // it; cid 0 is skipped.
    std::sort(cids.begin(), cids.end());
    cids.erase(std::unique(cids.begin(), cids.end()), cids.end());
    for (uint32_t cid : cids)
        if (cid != 0)
            SendTrigger(code, cid);
}

// --- device traffic ---

bool TRAT::SendData(const TConnectionHandle& link, int32_t handle, uint64_t reference, uint32_t sid,
                    const uint8_t* data, uint32_t length)
{
    TSectionGuard guard(connectionLock_);
    AppendHeader(RAT_DEVICE_DATA, sid);
    AddKey("hnd", std::to_string(handle));
    // Only the low 32 bits go out, written as a signed number, so 0xFFFFFFFF is sent as "-1".
    AddKey("ref", std::to_string(static_cast<int32_t>(reference & 0xFFFFFFFFu)));
    AddKey("len", std::to_string(length));
    // "len" always carries length, but the bytes are appended only when data is non-null and
    // length is above 0.
    if (data && length > 0)
        AddData(data, length);
    // The high word is sid plus 0x1000000, not the 0x2000000 of SendText, so data and command
    // references for the same sid differ. Sid 3 with reference 9 gives 0x01000003'00000009.
    const uint64_t tagged = (reference & 0xFFFFFFFFu) + (uint64_t(sid + 0x1000000u) << 32);
    return Write(FrameData(), FrameLength(), link, tagged);
}

void TRAT::SendOpen(TRATDeviceBase* device, int32_t handle)
{
    TSectionGuard guard(connectionLock_);
    // A device without a sid, or one that is not active, gets no open frame.
    if (!device || device->Sid == 0 || !device->IsActive())
        return;
    AppendHeader(RAT_OPEN, device->Sid);
    AddKey("hnd", std::to_string(handle));
    SendPacket(device->Link.Get(), RAT_OPEN, device->Sid, false);
}

void TRAT::SendClose(TRATDeviceBase* device, int32_t handle)
{
    TSectionGuard guard(connectionLock_);
    if (!device || device->Sid == 0 || !device->IsActive())
        return;
    AppendHeader(RAT_CLOSE, device->Sid);
    AddKey("hnd", std::to_string(handle));
    SendPacket(device->Link.Get(), RAT_CLOSE, device->Sid, false);
}

void TRAT::SendRemoteSetup(TRATDeviceBase* device)
{
    TSectionGuard guard(connectionLock_);
    if (!device || device->Sid == 0 || !device->Link.IsValid())
        return;
    const int32_t state = device->State;
    // Setup is sent only from STATE_SETUP_PENDING or STATE_SETUP, so a device already past setup
    // is not set up again.
    if (state != TRATDeviceBase::STATE_SETUP_PENDING && state != TRATDeviceBase::STATE_SETUP)
        return;
    const uint32_t sid = device->Sid;
    xstream line;
    line << "rat: send 'remote device setup' for device '" << device->GetDeviceName() << "' sid: " << sid;
    LogText(xstring(line.str()), 7);
    const xstring text = device->GetConfigText(XXML::PRINT_TREE);
    // The state moves to STATE_SETUP before the frame is sent, whatever the send's result.
    device->State = TRATDeviceBase::STATE_SETUP;
    AppendHeader(RAT_REMOTE_SETUP, sid, text.data(), static_cast<uint32_t>(text.size()));
    SendPacket(device->Link.Get(), RAT_REMOTE_SETUP, sid, false);
}

void TRAT::SendDeviceRestart(uint32_t sid)
{
    TSectionGuard guard(connectionLock_);
    if (sid == 0)
        return;
    TRATDeviceBase* device = FindDevice(sid);
    // The device must be past STATE_SETUP_PENDING and hold a valid link.
    if (!device || !device->Link.IsValid() || device->State <= TRATDeviceBase::STATE_SETUP_PENDING)
        return;
    SendPacket(device->Link.Get(), RAT_RESTART, sid, true);
}

void TRAT::SendDeviceGoingDown(TRATDeviceBase* device)
{
    TSectionGuard guard(connectionLock_);
    // Only a device past STATE_SETUP with a valid link is announced as going down.
    if (!device || device->Sid == 0 || !device->Link.IsValid() || device->State <= TRATDeviceBase::STATE_SETUP)
        return;
    xstream line;
    line << "rat: send 'device going down' for device '" << device->GetDeviceName() << "' sid: " << device->Sid.load();
    LogText(xstring(line.str()), 7);
    SendPacket(device->Link.Get(), RAT_GOING_DOWN, device->Sid, true);
}

// --- device bookkeeping ---

void TRAT::RegisterDevice(TRATDeviceBase* device)
{
    if (!device)
        return;
    scope_lock lock(deviceLock_);
    devices_.push_back(device);
    xstream line;
    line << "rat: register communication device '" << device->GetDeviceName() << "' cid: " << device->Cid;
    LogText(xstring(line.str()), 7);
    // The configuration is logged with its secrets masked.
    LogText(xstring("rat: " + MaskConfigSecrets(device->GetConfigText(XXML::PRINT_PLAIN))), 7);
    // Made while its connector is linked: set up on that link, no new one is needed.
    for (const auto& [link, cid] : links_) {
        // The first accepted link carrying the device's cid is used.
        if (cid == device->Cid) {
            device->OnConnectorDetected(link);
            break;
        }
    }
}

void TRAT::AcceptLink(const TConnectionHandle& link, uint32_t cid)
{
    scope_lock lock(deviceLock_);
    // A link accepted again overwrites its cid, and every device of the new cid is told of it.
    links_[link] = cid;
    for (TRATDeviceBase* device : devices_)
        if (device->Cid == cid)
            device->OnConnectorDetected(link);
}

std::vector<TConnectionHandle> TRAT::AcceptedLinks() const
{
    scope_lock lock(deviceLock_);
    std::vector<TConnectionHandle> links;
    for (const auto& entry : links_)
        links.push_back(entry.first);
    return links;
}

void TRAT::LoseLink(const TConnectionHandle& link)
{
    scope_lock lock(deviceLock_);
    links_.erase(link);
    for (TRATDeviceBase* device : devices_) {
        if (device->Link.Get() == link) {
            // The sid is released before the device hears of the disconnect.
            ReleaseSid(device->Sid);
            device->OnConnectorDisconnect(link);
        }
    }
}

void TRAT::RemoveDevice(TRATDeviceBase* device)
{
    {
        scope_lock lock(deviceLock_);
        // A device that is not listed is left alone, and deliveryLock_ is not taken.
        if (!RemoveListed(device))
            return;
    }
    // A packet found the device before it left the lists: wait until it is through; it may
    // have given the device a new sid, which goes too.
    std::lock_guard<std::recursive_mutex> delivery(deliveryLock_);
    // Read after the delivery lock, so a sid given during that delivery is released as well.
    if (const uint32_t sid = device->Sid; sid != 0)
        ReleaseSid(sid);
}

bool TRAT::RemoveListed(TRATDeviceBase* device)
{
    const auto found = std::find(devices_.begin(), devices_.end(), device);
    if (found == devices_.end())
        return false;
    // Read before the erase, while the device is still listed.
    const uint32_t sid = device->Sid;
    devices_.erase(found);
    // Released here (not only its tasks removed): a later frame for the sid finds no device
    // instead of one that may be gone.
    if (sid != 0)
        ReleaseSid(sid);
    else
        RemoveDeviceTasks(sid);
    xstream line;
    line << "rat: remove communication device '" << device->GetDeviceName() << "' cid: " << device->Cid;
    LogText(xstring(line.str()), 7);
    return true;
}

TConnectionHandle TRAT::GetConnectorLink(uint32_t cid)
{
    scope_lock lock(deviceLock_);
    for (TRATDeviceBase* device : devices_)
        if (device->Cid == cid)
            return device->Link.Get();
    return {};
}

void TRAT::SetupDevices(uint32_t cid)
{
    scope_lock lock(deviceLock_);
    const TConnectionHandle link = GetConnectorLink(cid);
    if (!link.IsValid())
        return;
    // Only the devices of that connector: a device of another one must not be set up here.
    for (TRATDeviceBase* device : devices_)
        if (device->Cid == cid && device->State == TRATDeviceBase::STATE_WAITING)
            device->OnConnectorDetected(link);
}

void TRAT::ResetDevices()
{
    scope_lock lock(deviceLock_);
    for (TRATDeviceBase* device : devices_) {
        // Only devices below STATE_WAITING are lifted to it with their error cleared; the rest
        // keep their state.
        if (device->State < TRATDeviceBase::STATE_WAITING) {
            device->State = TRATDeviceBase::STATE_WAITING;
            device->ErrorCode = 0;
        }
    }
}

void TRAT::RestartDevice(int32_t deviceNumber)
{
    TRATDeviceBase* device = nullptr;
    {
        scope_lock lock(deviceLock_);
        for (TRATDeviceBase* candidate : devices_) {
            if (candidate->GetDeviceNumber() == deviceNumber) {
                device = candidate;
                break;
            }
        }
    }
    if (!device)
        return;
    // A device past STATE_DEACTIVATED is asked to restart through its connector. Otherwise its
    // error is cleared, it waits again, and its connector's devices are set up.
    if (device->State > TRATDeviceBase::STATE_DEACTIVATED) {
        SendDeviceRestart(device->Sid);
        return;
    }
    device->ErrorCode = 0;
    device->State = TRATDeviceBase::STATE_WAITING;
    SetupDevices(device->Cid);
}

bool TRAT::AllDevicesInactive()
{
    scope_lock lock(deviceLock_);
    for (TRATDeviceBase* device : devices_)
        if (device->State > TRATDeviceBase::STATE_SETUP)
            return false;
    return true;
}

void TRAT::Stop()
{
    {
        TSectionGuard guard(connectionLock_);
        if (scheduler_)
            scheduler_->RemoveTask("_rbox_*");
        Clear();
    }
    scope_lock lock(deviceLock_);
    links_.clear();
}
