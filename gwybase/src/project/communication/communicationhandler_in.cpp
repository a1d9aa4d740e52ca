// Incoming packets: collecting bytes per subdevice, cutting them into packets by the incoming
// templates, and routing each packet to its automate or the dispatcher.
#include "generic/log/log.h"
#include "generic/string/xstream.h"
#include "project/automate/automate.h"
#include "project/automate/packet_data.h"
#include "project/communication/communicationhandler.h"
#include "project/packets/packet_log.h"

// Takes the subdevice's kept bytes out of partial_, so partialLock_ is not held while the
// templates run; FeedPartial stores whatever remains back. When nothing is kept, a new empty
// packet starts the stream.
void TCommunicationHandler::OnReceive(int32_t subdevice, uint32_t length, const uint8_t* bytes)
{
    std::unique_ptr<TIncomingPhysicalPacket> packet;
    {
        std::lock_guard<std::mutex> lock(partialLock_);
        // With a single connection the first kept buffer is taken whatever subdevice it was stored
        // under, so every subdevice number continues one byte stream.
        auto found = singleConnection_ ? partial_.begin() : partial_.find(subdevice);
        if (found != partial_.end()) {
            packet = std::move(found->second);
            partial_.erase(found);
        }
    }
    if (!packet)
        packet = std::make_unique<TIncomingPhysicalPacket>();
    // The new bytes follow any unconsumed bytes of the earlier receive, so a packet split across
    // two receives is matched as a whole.
    packet->Append(bytes, length);
    FeedPartial(subdevice, std::move(packet));
}

void TCommunicationHandler::FeedPartial(int32_t subdevice, std::unique_ptr<TIncomingPhysicalPacket> packet)
{
    // Repeats while packets are cut. It stops when ProcessIncomingData says no bytes remain or
    // when the unconsumed count did not shrink, so a call that consumes nothing cannot loop
    // forever.
    while (packet->Unconsumed() > 0) {
        const uint32_t before = packet->Unconsumed();
        bool more = false;
        ProcessIncomingData(subdevice, *packet, more);
        if (!more || packet->Unconsumed() >= before)
            break;
    }
    // Every byte was used: the subdevice is left with no kept entry, since OnReceive erased it
    // before feeding.
    if (packet->Unconsumed() == 0)
        return;
    // With the default PartialLimit of kMaxPartialBytes (64 << 20 = 67108864 bytes), a remainder
    // of 67108865 bytes is logged and discarded whole rather than kept, so the next receive starts
    // from empty.
    if (packet->Unconsumed() > PartialLimit) {
        // An incomplete packet may not grow without end.
        Log("handler: device '" + name_ + "' drop " + std::to_string(packet->Unconsumed()) +
                " bytes that form no packet (subdevice: " + std::to_string(subdevice) + ")",
            4);
        return;
    }
    packet->Compact();
    std::lock_guard<std::mutex> lock(partialLock_);
    // The assignment replaces any entry that another receive stored for the same subdevice in the
    // meantime.
    partial_[subdevice] = std::move(packet);
}

void TCommunicationHandler::QueueReceived(std::unique_ptr<TPacketCodes> codes)
{
    {
        std::lock_guard<std::mutex> lock(receivedLock_);
        received_.push_back(std::move(codes));
    }
    // Set after the lock is released. ProcessReceivedQueue resets the event under receivedLock_ in
    // the same step as it takes the queue, so a packet pushed after that swap sets it again and is
    // not missed.
    receivedEvent_.Set();
}

size_t TCommunicationHandler::ReceivedCount()
{
    std::lock_guard<std::mutex> lock(receivedLock_);
    return received_.size();
}

// Checked before each cut: while no incoming template is registered, ProcessIncomingData takes
// every byte as one packet.
bool TCommunicationHandler::HasIncomingTemplates()
{
    std::lock_guard<std::mutex> lock(templateLock_);
    return !incoming_.empty();
}

