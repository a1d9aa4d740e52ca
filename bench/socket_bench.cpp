// Loopback echo through a socket object against a minimal epoll echo server of the same
// buffer size: round-trip latency and throughput for 1 and 60 connections.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGWY_BENCH=ON
//   cmake --build build/bench --target socket_bench && build/bench/bench/socket_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generic/socket/socketserver.h"

namespace {

// Both servers read at most this many bytes per call. It is the system server's buffer size and
// the size of the epoll server's receive buffer.
constexpr uint32_t BufferSize = 1024;
// A small message for round-trip latency, where each exchange is a single small segment.
constexpr size_t MessageSize = 64;
// A block for throughput. Echoing it takes at least 16 reads of 1024 bytes on each connection.
constexpr size_t BlockSize = 16 * 1024;

void NoDelay(int socket)
{
    const int on = 1;
    // With TCP_NODELAY set, each small write is sent at once and does not wait for the previous
    // one to be acknowledged. The result is not checked.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// The system's echo: bytes are written back from OnReceive on the worker thread.
class TEchoServer : public TSocketServer {
public:
    TEchoServer() : TSocketServer(BufferSize, BufferSize)
    {
        // Construction fails with an exception when Listen returns a negative value, so no
        // benchmark runs against a server that is not listening.
        if (Listen(0) < 0)
            throw std::runtime_error("listen failed");
    }
    ~TEchoServer() override { StopWorker(); }
    int Port() const { return GetListenPort(); }

protected:
    // Both servers send without Nagle's delay, as the clients do.
    void OnConnect(const TConnectionHandle& connection) override { NoDelay(connection.Socket); }
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override
    {
        // The echo writes back exactly the chunk it received, at the size the server hands to
        // OnReceive.
        Write(connection, data, length);
    }
};

// The baseline: one thread, epoll, non-blocking sockets, the same read size.
class TEpollEchoServer {
public:
    TEpollEchoServer()
    {
        // The listener is non-blocking, so an accept after a spurious event cannot stall the
        // single thread.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zero-initialized address leaves the port at 0, so the kernel picks a free loopback
        // port, and getsockname below reads it back.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 128) != 0)
            throw std::runtime_error("listen failed");
        socklen_t length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        epoll_ = epoll_create1(0);
        // The eventfd is the stop signal. The destructor writes to it, epoll_wait wakes, and Run
        // returns.
        stop_ = eventfd(0, EFD_NONBLOCK);
        Watch(listener_);
        Watch(stop_);
        // The thread starts only after the listener and the stop signal are watched, so it never
        // waits on an empty epoll set.
        thread_ = std::thread([this] { Run(); });
    }
    ~TEpollEchoServer()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof(one));
        // The join waits for Run to return before any descriptor is closed, so the thread never
        // uses a closed one.
        thread_.join();
        for (const int socket : connections_)
            ::close(socket);
        ::close(listener_);
        ::close(stop_);
        ::close(epoll_);
    }
    int Port() const { return port_; }

private:
    void Watch(int socket)
    {
        epoll_event event{};
        // EPOLLIN without EPOLLET is level-triggered, so data left unread after one recv is
        // reported again on the next wait.
        event.events = EPOLLIN;
        event.data.fd = socket;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event);
    }
    static void SendAll(int socket, const char* data, size_t length)
    {
        while (length > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error result and not a SIGPIPE.
            const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                length -= size_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                // When the send buffer is full, the whole server thread blocks until the socket is
                // writable. Any other failure drops the rest of the data.
                pollfd entry{socket, POLLOUT, 0};
                ::poll(&entry, 1, -1);
            } else {
                return;
            }
        }
    }
    void Run()
    {
        epoll_event events[64];
        char buffer[BufferSize];
        for (;;) {
            const int count = epoll_wait(epoll_, events, 64, -1);
            for (int i = 0; i < count; ++i) {
                const int socket = events[i].data.fd;
                // Run returns without reading the eventfd, because the server is shutting down.
                if (socket == stop_)
                    return;
                if (socket == listener_) {
                    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
                    if (accepted >= 0) {
                        NoDelay(accepted);
                        // Every accepted socket is recorded so the destructor can close it,
                        // including sockets already removed from epoll.
                        connections_.push_back(accepted);
                        Watch(accepted);
                    }
                    continue;
                }
                // One recv per event, of at most 1024 bytes. A 16 KiB block therefore takes many
                // events, one per read, each echoed as it arrives.
                const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
                // End of stream or any error other than EAGAIN removes the socket from epoll. The
                // socket stays open until the destructor.
                if (n > 0)
                    SendAll(socket, buffer, size_t(n));
                else if (n == 0 || errno != EAGAIN)
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
            }
        }
    }

    int listener_ = -1;
    int epoll_ = -1;
    int stop_ = -1;
    int port_ = 0;
    std::vector<int> connections_;
    std::thread thread_;
};

