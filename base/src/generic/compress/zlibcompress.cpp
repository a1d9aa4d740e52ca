#include <zlib.h>

#include <climits>
#include <stdexcept>

#include "generic/compress/zlib.h"

xstring ZlibCompress(const std::string& text, int32_t level)
{
    xstring result;
    if (text.empty())
        return result;
    if (text.size() > UINT_MAX)
        throw std::runtime_error("Exception during zlib compression: input too large");
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK)
        throw std::runtime_error("deflateInit failed while compressing.");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    char buffer[8192];
    int answer;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        answer = deflate(&stream, Z_FINISH);
        result.append(buffer, sizeof buffer - stream.avail_out);
    } while (answer == Z_OK);
    const std::string message = stream.msg ? stream.msg : "";
    deflateEnd(&stream);
    if (answer != Z_STREAM_END)
        throw std::runtime_error("Exception during zlib compression: (" + std::to_string(answer) + ") " + message);
    return result;
}

void ZlibCompressText(std::string& text, int32_t level)
{
    text = ZlibCompress(text, level);
}
