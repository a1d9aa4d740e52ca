/*
 * Checks TDataReceived, one piece of bytes received on a socket. The constructor copies the bytes
 * into a buffer the piece owns, puts a zero byte after them and stamps an Id. The copy constructor
 * duplicates the fields and the buffer, and Join appends more bytes. NextId hands out Ids, and
 * IdAfter steps them, wrapping past the largest int32_t back to 1; Ids drawn on several threads at
 * once must stay unique. Null input and copying an empty piece throw TMyException, and stderr is
 * captured around those cases.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "generic/exception/myexception.h"
#include "generic/http/datareceived.h"

TEST(TDataReceivedTest, CopiesBytesWithZeroAfterThem)
{
    TDataReceived piece(7, "abc", 3);
    EXPECT_EQ(piece.State, 0);
    EXPECT_EQ(piece.DetectorState, 1);
    EXPECT_EQ(piece.Socket, 7);
    EXPECT_EQ(piece.Length, 3u);
    // Four bytes are compared, so the zero byte after the three copied ones is checked too.
    EXPECT_EQ(std::string(piece.Data.get(), 4), std::string("abc\0", 4));
    TDataReceived empty(7, "", 0);
    // With zero length no buffer is made at all, which is why copying this kind of piece throws in
    // the null test below.
    EXPECT_EQ(empty.Data, nullptr);
    EXPECT_EQ(empty.Length, 0u);
}

TEST(TDataReceivedTest, IdsFollowEachOther)
{
    TDataReceived first(1, "a", 1);
    TDataReceived second(1, "b", 1);
    EXPECT_GT(first.Id, 0);
    EXPECT_EQ(second.Id, TDataReceived::IdAfter(first.Id));
}

TEST(TDataReceivedTest, IdWrapsToOne)
{
    const struct {
        int32_t id;
        int32_t next;
    } cases[] = {{0, 1}, {1, 2}, {0x7FFFFFFD, 0x7FFFFFFE}, {0x7FFFFFFE, 0x7FFFFFFF}, {0x7FFFFFFF, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TDataReceived::IdAfter(c.id), c.next) << c.id;
}

TEST(TDataReceivedTest, IdsAreUniqueAcrossThreads)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 5000;
    std::vector<std::vector<int32_t>> taken(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&taken, t] {
            for (int i = 0; i < PerThread; ++i)
                taken[t].push_back(TDataReceived::NextId());
        });
    for (auto& worker : workers)
        worker.join();
    std::set<int32_t> all;
    for (const auto& ids : taken)
        all.insert(ids.begin(), ids.end());
    // The set holds 4 × 5000 = 20000 entries only if no Id was handed out twice.
    EXPECT_EQ(all.size(), size_t(Threads * PerThread));
}

TEST(TDataReceivedTest, NullDataThrows)
{
    testing::internal::CaptureStderr();
    try {
        TDataReceived piece(1, nullptr, 0);
        FAIL();
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "byte");
        EXPECT_EQ(e.Function(), "TDataReceived");
    }
    TDataReceived empty(1, "", 0);
    try {
        TDataReceived copy(empty);
        FAIL();
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "Received->Data");
    }
    testing::internal::GetCapturedStderr();
}

TEST(TDataReceivedTest, CopyKeepsFieldsAndBytes)
{
    TDataReceived piece(3, "xyz", 3);
    piece.State = 1;
    piece.DetectorState = 4;
    TDataReceived copy(piece);
    EXPECT_EQ(copy.Id, piece.Id);
    EXPECT_EQ(copy.State, 1);
    EXPECT_EQ(copy.DetectorState, 4);
    EXPECT_EQ(copy.Socket, 3);
    EXPECT_EQ(std::string(copy.Data.get(), 4), std::string("xyz\0", 4));
    EXPECT_NE(copy.Data.get(), piece.Data.get());
}

TEST(TDataReceivedTest, JoinAppendsAndCountsAsNew)
{
    TDataReceived piece(3, "ab", 2);
    piece.DetectorState = 4;
    const int32_t oldId = piece.Id;
    std::string expected = "ab";
    // A thousand appends make the buffer grow many times; the content and the trailing zero must
    // survive every regrowth, and the piece must count as new, with DetectorState back at 1.
    for (int i = 0; i < 1000; ++i) {
        piece.Join("cd", 2);
        expected += "cd";
    }
    EXPECT_EQ(std::string(piece.Data.get(), piece.Length), expected);
    EXPECT_EQ(piece.Data[piece.Length], 0);
    EXPECT_EQ(piece.DetectorState, 1);
    EXPECT_NE(piece.Id, oldId);
}
