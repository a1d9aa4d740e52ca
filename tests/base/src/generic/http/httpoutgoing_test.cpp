/*
 * Tests for the builders of outgoing HTTP requests and responses, checking the exact bytes they
 * put on the wire. Covered: the status text table, the date format, how methods and Host are
 * written, XML, JSON, text and binary bodies, range headers, header setting rules, the exceptions
 * for unfinished messages, and copying. WireWithoutDate checks the Date value's form and then
 * masks it, so a whole message can be compared byte for byte without depending on the clock. In
 * every expected text the header lines appear sorted by name, with case kept.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <ctime>
#include <sstream>
#include <string>

#include "platform/regex.h"
#include "generic/exception/myexception.h"
#include "generic/http/httpmethod.h"
#include "generic/http/httpoutgoingrequest.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/xml/xmlwrapper.h"

namespace {

// The day field takes a leading blank as well as a digit, so both " 5" and "15" match. The \z
// anchor ties the match to the very end of the text, so any trailing characters fail.
const platform::TRegex DatePattern("^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [ 1-3][0-9] "
                                   "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                   "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\\z",
                                   0);

// The wire text with the Date value replaced by "D", after checking its form.
std::string WireWithoutDate(const HttpOutgoing& message)
{
    // Get renders the start line, the headers and the body. It throws for an unfinished message,
    // as SecondBodyAndUnfinishedMessageThrow shows.
    std::string text = message.Get();
    // Searching with the leading CRLF matches only a header line named Date, never the start line.
    const size_t at = text.find("\r\nDate: ");
    if (at == std::string::npos)
        return text;
    // 8 is the length of "\r\nDate: ", so start points at the first character of the value.
    const size_t start = at + 8;
    const size_t end = text.find("\r\n", start);
    const std::string date = text.substr(start, end - start);
    // Checking the form here means every exact-byte test also checks the date's format.
    EXPECT_TRUE(DatePattern.Search(date)) << date;
    // replace edits text in place and returns a reference to it, which is copied out as the
    // result.
    return text.replace(start, end - start, "D");
}

} // namespace

// Codes missing from the table fall back to the 500 text; for example 418 and -1 both give "500
// Internal Server Error". Code 0 gives an empty text, and 207 gives "207 OK".
TEST(HttpOutgoingTest, StatusTextTable)
{
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{0, ""},
                 {100, "100 Continue"},
                 {101, "101 Switching Protocols"},
                 {200, "200 OK"},
                 {202, "202 Accepted"},
                 {206, "206 Partial Content"},
                 {207, "207 OK"},
                 {301, "301 Moved Permanently"},
                 {304, "304 Not Modified"},
                 {307, "307 Temporary Redirect"},
                 {400, "400 Bad Request"},
                 {401, "401 Unauthorized"},
                 {403, "403 Forbidden"},
                 {404, "404 Not Found"},
                 {405, "405 Method Not Allowed"},
                 {406, "406 Not Acceptable"},
                 {409, "409 Conflict"},
                 {416, "416 Request Range not satisfiable"},
                 {500, "500 Internal Server Error"},
                 {501, "501 Not Implemented"},
                 {503, "503 Service Unavailable"},
                 {504, "504 Gateway Timeout"},
                 {418, "500 Internal Server Error"},
                 {-1, "500 Internal Server Error"}};
    // The streamed code shows which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(HttpOutgoing::GetStatusText(c.code), c.text) << c.code;
}

TEST(HttpOutgoingTest, HttpDateIsNowInUtc)
{
    // The call is bracketed by two clock readings. The date read back as UTC must fall between
    // them, at whole-second resolution.
    const std::time_t before = std::time(nullptr);
    const std::string date = HttpOutgoing::GetHttpDate();
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(DatePattern.Search(date)) << date;
    std::tm parsed{};
    // strptime and timegm are POSIX and GNU functions; timegm reads the parsed fields as UTC
    // rather than local time.
    ASSERT_NE(strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed), nullptr);
    const std::time_t read = timegm(&parsed);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
    // For day 5 the text starts "Mon,  5", so characters 3 to 5 are the comma and two blanks.
    if (parsed.tm_mday < 10) {
        EXPECT_EQ(date.substr(3, 3), ",  ") << "a one-digit day is padded with a blank";
    }
}

TEST(HttpOutgoingTest, GetRequestExactBytes)
{
    // The three-argument constructor gives a GET with no body, so Content-Length is 0. The
    // non-default port 90 is appended to Host.
    THttpOutgoingRequest request("/hv_alive", "pms.local", 90);
    EXPECT_EQ(WireWithoutDate(request), "GET /hv_alive HTTP/1.1\r\n"
                                        "Connection: close\r\n"
                                        "Content-Length: 0\r\n"
                                        "Date: D\r\n"
                                        "Host: pms.local:90\r\n"
                                        "\r\n");
}

TEST(HttpOutgoingTest, ConnectWithoutHostHasNoHostHeader)
{
    // An empty host leaves out the Host header altogether.
    THttpOutgoingRequest request(HTTP_CONNECT, "/gwy", "", 0);
    EXPECT_EQ(WireWithoutDate(request), "CONNECT /gwy HTTP/1.1\r\n"
                                        "Connection: close\r\n"
                                        "Content-Length: 0\r\n"
                                        "Date: D\r\n"
                                        "\r\n");
}

// Only POST, PUT, CONNECT and DELETE are written under their own names. HEAD, the other constants
// and the unknown value 42 are all written as GET.
TEST(HttpOutgoingTest, MethodsAsWritten)
{
    const struct {
        int32_t method;
        const char* written;
    } cases[] = {{HTTP_GET, "GET"},         {HTTP_HEAD, "GET"},      {HTTP_POST, "POST"},
                 {HTTP_PUT, "PUT"},         {HTTP_CONNECT, "CONNECT"}, {HTTP_DELETE, "DELETE"},
                 {HTTP_NOTIFY, "GET"},      {HTTP_MSEARCH, "GET"},   {HTTP_RESPONSE, "GET"},
                 {HTTP_NONE, "GET"},        {42, "GET"}};
    for (const auto& c : cases) {
        THttpOutgoingRequest request(c.method, "/x", "", 0);
        EXPECT_EQ(request.GetStartLine(), std::string(c.written) + " /x HTTP/1.1");
    }
}

// Ports 80 and 0 are left out of the Host value. An empty host drops the header even when a port
// is given.
TEST(HttpOutgoingTest, SetHostPorts)
{
    const struct {
        const char* host;
        uint32_t port;
        const char* value; // null: no header
    } cases[] = {{"h", 80, "h"}, {"h", 0, "h"}, {"h", 8080, "h:8080"}, {"", 8080, nullptr}};
    for (const auto& c : cases) {
        THttpOutgoingRequest request("/", c.host, c.port);
        const auto& tags = request.GetHeaderTags();
        if (c.value)
            EXPECT_EQ(tags.at("Host"), c.value);
        else
            EXPECT_EQ(tags.count("Host"), 0u);
    }
}

TEST(HttpOutgoingTest, SoapRequestHeadersSortedByName)
{
    XXML xml("<m:Call xmlns:m=\"urn:x\"><a>1</a></m:Call>");
    // The final 2 is passed to GetText to render the body, so the expected length is computed from
    // the same rendering.
    THttpOutgoingRequest request(&xml, HTTP_POST, "/hv_soap", "10.0.0.1", 90, "urn:x#Call", 2);
    const std::string body = xml.GetText(2);
    EXPECT_EQ(WireWithoutDate(request), "POST /hv_soap HTTP/1.1\r\n"
                                        "Connection: close\r\n"
                                        "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                        "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                        "Date: D\r\n"
                                        "Host: 10.0.0.1:90\r\n"
                                        "SOAPAction: \"urn:x#Call\"\r\n"
                                        "\r\n" + body);
    THttpOutgoingRequest noAction(&xml, HTTP_POST, "/hv_soap", "h", 80, "", 2);
    // With an empty action, SOAPAction falls back to the quoted request path.
    EXPECT_EQ(noAction.GetHeaderTags().at("SOAPAction"), "\"/hv_soap\"");
}

TEST(HttpOutgoingTest, XmlRequestUsesDeclarationStyle)
{
    XXML xml("<a>1</a>");
    // Without an action argument, the body is rendered with GetText(3) and no SOAPAction header is
    // added.
    THttpOutgoingRequest request(&xml, HTTP_PUT, "/x", "", 0);
    const std::string body = xml.GetText(3);
    EXPECT_EQ(std::string(request.GetBodyData(), request.GetBodyLength()), body);
    EXPECT_EQ(request.GetHeaderTags().at("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(request.GetHeaderTags().count("SOAPAction"), 0u);
}

TEST(HttpOutgoingTest, JsonBodiesAreCompactWithoutLineEnd)
{
    Json::Value value;
    value["b"] = "x";
    value["a"] = 1;
    value["list"].append(true);
    // Object keys come out sorted as a, b, list, and the compact text is 29 bytes, which matches
    // Content-Length.
    THttpOutgoingResponse response(value, 200);
    EXPECT_EQ(WireWithoutDate(response), "HTTP/1.1 200 OK\r\n"
                                         "Connection: close\r\n"
                                         "Content-Length: 29\r\n"
                                         "Content-Type: application/json; charset=\"utf-8\"\r\n"
                                         "Date: D\r\n"
                                         "\r\n"
                                         "{\"a\":1,\"b\":\"x\",\"list\":[true]}");
    THttpOutgoingRequest request(value, HTTP_POST, "/api", "h", 80);
    EXPECT_EQ(std::string(request.GetBodyData(), request.GetBodyLength()), "{\"a\":1,\"b\":\"x\",\"list\":[true]}");

    // A null value gives an empty body, but the JSON Content-Type is still set.
    THttpOutgoingResponse empty(Json::Value(), 503);
    EXPECT_EQ(WireWithoutDate(empty), "HTTP/1.1 503 Service Unavailable\r\n"
                                      "Connection: close\r\n"
                                      "Content-Length: 0\r\n"
                                      "Content-Type: application/json; charset=\"utf-8\"\r\n"
                                      "Date: D\r\n"
                                      "\r\n");
}

// The body is what the compact writer gives, without its line end, also for values that carry
// comments from parsing and for numbers and texts that need care.
TEST(HttpOutgoingTest, JsonBodyMatchesTheCompactWriter)
{
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    // The input carries both line and block comments, so the parsed value holds comments that the
    // compact body must not show.
    std::istringstream input("{\"a\": 1 // note\n, \"b\": /* x */ [1, 2]}");
    ASSERT_TRUE(Json::parseFromStream(reader, input, &value, &errors)) << errors;
    // Edge values are added: a fraction, negative zero, control and escape characters, the largest
    // UInt64, null, an empty object and a 40-element array.
    value["d"] = 0.1;
    value["n"] = -0.0;
    value["u"] = "\xc3\xa9\x01\"\\/";
    value["big"] = Json::Value::UInt64(18446744073709551615ULL);
    value["null"] = Json::Value();
    value["empty"] = Json::Value(Json::objectValue);
    for (int i = 0; i < 40; ++i)
        value["long"].append(i * 1000000);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // FastWriter is deprecated, hence the suppressed warning. omitEndingLineFeed drops the newline
    // that write otherwise appends.
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    const std::string expected = writer.write(value);
#pragma GCC diagnostic pop
    THttpOutgoingResponse response(value, 200);
    EXPECT_EQ(std::string(response.GetBodyData(), response.GetBodyLength()), expected);
    // The "note" comment from the parsed input must not reach the body.
    EXPECT_EQ(expected.find("note"), std::string::npos);
}

