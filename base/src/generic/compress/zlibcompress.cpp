/*
 * Deflates a whole string in one pass: Z_FINISH asks zlib to consume all input, and the rounds
 * loop runs until deflate stops answering Z_OK. The output has no bound, hence the maximal limit
 * and the empty limit message.
 */
#include <zlib.h>

#include <climits>
#include <limits>
#include <stdexcept>

#include "generic/compress/zlib.h"
#include "generic/compress/zlibrounds.h"

xstring ZlibCompress(const std::string& text, int32_t level)
{
    xstring result;
    if (text.empty())
        return result;
    // avail_in is a uInt, so a longer input could not be handed to zlib in one piece.
    if (text.size() > UINT_MAX)
        throw std::runtime_error("Exception during zlib compression: input too large");
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK)
        throw std::runtime_error("deflateInit failed while compressing.");
    const auto end = [](z_stream& s) { deflateEnd(&s); };
    const int answer = ZlibRounds(
        stream, text, result, [](z_stream& s) { return deflate(&s, Z_FINISH); }, end,
        std::numeric_limits<size_t>::max(), "");
    ZlibFinish(stream, answer, end, "Exception during zlib compression: ");
    return result;
}

void ZlibCompressText(std::string& text, int32_t level)
{
    // When ZlibCompress throws, the assignment never happens and the text keeps its bytes.
    text = ZlibCompress(text, level);
}
