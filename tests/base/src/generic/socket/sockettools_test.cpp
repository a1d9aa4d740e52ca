/*
 * Tests the socket tool functions: the IPv4 and IPv6 address printers with their buffer-size and
 * family checks, host resolution, the ICMP checksum, and the ping report that builds echo
 * requests, judges replies and prints statistics. Some ping tests run `Ping` against loopback;
 * they skip themselves when raw sockets are unavailable or capabilities cannot be changed. The
 * no-permission case runs in a forked child, so that dropping a capability does not affect the
 * test process.
 */
#include "generic/socket/sockettools.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "generic/socket/pingreport.h"
#include "generic/socket/socketlibrary.h"

namespace {

struct Ipv6Case {
    uint16_t groups[8];
    const char* text;
};

// Packs the eight groups big-endian into the 16 address bytes. The 46-byte buffer fits the longest
// IPv6 text form, and a null result becomes "<null>" so a failure shows in the comparison.
std::string Ipv6Text(const uint16_t (&groups)[8])
{
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = uint8_t(groups[i] >> 8);
        bytes[2 * i + 1] = uint8_t(groups[i]);
    }
    char buffer[46];
    const char* const text = IPv6ToText(bytes, buffer, sizeof(buffer));
    return text ? text : "<null>";
}

TEST(SocketToolsTest, IPv6ToTextCompressesTheFirstLongestZeroRun)
{
    // The first case has two zero runs of length 2, and only the first is compressed. The last has
    // runs of 2 and 3, and the longer one wins. A lone zero as in "1:0:2:..." stays uncompressed,
    // and the ::ffff: and ::a.b.c.d forms print their last 32 bits dotted.
    const Ipv6Case cases[] = {
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}, "::ffff:192.0.2.1"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0, 0, 0, 0, 0, 0, 0x0102, 0x0304}, "::1.2.3.4"},
        {{0xfe80, 0, 0, 0, 0x1, 0x2, 0x3, 0x4}, "fe80::1:2:3:4"},
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},
        {{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6::"},
        {{0xABCD, 0x0EF0, 0, 0, 0, 0, 0, 0}, "abcd:ef0::"},
        {{0, 0, 1, 0, 0, 0, 1, 0}, "0:0:1::1:0"},
    };
    for (const Ipv6Case& c : cases)
        EXPECT_EQ(Ipv6Text(c.groups), c.text);
}

TEST(SocketToolsTest, AddressPrintersRefuseSmallBuffers)
{
    const uint8_t ipv4[4] = {1, 2, 3, 4};
    char buffer[46];
    errno = 0;
    EXPECT_EQ(IPv4ToText(ipv4, buffer, 7), nullptr);
    EXPECT_EQ(errno, 28);
    ASSERT_NE(IPv4ToText(ipv4, buffer, 8), nullptr);
    EXPECT_STREQ(buffer, "1.2.3.4");

    const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    errno = 0;
    // "::1" likewise needs four bytes including the terminator.
    EXPECT_EQ(IPv6ToText(loopback6, buffer, 3), nullptr);
    EXPECT_EQ(errno, 28);
    EXPECT_STREQ(IPv6ToText(loopback6, buffer, 4), "::1");

    errno = 0;
    // An unknown family fails with errno 22 (EINVAL). Families 2 and 23 select the IPv4 and IPv6
    // printers respectively.
    EXPECT_EQ(AddressToText(99, ipv4, buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(errno, 22);
    EXPECT_STREQ(AddressToText(2, ipv4, buffer, sizeof(buffer)), "1.2.3.4");
    EXPECT_STREQ(AddressToText(23, loopback6, buffer, sizeof(buffer)), "::1");
}

TEST(SocketToolsTest, SockAddrToTextAndResolveHost)
{
    EXPECT_EQ(SockAddrToText(nullptr), "");
    xstring text;
    ASSERT_TRUE(ResolveHost("127.0.0.1", text));
    EXPECT_EQ(text, "127.0.0.1");
    ASSERT_TRUE(ResolveHost("localhost", text));
    EXPECT_EQ(text, "127.0.0.1");
    // A name the resolver rejects without asking a name server.
    EXPECT_FALSE(ResolveHost("bad host!", text));
}

TEST(SocketToolsTest, HostAddressesOfLocalhost)
{
    TSocketLibrary& library = TSocketLibrary::Instance();
    EXPECT_TRUE(library.IsStarted());
    const std::vector<xstring> addresses = library.GetHostAddresses("localhost", 2);
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses.front(), "127.0.0.1");
    EXPECT_TRUE(library.GetHostAddresses("bad host!", 2).empty());
}

TEST(SocketToolsTest, ChecksumOfKnownPacketAndValidation)
{
    // RFC 1071 example words 0001 f203 f4f5 f6f7: sum ddf2, checksum 220d.
    const uint8_t words[8] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(IcmpChecksum(words, 8), 0x220d);
    // With no words the sum is zero, and its one's complement is 0xFFFF. A zero-length buffer
    // never counts as valid.
    EXPECT_EQ(IcmpChecksum(words, 0), 0xFFFF);
    EXPECT_FALSE(IcmpChecksumValid(words, 0));

    uint8_t packet[TPingReport::RequestSize];
    TPingReport::BuildRequest(packet, 0x1234, 3);
    // Byte 0 is the echo-request type, bytes 6 and 7 hold the sequence big-endian (3 becomes 0,
    // 3), and the data starts at byte 8.
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[6], 0);
    EXPECT_EQ(packet[7], 3);
    EXPECT_EQ(packet[8], 'x');
    EXPECT_TRUE(IcmpChecksumValid(packet, sizeof(packet)));
    // Flipping one data bit must break the checksum check.
    packet[10] ^= 1;
    EXPECT_FALSE(IcmpChecksumValid(packet, sizeof(packet)));
}

