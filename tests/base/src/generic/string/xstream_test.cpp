/*
 * Tests xstream, a growing output buffer, and the fastreams pieces it uses. Capacity growth is
 * checked as text is written, along with formatting of integers, texts, characters, byte ranges,
 * booleans and floats. The fixed-size default_ofastream sets an overflow flag instead of writing
 * past its end. lexical_cast is checked with its bad_lexical_cast exception. The growth tests
 * check that size, room and capacity stay consistent after writes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "generic/string/xstream.h"

TEST(XStreamTest, GrowsByHalf)
{
    // Capacity grows by half whenever a write leaves no room, and room is capacity minus size.
    // Writing 256 into 256 gives 384 with 128 left. Writing 577 passes 256, 384 and 576 (still not
    // above 577), ending at 864 with 287 left.
    struct Case {
        size_t written;
        uint32_t capacity;
        uint32_t room;
    };
    const Case cases[] = {
        {0, 256, 256},
        {255, 256, 1},
        {256, 384, 128}, // a full buffer is grown at once
        {300, 384, 84},
        {384, 576, 192},
        {577, 864, 287},
    };
    for (const Case& c : cases) {
        // A fresh 256-byte stream for each row, so every capacity is reached from the same start.
        xstream stream(256);
        const std::string text(c.written, 'a');
        stream << text;
        EXPECT_EQ(stream.capacity(), c.capacity) << c.written;
        EXPECT_EQ(stream.room(), c.room) << c.written;
        EXPECT_EQ(stream.size(), c.written);
        EXPECT_EQ(stream.str(), text);
        // c_str must stay terminated after growth as well.
        EXPECT_EQ(std::string(stream.c_str()), text);
        EXPECT_FALSE(stream.overflow());
    }
}

TEST(XStreamTest, GrowsAcrossManySmallWrites)
{
    // A 4-byte start forces many growth steps; afterwards size plus room must equal capacity and
    // position must point just past the text.
    xstream stream(4);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        stream << i << ',';
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(stream.str(), expected);
    EXPECT_EQ(stream.size() + stream.room(), stream.capacity());
    EXPECT_EQ(stream.position(), stream.data() + stream.size());
}

TEST(XStreamTest, TinyStreamsStillGrow)
{
    // Half of 0 or 1 is 0 in integer arithmetic, so these sizes check that growth still makes room
    // for the whole text.
    for (const uint32_t size : {0u, 1u}) {
        xstream stream(size);
        stream << "hello world";
        EXPECT_EQ(stream.str(), "hello world") << size;
        EXPECT_FALSE(stream.overflow());
    }
}

TEST(XStreamTest, Integers)
{
    // A generic lambda, so each call uses the operator<< overload for the argument's exact type.
    auto text = [](auto value) {
        xstream stream(256);
        stream << value;
        return stream.str();
    };
    EXPECT_EQ(text(0), "0");
    EXPECT_EQ(text(-42), "-42");
    // The minimum and maximum of each width check that every overload keeps sign and width.
    EXPECT_EQ(text(INT_MIN), "-2147483648");
    EXPECT_EQ(text(4294967295u), "4294967295");
    EXPECT_EQ(text(0UL), "0");
    EXPECT_EQ(text(static_cast<unsigned long>(UINT32_MAX)), "4294967295");
    EXPECT_EQ(text(static_cast<int64_t>(-9000000000)), "-9000000000");
    EXPECT_EQ(text(LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(text(ULLONG_MAX), "18446744073709551615");
    EXPECT_EQ(text(static_cast<short>(-7)), "-7");
    EXPECT_EQ(text(static_cast<unsigned short>(65535)), "65535");
}

TEST(XStreamTest, TextsCharactersAndRanges)
{
    xstream stream(256);
    const char bytes[] = {'x', '\0', 'y'};
    const unsigned char raw[] = {0x41, 0xFF};
    // Both ranges write their bytes as they are, the '\0' and 0xFF included; an unsigned char is
    // written as a character, not as a number.
    stream << "abc" << std::string("-") << xstring("xs") << ' ' << fastreams::range(bytes, bytes + 3)
           << fastreams::range(raw, raw + 2) << static_cast<unsigned char>('B');
    // Explicit length 13 keeps the embedded zero in the expected text.
    EXPECT_EQ(stream.str(), std::string("abc-xs x\0yA\xFF" "B", 13));
}

TEST(XStreamTest, EmptyTextDoesNotExpand)
{
    // Three characters in 4 bytes leave room 1; the empty writes must not grow the buffer, and a
    // null char pointer writes nothing.
    xstream stream(4);
    stream << "abc";
    const char* empty = "";
    stream << empty << std::string() << fastreams::range(empty, empty);
    EXPECT_EQ(stream.capacity(), 4u);
    EXPECT_EQ(stream.room(), 1u);
    const char* none = nullptr;
    stream << none;
    EXPECT_EQ(stream.str(), "abc");
}

TEST(XStreamTest, OtherKinds)
{
    xstream stream(256);
    // bool prints as 1 or 0; the floats print without trailing zeros.
    stream << true << false << ' ' << 1.5 << ' ' << 0.25f;
    EXPECT_EQ(stream.str(), "10 1.5 0.25");
}

TEST(XStreamTest, BareWriterOverflows)
{
    char buffer[5] = {};
    // Capacity 4 over a 5-byte buffer: "cdef" only partly fits, so "cd" is written, room drops to
    // 0 and overflow is set.
    fastreams::default_ofastream writer(buffer, 4);
    writer << "ab";
    EXPECT_FALSE(writer.overflow());
    writer << "cdef";
    EXPECT_TRUE(writer.overflow());
    EXPECT_EQ(writer.room(), 0u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(buffer[4], '\0'); // nothing written past the end
}

TEST(XStreamTest, LexicalCast)
{
    struct Case {
        int value;
        const char* expected;
    };
    const Case cases[] = {{-7, "-7"}, {0, "0"}, {123, "123"}, {INT_MIN, "-2147483648"}};
    for (const Case& c : cases)
        EXPECT_EQ((fastreams::lexical_cast<std::string, int>(c.value)), c.expected);

    // Casting from a string trims surrounding spaces, and all-whitespace gives an empty string;
    // inner spaces or trailing non-digits throw, as the next test shows.
    EXPECT_EQ((fastreams::lexical_cast<std::string, std::string>("  word  ")), "word");
    EXPECT_EQ((fastreams::lexical_cast<int, std::string>(" 42 ")), 42);
    EXPECT_EQ((fastreams::lexical_cast<std::string, std::string>("   ")), "");
}

TEST(XStreamTest, BadLexicalCast)
{
    const char* message = "bad lexical cast: source type value could not be interpreted as target";
    const std::function<void()> casts[] = {
        [] { fastreams::lexical_cast<std::string, std::string>("two words"); },
        [] { fastreams::lexical_cast<int, std::string>("12x"); },
        [] { fastreams::lexical_cast<int, std::string>("abc"); },
    };
    // Each cast must throw; reaching ADD_FAILURE means it returned. what() is checked again
    // through the std::bad_cast base, so the message also comes out through a base-class
    // reference.
    for (const auto& cast : casts) {
        try {
            cast();
            ADD_FAILURE() << "no exception";
        } catch (const fastreams::bad_lexical_cast& e) {
            EXPECT_STREQ(e.what(), message);
            const std::bad_cast& base = e;
            EXPECT_STREQ(base.what(), message);
        }
    }
}
