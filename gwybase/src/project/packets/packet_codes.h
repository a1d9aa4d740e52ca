#pragma once
// A device packet as a list of integer codes, with its kind and template.
#include <cstdint>
#include <vector>

#include "generic/string/xstring.h"

class TPacketTemplate;

class TPacketCodes {
public:
    enum : int32_t { KIND_UNKNOWN = 0, KIND_INCOMPLETE = 1, KIND_TEMPLATE = 2, KIND_RAW = 3 };
    enum : int32_t { CHECKSUM_NONE = 0, CHECKSUM_INCORRECT = 1, CHECKSUM_CORRECT = 2 };
    static constexpr uint32_t kGrowth = 256;

    // Kind 0, no template.
    explicit TPacketCodes(int32_t reference);
    // Kind 0, reference 0.
    explicit TPacketCodes(const TPacketTemplate* packetTemplate);
    TPacketCodes(const TPacketCodes&) = delete;
    TPacketCodes& operator=(const TPacketCodes&) = delete;
    TPacketCodes(TPacketCodes&&) = default;
    virtual ~TPacketCodes() = default;

    void AppendCode(int32_t code);
    // Each byte as a code 0 to 255.
    void AppendBytes(const uint8_t* bytes, uint32_t length);
    void AppendRepeated(int32_t code, uint32_t count);

    // The code at index; beyond the count throws "Index<Length".
    int32_t GetCharacter(uint32_t index) const;
    uint32_t Count() const { return static_cast<uint32_t>(Codes.size()); }
    uint32_t Capacity() const { return static_cast<uint32_t>(Codes.capacity()); }
    const int32_t* Data() const { return Codes.data(); }

    int32_t Kind = KIND_UNKNOWN;
    int32_t ChecksumState = CHECKSUM_NONE;
    // For an incorrect checksum: the correct one as text.
    xstring Text;
    // Not owned.
    const TPacketTemplate* Template = nullptr;
    // The subdevice for received packets.
    int32_t Reference = 0;

private:
    // Grows to the next multiple of kGrowth above the needed count.
    void Reserve(size_t needed);

    std::vector<int32_t> Codes;
};
