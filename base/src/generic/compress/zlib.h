#pragma once
// In-memory compression of byte strings in the zlib format. Failures of zlib are thrown as
// std::runtime_error; ZlibUncompress reports them on standard error instead.
#include <cstdint>
#include <string>

#include "generic/string/xstring.h"

class XXML;

// Inflated output beyond this many bytes is refused: compressed data comes from the network.
constexpr size_t ZlibMaxInflated = size_t(64) << 20;

// The zlib stream of the text's bytes; level -1 (default) or 0 (none) to 9 (best).
xstring ZlibCompress(const std::string& text, int32_t level);
// The document's text (style 1) compressed at level 9.
xstring ZlibCompressXml(const XXML& xml);
// text := ZlibCompress(text, level); unchanged on failure.
void ZlibCompressText(std::string& text, int32_t level);
// The bytes that the zlib stream in the text expands to.
xstring ZlibDecompress(const std::string& text);
// text := ZlibDecompress(text); a failure is written to standard error and the text kept.
void ZlibUncompress(std::string& text);
