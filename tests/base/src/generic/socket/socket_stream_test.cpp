/*
 * Tests a server's streamed send (WriteStream), which pulls bytes from a source object and sends
 * them between ordinary writes. The tests check that the bytes arrive in order and are pulled only
 * as fast as the peer reads. They also check that a failing source ends the connection, that
 * close-after-send ends it at the source's end, and that an invalid handle or null source is
 * refused. TPatternSource writes letters keyed by absolute offset and publishes its running total
 * through a shared atomic, and Pattern rebuilds the expected text at any offset.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "socket_test_support.h"

namespace {

using sockettest::TPeer;
using sockettest::TServerWithPeer;

// Counted bytes of a repeating pattern; fails after failAt bytes when that is set. Notes the
// most bytes produced ahead of what the peer has read so far.
class TPatternSource : public TSendSource {
public:
    TPatternSource(uint64_t total, std::atomic<uint64_t>& produced, uint64_t failAt = 0)
        : Total(total), Produced(produced), FailAt(failAt)
    {
    }
    int64_t Read(char* buffer, uint32_t size) override
    {
        // Once Done reaches FailAt, every later call returns -1; the check runs before filling, so
        // the bytes given may pass FailAt by up to one buffer.
        if (FailAt != 0 && Done >= FailAt)
            return -1;
        // count is 0 once Total bytes are out, so later calls return 0.
        const uint64_t count = std::min<uint64_t>(size, Total - Done);
        for (uint64_t i = 0; i < count; ++i)
            buffer[i] = char('a' + (Done + i) % 26);
        Done += count;
        // Published after every read so the test thread sees how far the source has run ahead of
        // the peer.
        Produced = Done;
        return int64_t(count);
    }

private:
    uint64_t Total;
    uint64_t Done = 0;
    std::atomic<uint64_t>& Produced;
    uint64_t FailAt;
};

// Pattern(28, 3) is "cde", the letters the source wrote at offsets 28 to 30.
std::string Pattern(uint64_t from, size_t count)
{
    std::string text(count, ' ');
    for (size_t i = 0; i < count; ++i)
        text[i] = char('a' + (from + i) % 26);
    return text;
}


TEST(TSocketStreamTest, SourceGoesOutInOrderAndOnlyAsFastAsThePeerReads)
{
    // 32 MiB, far more than the socket buffers hold, so any source running far ahead of the reader
    // shows in mostAhead.
    constexpr uint64_t Total = 32ull * 1024 * 1024;
    TServerWithPeer fixture;
    ASSERT_NE(fixture.Socket, -1);
    std::atomic<uint64_t> produced{0};
    EXPECT_TRUE(fixture.Server.Write(fixture.Connection, std::string("head:")));
    EXPECT_TRUE(fixture.Server.WriteStream(fixture.Connection, std::make_unique<TPatternSource>(Total, produced)));
    EXPECT_TRUE(fixture.Server.Write(fixture.Connection, std::string(":tail")));

    EXPECT_EQ(fixture.Peer.Read(5), "head:");
    uint64_t received = 0;
    uint64_t mostAhead = 0;
    bool same = true;
    while (received < Total) {
        const std::string piece = fixture.Peer.Read(std::min<uint64_t>(256 * 1024, Total - received));
        if (piece.empty())
            break;
        same = same && piece == Pattern(received, piece.size());
        received += piece.size();
        // The min keeps the unsigned difference from wrapping when a fresh load is below received.
        mostAhead = std::max(mostAhead, produced.load() - std::min(produced.load(), received));
    }
    EXPECT_EQ(received, Total);
    EXPECT_TRUE(same);
    // Never more than a few pieces beyond what the peer took (the socket buffers hold some).
    EXPECT_LT(mostAhead, 8u * 1024 * 1024);
    EXPECT_EQ(fixture.Peer.Read(5), ":tail");
}

TEST(TSocketStreamTest, FailingSourceClosesTheConnectionAfterTheBytesItGave)
{
    TServerWithPeer fixture;
    ASSERT_NE(fixture.Socket, -1);
    std::atomic<uint64_t> produced{0};
    EXPECT_TRUE(fixture.Server.WriteStream(fixture.Connection,
                                           std::make_unique<TPatternSource>(1000000, produced, 100000)));
    const std::string got = fixture.Peer.Read(1000000);
    // All 100000 bytes before the failure must arrive; fewer than a million shows the close came
    // before the rest.
    EXPECT_GE(got.size(), 100000u);
    EXPECT_LT(got.size(), 1000000u);
    EXPECT_TRUE(fixture.Server.Events.WaitFor([&] { return fixture.Server.GetConnectionCount() == 0; }));
}

TEST(TSocketStreamTest, CloseAfterSendEndsTheConnectionAtTheSourceEnd)
{
    TServerWithPeer fixture;
    ASSERT_NE(fixture.Socket, -1);
    std::atomic<uint64_t> produced{0};
    EXPECT_TRUE(
        fixture.Server.WriteStream(fixture.Connection, std::make_unique<TPatternSource>(70000, produced), true));
    EXPECT_EQ(fixture.Peer.Read(70000), Pattern(0, 70000));
    EXPECT_TRUE(fixture.Peer.WaitClosed());
    // A default handle and a null source are each refused with false.
    EXPECT_FALSE(fixture.Server.WriteStream(TConnectionHandle{}, std::make_unique<TPatternSource>(1, produced)));
    EXPECT_FALSE(fixture.Server.WriteStream(fixture.Connection, nullptr));
}

} // namespace
