#pragma once
// The body framing of a request head, read strictly (RFC 9112): field lines with no blank
// before their colon, Content-Length as decimal digits with one value (repeats of it
// allowed), a Transfer-Encoding whose last coding is chunked, and never both. A head that
// breaks one of these has no framing that every reader would agree on: it is refused.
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

// fields: the field lines behind the request line, CR LF between them, without the empty
// line that ends the head.
TFraming ReadRequestFraming(std::string_view fields);

} // namespace http_framing
