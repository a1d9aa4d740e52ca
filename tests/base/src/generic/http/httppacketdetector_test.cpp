/*
 * Drives THttpPacketDetector through a fixture: bytes are appended per socket as pieces, Process
 * is run on one socket, and each test checks the result code, the id and the THttpIncoming handed
 * back, and the pieces left behind. As these cases use it, Process gives 3 when the socket has no
 * pieces, 0 while more bytes are needed, 1 with a complete message, and 2 when the first piece
 * cannot begin one. Process leaves pieces queued; they go only through DeletePacket, DropPacket or
 * ShrinkPacketsTo. Pieces of one socket are kept apart from another's.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generic/http/httppacketdetector.h"

namespace {

class THttpPacketDetectorTest : public testing::Test {
protected:
    // Returns the id of the last piece of the socket, which right after Append is the piece just
    // added, so a test can compare it with the Id that Process reports.
    int32_t Add(int socket, const std::string& bytes)
    {
        Detector.Append(socket, bytes.data(), uint32_t(bytes.size()));
        std::vector<TDataReceived*> pieces;
        Detector.GetPackets(socket, pieces);
        return pieces.back()->Id;
    }

    int Run(int socket)
    {
        // Message is cleared so that a run giving no message leaves nullptr to check, not the
        // previous run's message; Id is not reset.
        Message.reset();
        return Detector.Process(socket, Message, Id);
    }

    std::vector<TDataReceived*> Pieces(int socket)
    {
        std::vector<TDataReceived*> pieces;
        Detector.GetPackets(socket, pieces);
        return pieces;
    }

    THttpPacketDetector Detector;
    std::unique_ptr<THttpIncoming> Message;
    // -99 shows that Process has not written an id, as the empty-detector test checks.
    int32_t Id = -99;
};

} // namespace

TEST_F(THttpPacketDetectorTest, EmptyDetectorGives3)
{
    EXPECT_EQ(Run(1), 3);
    EXPECT_EQ(Id, -99);
    EXPECT_EQ(Message, nullptr);
}

TEST_F(THttpPacketDetectorTest, CompletePieceGives1AndStays)
{
    const int32_t id = Add(1, "GET /x HTTP/1.1\r\n\r\n");
    ASSERT_EQ(Run(1), 1);
    EXPECT_EQ(Id, id);
    ASSERT_NE(Message, nullptr);
    EXPECT_EQ(Message->State, 0);
    EXPECT_EQ(Message->Path, "/x");
    // Process does not consume the complete piece: it stays until DeletePacket, after which the
    // socket gives 3 again.
    EXPECT_EQ(Pieces(1).size(), 1u);
    Detector.DeletePacket(1);
    EXPECT_EQ(Run(1), 3);
}

TEST_F(THttpPacketDetectorTest, RequestInTwoPiecesGives0Then1)
{
    // Content-Length 5 with only "ab" of the body: the head is complete but 3 body bytes are
    // missing, so the run waits.
    Add(1, "POST /soap HTTP/1.1\r\nContent-Length: 5\r\n\r\nab");
    EXPECT_EQ(Run(1), 0);
    EXPECT_EQ(Message, nullptr);
    EXPECT_EQ(Pieces(1).front()->DetectorState, 4);
    const int32_t second = Add(1, "cde");
    ASSERT_EQ(Run(1), 1);
    // The reported id is that of the piece that completed the message, not of the first piece.
    EXPECT_EQ(Id, second);
    EXPECT_EQ(Message->GetBody(false), "abcde");
    EXPECT_EQ(Message->Path, "/soap");
}

TEST_F(THttpPacketDetectorTest, IncompletePiecesAreJoinedIntoOne)
{
    // None of these three pieces completes a head; the first run joins them into one piece whose
    // id is above the third's.
    Add(1, "GET / HTTP/1.1\r\n");
    Add(1, "Host: a\r\n");
    const int32_t third = Add(1, "Accept: b\r\n");
    EXPECT_EQ(Run(1), 0);
    auto pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0]->DetectorState, 1);
    EXPECT_GT(pieces[0]->Id, third);
    EXPECT_EQ(std::string(pieces[0]->Data.get(), pieces[0]->Length),
              "GET / HTTP/1.1\r\nHost: a\r\nAccept: b\r\n");
    // The joined piece is examined on its own first.
    EXPECT_EQ(Run(1), 0);
    // The second run moves the joined piece from state 1 to 4; only the blank line of the last
    // piece then completes the head.
    EXPECT_EQ(Pieces(1)[0]->DetectorState, 4);
    const int32_t last = Add(1, "\r\n");
    ASSERT_EQ(Run(1), 1);
    EXPECT_EQ(Id, last);
    EXPECT_EQ(Message->GetHeader("Accept:"), "b");
}

// A later piece continues the message of the first, whatever it looks like alone: the rest of
// a body that reads as a request, a head's last line break before the next pipelined request,
// a request line where a header line was due.
TEST_F(THttpPacketDetectorTest, LaterPiecesContinueTheFirstPiecesMessage)
{
    // first is fed and must wait, later is fed next, and result is the expected code. Path and
    // body are checked only for 1, and body only as a prefix. Content-Length 19 is the exact size
    // of "GET /b HTTP/1.1\r\n\r\n", and 21 is that plus "ab".
    const struct {
        std::string first;
        std::string later;
        int result;
        std::string path;
        std::string body;
    } cases[] = {
        {"POST /a HTTP/1.1\r\nContent-Length: 19\r\n\r\n", "GET /b HTTP/1.1\r\n\r\n", 1, "/a",
         "GET /b HTTP/1.1\r\n\r\n"},
        {"POST /a HTTP/1.1\r\nContent-Length: 21\r\n\r\nab", "GET /b HTTP/1.1\r\n\r\n", 1, "/a",
         "abGET /b HTTP/1.1\r\n\r\n"},
        {"GET /a HTTP/1.1\r\nHost: x\r\n", "\r\nGET /b HTTP/1.1\r\n\r\n", 1, "/a", ""},
        {"GET /a HTTP/1.1\r\nHost", "GET /b HTTP/1.1\r\n\r\n", 2, "", ""},
    };
    // Each case gets its own socket, from 11 up, and DeletePacket clears it afterwards.
    int socket = 10;
    for (const auto& c : cases) {
        ++socket;
        Add(socket, c.first);
        EXPECT_EQ(Run(socket), 0) << c.first;
        Add(socket, c.later);
        ASSERT_EQ(Run(socket), c.result) << c.first << c.later;
        if (c.result == 1) {
            EXPECT_EQ(Message->Path, c.path) << c.first;
            EXPECT_EQ(Message->GetBody(false).substr(0, c.body.size()), c.body) << c.first;
        } else {
            EXPECT_EQ(Message, nullptr);
        }
        Detector.DeletePacket(socket);
    }
}

// An unknown method, an empty piece and a negative Content-Length each give 2 with the listed
// state. Every case reuses socket 2, so each must be emptied before the next.
TEST_F(THttpPacketDetectorTest, FirstPieceThatCannotStartGives2)
{
    const struct {
        std::string bytes;
        int state;
    } cases[] = {{"FOO / HTTP/1.1\r\n\r\n", 5},
                 {"", 3},
                 {"POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\nabcd", 5}};
    for (const auto& c : cases) {
        const int32_t id = Add(2, c.bytes);
        EXPECT_EQ(Run(2), 2) << c.bytes;
        EXPECT_EQ(Id, id);
        EXPECT_EQ(Message, nullptr);
        EXPECT_EQ(Pieces(2).front()->DetectorState, c.state);
        // Dropping by the id Process reported empties the socket, so the next case again starts
        // with a first piece.
        Detector.DropPacket(2, Id);
        EXPECT_TRUE(Pieces(2).empty());
    }
}

// A head that comes complete only when pieces are joined is given up at once when no more
// bytes can complete it.
TEST_F(THttpPacketDetectorTest, HeadCompletedByJoiningWithABadLengthGives2)
{
    // The head lacks its blank line until the next piece adds it, so the first run waits.
    Add(2, "POST / HTTP/1.1\r\nContent-Length: -4");
    EXPECT_EQ(Run(2), 0);
    Add(2, "\r\n\r\nabcd");
    EXPECT_EQ(Run(2), 2);
    // Both pieces were joined into one, and that piece's id is the one reported with 2.
    ASSERT_EQ(Pieces(2).size(), 1u);
    EXPECT_EQ(Id, Pieces(2).front()->Id);
    EXPECT_EQ(Pieces(2).front()->DetectorState, 5);
}

TEST_F(THttpPacketDetectorTest, ContinuationWithoutStartWaits)
{
    Add(1, "just some bytes");
    EXPECT_EQ(Run(1), 0);
    EXPECT_EQ(Pieces(1).front()->DetectorState, 2);
}

TEST_F(THttpPacketDetectorTest, ConnectionsStayApart)
{
    Add(1, "GET /one HTTP/1.1\r\n");
    Add(2, "GET /two HTTP/1.1\r\n");
    Add(1, "X: 1\r\n");
    Add(2, "\r\n");
    Add(1, "\r\n");
    auto first = Pieces(1);
    ASSERT_EQ(first.size(), 3u);
    // Ids rise in the order of Append within a socket, even with socket 2's pieces appended
    // between them.
    EXPECT_LT(first[0]->Id, first[1]->Id);
    EXPECT_LT(first[1]->Id, first[2]->Id);
    ASSERT_EQ(Run(2), 1);
    EXPECT_EQ(Message->Path, "/two");
    ASSERT_EQ(Run(1), 1);
    EXPECT_EQ(Message->Path, "/one");
    EXPECT_EQ(Message->GetHeader("X:"), "1");
    Detector.DeletePacket(2);
    EXPECT_TRUE(Pieces(2).empty());
    // Run(1) joined socket 1's three pieces into one, and deleting socket 2 left that piece alone.
    EXPECT_EQ(Pieces(1).size(), 1u);
    EXPECT_EQ(Run(3), 0); // a connection without pieces
}

TEST_F(THttpPacketDetectorTest, ShrinkAndDrop)
{
    const int32_t a = Add(1, "a");
    const int32_t b = Add(1, "b");
    const int32_t c = Add(1, "c");
    const int32_t other = Add(2, "z");
    // ShrinkPacketsTo keeps piece b and those after it and removes the earlier piece a.
    Detector.ShrinkPacketsTo(1, b);
    auto pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0]->Id, b);
    EXPECT_EQ(pieces[1]->Id, c);
    Detector.DropPacket(1, a); // already gone
    Detector.DropPacket(1, other); // other connection's id
    // Neither drop changed anything: an id no longer present and another socket's id are both
    // ignored.
    EXPECT_EQ(Pieces(1).size(), 2u);
    EXPECT_EQ(Pieces(2).size(), 1u);
    Detector.DropPacket(1, c);
    ASSERT_EQ(Pieces(1).size(), 1u);
    EXPECT_EQ(Pieces(1)[0]->Id, b);
}

TEST_F(THttpPacketDetectorTest, GetPacketsJoinsPiecesWithData)
{
    Add(1, "GET / HTTP/1.1\r\n");
    Add(1, "");
    bool joined = true;
    std::unique_ptr<THttpIncoming> message;
    // With the head line and an empty piece, the call returns true but sets joined to false.
    ASSERT_TRUE(Detector.GetPackets(1, message, joined));
    EXPECT_FALSE(joined);
    Add(1, "\r\n");
    ASSERT_TRUE(Detector.GetPackets(1, message, joined));
    EXPECT_TRUE(joined);
    // Once a piece with bytes follows, joined is true and message holds the bytes of all pieces in
    // order.
    EXPECT_EQ(std::string(message->Data.get(), message->Length), "GET / HTTP/1.1\r\n\r\n");
    // For a socket without pieces the call returns false and resets message to null.
    EXPECT_FALSE(Detector.GetPackets(9, message, joined));
    EXPECT_EQ(message, nullptr);
}

TEST_F(THttpPacketDetectorTest, ByteByByteGivesTheSameMessage)
{
    const std::string request = "POST /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world";
    // Every byte is its own piece. Each run before the last must wait, and the last byte completes
    // the 11-byte body.
    for (size_t i = 0; i < request.size(); ++i) {
        Add(4, request.substr(i, 1));
        const int result = Run(4);
        if (i + 1 < request.size()) {
            ASSERT_EQ(result, 0) << i;
        } else {
            ASSERT_EQ(result, 1);
        }
    }
    // The decoded Path has "%20" turned into a space, and the query after '?' goes to Query.
    EXPECT_EQ(Message->Path, "/a b");
    EXPECT_EQ(Message->Query, "x=1");
    EXPECT_EQ(Message->GetBody(false), "hello world");
    // Data keeps the raw bytes of all joined pieces, "%20" included.
    EXPECT_EQ(std::string(Message->Data.get(), Message->Length), request);
}

// Chunk data may hold the bytes of a last chunk: only the chunk sizes end the body. The first
// chunk's size "10" followed by data that begins with CR LF also reads "0\r\n\r\n".
TEST_F(THttpPacketDetectorTest, ChunkDataHoldingAnEndMarkIsPartOfTheBody)
{
    const std::string first = "\r\n0\r\n\r\nmore data";
    // 0x10 is the chunk size written as "10" below, so these 16 bytes are exactly the first
    // chunk's data.
    ASSERT_EQ(first.size(), 0x10u);
    const std::string body = "10\r\n" + first + "\r\n3\r\nend\r\n0\r\n\r\n";
    const std::string message = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
    // Splitting at every offset puts each piece boundary once inside the head, a chunk size and
    // chunk data, each on its own socket.
    for (size_t split = 1; split < message.size(); ++split) {
        SCOPED_TRACE(split);
        const int socket = 100 + int(split);
        Add(socket, message.substr(0, split));
        ASSERT_EQ(Run(socket), 0);
        Add(socket, message.substr(split));
        ASSERT_EQ(Run(socket), 1);
        EXPECT_EQ(Message->GetBody(false), body);
        // GetChunkedBody drops sizes and line breaks, leaving the 16 data bytes followed by "end".
        EXPECT_EQ(Message->GetChunkedBody(), first + "end");
        Detector.DeletePacket(socket);
    }
}

// Many small pieces of one large message: joining in place keeps this linear (a quadratic join
// would copy terabytes here and run into the test time-out).
TEST_F(THttpPacketDetectorTest, ManyPiecesOfOneMessage)
{
    // This constant hides the fixture's Pieces method inside the test; 100000 pieces of 100 bytes
    // make a 10000000-byte body.
    constexpr size_t Pieces = 100000;
    const std::string chunk(100, 'x');
    Add(5, "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(Pieces * chunk.size()) + "\r\n\r\n");
    ASSERT_EQ(Run(5), 0);
    for (size_t i = 0; i < Pieces; ++i) {
        Add(5, chunk);
        const int result = Run(5);
        ASSERT_EQ(result, i + 1 < Pieces ? 0 : 1) << i;
    }
    EXPECT_EQ(Message->ContentLength, int32_t(Pieces * chunk.size()));
    // Same for a head that never ends.
    Detector.DeletePacket(5);
    // After the delete, a head of 100000 header lines never reaches its blank line, and each run
    // must still wait.
    Add(5, "GET / HTTP/1.1\r\n");
    for (size_t i = 0; i < Pieces; ++i) {
        Add(5, "X: y\r\n");
        ASSERT_EQ(Run(5), 0);
    }
}

TEST_F(THttpPacketDetectorTest, MessageBeyondTheCapIsDropped)
{
    // Each piece is 1 MiB; the head announces 100000000 body bytes, so only the detector's size
    // cap can end the loop.
    const std::string piece(1 << 20, 'b');
    Add(6, "POST / HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n");
    ASSERT_EQ(Run(6), 0);
    Add(7, "GET / HTTP/1.1\r\n");
    int result = 0;
    size_t added = 0;
    // The limit of 80 pieces stops the loop if the cap is never reached.
    while (result == 0 && added < 80) {
        Add(6, piece);
        ++added;
        result = Run(6);
    }
    EXPECT_EQ(result, 2);
    EXPECT_EQ(added, 64u); // the head plus 64 MiB is past the cap
    EXPECT_TRUE(Pieces(6).empty());
    // Dropping socket 6's message left socket 7's piece untouched.
    EXPECT_EQ(Pieces(7).size(), 1u);
    // The connection starts afresh.
    Add(6, "GET /again HTTP/1.1\r\n\r\n");
    ASSERT_EQ(Run(6), 1);
    EXPECT_EQ(Message->Path, "/again");
}
