/*
 * Tests the WebSocket frame helpers: the handshake accept value, server frame building, close
 * payloads, and TFrameReader, which turns raw client bytes into TFrameEvent records. Each reader
 * test pushes masked client frames (built by ClientFrame) through Feed, often split into arbitrary
 * pieces, and checks the events that come out. Across the tests, the reader keeps state between
 * Feed calls: a partial header or payload is held until the rest arrives. Once it reports TooBig
 * or ProtocolError it is Failed and gives no further events.
 */
#include "generic/sqlweb/websocketframe.h"

#include <gtest/gtest.h>

#include "web_test_support.h"

namespace {

using WebSocket::TFrameEvent;
using WebSocket::TFrameReader;
using webtest::Bytes;
using webtest::ClientFrame;

TEST(WebSocketFrameTest, AcceptValueOfTheWorkedExample)
{
    // The key and the expected value are the handshake standard's worked pair, so a match checks
    // the whole key-to-accept derivation at once.
    EXPECT_EQ(WebSocket::AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFrameTest, ServerFrameHeadersByLength)
{
    // Each case pairs a payload length with the exact header expected before it; 0x81 is the final
    // bit plus the text opcode, and the second byte has no mask bit because server frames are
    // unmasked.
    const struct {
        size_t length;
        std::string header;
    } cases[] = {
        {0, Bytes({0x81, 0x00})},
        {125, Bytes({0x81, 125})},
        {126, Bytes({0x81, 126, 0x00, 126})},
        {65535, Bytes({0x81, 126, 0xFF, 0xFF})},
        {65536, Bytes({0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    // The lengths sit on both sides of each switch: 125 still fits the 7-bit field, 126 moves to
    // the 16-bit form after marker 126, and 65536 needs the 64-bit form after marker 127, written
    // big-endian as 0,0,0,0,0,1,0,0.
    for (const auto& c : cases) {
        const std::string payload(c.length, 'x');
        const std::string frame = WebSocket::BuildFrame(WebSocket::TextFrame, payload);
        EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.length;
        EXPECT_EQ(frame.size(), c.header.size() + c.length) << c.length;
        EXPECT_EQ(frame.substr(c.header.size()), payload) << c.length;
    }
}

// Cuts must be ascending and no larger than the byte count, or cut - at wraps around; with no cuts
// the whole input goes in one Feed call, and a cut of 0 or of the full size makes one call empty.
std::vector<TFrameEvent> FeedInParts(const std::string& bytes, const std::vector<size_t>& cuts)
{
    TFrameReader reader;
    std::vector<TFrameEvent> events;
    size_t at = 0;
    for (const size_t cut : cuts) {
        reader.Feed(bytes.data() + at, cut - at, events);
        at = cut;
    }
    reader.Feed(bytes.data() + at, bytes.size() - at, events);
    return events;
}

// A text in three frames (text, continuation, continuation), with a ping between the
// fragments and the middle frame in the 16-bit length form, split at every byte.
TEST(WebSocketFrameTest, FragmentedMessageSplitAtEveryByteArrivesWhole)
{
    const std::string first = "{\"cmd\":\"";
    const std::string middle(300, 'm');
    const std::string last = "\"}";
    const std::string bytes = ClientFrame(WebSocket::OpText, first, false) + ClientFrame(WebSocket::OpPing, "p") +
                              ClientFrame(WebSocket::OpContinuation, middle, false) +
                              ClientFrame(WebSocket::OpContinuation, last, true);
    // The cut runs from 0 to the full size inclusive, so an empty first or last piece is covered
    // too. The ping must come out first, because it is reported when its frame ends, before the
    // fragmented text is complete.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        const auto events = FeedInParts(bytes, {cut});
        ASSERT_EQ(events.size(), 2u) << cut;
        EXPECT_EQ(events[0].Kind, TFrameEvent::Other) << cut;
        EXPECT_EQ(events[0].Opcode, WebSocket::OpPing) << cut;
        EXPECT_EQ(events[1].Kind, TFrameEvent::Text) << cut;
        EXPECT_EQ(events[1].Payload, first + middle + last) << cut;
    }
    // Cutting after every byte makes every Feed call one byte long, so every header field and mask
    // key is split across calls.
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < bytes.size(); ++cut)
        everyByte.push_back(cut);
    const auto events = FeedInParts(bytes, everyByte);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Payload, first + middle + last);
}

TEST(WebSocketFrameTest, SeveralFramesInOneReadGiveSeveralEvents)
{
    const std::string bytes = ClientFrame(WebSocket::OpText, "one") + ClientFrame(WebSocket::OpPong, "") +
                              ClientFrame(WebSocket::OpText, "") + ClientFrame(WebSocket::OpClose, Bytes({3, 0xE8}));
    // The pong gives no event at all, so four frames yield three events, and the empty text still
    // counts as a message.
    const auto events = FeedInParts(bytes, {});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Payload, "one");
    EXPECT_EQ(events[1].Kind, TFrameEvent::Text);
    EXPECT_EQ(events[1].Payload, "");
    EXPECT_EQ(events[2].Kind, TFrameEvent::Close);
}

// The bound holds for a single frame (refused at its header, before any payload is kept) and
// for a message of fragments that together exceed it.
TEST(WebSocketFrameTest, MessageAboveTheBoundStopsTheReader)
{
    const std::string big(WebSocket::MaxMessageBytes + 1, 'b');
    const std::string single = ClientFrame(WebSocket::OpText, big);
    TFrameReader reader;
    std::vector<TFrameEvent> events;
    // 16 bytes cover the header in any length form (at most 14 bytes with the mask key), so TooBig
    // comes from the header alone, with nothing of the payload held.
    reader.Feed(single.data(), 16, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, TFrameEvent::TooBig);
    EXPECT_TRUE(reader.Failed());
    EXPECT_EQ(reader.Held(), 0u);
    // After failure the rest of the frame is ignored and no event is added.
    reader.Feed(single.data() + 16, single.size() - 16, events);
    EXPECT_EQ(events.size(), 1u);

    // No single frame here is over the bound; only the sum of the fragments is.
    const std::string half(WebSocket::MaxMessageBytes / 2, 'h');
    const std::string fragments = ClientFrame(WebSocket::OpText, half, false) +
                                  ClientFrame(WebSocket::OpContinuation, half, false) +
                                  ClientFrame(WebSocket::OpContinuation, "x", true);
    const auto fragmented = FeedInParts(fragments, {});
    ASSERT_EQ(fragmented.size(), 1u);
    EXPECT_EQ(fragmented[0].Kind, TFrameEvent::TooBig);

    // Exactly at the bound is taken.
    const std::string fits = ClientFrame(WebSocket::OpText, half, false) +
                             ClientFrame(WebSocket::OpContinuation, half, true);
    // Two halves make exactly MaxMessageBytes, as the size check confirms, and that total is
    // accepted.
    const auto taken = FeedInParts(fits, {});
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].Payload.size(), WebSocket::MaxMessageBytes);
}

