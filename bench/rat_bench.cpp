// Connector frames: encoding and decoding a frame that carries a text payload (lines of a
// sales file) against memcpy of the payload's bytes, at 200 bytes and 1 MiB. A frame with
// three pairs beside the data, and a binary payload (control bytes to escape), show the
// costs beside the plain run of text. The summary gives each against memcpy as a ratio of
// CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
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
    bool Write(const uint8_t*, uint32_t, int, uint64_t) override { return true; }
};

class Parser : public RAT::TRATParser {
public:
    void OnPacket(RAT::TSession* session) override { delivered += session->DataLength(); }
    int64_t delivered = 0;
};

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