TEST(HttpOutgoingTest, ResponseContentHeaders)
{
    // The arguments are status, body, content type and encoding, and Content-Length is counted
    // from the body text.
    THttpOutgoingResponse text(404, "missing", "text/plain", 0);
    EXPECT_EQ(WireWithoutDate(text), "HTTP/1.1 404 Not Found\r\n"
                                     "Connection: close\r\n"
                                     "Content-Length: 7\r\n"
                                     "Content-Type: text/plain\r\n"
                                     "Date: D\r\n"
                                     "\r\n"
                                     "missing");
    // Status 0 leaves a trailing blank after HTTP/1.1. An empty type adds no Content-Type, and
    // encoding 5 adds no Content-Encoding.
    THttpOutgoingResponse untyped(0, "", "", 5);
    EXPECT_EQ(WireWithoutDate(untyped), "HTTP/1.1 \r\n"
                                        "Connection: close\r\n"
                                        "Content-Length: 0\r\n"
                                        "Date: D\r\n"
                                        "\r\n");
    // The bytes include a NUL, so the body must be kept by length; the last four wire bytes must
    // equal the input.
    const char bytes[] = {'\x1f', '\x8b', '\0', 'z'};
    // Encoding 1 is written as gzip here and 2 as deflate below.
    THttpOutgoingResponse gzip(200, bytes, 4, "application/octet-stream", 1);
    EXPECT_EQ(gzip.GetHeaderTags().at("Content-Encoding"), "gzip");
    EXPECT_EQ(gzip.Get().substr(gzip.Get().size() - 4), std::string(bytes, 4));
    THttpOutgoingResponse deflate(200, bytes, 4, "", 2);
    EXPECT_EQ(deflate.GetHeaderTags().at("Content-Encoding"), "deflate");
    EXPECT_EQ(deflate.GetHeaderTags().count("Content-Type"), 0u);

    XXML xml("<r/>");
    THttpOutgoingResponse answer(&xml, 0, 200);
    EXPECT_EQ(std::string(answer.GetBodyData(), answer.GetBodyLength()), xml.GetText(0));
    // A null XML pointer gives a null body and a Content-Length of "0".
    THttpOutgoingResponse none(static_cast<const XXML*>(nullptr), 0, 500);
    EXPECT_EQ(none.GetBodyData(), nullptr);
    EXPECT_EQ(none.GetHeaderTags().at("Content-Length"), "0");
}

