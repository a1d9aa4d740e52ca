/*
 * Hashes with an SHA-1 digest context and keeps two flags: Computed once Result has finished the
 * message, and Corrupted once input arrives after that. Result keeps the five words, so later
 * calls return them again. Only Reset clears both flags and starts a new message.
 */
#include "generic/crypto/sha1.h"

void SHA1::Reset()
{
    digest_.Reset();
    Computed = false;
    Corrupted = false;
}

void SHA1::Input(const unsigned char* data, unsigned length)
{
    // Empty input is skipped even after a result, so it never marks the context corrupted.
    if (length == 0)
        return;
    // The finished context cannot take more data, so every later Result fails until Reset.
    if (Computed || Corrupted) {
        Corrupted = true;
        return;
    }
    digest_.Update(data, length);
}

void SHA1::Input(const char* data, unsigned length)
{
    Input(reinterpret_cast<const unsigned char*>(data), length);
}

void SHA1::Input(const xstring& text) { Input(text.data(), static_cast<unsigned>(text.size())); }

bool SHA1::Result(uint32_t words[5])
{
    if (Corrupted)
        return false;
    if (!Computed) {
        unsigned char bytes[EvpDigest::kMaxSize];
        digest_.Final(bytes);
        // The words are the big-endian groups of four digest bytes.
        for (int i = 0; i < 5; ++i)
            H[i] = static_cast<uint32_t>(bytes[i * 4]) << 24 | static_cast<uint32_t>(bytes[i * 4 + 1]) << 16 |
                   static_cast<uint32_t>(bytes[i * 4 + 2]) << 8 | static_cast<uint32_t>(bytes[i * 4 + 3]);
        Computed = true;
    }
    for (int i = 0; i < 5; ++i)
        words[i] = H[i];
    return true;
}

xstring SHA1::ResultHex()
{
    uint32_t words[5];
    if (!Result(words))
        return xstring();
    xstring text;
    // %08X pads each word to eight digits, so the text is always 40 characters: the word 0x1A
    // becomes 0000001A.
    AppendFormat(text, "%08X%08X%08X%08X%08X", words[0], words[1], words[2], words[3], words[4]);
    return text;
}

xstring SHA1::HashHex(const xstring& text)
{
    Reset();
    Input(text);
    return ResultHex();
}
