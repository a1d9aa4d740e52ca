#include <zlib.h>

#include <climits>
#include <iostream>
#include <stdexcept>

#include "generic/compress/zlib.h"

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
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    char buffer[8192];
    int answer;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        answer = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - stream.avail_out;
        if (result.size() + produced > ZlibMaxInflated) {
            inflateEnd(&stream);
            throw std::runtime_error("Exception during zlib decompression: output exceeds " +
                                     std::to_string(ZlibMaxInflated) + " bytes");
        }
        result.append(buffer, produced);
    } while (answer == Z_OK);
    const std::string message = stream.msg ? stream.msg : "";
    inflateEnd(&stream);
    if (answer != Z_STREAM_END)
        throw std::runtime_error("Exception during zlib decompression: (" + std::to_string(answer) +
                                 ") " + message);
    return result;
}

void ZlibUncompress(std::string& text)
{
    try {
        text = ZlibDecompress(text);
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << std::endl;
    }
}
