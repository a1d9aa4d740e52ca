#pragma once
// Hex and character dumps of device packets and the arrival lines of their chunks.
#include <cstdint>
#include <memory>

#include "generic/string/xstring.h"
#include "platform/critical_section.h"
#include "project/packets/physical_packet.h"

class TLog;

// Dump level of packet bytes; off unless a device's log asks for it.
constexpr int32_t LOG_LEVEL_PACKET_DUMP = 8;
// Most bytes one dump shows; the rest is counted in one line.
constexpr uint32_t kMaxDumpBytes = 4096;

class TLogPacket {
public:
    explicit TLogPacket(TLog* log) : Log(log), Lock(std::make_unique<platform::TCriticalSection>()) {}
    TLogPacket(const TLogPacket&) = delete;
    TLogPacket& operator=(const TLogPacket&) = delete;
    virtual ~TLogPacket() = default;

    // Lines of up to 8 bytes (hex, then control names or the characters), then a dash line
    // with the name, all at level 8 with the mask; the lines of two dumps never mix.
    virtual void LogPacket(const uint8_t* bytes, uint32_t length, const xstring& name, uint64_t mask);

    TLog* GetLog() const { return Log; }

protected:
    TLog* Log;
    std::unique_ptr<platform::TCriticalSection> Lock;
};

// Dumps the consumed bytes of the packet (when mask is not 0) and drops them; then, when
// asked, the arrival lines of its chunks.
void LogPhysicalPacket(TIncomingPhysicalPacket& packet, TLogPacket* packetLog, uint64_t mask, bool withBlocks);

// "block NN: received N bytes at time" per chunk (only the first and the last when there are
// more than limit), then a dash line; nothing for fewer than two chunks.
void LogPacketBlocks(const TIncomingPhysicalPacket& packet, TLog* log, uint32_t limit);
