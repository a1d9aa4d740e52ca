/*
 * Encodes bytes to padded base64 text and decodes such text back, using one alphabet and a reverse
 * lookup table built from it at compile time. EncodeTo does the bit work for both encoders: it
 * writes whole groups of three bytes, then a padded tail. The string encoder sizes its result with
 * EncodedLength, while the buffer encoder also checks the room and adds a NUL. Both decoders turn
 * alphabet positions into bytes through DecodeGroup. The string decoder stops at the first
 * character outside the alphabet, while the buffer decoder checks length and characters first and
 * sizes its result from the padding with GroupBytes.
 */
#include "generic/string/base64.h"

#include <array>

namespace {

// The index of a character in this text is the 6-bit value it encodes.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position of each character in the alphabet, -1 for characters outside it.
constexpr std::array<signed char, 256> MakeDecodeTable()
{
    std::array<signed char, 256> table{};
    // Every byte not set below, including '=' and NUL, stays -1, which callers read as outside the
    // alphabet.
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr std::array<signed char, 256> kDecode = MakeDecodeTable();

int Value(char ch)
{
    return kDecode[static_cast<unsigned char>(ch)];
}

size_t EncodedLength(size_t length)
{
    // Rounds up to whole groups of four characters, so 4 bytes give (6 / 3) * 4 = 8 characters.
    return (length + 2) / 3 * 4;
}

// Writes the base64 text of the data to out, which holds EncodedLength(length) characters.
void EncodeTo(const unsigned char* data, size_t length, char* out)
{
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *out++ = kAlphabet[b2 & 63];
    }
    if (i == length)
        return;
    // One or two bytes remain; a missing second byte counts as 0, and each missing byte becomes
    // one '=' at the end.
    const unsigned b0 = data[i];
    const unsigned b1 = i + 1 < length ? data[i + 1] : 0;
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = i + 1 < length ? kAlphabet[(b1 & 15) << 2] : '=';
    *out = '=';
}

// Appends the bytes of one group of two to four alphabet positions.
template <typename Out>
void DecodeGroup(const int* c, size_t count, Out&& put)
{
    put(static_cast<unsigned char>((c[0] << 2) | ((c[1] & 0x30) >> 4)));
    // Two positions give one byte, three give two and four give three.
    if (count > 2)
        put(static_cast<unsigned char>(((c[1] & 15) << 4) | ((c[2] & 0x3C) >> 2)));
    if (count > 3)
        put(static_cast<unsigned char>(((c[2] & 3) << 6) | c[3]));
}

// Bytes that one group of four characters of a padded text stands for.
size_t GroupBytes(const char* group)
{
    // For example, "QQ==" gives 1 and "QUI=" gives 2.
    if (group[0] == '=' || group[1] == '=')
        return 0;
    if (group[2] == '=')
        return 1;
    return group[3] == '=' ? 2 : 3;
}

} // namespace

std::string Base64Encode(const unsigned char* data, size_t length)
{
    std::string out(EncodedLength(length), '\0');
    EncodeTo(data, length, out.data());
    return out;
}

std::string Base64Encode(const std::string& text)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string Base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    const auto put = [&out](unsigned char byte) { out += static_cast<char>(byte); };
    int group[4];
    size_t count = 0;
    for (const char ch : text) {
        const int value = Value(ch);
        // '=' is outside the alphabet, so padding or any other foreign character ends the
        // decoding.
        if (value < 0)
            break;
        group[count++] = value;
        if (count == 4) {
            DecodeGroup(group, 4, put);
            count = 0;
        }
    }
    // A leftover single position carries too few bits for a byte and is dropped.
    if (count >= 2)
        DecodeGroup(group, count, put);
    return out;
}

int Base64EncodeBuffer(const unsigned char* data, size_t length, char* output, size_t outputSize)
{
    const size_t needed = EncodedLength(length) + 1;
    // needed includes the NUL; the result is 0 unless outputSize is larger than needed.
    if (needed >= outputSize)
        return 0;
    EncodeTo(data, length, output);
    output[needed - 1] = '\0';
    return static_cast<int>(needed);
}

int Base64DecodeBuffer(const char* text, size_t length, unsigned char* output, size_t outputSize)
{
    if (length % 4 != 0)
        return -1;
    for (size_t i = 0; i < length; ++i) {
        if (!IsBase64Char(text[i]))
            return -1;
    }
    if (length == 0)
        return 0;
    // "=" in the third place of a group ends the result after one more byte, in the
    // fourth place after two; in the first or second place at once.
    size_t total = 0;
    size_t groups = 0;
    // The first pass only counts bytes, up to and including the first padded group; groups after
    // it are never decoded.
    for (size_t at = 0; at < length; at += 4) {
        const size_t bytes = GroupBytes(text + at);
        total += bytes;
        ++groups;
        if (bytes < 3)
            break;
    }
    if (total > outputSize)
        return -2;
    size_t written = 0;
    const auto put = [&](unsigned char byte) { output[written++] = byte; };
    for (size_t i = 0; i < groups; ++i) {
        const char* g = text + i * 4;
        const size_t bytes = GroupBytes(g);
        if (bytes == 0)
            break;
        int c[4];
        for (size_t k = 0; k < 4; ++k)
            c[k] = k <= bytes ? Value(g[k]) : 0;
        DecodeGroup(c, bytes + 1, put);
    }
    return static_cast<int>(written);
}

bool IsBase64Char(char ch)
{
    // '=' passes as well, so this accepts any character that padded text may contain.
    return Value(ch) >= 0 || ch == '=';
}
