#pragma once
// Helpers of the socket tests: hook recorders, raw loopback peers and waits with deadlines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "generic/socket/socketclient.h"
#include "generic/socket/socketserver.h"
#include "generic/thread/thread.h"

namespace sockettest {

// How long a wait for what must happen may take (as kTestPatienceMs of wait_for.h).
constexpr int DeadlineMs = 60000;

// A registered thread of that name runs.
inline bool HasThreadNamed(const std::string& name)
{
    std::vector<TThreadInfo> threads;
    XThread::GetThreadInfos(threads, false);
    return std::any_of(threads.begin(), threads.end(), [&](const TThreadInfo& info) { return info.Name == name; });
}

// Events of the hooks in the order they came, with a wait for a condition on them.
class TRecorder {
public:
    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
            ++changes_;
        }
        changed_.notify_all();
    }
    void AddBytes(int socket, const char* data, size_t length)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_[socket].append(data, length);
            ++changes_;
        }
        changed_.notify_all();
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::string Bytes(int socket) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = bytes_.find(socket);
        return found == bytes_.end() ? std::string() : found->second;
    }
    // The bytes are recorded by descriptor number, as the hooks name them.
    std::string Bytes(const TConnectionHandle& connection) const { return Bytes(connection.Socket); }
    size_t Count(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for (const std::string& e : events_)
            count += e == event;
        return count;
    }
    size_t CountPrefix(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for (const std::string& e : events_)
            count += e.rfind(prefix, 0) == 0;
        return count;
    }
    // Waits until condition holds; false at the deadline. The condition runs without the
    // recorder's lock (it may call into the socket object, whose hooks record), and again
    // after every recorded event or 5 ms.
    bool WaitFor(const std::function<bool()>& condition, int milliseconds = DeadlineMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            const size_t seen = changes_;
            lock.unlock();
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return changes_ != seen; });
        }
    }
    bool WaitForEvent(const std::string& event, int milliseconds = DeadlineMs)
    {
        return WaitFor([&] { return Count(event) > 0; }, milliseconds);
    }
    bool WaitForBytes(int socket, const std::string& expected, int milliseconds = DeadlineMs)
    {
        return WaitFor([&] { return Bytes(socket).size() >= expected.size(); }, milliseconds) &&
               Bytes(socket) == expected;
    }
    bool WaitForBytes(const TConnectionHandle& connection, const std::string& expected, int milliseconds = DeadlineMs)
    {
        return WaitForBytes(connection.Socket, expected, milliseconds);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::map<int, std::string> bytes_;
    size_t changes_ = 0;
};

// A gate that a hook can be made to wait at until the test opens it.
class TGate {
public:
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        waiting_ = false;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(DeadlineMs), [this] { return open_; });
    }
    bool WaitForWaiter()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(DeadlineMs), [this] { return waiting_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool waiting_ = false;
};

// A socket object that records every hook. Received bytes starting with "BLOCK" make the
// worker wait at Gate. A class derived from it stops the worker in its own destructor: the
// worker calls hooks, and the derived part is gone once this destructor runs (a test fails
// when a worker is still there then).
template <typename Base>
class TRecordingSocket : public Base {
public:
    TRecordingSocket(uint32_t rxSize = 1024, uint32_t txSize = 1024) : Base(rxSize, txSize) {}
    ~TRecordingSocket() override
    {
        const std::type_info* const built = BuiltAs.load();
        if (built && *built != typeid(TRecordingSocket) && this->Worker)
            ADD_FAILURE() << built->name() << " leaves its worker running while it is destroyed";
        this->JoinWorker();
    }

    TRecorder Events;
    // The connections the stop closed (OnClosedAtStop), apart from the other hooks' events.
    TRecorder ClosedAtStop;
    TGate Gate;
    std::function<void(int)> ConnectAction;

    using TSocketBase::Listeners;
    using TSocketBase::ListenerLock;

protected:
    // Notes the class the object was built as (its type while a hook runs on the whole object).
    void NoteBuiltType()
    {
        const std::type_info* none = nullptr;
        BuiltAs.compare_exchange_strong(none, &typeid(*this));
    }

