/*
 * Reads a request head into its framing: ReadRequestHead splits off the request line for
 * ReadRequestLine, then ReadRequestFraming walks the field lines, checking each with
 * FieldLineFault while collecting Content-Length values and Transfer-Encoding codings, which
 * FromCodings then judges. Each refusal comes back as a TFraming with a status and a literal
 * reason, and the first refusal found ends the read.
 */
#include "generic/http/httpframing.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace http_framing {
namespace {

// Saturation cap for ReadLength: once reached, further digits keep the length at 2^40, so a long
// run of digits never overflows 64 bits.
constexpr uint64_t kTooLarge = uint64_t(1) << 40;

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// A token character of a field name.
bool IsTokenChar(char ch)
{
    // The NUL check matters because strchr would otherwise find the string's own terminator.
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
           (ch != '\0' && std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr);
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch; });
    return lower;
}

bool ReadLength(std::string_view value, uint64_t& length)
{
    if (value.empty())
        return false;
    length = 0;
    for (const char ch : value) {
        if (ch < '0' || ch > '9')
            return false;
        // Example: "0042" reads 42, while a sign or an inner blank fails the read.
        length = std::min(kTooLarge, length * 10 + uint64_t(ch - '0'));
    }
    return true;
}

// The codings of one Transfer-Encoding value, in order; empty list elements are skipped.
void AddCodings(std::string_view value, std::vector<std::string>& codings)
{
    while (!value.empty()) {
        const size_t comma = value.find(',');
        const std::string_view coding = TrimBlanks(value.substr(0, comma));
        if (!coding.empty())
            codings.push_back(Lower(coding));
        // A trailing comma leaves an empty rest, which ends the loop; "gzip, ,chunked" yields gzip
        // and chunked.
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
}

// A bare CR or LF reads as a line end to some readers, and NUL as a text's end.
bool HoldsLineBreak(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the set; the literal alone would end at it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

TFraming Refused(int32_t status, const char* reason)
{
    TFraming framing;
    framing.Refusal = status;
    framing.Reason = reason;
    return framing;
}

TFraming FromCodings(const std::vector<std::string>& codings)
{
    // Order of checks: "gzip, chunked" passes the first two and gets 501, "chunked, chunked" gets
    // 400 for chunked twice, and a value of only "," gives no codings and 400.
    if (codings.empty() || codings.back() != "chunked")
        return Refused(400, "transfer coding not ending in chunked");
    if (std::count(codings.begin(), codings.end(), "chunked") > 1)
        return Refused(400, "chunked twice");
    if (codings.size() > 1)
        return Refused(501, "transfer coding not served");
    TFraming framing;
    framing.Chunked = true;
    return framing;
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// A character of a request target: visible, no blank.
bool IsTargetChar(char ch) { return static_cast<unsigned char>(ch) > 0x20 && ch != 0x7F; }

bool IsVersion(std::string_view text)
{
    return text.size() == 8 && text.starts_with("HTTP/") && IsDigit(text[5]) && text[6] == '.' && IsDigit(text[7]);
}

} // namespace

TFraming ReadRequestLine(std::string_view line, std::string_view* method)
{
    const size_t first = line.find(' ');
    // Two blanks are needed; a third blank after the second stays in the version text and fails
    // IsVersion, and two blanks in a row leave an empty target.
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return Refused(400, "no request line");
    const std::string_view name = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar))
        return Refused(400, "bad method");
    if (target.empty() || !std::all_of(target.begin(), target.end(), IsTargetChar))
        return Refused(400, "bad request target");
    if (!IsVersion(line.substr(second + 1)))
        return Refused(400, "bad version");
    if (method)
        *method = name;
    return {};
}

const char* FieldLineFault(std::string_view line)
{
    const size_t colon = line.find(':');
    // A line that starts with a blank fails here or as a bad field name, so obsolete line folding
    // is refused.
    if (colon == std::string_view::npos || colon == 0)
        return "field line without a name";
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar))
        return IsBlank(name.back()) ? "blank before a colon" : "bad field name";
    if (HoldsLineBreak(line.substr(colon + 1)))
        return "line break or zero byte in a field value";
    return nullptr;
}

TFraming ReadRequestFraming(std::string_view fields)
{
    std::vector<std::string> codings;
    bool encoded = false;
    TFraming framing;
    while (!fields.empty()) {
        const size_t end = fields.find("\r\n");
        const std::string_view line = fields.substr(0, end);
        // A last line without CR LF is still read, and an empty fields text reads no line at all.
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 2);
        if (const char* const fault = FieldLineFault(line))
            return Refused(400, fault);
        const size_t colon = line.find(':');
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        const std::string lower = Lower(line.substr(0, colon));
        if (lower == "transfer-encoding") {
            encoded = true;
            AddCodings(value, codings);
        } else if (lower == "content-length") {
            uint64_t length = 0;
            if (!ReadLength(value, length))
                return Refused(400, "bad length");
            // Repeats with equal values pass: "5" and then "05" both read 5 and are accepted.
            if (framing.LengthGiven && length != framing.Length)
                return Refused(400, "different lengths");
            framing.LengthGiven = true;
            framing.Length = length;
        }
    }
    // With neither header the framing keeps its defaults: not chunked and no length given.
    if (!encoded)
        return framing;
    // Both headers together are refused, whatever their order in the head.
    if (framing.LengthGiven)
        return Refused(400, "length beside transfer coding");
    return FromCodings(codings);
}

TFraming ReadRequestHead(std::string_view head)
{
    const size_t end = head.find("\r\n");
    const TFraming line = ReadRequestLine(head.substr(0, end));
    if (line.Refusal != 0)
        return line;
    // A head that is only a request line has no fields to read and gets the default framing.
    return ReadRequestFraming(end == std::string_view::npos ? std::string_view() : head.substr(end + 2));
}

} // namespace http_framing
