// PMS requests of 10 senders through the PMS link (one client connection, a new TCP
// connection per request, the answer handed to the waiting automate) against raw POSTs of
// the same bytes over new connections, both against the fake PMS of tests/peers answering
// at once: requests per second and the 99th percentile of the latency. The closing note
// gives the ratio of the two.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGWY_BENCH=ON -DGWY_TESTS=OFF
//   cmake --build build/bench --target pmslink_bench && build/bench/bench/pmslink_bench
// The fake PMS is found through GWY_PEERS_DIR, else beside the source tree of the build.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingrequest.h"
#include "generic/task/scheduler.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/event.h"
#include "project/automate/automate.h"
#include "project/automate/automate_host.h"
#include "project/automate/hold_event.h"
#include "project/halvik/halvik_client.h"
#include "project/halvik/halvik_communication.h"
#include "project/halvik/halvik_host.h"
#include "project/sqlite/sql/sql_interface_config.h"

// Compares requests through the PMS link with plain HTTP POSTs of the same bytes, both sent to a
// fake PMS. The fake PMS runs as a python3 child and reports its port on its first output line.
// Measure runs kSenders threads that each send kRequestsPerSender requests, recording per-request
// latency, and stores requests per second and the 99th percentile under a name. main prints the
// link-to-raw ratios only when both names have a result. In the link run every sender owns a
// TBenchAutomate whose events it waits on itself, and all senders share one client; the raw run
// opens a socket per request.
extern char** environ;

