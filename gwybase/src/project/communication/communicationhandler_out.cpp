// Outgoing packets: building, queueing, handing to the device, transmit reports and expiry.
#include <exception>

#include "generic/string/xstream.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/automate/automate.h"
#include "project/communication/communicationhandler.h"
#include "project/rat/rat.h"

namespace {

// The handler's own references for packets it fails itself. FailPending passes them as int64_t:
// the timeout value becomes -1, which ReferenceKey maps back to kTimeoutReference, and the
// not-ready value becomes 4294967295, whose low 32 bits equal it.
constexpr uint64_t kTimeoutReference = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kNotReadyReference = 0x00000000FFFFFFFFull;

// Converts seconds to milliseconds, narrows to 32 bits and passes the result through
// platform::ScaledMs: 3600 gives 3600000 before scaling.
uint64_t Ms(int64_t seconds) { return platform::ScaledMs(static_cast<uint32_t>(seconds * 1000)); }

// A reference as the device reports it: the token as a signed 32-bit number, or one of the
// handler's own references.
uint64_t ReferenceKey(int64_t reference)
{
    // -1 is the timeout reference. Other values are masked to 32 bits, so a token reported as a
    // negative signed number finds its unsigned form: -2 becomes 0xFFFFFFFE.
    if (reference == -1)
        return kTimeoutReference;
    return static_cast<uint64_t>(reference) & 0xFFFFFFFFull;
}

// The byte of a packet code; -1 for codes that give none.
int32_t CodeByte(int32_t code)
{
    // Codes 0 to 255 stand for themselves and the named control codes map to their bytes. Any
    // other code yields -1 and is left out by QueuePacket.
    if (code >= 0 && code <= 255)
        return code;
    switch (code) {
    case PT_STX:
        return 0x02;
    case PT_ETX:
        return 0x03;
    case PT_ENQ:
        return 0x05;
    case PT_NAK:
        return 0x15;
    case PT_ACK:
        return 0x06;
    default:
        return -1;
    }
}

} // namespace

// Builds the named outgoing template with the parameters, logs it as buffered and queues it.
// Returns false when no template has the name, when Build returns nothing (the reasons Build wrote
// into line are logged), or when QueuePacket refuses the codes. Only success wakes the
// communication thread.
bool TCommunicationHandler::SendPacket(const TAutomateId& automate, const xstring& name,
                                       const std::vector<xstring>& parameters, bool confirm, int32_t subdevice,
                                       int32_t timeout, bool registerAutomate)
{
    std::unique_ptr<TPacketCodes> codes;
    xstream line;
    line << "handler: ";
    {
        std::lock_guard<std::mutex> lock(templateLock_);
        const TPacketTemplate* found = nullptr;
        for (const auto& candidate : outgoing_)
            if (candidate->Name == name) {
                found = candidate.get();
                break;
            }
        if (!found) {
            xstream error;
            error << "handler: packet type '" << name << "' could not be sent";
            if (device_)
                error << " over device '" << name_ << "'";
            error << ", because no outgoing packet template with that name exists";
            Log(xstring(error.str()), 4);
            return false;
        }
        // Build runs under templateLock_; the codes it returns are used after the lock is
        // released.
        codes = found->Build(parameters, line);
    }
    if (!codes) {
        Log(xstring(line.str()), 4);
        return false;
    }
    line << "packet type '" << name << "' from " << SenderText(automate) << " buffered";
    if (device_) {
        line << " for device '" << name_ << "' subdevice: ";
        if (subdevice == TSubDevice::AUTO_DEVICE_HANDLE)
            line << "auto";
        else
            line << subdevice;
    }
    if (timeout != 0)
        line << " - timeout: " << timeout << "sec";
    Log(xstring(line.str()), 7);
    // A packet that could not be queued is reported as not sent.
    if (!QueuePacket(subdevice, *codes, automate, confirm, timeout, registerAutomate))
        return false;
    // Wakes Pump, which hands queued packets to the device.
    outgoingEvent_.Set();
    return true;
}

