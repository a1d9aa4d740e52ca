// Fuzz target for TarProcess: the input read as an archive in one piece and in pieces of the size
// its first byte gives must yield the same headers and the same data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "generic/tar/tarstream.h"

namespace {

// Headers and data as one text of events.
std::string Read(const uint8_t* data, size_t size, size_t step, int flush)
{
    TTarStream stream;
    TarInit(stream);
    TTarHeader header{};
    TarSetHeader(stream, header);
    std::string events;
    bool open = false;
    for (size_t at = 0; at < size; at += step) {
        stream.NextIn = data + at;
        stream.AvailIn = uint32_t(std::min(step, size - at));
        while (stream.AvailIn) {
            const int result = TarProcess(stream, flush);
            if (result != 0 && result != 2)
                std::abort();
            if (header.Complete && !open) {
                events += "H" + std::string(reinterpret_cast<const char*>(header.Block)) + ":" +
                          std::to_string(header.Size) + ":" + std::to_string(TarIsDirectory(header)) +
                          std::to_string(TarIsEndBlock(header));
                open = true;
            }
            if (stream.EntryLength) {
                if (stream.EntryData < data || stream.EntryData + stream.EntryLength > data + size)
                    std::abort();
                events.append(reinterpret_cast<const char*>(stream.EntryData), stream.EntryLength);
            }
            if (result == 2)
                open = false;
        }
    }
    if (stream.TotalIn != size)
        std::abort();
    TarEnd(stream);
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] * 7;
    const std::string whole = Read(data + 1, size - 1, size, TarStopAfterHeader);
    if (Read(data + 1, size - 1, step, TarStopAfterHeader) != whole)
        std::abort();
    if (Read(data + 1, size - 1, step, 0) != whole)
        std::abort();
    return 0;
}