TEST(HttpOutgoingTest, ContentRangeAndAddHeader)
{
    THttpOutgoingResponse response(206, "abc", "text/plain", 0);
    // The values are written as given: -1 stays negative and 5000000000, which needs more than 32
    // bits, appears in full. Accept-Ranges: bytes is added as well.
    response.SetContentRange(-1, 5000000000LL, 7);
    // Headers added later are merged into the sorted order rather than appended at the end.
    response.AddHeader("X-B", "2");
    response.AddHeader("Cache-Control", "no-cache");
    EXPECT_EQ(WireWithoutDate(response), "HTTP/1.1 206 Partial Content\r\n"
                                         "Accept-Ranges: bytes\r\n"
                                         "Cache-Control: no-cache\r\n"
                                         "Connection: close\r\n"
                                         "Content-Length: 3\r\n"
                                         "Content-Range: bytes -1-5000000000/7\r\n"
                                         "Content-Type: text/plain\r\n"
                                         "Date: D\r\n"
                                         "X-B: 2\r\n"
                                         "\r\n"
                                         "abc");
}

TEST(HttpOutgoingTest, UnsatisfiedRangeNamesTheSizeOnly)
{
    THttpOutgoingResponse response(416, "", "", 0);
    response.SetUnsatisfiedRange(32881);
    EXPECT_EQ(WireWithoutDate(response), "HTTP/1.1 416 Request Range not satisfiable\r\n"
                                         "Accept-Ranges: bytes\r\n"
                                         "Connection: close\r\n"
                                         "Content-Length: 0\r\n"
                                         "Content-Range: bytes */32881\r\n"
                                         "Date: D\r\n"
                                         "\r\n");
}