// Blocking client connections of the benchmark thread.
class TClients {
public:
    TClients(int port, int count)
    {
        for (int i = 0; i < count; ++i) {
            // Client sockets stay blocking, so send and recv wait on the benchmark thread.
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                throw std::runtime_error("connect failed");
            NoDelay(socket);
            sockets_.push_back(socket);
        }
    }
    ~TClients()
    {
        for (const int socket : sockets_)
            ::close(socket);
    }
    // Sends length bytes on every connection, then reads them back from every connection.
    bool Exchange(const std::string& data)
    {
        // All connections send before any of them reads, so with 60 connections the server has 60
        // echoes pending at once. A short send counts as a failure.
        for (const int socket : sockets_)
            if (::send(socket, data.data(), data.size(), MSG_NOSIGNAL) != ssize_t(data.size()))
                return false;
        std::vector<char> buffer(data.size());
        for (const int socket : sockets_) {
            size_t got = 0;
            // TCP can split the echo, so recv is repeated until every byte has arrived. A result
            // of 0 or less means the peer closed or an error occurred.
            while (got < data.size()) {
                const ssize_t n = ::recv(socket, buffer.data() + got, data.size() - got, 0);
                if (n <= 0)
                    return false;
                got += size_t(n);
            }
        }
        return true;
    }

private:
    std::vector<int> sockets_;
};

template <typename Server>
void RunExchange(benchmark::State& state, size_t size)
{
    // The server exists before the clients, so its port is known and it is already accepting when
    // they connect.
    Server server;
    const int connections = int(state.range(0));
    TClients clients(server.Port(), connections);
    const std::string data(size, 'e');
    // An untimed first exchange makes sure every connection is accepted and echoing before the
    // measurement starts.
    if (!clients.Exchange(data)) {
        state.SkipWithError("exchange failed");
        return;
    }
    for (auto _ : state) {
        if (!clients.Exchange(data)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    // One item is one echo per connection per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * connections);
    // Bytes are counted twice, once sent and once received. For example, 60 connections with 16384
    // bytes count 60 × 16384 × 2 = 1,966,080 bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * connections * int64_t(size) * 2);
}

template <typename Server>
void BM_RoundTrip(benchmark::State& state)
{
    RunExchange<Server>(state, MessageSize);
}

template <typename Server>
void BM_Throughput(benchmark::State& state)
{
    RunExchange<Server>(state, BlockSize);
}

// The servers do their work on their own threads, so the benchmark thread's CPU time would miss it
// and real time is measured. Each server is run with 1 connection and with 60.
BENCHMARK_TEMPLATE(BM_RoundTrip, TEchoServer)->Arg(1)->Arg(60)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, TEpollEchoServer)->Arg(1)->Arg(60)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, TEchoServer)->Arg(1)->Arg(60)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, TEpollEchoServer)->Arg(1)->Arg(60)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