// Turns the codes into bytes and appends the packet to pending_ in the queued state. Codes without
// a byte are skipped, but the packet is refused when there are no codes or when the last code
// gives no byte, whatever bytes came before it.
bool TCommunicationHandler::QueuePacket(int32_t subdevice, const TPacketCodes& codes, const TAutomateId& automate,
                                        bool confirm, int32_t timeout, bool registerAutomate)
{
    auto packet = std::make_unique<TPendingPacket>(codes.Template ? codes.Template->Name : xstring());
    packet->Number = automate.Number;
    packet->Class = automate.Class;
    packet->SubDevice = subdevice;
    packet->Confirm = confirm;
    packet->Register = registerAutomate;
    int32_t last = -1;
    for (uint32_t i = 0; i < codes.Count(); ++i) {
        last = CodeByte(codes.Data()[i]);
        if (last >= 0)
            packet->AppendByte(static_cast<uint8_t>(last));
    }
    if (codes.Count() == 0 || last < 0)
        return false;
    std::lock_guard<std::mutex> lock(pendingLock_);
    // 0 and -1 mean no expiry. Otherwise one second is added: a timeout of 5 expires 6 seconds
    // after queuing, both as time and as tick.
    if (timeout != 0 && timeout != -1) {
        packet->Expiry = xtime(true, int64_t(timeout) + 1);
        packet->ExpiryTick = platform::GetTickCount64() + Ms(int64_t(timeout) + 1);
    }
    pending_.push_back(std::move(packet));
    return true;
}

// Makes one pass in queue order under pendingLock_. Handed packets past their FinishTick go to
// unreported and finished ones are erased. The first queued packet is returned as a pointer into
// pending_, which keeps owning it; entries after it are not looked at in this pass.
TPendingPacket* TCommunicationHandler::NextOutgoingPacket(TPending& unreported)
{
    const uint64_t now = platform::GetTickCount64();
    std::lock_guard<std::mutex> lock(pendingLock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        TPendingPacket& packet = **it;
        if (packet.State == PACKET_HANDED && packet.FinishTick != 0 && now >= packet.FinishTick) {
            unreported.push_back(std::move(*it));
            it = pending_.erase(it);
            continue;
        }
        if (packet.State == PACKET_FINISHED) {
            it = pending_.erase(it);
            continue;
        }
        if (packet.State == PACKET_QUEUED)
            return &packet;
        ++it;
    }
    // Done under pendingLock_, so a packet pushed after this look is followed by SendPacket
    // setting the event again.
    outgoingEvent_.Reset();
    wakeTick_ = 0;
    return nullptr;
}

bool TCommunicationHandler::HoldForInactiveDevice()
{
    // Reset before the second look, so that a device that becomes active now sets it again.
    outgoingEvent_.Reset();
    // The device is active now: the event is set again so that the next Pump sends.
    if (device_ && device_->IsActive()) {
        outgoingEvent_.Set();
        return false;
    }
    uint64_t wake = 0;
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        for (const auto& packet : pending_)
            if (packet->State == PACKET_QUEUED && packet->ExpiryTick != 0 && (wake == 0 || packet->ExpiryTick < wake))
                wake = packet->ExpiryTick;
    }
    wakeTick_ = wake;
    return true;
}

