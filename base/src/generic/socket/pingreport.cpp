/*
 * Writes a ping report to a stream and builds and checks ICMP echo packets. Reply adds each round
 * trip to Minimum, Maximum, Sum and Received, and Summary reads them for the closing totals.
 * BuildRequest fills a request, IsReplyTo matches a received IPv4 packet against it, and RoundTrip
 * turns two clock readings into milliseconds.
 */
#include "generic/socket/pingreport.h"

#include <algorithm>
#include <cstring>
#include <iomanip>

#include "generic/socket/sockettools.h"

void TPingReport::Header(const std::string& host, const std::string& address)
{
    Out << "pinging " << host << " [" << address << "] with " << DataSize << " bytes of data \r\n\r\n\n";
}

void TPingReport::TimedOut() { Out << "request timed out\r\n"; }

void TPingReport::NotCorrect() { Out << "the echo reply is not correct!\r\n"; }

void TPingReport::Reply(const std::string& address, int dataLength, int milliseconds, int ttl)
{
    Out << "reply from " << address << ": bytes = " << dataLength << ", time = " << std::setw(4) << milliseconds
        << "ms, TTL = " << ttl << "\r\n";
    // The first reply sets both bounds; later ones only widen them, so replies of 30, 10 and 50 ms
    // give 10 and 50.
    Minimum = Received ? std::min(Minimum, milliseconds) : milliseconds;
    Maximum = Received ? std::max(Maximum, milliseconds) : milliseconds;
    Sum += milliseconds;
    ++Received;
}

void TPingReport::Summary()
{
    const int lost = Requests - Received;
    // With four requests each lost one counts 25%, so one lost shows 25% loss.
    Out << "\n"
        << "\r\npackets: sent = " << Requests << ", received = " << Received << ", lost = " << lost << " ("
        << lost * 25 << "% loss)"
        << "\r\n";
    // With no reply there is no average, and dividing by zero is avoided.
    if (Received > 0)
        Out << "minimum = " << Minimum << "ms, maximum = " << Maximum
            << "ms, average = " << double(Sum) / Received << "ms"
            << "\r\n";
    Out << "\r\n";
}

void TPingReport::BuildRequest(uint8_t (&packet)[RequestSize], uint16_t identifier, uint16_t sequence)
{
    // The zeroed checksum field is needed, since the checksum is computed over the whole packet.
    std::memset(packet, 0, sizeof(packet));
    packet[0] = 8;
    std::memcpy(packet + 4, &identifier, sizeof(identifier));
    packet[6] = uint8_t(sequence >> 8);
    packet[7] = uint8_t(sequence);
    std::memset(packet + 8, 'x', DataSize);
    const uint16_t checksum = IcmpChecksum(packet, RequestSize);
    packet[2] = uint8_t(checksum >> 8);
    packet[3] = uint8_t(checksum);
}

bool TPingReport::IsReplyTo(const uint8_t* reply, int length, const uint8_t (&request)[RequestSize])
{
    if (length < IpHeaderSize + RequestSize)
        return false;
    const uint8_t* icmp = reply + IpHeaderSize;
    // Bytes 4 to 7 hold the identifier and sequence, so a reply to another request or another
    // process does not match.
    return icmp[0] == 0 && std::memcmp(icmp + 4, request + 4, 4) == 0 &&
           IcmpChecksumValid(icmp, length - IpHeaderSize) && length - IpHeaderSize - 8 == DataSize &&
           std::memcmp(icmp + 8, request + 8, DataSize) == 0;
}

int TPingReport::RoundTrip(int sendSecond, int sendMillisecond, int receiveSecond, int receiveMillisecond)
{
    int seconds = receiveSecond - sendSecond;
    // Readings are seconds of the minute: sending at 59.900 and receiving at 0.100 gives 1 second,
    // so 1000 + (100 - 900) = 200 ms.
    if (seconds < 0)
        seconds += 60;
    return seconds * 1000 + (receiveMillisecond - sendMillisecond);
}