namespace {

// 10 senders × 300 requests give 3000 requests per iteration.
constexpr int kSenders = 10;
constexpr int kRequestsPerSender = 300;
// Timeout passed to WaitAny; a request that gets no answer within it counts as a failure.
constexpr uint32_t kAnswerWaitMs = 10000;

// Tries GWY_PEERS_DIR first, then three folders relative to the executable's directory, found
// through /proc/self/exe. The first existing script wins, otherwise this throws.
std::string PeerScript()
{
    std::vector<std::filesystem::path> candidates;
    if (const char* dir = std::getenv("GWY_PEERS_DIR"))
        candidates.emplace_back(std::filesystem::path(dir) / "pms_peer.py");
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (const char* up : {"../../../tests/peers", "../../tests/peers", "../tests/peers"})
        candidates.push_back(exe / up / "pms_peer.py");
    for (const auto& candidate : candidates)
        if (std::filesystem::exists(candidate))
            return candidate.lexically_normal();
    throw std::runtime_error("tests/peers/pms_peer.py not found; set GWY_PEERS_DIR");
}

// The fake PMS as a child process; it ends when its standard input closes.
class TPeer {
public:
    // Two pipes: the child reads its stdin from input[0] and writes its stdout to output[1]. The
    // child closes the parent's ends and the parent closes the child's ends, so each pipe has one
    // reader and one writer.
    TPeer()
    {
        int input[2], output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            throw std::runtime_error("pipe failed");
        const std::string script = PeerScript();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // The write end stays open for the peer's lifetime; closing it in the destructor ends the
        // peer, and waitpid then reaps it.
        stdin_ = input[1];
        FILE* lines = ::fdopen(output[0], "r");
        char line[128] = {};
        // Throws if the spawn failed, fdopen failed, no line came, or the line does not match; for
        // example "PORTS 40123" yields port 40123.
        if (spawned != 0 || !lines || !std::fgets(line, sizeof line, lines) ||
            std::sscanf(line, "PORTS %d", &port_) != 1)
            throw std::runtime_error("fake PMS did not start");
        std::fclose(lines);
    }
    ~TPeer()
    {
        ::close(stdin_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// Spawned on first use by whichever benchmark first needs the port, and ended at exit by static
// destruction.
TPeer& Peer()
{
    static TPeer peer;
    return peer;
}

class TQuietAutomateHost : public TAutomateHost {
public:
    void Log(const xstring&, int32_t) override {}
    TMessages* GetMessages() override { return nullptr; }
    THoldEvent& GetHoldEvent() override { return Hold; }
    bool TriggerFunction(int32_t, int32_t) override { return false; }
    void EmergencyShutdown(const xstring& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    int32_t GetFirstClient() override { return 1; }

    THoldEvent Hold;
};

// The automate side of one sender: its thread is not started; the sender waits for the
// answer event (or the wake event of a request that got none) itself.
class TBenchAutomate : public TAutomate {
public:
    // The 50 passed here and the class sender + 1 are the same pair that RemoveAutomate is later
    // called with.
    TBenchAutomate(TAutomateHost& host, int32_t automateClass) : TAutomate(host, 50, automateClass) {}
    ~TBenchAutomate() override { Stop(0); }

    // True when the answer came.
    bool WaitAnswer()
    {
        // Waits on either the response or the wake event. Both are reset afterwards so the next
        // request starts clean. Only WAIT_OBJECT_0, the response, counts as answered; a wake or a
        // timeout returns false.
        const uint32_t result = platform::TEvent::WaitAny(Event(EVENT_RESPONSE), Event(EVENT_WAKE), kAnswerWaitMs);
        Event(EVENT_RESPONSE).Reset();
        Event(EVENT_WAKE).Reset();
        return result == platform::TEvent::WAIT_OBJECT_0;
    }

protected:
    void Init() override {}
    void HandleBufferedMessage() override {}
};

// Enables only client 1, which is the client the link benchmark takes from the link; the scheduler
// is owned here.
class TBenchHost : public THalvikHost {
public:
    explicit TBenchHost(TSQLConfig* config) : Config(config) {}
    void Log(const xstring&, int32_t) override {}
    TSQLConfig* GetConfig() override { return Config; }
    std::vector<int32_t> GetEnabledClients() override { return {1}; }
    TScheduler* GetScheduler() override { return &Scheduler; }
    bool IsStopping() override { return false; }
    bool IsPaused() override { return false; }
    xstring GetInstanceName() override { return "bench"; }
    int32_t GetInterfaceNumber() override { return 11; }
    xstring GetLogPath() override { return "/tmp/"; }
    bool IsFunctionServer() override { return false; }
    bool IsInhouseInquiryOnFunctionServer() override { return false; }
    bool TriggerFunction(int32_t, int32_t) override { return true; }
    void TriggerGuiEvent(int32_t, int32_t) override {}
    void EmergencyShutdown(const xstring& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void RestartInterface(bool) override {}
    void CheckBackgroundWorker() override {}
    int64_t CountOrders(int32_t) override { return 0; }
    bool HasOrders(int32_t, int32_t) override { return false; }
    void OnServerId(int32_t) override {}
    bool SupportsRoomStatus() override { return false; }
    TDispatcher* GetDispatcher() override { return nullptr; }
    xstring GetWebUrl() override { return xstring(); }

    TSQLConfig* Config;
    TScheduler Scheduler{nullptr};
};

// Builds a fresh XML request; each benchmark builds one and reuses it for all of its requests.
std::unique_ptr<XXML> Request()
{
    auto request = std::make_unique<XXML>();
    request->AddTag("GuestDetails", "GRXHotel", "1");
    request->AddTag("GuestDetails", "ResNo", "4711");
    return request;
}

// One request over a new connection: send, read until the PMS closes; true for a 200.
bool RawPost(int port, const std::string& bytes)
{
    // A new socket per call. After a successful connect and a complete send, it reads until the
    // peer closes or recv fails. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, size_t(n));
    }
    ::close(socket);
    // An empty or short answer fails the comparison, so an unanswered request returns false.
    return answer.compare(0, 12, "HTTP/1.1 200") == 0;
}

struct TResult {
    double RequestsPerSecond = 0;
    double P99Microseconds = 0;
};

std::map<std::string, TResult>& Results()
{
    static std::map<std::string, TResult> results;
    return results;
}

// kSenders threads, each running send() kRequestsPerSender times.
template <typename Send>
void Measure(benchmark::State& state, const std::string& name, Send send)
{
    // Latencies from all iterations accumulate here. Each thread fills its own vector and takes
    // the mutex once, at its end, so locking stays out of the timed sends.
    std::vector<double> latencies;
    std::mutex mutex;
    int failures = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> senders;
        for (int sender = 0; sender < kSenders; ++sender)
            senders.emplace_back([&, sender] {
                std::vector<double> own;
                int failed = 0;
                for (int i = 0; i < kRequestsPerSender; ++i) {
                    const auto begin = std::chrono::steady_clock::now();
                    if (!send(sender))
                        ++failed;
                    own.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
                }
                std::lock_guard<std::mutex> lock(mutex);
                latencies.insert(latencies.end(), own.begin(), own.end());
                failures += failed;
            });
        for (std::thread& sender : senders)
            sender.join();
        // Only the wall time of each batch of threads, from first spawn to last join, is summed.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Failures flag the run, but results are still stored, and failed requests' latencies are
    // included.
    if (failures)
        state.SkipWithError("requests without answer");
    std::sort(latencies.begin(), latencies.end());
    TResult result;
    // For example, 3000 requests over 1.5 s give 2000 requests per second.
    result.RequestsPerSecond = double(latencies.size()) / seconds;
    // For 3000 sorted latencies the index is min(2999, 2970), that is 2970; the min only matters
    // for very small counts.
    result.P99Microseconds = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    Results()[name] = result;
    state.counters["req/s"] = result.RequestsPerSecond;
    state.counters["p99_us"] = result.P99Microseconds;
}

void BM_LinkRequests(benchmark::State& state)
{
    // The inner block ends the link and the database objects before the folder is removed.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pmslink_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        TSQLBase master((folder / "data.gwy").string());
        master.Open();
        TSQLInterfaceConfig config(&master);
        config.SetValue("System", "StationNumber", "11");
        // The link reads the port to send to from this config entry, here set to the fake PMS's
        // port.
        config.SetValue("ComServer", "Port", std::to_string(Peer().Port()));
        TBenchHost host(&config);
        TQuietAutomateHost automateHost;
        THalvikCommunication link(host);
        // Returning early leaves no "link" result, so main prints no closing note.
        if (!link.Start()) {
            state.SkipWithError("link did not start");
            return;
        }
        std::vector<std::unique_ptr<TBenchAutomate>> automates;
        for (int sender = 0; sender < kSenders; ++sender)
            automates.push_back(std::make_unique<TBenchAutomate>(automateHost, sender + 1));
        const std::unique_ptr<XXML> request = Request();
        const std::shared_ptr<THalvikClient> client = link.GetClient(1);
        Measure(state, "link", [&](int sender) {
            TBenchAutomate& automate = *automates[size_t(sender)];
            // A request succeeds only if SendRequest accepts it and the answer event arrives
            // within kAnswerWaitMs.
            return client->SendRequest(request.get(), &automate) && automate.WaitAnswer();
        });
        // The automates are unregistered from the link before it stops and before the vector
        // destroys them.
        for (int sender = 0; sender < kSenders; ++sender)
            link.RemoveAutomate(50, sender + 1);
        link.Stop();
    }
    std::filesystem::remove_all(folder);
}

void BM_RawPosts(benchmark::State& state)
{
    const std::unique_ptr<XXML> request = Request();
    const int port = Peer().Port();
    // The request bytes are built once, so every raw POST sends identical bytes.
    const std::string bytes =
        THttpOutgoingRequest(request.get(), HTTP_POST, "/hv_soap", "127.0.0.1", uint32_t(port), "", 2).Get();
    Measure(state, "raw", [&](int) { return RawPost(port, bytes); });
}

// Each benchmark runs a single batch of 3000 requests; real time is used because the work happens
// on the sender threads.
BENCHMARK(BM_LinkRequests)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawPosts)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& results = Results();
    if (results.count("link") && results.count("raw")) {
        const TResult& link = results["link"];
        const TResult& raw = results["raw"];
        std::printf("\nclosing note: %d senders, a new connection per request; the link reaches %.2f of the "
                    "requests per second of raw POSTs of the same bytes (%.0f against %.0f), p99 %.0f us "
                    "against %.0f us (ratio %.2f)\n",
                    kSenders, link.RequestsPerSecond / raw.RequestsPerSecond, link.RequestsPerSecond,
                    raw.RequestsPerSecond, link.P99Microseconds, raw.P99Microseconds,
                    link.P99Microseconds / raw.P99Microseconds);
    }
    return 0;
}
