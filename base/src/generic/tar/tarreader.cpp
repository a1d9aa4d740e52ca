/*
 * Reads a tar archive step by step from whatever input the caller places in NextIn and AvailIn.
 * TarInit creates the state, and TarSetHeader can then point it at a header of the caller's. Each
 * TarProcess call first collects the 512-byte header, possibly over several calls, and parses its
 * size and time. Later calls hand out entry data through EntryData and EntryLength and skip the
 * padding up to the next 512-byte boundary. Once an entry and its padding are consumed, TarProcess
 * returns 2 and prepares for the next header, and TarEnd releases the state.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "generic/exception/myexception.h"
#include "generic/tar/tarstream.h"

namespace {

constexpr uint16_t BlockSize = 512;
constexpr size_t NameEnd = 99;
constexpr size_t SizeField = 124;
constexpr size_t SizeEnd = 135;
constexpr size_t TimeField = 136;
constexpr size_t TypeFlag = 156;

// Octal digits of a field (leading blanks skipped), as an unsigned 32-bit number.
uint32_t ReadOctal(const uint8_t* field, size_t size)
{
    // Stops at the first byte that is not octal, such as a closing NUL or space, so "00000001750"
    // gives 1000.
    size_t i = 0;
    while (i < size && field[i] == ' ')
        ++i;
    uint32_t value = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + uint32_t(field[i] - '0');
    return value;
}

// The GNU base-256 form: the field big-endian with the marker bit cleared.
uint64_t ReadBase256(const uint8_t* field, size_t size)
{
    // Only the low 64 bits of the 12-byte field remain after the shifts.
    uint64_t value = field[0] & 0x7F;
    for (size_t i = 1; i < size; ++i)
        value = (value << 8) | field[i];
    return value;
}

// Readies the reader for a new header: 512 bytes are missing, they are written from the start of
// the current header's block, and the parsed fields are cleared.
void ResetHeader(TTarState& state)
{
    state.Missing = BlockSize;
    state.WritePosition = state.Header->Block;
    state.Header->Complete = 0;
    state.Header->Size = 0;
    state.Header->Time = 0;
}

void Consume(TTarStream& stream, uint32_t count)
{
    stream.NextIn += count;
    stream.TotalIn += count;
    stream.AvailIn -= count;
}

// Reads header bytes; true once the block is complete.
bool ReadHeader(TTarStream& stream, TTarState& state)
{
    // Copies at most the missing header bytes, so a header can arrive split over several calls.
    const uint32_t count = std::min<uint32_t>(state.Missing, stream.AvailIn);
    if (count)
        std::memcpy(state.WritePosition, stream.NextIn, count);
    state.WritePosition += count;
    state.Missing = uint16_t(state.Missing - count);
    Consume(stream, count);
    if (state.Missing)
        return false;

    TTarHeader& header = *state.Header;
    // The size field is copied before a zero is written at its last byte, because the base-256
    // form still needs that byte; byte 99 is zeroed so the name reads as a C string.
    uint8_t sizeField[SizeEnd - SizeField + 1];
    std::memcpy(sizeField, header.Block + SizeField, sizeof sizeField);
    header.Block[NameEnd] = 0;
    header.Block[SizeEnd] = 0;
    // A set top bit marks the base-256 form; otherwise the field is octal.
    header.Size = (sizeField[0] & 0x80) ? ReadBase256(sizeField, sizeof sizeField)
                                        : ReadOctal(sizeField, sizeof sizeField);
    header.Time = ReadOctal(header.Block + TimeField, 12);
    header.Complete = 1;
    // Keeps size plus padding inside 64 bits for damaged headers.
    header.Size = std::min<uint64_t>(header.Size, std::numeric_limits<uint64_t>::max() - BlockSize);
    // Padding rounds the data up to a whole block. A size of 1000 gives (512 - 488) % 512 = 24 and
    // Remaining 1024, while a size of 1024 gives 0.
    state.Padding = uint16_t((BlockSize - header.Size % BlockSize) % BlockSize);
    state.Remaining = header.Size + state.Padding;
    return true;
}

// Delivers entry data, or consumes padding once the data is through; never both in one call.
int ReadData(TTarStream& stream, TTarState& state)
{
    if (!stream.AvailIn)
        return 0;
    stream.EntryData = stream.NextIn;
    uint32_t count;
    // While data is left beyond the padding, only data is delivered. Once Remaining is down to
    // Padding, the bytes are skipped and EntryLength stays 0.
    if (state.Remaining > state.Padding) {
        count = uint32_t(std::min<uint64_t>(state.Remaining - state.Padding, stream.AvailIn));
        stream.EntryLength = count;
    } else {
        count = uint32_t(std::min<uint64_t>(state.Remaining, stream.AvailIn));
    }
    stream.TotalData += count;
    state.Remaining -= count;
    Consume(stream, count);
    return 0;
}

} // namespace

int TarInit(TTarStream& stream)
{
    stream.TotalIn = 0;
    stream.EntryData = nullptr;
    stream.EntryLength = 0;
    stream.TotalData = 0;
    stream.State = std::make_unique<TTarState>();
    stream.State->Header = &stream.State->OwnHeader;
    ResetHeader(*stream.State);
    return 0;
}

// The state keeps only the header's address, so the header must outlive its use by the stream;
// collecting restarts at its first byte.
int TarSetHeader(TTarStream& stream, TTarHeader& header)
{
    XCHECK(stream.State);
    stream.State->Header = &header;
    ResetHeader(*stream.State);
    return 0;
}

int TarProcess(TTarStream& stream, int flush)
{
    XCHECK(stream.State);
    TTarState& state = *stream.State;
    // EntryLength is cleared on every call, so a result of 0 with EntryLength 0 means no data was
    // delivered.
    stream.EntryLength = 0;
    if (state.Missing) {
        if (!ReadHeader(stream, state))
            return 0;
        // With TarStopAfterHeader the data waits for the next call, which lets the caller look at
        // the header first.
        if (flush == TarStopAfterHeader)
            return 0;
        return ReadData(stream, state);
    }
    // The entry and its padding are done. Without input, 2 is returned without a reset, and the
    // same happens on each such call. With input, the header is reset and nothing is consumed, so
    // the next call reads the next header.
    if (!state.Remaining) {
        if (!stream.AvailIn)
            return 2;
        ResetHeader(state);
        stream.EntryData = nullptr;
        return 2;
    }
    return ReadData(stream, state);
}

// Returns -1 until the header is complete; after that, a type flag of '5' or a name ending in "/"
// means a directory.
int TarIsDirectory(const TTarHeader& header)
{
    if (!header.Complete)
        return -1;
    if (header.Block[TypeFlag] == '5')
        return 1;
    const size_t nameLength = strnlen(reinterpret_cast<const char*>(header.Block), NameEnd);
    return (nameLength && header.Block[nameLength - 1] == '/') ? 1 : 0;
}

// The end-of-archive marker is a block made only of zero bytes.
int TarIsEndBlock(const TTarHeader& header)
{
    if (!header.Complete)
        return -1;
    return std::all_of(std::begin(header.Block), std::end(header.Block), [](uint8_t b) { return b == 0; })
               ? 1
               : 0;
}

int TarEnd(TTarStream& stream)
{
    stream.State.reset();
    return 0;
}
