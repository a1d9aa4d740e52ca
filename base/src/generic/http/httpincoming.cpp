#include "generic/http/httpincoming.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <string_view>

#include "generic/exception/myexception.h"
#include "generic/http/bytebuffer.h"
#include "generic/http/httpframing.h"
#include "generic/http/httpmethod.h"

namespace {

struct TStartWord {
    const char* Text;
    int32_t Method;
};

// Recognised first words of a start line, in the order they are tried.
const TStartWord StartWords[] = {
    {"GET", HTTP_GET},         {"HEAD", HTTP_HEAD},       {"POST", HTTP_POST},
    {"NOTIFY", HTTP_NOTIFY},   {"PUT", HTTP_PUT},         {"DELETE", HTTP_DELETE},
    {"CONNECT", HTTP_CONNECT}, {"M-SEARCH", HTTP_MSEARCH}, {"HTTP/1.1", HTTP_RESPONSE},
    {"HTTP/1.0", HTTP_RESPONSE}};

// Method of a start line that begins with a known word followed by a blank; HTTP_NONE otherwise.
int32_t MatchStartWord(const char* line, size_t available)
{
    for (const TStartWord& word : StartWords) {
        const size_t size = std::strlen(word.Text);
        if (available > size && std::memcmp(line, word.Text, size) == 0 && line[size] == ' ')
            return word.Method;
    }
    return HTTP_NONE;
}

bool IsSkipped(char ch)
{
    return ch == 8 || ch == 9 || ch == 10 || ch == 11 || ch == 13 || ch == ' ';
}

// Decimal number at the start of a text: skipped leading characters, optional sign, digits.
// Saturates far outside the 32-bit range so that callers can tell a too large value.
int64_t ParseDecimal(const char* text, size_t size)
{
    constexpr int64_t Limit = int64_t(1) << 40;
    size_t i = 0;
    while (i < size && IsSkipped(text[i]))
        ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < Limit)
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

char UpperAscii(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch;
}

// Finds pattern in data from origin on. The search resumes at from, which moves past every
// position that can no longer start a hit.
int64_t FindResumable(const char* data, uint32_t length, uint32_t origin, uint32_t& from, const char* pattern)
{
    const uint32_t size = uint32_t(std::strlen(pattern));
    if (from < origin)
        from = origin;
    if (from >= length)
        return -1;
    const void* hit = memmem(data + from, length - from, pattern, size);
    if (hit)
        return static_cast<const char*>(hit) - data;
    if (length >= from + size - 1)
        from = length - (size - 1);
    return -1;
}

// The size at the start of a chunk's size line: its hexadecimal digits up to the first other
// character (a chunk extension follows), saturated far beyond any bound; digits tells how many
// there were.
uint64_t ChunkSize(std::string_view line, size_t& digits)
{
    constexpr uint64_t kTooLarge = uint64_t(1) << 40;
    uint64_t size = 0;
    for (digits = 0; digits < line.size() && HexValue(line[digits]) >= 0; ++digits)
        size = std::min(kTooLarge, size * 16 + uint64_t(HexValue(line[digits])));
    return size;
}

// The size of a chunk size line: hexadecimal digits, then nothing or a chunk extension (";"
// after optional blanks) that holds no CR, LF or NUL; false for any other line.
bool ReadSizeLine(std::string_view line, uint64_t& size)
{
    size_t digits = 0;
    size = ChunkSize(line, digits);
    if (digits == 0)
        return false;
    size_t at = digits;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at == line.size() ||
           (line[at] == ';' && line.find_first_of(std::string_view("\r\n\0", 3), at) == std::string_view::npos);
}

// Longest chunk size line looked at, its extension included.
constexpr size_t kMaxSizeLine = 1024;
// Longest trailer section looked at, its ending empty line included.
constexpr size_t kMaxTrailerSection = 64 * 1024;

enum class TChunkWalk {
    Open,     // more bytes needed
    Complete, // the last chunk and its trailer section are in
    Bad,      // a line that is no size line or no trailer field, or chunk data not ended by CR LF
};

// The trailer section from at on: field lines, then an empty line, behind which end is set.
TChunkWalk WalkTrailers(std::string_view bytes, size_t at, uint64_t& end)
{
    const size_t limit = std::min(bytes.size(), at + kMaxTrailerSection);
    for (;;) {
        const size_t lineEnd = bytes.substr(0, limit).find("\r\n", at);
        if (lineEnd == std::string_view::npos)
            return limit < bytes.size() ? TChunkWalk::Bad : TChunkWalk::Open;
        if (lineEnd == at) {
            end = lineEnd + 2;
            return TChunkWalk::Complete;
        }
        if (http_framing::FieldLineFault(bytes.substr(at, lineEnd - at)))
            return TChunkWalk::Bad;
        at = lineEnd + 2;
    }
}

// Walks the chunks of a chunked body from the size line at next on (RFC 9112: size line, data
// of exactly that size, CR LF; the last chunk of size 0, trailer fields, an empty line). next
// moves to the size line of the first chunk that is not complete yet, and stays there when
// that is bad. A size line longer than kMaxSizeLine is bad, so that a walk resumed on a
// growing buffer looks at a bounded part of it. A complete walk sets end behind the body.
TChunkWalk WalkChunks(const char* data, uint32_t length, uint32_t& next, uint64_t& end)
{
    const std::string_view bytes(data, length);
    while (next < length) {
        const size_t lineEnd = bytes.substr(0, std::min<size_t>(length, next + kMaxSizeLine)).find("\r\n", next);
        if (lineEnd == std::string_view::npos)
            return length - next >= kMaxSizeLine ? TChunkWalk::Bad : TChunkWalk::Open;
        uint64_t size = 0;
        if (!ReadSizeLine(bytes.substr(next, lineEnd - next), size))
            return TChunkWalk::Bad;
        const uint64_t dataStart = lineEnd + 2;
        if (size == 0)
            return WalkTrailers(bytes, dataStart, end);
        const uint64_t dataEnd = dataStart + size;
        if (dataEnd + 2 > length)
            return TChunkWalk::Open;
        if (bytes.compare(dataEnd, 2, "\r\n") != 0)
            return TChunkWalk::Bad;
        next = uint32_t(dataEnd + 2);
    }
    return TChunkWalk::Open;
}

bool IsRequest(int32_t method) { return method != HTTP_NONE && method != HTTP_RESPONSE; }

// Reads the request line strictly once it is complete (at most one empty line before it);
// a line that is refused, or names a method not served here, sets the scan's refusal. A status
// line is left to the reader of a peer's answer.
void CheckRequestLine(const char* data, uint32_t length, THttpScan& scan)
{
    if (scan.LineRead)
        return;
    const uint32_t start = (length >= 2 && data[0] == '\r' && data[1] == '\n') ? 2 : 0;
    const int64_t end = FindResumable(data, length, start, scan.LineFrom, "\r\n");
    if (end < 0)
        return;
    scan.LineRead = true;
    const std::string_view line(data + start, size_t(end) - start);
    if (line.starts_with("HTTP/"))
        return;
    const http_framing::TFraming framing = http_framing::ReadRequestLine(line);
    if (framing.Refusal != 0) {
        scan.Refusal = framing.Refusal;
        scan.RefusalReason = framing.Reason;
    } else if (MatchStartWord(line.data(), line.size()) == HTTP_NONE) {
        scan.Refusal = 501;
        scan.RefusalReason = "method not served";
    }
}

// Bytes of the body of a message whose head is complete, received bytes behind the head: a
// chunked body up to its end (complete), else exactly its Content-Length; a request with
// neither has none, a peer's answer ends with its connection.
uint64_t BodyLength(uint64_t received, const THttpScan& scan, bool request)
{
    const uint64_t bodyStart = uint64_t(scan.HeadEnd) + 4;
    if (scan.Chunked)
        return uint64_t(scan.MessageEnd) - bodyStart;
    if (scan.LengthGiven)
        return uint64_t(scan.LengthValue);
    return request ? 0 : received;
}

} // namespace

