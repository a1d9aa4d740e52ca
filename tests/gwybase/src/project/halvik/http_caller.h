#pragma once
// A raw HTTP caller of the own SOAP server: sends the bytes from a chosen loopback address and
// reads until the server closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace halviktest {

struct THttpReply {
    bool Closed = false;  // the server closed the connection before the deadline
    std::string Bytes;    // everything received
    std::string Status() const { return Bytes.substr(0, Bytes.find("\r\n")); }
    std::string Body() const
    {
        const size_t end = Bytes.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : Bytes.substr(end + 4);
    }
    std::string Header(const std::string& name) const
    {
        const size_t at = Bytes.find("\r\n" + name + ": ");
        if (at == std::string::npos || at > Bytes.find("\r\n\r\n"))
            return std::string();
        const size_t start = at + name.size() + 4;
        return Bytes.substr(start, Bytes.find("\r\n", start) - start);
    }
};

// A connection to the port from the loopback address from; -1 when it failed.
inline int ConnectFrom(uint16_t port, const char* from)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what the server sends on fd until it closes or the deadline passes; closes fd.
inline THttpReply ReadReply(int fd, int deadlineMs = 10000)
{
    THttpReply reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            reply.Closed = true;
            break;
        }
        reply.Bytes.append(buffer, size_t(got));
    }
    ::close(fd);
    return reply;
}

inline THttpReply CallHttp(uint16_t port, const std::string& request, const char* from = "127.0.0.1",
                           int deadlineMs = 10000)
{
    const int fd = ConnectFrom(port, from);
    if (fd < 0)
        return THttpReply();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return ReadReply(fd, deadlineMs);
}

// A request with a body and the extra head lines (each ending in CR LF).
inline std::string Request(const std::string& method, const std::string& path, const std::string& head,
                           const std::string& body = std::string())
{
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + head +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A SOAP envelope whose body holds the call element, inner inside it.
inline std::string SoapBody(const std::string& call, const std::string& inner = std::string())
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body><" + call + ">" + inner + "</" + call + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

} // namespace halviktest
