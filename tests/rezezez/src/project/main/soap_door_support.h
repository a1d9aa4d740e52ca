#pragma once
// Raw loopback clients of the built program's own SOAP server: one exchange from a chosen
// source address, a crowd of silent connections kept open (opened again when the program
// closes them), and the figures of the program's /proc status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace soap_door {

// Longest wait for one connect or answer.
constexpr int kPatienceSeconds = 30;

inline sockaddr_in Loopback(const std::string& address, int port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    return result;
}

// A connection from source to 127.0.0.1:port (blocking, with the patience as time-out);
// -1 when it failed.
inline int ConnectFrom(const std::string& source, int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval patience{kPatienceSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const sockaddr_in local = Loopback(source, 0);
    const sockaddr_in remote = Loopback("127.0.0.1", port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Everything the program sends until it closes the connection (or the patience runs out).
inline std::string ReadToEnd(int socket)
{
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, size_t(n));
    return answer;
}

// One exchange: the request's bytes from source, then the answer until the program closes.
inline std::string Exchange(int port, const std::string& request, const std::string& source = "127.0.0.1")
{
    const int socket = ConnectFrom(source, port);
    if (socket < 0)
        return "";
    std::string answer;
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
        answer = ReadToEnd(socket);
    ::close(socket);
    return answer;
}

// A SOAP call of the PMS with the body's text inside the envelope's body.
inline std::string SoapCall(const std::string& action, const std::string& inner)
{
    const std::string body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                             "<SOAP-ENV:Body>" + inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"" + action +
           "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

inline std::string TestMessage() { return SoapCall("TestMessage", "<TestMessage/>"); }

// Connections from source to port that send nothing, on a thread of their own; what the
// program sends is read and dropped, and one it closes is opened again at once (when
// reconnect is set).
class TSilentCrowd {
public:
    TSilentCrowd(const std::string& source, int port, size_t count, bool reconnect = true)
        : source_(source), port_(port), count_(count), reconnect_(reconnect), thread_([this] { Run(); })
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
        std::vector<int> sockets(count_, -1);
        std::vector<bool> done(count_, false);
        std::vector<pollfd> polled(count_);
        while (!stop_) {
            for (size_t i = 0; i < count_; ++i) {
                if (sockets[i] == -1 && !done[i] && (sockets[i] = Start()) != -1)
                    ++opened_;
                polled[i] = pollfd{sockets[i], POLLIN, 0};
            }
            ::poll(polled.data(), polled.size(), 10);
            for (size_t i = 0; i < count_; ++i)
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
    int Start() const
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (socket < 0)
            return -1;
        const sockaddr_in local = Loopback(source_, 0);
        const sockaddr_in remote = Loopback("127.0.0.1", port_);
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

    const std::string source_;
    const int port_;
    const size_t count_;
    const bool reconnect_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> closed_{0};
    std::atomic<size_t> opened_{0};
    // Last: it starts once the members above are made.
    std::thread thread_;
};

} // namespace soap_door
