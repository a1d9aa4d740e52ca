/*
 * Tests THttpIncoming, which holds a received HTTP message's bytes and can grow them with Append.
 * Decode reads the start line, the head fields and the body into State, Method, Path, Query and
 * ContentLength, and the body getters then serve that body. Probe applies the same rules to a
 * buffer that grows piece by piece, keeping its progress in a THttpScan so each call resumes where
 * the last one stopped. It must land on the same state a fresh Decode of those bytes gives, and
 * its scan also reports a refusal status and where the message ends. Requests are read strictly,
 * while a peer's answer may hold a NUL in a field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generic/exception/myexception.h"
#include "generic/http/httpincoming.h"

namespace {

// Heap-allocates so every table row starts from a fresh message; the size is cast to the
// constructor's uint32_t length.
std::unique_ptr<THttpIncoming> Make(const std::string& bytes)
{
    return std::make_unique<THttpIncoming>(bytes.data(), uint32_t(bytes.size()));
}

} // namespace

TEST(THttpIncomingTest, DecodeTable)
{
    // checkLength is Decode's first argument: with it off, a body shorter than its Content-Length
    // still completes, as the two identical response rows show. contentLength and body are checked
    // only for rows that complete.
    struct Case {
        std::string bytes;
        bool checkLength;
        bool complete;
        int32_t state;
        int32_t method;
        const char* path;
        const char* query;
        int32_t contentLength;
        const char* body;
    };
    // %3F is decoded before the split at '?', so /%3Fq gives path / and query q, and + becomes a
    // blank in both. A missing version, an unknown or lowercase method, or two leading CR LF pairs
    // are refused, while one leading CR LF is skipped; a * target leaves Path empty. In a
    // response, a length that is no number reads as 0 with an empty body, no length takes the rest
    // as the body, and a surplus is cut to the announced length. A NUL in the head refuses the
    // message after Method and Path are set.
    const Case cases[] = {
        {"GET /a%20b?x=1+2 HTTP/1.1\r\n\r\n", true, true, 0, 0, "/a b", "x=1 2", 0, ""},
        {"GET /a+b HTTP/1.1\r\n\r\n", true, true, 0, 0, "/a b", "", 0, ""},
        {"GET /x\r\n\r\n", true, false, 5, 9, "", "", 0, ""},
        {"GET /%3Fq HTTP/1.1\r\n\r\n", true, true, 0, 0, "/", "q", 0, ""},
        {"HEAD /h HTTP/1.0\r\nHost: a\r\n\r\n", true, true, 0, 1, "/h", "", 0, ""},
        {"POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", true, true, 0, 2, "/p", "", 3, "abc"},
        {"PUT /u HTTP/1.1\r\n\r\n", true, true, 0, 3, "/u", "", 0, ""},
        {"CONNECT /gwy HTTP/1.1\r\n\r\n", true, true, 0, 4, "/gwy", "", 0, ""},
        {"DELETE /d HTTP/1.1\r\n\r\n", true, true, 0, 5, "/d", "", 0, ""},
        {"NOTIFY * HTTP/1.1\r\n\r\n", true, true, 0, 6, "", "", 0, ""},
        {"M-SEARCH * HTTP/1.1\r\n\r\n", true, true, 0, 7, "", "", 0, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", true, false, 4, 8, "", "", 5, "abc"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", false, true, 0, 8, "", "", 5, "abc"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcdefg", true, true, 0, 8, "", "", 5, "abcde"},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nxyz", true, true, 0, 8, "", "", 0, ""},
        {"HTTP/1.1 200 OK\r\n\r\nrest", true, true, 0, 8, "", "", 4, "rest"},
        {"GET / HTTP/1.1\r\nHost: a", true, false, 4, 0, "", "", 0, ""},
        {"hello world", true, false, 2, 9, "", "", 0, ""},
        {"FOO / HTTP/1.1\r\n\r\n", true, false, 5, 9, "", "", 0, ""},
        {"get / HTTP/1.1\r\n\r\n", true, false, 5, 9, "", "", 0, ""},
        {"GET\r\n\r\n", true, false, 5, 9, "", "", 0, ""},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", true, false, 5, 9, "", "", 0, ""},
        {"\r\nGET / HTTP/1.1\r\n\r\n", true, true, 0, 0, "/", "", 0, ""},
        {std::string("GET / HTTP/1.1\r\n\0\r\n\r\n", 22), true, false, 5, 0, "/", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto message = Make(c.bytes);
        EXPECT_EQ(message->Decode(c.checkLength, false), c.complete);
        EXPECT_EQ(message->State, c.state);
        EXPECT_EQ(message->Method, c.method);
        EXPECT_EQ(message->Path, c.path);
        EXPECT_EQ(message->Query, c.query);
        // ContentLength and the body mean something only for complete messages, so incomplete rows
        // leave them unchecked.
        if (c.complete) {
            EXPECT_EQ(message->ContentLength, c.contentLength);
            EXPECT_EQ(message->GetBody(false), c.body);
        }
    }
}

TEST(THttpIncomingTest, StatusCodeOfResponse)
{
    // The run of blanks between the version and the code is skipped; a response gets the same
    // Method value as the response rows above and keeps its code in StatusCode.
    auto message = Make("HTTP/1.0   404 Not Found\r\n\r\n");
    EXPECT_TRUE(message->Decode(true, false));
    EXPECT_EQ(message->Method, 8);
    EXPECT_EQ(message->StatusCode, 404);
}

TEST(THttpIncomingTest, NoDataGivesState3)
{
    // A default-built message and one built from zero bytes both decode to state 3, and zero bytes
    // leave Data null rather than an empty buffer.
    THttpIncoming empty;
    EXPECT_FALSE(empty.Decode(true, false));
    EXPECT_EQ(empty.State, 3);
    auto zero = Make("");
    EXPECT_FALSE(zero->Decode(true, false));
    EXPECT_EQ(zero->State, 3);
    EXPECT_EQ(zero->Data, nullptr);
}

TEST(THttpIncomingTest, NullBufferThrows)
{
    testing::internal::CaptureStderr();
    try {
        // A null buffer with a nonzero length throws at construction; stderr is captured around
        // the case so nothing printed meanwhile reaches the test output.
        THttpIncoming message(nullptr, 3);
        FAIL();
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "Incoming");
        EXPECT_EQ(e.Function(), "THttpIncoming");
    }
    testing::internal::GetCapturedStderr();
}

TEST(THttpIncomingTest, NegativeOrHugeContentLengthIsRefused)
{
    // Negatives and values from 2^31 = 2147483648 up are refused with state 5 whether or not the
    // length is checked, and they leave no body. 2147483647 itself is accepted and stays short of
    // its body, as a length-checked short body does in the table.
    for (const char* value : {"-5", "-1", "2147483648", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        for (bool check : {true, false}) {
            auto message = Make(std::string("POST /p HTTP/1.1\r\nContent-Length: ") + value + "\r\n\r\nabc");
            EXPECT_FALSE(message->Decode(check, false));
            EXPECT_EQ(message->State, 5);
            EXPECT_EQ(message->GetBody(false), "");
        }
    }
    auto largest = Make("POST /p HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\nabc");
    EXPECT_FALSE(largest->Decode(true, false));
    EXPECT_EQ(largest->State, 4);
    // A request's length is digits alone.
    auto minusZero = Make("POST /p HTTP/1.1\r\nContent-Length: -0\r\n\r\nabc");
    EXPECT_FALSE(minusZero->Decode(true, false));
    EXPECT_EQ(minusZero->State, 5);
}

TEST(THttpIncomingTest, GrowsByAppendUntilComplete)
{
    const std::string whole = "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
    // The message starts from four bytes and grows by one byte at a time, with a decode before
    // each append, so every prefix is decoded and only the whole message completes.
    auto message = Make(whole.substr(0, 4));
    EXPECT_FALSE(message->Decode(true, false));
    EXPECT_EQ(message->State, 2); // "POST" without its blank is no start word yet
    for (size_t i = 4; i < whole.size(); ++i) {
        EXPECT_FALSE(message->Decode(true, false));
        message->Append(whole.data() + i, 1);
    }
    EXPECT_TRUE(message->Decode(true, false));
    EXPECT_EQ(message->Length, whole.size());
    EXPECT_EQ(std::string(message->Data.get(), message->Length), whole);
    // Append keeps a zero byte after the grown data, as the constructor does.
    EXPECT_EQ(message->Data[message->Length], 0);
    EXPECT_EQ(message->GetBody(false), "0123456789");
    // Once complete, later decodes answer at once; bytes behind the body are no part of it.
    message->Append("XY", 2);
    EXPECT_TRUE(message->Decode(true, false));
    EXPECT_EQ(message->GetBody(false), "0123456789");
}

TEST(THttpIncomingTest, ChunkedNeedsItsEnd)
{
    // Chunked is matched regardless of case. GetBody keeps the raw body with its size lines, while
    // GetChunkedBody strips the framing.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n";
    auto message = Make(head + "5\r\nhello\r\n");
    EXPECT_FALSE(message->Decode(true, false));
    EXPECT_EQ(message->State, 4);
    message->Append("6\r\n world\r\n0\r\n\r\n", 16);
    EXPECT_TRUE(message->Decode(true, false));
    EXPECT_TRUE(message->IsChunked());
    EXPECT_EQ(message->GetBody(false), "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    EXPECT_EQ(message->GetChunkedBody(), "hello world");
}

// A complete chunked request gets its data as its body, once, and stays decoded; any other
// message keeps its body.
TEST(THttpIncomingTest, UnpackChunkedBodyLeavesTheData)
{
    const std::string chunked = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // After UnpackChunkedBody the body is the chunk data alone and ContentLength is its size; a
    // second Decode still completes, and a second unpack changes nothing. In the first row the
    // ten-byte chunk A is 0 CR LF CR LF 0 CR LF CR LF, so the sizes, not a search for the end
    // marker, must decide where the body stops.
    const struct {
        std::string message;
        std::string body;
    } cases[] = {
        // Chunk data may hold what ends a chunked body.
        {chunked + "1\r\n{\r\n10;name=value\r\n0123456789abcdef\r\nA\r\n0\r\n\r\n0\r\n\r\n\r\n1\r\n}\r\n0\r\n\r\n",
         "{0123456789abcdef0\r\n\r\n0\r\n\r\n}"},
        {chunked + "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n", "abc"},
        {chunked + "0\r\n\r\n", ""},
        {"POST /x HTTP/1.1\r\nContent-Length: 8\r\n\r\n3\r\nabc\r\n", "3\r\nabc\r\n"},
    };
    for (const auto& c : cases) {
        auto message = Make(c.message);
        ASSERT_TRUE(message->Decode(true, false)) << c.message;
        message->UnpackChunkedBody();
        EXPECT_EQ(message->GetBody(false), c.body) << c.message;
        EXPECT_EQ(message->ContentLength, int32_t(c.body.size())) << c.message;
        EXPECT_TRUE(message->Decode(true, false)) << c.message;
        message->UnpackChunkedBody();
        EXPECT_EQ(message->GetBody(false), c.body) << "unpacked once: " << c.message;
        EXPECT_EQ(message->Path, "/x");
    }
    // An incomplete message is left as it is.
    auto unfinished = Make(chunked + "3\r\nabc\r\n");
    EXPECT_FALSE(unfinished->Decode(true, false));
    unfinished->UnpackChunkedBody();
    // The unfinished message keeps its length, the head plus the eight bytes 3 CR LF abc CR LF,
    // with nothing rewritten.
    EXPECT_EQ(unfinished->Length, chunked.size() + 8);
}

TEST(THttpIncomingTest, ChunkEndMustFollowTheHead)
{
    auto message = Make("HTTP/1.1 200 OK\r\nX: 0\r\n\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(message->Decode(true, false)); // the header is in the body, not the head
    // Here Transfer-Encoding is in the head, so a body lacking its last chunk keeps the message
    // incomplete.
    auto chunked = Make("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX: 0\r\n\r\n3\r\nabc\r\n");
    EXPECT_FALSE(chunked->Decode(true, false));
}

TEST(THttpIncomingTest, TransferEncodingValues)
{
    const struct {
        const char* value;
        bool chunked;
    } cases[] = {{"chunked", true}, {"Chunked", true}, {"CHUNKED", true}, {"chunked, gzip", false}, {"gzip", false}};
    for (const auto& c : cases) {
        auto message = Make(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + c.value + "\r\n\r\n0\r\n\r\n");
        message->Decode(false, false);
        EXPECT_EQ(message->IsChunked(), c.chunked) << c.value;
    }
}

TEST(THttpIncomingTest, GetHeaderIgnoresCaseAndTrimsBlanks)
{
    auto message = Make("HTTP/1.1 200 OK\r\nCONTENT-LENGTH:  3 \r\nConnection: Close\r\n"
                        "Set-Cookie: a=1\r\nCookie: b=2\r\nContent-Encoding: GZip\r\n\r\nabc");
    ASSERT_TRUE(message->Decode(true, false));
    // The name is passed with its colon; case is ignored and blanks around the value are trimmed.
    // The status line can be looked up by its version word, which returns the rest of that line.
    EXPECT_EQ(message->GetHeader("Content-length:"), "3");
    EXPECT_EQ(message->GetHeader("content-LENGTH:"), "3");
    EXPECT_EQ(message->GetHeader("Missing:"), "");
    EXPECT_EQ(message->GetHeader("HTTP/1.1"), "200 OK");
    EXPECT_FALSE(message->IsConnectionClose());
    // With both Set-Cookie and Cookie present, Set-Cookie's value is returned; the request below,
    // which has only Cookie, gets that one.
    EXPECT_EQ(message->GetCookie(), "a=1");
    EXPECT_TRUE(message->IsCompressed());

    auto close = Make("GET / HTTP/1.1\r\nConnection: close\r\nCookie: b=2\r\n\r\n");
    ASSERT_TRUE(close->Decode(true, false));
    EXPECT_TRUE(close->IsConnectionClose());
    EXPECT_EQ(close->GetCookie(), "b=2");
    EXPECT_FALSE(close->IsCompressed()); // no body
}

TEST(THttpIncomingTest, GetBodyStopsAtZeroAndDecodesOnRequest)
{
    // The 45 bytes include a NUL inside the body: GetBody stops at it, and with true it also
    // URL-decodes the body, turning + into a blank.
    auto message = Make(std::string("POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\na+b\0cde", 45));
    ASSERT_TRUE(message->Decode(true, false));
    EXPECT_EQ(message->GetBody(false), "a+b");
    EXPECT_EQ(message->GetBody(true), "a b");
    auto form = Make("POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nx=%41%2b%zz");
    ASSERT_TRUE(form->Decode(true, false));
    // %41 and %2b are decoded; %zz is no escape and stays as written.
    EXPECT_EQ(form->GetBody(true), "x=A+%zz");
}

TEST(THttpIncomingTest, UrlDecodeTable)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},        {"a+b", "a b"},  {"%41%62", "Ab"}, {"%4a%4A", "JJ"},
                 {"%", "%"},      {"%4", "%4"},    {"%G1", "%G1"},   {"100%", "100%"},
                 {"%%41", "%A"},  {"%2B+", "+ "}};
    for (const auto& c : cases)
        EXPECT_EQ(THttpIncoming::UrlDecode(c.in), c.out) << c.in;
    // %00 decodes to a real zero byte, and the result keeps its full length past it.
    EXPECT_EQ(THttpIncoming::UrlDecode("%00x"), std::string("\0x", 2));
}

TEST(THttpIncomingTest, GetChunkedBodyStopsAtBrokenFraming)
{
    // The head announces no chunking, yet GetChunkedBody reads the body as chunks anyway. It stops
    // with what it has at a size past the end or a size that is not one, and a last chunk without
    // its end still yields its data.
    const struct {
        std::string body;
        const char* expected;
    } cases[] = {
        {"3\r\nabc\r\n0\r\n\r\n", "abc"},
        {"a\r\n0123456789\r\n1\r\nX\r\n0\r\n\r\n", "0123456789X"},
        {"f\r\nabc\r\n0\r\n\r\n", ""}, // size past the end
        {"-3\r\nabc\r\n0\r\n\r\n", ""},
        {"3\r\nabc", "abc"},
    };
    for (const auto& c : cases) {
        auto message = Make("HTTP/1.1 200 OK\r\n\r\n" + c.body);
        ASSERT_TRUE(message->Decode(true, false));
        EXPECT_EQ(message->GetChunkedBody(), c.expected) << c.body;
    }
    // An announced length beyond the received bytes is not followed past them.
    auto longer = Make("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n5\r\nabcde\r\n");
    // With checkLength off, a 1000-byte announcement completes with only 12 body bytes, and the
    // chunk walk stays within them.
    ASSERT_TRUE(longer->Decode(false, false));
    EXPECT_EQ(longer->GetChunkedBody(), "abcde");
}

TEST(THttpIncomingTest, VerboseMessages)
{
    auto shortBody = Make("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc");
    testing::internal::CaptureStderr();
    // allocated 41 is the whole message (17 + 19 + 2 + 3), and header-length 34 stops before the
    // CR LF CR LF that ends the head.
    EXPECT_FALSE(shortBody->Decode(true, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "HTML Decode failed, Content-length: 5 strlen: 3 allocated: 41 header-length: 34\n");
    auto longBody = Make("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(longBody->Decode(true, true));
    // A body longer than announced still completes but is reported; with checkLength off nothing
    // is printed, even for a short body.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HTML Decode suspected, Content-length overload\n");
    auto quiet = Make("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(quiet->Decode(false, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Probe over a buffer that grows piece by piece must give the state that a fresh decode of the
// same bytes gives, at every length.
TEST(THttpIncomingTest, ProbeAgreesWithDecodeAtEveryLength)
{
    // The cases cover a complete request, a chunked answer, a leading CR LF, an unknown method and
    // garbage. They also cover a negative length, a NUL in a field and in chunk data, data that
    // mimics chunk ends, and a size that is not hexadecimal.
    const std::vector<std::string> messages = {
        "POST /p?x=1 HTTP/1.1\r\nContent-Length: 12\r\nHost: h\r\n\r\nhello world!",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "\r\nGET / HTTP/1.1\r\n\r\n",
        "FOO /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
        "garbage without head end",
        "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nabc",
        std::string("GET / HTTP/1.1\r\nA: \0\r\n\r\n", 24),
        std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n\0\r\n0\r\n\r\n", 56),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n\r\n0\r\n\r\n0123456789\r\n0\r\nX: 1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc",
    };
    for (const std::string& whole : messages) {
        // Steps of 1, 3 and 7 make the buffer's end fall inside start lines, names, size lines and
        // data. A single scan is reused across all the prefixes of one run, so resuming is what
        // gets tested.
        for (size_t step : {size_t(1), size_t(3), size_t(7)}) {
            THttpScan scan;
            std::string bytes;
            for (size_t at = 0; at < whole.size(); at += step) {
                bytes += whole.substr(at, step);
                auto fresh = Make(bytes);
                fresh->Decode(true, false);
                EXPECT_EQ(THttpIncoming::Probe(bytes.data(), uint32_t(bytes.size()), scan), fresh->State)
                    << whole << " at " << bytes.size();
            }
        }
    }
}

namespace {

// A size line is hexadecimal digits and nothing or a chunk extension behind them; a line
// without its end is open until it is longer than any size line may be.
TEST(THttpIncomingTest, ReadChunkLineTable)
{
    using TLine = THttpIncoming::TChunkLine;
    // ReadChunkLine reads from the given offset, 0 here. Sized gives the size, with End just past
    // the CR LF; Bad marks a malformed line, and Open a line still without its end. A 2048-byte
    // extension with no end is already Bad by its length alone, and a size over 32 bits such as
    // 10000003A is read whole as 2^32 + 0x3A.
    const struct {
        std::string bytes;
        TLine::TKind kind;
        uint64_t size;
    } cases[] = {
        {"3A\r\n", TLine::Sized, 0x3A},
        {"3a;name=value\r\n", TLine::Sized, 0x3A},
        {"0 ;x\r\n", TLine::Sized, 0},
        {"10000003A\r\n", TLine::Sized, (uint64_t(1) << 32) + 0x3A},
        {"-3A\r\n", TLine::Bad, 0},
        {"0x3A\r\n", TLine::Bad, 0},
        {"zz\r\n", TLine::Bad, 0},
        {"\r\n", TLine::Bad, 0},
        {"3A", TLine::Open, 0},
        {"3A;a\nb\r\n", TLine::Bad, 0},
        {"3A;a\rb\r\n", TLine::Bad, 0},
        {"3A;" + std::string(2048, 'e'), TLine::Bad, 0},
    };
    for (const auto& c : cases) {
        const TLine line = THttpIncoming::ReadChunkLine(c.bytes.data(), uint32_t(c.bytes.size()), 0);
        EXPECT_EQ(line.Kind, c.kind) << c.bytes.substr(0, 16);
        if (c.kind == TLine::Sized) {
            EXPECT_EQ(line.Size, c.size) << c.bytes;
            EXPECT_EQ(line.End, c.bytes.size()) << c.bytes;
        }
    }
}

// A request head whose request line or field value holds CR, LF or NUL is refused, whatever
// its framing would be read as; a peer's answer is read as before.
TEST(THttpIncomingTest, LineBreaksAndZeroBytesInARequestHeadAreRefused)
{
    using namespace std::string_literals;
    // The rows that expect state 5 are exactly those whose scan must carry refusal 400. A tab and
    // high bytes in a request's field pass, and so does a NUL in a response's field.
    const struct {
        std::string bytes;
        int32_t state;
    } cases[] = {
        {"POST / HTTP/1.1\r\nX-A: a\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", 5},
        {"POST / HTTP/1.1\r\nX-A: a\rTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", 5},
        {"POST / HTTP/1.1\r\nX-A: a\0b\r\nContent-Length: 3\r\n\r\nabc"s, 5},
        {"POST / HTTP/1.1\r\nX-A: a\r\r\nContent-Length: 3\r\n\r\nabc", 5},
        {"POST / HTTP/1.1\nContent-Length: 0\r\nContent-Length: 3\r\n\r\nabc", 5},
        {"GET /a\0b HTTP/1.1\r\n\r\n"s, 5},
        {"POST / HTTP/1.1\r\nX-A: a\tb\x7f\xe4\r\nContent-Length: 3\r\n\r\nabc", 0},
        {"HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 3\r\n\r\nabc"s, 0},
    };
    for (const auto& c : cases) {
        auto message = Make(c.bytes);
        message->Decode(true, false);
        EXPECT_EQ(message->State, c.state) << c.bytes;
        THttpScan scan;
        EXPECT_EQ(THttpIncoming::Probe(c.bytes.data(), uint32_t(c.bytes.size()), scan), c.state) << c.bytes;
        EXPECT_EQ(scan.Refusal, c.state == 5 ? 400 : 0) << c.bytes;
    }
}

// A chunked request body is sizes of hexadecimal digits (an extension after ";"), data of
// exactly that size and CR LF, the last chunk 0, trailer fields and an empty line; anything
// else is refused, however the bytes arrive; so is a peer's answer that breaks it.
TEST(THttpIncomingTest, ChunkedRequestBodiesAreReadStrictly)
{
    using namespace std::string_literals;
    const std::string request = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Trailer lines are held to the field rules: a bare LF, a line without a colon, or one running
    // past 64 KiB without an end is refused. Trailers missing only the closing empty line leave
    // the message waiting in state 4. A response is refused as well when its chunk data is longer
    // than its size or its size is not hexadecimal.
    const struct {
        std::string bytes;
        int32_t state;
    } cases[] = {
        {request + "5\r\nhello\r\n0\r\n\r\n", 0},
        {request + "005;a=b ; c\r\nhello\r\nA\r\n0123456789\r\n0;end\r\nX-T: 1\r\nY-T:\r\n\r\n", 0},
        {request + "5\r\nhello\r\n0\r\nX-T: 1\r\n", 4},
        {request + "5\r\nhel", 4},
        {request + "hello\r\n0\r\n\r\n", 5},
        {request + "\r\nhello\r\n0\r\n\r\n", 5},
        {request + "zz\r\nhello\r\n0\r\n\r\n", 5},
        {request + "0x15e\r\nhello\r\n0\r\n\r\n", 5},
        {request + "-1\r\nhello\r\n0\r\n\r\n", 5},
        {request + "5\r\nhelloXX\r\n0\r\n\r\n", 5},
        {request + "5\r\nhel\r\n0\r\n\r\n", 5},
        {request + "5;a\nb\r\nhello\r\n0\r\n\r\n", 5},
        {request + "5;a\0\r\nhello\r\n0\r\n\r\n"s, 5},
        {request + "5\r\nhello\r\n0\r\nX-T: a\nY: b\r\n\r\n", 5},
        {request + "5\r\nhello\r\n0\r\nno field\r\n\r\n", 5},
        {request + "5\r\nhello\r\n0\r\nX-T: " + std::string(64 * 1024, 't'), 5},
        {response + "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", 0},
        {response + "5\r\nhelloXX\r\n0\r\n\r\n", 5},
        {response + "zz\r\n", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 120));
        auto message = Make(c.bytes);
        message->Decode(true, false);
        EXPECT_EQ(message->State, c.state);
        // Byte by byte the walk resumes where it stopped and comes to the same end.
        THttpScan scan;
        int32_t state = THttpIncoming::DECODE_EMPTY;
        // Probe sees every prefix length with one scan, as bytes could arrive from a socket one at
        // a time.
        for (size_t length = 1; length <= c.bytes.size(); ++length)
            state = THttpIncoming::Probe(c.bytes.data(), uint32_t(length), scan);
        EXPECT_EQ(state, c.state);
    }
}

TEST(THttpIncomingTest, LengthsDifferOnlyForDifferentValues)
{
    // Decode runs with checkLength off on a head without a body; LengthsDiffer compares values, so
    // the same value under a name spelled in another case does not count.
    const auto differ = [](const std::string& lengths) {
        const std::string text = "POST / HTTP/1.1\r\n" + lengths + "\r\n";
        THttpIncoming head(text.data(), uint32_t(text.size()));
        head.Decode(false, false);
        return head.LengthsDiffer();
    };
    EXPECT_FALSE(differ("Content-Length: 5\r\n"));
    EXPECT_FALSE(differ("Content-Length: 5\r\ncontent-length:5\r\n"));
    EXPECT_TRUE(differ("Content-Length: 5\r\nContent-Length: 50\r\n"));
}

} // namespace

namespace {

// A request's body is exactly its Content-Length or its chunks, none without either: the
// bytes behind it, a stray byte or the next request, are no part of it. The scan tells where
// the request ends.
TEST(THttpIncomingTest, ARequestEndsBehindItsBody)
{
    // next is a complete request of its own; appending it or one stray byte must change neither
    // the first request's body nor where the scan puts its end.
    const std::string next = "POST /next HTTP/1.1\r\nContent-Length: 1\r\n\r\nX";
    const struct {
        std::string request;
        const char* body;
    } cases[] = {
        {"POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ""},
        {"POST /p HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\nX-T: 1\r\n\r\n", "hello"},
        {"GET /g HTTP/1.1\r\n\r\n", ""},
    };
    for (const auto& c : cases)
        for (const std::string& behind : {std::string(), std::string("X"), next}) {
            const std::string bytes = c.request + behind;
            SCOPED_TRACE(bytes);
            auto message = Make(bytes);
            ASSERT_TRUE(message->Decode(true, false));
            message->UnpackChunkedBody();
            EXPECT_EQ(message->GetBody(false), c.body);
            THttpScan scan;
            EXPECT_EQ(THttpIncoming::Probe(bytes.data(), uint32_t(bytes.size()), scan),
                      THttpIncoming::DECODE_COMPLETE);
            // MessageEnd is the offset just past the request's last byte, for the first case 18 +
            // 19 + 2 + 5 = 44, whatever follows it.
            EXPECT_EQ(scan.MessageEnd, int64_t(c.request.size()));
        }
}

// The request line is read strictly once it is complete, before the rest of the head comes:
// one that is no request line is refused with 400, a method not served here with 501.
TEST(THttpIncomingTest, RequestLineIsRefusedOnceComplete)
{
    using namespace std::string_literals;
    // Probe judges the request line as soon as its CR LF arrives. Without a line end, even a NUL
    // in the method leaves the state at 2, as for a start not yet read. A status line is not held
    // to the request-line rules, a line without a version gets 400, and a lowercase or unknown
    // method gets 501.
    const struct {
        std::string bytes;
        int32_t state;
        int32_t refusal;
    } cases[] = {
        {"GET /gwy/alive HTTP/1.1\r\n", 4, 0},
        {"HTTP/1.1 200 OK\r\n", 4, 0},
        {"GE\0T /gwy/alive HTTP/1.1"s, 2, 0},
        {"GE\0T /gwy/alive HTTP/1.1\r\n"s, 5, 400},
        {"GET\t/gwy/alive HTTP/1.1\r\n", 5, 400},
        {"GET /gwy/alive HTTP/1.1\0\r\n"s, 5, 400},
        {"POST /hv_soap\r\nHost: a\r\n", 5, 400},
        {"get /gwy/alive HTTP/1.1\r\n", 5, 501},
        {"BREW /pot HTTP/1.1\r\nHost: a\r\n\r\n", 5, 501},
    };
    for (const auto& c : cases) {
        THttpScan scan;
        EXPECT_EQ(THttpIncoming::Probe(c.bytes.data(), uint32_t(c.bytes.size()), scan), c.state) << c.bytes;
        EXPECT_EQ(scan.Refusal, c.refusal) << c.bytes;
    }
}

} // namespace
