#pragma once
// The body framing of a request head, read strictly (RFC 9112): a request line and field
// lines holding no CR, LF or NUL but their ends, field lines with no blank before their colon,
// Content-Length as decimal digits with one value (repeats of it allowed), a Transfer-Encoding
// whose last coding is chunked, and never both. A head that breaks one of these has no framing
// that every reader would agree on: it is refused.
#include <cstdint>
#include <string_view>

namespace http_framing {

struct TFraming {
    // 0 when the framing is readable, else the status that refuses the request (400, 501).
    int32_t Refusal = 0;
    const char* Reason = "";
    bool Chunked = false;
    bool LengthGiven = false;
    // Saturated far beyond any body bound.
    uint64_t Length = 0;
};

// A request line (without its CR LF) read strictly: one token method, a blank, one target of
// visible characters, a blank and "HTTP/" digit "." digit; nothing else, no CR, LF, NUL or tab.
// Refusal 400 for any other line; method gives the method's text of a line that is read.
TFraming ReadRequestLine(std::string_view line, std::string_view* method = nullptr);

// fields: the field lines behind the request line, CR LF between them, without the empty
// line that ends the head.
TFraming ReadRequestFraming(std::string_view fields);

// head: the request line and the field lines, CR LF between them, without the empty line
// that ends the head. The request line is read as ReadRequestLine reads it.
TFraming ReadRequestHead(std::string_view head);

// Why a field line (of a head or a trailer section, without its CR LF) is refused: no name,
// a name that is no token or has a blank before its colon, a value holding CR, LF or NUL;
// nullptr for a good line.
const char* FieldLineFault(std::string_view line);

} // namespace http_framing
