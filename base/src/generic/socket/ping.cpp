/*
 * Pings an IPv4 host with ICMP echo requests over a raw socket and writes the report to a stream.
 * It refuses IPv6 text, resolves the host, and then handles the requests one at a time. For each
 * one it sends, waits up to ReplyWaitMs for one packet, checks it against the request, and reports
 * its size, round trip and time-to-live. It returns 0 after the summary and -1 for IPv6 text or an
 * unknown host. Otherwise it returns a socket error code, with no summary.
 */
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "generic/socket/pingreport.h"
#include "generic/socket/sockettools.h"
#include "platform/socket_api.h"
#include "platform/socket_select.h"
#include "platform/winsock_errors.h"

namespace {

constexpr const char* IPv6Pattern =
    "^((([0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){6}:[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){5}:([0-9A-Fa-f]{1,4}:)?[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){4}:([0-9A-Fa-f]{1,4}:){0,2}[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){3}:([0-9A-Fa-f]{1,4}:){0,3}[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){2}:([0-9A-Fa-f]{1,4}:){0,4}[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){6}((\\b((25[0-5])|(1\\d{2})|(2[0-4]\\d)|(\\d{1,2}))\\b)\\.){3}(\\b((25[0-5])|(1\\d{2})|(2[0-4]\\d)|(\\d{1,2}))\\b))|(([0-9A-Fa-f]{1,4}:){0,5}:((\\b((25[0-5])|(1\\d{2})|(2[0-4]\\d)|(\\d{1,2}))\\b)\\.){3}(\\b((25[0-5])|(1\\d{2})|(2[0-4]\\d)|(\\d{1,2}))\\b))|(::([0-9A-Fa-f]{1,4}:){0,5}((\\b((25[0-5])|(1\\d{2})|(2[0-4]\\d)|(\\d{1,2}))\\b)\\.){3}(\\b((25[0-5])|(1\\d{2})|(2[0-4]\\d)|(\\d{1,2}))\\b))|([0-9A-Fa-f]{1,4}::([0-9A-Fa-f]{1,4}:){0,5}[0-9A-Fa-f]{1,4})|(::([0-9A-Fa-f]{1,4}:){0,6}[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){1,7}:))$";

constexpr uint32_t ReplyWaitMs = 5000;
constexpr int ReceiveSize = 1500;

// Second of the minute and millisecond of the UTC clock.
struct TClockReading {
    int Second;
    int Millisecond;
};

// Only the second of the minute and the millisecond are kept; RoundTrip gets both readings.
TClockReading ReadClock()
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return {int((now / 1000) % 60), int(now % 1000)};
}

// Closes the raw socket on every way out.
class TRawSocket {
public:
    // A raw ICMP socket may be refused to an unprivileged user; Socket is then negative, which
    // Ping checks before any use.
    TRawSocket() : Socket(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)) {}
    TRawSocket(const TRawSocket&) = delete;
    TRawSocket& operator=(const TRawSocket&) = delete;
    ~TRawSocket()
    {
        if (Socket >= 0)
            platform::closesocket(Socket);
    }
    int Get() const { return Socket; }

private:
    const int Socket;
};

} // namespace

int Ping(const std::string& host, std::ostream& out)
{
    if (xstring(host).RegexMatch(IPv6Pattern, 0)) {
        out << "sorry, ipv6 not yet supported\r\n\n";
        return -1;
    }
    xstring address;
    if (!ResolveHost(host, address)) {
        out << "host '" << host << "' not found\r\n\n";
        return -1;
    }
    TPingReport report(out);
    report.Header(host, address);

    const TRawSocket raw;
    if (raw.Get() < 0) {
        // Maps errno to the socket error code, so that the refused-rights case can be told apart.
        const int error = platform::WSASetLastErrorFromErrno();
        if (error == platform::WSAEACCES)
            out << "sorry, not allowed (check user rights)";
        else
            out << "sorry, socket error: " << error;
        out << "\r\n\n";
        return error;
    }
    // A raw socket also sees this machine's own outgoing echo requests (loopback): let only
    // echo replies through.
    icmp_filter filter{};
    // A set bit in the filter blocks that ICMP type, so every bit but the echo-reply one is set.
    filter.data = ~(1u << ICMP_ECHOREPLY);
    setsockopt(raw.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof(filter));

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(uint16_t(std::rand()));
    inet_pton(AF_INET, address.c_str(), &destination.sin_addr);
    // The low 16 bits of the process id go into each request as its identifier, and the loop index
    // serves as its sequence number.
    const uint16_t identifier = uint16_t(getpid() & 0xFFFF);

    for (int sequence = 0; sequence < TPingReport::Requests; ++sequence) {
        uint8_t request[TPingReport::RequestSize];
        TPingReport::BuildRequest(request, identifier, uint16_t(sequence));
        if (::sendto(raw.Get(), request, sizeof(request), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination),
                     sizeof(destination)) < 0) {
            const int error = platform::WSASetLastErrorFromErrno();
            out << "sorry, socket error: " << error << "\r\n\n";
            return error;
        }
        const TClockReading sent = ReadClock();
        platform::TSocketSet readable;
        readable.Add(raw.Get());
        // Only one packet is read per request. A timeout is reported, and the next request follows
        // without a further wait.
        const int ready = platform::Select(raw.Get() + 1, &readable, nullptr, nullptr, ReplyWaitMs);
        if (ready < 0)
            return platform::WSAGetLastError();
        if (ready == 0) {
            report.TimedOut();
            continue;
        }
        uint8_t reply[ReceiveSize];
        // A raw IPv4 socket receives the IP header in front of the ICMP message.
        const ssize_t length = ::recv(raw.Get(), reply, sizeof(reply), 0);
        if (length < 0)
            return platform::WSASetLastErrorFromErrno();
        const TClockReading received = ReadClock();
        // A packet that does not answer this request is counted as not correct, and the loop moves
        // on to the next request.
        if (!TPingReport::IsReplyTo(reply, int(length), request)) {
            report.NotCorrect();
            continue;
        }
        // The size reported leaves out the IP header and the 8-byte ICMP header, and reply[8] is
        // the time-to-live byte of the IPv4 header.
        report.Reply(address, int(length) - TPingReport::IpHeaderSize - 8,
                     TPingReport::RoundTrip(sent.Second, sent.Millisecond, received.Second, received.Millisecond),
                     reply[8]);
    }
    report.Summary();
    return 0;
}