// Fails packets whose report never came, then takes the first queued packet. That packet is failed
// on expiry, left waiting for an inactive device, or given a token and handed over. Received
// packets are routed only on the paths that send nothing.
void TCommunicationHandler::Pump()
{
    TPending unreported;
    TPendingPacket* packet = NextOutgoingPacket(unreported);
    // The device never reported them: their senders learn that they failed.
    for (const auto& lost : unreported) {
        Report(*lost, false, 0);
        // Clears the subdevice's registered automate, so an answer is not routed to a sender whose
        // packet failed.
        RemovePendingAutomate(lost->SubDevice);
    }
    if (!packet) {
        if (receivedEvent_.IsSet())
            ProcessReceivedQueue();
        return;
    }
    // An expired packet is failed with the timeout reference before the device is asked for
    // anything.
    if (packet->ExpiryTick != 0 && platform::GetTickCount64() >= packet->ExpiryTick) {
        FailPending(*packet, kTimeoutReference, "timeout");
        return;
    }
    if (!device_ || !device_->IsActive()) {
        // The packet stays queued; the thread comes back when the device runs or it expires.
        if (HoldForInactiveDevice() && receivedEvent_.IsSet())
            ProcessReceivedQueue();
        return;
    }
    const TAutomateId sender{packet->Number, packet->Class};
    int32_t subdevice = packet->SubDevice;
    uint32_t token = 0;
    bool ready = false;
    // Subdevices 1 to 0xFFFD, or any subdevice on a single connection, are ready when NextToken
    // gives a nonzero token. Other subdevice values must also wait until no other automate is
    // registered for the subdevice.
    if ((subdevice >= 1 && subdevice <= 0xFFFD) || singleConnection_) {
        token = device_->NextToken(subdevice);
        ready = token != 0;
    } else {
        token = device_->NextToken(subdevice);
        if (token != 0) {
            ready = WaitForSubdevice(subdevice, sender);
            // When the hook returns true, the packet stays queued and unchanged for a later pass.
            if (!ready && OnPendingPacketsStuck(subdevice))
                return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        // The handed state is set in every case because RemovePendingPacket finds only handed
        // packets, and both SendPending's failure path and FailPending look the packet up that
        // way.
        packet->State = PACKET_HANDED;
        if (ready) {
            packet->SubDevice = subdevice;
            // The token becomes the reference that the device's transmit report is matched
            // against.
            packet->Reference = token;
        }
    }
    if (ready)
        SendPending(*packet, subdevice, token);
    else
        FailPending(*packet, kNotReadyReference, "not ready");
}

bool TCommunicationHandler::WaitForSubdevice(int32_t subdevice, const TAutomateId& automate)
{
    // A subdevice is free when no automate is registered for it or when the registered one is the
    // sender itself.
    const auto isFree = [&] {
        std::lock_guard<std::mutex> lock(automateLock_);
        const auto found = pendingAutomates_.find(subdevice);
        return found == pendingAutomates_.end() ||
               (found->second.Number == automate.Number && found->second.Class == automate.Class);
    };
    if (isFree())
        return true;
    Log("handler: detect pending packets for subdevice: " + std::to_string(subdevice), 4);
    // Up to 499 more checks, 1 ms apart, routing received packets each time: routing an answer
    // takes the registration and so frees the subdevice.
    for (int check = 0; check < kBusySubdeviceChecks; ++check) {
        if (isFree())
            return true;
        ProcessReceivedQueue();
        platform::Sleep(1);
    }
    return isFree();
}

// Registers the sender for the answer, sets the unreported deadline and hands the bytes to the
// device. A send that returns false or throws is reported through OnPacketFailed with the token.
void TCommunicationHandler::SendPending(TPendingPacket& packet, int32_t subdevice, uint32_t token)
{
    const TAutomateId sender{packet.Number, packet.Class};
    if (packet.Register) {
        // The dispatcher (number 0) is not registered, though the log line still appears.
        if (sender.Number != 0)
            SetPendingAutomate(subdevice, sender);
        Log("handler: register " + SenderText(sender) + " for subdevice: " + std::to_string(subdevice) +
                " token: " + std::to_string(token),
            7);
    }
    {
        // Not reported by the device before it is dropped unreported.
        std::lock_guard<std::mutex> lock(pendingLock_);
        const uint64_t now = platform::GetTickCount64();
        // The deadline is the expiry, or now when there is none, plus Ms(3600): a packet without
        // expiry handed over at tick 10000 is dropped unreported from tick 10000 + Ms(3600).
        packet.FinishTick = (packet.ExpiryTick != 0 ? packet.ExpiryTick : now) + Ms(kUnreportedSeconds);
    }
    // The packet may be reported and freed on another thread as soon as it is handed over.
    const uint32_t length = packet.Length();
    bool sent = false;
    try {
        sent = device_->Send(subdevice, token, packet.Data(), length);
    } catch (const std::exception& error) {
        Log("handler: device '" + name_ + "' send failed: " + error.what(), 4);
    }
    // The device may have reported the packet already; otherwise it failed here.
    if (!sent)
        OnPacketFailed(subdevice, length, 0, token);
}

// Fails a packet without handing it over: it gets the handed state and the handler's own
// reference, then OnPacketFailed finds it by that reference, reports to the sender and clears the
// subdevice's registration.
void TCommunicationHandler::FailPending(TPendingPacket& packet, uint64_t reference, const char* why)
{
    const TAutomateId sender{packet.Number, packet.Class};
    Log("handler: device '" + name_ + "' " + why + ", drop packet '" + packet.Name + "' from " + SenderText(sender), 7);
    int32_t subdevice = 0;
    uint32_t length = 0;
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        packet.State = PACKET_HANDED;
        packet.Reference = reference;
        subdevice = packet.SubDevice;
        length = packet.Length();
    }
    OnPacketFailed(subdevice, length, 0, static_cast<int64_t>(reference));
}

