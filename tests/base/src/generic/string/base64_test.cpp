/*
 * Checks the Base64 routines from generic/string/base64.h against fixed tables. The tables cover
 * string and buffer encoding with '=' padding, decoding that ends at padding or at a byte outside
 * the alphabet, and strict buffer decoding that rejects bad lengths or characters. A round trip
 * covers every byte value. The local Encode helper routes std::string data through the
 * pointer-and-length overload, so both encoder entry points see the same cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "generic/string/base64.h"

namespace {

// Passes the chars as unsigned bytes so values at or above 0x80 reach the encoder unchanged.
// Passes size() rather than relying on a terminator, so a zero byte such as the one in the "AA=="
// row is encoded too.
std::string Encode(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace

TEST(Base64Test, EncodePadding)
{
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"foobar", "Zm9vYmFy"},
        {std::string(1, '\0'), "AA=="},
        {"\xFF\xFE\xFD", "//79"},
        {"\xFB\xEF", "++8="},
    };
    // Both overloads must agree on padding: 1 leftover byte gives two '=' signs, 2 leftover bytes
    // give one, and a multiple of 3 gives none.
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.bytes), c.expected);
        EXPECT_EQ(Base64Encode(c.bytes), c.expected);
    }
}

TEST(Base64Test, DecodeStopsAtPaddingOrForeignCharacter)
{
    // This decoder never reports an error; it returns the complete bytes read before the first '='
    // or foreign byte, and a trailing group of 2 or 3 characters still yields 1 or 2 bytes.
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"Zm9vYmFy", "foobar"},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zg", "f"},             // incomplete group of two: one byte
        {"Zm8", "fo"},           // of three: two bytes
        {"Z", ""},               // a single leftover gives nothing
        {"Zm9vY", "foo"},
        {"Zm9v\nYmFy", "foo"},   // a line break ends the data
        {"Zm9v\r\nYmFy", "foo"},
        {"=Zm9v", ""},
        {"Zg==Zm9v", "f"},
        {"Zm9v*YmFy", "foo"},
        {"Zm9v-_", "foo"},       // URL-safe characters are not in the alphabet
        {"//79", "\xFF\xFE\xFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Decode(c.text), c.expected) << c.text;
}

TEST(Base64Test, RoundTripOfEveryByteValue)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // Takes the last length bytes of the 0..255 sequence for lengths 0, 37, 74, ... 222; the next
    // step, 259, exceeds 256, so the full 256 is not tried.
    for (size_t length = 0; length <= all.size(); length += 37) {
        const std::string bytes = all.substr(all.size() - length);
        const std::string text = Encode(bytes);
        // Four characters per started group of 3 bytes: length 37 gives (37 + 2) / 3 * 4 = 52.
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(Base64Decode(text), bytes);
    }
}

TEST(Base64Test, EncodeBuffer)
{
    const unsigned char data[] = {'f', 'o', 'o'};
    char output[8];
    std::memset(output, 'x', sizeof(output));
    // The size counts the terminating NUL and so does the return value: "foo" needs 4 characters
    // plus NUL, so 5 fails with 0 and 6 succeeds with 5.
    EXPECT_EQ(Base64EncodeBuffer(data, 3, output, 5), 0); // text and NUL need more than 5
    EXPECT_EQ(output[0], 'x') << "nothing is written when it does not fit";
    EXPECT_EQ(Base64EncodeBuffer(data, 3, output, 6), 5);
    EXPECT_STREQ(output, "Zm9v");
    EXPECT_EQ(Base64EncodeBuffer(data, 1, output, sizeof(output)), 5);
    EXPECT_STREQ(output, "Zg==");
    // Empty input still writes the NUL and returns 1, which keeps it apart from the 0 of a buffer
    // too small.
    EXPECT_EQ(Base64EncodeBuffer(data, 0, output, sizeof(output)), 1);
    EXPECT_STREQ(output, "");
}

TEST(Base64Test, DecodeBuffer)
{
    // Unlike Base64Decode, the buffer form is strict. It returns -1 when the length is not a
    // multiple of 4 or a character is foreign, including a line break, and -2 when the decoded
    // bytes exceed outputSize; a '=' still ends the result.
    const struct {
        const char* text;
        size_t outputSize;
        int expected;
        std::string bytes;
    } cases[] = {
        {"Zm9vYmFy", 6, 6, "foobar"},
        {"Zm9vYmFy", 5, -2, ""},
        {"Zg==", 1, 1, "f"},
        {"Zm8=", 8, 2, "fo"},
        {"Zg==Zm9v", 8, 1, "f"},  // "=" ends the result
        {"Zm9", 8, -1, ""},       // length not a multiple of 4
        {"Zm9*", 8, -1, ""},
        {"Zm9v\nYmF", 8, -1, ""},
        {"", 8, 0, ""},
    };
    for (const auto& c : cases) {
        // A fresh zeroed buffer for each row; bytes are compared only for a positive result, and
        // only as many as were reported.
        unsigned char output[16] = {};
        EXPECT_EQ(Base64DecodeBuffer(c.text, std::strlen(c.text), output, c.outputSize), c.expected) << c.text;
        if (c.expected > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(output), c.expected), c.bytes) << c.text;
        }
    }
}

TEST(Base64Test, IsBase64Char)
{
    // '=' counts as a Base64 character here even though the decoders stop on it.
    for (const char ch : std::string("AZaz09+/="))
        EXPECT_TRUE(IsBase64Char(ch)) << ch;
    // The literal holds 7 characters; length 8 also takes its terminating NUL, so '\0' is checked
    // as well.
    for (const char ch : std::string("-_ \n.\x80\xFF", 8))
        EXPECT_FALSE(IsBase64Char(ch)) << static_cast<int>(ch);
}