TEST(HttpOutgoingTest, SetHeaderStartLineRules)
{
    THttpOutgoingResponse response(200, "", "", 0);
    // With true, an ordinary name such as Connection is stored as a header.
    response.SetHeader("Connection", "keep-alive", true);
    EXPECT_EQ(response.GetStartLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(response.GetHeaderTags().at("Connection"), "keep-alive");
    // A name of "HTTP/1.1" replaces the start line instead of adding a header.
    response.SetHeader("HTTP/1.1", "404 Not Found", true);
    EXPECT_EQ(response.GetStartLine(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(response.GetHeaderTags().count("HTTP/1.1"), 0u);
    // Names are case sensitive, so these two calls keep two separate entries.
    response.SetHeader("content-type", "a", false);
    response.SetHeader("Content-Type", "b", false);
    EXPECT_EQ(response.GetHeaderTags().at("content-type"), "a");
    EXPECT_EQ(response.GetHeaderTags().at("Content-Type"), "b");
}

TEST(HttpOutgoingTest, TextBodyTakesItsOwnLengthForZero)
{
    // A length of 0 makes the constructor take the text's own length, 6 here. This form sets
    // Content-Type even when it is empty, unlike the response constructor.
    THttpOutgoingRequest request("abcdef", 0, HTTP_POST, "/t", "", 0, "", 0);
    EXPECT_EQ(request.GetBodyLength(), 6u);
    EXPECT_EQ(request.GetHeaderTags().at("Content-Type"), ""); // set even when empty
    // Length 3 keeps "abc". Reading it back as a C string shows a NUL stored after the three
    // bytes.
    THttpOutgoingRequest part("abcdef", 3, HTTP_POST, "/t", "", 0, "text/plain", 2);
    EXPECT_EQ(std::string(part.GetBodyData()), "abc");
    EXPECT_EQ(part.GetHeaderTags().at("Content-Encoding"), "deflate");
    // A null text gives a null body and Content-Length "0", whatever length is passed.
    THttpOutgoingRequest none(nullptr, 3, HTTP_POST, "/t", "", 0, "", 0);
    EXPECT_EQ(none.GetBodyData(), nullptr);
    EXPECT_EQ(none.GetHeaderTags().at("Content-Length"), "0");
}

TEST(HttpOutgoingTest, SecondBodyAndUnfinishedMessageThrow)
{
    // Stderr is captured around the throwing calls and then discarded.
    testing::internal::CaptureStderr();
    THttpOutgoingResponse response(200, "abc", "", 0);
    try {
        // A message that already holds a body refuses a second one from Assign.
        response.Assign("x", 1);
        FAIL();
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "!Body");
        EXPECT_EQ(e.Function(), "Assign");
    }
    THttpOutgoingResponse empty;
    try {
        // A default-built message has no headers, so Get refuses to render it.
        empty.Get();
        FAIL();
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "!HeaderTags.empty()");
        EXPECT_EQ(e.Function(), "Get");
    }
    empty.SetHeader("X", "1");
    try {
        // With a header but no start line, Get still throws, now for the missing start line.
        empty.Get();
        FAIL();
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "!Header.empty()");
    }
    testing::internal::GetCapturedStderr();
}

TEST(HttpOutgoingTest, CopyAssignmentCopiesEverything)
{
    THttpOutgoingResponse target;
    {
        // The source is destroyed at the end of the block, so target must hold its own copy of the
        // three bytes, including the embedded NUL.
        THttpOutgoingResponse source(200, std::string("a\0b", 3), "bin", 0);
        target = source;
        // Self-assignment must leave the contents intact.
        target = target;
    }
    EXPECT_EQ(target.GetStartLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(target.GetBodyLength(), 3u);
    // Reading four bytes shows a NUL stored after the three body bytes.
    EXPECT_EQ(std::string(target.GetBodyData(), 4), std::string("a\0b\0", 4));
    EXPECT_EQ(target.GetHeaderTags().at("Content-Type"), "bin");
    THttpOutgoingResponse copy(target);
    EXPECT_EQ(copy.Get(), target.Get());
}
