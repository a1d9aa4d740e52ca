#pragma once
// The loop shared by deflate and inflate: the whole input at once, output in 8192-byte rounds.
#include <zlib.h>

#include <climits>
#include <stdexcept>
#include <string>

// Runs step (deflate or inflate with its flush) while it answers Z_OK and returns the last answer;
// limit bounds the output, beyond which limitError is thrown (after end has released the stream).
template <typename Step, typename End>
int ZlibRounds(z_stream& stream, const std::string& input, std::string& output, Step step, End end,
               size_t limit, const std::string& limitError)
{
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = uInt(input.size());
    char buffer[8192];
    int answer;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        answer = step(stream);
        const size_t produced = sizeof buffer - stream.avail_out;
        if (output.size() + produced > limit) {
            end(stream);
            throw std::runtime_error(limitError);
        }
        output.append(buffer, produced);
    } while (answer == Z_OK);
    return answer;
}

// Releases the stream and throws "<prefix>(answer) message" unless the stream ended.
template <typename End>
void ZlibFinish(z_stream& stream, int answer, End end, const std::string& prefix)
{
    const std::string message = stream.msg ? stream.msg : "";
    end(stream);
    if (answer != Z_STREAM_END)
        throw std::runtime_error(prefix + "(" + std::to_string(answer) + ") " + message);
}