// Marks the first count unconsumed bytes as consumed under the name "unknown packet" and logs them
// like a matched packet; Blocks are cleared after logging, as for a matched packet.
void TCommunicationHandler::DropJunk(TIncomingPhysicalPacket& packet, uint32_t count)
{
    packet.Name = "unknown packet";
    packet.Consume(count);
    LogPhysicalPacket(packet, host_.GetPacketLog(), device_ ? device_->GetPacketLogMask() : 0, false);
    packet.Blocks.clear();
}

// Templates take precedence. Without them the whole remainder becomes one packet: a file device
// gets it as raw codes, while any other device type queues a codes object with no bytes and its
// default kind.
bool TCommunicationHandler::ProcessIncomingData(int32_t subdevice, TIncomingPhysicalPacket& packet, bool& more)
{
    more = false;
    if (packet.Unconsumed() == 0)
        return false;
    if (HasIncomingTemplates())
        return MatchTemplates(subdevice, packet, more);
    // Reached only without templates; a handler without a device throws here instead of queuing.
    if (!device_)
        throw TMyException("CommunicationDevice", __FILE__, __LINE__, "ProcessIncomingData");
    auto codes = std::make_unique<TPacketCodes>(subdevice);
    if (device_->GetDeviceType() == TYPE_FILE) {
        codes->Kind = TPacketCodes::KIND_RAW;
        codes->AppendBytes(packet.Data() + packet.Consumed(), packet.Unconsumed());
        packet.Name = "raw packet";
    }
    // Consuming everything while more stays false makes FeedPartial stop after this one packet,
    // with nothing left to keep.
    packet.Consume(packet.Unconsumed());
    packet.Compact();
    QueueReceived(std::move(codes));
    return true;
}

// Scans the candidate start positions given by the start filter. At each one, a window of at most
// kMatchWindow bytes is offered to every incoming template in order, and the first complete match
// wins. A packet at offset 0 is queued; one found later first drops the bytes before it as junk
// and returns, so the next call matches it at offset 0. templateLock_ is held for the whole scan.
bool TCommunicationHandler::MatchTemplates(int32_t subdevice, TIncomingPhysicalPacket& packet, bool& more)
{
    std::lock_guard<std::mutex> lock(templateLock_);
    const uint8_t* data = packet.Data() + packet.Consumed();
    const uint32_t count = packet.Unconsumed();
    // Only positions whose byte may start a template are tried, each through a window that
    // grows only while a template needs more bytes, so junk costs a bounded amount per byte.
    TPacketStartFilter::TCursor cursor;
    // Counted however the scan ends.
    struct TSkipCount {
        std::atomic<uint64_t>& total;
        const TPacketStartFilter::TCursor& cursor;
        ~TSkipCount() { total += cursor.examined; }
    } skipCount{skippedBytes_, cursor};
    // A position at or past count ends the loop.
    for (uint32_t start = incomingStarts_.Next(cursor, data, 0, count); start < count;
         start = incomingStarts_.Next(cursor, data, start + 1, count)) {
        const uint32_t rest = count - start;
        uint32_t window = std::min(rest, kMatchWindow);
        for (;;) {
            auto codes = std::make_unique<TPacketCodes>(subdevice);
            codes->AppendBytes(data + start, window);
            // Every try counts its whole window, so growing windows are counted again: with rest
            // 1000 the tries add 64, 256 and 1000, 1320 in all.
            scannedBytes_ += window;
            const TPacketTemplate* matched = nullptr;
            uint32_t length = 0;
            bool partial = false;
            // Match either reports complete, with used as the packet length, or a partial match
            // that needs more bytes. A complete match stops the search; a partial one only notes
            // that a larger window may help.
            for (const auto& candidate : incoming_) {
                bool complete = false;
                uint32_t used = 0;
                if (!candidate->Match(*codes, complete, used))
                    continue;
                if (complete) {
                    matched = candidate.get();
                    length = used;
                    break;
                }
                partial = true;
            }
            if (!matched && partial && window < rest) {
                // Grows fourfold until the window passes a quarter of the rest, then takes all of
                // it: with rest 1000, 64 becomes 256, and since 256 > 250 the next window is 1000.
                window = window > rest / 4 ? rest : window * 4;
                continue;
            }
            if (matched && start > 0) {
                // The bytes before the packet are junk.
                DropJunk(packet, start);
                // With more set, FeedPartial calls again, and data is then taken afresh from the
                // new consumed offset.
                more = packet.Unconsumed() > 0;
                return true;
            }
            if (matched) {
                auto found = std::make_unique<TPacketCodes>(subdevice);
                // start is 0 here, so the packet is the first length bytes of the unconsumed data.
                found->AppendBytes(data, length);
                found->Kind = TPacketCodes::KIND_TEMPLATE;
                // The template pointer travels with the codes and is used by ExtractParameters in
                // ProcessIncomingPacket.
                found->Template = matched;
                packet.Name = matched->Name;
                packet.Consume(length);
                LogPhysicalPacket(packet, host_.GetPacketLog(), device_ ? device_->GetPacketLogMask() : 0, false);
                packet.Blocks.clear();
                QueueReceived(std::move(found));
                more = packet.Unconsumed() > 0;
                return true;
            }
            if (partial) {
                // The bytes before the first packet that may still come are junk for good.
                if (start > 0)
                    DropJunk(packet, start);
                // Returning false with start 0 leaves every byte unconsumed, so FeedPartial keeps
                // them for the next receive.
                return start > 0;
            }
            // No template accepts this position even partially, so the scan moves on to the next
            // candidate start.
            break;
        }
    }
    // No position yields a packet or a possible packet, so the whole remainder is junk and nothing
    // is kept.
    DropJunk(packet, count);
    return false;
}

