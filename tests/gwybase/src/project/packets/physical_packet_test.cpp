/*
 * Tests TPhysicalPacket's growth, consume and compact steps, and the packet log's dumps, read back
 * from the shared captured log as "level mask text" lines. LogPacket writes eight bytes per line
 * as hex and as names or bracketed characters, then a dashed line carrying "^ name" when a name is
 * given. LogPhysicalPacket dumps the consumed bytes and drops them from the packet, then lists
 * each appended chunk as a block. Each test clears the shared log first.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "gwybase/src/project/packets/captured_log.h"
#include "project/packets/packet_log.h"
#include "project/packets/physical_packet.h"

namespace {

// The shared log, cleared for the test.
TCapturedLog& FreshLog()
{
    TCapturedLog& log = TCapturedLog::Get();
    // Clear only logs a marker, so earlier lines vanish once the marker passes through the writer.
    // Lines() then returns only this test's output.
    log.Clear();
    return log;
}

const std::string kDashes(80, '-');

} // namespace

// Trace: 1 byte gives capacity 256 and 300 bytes give 512. Consuming 298 and compacting leaves
// bytes 298 and 299, stored as 42 and 43.
TEST(PhysicalPacketTest, GrowsInStepsOf256ConsumesAndCompacts)
{
    TPhysicalPacket one;
    const uint8_t byte = 0x41;
    one.Append(&byte, 1);
    EXPECT_EQ(one.Capacity(), 256u);
    // Appending zero bytes leaves the length unchanged.
    one.Append(&byte, 0);
    EXPECT_EQ(one.Length(), 1u);

    TPhysicalPacket many;
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    many.Append(bytes.data(), 300);
    EXPECT_EQ(many.Capacity(), 512u);
    many.Consume(298);
    many.Compact();
    EXPECT_EQ(many.Length(), 2u);
    EXPECT_EQ(many.Data()[0], 298 & 0xFF) << "the unconsumed bytes move to the front";
    EXPECT_EQ(many.Data()[1], 299 & 0xFF);
    many.Consume(5);
    // Consume stops at the length of 2, so asking for 5 consumes 2.
    EXPECT_EQ(many.Consumed(), 2u) << "consume stops at the length";
    many.Compact();
    EXPECT_EQ(many.Length(), 0u);
    EXPECT_EQ(many.Consumed(), 0u);

    TPhysicalPacket single;
    for (int i = 0; i < 257; ++i)
        single.AppendByte(static_cast<uint8_t>(i));
    EXPECT_EQ(single.Capacity(), 512u);
    EXPECT_EQ(single.Data()[256], 0);
    // Free drops the buffer: capacity 0 and null data.
    single.Free();
    EXPECT_EQ(single.Capacity(), 0u);
    EXPECT_EQ(single.Data(), nullptr);
}

// Level 8 and mask 0x200 (512) prefix each line. Control codes appear by name (STX, ETX, DLE) and
// printable bytes in angle brackets. Nine bytes take two lines, and an empty name leaves a bare
// dashed line.
TEST(PacketLogTest, DumpLayoutOfThreeAndNineBytes)
{
    TCapturedLog& log = FreshLog();
    TLogPacket packetLog(&log);
    const uint8_t three[] = {0x02, 0x41, 0x03};
    packetLog.LogPacket(three, 3, "raw packet", 0x200);
    const uint8_t nine[] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x10};
    packetLog.LogPacket(nine, 9, "", 0x200);
    const std::vector<std::string> expected = {
        "8 512  02  41  03           STX <A> ETX ",
        "8 512 " + kDashes + " ^ raw packet",
        "8 512  30  31  32  33  34  35  36  37           <0> <1> <2> <3> <4> <5> <6> <7> ",
        "8 512  10 " + std::string(38, ' ') + "DLE ",
        "8 512 " + kDashes,
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(PacketLogTest, HighBytesAreShownAsCharactersAndLongDumpsAreBounded)
{
    TCapturedLog& log = FreshLog();
    TLogPacket packetLog(&log);
    // kMaxDumpBytes + 100 bytes give kMaxDumpBytes / 8 dump lines, one "100 more bytes not shown"
    // line and the dashed line.
    std::vector<uint8_t> big(kMaxDumpBytes + 100, 0xE9);
    packetLog.LogPacket(big.data(), static_cast<uint32_t>(big.size()), "x", 1);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), kMaxDumpBytes / 8 + 2);
    // A byte above 0x7F is written raw inside the brackets.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), std::string("<\xE9> "));
    EXPECT_EQ(lines[kMaxDumpBytes / 8], "8 1  ... 100 more bytes not shown");
}

TEST(PacketLogTest, PhysicalPacketDumpDropsConsumedBytesAndLogsBlocks)
{
    TCapturedLog& log = FreshLog();
    TLogPacket packetLog(&log);
    TIncomingPhysicalPacket packet;
    const uint8_t chunk[] = {0x41, 0x42};
    // Eleven 1-byte chunks and one 2-byte chunk make 13 bytes in 12 blocks.
    for (int i = 0; i < 12; ++i)
        packet.Append(chunk, i == 11 ? 2 : 1);
    ASSERT_EQ(packet.Blocks.size(), 12u);
    packet.Consume(3);
    // Only the 3 consumed bytes are dumped, under the name "unknown packet". They are then
    // removed, leaving 10 bytes and nothing consumed. Block lines use level 7 and mask 256, with
    // two-digit block numbers and a fixed-width time.
    LogPhysicalPacket(packet, &packetLog, 4, true);
    EXPECT_EQ(packet.Length(), 10u);
    EXPECT_EQ(packet.Consumed(), 0u);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "8 4  41  41  41           <A> <A> <A> ");
    EXPECT_EQ(lines[1], "8 4 " + kDashes + " ^ unknown packet");
    EXPECT_EQ(lines[2].substr(0, 35), "7 256 block 01: received 1 bytes at");
    EXPECT_EQ(lines[3].substr(0, 35), "7 256 block 12: received 2 bytes at");
    EXPECT_EQ(lines[3].size(), std::string("7 256 block 12: received 2 bytes at 2026.01.01 00:00:00.000").size());
    EXPECT_EQ(lines[4], "7 256 " + kDashes);

    log.Clear();
    TCapturedLog& quiet = log;
    TLogPacket quietLog(&quiet);
    TIncomingPhysicalPacket whole;
    whole.Append(chunk, 2);
    whole.Consume(2);
    // Mask 0 dumps nothing and a single chunk lists no blocks, so the log stays empty while the
    // consumed bytes are still dropped.
    LogPhysicalPacket(whole, &quietLog, 0, true);
    EXPECT_EQ(whole.Length(), 0u);
    EXPECT_TRUE(quiet.Lines().empty()) << "mask 0 dumps nothing; one chunk gives no block lines";
}

// Block sizes are padded to the widest, 120, so 7 prints as "007". A dashed line closes the list.
TEST(PacketLogTest, BlockCountsArePaddedToTheLargest)
{
    TCapturedLog& log = FreshLog();
    TIncomingPhysicalPacket packet;
    std::vector<uint8_t> bytes(120, 1);
    packet.Append(bytes.data(), 7);
    packet.Append(bytes.data(), 120);
    LogPacketBlocks(packet, &log, 10);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 36), "7 256 block 01: received 007 bytes a");
    EXPECT_EQ(lines[1].substr(0, 36), "7 256 block 02: received 120 bytes a");
}