THttpIncoming::THttpIncoming() = default;

THttpIncoming::THttpIncoming(const char* Incoming, uint32_t length)
{
    XCHECK(Incoming);
    Append(Incoming, length);
}

THttpIncoming::~THttpIncoming()
{
    Lines.clear();
    Body = nullptr;
    Data.reset();
}

void THttpIncoming::Append(const char* data, uint32_t length)
{
    const ptrdiff_t bodyOffset = Body ? Body - Data.get() : -1;
    AppendToBuffer(Data, Length, Capacity, data, length);
    if (bodyOffset >= 0)
        Body = Data.get() + bodyOffset;
}

bool THttpIncoming::Decode(bool checkLength, bool verbose)
{
    if (Body && State == DECODE_COMPLETE)
        return true;
    return DecodeBytes(Data.get(), Length, checkLength, verbose, Scan, true);
}

int32_t THttpIncoming::Probe(const char* data, uint32_t length, THttpScan& scan)
{
    THttpIncoming message;
    message.DecodeBytes(data, length, true, false, scan, false);
    return message.State;
}

// The decode proper over data[0, length) followed by a zero byte. With fill unset only State
// is of use afterwards: a known head is not parsed again, and an incomplete head only has its
// start word looked at.
bool THttpIncoming::DecodeBytes(const char* data, uint32_t length, bool checkLength, bool verbose,
                                THttpScan& scan, bool fill)
{
    State = DECODE_EMPTY;
    Body = nullptr;
    Lines.clear();
    if (!data || !length)
        return false;
    State = DECODE_NO_START;
    CheckRequestLine(data, length, scan);
    if (scan.Refusal != 0) {
        State = DECODE_INVALID;
        return false;
    }
    const int64_t headEnd =
        scan.HeadEnd >= 0 ? scan.HeadEnd
                          : FindResumable(data, length, 0, scan.HeadFrom, "\r\n\r\n");
    scan.HeadEnd = headEnd;

    if (headEnd < 0 && !fill) {
        const uint32_t start = (length >= 2 && data[0] == '\r' && data[1] == '\n') ? 2 : 0;
        if (start < length && MatchStartWord(data + start, length - start) != HTTP_NONE)
            State = DECODE_STARTED;
        return false;
    }
    if (fill || !scan.HeadKnown) {
        if (!ParseHead(data, length, headEnd, fill))
            return false;
        scan.HeadKnown = true;
        scan.Method = Method;
        ReadFraming(data, uint32_t(headEnd), scan);
    } else {
        Method = scan.Method;
        if (Method != HTTP_NONE)
            State = DECODE_STARTED;
    }

    if (scan.Refusal != 0) {
        State = DECODE_INVALID;
        return false;
    }
    const uint32_t bodyStart = uint32_t(headEnd) + 4;
    if (scan.Chunked && !scan.ChunkEndFound) {
        // Chunk data may hold any bytes, "0\r\n\r\n" too: only the chunk sizes tell the end.
        scan.ChunkFrom = std::max(scan.ChunkFrom, bodyStart);
        uint64_t end = 0;
        const TChunkWalk walk = WalkChunks(data, length, scan.ChunkFrom, end);
        if (walk == TChunkWalk::Open)
            return false;
        // A body that breaks its chunked framing has no end that every reader would agree on:
        // a request is refused, a peer's answer is unusable.
        if (walk == TChunkWalk::Bad) {
            scan.Refusal = 400;
            scan.RefusalReason = "bad chunked body";
            State = DECODE_INVALID;
            return false;
        }
        scan.ChunkEndFound = true;
        scan.MessageEnd = int64_t(end);
    }
    // A length that is negative or beyond 32 bits is no byte count: the message is refused.
    if (!scan.Chunked && scan.LengthGiven &&
        (scan.LengthValue < 0 || scan.LengthValue > std::numeric_limits<int32_t>::max())) {
        ContentLength = 0;
        State = DECODE_INVALID;
        return false;
    }
    ContentLength = int32_t(BodyLength(length - bodyStart, scan, IsRequest(Method)));
    Body = ContentLength != 0 ? data + bodyStart : nullptr;

    if (checkLength && ContentLength != 0) {
        const uint64_t needed = uint64_t(bodyStart) + uint64_t(ContentLength);
        if (length < needed) {
            if (verbose)
                std::cerr << "HTML Decode failed, Content-length: " << ContentLength
                          << " strlen: " << (Body ? std::strlen(Body) : 0) << " allocated: " << length
                          << " header-length: " << headEnd << std::endl;
            if (State != DECODE_STARTED)
                State = DECODE_NO_START;
            return false;
        }
        if (length > needed && verbose)
            std::cerr << "HTML Decode suspected, Content-length overload" << std::endl;
    }
    if (Method == HTTP_NONE) {
        State = DECODE_INVALID;
        return false;
    }
    scan.MessageEnd = int64_t(bodyStart) + ContentLength;
    State = DECODE_COMPLETE;
    return true;
}

