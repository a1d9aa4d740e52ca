// xstream buffer growth and floating-point text.
#include "generic/string/xstream.h"

#include <charconv>
#include <cstdlib>
#include <new>

namespace fastreams::details {

namespace {

template <typename Floating>
void WriteFloating(expand_memory_writer& writer, Floating value)
{
    char text[64];
    const std::to_chars_result result = std::to_chars(text, text + sizeof(text), value);
    writer.write(text, static_cast<size_t>(result.ptr - text));
}

} // namespace

void format_floating(expand_memory_writer& writer, double value) { WriteFloating(writer, value); }

void format_floating(expand_memory_writer& writer, float value) { WriteFloating(writer, value); }

} // namespace fastreams::details

void xstream::FreeBuffer::operator()(char* p) const { std::free(p); }

xstream::xstream(uint32_t size) : fastreams::default_ofastream(nullptr, 0), capacity_(size)
{
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (buffer == nullptr)
        throw std::bad_alloc();
    buffer_.reset(buffer);
    position_ = buffer;
    room_ = size;
}

xstream::~xstream() = default;

void xstream::Expand()
{
    // Grows by half; a stream smaller than 2 grows by one so it never stalls.
    const uint32_t growth = capacity_ / 2 > 0 ? capacity_ / 2 : 1;
    if (capacity_ > UINT32_MAX - 1 - growth)
        return; // no room left to give: the writer drops the rest and sets overflow
    const uint32_t written = capacity_ - room_;
    const uint32_t newCapacity = capacity_ + growth;
    char* buffer = static_cast<char*>(std::realloc(buffer_.get(), static_cast<size_t>(newCapacity) + 1));
    if (buffer == nullptr)
        throw std::bad_alloc();
    (void)buffer_.release();
    buffer_.reset(buffer);
    position_ = buffer + written;
    room_ = newCapacity - written;
    overflow_ = false;
    capacity_ = newCapacity;
}