// A message may take MaxMessageFrames data frames; one frame more stops the reader, for
// empty continuations of an unfinished text as for continuations that continue nothing.
TEST(WebSocketFrameTest, MessageOfEndlessFramesStopsTheReader)
{
    const std::string empty = ClientFrame(WebSocket::OpContinuation, "", false);
    const struct {
        const char* name;
        std::string first;
    } cases[] = {
        {"unfinished text", ClientFrame(WebSocket::OpText, "a", false)},
        {"nothing to continue", empty},
    };
    for (const auto& c : cases) {
        TFrameReader reader;
        std::vector<TFrameEvent> events;
        reader.Feed(c.first.data(), c.first.size(), events);
        // The first frame counts as one, so this loop brings the total to exactly MaxMessageFrames
        // without failing; the next empty continuation is one too many.
        for (size_t frame = 2; frame <= WebSocket::MaxMessageFrames; ++frame)
            reader.Feed(empty.data(), empty.size(), events);
        EXPECT_FALSE(reader.Failed()) << c.name;
        reader.Feed(empty.data(), empty.size(), events);
        EXPECT_TRUE(reader.Failed()) << c.name;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().Kind, TFrameEvent::TooBig) << c.name;
    }

    // A message of exactly that many frames arrives, and the next one counts anew.
    std::string message = ClientFrame(WebSocket::OpText, "a", false);
    // Such a message is one "a", MaxMessageFrames - 2 of "b" and a final "c". Sending it twice
    // shows the frame count restarts after a final frame.
    for (size_t frame = 2; frame < WebSocket::MaxMessageFrames; ++frame)
        message += ClientFrame(WebSocket::OpContinuation, "b", false);
    message += ClientFrame(WebSocket::OpContinuation, "c", true);
    const auto taken = FeedInParts(message + message, {});
    ASSERT_EQ(taken.size(), 2u);
    for (const TFrameEvent& event : taken) {
        EXPECT_EQ(event.Kind, TFrameEvent::Text);
        EXPECT_EQ(event.Payload, "a" + std::string(WebSocket::MaxMessageFrames - 2, 'b') + "c");
    }
}

TEST(WebSocketFrameTest, OpcodesOtherThanTextAndCloseAreReportedOnly)
{
    const struct {
        std::string bytes;
        uint8_t opcode;
    } cases[] = {
        {ClientFrame(WebSocket::OpBinary, "bin"), WebSocket::OpBinary},
        {ClientFrame(WebSocket::OpPing, "p"), WebSocket::OpPing},
        {ClientFrame(3, "r"), 3},
        {ClientFrame(WebSocket::OpContinuation, "lost"), WebSocket::OpContinuation},
    };
    for (const auto& c : cases) {
        const auto events = FeedInParts(c.bytes, {});
        ASSERT_EQ(events.size(), 1u) << int(c.opcode);
        EXPECT_EQ(events[0].Kind, TFrameEvent::Other) << int(c.opcode);
        EXPECT_EQ(events[0].Opcode, c.opcode);
    }
}

// Client frames must be masked: an unmasked one, even after good frames in the same read,
// stops the reader with a protocol error and nothing of it is delivered.
TEST(WebSocketFrameTest, UnmaskedFrameStopsTheReaderWithAProtocolError)
{
    // BuildFrame makes server-style frames, which are unmasked, so it serves here as an invalid
    // client frame.
    const std::string unmasked = WebSocket::BuildFrame(WebSocket::TextFrame, "plain");
    const auto events = FeedInParts(ClientFrame(WebSocket::OpText, "first") + unmasked + ClientFrame(WebSocket::OpText, "x"), {});
    // The good frame before the unmasked one is delivered, and the frame after it is never read.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Kind, TFrameEvent::Text);
    EXPECT_EQ(events[0].Payload, "first");
    EXPECT_EQ(events[1].Kind, TFrameEvent::ProtocolError);
    EXPECT_EQ(events[1].Payload, "");
}

TEST(WebSocketFrameTest, ClosePayloadCarriesTheStatusCode)
{
    // The close payload is the two status-code bytes followed by the reason, with no length
    // prefix; an empty reason leaves just the code.
    EXPECT_EQ(WebSocket::ClosePayload(WebSocket::CloseNormal, "bye"), Bytes({0x03, 0xE8, 'b', 'y', 'e'}));
    EXPECT_EQ(WebSocket::ClosePayload(WebSocket::CloseTooBig, ""), Bytes({0x03, 0xF1}));
}

} // namespace