// A request's framing is read strictly; a response's as peers have sent it.
void THttpIncoming::ReadFraming(const char* data, uint32_t headEnd, THttpScan& scan) const
{
    if (Method == HTTP_NONE || Method == HTTP_RESPONSE) {
        const xstring lengthValue = GetHeader("Content-length:");
        scan.Chunked = IsChunked();
        scan.LengthGiven = !lengthValue.empty();
        scan.LengthValue = ParseDecimal(lengthValue.data(), lengthValue.size());
        return;
    }
    std::string_view head(data, headEnd);
    // Empty lines before the request line are skipped, as the start line's reader does.
    while (head.starts_with("\r\n"))
        head.remove_prefix(2);
    const http_framing::TFraming framing = http_framing::ReadRequestHead(head);
    scan.Refusal = framing.Refusal;
    scan.RefusalReason = framing.Reason;
    scan.Chunked = framing.Chunked;
    scan.LengthGiven = framing.LengthGiven;
    scan.LengthValue = int64_t(framing.Length);
}

// Splits the head into lines and reads the start line; true when the head is complete.
bool THttpIncoming::ParseHead(const char* data, uint32_t length, int64_t headEnd, bool fill)
{
    const uint32_t headLength = headEnd >= 0 ? uint32_t(headEnd) : length;
    if (!headLength)
        return false;
    Lines = xstring(data, headLength).Split("\r\n");
    if (Lines.empty())
        return false;
    ParseStartLine();
    if (headEnd < 0)
        return false;
    if (fill)
        ParseTarget();
    return true;
}

