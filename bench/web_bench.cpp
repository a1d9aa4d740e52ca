// The web server serving a cached gzip script from its content store (200, and 304 for its
// entity tag) against a minimal HTTP server that answers with the same bytes, one keep-alive
// connection each: requests per second and the 99th percentile of the request latency. The
// closing note gives the ratio of the two.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGWY_BENCH=ON -DGWY_TESTS=OFF
//   cmake --build build/bench --target web_bench && build/bench/bench/web_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/sqlweb/webbuild.h"
#include "generic/sqlweb/webserver.h"

namespace {

// Size of the raw script before the content build. MakeScript stops after the line that reaches
// it, so the text may run past it by up to one line.
constexpr size_t ScriptBytes = 220 * 1024; // gzip makes about 50 KB of it
constexpr const char* ScriptPath = "/gwy/js/app.js";

// Turns off Nagle's algorithm, so small requests and answers on the loopback go out at once
// instead of waiting for an acknowledgement. The result of setsockopt is ignored.
void NoDelay(int socket)
{
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Script text with random names, so that it compresses to about half.
std::string MakeScript()
{
    // The fixed seed makes every run build the same script and therefore the same stored bytes and
    // tag.
    std::mt19937 generator(7);
    std::string text;
    char name[16];
    while (text.size() < ScriptBytes) {
        // Eight hex digits plus the terminator take nine bytes, well inside the 16-byte buffer.
        std::snprintf(name, sizeof name, "%08x", unsigned(generator()));
        text += "var v" + std::string(name) + "=function(a){return a+" + std::to_string(generator() % 100000) +
                ";};\n";
    }
    return text;
}

// The content file in a temp folder, built once, and the answer the store gives for the script.
class TContent {
public:
    // Built on the first call, by whichever benchmark or main needs it first. A throw from the
    // constructor reaches that caller.
    static TContent& Get()
    {
        static TContent content;
        return content;
    }
    std::string File;
    std::string Body; // the stored gzip bytes
    // The decimal text of the number ReadStoredFile returns. The minimal server sends it as its
    // ETag, and revalidating requests send it in If-None-Match, so the system server must answer
    // 304 to it.
    std::string Tag;

private:
    TContent()
    {
        // mkdtemp fills in the Xs in place, so the pattern must be a writable array. Main removes
        // the folder at the end.
        char pattern[] = "/tmp/gwy_web_bench_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("no temp folder");
        const std::string folder = made;
        std::filesystem::create_directories(folder + "/web/js");
        std::ofstream(folder + "/web/js/app.js", std::ios::binary) << MakeScript();
        File = folder + "/gui.gwy";
        // Packs the web folder into the single content file that both this store and TSystemServer
        // open.
        if (!WebBuild::BuildContent(folder + "/web", File))
            throw std::runtime_error("build failed");
        TSQLWebHandler store;
        store.OpenContent(File, true);
        std::unique_ptr<char[]> data;
        uint32_t size = 0;
        int32_t flags = 0;
        // Body keeps the bytes exactly as stored, so the minimal server can send them unchanged
        // under Content-Encoding: gzip.
        Tag = std::to_string(store.ReadStoredFile(ScriptPath, &data, &size, &flags, false));
        Body.assign(data.get(), size);
    }
};

// The system's server over the content store, read-only.
class TSystemServer {
public:
    // Server gets the address of Store, which is declared first and so is built first. A false
    // OpenContent or a negative Listen result throws.
    TSystemServer() : Server(&Store)
    {
        if (!Store.OpenContent(TContent::Get().File, true) || Server.Listen(0) < 0)
            throw std::runtime_error("web server failed");
    }
    int Port() const { return Server.GetListenPort(); }

private:
    TSQLWebHandler Store;
    TWebServer Server;
};

// The baseline: a thread per connection that reads a request head and writes a ready answer.
class TMinimalServer {
public:
    TMinimalServer()
    {
        const TContent& content = TContent::Get();
        // Both answers are built once, so each request costs only a search and a send.
        // Content-Length is Body's exact size, which is what the client uses to find the end of
        // the answer.
        Full = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Encoding: gzip\r\nContent-Length: " +
               std::to_string(content.Body.size()) + "\r\nContent-Type: application/x-javascript\r\nETag: " +
               content.Tag + "\r\n\r\n" + content.Body;
        NotModified = "HTTP/1.1 304 Not Modified\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
        Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the zeroed address lets the kernel pick a free loopback port, which
        // getsockname then reads back.
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(Listener, 16) != 0)
            throw std::runtime_error("listen failed");
        socklen_t length = sizeof(address);
        getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
        ListenPort = ntohs(address.sin_port);
        // The acceptor starts last, after Full, NotModified and ListenPort are set, because worker
        // threads read the answers.
        Acceptor = std::thread([this] { Accept(); });
    }
    // Order matters here. Shutting the listener makes accept fail, so Accept returns and can be
    // joined. Only then is Sockets complete, and shutting each connection makes its recv return,
    // so every worker ends and can be joined.
    ~TMinimalServer()
    {
        ::shutdown(Listener, SHUT_RDWR);
        Acceptor.join();
        ::close(Listener);
        {
            std::lock_guard<std::mutex> lock(Mutex);
            for (const int socket : Sockets)
                ::shutdown(socket, SHUT_RDWR);
        }
        for (std::thread& worker : Workers)
            worker.join();
    }
    int Port() const { return ListenPort; }

private:
    void Accept()
    {
        // Each connection gets its own thread, and its socket is recorded under Mutex so the
        // destructor can stop it.
        for (;;) {
            const int socket = ::accept(Listener, nullptr, nullptr);
            if (socket < 0)
                return;
            NoDelay(socket);
            std::lock_guard<std::mutex> lock(Mutex);
            Sockets.push_back(socket);
            Workers.emplace_back([this, socket] { Serve(socket); });
        }
    }
    // Only request heads are read. Heads that arrive together in one read are answered one after
    // another, in order.
    void Serve(int socket)
    {
        std::string pending;
        char buffer[2048];
        for (;;) {
            const size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                pending.append(buffer, size_t(n));
                continue;
            }
            // A head containing "If-None-Match: " followed by the stored tag gets the 304 answer;
            // any other head gets the full one.
            const bool revalidate = pending.compare(0, end, "If-None-Match") != 0 &&
                                    pending.substr(0, end).find("If-None-Match: " + TContent::Get().Tag) !=
                                        std::string::npos;
            // The +4 drops the blank line too, leaving any bytes of the next request for the
            // following pass.
            pending.erase(0, end + 4);
            const std::string& answer = revalidate ? NotModified : Full;
            // A short or failed send ends the connection. MSG_NOSIGNAL makes a closed peer return
            // an error instead of raising SIGPIPE.
            if (::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size()))
                break;
        }
        ::close(socket);
    }

    std::string Full;
    std::string NotModified;
    int Listener = -1;
    int ListenPort = 0;
    std::thread Acceptor;
    std::mutex Mutex;
    std::vector<int> Sockets;
    std::vector<std::thread> Workers;
};