    void OnConnect(const TConnectionHandle& connection) override
    {
        const int socket = connection.Socket;
        NoteBuiltType();
        Events.Add("connect " + std::to_string(socket));
        if (ConnectAction)
            ConnectAction(socket);
    }
    void OnDisconnect(const TConnectionHandle& connection) override
    {
        Events.Add("disconnect " + std::to_string(connection.Socket));
    }
    void OnSent(const TConnectionHandle& connection, uint32_t length, int32_t value1, int32_t value2) override
    {
        const int socket = connection.Socket;
        Events.Add("sent " + std::to_string(socket) + " " + std::to_string(length) + " " + std::to_string(value1) +
                   " " + std::to_string(value2));
    }
    void OnSendFailed(const TConnectionHandle& connection, uint32_t length, uint32_t sent, int32_t value1,
                      int32_t value2) override
    {
        const int socket = connection.Socket;
        Events.Add("failed " + std::to_string(socket) + " " + std::to_string(length) + " " +
                   (sent == 0 ? std::string("0") : sent < length ? std::string("part") : std::string("all")) + " " +
                   std::to_string(value1) + " " + std::to_string(value2));
    }
    void OnTakeOver(const TConnectionHandle& connection) override
    {
        Events.Add("takeover " + std::to_string(connection.Socket));
    }
    void OnStop() override { Events.Add("stop"); }
    void OnClosedAtStop(const TConnectionHandle& connection) override
    {
        ClosedAtStop.Add("closed " + std::to_string(connection.Socket));
    }
    void Log(int code, const std::string& text) override { Events.Add("log " + std::to_string(code) + " " + text); }
    void OnReceive(const TConnectionHandle& connection, const char* data, uint32_t length) override
    {
        const int socket = connection.Socket;
        NoteBuiltType();
        if (length >= 5 && std::string(data, 5) == "BLOCK")
            Gate.Pass();
        Events.AddBytes(socket, data, length);
    }

private:
    std::atomic<const std::type_info*> BuiltAs{nullptr};
};

using TTestServer = TRecordingSocket<TSocketServer>;
using TTestClient = TRecordingSocket<TSocketClient>;

// A raw blocking socket of the test, closed at the end.
class TPeer {
public:
    explicit TPeer(int socket = -1) : socket_(socket) {}
    TPeer(TPeer&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }
    TPeer& operator=(TPeer&& other) noexcept
    {
        std::swap(socket_, other.socket_);
        return *this;
    }
    ~TPeer() { Close(); }

    static TPeer ConnectTo(int port)
    {
        TPeer peer(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(peer.socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            peer.Close();
        return peer;
    }
    // Connects to 127.0.0.1 from the loopback address source (such as "127.0.0.2"); a buffer
    // option (SO_RCVBUF or SO_SNDBUF) is set to bytes before the connect.
    static TPeer ConnectFrom(const char* source, int port, int bufferOption = 0, int bytes = 0)
    {
        TPeer peer(::socket(AF_INET, SOCK_STREAM, 0));
        if (bufferOption != 0)
            ::setsockopt(peer.socket_, SOL_SOCKET, bufferOption, &bytes, sizeof bytes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(peer.socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::connect(peer.socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            peer.Close();
        return peer;
    }
    // A listening socket on 127.0.0.1 with a free port.
    static TPeer ListenLoopback(int backlog = 5)
    {
        TPeer peer(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(peer.socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(peer.socket_, backlog);
        return peer;
    }
    int Port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    TPeer Accept() const
    {
        if (!WaitReadable(DeadlineMs))
            return TPeer();
        return TPeer(::accept(socket_, nullptr, nullptr));
    }
    bool WaitReadable(int milliseconds) const
    {
        pollfd entry{socket_, POLLIN, 0};
        return ::poll(&entry, 1, milliseconds) == 1;
    }
    bool Send(const std::string& text) const
    {
        return ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // One read into the caller's buffer (no allocation); 0 when nothing came in time or the
    // peer closed.
    size_t ReadSome(char* buffer, size_t size, int milliseconds = DeadlineMs) const
    {
        if (!WaitReadable(milliseconds))
            return 0;
        const ssize_t n = ::recv(socket_, buffer, size, 0);
        return n > 0 ? size_t(n) : 0;
    }
    // Reads until count bytes came, the peer closed or the deadline passed.
    std::string Read(size_t count, int milliseconds = DeadlineMs) const
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        char buffer[65536];
        while (text.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitReadable(int(left.count())))
                break;
            const ssize_t n = ::recv(socket_, buffer, std::min(sizeof(buffer), count - text.size()), 0);
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
        return text;
    }
    // True when the other end closed within the deadline (all data before it is dropped).
    bool WaitClosed(int milliseconds = DeadlineMs) const
    {
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitReadable(int(left.count())))
                return false;
            const ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return true;
        }
    }
    // Closes with a reset instead of an orderly end.
    void Reset()
    {
        const linger hard{1, 0};
        setsockopt(socket_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        Close();
    }
    void Close()
    {
        if (socket_ >= 0)
            ::close(socket_);
        socket_ = -1;
    }
    int Get() const { return socket_; }
    bool Valid() const { return socket_ >= 0; }

private:
    int socket_;
};

// A server listening on a free port, and a raw peer connected to it.
struct TServerWithPeer {
    TTestServer Server;
    TPeer Peer;
    // The server's end of the peer's connection.
    TConnectionHandle Connection;
    int Socket = -1;

    explicit TServerWithPeer(uint32_t txSize = 1024) : Server(1024, txSize)
    {
        Server.Listen(0);
        Peer = TPeer::ConnectTo(Server.GetListenPort());
        Server.Events.WaitFor([&] { return Server.GetConnectionCount() == 1; });
        std::vector<TConnectionHandle> connections;
        Server.GetConnections(connections);
        if (connections.size() == 1)
            Connection = connections.front();
        Socket = Connection.Socket;
    }
};

} // namespace sockettest
