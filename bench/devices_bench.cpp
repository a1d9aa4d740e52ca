// A 10 MB file read from the fake connector's file device in 64 KB data frames, through the
// connector client, the remote device, the communication handler and its thread to an
// automate, against a plain TCP read of the same bytes from the same peer in the same run.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGWY_BENCH=ON
//   cmake --build build/bench --target devices_bench && build/bench/bench/devices_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "../tests/base/src/generic/thread/wait_for.h"
#include "../tests/gwybase/src/project/communication/quiet_automate_host.h"
#include "../tests/gwybase/src/project/rat/connector_peer_process.h"
#include "connector_bench_support.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/event.h"
#include "project/automate/automate.h"
#include "project/communication/communicationhandler.h"
#include "project/communication/communicationthread.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_device.h"

namespace {

using connector_bench::TBenchDispatcher;
using connector_bench::TBenchRatHost;
using connector_bench::TBenchTasks;
using connector_bench::TClient;

// 10,000,000 bytes in 64 KB frames makes 152 full frames of 65,536 bytes and a last one of 38,528
// bytes, so every read produces 153 data frames.
constexpr size_t kFileSize = 10 * 1000 * 1000;
constexpr uint32_t kChunk = 64 * 1024;
constexpr uint32_t kGid = 5;

// Counts the bytes of the raw packets it gets; Done is set at the target.
class TCountingAutomate : public TAutomate {
public:
    explicit TCountingAutomate(TAutomateHost& host) : TAutomate(host, 100, 1) {}
    // The destructor of the derived class runs first, so the automate is stopped, with no time
    // limit, before Done and the counters are destroyed.
    ~TCountingAutomate() override { Stop(platform::INFINITE); }

    // Must run before any packet of a new read arrives, since OnPacket compares the running total
    // against target_ and sets Done once it is reached.
    void Expect(size_t bytes)
    {
        Done.Reset();
        received_ = 0;
        target_ = bytes;
    }
    platform::TEvent Done{false};

protected:
    void Init() override {}
    void HandleBufferedMessage() override {}
    void Process() override {}
    // Drains every queued packet and adds the length of its first value, so a packet without
    // values counts as zero bytes; with a 10,000,000-byte target, Done is set on the 153rd frame.
    void OnPacket() override
    {
        while (!Packets.empty()) {
            const auto& values = Packets.front()->Parameters->Values;
            received_ += values && !values->empty() ? (*values)[0].size() : 0;
            Packets.pop_front();
        }
        if (received_ >= target_)
            Done.Set();
    }

private:
    size_t received_ = 0;
    size_t target_ = 0;
};

// The peer with its file, the client, a running file device, its thread and the automate.
class TBenchSetup {
public:
    TBenchSetup()
    {
        char pattern[] = "/tmp/gwy_devbench_XXXXXX";
        // mkdtemp rewrites the XXXXXX in pattern in place, so pattern then names the created
        // folder; on failure the constructor throws.
        folder_ = mkdtemp(pattern) ? pattern : throw std::runtime_error("mkdtemp");
        std::string content(kFileSize, '\0');
        // Byte i is the low 8 bits of i*131 + (i>>9), so the bytes vary along the file; e.g. i=1
        // gives 131 and i=512 gives 1.
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 131 + (i >> 9));
        std::ofstream(folder_ + "/postings.pms", std::ios::binary) << content;
        // The file is written before the peer is started on the folder, so it exists when the peer
        // serves it.
        peer = std::make_unique<rat_test::TConnectorPeer>(std::vector<std::string>{
            "--auto-device", "--files", folder_, "--chunk", std::to_string(kChunk)});
        // The client and the automate are placed in the dispatcher before the handler is
        // constructed with that dispatcher.
        client = std::make_unique<TClient>(&ratHost, &tasks, false, kGid);
        dispatcher.Rat = client.get();
        automate = std::make_unique<TCountingAutomate>(automateHost);
        automate->Start();
        dispatcher.Automate = automate.get();
        dispatcher.Handler = std::make_shared<TCommunicationHandler>(
            dispatcher, "pos", 4, "<Config><DeviceType>1</DeviceType><CommunicatorID>7</CommunicatorID></Config>");
        const int32_t raw[] = {-2, 0, -1};
        auto packetTemplate = std::make_unique<TOutgoingTemplate>();
        packetTemplate->Construction(TPacketTemplate::OUTGOING, raw, "raw packet");
        dispatcher.Handler->RegisterOutgoingTemplate(std::move(packetTemplate));
        // The handler is activated before the thread starts and before the client connects.
        dispatcher.Handler->Activate();
        thread = std::make_unique<TCommunicationHandlerCommunicate>(dispatcher);
        thread->Start();
        if (!client->Connect("127.0.0.1", peer->Port).IsValid())
            throw std::runtime_error("connect");
        // Setup waits for the device to reach STATE_SETUP_PENDING, runs the queued tasks prefixed
        // "_rbox_device_", then waits until it is active; any failed step throws.
        auto& device = *dynamic_cast<TRATDevice*>(dispatcher.Handler->GetDevice());
        if (!WaitFor([&] { return device.State == TRATDeviceBase::STATE_SETUP_PENDING; }) ||
            !tasks.RunPrefix("_rbox_device_") || !WaitFor([&] { return device.IsActive(); }))
            throw std::runtime_error("device did not come up");
    }
    // The explicit resets fix the order: the thread stops before the handler is deactivated, and
    // the handler goes before the client and the automate.
    ~TBenchSetup()
    {
        thread.reset();
        dispatcher.Handler->Deactivate();
        dispatcher.Handler.reset();
        client.reset();
        automate.reset();
        std::filesystem::remove_all(folder_);
    }

