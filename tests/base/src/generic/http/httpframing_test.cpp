// The strict reading of a request head's body framing: what every reader agrees on is
// taken, everything else is refused with its status.
#include "generic/http/httpframing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using http_framing::ReadRequestFraming;
using namespace std::string_literals;

// One head's field lines, without a request line, and what ReadRequestFraming should give for
// them: a refusal status, 0 when accepted, and for accepted heads whether the body is chunked and
// its length.
struct TFramingCase {
    const char* name;
    std::string fields;
    int32_t refusal;
    bool chunked;
    int64_t length; // -1: none given
};

class HttpFramingTest : public testing::TestWithParam<TFramingCase> {};

TEST_P(HttpFramingTest, ReadsOrRefuses)
{
    const TFramingCase& c = GetParam();
    const http_framing::TFraming framing = ReadRequestFraming(c.fields);
    // Reason is printed on failure, so a wrong status shows which rule the reader applied.
    EXPECT_EQ(framing.Refusal, c.refusal) << framing.Reason;
    // For a refused head the other members are not checked; what they hold then is left open.
    if (c.refusal != 0)
        return;
    EXPECT_EQ(framing.Chunked, c.chunked);
    EXPECT_EQ(framing.LengthGiven, c.length >= 0);
    if (c.length >= 0) {
        EXPECT_EQ(framing.Length, uint64_t(c.length));
    }
}

// Content-Length must be plain digits, with blanks around them allowed; repeats count only when
// equal, and a value too large to hold is taken as 2^40 rather than refused. Transfer-Encoding
// must appear once and end in chunked as its only real coding, with empty list elements ignored. A
// coding before chunked is refused with 501, and any other coding or mix with a length with 400. A
// blank before the colon, a folded line, a missing colon or name, and a CR, LF or NUL anywhere are
// refused, while a tab and high bytes in a value pass.
INSTANTIATE_TEST_SUITE_P(
    Heads, HttpFramingTest,
    testing::Values(
        TFramingCase{"NoFields", "", 0, false, -1},
        TFramingCase{"Length", "Host: a\r\nContent-Length: 59", 0, false, 59},
        TFramingCase{"LengthBlanksAround", "content-length: \t59 ", 0, false, 59},
        TFramingCase{"LengthRepeated", "Content-Length: 59\r\nContent-Length: 59", 0, false, 59},
        TFramingCase{"LengthHuge", "Content-Length: 99999999999999999999999", 0, false, int64_t(1) << 40},
        TFramingCase{"Chunked", "Transfer-Encoding: chunked", 0, true, -1},
        TFramingCase{"ChunkedUpperCase", "transfer-encoding:  CHUNKED", 0, true, -1},
        TFramingCase{"ChunkedEmptyElements", "Transfer-Encoding: , chunked ,", 0, true, -1},
        TFramingCase{"LengthPlus", "Content-Length: +59", 400, false, -1},
        TFramingCase{"LengthTail", "Content-Length: 59abc", 400, false, -1},
        TFramingCase{"LengthFraction", "Content-Length: 59.0", 400, false, -1},
        TFramingCase{"LengthList", "Content-Length: 59,59", 400, false, -1},
        TFramingCase{"LengthHex", "Content-Length: 0x207", 400, false, -1},
        TFramingCase{"LengthSemicolon", "Content-Length: 0;207", 400, false, -1},
        TFramingCase{"LengthLetters", "Content-Length: 0abc", 400, false, -1},
        TFramingCase{"LengthExponent", "Content-Length: 1e2", 400, false, -1},
        TFramingCase{"LengthEmpty", "Content-Length: ", 400, false, -1},
        TFramingCase{"LengthNegative", "Content-Length: -0", 400, false, -1},
        TFramingCase{"LengthsDiffer", "Content-Length: 59\r\nContent-Length: 60", 400, false, -1},
        TFramingCase{"LengthBesideChunked", "Content-Length: 59\r\nTransfer-Encoding: chunked", 400, false, -1},
        TFramingCase{"ChunkedBesideLength", "Transfer-Encoding: chunked\r\nContent-Length: 0", 400, false, -1},
        TFramingCase{"TwoEncodingLines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", 400, false, -1},
        TFramingCase{"Gzip", "Transfer-Encoding: gzip", 400, false, -1},
        TFramingCase{"Identity", "Transfer-Encoding: identity", 400, false, -1},
        TFramingCase{"ChunkedThenIdentity", "Transfer-Encoding: chunked, identity", 400, false, -1},
        TFramingCase{"EmptyEncoding", "Transfer-Encoding: ", 400, false, -1},
        TFramingCase{"GzipThenChunked", "Transfer-Encoding: gzip, chunked", 501, false, -1},
        TFramingCase{"BlankBeforeColon", "Transfer-Encoding : chunked", 400, false, -1},
        TFramingCase{"TabBeforeColon", "Content-Length\t: 5", 400, false, -1},
        TFramingCase{"BlankBeforeColonOtherField", "X-Any : 1", 400, false, -1},
        TFramingCase{"FoldedLine", "X-Any: 1\r\n chunked", 400, false, -1},
        TFramingCase{"NoColon", "Transfer-Encoding chunked", 400, false, -1},
        TFramingCase{"EmptyName", ": chunked", 400, false, -1},
        TFramingCase{"ZeroInName", "Content-Length: 3\r\nX\0A: 1"s, 400, false, -1},
        TFramingCase{"LineFeedInValue", "X-A: a\nTransfer-Encoding: chunked\r\nContent-Length: 3", 400, false, -1},
        TFramingCase{"CarriageReturnInValue", "X-A: a\rTransfer-Encoding: chunked\r\nContent-Length: 3", 400, false, -1},
        TFramingCase{"ZeroInValue", "Content-Length: 3\r\nX-A: a\0b"s, 400, false, -1},
        TFramingCase{"CarriageReturnEndingValue", "Content-Length: 3\r\nX-A: a\r", 400, false, -1},
        TFramingCase{"TabAndHighBytesInValue", "Content-Length: 3\r\nX-A: a\tb\x7f\xe4", 0, false, 3}),
    [](const testing::TestParamInfo<TFramingCase>& info) { return std::string(info.param.name); });

