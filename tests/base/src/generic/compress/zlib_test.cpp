/*
 * Tests the zlib wrappers. ZlibCompress and ZlibDecompress return new strings and throw
 * std::runtime_error, while ZlibCompressText and ZlibUncompress change a string in place;
 * ZlibUncompress reports a failure on stderr and leaves its input as it was. Output is also
 * checked against zlib's own uncompress, and inflation is capped at ZlibMaxInflated bytes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

#include "generic/compress/zlib.h"
#include "generic/xml/xmlwrapper.h"

namespace {

std::string RandomBytes(size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, and random bytes hardly compress.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& ch : bytes)
        ch = char(random());
    return bytes;
}

std::string RuntimeErrorOf(void (*call)())
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Returns empty when the call throws nothing; other exception types pass through.
    return "";
}

} // namespace

TEST(ZlibTest, EmptyStaysEmpty)
{
    // Empty input gives empty output, not a stream with only a header.
    EXPECT_EQ(ZlibCompress("", 9), "");
    EXPECT_EQ(ZlibDecompress(""), "");
    std::string text;
    ZlibCompressText(text, -1);
    EXPECT_EQ(text, "");
    ZlibUncompress(text);
    EXPECT_EQ(text, "");
}

TEST(ZlibTest, RoundTrips)
{
    const std::string inputs[] = {
        "a",
        std::string("zero\0bytes\0inside", 17),
        std::string(100000, 'q'),   // expands past one 8192-byte round
        RandomBytes(30000, 1),      // compresses past one round
    };
    for (const std::string& input : inputs) {
        // -1 is zlib's default level, and 0 stores the data without compressing it.
        for (int level : {-1, 0, 1, 9}) {
            const std::string packed = ZlibCompress(input, level);
            ASSERT_GE(packed.size(), 2u);
            // 0x78 is the first header byte of a zlib stream using the default 32 KB window.
            EXPECT_EQ(uint8_t(packed[0]), 0x78) << "zlib header";
            EXPECT_EQ(ZlibDecompress(packed), input);
            // zlib's own one-shot inflate reads it too.
            std::string back(input.size(), '\0');
            uLongf size = uLongf(back.size());
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &size,
                                 reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size())),
                      Z_OK);
            EXPECT_EQ(back, input);
        }
    }
}

TEST(ZlibTest, CompressTextInPlace)
{
    std::string text = "hello hello hello";
    ZlibCompressText(text, 6);
    EXPECT_EQ(ZlibDecompress(text), "hello hello hello");
    ZlibUncompress(text);
    EXPECT_EQ(text, "hello hello hello");
}

TEST(ZlibTest, CompressXmlAtLevel9)
{
    XXML xml("<root><a>1</a><b>text</b></root>");
    const std::string packed = ZlibCompressXml(xml);
    EXPECT_EQ(packed, ZlibCompress(xml.GetText(1), 9));
    EXPECT_EQ(ZlibDecompress(packed), xml.GetText(1));
}

TEST(ZlibTest, LevelOutOfRangeThrows)
{
    // zlib accepts levels up to 9 only, so deflateInit refuses 10.
    EXPECT_EQ(RuntimeErrorOf([] { ZlibCompress("abc", 10); }), "deflateInit failed while compressing.");
    std::string text = "abc";
    EXPECT_THROW(ZlibCompressText(text, 10), std::runtime_error);
    // The text is left as it was when compressing throws.
    EXPECT_EQ(text, "abc");
}

TEST(ZlibTest, DecompressErrors)
{
    const std::string packed = ZlibCompress(std::string(5000, 'x') + RandomBytes(5000, 2), 6);
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        {"not a zlib stream", "Exception during zlib decompression: (-3) incorrect header check"},
        {packed.substr(0, packed.size() / 2), "Exception during zlib decompression: (-5) "},
        {ZlibCompress("abc", 9).substr(0, 2), "Exception during zlib decompression: (-5) "},
    };
    // -3 is Z_DATA_ERROR and carries zlib's own message. -5 is Z_BUF_ERROR for a stream cut short,
    // whether to half or to the two header bytes, and zlib gives no text after the code.
    for (const auto& c : cases) {
        try {
            ZlibDecompress(c.input);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        std::string text = c.input;
        testing::internal::CaptureStderr();
        ZlibUncompress(text);
        // ZlibUncompress writes the same message plus a newline to stderr instead of throwing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
        EXPECT_EQ(text, c.input);
    }
}

TEST(ZlibTest, InflationStopsPastTheCap)
{
    // ZlibMaxInflated plus one zero bytes pack into under 1 MB, yet inflating them must stop at
    // the cap, which the message names as 67108864 bytes.
    const std::string bomb = ZlibCompress(std::string(ZlibMaxInflated + 1, '\0'), 1);
    EXPECT_LT(bomb.size(), 1000000u);
    std::string text = bomb;
    testing::internal::CaptureStderr();
    ZlibUncompress(text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Exception during zlib decompression: output exceeds 67108864 bytes\n");
    EXPECT_EQ(text, bomb);
    // Exactly at the cap is still fine.
    EXPECT_EQ(ZlibDecompress(ZlibCompress(std::string(ZlibMaxInflated, 'a'), 1)).size(), ZlibMaxInflated);
}