// One keep-alive connection that sends a request and reads the whole answer.
class TClient {
public:
    explicit TClient(int port)
    {
        Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("connect failed");
        NoDelay(Socket);
    }
    ~TClient() { ::close(Socket); }

    // The status code of the answer; 0 when the exchange failed.
    int Exchange(const std::string& request)
    {
        if (::send(Socket, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return 0;
        std::string answer;
        char buffer[65536];
        size_t headEnd = std::string::npos;
        size_t total = 0;
        // Reads until the head is complete, then until total bytes have arrived. Example: a head
        // ending at offset 120 with Content-Length: 50000 gives total 120 + 4 + 50000 = 50124. An
        // answer without Content-Length ends at its head.
        while (headEnd == std::string::npos || answer.size() < total) {
            const ssize_t n = ::recv(Socket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return 0;
            answer.append(buffer, size_t(n));
            if (headEnd == std::string::npos && (headEnd = answer.find("\r\n\r\n")) != std::string::npos) {
                const size_t at = answer.find("Content-Length: ");
                // at < headEnd accepts only a Content-Length inside the head, since npos is never
                // smaller. 16 is the length of "Content-Length: ".
                total = headEnd + 4 + (at < headEnd ? std::strtoul(answer.c_str() + at + 16, nullptr, 10) : 0);
            }
        }
        // Offset 9 skips "HTTP/1.1 " to the status digits.
        return std::atoi(answer.c_str() + 9);
    }

private:
    int Socket = -1;
};

struct TResult {
    double RequestsPerSecond = 0;
    double P99Microseconds = 0;
};

// A function-local static, so the benchmark runs and main share one map keyed by the names main
// looks up.
std::map<std::string, TResult>& Results()
{
    static std::map<std::string, TResult> results;
    return results;
}

// Each run gets a fresh server and one connection. The untimed first exchange checks the status
// and opens the path before timing starts.
template <typename Server>
void Run(benchmark::State& state, const std::string& name, bool revalidate)
{
    Server server;
    TClient client(server.Port());
    const std::string request = "GET " + std::string(ScriptPath) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                (revalidate ? "If-None-Match: " + TContent::Get().Tag + "\r\n" : std::string()) +
                                "\r\n";
    const int expected = revalidate ? 304 : 200;
    if (client.Exchange(request) != expected) {
        state.SkipWithError("unexpected answer");
        return;
    }
    // Each latency is wall time for one exchange. Start covers the whole loop, so requests per
    // second also counts the time spent recording.
    std::vector<double> latencies;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (client.Exchange(request) != expected) {
            state.SkipWithError("unexpected answer");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // If the first timed exchange fails, nothing is stored, and main then skips that pair.
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    TResult result;
    result.RequestsPerSecond = double(latencies.size()) / seconds;
    // The index is size*99/100, clamped to the last element. For 1000 samples it is element 990;
    // for 50 samples, 4950/100 gives 49, the last one.
    result.P99Microseconds = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    // The library may call this function several times while it picks an iteration count; the last
    // call's result replaces the earlier ones.
    Results()[name] = result;
    state.counters["req/s"] = result.RequestsPerSecond;
    state.counters["p99_us"] = result.P99Microseconds;
    state.counters["body_bytes"] = revalidate ? 0 : double(TContent::Get().Body.size());
}

void BM_Web200(benchmark::State& state) { Run<TSystemServer>(state, "web 200", false); }
void BM_Minimal200(benchmark::State& state) { Run<TMinimalServer>(state, "minimal 200", false); }
void BM_Web304(benchmark::State& state) { Run<TSystemServer>(state, "web 304", true); }
void BM_Minimal304(benchmark::State& state) { Run<TMinimalServer>(state, "minimal 304", true); }

// Real time, because most of the work happens in server threads and the kernel, not in the
// measuring thread's CPU time.
BENCHMARK(BM_Web200)->UseRealTime();
BENCHMARK(BM_Minimal200)->UseRealTime();
BENCHMARK(BM_Web304)->UseRealTime();
BENCHMARK(BM_Minimal304)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& results = Results();
    // If no benchmark ran, this call builds the content here so the size can still be printed.
    std::printf("\nstored script: %zu bytes gzip\n", TContent::Get().Body.size());
    for (const char* kind : {"200", "304"}) {
        const auto web = results.find(std::string("web ") + kind);
        const auto minimal = results.find(std::string("minimal ") + kind);
        // A kind is printed only when both of its runs stored a result, for example not when a
        // filter selected just one of them.
        if (web == results.end() || minimal == results.end())
            continue;
        // A ratio above 1 means the system server handled more requests per second than the
        // minimal one.
        std::printf("%s: web server %.0f req/s (p99 %.0f us), minimal server %.0f req/s (p99 %.0f us), ratio %.2f\n",
                    kind, web->second.RequestsPerSecond, web->second.P99Microseconds,
                    minimal->second.RequestsPerSecond, minimal->second.P99Microseconds,
                    web->second.RequestsPerSecond / minimal->second.RequestsPerSecond);
    }
    std::error_code ignored;
    // Removes the temp folder holding the content file. Errors go into ignored and do not change
    // the exit code.
    std::filesystem::remove_all(std::filesystem::path(TContent::Get().File).parent_path(), ignored);
    return 0;
}
