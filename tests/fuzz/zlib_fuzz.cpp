// Fuzz target for ZlibDecompress: any bytes either inflate or give the run-time error, and any
// bytes compressed at the level of the first byte inflate back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "generic/compress/zlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        const std::string plain = ZlibDecompress(input);
        if (plain.size() > ZlibMaxInflated)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    if (size > 0) {
        const int level = int(data[0] % 11) - 1;
        if (ZlibDecompress(ZlibCompress(input, level)) != input)
            std::abort();
    }
    return 0;
}
