// Cutting received bytes into packets by incoming templates: 1 MiB of junk and one framed
// packet through a handler (STX, text, ETX) against memchr for the STX over the same bytes.
// Junk that no template starts with should cost about a memchr; junk in which every other
// byte may start a template shows the cost of trying a position. The summary gives each
// against memchr as a ratio of CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "project/communication/communicationhandler.h"
#include "ratio_reporter.h"

namespace {

class TScanHost : public TCommunicationHost {
public:
    TLog* GetLog() override { return nullptr; }
    TLogPacket* GetPacketLog() override { return nullptr; }
    xstring GetLogPath() override { return "/tmp/"; }
    void UpdateCommunicator() override {}
    std::shared_ptr<TRAT> GetRAT() override { return nullptr; }
    bool WithAutomate(const TAutomateId&, const std::function<void(TAutomate&)>&) override { return false; }
    TAutomateId GetPacketSettings(const xstring&, int32_t, const TParameters*) override { return {}; }
    bool HandleDevicePacket(const xstring&, std::unique_ptr<TParameters>&, int32_t) override
    {
        ++Packets;
        return true;
    }
    bool IsActive() override { return true; }
    void RestartDevice(int32_t, int32_t) override {}

    int64_t Packets = 0;
};

std::unique_ptr<TPacketTemplate> Incoming(std::vector<int32_t> codes, const char* name)
{
    auto made = std::make_unique<TOutgoingTemplate>();
    codes.push_back(PT_END);
    made->Construction(TPacketTemplate::INCOMING, codes.data(), name);
    return made;
}

const std::string kFrame = "\x02ok\x03";

// state.range(0): 0 junk of 'x' that starts no template, 1 junk of "jk" pairs.
std::string Junk(int64_t kind)
{
    const size_t size = 1 << 20;
    if (kind == 0)
        return std::string(size, 'x');
    std::string pairs;
    while (pairs.size() < size)
        pairs += "jk";
    return pairs;
}

void BM_Memchr(benchmark::State& state)
{
    const std::string bytes = Junk(state.range(0)) + kFrame;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(bytes.data(), 0x02, bytes.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_TemplateScan(benchmark::State& state)
{
    const std::string bytes = Junk(state.range(0)) + kFrame;
    TScanHost host;
    TCommunicationHandler handler(host, "bench", 4, "<Config/>");
    handler.RegisterIncomingTemplate(Incoming({0x02, PT_PARAMETER, 0, 1, 0x03}, "frame"));
    handler.RegisterIncomingTemplate(Incoming({'j', 'k', 'Z'}, "jkz"));
    for (auto _ : state) {
        handler.OnReceive(1, static_cast<uint32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
        handler.ProcessReceivedQueue();
    }
    if (host.Packets != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("the packet after the junk was not cut");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.counters["scanned/byte"] = static_cast<double>(handler.ScannedBytes()) /
                                     (static_cast<double>(state.iterations()) * static_cast<double>(bytes.size()));
}

} // namespace

BENCHMARK(BM_Memchr)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TemplateScan)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    TRatioReporter reporter({{"junk that starts no template vs memchr", "BM_TemplateScan/0", "BM_Memchr/0"},
                             {"junk of template starts vs memchr", "BM_TemplateScan/1", "BM_Memchr/1"}},
                            true);
    return RunWithRatios(argc, argv, reporter);
}
