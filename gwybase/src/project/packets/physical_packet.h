#pragma once
// Byte buffers of device packets in transit: a growable buffer with a read position, the
// arrival record of received chunks, and the sender and state of a queued packet.
#include <cstdint>
#include <list>
#include <memory>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"

// The automate that sent a packet; number 0 means the dispatcher.
struct TAutomateId {
    int32_t Number = 0;
    int32_t Class = 0;
};

// The subdevice a packet goes to; 0xFFFE lets the device choose.
struct TSubDevice {
    static constexpr int32_t AUTO_DEVICE_HANDLE = 0xFFFE;
    int32_t SubDevice = 0;
};

class TPhysicalPacket {
public:
    static constexpr uint32_t kGrowth = 256;

    TPhysicalPacket() = default;
    explicit TPhysicalPacket(const xstring& name) : Name(name) {}
    TPhysicalPacket(const TPhysicalPacket&) = delete;
    TPhysicalPacket& operator=(const TPhysicalPacket&) = delete;
    virtual ~TPhysicalPacket() = default;

    virtual void Append(const uint8_t* bytes, uint32_t count);
    // consumed += count, at most up to the length.
    virtual void Consume(uint32_t count);
    // Moves the unconsumed bytes to the front.
    virtual void Compact();
    void AppendByte(uint8_t byte);
    void Free();

    uint32_t Capacity() const { return capacity_; }
    uint32_t Length() const { return length_; }
    uint32_t Consumed() const { return consumed_; }
    // Bytes not consumed yet.
    uint32_t Unconsumed() const { return length_ - consumed_; }
    const uint8_t* Data() const { return data_.get(); }
    // Limits consumed to the length (for callers that set it past).
    void LimitConsumed();

    xstring Name;

private:
    void Grow(uint32_t capacity);

    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    uint32_t consumed_ = 0;
    std::unique_ptr<uint8_t[]> data_;
};

class TIncomingPhysicalPacket : public TPhysicalPacket {
public:
    struct TBlock {
        xtime Time;
        uint32_t Count = 0;
    };

    using TPhysicalPacket::TPhysicalPacket;

    // Records the chunk's arrival, then appends it.
    void Append(const uint8_t* bytes, uint32_t count) override;

    std::list<TBlock> Blocks;
};

class TOutgoingPhysicalPacket : public TAutomateId, public TPhysicalPacket, public TSubDevice {
public:
    using TPhysicalPacket::TPhysicalPacket;

    uint64_t Reference = 0;
    int32_t State = 0;
    bool Confirm = false;
    bool Register = false;
    xtime Expiry;
};
