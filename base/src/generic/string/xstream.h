#pragma once
// Fast text output: a memory writer with an expansion hook, the << operators with one
// formatter per value kind, and xstream, which owns a growing buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "generic/string/decimal_digits.h"
#include "generic/string/xstring.h"

namespace fastreams {

// Writes into memory; when room runs out, Expand is asked for more. Without more room the
// rest of a write is dropped and overflow is set.
class expand_memory_writer {
public:
    expand_memory_writer(char* buffer, uint32_t size) : position_(buffer), room_(size) {}
    expand_memory_writer(const expand_memory_writer&) = delete;
    expand_memory_writer& operator=(const expand_memory_writer&) = delete;
    virtual ~expand_memory_writer() = default;

    // Makes room when room is 0; the bare writer has none to give.
    virtual void Expand() {}

    void write(const char* data, size_t count)
    {
        if (count == 0)
            return;
        while (count > 0) {
            if (room_ == 0) {
                Expand();
                if (room_ == 0) {
                    overflow_ = true;
                    return;
                }
            }
            const size_t chunk = count < room_ ? count : room_;
            std::memcpy(position_, data, chunk);
            position_ += chunk;
            room_ -= static_cast<uint32_t>(chunk);
            data += chunk;
            count -= chunk;
        }
        if (room_ == 0)
            Expand();
    }

    void put(char ch) { write(&ch, 1); }

    char* position() const { return position_; }
    uint32_t room() const { return room_; }
    bool overflow() const { return overflow_; }

protected:
    char* position_;
    uint32_t room_;
    bool overflow_ = false;
};

// A range of characters or bytes [begin, end), written as it is.
struct range {
    range(const char* begin, const char* end) : begin(begin), end(end) {}
    range(const unsigned char* begin, const unsigned char* end)
        : begin(reinterpret_cast<const char*>(begin)), end(reinterpret_cast<const char*>(end))
    {
    }
    const char* begin;
    const char* end;
};

namespace details {

template <typename Writer, typename Integer>
void write_integer(Writer& writer, Integer value)
{
    char digits[decimal_digits::kMaxLength];
    char* const end = digits + sizeof(digits);
    const char* begin = decimal_digits::Write(end, value);
    writer.write(begin, static_cast<size_t>(end - begin));
}

// Decimal text of one integer kind.
template <typename Integer>
struct integer_formatter {
    template <typename Writer>
    static void format(Writer& writer, Integer value) { write_integer(writer, value); }
};

// Shortest text that reads back as the same value.
void format_floating(expand_memory_writer& writer, double value);
void format_floating(expand_memory_writer& writer, float value);

template <typename Floating>
struct floating_formatter {
    template <typename Writer>
    static void format(Writer& writer, Floating value) { format_floating(writer, value); }
};

// All characters of a standard string or xstring.
template <typename Text>
struct text_formatter {
    template <typename Writer>
    static void format(Writer& writer, const Text& value) { writer.write(value.data(), value.size()); }
};

// Reserved formatter place: writes nothing.
struct empty_formatter {
    template <typename Writer, typename Value>
    static void format(Writer&, const Value&)
    {
    }
};

} // namespace details

struct bool_formatter {
    template <typename Writer>
    static void format(Writer& writer, bool value) { writer.put(value ? '1' : '0'); }
};
struct char_formatter {
    template <typename Writer>
    static void format(Writer& writer, char value) { writer.put(value); }
};
struct charp_formatter {
    template <typename Writer>
    static void format(Writer& writer, const char* value)
    {
        if (value != nullptr)
            writer.write(value, std::strlen(value));
    }
};
using string_formatter = details::text_formatter<std::string>;
using int_formatter = details::integer_formatter<int>;
using uint_formatter = details::integer_formatter<unsigned int>;
using short_formatter = details::integer_formatter<short>;
using ushort_formatter = details::integer_formatter<unsigned short>;
using long_formatter = details::integer_formatter<long>;
using ulong_formatter = details::integer_formatter<unsigned long>;
using float_formatter = details::floating_formatter<float>;
using double_formatter = details::floating_formatter<double>;
using int64_formatter = details::integer_formatter<long long>;
using uint64_formatter = details::integer_formatter<unsigned long long>;
// A single byte is written as it is, like the bytes of a range.
struct byte_formatter {
    template <typename Writer>
    static void format(Writer& writer, unsigned char value) { writer.put(static_cast<char>(value)); }
};
using xstring_formatter = details::text_formatter<xstring>;

// The << operators; each value kind goes through its formatter.
template <typename BoolF, typename CharF, typename CharpF, typename StringF, typename IntF, typename UintF,
          typename ShortF, typename UshortF, typename LongF, typename UlongF, typename FloatF,
          typename DoubleF, typename Int64F, typename Uint64F, typename ByteF, typename XstringF,
          typename Reserved1 = details::empty_formatter, typename Reserved2 = details::empty_formatter,
          typename Reserved3 = details::empty_formatter, typename Reserved4 = details::empty_formatter>
class ofastream : public expand_memory_writer {
public:
    using expand_memory_writer::expand_memory_writer;