void TCommunicationHandler::ProcessReceivedQueue()
{
    // try_to_lock makes a second caller return at once instead of waiting, for example
    // WaitForSubdevice's loop while another thread routes; packets queued meanwhile keep the event
    // set for a later call.
    std::unique_lock<std::mutex> routing(routingLock_, std::try_to_lock);
    if (!routing.owns_lock())
        return;
    std::deque<std::unique_ptr<TPacketCodes>> batch;
    {
        std::lock_guard<std::mutex> lock(receivedLock_);
        // The swap takes the whole queue in one step, so routing runs without receivedLock_ and
        // QueueReceived is not blocked by it.
        batch.swap(received_);
        receivedEvent_.Reset();
    }
    for (const auto& codes : batch)
        ProcessIncomingPacket(*codes);
}

// Logs each packet by its kind and checksum state and decides whether it is routed. A wrong
// checksum stops it and device number 0 only logs it. A packet without a template is routed only
// when raw, and a template packet is routed by its extracted parameters or, when raw, by its
// bytes.
void TCommunicationHandler::ProcessIncomingPacket(TPacketCodes& codes)
{
    // Reference carries the subdevice the codes were received on.
    const int32_t subdevice = codes.Reference;
    const xstring over = " received over '" + name_ + "'";
    xstream line;
    line << "handler: ";
    switch (codes.Kind) {
    case TPacketCodes::KIND_TEMPLATE:
        if (codes.Template)
            line << "packet type '" << codes.Template->Name << "'";
        else
            line << "undetected framed packet";
        break;
    case TPacketCodes::KIND_RAW:
        line << "raw packet";
        break;
    case TPacketCodes::KIND_INCOMPLETE:
        line << "incomplete packet";
        break;
    default:
        line << "unknown packet type";
        break;
    }
    if (codes.ChecksumState == TPacketCodes::CHECKSUM_INCORRECT) {
        line << " with incorrect checksum";
        if (!codes.Text.empty())
            line << " (correct checksum: " << codes.Text << ")";
        line << over;
        Log(xstring(line.str()), 4);
        OnChecksumError(subdevice);
        return;
    }
    if (codes.ChecksumState == TPacketCodes::CHECKSUM_CORRECT)
        OnChecksumOk(subdevice);
    if (deviceNumber_ == 0) {
        line << over;
        Log(xstring(line.str()), 6);
        return;
    }
    // Copies each code as one char into a single string parameter, so three codes give one
    // parameter of three characters.
    const auto rawParameters = [&] {
        xstring bytes;
        bytes.resize(codes.Count());
        for (uint32_t i = 0; i < codes.Count(); ++i)
            bytes[i] = static_cast<char>(codes.Data()[i]);
        std::vector<xstring> values;
        values.push_back(std::move(bytes));
        return std::make_unique<TParameters>(std::move(values));
    };
    std::unique_ptr<TParameters> parameters;
    if (!codes.Template) {
        if (codes.Kind != TPacketCodes::KIND_RAW) {
            line << over;
            Log(xstring(line.str()), 6);
            return;
        }
        parameters = rawParameters();
    } else if (codes.Template->Direction != TPacketTemplate::INCOMING) {
        line << " (not an incoming packet template)" << over;
        Log(xstring(line.str()), 4);
        return;
    } else {
        parameters = ExtractParameters(*codes.Template, codes);
        // An empty extraction falls back to the raw bytes only for raw packets; framed packets are
        // dropped with a warning.
        if (!parameters || parameters->Count() == 0) {
            if (codes.Kind != TPacketCodes::KIND_RAW) {
                line << " without extractable parameters" << over;
                Log(xstring(line.str()), 4);
                return;
            }
            parameters = rawParameters();
        }
    }
    // The dispatcher and automates see raw and templateless packets under the one name "raw
    // packet".
    const xstring name = codes.Kind == TPacketCodes::KIND_RAW || !codes.Template ? xstring("raw packet")
                                                                                 : codes.Template->Name;
    Route(name, std::move(parameters), subdevice, line);
}

