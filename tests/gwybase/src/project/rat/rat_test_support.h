/*
 * Bytes builds a raw byte string from int values. TestEncoder overrides Write so that each written
 * frame is stored with its link and ref instead of being sent, and Frame exposes the encoder's
 * current buffer. TestParser runs byte strings through Parse and turns the session of every
 * completed packet, and of every frame reported too long, into a Packet value. Tests can then
 * compare whole packets with ==.
 */
#pragma once
// Encoder and parser stand-ins for the RAT tests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "project/rat/rat_encode.h"
#include "project/rat/rat_parser.h"

namespace rat_test {

inline std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    // Each int is narrowed to char, so a value such as 0xFF becomes the single byte 0xFF.
    for (const int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

class TestEncoder : public RAT::TRATEncode {
public:
    explicit TestEncoder(uint32_t gid = 0x42) : TRATEncode(gid) {}
    bool Write(const uint8_t* data, uint32_t length, const TConnectionHandle& link, uint64_t ref) override
    {
        // The bytes are copied into a string, so a later encode cannot change what a test
        // inspects.
        written.emplace_back(reinterpret_cast<const char*>(data), length);
        links.push_back(link);
        refs.push_back(ref);
        // Every write reports success.
        return true;
    }
    std::string Frame() const { return std::string(reinterpret_cast<const char*>(FrameData()), FrameLength()); }

    std::vector<std::string> written;
    std::vector<TConnectionHandle> links;
    std::vector<uint64_t> refs;
};

struct Packet {
    uint32_t type = 0;
    uint32_t gid = 0;
    uint32_t sid = 0;
    bool hasPairs = false;
    std::map<std::string, std::string> pairs;
    std::string data;
    // The defaulted == compares all six fields, so EXPECT_EQ works on whole packets.
    bool operator==(const Packet&) const = default;
};

class TestParser : public RAT::TRATParser {
public:
    using TRATParser::TRATParser;
    void OnPacket(RAT::TSession* session) override
    {
        // The snapshot is taken inside the callback, while the session still holds this packet's
        // fields; states keeps the parser state at that moment.
        packets.push_back(Read(*session));
        states.push_back(session->State);
    }
    void OnFrameTooLong(RAT::TSession* session) override
    {
        tooLong.push_back(Read(*session));
        // tooLong keeps every oversized frame, but only the latest FrameBytes count is kept.
        tooLongBytes = session->FrameBytes;
    }
    static Packet Read(const RAT::TSession& session)
    {
        Packet p;
        p.type = session.Type;
        p.gid = session.GroupId;
        p.sid = session.SessionId;
        // A null Pairs and an empty map both give hasPairs false with no pairs, so the two cases
        // compare equal.
        p.hasPairs = session.Pairs && !session.Pairs->empty();
        if (p.hasPairs)
            p.pairs = *session.Pairs;
        p.data.assign(reinterpret_cast<const char*>(session.Data()), static_cast<size_t>(session.DataLength()));
        return p;
    }
    void Feed(RAT::TSession& session, const std::string& bytes)
    {
        // The whole string goes to Parse in one call.
        Parse(&session, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    }

    std::vector<Packet> packets;
    std::vector<int> states;
    std::vector<Packet> tooLong;
    uint64_t tooLongBytes = 0;
};

} // namespace rat_test
