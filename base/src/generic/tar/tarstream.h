#pragma once
// Streaming tar reader with a call interface in the manner of zlib: input is handed in pieces of
// any size; each call gives back the completed entry header or a piece of entry data that points
// into the caller's input.
#include <cstdint>
#include <memory>

// One entry header: the raw 512-byte block and what the reader read from it.
struct TTarHeader {
    uint8_t Block[512]; // bytes 99 and 135 are set to 0 once the block is complete
    uint8_t Complete;   // 1 once the whole block was read
    uint8_t Unused[7];
    uint64_t Size; // entry size in bytes
    uint64_t Time; // modification time, seconds since 1970
};
static_assert(sizeof(TTarHeader) == 536, "tar header record layout");

// The reader's state, owned by the stream between TarInit and TarEnd.
struct TTarState {
    TTarHeader* Header = nullptr; // the current header record, never null
    uint8_t* WritePosition = nullptr;
    uint16_t Missing = 512; // header bytes still missing; 0 while an entry's data runs
    TTarHeader OwnHeader{};
    uint64_t Remaining = 0; // data and padding of the current entry
    uint16_t Padding = 0;
};

struct TTarStream {
    const uint8_t* NextIn = nullptr; // next byte to consume; set by the caller
    uint32_t AvailIn = 0;            // bytes left at NextIn; set by the caller
    uint32_t TotalIn = 0;            // bytes consumed since TarInit
    const uint8_t* EntryData = nullptr; // start of the data delivered by the last call
    uint32_t EntryLength = 0;           // bytes of entry data delivered by the last call
    uint32_t TotalData = 0;             // bytes consumed after the headers since TarInit
    std::unique_ptr<TTarState> State;
};

// Flush value that makes TarProcess return as soon as a header is complete.
constexpr int TarStopAfterHeader = 7;

int TarInit(TTarStream& stream);
// The next header goes into the caller's record.
int TarSetHeader(TTarStream& stream, TTarHeader& header);
// 0: call again; 2: the current entry is finished.
int TarProcess(TTarStream& stream, int flush);
// -1 before the header is complete; 1 for a folder; else 0.
int TarIsDirectory(const TTarHeader& header);
// -1 before the header is complete; 1 for an all-zero block; else 0.
int TarIsEndBlock(const TTarHeader& header);
int TarEnd(TTarStream& stream);
