/*
 * The code list grows in steps of kGrowth through Reserve before each append; GetCharacter is the
 * bounds-checked read.
 */
#include "project/packets/packet_codes.h"

#include "generic/exception/myexception.h"

TPacketCodes::TPacketCodes(int32_t reference) : Reference(reference) {}

TPacketCodes::TPacketCodes(const TPacketTemplate* packetTemplate) : Template(packetTemplate) {}

void TPacketCodes::Reserve(size_t needed)
{
    if (needed < Codes.capacity())
        return;
    // Example: needing 300 at capacity 256 reserves (300 / 256 + 1) * 256 = 512. A need equal to
    // the capacity also grows, so needing 256 at capacity 256 gives 512.
    Codes.reserve((needed / kGrowth + 1) * kGrowth);
}

void TPacketCodes::AppendCode(int32_t code)
{
    Reserve(Codes.size() + 1);
    Codes.push_back(code);
}

void TPacketCodes::AppendBytes(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length == 0)
        return;
    Reserve(Codes.size() + length);
    Codes.insert(Codes.end(), bytes, bytes + length);
}

void TPacketCodes::AppendRepeated(int32_t code, uint32_t count)
{
    if (count == 0)
        return;
    Reserve(Codes.size() + count);
    Codes.insert(Codes.end(), count, code);
}

int32_t TPacketCodes::GetCharacter(uint32_t index) const
{
    if (!(index < Codes.size()))
        throw TMyException("Index<Length", __FILE__, __LINE__, "GetCharacter");
    return Codes[index];
}