std::unique_ptr<TPendingPacket> TCommunicationHandler::RemovePendingPacket(int64_t reference)
{
    const uint64_t key = ReferenceKey(reference);
    std::lock_guard<std::mutex> lock(pendingLock_);
    // The first handed packet in queue order with the key is taken; queued packets never match.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)->State == PACKET_HANDED && (*it)->Reference == key) {
            std::unique_ptr<TPendingPacket> packet = std::move(*it);
            pending_.erase(it);
            return packet;
        }
    }
    return nullptr;
}

void TCommunicationHandler::Report(const TPendingPacket& packet, bool transmitted, uint32_t count)
{
    // Only packets sent with confirm by an automate are reported. Success passes the transmitted
    // length to OnPacketSent and sets the user event; failure passes the sent count to
    // OnPacketFailed and sets the wake event.
    if (!packet.Confirm || packet.Number == 0)
        return;
    const int32_t subdevice = packet.SubDevice;
    host_.WithAutomate(TAutomateId{packet.Number, packet.Class}, [&](TAutomate& automate) {
        if (transmitted) {
            automate.OnPacketSent(subdevice, count);
            automate.GetUserEvent().Set();
        } else {
            automate.OnPacketFailed(subdevice, count);
            automate.GetWakeEvent().Set();
        }
    });
}

void TCommunicationHandler::OnPacketTransmitted(int32_t /*subdevice*/, uint32_t length, int64_t reference)
{
    // The subdevice argument is not used; the packet is found by reference alone, and nothing
    // happens when none matches, for example after it was already reported.
    const std::unique_ptr<TPendingPacket> packet = RemovePendingPacket(reference);
    if (packet)
        Report(*packet, true, length);
}

void TCommunicationHandler::OnPacketFailed(int32_t /*subdevice*/, uint32_t /*length*/, uint32_t sent,
                                           int64_t reference)
{
    // The packet's own subdevice: a device may report the failure of a frame by its socket.
    const std::unique_ptr<TPendingPacket> packet = RemovePendingPacket(reference);
    if (!packet)
        return;
    Report(*packet, false, sent);
    // Clears the registration, so the subdevice is free again in WaitForSubdevice and a late
    // answer is not routed to this sender.
    RemovePendingAutomate(packet->SubDevice);
}

void TCommunicationHandler::FailHandedOver()
{
    // Every handed packet fails, whatever its FinishTick. The packets are moved out under
    // pendingLock_ and reported after it is released, since Report calls the host.
    TPending lost;
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if ((*it)->State == PACKET_HANDED) {
                lost.push_back(std::move(*it));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& packet : lost) {
        Report(*packet, false, 0);
        RemovePendingAutomate(packet->SubDevice);
    }
}

