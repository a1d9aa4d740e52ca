// Connector frames: encoding and decoding a frame that carries a text payload (lines of a
// sales file) against memcpy of the payload's bytes, at 200 bytes and 1 MiB. A frame with
// three pairs beside the data, and a binary payload (control bytes to escape), show the
// costs beside the plain run of text. The main case is a received stream of 200-byte frames
// with eight pairs each, every pair read back by the receiver, against copying the same
// stream in 64 KiB blocks. The summary gives each against its baseline as a ratio of CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "project/rat/rat_encode.h"
#include "ratio_reporter.h"
#include "project/rat/rat_parser.h"

namespace {

constexpr uint32_t kGroup = 0x4711;
constexpr uint32_t kType = 0x21;
constexpr uint32_t kSession = 0x0102;

std::string TextPayload(size_t size)
{
    static const char line[] = "4711;2026-12-12 23:30:00;1;Espresso doppio;3.40;2;6.80;T12;K3\r\n";
    std::string text;
    text.reserve(size);
    while (text.size() < size)
        text.append(line, std::min(sizeof line - 1, size - text.size()));
    return text;
}

std::string BinaryPayload(size_t size)
{
    std::mt19937 random(24);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

class Encoder : public RAT::TRATEncode {
public:
    Encoder() : TRATEncode(kGroup) {}
    bool Write(const uint8_t*, uint32_t, const TConnectionHandle&, uint64_t) override { return true; }
};

class Parser : public RAT::TRATParser {
public:
    void OnPacket(RAT::TSession* session) override { delivered += session->DataLength(); }
    int64_t delivered = 0;
};

// Keys of a realistic frame, as a receiver reads them back: known texts, as a caller's literals.
constexpr std::string_view kPairKeys[] = {"hnd", "ref", "dev", "typ", "seq", "len", "crc", "tim"};

// Reads back every pair of each packet.
class PairReader : public RAT::TRATParser {
public:
    void OnPacket(RAT::TSession* session) override
    {
        for (const std::string_view key : kPairKeys)
            valueBytes += session->GetValue(key).size();
        ++packets;
    }
    size_t valueBytes = 0;
    int64_t packets = 0;
};

// One 200-byte frame with the eight pairs above and a text payload.
std::vector<uint8_t> PairFrame(uint32_t sequence)
{
    Encoder encoder;
    encoder.AppendHeader(kType, kSession);
    const std::string values[] = {"3", "77", "12", "sale", std::to_string(sequence), "64", "a5f0", "233000"};
    for (size_t i = 0; i < std::size(kPairKeys); ++i)
        encoder.AddKey(kPairKeys[i], values[i]);
    const size_t bare = encoder.FrameLength();
    const std::string payload = TextPayload(bare < 200 ? 200 - bare : 0);
    encoder.AppendHeader(kType, kSession);
    for (size_t i = 0; i < std::size(kPairKeys); ++i)
        encoder.AddKey(kPairKeys[i], values[i]);
    encoder.AddData(payload.data(), static_cast<uint32_t>(payload.size()));
    return {encoder.FrameData(), encoder.FrameData() + encoder.FrameLength()};
}

// 64 KiB of such frames back to back, as the receiver reads them from its socket.
constexpr size_t kStreamBlock = size_t(64) << 10;

struct FrameStream {
    std::vector<uint8_t> bytes;
    int64_t frames = 0;
};

FrameStream PairStream()
{
    FrameStream stream;
    for (uint32_t sequence = 0;; ++sequence) {
        const std::vector<uint8_t> frame = PairFrame(sequence);
        if (stream.bytes.size() + frame.size() > kStreamBlock)
            return stream;
        stream.bytes.insert(stream.bytes.end(), frame.begin(), frame.end());
        ++stream.frames;
    }
}

void BM_CopyStream(benchmark::State& state)
{
    const FrameStream stream = PairStream();
    std::vector<uint8_t> target(stream.bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), stream.bytes.data(), stream.bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}
BENCHMARK(BM_CopyStream);

void BM_DecodePairStream(benchmark::State& state)
{
    const FrameStream stream = PairStream();
    PairReader parser;
    RAT::TSession session;
    for (auto _ : state) {
        parser.Parse(&session, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()));
        benchmark::ClobberMemory();
    }
    if (parser.packets != state.iterations() * stream.frames || parser.valueBytes == 0)
        state.SkipWithError("frames or pairs lost");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}
BENCHMARK(BM_DecodePairStream);

void Build(Encoder& encoder, const std::string& payload, bool pairs)
{
    encoder.AppendHeader(kType, kSession);
    if (pairs) {
        encoder.AddKey("hnd", "3");
        encoder.AddKey("ref", "77");
        encoder.AddKey("len", std::to_string(payload.size()));
    }
    encoder.AddData(payload.data(), static_cast<uint32_t>(payload.size()));
}

std::string Payload(bool binary, size_t size)
{
    return binary ? BinaryPayload(size) : TextPayload(size);
}

// state.range(0): payload bytes; range(1): 1 binary payload; range(2): 1 with pairs.
void BM_Memcpy(benchmark::State& state)
{
    const std::string payload = Payload(state.range(1) != 0, static_cast<size_t>(state.range(0)));
    std::vector<char> target(payload.size());
    for (auto _ : state) {
        std::memcpy(target.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

void BM_Encode(benchmark::State& state)
{
    const std::string payload = Payload(state.range(1) != 0, static_cast<size_t>(state.range(0)));
    Encoder encoder;
    for (auto _ : state) {
        Build(encoder, payload, state.range(2) != 0);
        benchmark::DoNotOptimize(encoder.FrameData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

void BM_Decode(benchmark::State& state)
{
    const std::string payload = Payload(state.range(1) != 0, static_cast<size_t>(state.range(0)));
    Encoder encoder;
    Build(encoder, payload, state.range(2) != 0);
    const std::vector<uint8_t> frame(encoder.FrameData(), encoder.FrameData() + encoder.FrameLength());
    Parser parser;
    RAT::TSession session;
    for (auto _ : state) {
        parser.Parse(&session, frame.data(), static_cast<uint32_t>(frame.size()));
        benchmark::ClobberMemory();
    }
    if (parser.delivered != static_cast<int64_t>(state.iterations() * payload.size()))
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

// 1 MiB of text without control bytes between two frames, as a peer out of step sends it,
// then a frame: the parser skips the junk up to the frame's SOH.
std::vector<uint8_t> JunkThenFrame()
{
    Encoder encoder;
    Build(encoder, TextPayload(200), false);
    const std::string junk = TextPayload(size_t(1) << 20);
    std::vector<uint8_t> bytes(junk.begin(), junk.end());
    bytes.insert(bytes.end(), encoder.FrameData(), encoder.FrameData() + encoder.FrameLength());
    return bytes;
}

void BM_MemchrJunk(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = JunkThenFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(bytes.data(), 0x01, bytes.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MemchrJunk);

void BM_DecodeJunk(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = JunkThenFrame();
    Parser parser;
    RAT::TSession session;
    for (auto _ : state) {
        parser.Parse(&session, bytes.data(), static_cast<uint32_t>(bytes.size()));
        benchmark::ClobberMemory();
    }
    if (parser.delivered != static_cast<int64_t>(state.iterations() * 200))
        state.SkipWithError("the frame after the junk was lost");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeJunk);

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"bytes", "binary", "pairs"});
    for (const int64_t size : {int64_t(200), int64_t(1) << 20}) {
        bench->Args({size, 0, 0});
        bench->Args({size, 0, 1});
        bench->Args({size, 1, 0});
    }
}

BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_Encode)->Apply(Sizes);
BENCHMARK(BM_Decode)->Apply(Sizes);

} // namespace

int main(int argc, char** argv)
{
    std::vector<TRatioReporter::TPair> pairs;
    pairs.push_back({"decode 200-byte frames with 8 pairs read back vs copying the stream", "BM_DecodePairStream",
                     "BM_CopyStream"});
    for (const char* size : {"200", "1048576"})
        for (const char* shape : {"/binary:0/pairs:0", "/binary:0/pairs:1", "/binary:1/pairs:0"})
            for (const char* step : {"Encode", "Decode"}) {
                const std::string args = std::string("/bytes:") + size + shape;
                pairs.push_back({std::string(step) + args + " vs memcpy", std::string("BM_") + step + args,
                                 "BM_Memcpy" + args});
            }
    pairs.push_back({"junk of 1 MiB before a frame vs memchr", "BM_DecodeJunk", "BM_MemchrJunk"});
    TRatioReporter reporter(pairs, true);
    return RunWithRatios(argc, argv, reporter);
}