    ofastream& operator<<(bool value) { BoolF::format(*this, value); return *this; }
    ofastream& operator<<(char value) { CharF::format(*this, value); return *this; }
    ofastream& operator<<(const char* value) { CharpF::format(*this, value); return *this; }
    ofastream& operator<<(const std::string& value) { StringF::format(*this, value); return *this; }
    ofastream& operator<<(int value) { IntF::format(*this, value); return *this; }
    ofastream& operator<<(unsigned int value) { UintF::format(*this, value); return *this; }
    ofastream& operator<<(short value) { ShortF::format(*this, value); return *this; }
    ofastream& operator<<(unsigned short value) { UshortF::format(*this, value); return *this; }
    ofastream& operator<<(long value) { LongF::format(*this, value); return *this; }
    ofastream& operator<<(unsigned long value) { UlongF::format(*this, value); return *this; }
    ofastream& operator<<(float value) { FloatF::format(*this, value); return *this; }
    ofastream& operator<<(double value) { DoubleF::format(*this, value); return *this; }
    ofastream& operator<<(long long value) { Int64F::format(*this, value); return *this; }
    ofastream& operator<<(unsigned long long value) { Uint64F::format(*this, value); return *this; }
    ofastream& operator<<(unsigned char value) { ByteF::format(*this, value); return *this; }
    ofastream& operator<<(const xstring& value) { XstringF::format(*this, value); return *this; }
    ofastream& operator<<(const range& value)
    {
        if (value.end > value.begin)
            write(value.begin, static_cast<size_t>(value.end - value.begin));
        return *this;
    }
    // Other pointers would silently print as a bool.
    ofastream& operator<<(const void*) = delete;
};

using default_ofastream =
    ofastream<bool_formatter, char_formatter, charp_formatter, string_formatter, int_formatter, uint_formatter,
              short_formatter, ushort_formatter, long_formatter, ulong_formatter, float_formatter,
              double_formatter, int64_formatter, uint64_formatter, byte_formatter, xstring_formatter>;

class bad_lexical_cast : public std::bad_cast {
public:
    ~bad_lexical_cast() override = default;
    const char* what() const noexcept override
    {
        return "bad lexical cast: source type value could not be interpreted as target";
    }
};

// Converts through text: leading white space is dropped, the value runs to the first white
// space, trailing white space is dropped; anything else after it throws bad_lexical_cast.
template <typename Target, typename Source>
Target lexical_cast(const Source& source)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << source;
    std::istringstream in(out.str());
    in.imbue(std::locale::classic());
    Target result{};
    in >> result;
    if (in.fail()) {
        // Only a text target may be empty (nothing but white space).
        if (!std::is_same_v<Target, std::string> || !in.eof())
            throw bad_lexical_cast();
        return result;
    }
    in >> std::ws;
    if (!in.eof())
        throw bad_lexical_cast();
    return result;
}

} // namespace fastreams

// Growing text stream: capacity grows by half when full; one spare byte takes the NUL.
class xstream : public fastreams::default_ofastream {
public:
    explicit xstream(uint32_t size = 256);
    ~xstream() override;

    void Expand() override;

    uint32_t capacity() const { return capacity_; }
    // Characters written so far.
    uint32_t size() const { return capacity_ - room_; }
    const char* data() const { return buffer_.get(); }
    // The text, NUL-terminated in place.
    const char* c_str() const
    {
        buffer_.get()[size()] = '\0';
        return buffer_.get();
    }
    std::string str() const { return std::string(buffer_.get(), size()); }

private:
    struct FreeBuffer {
        void operator()(char* p) const;
    };

    uint32_t capacity_;
    std::unique_ptr<char, FreeBuffer> buffer_;
};