// The request line is held to the same: a bare line end or NUL in it is refused.
TEST(HttpFramingHeadTest, RequestLineHoldsNoLineBreakOrZero)
{
    // Each head is a request line followed by fields; a bare LF, CR or NUL in either part refuses
    // the whole head with 400.
    const struct {
        std::string head;
        int32_t refusal;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 3", 0},
        {"POST / HTTP/1.1", 0},
        {"POST / HTTP/1.1\nContent-Length: 3", 400},
        {"POST /\r HTTP/1.1\r\nContent-Length: 3", 400},
        {"POST /\0 HTTP/1.1\r\nContent-Length: 3"s, 400},
        {"POST / HTTP/1.1\r\nX-A: a\nContent-Length: 3", 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_framing::ReadRequestHead(c.head).Refusal, c.refusal) << c.head;
    // ReadRequestHead also hands back the Content-Length read from the fields after checking the
    // line.
    EXPECT_EQ(http_framing::ReadRequestHead("POST / HTTP/1.1\r\nContent-Length: 3").Length, 3u);
}

// A request line is one token method, one target of visible characters and the version, one
// blank between them; anything else is refused. The method's text is given for a read line.
TEST(HttpFramingHeadTest, RequestLineIsMethodTargetAndVersion)
{
    // method holds the text ReadRequestLine writes back through its out pointer; every refused row
    // expects it to stay empty.
    const struct {
        std::string line;
        int32_t refusal;
        const char* method;
    } cases[] = {
        {"GET /gwy/alive HTTP/1.1", 0, "GET"},
        {"M-SEARCH * HTTP/1.1", 0, "M-SEARCH"},
        {"get /gwy/alive HTTP/1.0", 0, "get"},
        {"GET /a?b=%20&c=\xe4 HTTP/1.1", 0, "GET"},
        {"GE\0T /gwy/alive HTTP/1.1"s, 400, ""},
        {"GET\t/gwy/alive HTTP/1.1", 400, ""},
        {"GET /gwy/alive\tHTTP/1.1", 400, ""},
        {"GET /gwy/\talive HTTP/1.1", 400, ""},
        {"GE\rT /gwy/alive HTTP/1.1", 400, ""},
        {"GET /gwy\n/alive HTTP/1.1", 400, ""},
        {"GET /gwy/alive HTTP/1.1\0"s, 400, ""},
        {"G(T /gwy/alive HTTP/1.1", 400, ""},
        {"GET  /gwy/alive HTTP/1.1", 400, ""},
        {"GET /gwy/alive  HTTP/1.1", 400, ""},
        {"GET /a b HTTP/1.1", 400, ""},
        {" GET /gwy/alive HTTP/1.1", 400, ""},
        {"GET /gwy/alive", 400, ""},
        {"GET /gwy/alive HTTP/1", 400, ""},
        {"GET /gwy/alive http/1.1", 400, ""},
        {"GET /gwy/alive HTTP/1.1 ", 400, ""},
        {"GET", 400, ""},
        {"", 400, ""},
    };
    // The line reader checks syntax only: a lowercase token such as get is accepted here, and
    // whether a method is served is judged by the callers, which refuse it with 501.
    for (const auto& c : cases) {
        // A fresh empty view for each row, so a method left over from an earlier row cannot make a
        // refused row pass.
        std::string_view method;
        EXPECT_EQ(http_framing::ReadRequestLine(c.line, &method).Refusal, c.refusal) << c.line;
        EXPECT_EQ(method, c.method) << c.line;
    }
    // ReadRequestHead applies the same line rule before it reads any field: a tab between method
    // and target refuses the head with 400 although its fields are fine.
    EXPECT_EQ(http_framing::ReadRequestHead("GET\t/ HTTP/1.1\r\nContent-Length: 3").Refusal, 400);
}

} // namespace
