#pragma once
// TPingReport: the echo packets of Ping and the texts of its report.
#include <cstdint>
#include <ostream>
#include <string>

class TPingReport {
public:
    static constexpr int Requests = 4;
    static constexpr int DataSize = 32;
    static constexpr int RequestSize = 8 + DataSize;
    static constexpr int IpHeaderSize = 20;

    explicit TPingReport(std::ostream& out) : Out(out) {}

    void Header(const std::string& host, const std::string& address);
    void TimedOut();
    void NotCorrect();
    void Reply(const std::string& address, int dataLength, int milliseconds, int ttl);
    // The closing lines with the counts and, after a reply, the times.
    void Summary();

    // Echo request: type 8, code 0, checksum, identifier (as stored on this machine), sequence
    // high byte first, then DataSize bytes 'x'.
    static void BuildRequest(uint8_t (&packet)[RequestSize], uint16_t identifier, uint16_t sequence);
    // True when reply (an IPv4 packet with a 20-byte header) is the echo reply of request.
    static bool IsReplyTo(const uint8_t* reply, int length, const uint8_t (&request)[RequestSize]);
    // Milliseconds between two clock readings given as second of the minute and millisecond.
    static int RoundTrip(int sendSecond, int sendMillisecond, int receiveSecond, int receiveMillisecond);

private:
    std::ostream& Out;
    int Received = 0;
    int Minimum = 0;
    int Maximum = 0;
    int64_t Sum = 0;
};