void THttpIncoming::ParseStartLine()
{
    const xstring& line = Lines[0];
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return;
    const int32_t method = MatchStartWord(line.data(), line.size());
    if (method == HTTP_NONE)
        return;
    Method = method;
    State = DECODE_STARTED;
    if (method == HTTP_RESPONSE) {
        const int64_t code = ParseDecimal(line.data() + blank, line.size() - blank);
        StatusCode = int32_t(std::clamp<int64_t>(code, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
    }
}

// Path and query of a request; decoding comes first, then the version is cut at the last blank.
void THttpIncoming::ParseTarget()
{
    if (Method < HTTP_GET || Method > HTTP_DELETE)
        return;
    const xstring& line = Lines[0];
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return;
    xstring rest = UrlDecode(line.c_str() + blank);
    const size_t last = rest.rfind(' ');
    if (last != std::string::npos)
        rest.resize(last);
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        Query = rest.substr(question + 1);
        rest.resize(question);
    }
    rest.Trim(' ');
    Path = rest;
}

std::vector<xstring> THttpIncoming::GetHeaders(const std::string& name) const
{
    std::string upper(name);
    for (char& ch : upper)
        ch = UpperAscii(ch);
    std::vector<xstring> values;
    for (const xstring& line : Lines) {
        if (line.size() < upper.size())
            continue;
        bool same = true;
        for (size_t i = 0; same && i < upper.size(); ++i)
            same = UpperAscii(line[i]) == upper[i];
        if (!same)
            continue;
        xstring value = line.substr(upper.size());
        value.Trim(' ');
        values.push_back(std::move(value));
    }
    return values;
}

xstring THttpIncoming::GetHeader(const std::string& name) const
{
    std::vector<xstring> values = GetHeaders(name);
    return values.empty() ? xstring() : std::move(values.front());
}

bool THttpIncoming::IsChunked() const
{
    xstring value = GetHeader("Transfer-Encoding:");
    value.ToLower();
    return value == "chunked";
}

bool THttpIncoming::IsConnectionClose() const
{
    return GetHeader("Connection:") == "close";
}

bool THttpIncoming::HasBody() const
{
    return Body && *Body && ContentLength != 0;
}

// Bytes from Body up to the first zero byte, at the latest the end of the body or of Data.
size_t THttpIncoming::BodyBytes() const
{
    return strnlen(Body, std::min(size_t(ContentLength), size_t(Data.get() + Length - Body)));
}

xstring THttpIncoming::GetBody(bool decode) const
{
    if (!HasBody())
        return {};
    xstring body(Body, BodyBytes());
    return decode ? UrlDecode(body.c_str()) : body;
}

bool THttpIncoming::IsCompressed() const
{
    if (!HasBody())
        return false;
    xstring encoding = GetHeader("Content-Encoding:");
    encoding.ToLower();
    return encoding == "gzip" || encoding == "deflate";
}

xstring THttpIncoming::GetCookie() const
{
    xstring cookie = GetHeader("Set-Cookie:");
    return cookie.empty() ? GetHeader("Cookie:") : cookie;
}

xstring THttpIncoming::GetChunkedBody() const
{
    xstring result;
    if (!Body || ContentLength <= 0)
        return result;
    // Never past the bytes received, whatever the announced length.
    const size_t available = size_t(Data.get() + Length - Body);
    const size_t end = std::min(size_t(ContentLength), available);
    const std::string_view body(Body, end);
    size_t position = 0;
    while (position < end) {
        const size_t lineEnd = body.find("\r\n", position);
        if (lineEnd == std::string_view::npos)
            break;
        size_t digits = 0;
        const uint64_t size = ChunkSize(body.substr(position, lineEnd - position), digits);
        if (size == 0)
            break;
        const size_t start = lineEnd + 2;
        if (start + size > end)
            break;
        result.append(Body + start, size_t(size));
        position = start + size_t(size) + 2;
    }
    return result;
}

void THttpIncoming::UnpackChunkedBody()
{
    if (State != DECODE_COMPLETE || !Scan.Chunked || !Body)
        return;
    const xstring data = GetChunkedBody();
    // The data is never longer than its framing; Body stays set, so the message stays decoded.
    const size_t offset = size_t(Body - Data.get());
    std::memcpy(Data.get() + offset, data.data(), data.size());
    Length = uint32_t(offset + data.size());
    Data[Length] = 0;
    ContentLength = int32_t(data.size());
    Scan.Chunked = false; // no framing left to unpack
}

THttpIncoming::TChunkLine THttpIncoming::ReadChunkLine(const char* data, uint32_t length, uint32_t at)
{
    TChunkLine line;
    if (!data || at >= length)
        return line;
    const std::string_view bytes(data, length);
    const size_t lineEnd = bytes.substr(0, std::min<size_t>(length, size_t(at) + kMaxSizeLine)).find("\r\n", at);
    if (lineEnd == std::string_view::npos) {
        line.Kind = length - at >= kMaxSizeLine ? TChunkLine::Bad : TChunkLine::Open;
        return line;
    }
    line.Kind = ReadSizeLine(bytes.substr(at, lineEnd - at), line.Size) ? TChunkLine::Sized : TChunkLine::Bad;
    line.End = lineEnd + 2;
    return line;
}

uint64_t THttpIncoming::AnnouncedBodyBytes(const char* data, uint32_t length, const THttpScan& scan)
{
    if (!scan.HeadKnown || scan.HeadEnd < 0)
        return 0;
    const uint32_t bodyStart = uint32_t(scan.HeadEnd) + 4;
    if (!scan.Chunked)
        return scan.LengthGiven ? uint64_t(std::max<int64_t>(scan.LengthValue, 0)) : 0;
    if (scan.ChunkEndFound)
        return uint64_t(scan.MessageEnd) - bodyStart;
    const TChunkLine line = ReadChunkLine(data, length, std::max(scan.ChunkFrom, bodyStart));
    return line.Kind == TChunkLine::Sized ? line.End - bodyStart + line.Size : 0;
}

bool THttpIncoming::LengthsDiffer() const
{
    const std::vector<xstring> values = GetHeaders("Content-length:");
    return std::any_of(values.begin(), values.end(), [&](const xstring& value) { return value != values.front(); });
}

xstring THttpIncoming::UrlDecode(const char* text)
{
    xstring result;
    if (!text)
        return result;
    for (const char* p = text; *p; ++p) {
        if (*p == '%' && p[1] && p[2] && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
            result += char(HexValue(p[1]) * 16 + HexValue(p[2]));
            p += 2;
        } else if (*p == '+') {
            result += ' ';
        } else {
            result += *p;
        }
    }
    return result;
}
