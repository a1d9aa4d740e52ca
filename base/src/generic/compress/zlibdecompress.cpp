/*
 * Inflates a zlib stream held in a string and refuses output above ZlibMaxInflated; ZlibUncompress
 * catches the std::runtime_error and writes it to standard error instead.
 */
#include <zlib.h>

#include <climits>
#include <iostream>
#include <stdexcept>

#include "generic/compress/zlib.h"
#include "generic/compress/zlibrounds.h"

xstring ZlibDecompress(const std::string& text)
{
    xstring result;
    if (text.empty())
        return result;
    if (text.size() > UINT_MAX)
        throw std::runtime_error("Exception during zlib decompression: input too large");
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw std::runtime_error("inflateInit failed while decompressing.");
    const auto end = [](z_stream& s) { inflateEnd(&s); };
    const int answer = ZlibRounds(
        stream, text, result, [](z_stream& s) { return inflate(&s, Z_NO_FLUSH); }, end,
        ZlibMaxInflated,
        "Exception during zlib decompression: output exceeds " + std::to_string(ZlibMaxInflated) + " bytes");
    ZlibFinish(stream, answer, end, "Exception during zlib decompression: ");
    return result;
}

void ZlibUncompress(std::string& text)
{
    try {
        // On a thrown error the assignment is skipped, so the text keeps its compressed bytes.
        text = ZlibDecompress(text);
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << std::endl;
    }
}
