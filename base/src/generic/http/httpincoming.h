#pragma once
// THttpIncoming: a received HTTP message, parsed in place over its own growing buffer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "generic/http/httpscan.h"
#include "generic/string/xstring.h"

class THttpIncoming {
public:
    THttpIncoming();
    // Copies length bytes; a null buffer throws.
    THttpIncoming(const char* Incoming, uint32_t length);
    THttpIncoming(const THttpIncoming&) = delete;
    THttpIncoming& operator=(const THttpIncoming&) = delete;
    ~THttpIncoming();

    // Adds bytes at the end (joins a later piece).
    void Append(const char* data, uint32_t length);
    // True when the message is complete; otherwise State tells why not.
    bool Decode(bool checkLength, bool verbose);

    // Value of the first head line that begins with name (its colon included), case ignored.
    xstring GetHeader(const std::string& name) const;
    // The values of every such line, in order.
    std::vector<xstring> GetHeaders(const std::string& name) const;
    bool IsChunked() const;
    bool IsConnectionClose() const;
    xstring GetBody(bool decode) const;
    bool IsCompressed() const;
    xstring GetCookie() const;
    xstring GetChunkedBody() const;
    // Replaces the body of a complete chunked message by its data, in place; the head stays as
    // received. Nothing for another message, nor a second time.
    void UnpackChunkedBody();

    // The head holds Content-Length more than once, with different values.
    bool LengthsDiffer() const;

    // The size line of a chunked body that begins at at (a walk's THttpScan::ChunkFrom): Open
    // while its line end has not come within the bound of a size line, Bad when it is no size
    // line (no hexadecimal digits, other characters behind them than a chunk extension, or
    // longer than the bound). A Sized line gives the chunk's size (saturated far beyond any
    // bound) and where its data begins.
    struct TChunkLine {
        enum TKind { Open, Sized, Bad };
        TKind Kind = Open;
        uint64_t Size = 0;
        uint64_t End = 0;
    };
    static TChunkLine ReadChunkLine(const char* data, uint32_t length, uint32_t at);

    // Body bytes that a complete head announces, decoded into scan from data: its
    // Content-Length, or its chunks up to the end of the first chunk not complete yet (all of
    // them once the last is in); 0 while the head is not complete.
    static uint64_t AnnouncedBodyBytes(const char* data, uint32_t length, const THttpScan& scan);

    // Form decoding: "%hh" to its byte, "+" to a blank.
    static xstring UrlDecode(const char* text);

    // Decode state (with the length check, without output) of bytes the caller keeps; no copy is
    // made. scan belongs to those bytes and must only be reused while they grow at the end.
    static int32_t Probe(const char* data, uint32_t length, THttpScan& scan);

    std::unique_ptr<char[]> Data; // the bytes and one zero byte after them
    const char* Body = nullptr;   // into Data; null until a body was found
    int32_t Method = 9;
    xstring Path;
    xstring Query;
    uint32_t Length = 0;
    int32_t ContentLength = 0;
    int32_t StatusCode = 0;
    // Decode states; the packet detector keeps them per received piece.
    enum : int32_t {
        DECODE_COMPLETE = 0,
        DECODE_NO_START = 2, // data, but no recognised start line (a continuation, or no HTTP)
        DECODE_EMPTY = 3,    // no data
        DECODE_STARTED = 4,  // a recognised request or status line, the message not complete
        DECODE_INVALID = 5,  // a head whose start line is no known request or response, a bad
                             // length, a request line or framing that is refused, or a chunked
                             // body that breaks its framing (THttpScan::Refusal)
    };
    int32_t State = DECODE_COMPLETE;
    std::vector<xstring> Lines;

private:
    bool DecodeBytes(const char* data, uint32_t length, bool checkLength, bool verbose,
                     THttpScan& scan, bool fill);
    bool ParseHead(const char* data, uint32_t length, int64_t headEnd, bool fill);
    // Body framing of the head that ends at headEnd, into scan.
    void ReadFraming(const char* data, uint32_t headEnd, THttpScan& scan) const;
    void ParseStartLine();
    void ParseTarget();
    size_t BodyBytes() const;
    bool HasBody() const;

    uint32_t Capacity = 0;
    THttpScan Scan;
};
