// Connector frames: encoding and decoding a frame that carries a text payload (lines of a
// sales file) against memcpy of the payload's bytes, at 200 bytes and 1 MiB. A frame with
// three pairs beside the data, and a binary payload (control bytes to escape), show the
// costs beside the plain run of text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "project/rat/rat_encode.h"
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

BENCHMARK_MAIN();
