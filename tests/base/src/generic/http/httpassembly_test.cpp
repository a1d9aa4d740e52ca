// Collecting one connection's HTTP message within a body bound, at a cost linear in its bytes.
#include "generic/http/httpassembly.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t kAssemblyBound = 1 << 20;

std::string PostWithBody(const std::string& body)
{
    return "POST /hv_soap HTTP/1.1\r\nSOAPAction: TestMessage\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Feeds the text in pieces of the given size; the result after each piece.
std::vector<THttpAssembly::TResult> FeedPieces(THttpAssembly& assembly, const std::string& text, size_t piece)
{
    std::vector<THttpAssembly::TResult> results;
    for (size_t at = 0; at < text.size(); at += piece)
        results.push_back(assembly.Add(text.data() + at, uint32_t(std::min(piece, text.size() - at))));
    return results;
}

// A body up to the bound, in pieces of 1 KiB: complete with its last piece, and the buffer
// moves each byte a bounded number of times, not once per piece.
TEST(THttpAssemblyTest, CollectsAMessageInPiecesAtLinearCost)
{
    const std::string request = PostWithBody(std::string(kAssemblyBound, 'b'));
    THttpAssembly assembly(kAssemblyBound);
    const std::vector<THttpAssembly::TResult> results = FeedPieces(assembly, request, 1024);
    for (size_t i = 0; i + 1 < results.size(); ++i)
        ASSERT_EQ(results[i], THttpAssembly::WAITING) << "piece " << i;
    EXPECT_EQ(results.back(), THttpAssembly::COMPLETE);
    ASSERT_EQ(assembly.Length(), request.size());
    EXPECT_EQ(std::string(assembly.Data(), assembly.Length()), request);
    EXPECT_LE(assembly.BytesMoved(), 4 * request.size());
    assembly.Clear();
    EXPECT_EQ(assembly.Length(), 0u);
    EXPECT_EQ(FeedPieces(assembly, PostWithBody("x"), 3).back(), THttpAssembly::COMPLETE);
}

TEST(THttpAssemblyTest, ChunkedBodyIsCompleteWithItsLastChunk)
{
    const std::string head = "POST /hv_soap HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    THttpAssembly assembly(kAssemblyBound);
    EXPECT_EQ(assembly.Add(head.data(), uint32_t(head.size())), THttpAssembly::WAITING);
    const std::string chunks = "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    const std::vector<THttpAssembly::TResult> results = FeedPieces(assembly, chunks, 2);
    EXPECT_EQ(results.back(), THttpAssembly::COMPLETE);
    for (size_t i = 0; i + 1 < results.size(); ++i)
        EXPECT_EQ(results[i], THttpAssembly::WAITING) << "piece " << i;
}

// A complete request is its head and body alone, however many bytes came behind it in the
// same piece: a stray byte, the next request.
TEST(THttpAssemblyTest, BytesBehindARequestAreNoPartOfIt)
{
    const std::string request = PostWithBody("<a/>");
    const std::string chunked = "POST /hv_soap HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<a/>\r\n0\r\n\r\n";
    const std::string bodiless = "POST /hv_soap HTTP/1.1\r\nSOAPAction: TestMessage\r\n\r\n";
    for (const std::string& first : {request, chunked, bodiless})
        for (const std::string& behind : {std::string("X"), request}) {
            THttpAssembly assembly(kAssemblyBound);
            const std::string bytes = first + behind;
            ASSERT_EQ(assembly.Add(bytes.data(), uint32_t(bytes.size())), THttpAssembly::COMPLETE) << bytes;
            EXPECT_EQ(std::string(assembly.Data(), assembly.Length()), first);
        }
    // A refused request line tells its status.
    THttpAssembly refused(kAssemblyBound);
    ASSERT_EQ(refused.Add("BREW /pot HTTP/1.1\r\n", 20), THttpAssembly::BAD_FRAMING);
    EXPECT_EQ(refused.RefusalStatus(), 501);
}

struct TBoundCase {
    const char* name;
    std::string text;
    size_t piece;
    THttpAssembly::TResult last;
};

class THttpAssemblyBound : public testing::TestWithParam<TBoundCase> {};

TEST_P(THttpAssemblyBound, TellsWhatTheBytesAre)
{
    THttpAssembly assembly(kAssemblyBound);
    const std::vector<THttpAssembly::TResult> results = FeedPieces(assembly, GetParam().text, GetParam().piece);
    EXPECT_EQ(results.back(), GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(
    Table, THttpAssemblyBound,
    testing::Values(
        // announced over the bound: refused with the head, before any body byte
        TBoundCase{"AnnouncedOver", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 4096, THttpAssembly::TOO_LARGE},
        TBoundCase{"AnnouncedAtTheBound", "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", 4096,
                   THttpAssembly::WAITING},
        // an announced length that is no number within the bound is refused with the head,
        // and so are the bytes that follow it
        TBoundCase{"AnnouncedBeyond63Bits", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\nxx", 4096,
                   THttpAssembly::TOO_LARGE},
        TBoundCase{"AnnouncedBeyond64Bits",
                   "POST / HTTP/1.1\r\nContent-Length: 18446744073709551621\r\n\r\n" + std::string(8192, 'x'), 1024,
                   THttpAssembly::TOO_LARGE},
        // a length that is not digits alone is a framing the head reader refuses
        TBoundCase{"AnnouncedNegative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 4096,
                   THttpAssembly::BAD_FRAMING},
        TBoundCase{"AnnouncedNoNumber", "POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 4096,
                   THttpAssembly::BAD_FRAMING},
        TBoundCase{"LengthBesideChunked",
                   "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 4096,
                   THttpAssembly::BAD_FRAMING},
        TBoundCase{"AnnouncedWithBlanks", "POST / HTTP/1.1\r\nContent-Length:  2 \r\n\r\nab", 4096,
                   THttpAssembly::COMPLETE},
        // no length given: the chunks collected count
        TBoundCase{"ChunkedOver",
                   "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" + std::string(kAssemblyBound + 1, 'c'),
                   65536, THttpAssembly::TOO_LARGE},
        // a chunk's size over the bound is refused with its size line, before its data
        TBoundCase{"ChunkSizeOf2To64", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nabc",
                   4096, THttpAssembly::TOO_LARGE},
        TBoundCase{"ChunkSizeOf2To63", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\nabc",
                   4096, THttpAssembly::TOO_LARGE},
        TBoundCase{"ChunkSizeOf2To32AndData", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000003\r\nabc",
                   4096, THttpAssembly::TOO_LARGE},
        TBoundCase{"ChunkSizeJustOver", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\nabc", 4096,
                   THttpAssembly::TOO_LARGE},
        TBoundCase{"ChunkSizesTogetherOver",
                   "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n" + std::string(0x80000, 'c') +
                       "\r\n80000\r\nabc",
                   65536, THttpAssembly::TOO_LARGE},
        TBoundCase{"ChunkSizeAtTheBound", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffff0\r\nabc", 4096,
                   THttpAssembly::WAITING},
        // a request line that is no request line, or names a method not served, with the line
        TBoundCase{"ZeroInTheMethod", std::string("GE\0T /hv_soap HTTP/1.1\r\n", 25), 4096, THttpAssembly::BAD_FRAMING},
        TBoundCase{"TabAfterTheMethod", "GET\t/hv_soap HTTP/1.1\r\n", 4096, THttpAssembly::BAD_FRAMING},
        TBoundCase{"LowerCaseMethod", "post /hv_soap HTTP/1.1\r\n", 4096, THttpAssembly::BAD_FRAMING},
        TBoundCase{"HeadWithoutEnd", "POST / HTTP/1.1\r\nX: " + std::string(THttpAssembly::kHeadAllowance, 'h'), 4096,
                   THttpAssembly::TOO_LARGE},
        // a chunk size line without end is looked at up to a bound only: past it the body's
        // framing is refused
        TBoundCase{"EndlessChunkSizeLine",
                   "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(8192, 'f'), 512,
                   THttpAssembly::BAD_FRAMING},
        // a chunked body that breaks its framing, and a head whose field value holds a bare line
        // feed, are refused and never complete
        TBoundCase{"ChunkDataLongerThanItsSize",
                   "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n", 4,
                   THttpAssembly::BAD_FRAMING},
        TBoundCase{"LineFeedInAFieldValue",
                   "POST / HTTP/1.1\r\nX-A: a\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", 4096,
                   THttpAssembly::BAD_FRAMING},
        TBoundCase{"StartWordInPieces", "PO" "ST / HTTP/1.1\r\n\r\n", 2, THttpAssembly::COMPLETE},
        TBoundCase{"NoHttp", "hello, this is no request at all", 64, THttpAssembly::PASS_ON},
        TBoundCase{"ShortNoHttp", "hi", 64, THttpAssembly::WAITING}),
    [](const testing::TestParamInfo<TBoundCase>& info) { return std::string(info.param.name); });

} // namespace