bool TCommunicationHandler::HasUnansweredPacket()
{
    std::lock_guard<std::mutex> lock(pendingLock_);
    // True while a handed packet that registers its sender still waits for its report.
    for (const auto& packet : pending_)
        if (packet->State == PACKET_HANDED && packet->Register)
            return true;
    return false;
}

size_t TCommunicationHandler::PendingCount()
{
    std::lock_guard<std::mutex> lock(pendingLock_);
    return pending_.size();
}

std::vector<std::pair<xstring, int32_t>> TCommunicationHandler::GetPendingPackets()
{
    std::vector<std::pair<xstring, int32_t>> packets;
    std::lock_guard<std::mutex> lock(pendingLock_);
    // States are the raw values 0, 1 and 3.
    for (const auto& packet : pending_)
        packets.emplace_back(packet->Name, packet->State);
    return packets;
}

// --- pending automates ---

void TCommunicationHandler::SetPendingAutomate(int32_t subdevice, const TAutomateId& automate)
{
    // One automate per subdevice: a new registration replaces the old one.
    std::lock_guard<std::mutex> lock(automateLock_);
    pendingAutomates_[subdevice] = automate;
}

TAutomateId TCommunicationHandler::TakePendingAutomate(int32_t subdevice)
{
    // Returns an empty id when nothing is registered; otherwise the registration is erased as it
    // is read.
    std::lock_guard<std::mutex> lock(automateLock_);
    const auto found = pendingAutomates_.find(subdevice);
    if (found == pendingAutomates_.end())
        return TAutomateId{};
    const TAutomateId automate = found->second;
    pendingAutomates_.erase(found);
    return automate;
}

TAutomateId TCommunicationHandler::GetPendingAutomate(int32_t subdevice)
{
    // Unlike TakePendingAutomate, this leaves the registration in place.
    std::lock_guard<std::mutex> lock(automateLock_);
    const auto found = pendingAutomates_.find(subdevice);
    return found == pendingAutomates_.end() ? TAutomateId{} : found->second;
}

bool TCommunicationHandler::HasPendingAutomate(int32_t subdevice)
{
    std::lock_guard<std::mutex> lock(automateLock_);
    return pendingAutomates_.count(subdevice) != 0;
}

void TCommunicationHandler::RemovePendingAutomate(int32_t subdevice)
{
    std::lock_guard<std::mutex> lock(automateLock_);
    pendingAutomates_.erase(subdevice);
}

bool TCommunicationHandler::ResetDeviceBuffer(int32_t subdevice)
{
    // Holds the RAT connection lock while it forgets the subdevice's kept bytes, marks all its
    // pending packets finished and clears its registration. Returns false when the lock cannot be
    // had and throws when the host has no RAT.
    const std::shared_ptr<TRAT> rat = host_.GetRAT();
    if (!rat)
        throw TMyException("RatHandler", __FILE__, __LINE__, "ResetDeviceBuffer");
    // No frame of the subdevice goes out while its buffers are forgotten.
    bool locked = rat->TryLockConnection(1);
    // kResetLockTries tries in all, with nine pauses of the scaled 50 ms between them.
    for (int tried = 1; !locked && tried < kResetLockTries; ++tried) {
        platform::Sleep(platform::ScaledMs(kResetLockPauseMs));
        locked = rat->TryLockConnection(1);
    }
    if (!locked) {
        Log("handler: " + std::to_string(deviceNumber_) + " cant lock rat handler", 4);
        return false;
    }
    // The destructor unlocks on every exit from here on, exceptions included.
    const struct TUnlock {
        TRAT& Rat;
        ~TUnlock() { Rat.UnlockConnection(); }
    } unlock{*rat};
    {
        std::lock_guard<std::mutex> lock(partialLock_);
        partial_.erase(subdevice);
    }
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        // Queued and handed packets alike become finished, and NextOutgoingPacket later erases
        // them without a report to their senders.
        for (const auto& packet : pending_)
            if (packet->SubDevice == subdevice)
                packet->State = PACKET_FINISHED;
    }
    RemovePendingAutomate(subdevice);
    return true;
}
