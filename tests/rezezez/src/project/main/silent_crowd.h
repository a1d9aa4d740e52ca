#pragma once
// A crowd of silent loopback connections to the built program's listeners, on a thread of
// its own: what the program sends is read and dropped, and a connection it closes is opened
// again at once (when reconnect is set).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

// The numeric address (such as "127.0.0.10") with the port.
inline sockaddr_in Address(const std::string& address, int port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    return result;
}

// One connection of a crowd: from the source address to 127.0.0.1:port.
struct TMember {
    std::string Source;
    int Port = 0;
};

class TSilentCrowd {
public:
    TSilentCrowd(std::vector<TMember> members, bool reconnect = true)
        : members_(std::move(members)), reconnect_(reconnect), thread_([this] { Run(); })
    {
    }
    // count connections from source to port.
    TSilentCrowd(const std::string& source, int port, size_t count, bool reconnect = true)
        : TSilentCrowd(std::vector<TMember>(count, TMember{source, port}), reconnect)
    {
    }
    ~TSilentCrowd()
    {
        stop_ = true;
        thread_.join();
    }
    TSilentCrowd(const TSilentCrowd&) = delete;
    TSilentCrowd& operator=(const TSilentCrowd&) = delete;

    // Connections the program closed so far.
    size_t Closed() const { return closed_; }
    // Connections opened so far.
    size_t Opened() const { return opened_; }

private:
    void Run()
    {
        const size_t count = members_.size();
        std::vector<int> sockets(count, -1);
        std::vector<bool> done(count, false);
        std::vector<pollfd> polled(count);
        while (!stop_) {
            for (size_t i = 0; i < count; ++i) {
                if (sockets[i] == -1 && !done[i] && (sockets[i] = Start(members_[i])) != -1)
                    ++opened_;
                polled[i] = pollfd{sockets[i], POLLIN, 0};
            }
            ::poll(polled.data(), polled.size(), 10);
            for (size_t i = 0; i < count; ++i)
                if (sockets[i] != -1 && polled[i].revents != 0 && Ended(sockets[i])) {
                    ::close(sockets[i]);
                    sockets[i] = -1;
                    done[i] = !reconnect_;
                    ++closed_;
                }
        }
        for (const int socket : sockets)
            if (socket != -1)
                ::close(socket);
    }
    // A non-blocking connection under way; -1 when none started.
    static int Start(const TMember& member)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (socket < 0)
            return -1;
        const sockaddr_in local = Address(member.Source, 0);
        const sockaddr_in remote = Address("127.0.0.1", member.Port);
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
             errno != EINPROGRESS)) {
            ::close(socket);
            return -1;
        }
        return socket;
    }
    // Reads what came; true when the program closed the connection or it failed.
    static bool Ended(int socket)
    {
        char buffer[512];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    const std::vector<TMember> members_;
    const bool reconnect_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> closed_{0};
    std::atomic<size_t> opened_{0};
    // Last: it starts once the members above are made.
    std::thread thread_;
};

} // namespace loopback
