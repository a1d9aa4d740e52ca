#pragma once
// Raw loopback clients of the built program's own SOAP server: one exchange from a chosen
// source address, and the SOAP calls of the PMS, asked again while the program is busy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>

#include "base/src/generic/thread/wait_for.h"
#include "rezezez/src/project/main/silent_crowd.h"

namespace soap_door {

// The own SOAP server's port from the program's log; false while it is not there.
inline bool FindStationPort(const std::string& log, int& port)
{
    static const std::regex line("gwy server port: (\\d+)");
    std::smatch found;
    if (!std::regex_search(log, found, line))
        return false;
    port = std::stoi(found[1].str());
    return true;
}

// Longest wait for one connect or answer.
constexpr int kPatienceSeconds = 30;

// A connection from source to 127.0.0.1:port (blocking, with the patience in seconds as
// time-out); -1 when it failed.
inline int ConnectFrom(const std::string& source, int port, int patienceSeconds = kPatienceSeconds)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval patience{patienceSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const sockaddr_in local = loopback::Address(source, 0);
    const sockaddr_in remote = loopback::Address("127.0.0.1", port);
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
inline std::string Exchange(int port, const std::string& request, const std::string& source = "127.0.0.1",
                            int patienceSeconds = kPatienceSeconds)
{
    const int socket = ConnectFrom(source, port, patienceSeconds);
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

// The answer to a call of the PMS, asked again while automates that stay locked answer it
// "still busy" (a call answered so ran nothing), as the PMS does; the last answer when the
// patience ran out.
inline std::string AnswerAfterBusy(int port, const std::string& request)
{
    std::string answer;
    WaitFor([&] { return (answer = Exchange(port, request)).find("still busy") == std::string::npos; });
    return answer;
}

} // namespace soap_door