// An echo reply as the network delivers it: 20-byte IPv4 header, then the ICMP message.
std::vector<uint8_t> MakeReply(const uint8_t (&request)[TPingReport::RequestSize], uint8_t type, uint8_t ttl)
{
    // Offset 20 is where the ICMP message starts, right after the IPv4 header.
    std::vector<uint8_t> reply(TPingReport::IpHeaderSize + TPingReport::RequestSize, 0);
    // 0x45 means IPv4 with a five-word header. Byte 8 of the IPv4 header is the TTL.
    reply[0] = 0x45;
    reply[8] = ttl;
    std::memcpy(reply.data() + 20, request, sizeof(request));
    reply[20] = type;
    // The checksum field must be zero while the checksum is computed. The result is then stored
    // big-endian at ICMP offsets 2 and 3.
    reply[22] = reply[23] = 0;
    const uint16_t checksum = IcmpChecksum(reply.data() + 20, TPingReport::RequestSize);
    reply[22] = uint8_t(checksum >> 8);
    reply[23] = uint8_t(checksum);
    return reply;
}

TEST(SocketToolsTest, PingJudgesRepliesByTypeIdSequenceChecksumAndData)
{
    uint8_t request[TPingReport::RequestSize];
    TPingReport::BuildRequest(request, 77, 1);
    const std::vector<uint8_t> good = MakeReply(request, 0, 64);
    EXPECT_TRUE(TPingReport::IsReplyTo(good.data(), int(good.size()), request));

    // The request itself (as seen on loopback) is no reply.
    const std::vector<uint8_t> echo = MakeReply(request, 8, 64);
    EXPECT_FALSE(TPingReport::IsReplyTo(echo.data(), int(echo.size()), request));

    // A reply to another request (other sequence) is not correct either.
    uint8_t other[TPingReport::RequestSize];
    TPingReport::BuildRequest(other, 77, 2);
    const std::vector<uint8_t> stranger = MakeReply(other, 0, 64);
    EXPECT_FALSE(TPingReport::IsReplyTo(stranger.data(), int(stranger.size()), request));

    std::vector<uint8_t> broken = good;
    // Corrupting the last data byte fails the checksum, and dropping it shortens the packet.
    // Either change must be rejected.
    broken.back() ^= 0x01;
    EXPECT_FALSE(TPingReport::IsReplyTo(broken.data(), int(broken.size()), request));
    EXPECT_FALSE(TPingReport::IsReplyTo(good.data(), int(good.size()) - 1, request));
}

TEST(SocketToolsTest, PingRoundTripAcrossTheMinute)
{
    // Arguments are seconds and milliseconds of send and receive. From 59.900 to 1.100 wraps past
    // the minute: 0.1 s + 1.1 s = 1200 ms.
    EXPECT_EQ(TPingReport::RoundTrip(59, 900, 1, 100), 1200);
    EXPECT_EQ(TPingReport::RoundTrip(10, 500, 11, 700), 1200);
    EXPECT_EQ(TPingReport::RoundTrip(10, 500, 10, 503), 3);
}