    // Opens, reads and closes the file; returns when the automate has every byte.
    void ReadFile()
    {
        automate->Expect(kFileSize);
        // Each call takes the next number, so the first read uses file 3, the second 4, and so on.
        const uint32_t fileno = 3 + files_; // the peer numbers its opened files from 3
        ++files_;
        Command("<dc><id>200</id><ref>25601</ref><mode>rb</mode><file>postings.pms</file></dc>");
        Command("<dc><id>205</id><ref>25601</ref><fileno>" + std::to_string(fileno) + "</fileno><length>" +
                std::to_string(kFileSize) + "</length></dc>");
        // Close is sent only after every byte has arrived; after 60 s without them the call throws
        // before closing.
        if (!automate->Done.Wait(60000))
            throw std::runtime_error("not every byte arrived");
        Command("<dc><id>202</id><ref>25601</ref><fileno>" + std::to_string(fileno) + "</fileno></dc>");
    }

    std::unique_ptr<rat_test::TConnectorPeer> peer;

private:
    // Parses the text as XML and throws if the handler reports that nothing was sent.
    void Command(const std::string& text)
    {
        XXML document(text);
        if (dispatcher.Handler->SendDeviceCommand(document) == 0)
            throw std::runtime_error("command not sent");
    }

    std::string folder_;
    uint32_t files_ = 0;
    TBenchRatHost ratHost;
    TBenchTasks tasks;
    TQuietAutomateHost automateHost;
    std::unique_ptr<TClient> client;
    std::unique_ptr<TCountingAutomate> automate;
    TBenchDispatcher dispatcher;
    std::unique_ptr<TCommunicationHandlerCommunicate> thread;
};

// A function-local static shared by both benchmarks, built on the first call and destroyed at
// exit; if its constructor throws, the next call tries again.
TBenchSetup& Setup()
{
    static TBenchSetup setup;
    return setup;
}

void BM_DeviceRead(benchmark::State& state)
{
    TBenchSetup& setup = Setup();
    for (auto _ : state)
        setup.ReadFile();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

// Each iteration asks the peer for a port serving the same file, then reads it over one loopback
// connection until the peer closes it.
void BM_PlainTcpRead(benchmark::State& state)
{
    TBenchSetup& setup = Setup();
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        Json::Value command;
        command["cmd"] = "plain";
        command["file"] = "postings.pms";
        const uint16_t port = static_cast<uint16_t>(setup.peer->Command(command)["port"].asUInt());
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        size_t total = 0;
        // The loop ends at 0 (peer closed) or −1 (error); an early error leaves total short, and
        // the check below throws.
        for (ssize_t got; (got = ::read(s, buffer.data(), buffer.size())) > 0;)
            total += static_cast<size_t>(got);
        ::close(s);
        if (total != kFileSize)
            throw std::runtime_error("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

} // namespace

// Registered first, so it runs first and builds the shared setup. Real time is used because the
// work happens in other threads and in the peer process.
BENCHMARK(BM_PlainTcpRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DeviceRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
