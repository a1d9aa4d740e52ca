/*
 * Builds an HTTP/1.1 message to send from three parts: a start line, a map of header fields, and a
 * body that the message owns as a zero-terminated copy. The body is set once through Assign or
 * AssignXml, and the headers through SetHeader and its helpers; derived classes supply
 * SetStandardHeaders. Get then writes the start line, each field followed by CRLF, a blank line
 * and the body. Static helpers give status lines, the current GMT date and compact JSON text.
 */
#include "generic/http/httpoutgoing.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "generic/exception/myexception.h"
#include "generic/http/httpmethod.h"
#include "generic/xml/xmlwrapper.h"

namespace {

const char* const DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Only POST, PUT, CONNECT and DELETE have their own text; every other code, HEAD and HTTP_NONE
// included, is written as "GET".
const char* MethodText(int32_t method)
{
    switch (method) {
    case HTTP_POST: return "POST";
    case HTTP_PUT: return "PUT";
    case HTTP_CONNECT: return "CONNECT";
    case HTTP_DELETE: return "DELETE";
    default: return "GET";
    }
}

} // namespace

HttpOutgoing::HttpOutgoing() = default;

HttpOutgoing::HttpOutgoing(const char* text, uint32_t length)
{
    Assign(text, length);
}

HttpOutgoing::HttpOutgoing(const uint8_t* data, uint32_t length)
{
    Assign(data, length);
}

// The body is copied into a new buffer, so the copy and the original never share one.
HttpOutgoing::HttpOutgoing(const HttpOutgoing& other)
    : HeaderTags(other.HeaderTags), Header(other.Header)
{
    if (other.Body)
        CopyBody(other.Body.get(), other.BodyLength);
}

HttpOutgoing& HttpOutgoing::operator=(const HttpOutgoing& other)
{
    // Without this early return, the reset below would free the very body it is about to copy.
    if (this == &other)
        return *this;
    Body.reset();
    BodyLength = 0;
    if (other.Body)
        CopyBody(other.Body.get(), other.BodyLength);
    Header = other.Header;
    HeaderTags = other.HeaderTags;
    return *this;
}

HttpOutgoing::~HttpOutgoing() = default;

void HttpOutgoing::CopyBody(const char* data, uint32_t length)
{
    // One byte more than length keeps the body zero-terminated; for length 0 the buffer holds only
    // that zero, and memcpy is skipped.
    Body = std::make_unique<char[]>(size_t(length) + 1);
    if (length)
        std::memcpy(Body.get(), data, length);
    Body[length] = 0;
    BodyLength = length;
}

void HttpOutgoing::Assign(const char* text, uint32_t length)
{
    // Assign is only for a message without a body; call DropBody first to replace one.
    XCHECK(!Body);
    if (!text)
        return;
    // Length 0 takes strlen: ("abc", 0) gives a 3-byte body, while "" gives a one-byte buffer with
    // BodyLength 0.
    CopyBody(text, length ? length : uint32_t(std::strlen(text)));
}

void HttpOutgoing::Assign(const uint8_t* data, uint32_t length)
{
    XCHECK(!Body);
    // Unlike the text overload, length 0 here leaves Body null.
    if (!data || !length)
        return;
    CopyBody(reinterpret_cast<const char*>(data), length);
}

void HttpOutgoing::DropBody()
{
    Body.reset();
    BodyLength = 0;
}

void HttpOutgoing::AssignXml(const XXML* xml, int32_t style)
{
    if (!xml)
        return;
    const xstring text = xml->GetText(style);
    // The text goes through the byte overload, so an empty document text leaves no body at all.
    Assign(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
}

void HttpOutgoing::SetHeader(const std::string& name, const std::string& value, bool startLine)
{
    // A field that already exists gets its value replaced even when startLine is set; the start
    // line changes only for a name not yet in the map. Keys compare case-sensitively, so "host"
    // and "Host" would be two fields.
    auto found = HeaderTags.find(name);
    if (found != HeaderTags.end())
        found->second = value;
    else if (startLine)
        Header = name + " " + value;
    else
        HeaderTags.emplace(name, value);
}

void HttpOutgoing::SetHost(const std::string& host, uint32_t port)
{
    if (host.empty())
        return;
    std::string value = host;
    // Ports 80 and 0 are left out: ("h", 8080) gives "h:8080" and ("h", 80) gives "h".
    if (port != 80 && port != 0) {
        value += ':';
        value += std::to_string(port);
    }
    SetHeader("Host", value);
}

void HttpOutgoing::SetRequestLine(int32_t method, const std::string& target)
{
    Header = std::string(MethodText(method)) + " " + target;
}

void HttpOutgoing::SetContentEncoding(int32_t encoding)
{
    // Any other value adds nothing and leaves an existing Content-Encoding as it was.
    if (encoding == 1)
        SetHeader("Content-Encoding", "gzip");
    else if (encoding == 2)
        SetHeader("Content-Encoding", "deflate");
}

void HttpOutgoing::SetCommonHeaders()
{
    // The length is taken from BodyLength at this moment, so the body must be set first; a later
    // Assign does not update it.
    SetHeader("Content-Length", std::to_string(BodyLength));
    SetHeader("Date", GetHttpDate());
    SetHeader("Connection", "close");
}

xstring HttpOutgoing::Get() const
{
    XCHECK(!HeaderTags.empty());
    XCHECK(!Header.empty());
    xstring text;
    // The reservation only estimates 64 bytes per field, to spare regrowth; the text is not
    // limited by it.
    text.reserve(Header.size() + 64 * HeaderTags.size() + BodyLength + 4);
    text += Header;
    text += "\r\n";
    // The fields come out in map order, sorted byte-wise by name, not in the order they were set.
    for (const auto& [name, value] : HeaderTags) {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }
    text += "\r\n";
    // Appending with an explicit length keeps body bytes that are zero.
    if (BodyLength)
        text.append(Body.get(), BodyLength);
    return text;
}

// Code 0 gives an empty text, and any code not listed gives the 500 line.
xstring HttpOutgoing::GetStatusText(int32_t code)
{
    switch (code) {
    case 0: return "";
    case 100: return "100 Continue";
    case 101: return "101 Switching Protocols";
    case 200: return "200 OK";
    case 202: return "202 Accepted";
    case 206: return "206 Partial Content";
    case 207: return "207 OK";
    case 301: return "301 Moved Permanently";
    case 304: return "304 Not Modified";
    case 307: return "307 Temporary Redirect";
    case 400: return "400 Bad Request";
    case 401: return "401 Unauthorized";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 406: return "406 Not Acceptable";
    case 409: return "409 Conflict";
    case 413: return "413 Payload Too Large";
    case 416: return "416 Request Range not satisfiable";
    case 501: return "501 Not Implemented";
    case 503: return "503 Service Unavailable";
    case 504: return "504 Gateway Timeout";
    default: return "500 Internal Server Error";
    }
}

xstring HttpOutgoing::GetHttpDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    // The %2d pads a one-digit day with a blank, so the 5th is written as " 5".
    std::snprintf(text, sizeof text, "%s, %2d %s %4d %02d:%02d:%02d GMT", DayNames[utc.tm_wday],
                  utc.tm_mday, MonthNames[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

std::string HttpOutgoing::JsonText(const Json::Value& json)
{
    if (json.isNull())
        return {};
    // Written like the compact writer: no indentation, and comments a parsed value may carry
    // are left out (a "//" comment would swallow the rest of the one-line text).
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return Json::writeString(builder, json);
}
