// Fuzz target for the RAT parser: any bytes, whole or cut in two, give the same packets,
// and every packet encodes and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "project/rat/rat_encode.h"
#include "project/rat/rat_parser.h"

namespace {

// A parsed packet copied out of the session, so it outlives the parse; the defaulted == compares
// every field for the split and round-trip checks.
struct Packet {
    uint32_t type = 0;
    uint32_t gid = 0;
    uint32_t sid = 0;
    std::map<std::string, std::string> pairs;
    std::string data;
    bool operator==(const Packet&) const = default;
};

// Collects every packet the parser reports through OnPacket, in order.
class Parser : public RAT::TRATParser {
public:
    void OnPacket(RAT::TSession* session) override
    {
        Packet p{session->Type, session->GroupId, session->SessionId, {}, {}};
        // Pairs is a pointer; when it is null the map stays empty.
        if (session->Pairs)
            p.pairs = *session->Pairs;
        // The data is copied into an owned string so the packet stays valid after the parse.
        p.data.assign(reinterpret_cast<const char*>(session->Data()), static_cast<size_t>(session->DataLength()));
        packets.push_back(p);
    }
    std::vector<Packet> packets;
};

// Write discards output and reports success; the frame is read back through FrameData and
// FrameLength.
class Encoder : public RAT::TRATEncode {
public:
    explicit Encoder(uint32_t gid) : TRATEncode(gid) {}
    bool Write(const uint8_t*, uint32_t, const TConnectionHandle&, uint64_t) override { return true; }
};

// cut == size gives one Parse call and cut == 0 skips the first; in between, the same session is
// passed to both calls so a packet split at the cut can still be completed.
std::vector<Packet> ParseAll(const uint8_t* data, size_t size, size_t cut)
{
    Parser parser;
    RAT::TSession session;
    if (cut > 0)
        parser.Parse(&session, data, static_cast<uint32_t>(cut));
    if (size > cut)
        parser.Parse(&session, data + cut, static_cast<uint32_t>(size - cut));
    return parser.packets;
}

// Encodes a parsed packet with the encoder; only packets the encoder can express.
bool Encode(const Packet& p, Encoder& encoder)
{
    // A packet with a zero group id or type is not round-tripped.
    if (p.gid == 0 || p.type == 0)
        return false;
    encoder.AppendHeader(p.type, p.sid);
    for (const auto& [key, value] : p.pairs)
        encoder.AddKey(key, value.c_str(), static_cast<uint32_t>(value.size()));
    if (!p.data.empty())
        encoder.AddData(p.data.data(), static_cast<uint32_t>(p.data.size()));
    encoder.AddBody();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<Packet> whole = ParseAll(data, size, size);
    // The same bytes cut in half must give identical packets, e.g. size 7 is parsed as 3 then 4
    // bytes.
    if (ParseAll(data, size, size / 2) != whole)
        std::abort();
    for (const Packet& p : whole) {
        // Built with the packet's own group id, so the reparsed gid can match.
        Encoder encoder(p.gid);
        if (!Encode(p, encoder))
            continue;
        Parser again;
        RAT::TSession session;
        again.Parse(&session, encoder.FrameData(), encoder.FrameLength());
        // The frame must parse to exactly one packet equal to the original.
        if (again.packets.size() != 1 || !(again.packets[0] == p))
            std::abort();
    }
    return 0;
}
