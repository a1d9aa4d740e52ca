/*
 * Writes packet bytes as aligned hex-and-character lines under a lock, caps each dump at
 * kMaxDumpBytes, and logs the arrival lines of a packet's chunks. LogPhysicalPacket ties both
 * together: it dumps the consumed bytes through the packet log and compacts the packet. It then
 * writes the chunk lines to that packet log's TLog.
 */
#include "project/packets/packet_log.h"

#include <algorithm>
#include <string>

#include "generic/exception/shared_lock.h"
#include "generic/log/log.h"
#include "generic/log/log_entry.h"
#include "generic/string/xstream.h"

namespace {

constexpr uint32_t kBytesPerLine = 8;
constexpr const char* kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS ", "HT ", "LF ", "VT ", "FF ", "CR ", "SO ", "SI ",
                                           "DLE", "XON", "DC2", "XOF", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM ", "SUB", "ESC", "FS ", "GS ", "RS ", "US "};
const std::string kDashLine(80, '-');

std::string DumpLine(const uint8_t* bytes, uint32_t count, uint32_t width)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string line;
    for (uint32_t i = 0; i < count; ++i) {
        line += ' ';
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 0x0F];
        line += ' ';
    }
    // Pads short lines so the character column lines up with full ones: width 8 with 3 bytes adds
    // 5 * 4 + 10 = 30 spaces.
    line.append((width - count) * 4 + 10, ' ');
    for (uint32_t i = 0; i < count; ++i) {
        // Codes below 0x20 use their three-letter names; all others, including bytes above 0x7F,
        // are written raw between angle brackets.
        if (bytes[i] < 0x20) {
            line += kControlNames[bytes[i]];
            line += ' ';
        } else {
            line += '<';
            line += static_cast<char>(bytes[i]);
            line += "> ";
        }
    }
    return line;
}

} // namespace

void TLogPacket::LogPacket(const uint8_t* bytes, uint32_t length, const xstring& name, uint64_t mask)
{
    scope_lock lock(Lock);
    if (!Log)
        return;
    // The pad width follows the packet, so a 3-byte packet pads to 3 bytes, not to 8.
    const uint32_t width = std::min(kBytesPerLine, length);
    const uint32_t shown = std::min(length, kMaxDumpBytes);
    // With null bytes no hex lines come out, but the count and dash lines still do. A length of
    // 5000 shows 4096 bytes in 512 lines, then reports 904 more bytes.
    for (uint32_t offset = 0; bytes && offset < shown; offset += kBytesPerLine) {
        const uint32_t count = std::min(kBytesPerLine, shown - offset);
        Log->Log(xstring(DumpLine(bytes + offset, count, width)), LOG_LEVEL_PACKET_DUMP, mask);
    }
    if (shown < length)
        Log->Log(xstring(" ... " + std::to_string(length - shown) + " more bytes not shown"), LOG_LEVEL_PACKET_DUMP,
                 mask);
    Log->Log(xstring(name.empty() ? kDashLine : kDashLine + " ^ " + name), LOG_LEVEL_PACKET_DUMP, mask);
}

void LogPhysicalPacket(TIncomingPhysicalPacket& packet, TLogPacket* packetLog, uint64_t mask, bool withBlocks)
{
    if (packet.Data() && packet.Consumed() > 0) {
        packet.LimitConsumed();
        if (mask != 0 && packetLog)
            packetLog->LogPacket(packet.Data(), packet.Consumed(),
                                 packet.Name.empty() ? xstring("unknown packet") : packet.Name, mask);
        // Compact runs after the dump, which reads Data and Consumed.
        packet.Compact();
    }
    if (withBlocks)
        LogPacketBlocks(packet, packetLog ? packetLog->GetLog() : nullptr, 10);
}

void LogPacketBlocks(const TIncomingPhysicalPacket& packet, TLog* log, uint32_t limit)
{
    const size_t n = packet.Blocks.size();
    if (!log || n < 2)
        return;
    uint32_t largest = 0;
    for (const auto& block : packet.Blocks)
        largest = std::max(largest, block.Count);
    // Every count is padded to the digits of the largest: a largest of 1500 gives 4, so 12 prints
    // as 0012.
    const int countWidth = static_cast<int>(std::to_string(largest).size());
    size_t i = 0;
    for (const auto& block : packet.Blocks) {
        ++i;
        // With n at 15 and limit at 10, only blocks 1 and 15 are written, and the numbering keeps
        // their real positions.
        if (n > limit && i != 1 && i != n)
            continue;
        std::string line;
        AppendFormat(line, "block %02zu: received %0*u bytes at ", i, countWidth, block.Count);
        line += block.Time.Format("%Y.%m.%d %H:%M:%S.%s");
        log->Log(xstring(line), 7, LOG_MAIN_CHANNEL);
    }
    log->Log(xstring(kDashLine), 7, LOG_MAIN_CHANNEL);
}
