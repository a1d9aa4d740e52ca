/*
 * Copies text byte by byte into a new string, writing each C0 control byte, DEL and each two-byte
 * UTF-8 C1 character as a "\xNN" code; every other byte is copied unchanged.
 */
#include "project/admin/console/shown_text.h"

#include <cstdio>

namespace {

constexpr unsigned char Delete = 0x7F;
constexpr unsigned char Utf8C1Lead = 0xC2;
constexpr unsigned char FirstC1 = 0x80;
constexpr unsigned char LastC1 = 0x9F;

void AppendCode(xstring& out, unsigned char byte)
{
    char code[8];
    std::snprintf(code, sizeof(code), "\\x%02x", byte);
    out += code;
}

} // namespace

xstring ShowControls(const xstring& text, bool keepLineBreaks)
{
    xstring shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool lineBreak = byte == '\r' || byte == '\n' || byte == '\t';
        if ((byte < 0x20 && !(keepLineBreaks && lineBreak)) || byte == Delete) {
            AppendCode(shown, byte);
        } else if (byte == Utf8C1Lead && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= FirstC1 &&
                   static_cast<unsigned char>(text[i + 1]) <= LastC1) {
            // A C2 lead byte followed by 80 to 9F is one C1 character, so both bytes are escaped:
            // C2 9B becomes "\xc2\x9b", and the ++i skips the second byte.
            AppendCode(shown, byte);
            AppendCode(shown, static_cast<unsigned char>(text[++i]));
        } else {
            shown += char(byte);
        }
    }
    return shown;
}