// The automate is taken first from the registration for the subdevice, then from the
// SelectAutomate hook, then from the host's packet settings; a number of 0 at the end sends the
// packet to the dispatcher.
void TCommunicationHandler::Route(const xstring& name, std::unique_ptr<TParameters> parameters, int32_t subdevice,
                                  xstream& line)
{
    // Packs device and subdevice into one value: device 3 on subdevice 2 gives 3 + 2 * 65536 =
    // 131075.
    const int32_t value = deviceNumber_ + subdevice * 65536;
    const xstring where = " received over '" + name_ + "' subdevice: " + std::to_string(subdevice);
    // Taking removes the registration, so it directs only one received packet; later packets fall
    // back to the hook and the host's settings.
    TAutomateId automate = TakePendingAutomate(subdevice);
    SelectAutomate(subdevice, name, automate);
    if (automate.Number == 0)
        automate = host_.GetPacketSettings(name, deviceNumber_, parameters.get());
    if (automate.Number == 0) {
        line << " for dispatcher" << where;
        Log(xstring(line.str()), 6);
        host_.HandleDevicePacket(name, parameters, value);
        return;
    }
    const xstring description(line.str());
    const xstring head = description + " for " + SenderText(automate) + where;
    const bool active = host_.IsActive();
    bool dropped = false;
    const bool known = host_.WithAutomate(automate, [&](TAutomate& target) {
        Log(head, 6);
        // A busy automate always gets the packet. An idle one gets it only while the host is
        // active; otherwise the packet is dropped and logged below.
        if (!target.IsIdle(false) || active)
            target.AddPacket(name, std::move(parameters), value);
        else
            dropped = true;
    });
    // When known is false the host had no such automate, and the packet is lost with a warning.
    if (!known)
        Log(description + " for unknown " + SenderText(automate) + where, 4);
    else if (dropped)
        Log(head + " packet not processed due to dispatcher deactivation", 4);
}