TEST(SocketToolsTest, PingReportTexts)
{
    std::ostringstream none;
    TPingReport silent(none);
    for (int i = 0; i < 4; ++i)
        silent.TimedOut();
    silent.Summary();
    // Each timeout counts as sent and lost. With nothing received, no minimum, maximum or average
    // line is printed.
    EXPECT_EQ(none.str(), "request timed out\r\nrequest timed out\r\nrequest timed out\r\nrequest timed out\r\n"
                          "\n\r\npackets: sent = 4, received = 0, lost = 4 (100% loss)\r\n\r\n");

    std::ostringstream some;
    // Sent counts all four outcomes, but only the two replies count as received, so a not-correct
    // reply is a loss. The average is (3 + 1200) / 2 = 601.5.
    TPingReport report(some);
    report.Header("localhost", "127.0.0.1");
    report.Reply("127.0.0.1", 32, 3, 64);
    report.NotCorrect();
    report.Reply("127.0.0.1", 32, 1200, 64);
    report.TimedOut();
    report.Summary();
    EXPECT_EQ(some.str(), "pinging localhost [127.0.0.1] with 32 bytes of data \r\n\r\n\n"
                          "reply from 127.0.0.1: bytes = 32, time =    3ms, TTL = 64\r\n"
                          "the echo reply is not correct!\r\n"
                          "reply from 127.0.0.1: bytes = 32, time = 1200ms, TTL = 64\r\n"
                          "request timed out\r\n"
                          "\n\r\npackets: sent = 4, received = 2, lost = 2 (50% loss)\r\n"
                          "minimum = 3ms, maximum = 1200ms, average = 601.5ms\r\n\r\n");
}

TEST(SocketToolsTest, PingRefusesIPv6AndUnknownHosts)
{
    std::ostringstream ipv6;
    EXPECT_EQ(Ping("::1", ipv6), -1);
    EXPECT_EQ(ipv6.str(), "sorry, ipv6 not yet supported\r\n\n");

    std::ostringstream unknown;
    EXPECT_EQ(Ping("bad host!", unknown), -1);
    EXPECT_EQ(unknown.str(), "host 'bad host!' not found\r\n\n");
}

bool CanOpenRawSocket()
{
    // Probes whether this user may open an ICMP raw socket at all.
    const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw < 0)
        return false;
    ::close(raw);
    return true;
}

TEST(SocketToolsTest, PingLoopbackGetsFourReplies)
{
    if (!CanOpenRawSocket())
        GTEST_SKIP() << "no raw sockets for this user";
    InitSocketTools();
    std::ostringstream out;
    EXPECT_EQ(Ping("127.0.0.1", out), 0);
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("pinging 127.0.0.1 [127.0.0.1] with 32 bytes of data \r\n\r\n\n", 0), 0u) << text;
    size_t replies = 0;
    // Advancing from at + 1 counts every occurrence of the reply line, including neighbouring
    // ones.
    for (size_t at = text.find("reply from 127.0.0.1: bytes = 32, time = "); at != std::string::npos;
         at = text.find("reply from 127.0.0.1: bytes = 32, time = ", at + 1))
        ++replies;
    EXPECT_EQ(replies, 4u) << text;
    EXPECT_NE(text.find("packets: sent = 4, received = 4, lost = 0 (0% loss)\r\nminimum = "), std::string::npos)
        << text;
    EXPECT_EQ(text.find("not correct"), std::string::npos) << text;
}

// Drops the right to raw sockets in this process (a forked child).
bool DropRawSocketRight()
{
    // Version 3 of the capability interface uses two 32-bit data words. CAP_NET_RAW / 32 picks the
    // word and CAP_NET_RAW % 32 picks the bit.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Both effective and permitted are cleared, so the process cannot raise the right again.
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

TEST(SocketToolsTest, PingWithoutRawSocketRightSaysNotAllowed)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        // The child reports either "cannot drop" or Ping's output, followed by "|" and Ping's
        // return value. It leaves with _exit so that no test-framework teardown runs in the child.
        std::string text = "cannot drop";
        int result = 0;
        if (DropRawSocketRight()) {
            std::ostringstream out;
            result = Ping("127.0.0.1", out);
            text = out.str();
        }
        text += "|" + std::to_string(result);
        [[maybe_unused]] const ssize_t written = write(pipeEnds[1], text.data(), text.size());
        _exit(0);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Capabilities that cannot be dropped make the expected message impossible here, so the test
    // skips.
    if (text.rfind("cannot drop", 0) == 0)
        GTEST_SKIP() << "capabilities cannot be changed here";
    EXPECT_EQ(text, "pinging 127.0.0.1 [127.0.0.1] with 32 bytes of data \r\n\r\n\n"
                    "sorry, not allowed (check user rights)\r\n\n|10013");
}

} // namespace
