// Character-set conversion of xstring: UTF-8, Latin-1, numeric references,
// ASCII transliteration, code page 850, and HTML entity decoding.
#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <span>
#include <string_view>

#include "generic/string/utf8.h"
#include "generic/string/xstring.h"

namespace {

// One transliteration rule: every value from first to last inclusive becomes text, and a single
// value has first equal to last.
struct TableEntry {
    uint32_t first;
    uint32_t last;
    const char* text;
};

// Latin-1 letters shared by the Windows-1252, ISO 8859-1 and ISO 8859-15 layouts.
constexpr TableEntry kCommonTable[] = {
    {165, 165, "Y"}, {221, 221, "Y"}, {192, 195, "A"}, {197, 198, "A"}, {196, 196, "AE"},
    {199, 199, "C"}, {200, 203, "E"}, {204, 207, "I"}, {208, 208, "D"}, {209, 209, "N"},
    {210, 213, "O"}, {216, 216, "O"}, {214, 214, "OE"}, {217, 219, "U"}, {220, 220, "UE"},
    {223, 223, "ss"}, {224, 227, "a"}, {229, 230, "a"}, {228, 228, "ae"}, {231, 231, "c"},
    {232, 235, "e"}, {236, 239, "i"}, {240, 240, "d"}, {241, 241, "n"}, {242, 245, "o"},
    {248, 248, "o"}, {246, 246, "oe"}, {249, 251, "u"}, {252, 252, "ue"}, {253, 253, "y"},
    {255, 255, "y"},
    // small f with hook: its code point, and its two UTF-8 bytes read as one number
    {0x192, 0x192, "f"}, {0xC692, 0xC692, "f"},
};

// Windows-1252 values 128 to 159 that SequenceText mode 4 checks before the common table.
constexpr TableEntry kWindows1252Additions[] = {
    {128, 128, "E"}, {131, 131, "f"}, {138, 138, "S"}, {140, 140, "OE"}, {142, 142, "Z"},
    {154, 154, "s"}, {156, 156, "oe"}, {158, 158, "z"}, {159, 159, "Y"},
};

// Values that ISO 8859-15 uses differently from Latin-1; mode 6 checks them before the common
// table.
constexpr TableEntry kIso885915Additions[] = {
    {164, 164, "E"}, {166, 166, "S"}, {168, 168, "s"}, {180, 180, "Z"},
    {184, 184, "z"}, {188, 188, "OE"}, {189, 189, "oe"}, {190, 190, "Y"},
};

// Mode 7's only table: values it lacks fall straight to Unlisted and never reach kCommonTable.
constexpr TableEntry kIso88592Table[] = {
    {161, 161, "A"}, {193, 196, "A"}, {163, 163, "L"}, {165, 165, "L"}, {197, 197, "L"},
    {166, 166, "S"}, {169, 170, "S"}, {171, 171, "T"}, {222, 222, "T"}, {172, 172, "Z"},
    {174, 175, "Z"}, {177, 177, "a"}, {225, 228, "a"}, {179, 179, "l"}, {181, 181, "l"},
    {229, 229, "l"}, {182, 182, "s"}, {185, 186, "s"}, {187, 187, "t"}, {254, 254, "t"},
    {188, 188, "z"}, {190, 191, "z"}, {192, 192, "R"}, {216, 216, "R"}, {198, 200, "C"},
    {201, 204, "E"}, {205, 206, "I"}, {207, 208, "D"}, {209, 210, "N"}, {211, 214, "O"},
    {217, 220, "U"}, {221, 221, "Y"}, {223, 223, "ss"}, {224, 224, "r"}, {248, 248, "r"},
    {230, 232, "c"}, {233, 236, "e"}, {237, 238, "i"}, {239, 240, "d"}, {241, 242, "n"},
    {243, 246, "o"}, {249, 252, "u"}, {253, 253, "y"},
};

// Greek capitals of Windows-1253; small letters lie 32 above their capitals.
constexpr TableEntry kGreekTable[] = {
    {193, 193, "A"}, {194, 194, "B"}, {195, 195, "G"}, {196, 196, "D"}, {197, 197, "E"},
    {198, 198, "Z"}, {199, 199, "I"}, {200, 200, "TH"}, {201, 201, "I"}, {202, 202, "K"},
    {203, 203, "L"}, {204, 204, "M"}, {205, 205, "N"}, {206, 206, "X"}, {207, 207, "O"},
    {208, 208, "P"}, {209, 209, "R"}, {211, 211, "S"}, {212, 212, "T"}, {213, 213, "Y"},
    {214, 214, "F"}, {215, 215, "CH"}, {216, 216, "PS"}, {217, 217, "O"},
    {225, 225, "A"}, {226, 226, "B"}, {227, 227, "G"}, {228, 228, "D"}, {229, 229, "E"},
    {230, 230, "Z"}, {231, 231, "I"}, {232, 232, "TH"}, {233, 233, "I"}, {234, 234, "K"},
    {235, 235, "L"}, {236, 236, "M"}, {237, 237, "N"}, {238, 238, "X"}, {239, 239, "O"},
    {240, 240, "P"}, {241, 241, "R"}, {242, 242, "S"}, {243, 243, "S"}, {244, 244, "T"},
    {245, 245, "Y"}, {246, 246, "F"}, {247, 247, "CH"}, {248, 248, "PS"}, {249, 249, "O"},
    // accented and diaeresis forms
    {162, 162, "A"}, {220, 220, "A"}, {184, 184, "E"}, {221, 221, "E"},
    {185, 186, "I"}, {192, 192, "I"}, {218, 218, "I"}, {222, 223, "I"}, {250, 250, "I"},
    {188, 188, "O"}, {191, 191, "O"}, {252, 252, "O"}, {254, 254, "O"},
    {159, 159, "Y"}, {190, 190, "Y"}, {219, 219, "Y"}, {224, 224, "Y"}, {251, 251, "Y"},
    {253, 253, "Y"},
};

// Code page 850 byte of each Latin-1 character 160-255 (some keep their own value).
constexpr std::array<unsigned char, 96> kCp850 = {
    0xA0, 0xAD, 0xBD, 0x9C, 0xA4, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAB, 0xAC, 0xAD, 0xA9, 0xAF,
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0xB8, 0xFB, 0xA7, 0xBB, 0xAC, 0xAB, 0xF3, 0xA8,
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0xD7, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xDE, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF7, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xFE, 0x98,
};

// HTML 4.01 Latin-1 entity names of the codes 160-255, in order.
constexpr std::array<std::string_view, 96> kEntityNames = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Linear search in table order, so the first entry whose range holds value wins; it returns null
// when none does, which lets callers chain tables.
const char* Lookup(std::span<const TableEntry> table, uint32_t value)
{
    for (const TableEntry& entry : table) {
        if (value >= entry.first && value <= entry.last)
            return entry.text;
    }
    return nullptr;
}

// One byte holding the low 8 bits of value; every caller passes a value of at most 255.
std::string Byte(uint32_t value)
{
    return std::string(1, static_cast<char>(value));
}

// A value without a table entry: printable ASCII and Latin-1 stay, the rest is "?".
std::string Unlisted(uint32_t value)
{
    if ((value >= 32 && value <= 126) || (value >= 160 && value <= 255))
        return Byte(value);
    return "?";
}

// The additions come first, so any value they list overrides the common table; then kCommonTable,
// then Unlisted. Mode 5 passes an empty span and so uses the common table alone. In mode 4, for
// example, 233 gives "e", 128 gives "E", and 0x20AC matches nothing and gives "?".
std::string Transliterated(std::span<const TableEntry> additions, uint32_t value)
{
    if (const char* text = Lookup(additions, value))
        return text;
    if (const char* text = Lookup(kCommonTable, value))
        return text;
    return Unlisted(value);
}

// Greek letters come only from kGreekTable; otherwise only ASCII 33 to 126 is kept as one byte, so
// anything else, 32 and the Latin-1 values included, becomes "?".
std::string Greek(uint32_t value)
{
    if (const char* text = Lookup(kGreekTable, value))
        return text;
    if (value >= 33 && value <= 126)
        return Byte(value);
    return "?";
}

// Latin-1 values 160 to 255 become their code page 850 byte from kCp850, indexed by value minus
// 160; everything else goes through Unlisted, which keeps printable ASCII and turns the rest into
// "?".
std::string Cp850(uint32_t value)
{
    if (value >= 160 && value <= 255)
        return Byte(kCp850[value - 160]);
    return Unlisted(value);
}

// Text that a decoded UTF-8 value becomes in the given mode.
std::string SequenceText(int mode, uint32_t value)
{
    // The cases use the numbers of the CONVERT_ constants. Modes 2 and 3 have no case, but Convert
    // only decodes sequences for the modes TakesUtf8 accepts, so the default is not reached from
    // Convert.
    switch (mode) {
    case 0:
        return Unlisted(value);
    case 1:
        // A numeric reference of the decoded value, so the bytes C3 A9 become "&#233;".
        return "&#" + std::to_string(value) + ";";
    case 4:
        return Transliterated(kWindows1252Additions, value);
    case 5:
        return Transliterated({}, value);
    case 6:
        return Transliterated(kIso885915Additions, value);
    case 7:
        if (const char* text = Lookup(kIso88592Table, value))
            return text;
        return Unlisted(value);
    case 8:
        return Greek(value);
    case 9:
        return Cp850(value);
    case 10:
        // Every value from 32 to 255 is kept as one byte, the C1 range 128 to 159 included, unlike
        // mode 0.
        return value >= 32 && value <= 255 ? Byte(value) : "?";
    default:
        return {};
    }
}

// Value of the sequence of length n at position p; a byte that is no continuation
// byte ends decoding and leaves the remaining bits 0.
uint32_t DecodeSequence(const std::string& text, size_t p, size_t n)
{
    const auto lead = static_cast<unsigned char>(text[p]);
    // The lead byte gives its low 7 - n bits, placed above the 6 bits of each continuation byte.
    // For C3 A9 with n 2, (0xC3 & 0x1F) << 6 is 192, and 0xA9 & 0x3F adds 41, giving 233.
    uint32_t value = (lead & ((1u << (7 - n)) - 1)) << (6 * (n - 1));
    for (size_t k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(text[p + k]);
        // A byte that is not a continuation byte stops the loop but does not shorten the sequence,
        // because Convert still consumes all n bytes.
        if ((next & 0xC0) != 0x80)
            break;
        value |= static_cast<uint32_t>(next & 0x3F) << (6 * (n - 1 - k));
    }
    return value;
}

// Length of a character reference that starts at the "&" at p and is kept as it is,
// or 0 when the "&" is a stray one to escape.
size_t KeptReferenceLength(const xstring& text, size_t p)
{
    // An "&" followed by a space is always treated as a stray one.
    if (p + 1 < text.size() && text[p + 1] == ' ')
        return 0;
    // The ";" is looked for through FindChar from the "&" with a count of 10; a negative result
    // means none was found, and the "&" is escaped.
    const int semicolon = text.FindChar(';', static_cast<unsigned>(p), 10);
    if (semicolon < 0)
        return 0;
    // The reference runs from the "&" up to the ";" but leaves it out, so the returned length
    // leaves the ";" to be copied as an ordinary byte on the next pass.
    const std::string_view reference(text.data() + p, static_cast<size_t>(semicolon) - p);
    // A reference of fewer than 3 bytes, such as "&;" or "&x;", cannot be one of the kept forms.
    if (reference.size() < 3)
        return 0;
    // Only the five XML entity names and numeric references ("&#...") are kept. Any other named
    // reference is escaped, so "&copy;" becomes "&#38;copy;" while "&amp;" stays as it is.
    if (reference == "&lt" || reference == "&gt" || reference == "&amp" || reference == "&quot" ||
        reference == "&apos" || reference[1] == '#')
        return reference.size();
    return 0;
}

void ReportException(const std::exception& e)
{
    std::fprintf(stderr, "exception: %s\n", e.what());
}

// These are the modes that decode multi-byte UTF-8 sequences. Mode 2 is left out because it reads
// each high byte as Latin-1, and mode 3 because it only escapes ampersands and copies all other
// bytes.
bool TakesUtf8(int mode)
{
    return mode == 0 || mode == 1 || (mode >= 4 && mode <= 10);
}

} // namespace

// The text is rebuilt in one pass into out and swapped in at the end, so empty text or a mode
// below 0 or above 10 leaves everything untouched. Each step picks an action for the byte at p and
// the number of bytes it consumes.
void xstring::Convert(int mode)
{
    if (empty() || mode < 0 || mode > 10)
        return;
    // Ampersand handling is active only in modes 1 and 3.
    const bool ampersands = mode == 1 || mode == 3;
    std::string out;
    out.reserve(size());
    size_t p = 0;
    while (p < size()) {
        const auto byte = static_cast<unsigned char>((*this)[p]);
        enum { Copy, Escape, Latin1, Sequence } action = Copy;
        size_t consumed = 1;
        if (byte == '&' && ampersands) {
            consumed = KeptReferenceLength(*this, p);
            action = consumed > 0 ? Copy : Escape;
            // A kept reference is copied whole, while a stray "&" is replaced by "&#38;"; consumed
            // is kept at 1 or more so that the loop always advances.
            consumed = std::max<size_t>(consumed, 1);
        } else if (byte >= 0x80 && mode == 2) {
            // In mode 2 each byte from 0x80 up is taken as a Latin-1 character and re-encoded as
            // two UTF-8 bytes, so 0xE9 becomes C3 A9.
            action = Latin1;
        } else if (byte >= 0x80 && TakesUtf8(mode)) {
            // A lead byte is decoded only when its sequence length is at least 2 and the whole
            // sequence fits before the end. Otherwise the byte is copied unchanged, so truncated
            // sequences and stray continuation bytes pass through.
            const size_t n = utf8::SequenceLength(byte);
            if (n >= 2 && p + n <= size()) {
                action = Sequence;
                consumed = n;
            }
        }
        try {
            switch (action) {
            case Copy:
                out.append(*this, p, consumed);
                break;
            case Escape:
                out += "&#38;";
                break;
            case Latin1:
                out += Utf8Char(byte);
                break;
            case Sequence:
                out += SequenceText(mode, DecodeSequence(*this, p, consumed));
                break;
            }
        } catch (const std::exception& e) {
            // After an exception, the bytes of this step are copied raw and conversion goes on
            // with the next step.
            ReportException(e);
            out.append(*this, p, consumed);
        }
        p += consumed;
    }
    // The assignment goes through the std::string base so that the result replaces the content of
    // this object.
    static_cast<std::string&>(*this) = std::move(out);
}

// Encodes code points up to 0x7FFFFFFF in the UTF-8 layout of up to six bytes; larger values give
// an empty string. For 0xE9, length is 2, the loop stores 0x80 | 0x29 = 0xA9 in the last byte, and
// the remaining 3 is ORed into 0xC0 to give C3.
xstring xstring::Utf8Char(uint32_t codePoint)
{
    if (codePoint < 0x80)
        return xstring(std::string(1, static_cast<char>(codePoint)));
    size_t length;
    unsigned char lead;
    if (codePoint < 0x800) {
        length = 2;
        lead = 0xC0;
    } else if (codePoint < 0x10000) {
        length = 3;
        lead = 0xE0;
    } else if (codePoint < 0x200000) {
        length = 4;
        lead = 0xF0;
    } else if (codePoint < 0x4000000) {
        length = 5;
        lead = 0xF8;
    } else if (codePoint < 0x80000000) {
        length = 6;
        lead = 0xFC;
    } else {
        return {};
    }
    std::string bytes(length, '\0');
    // Continuation bytes are filled from the end, 6 bits each, so that what remains of codePoint
    // fits under the marker bits of the lead byte.
    for (size_t k = length - 1; k > 0; --k) {
        bytes[k] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    bytes[0] = static_cast<char>(lead | codePoint);
    return xstring(std::move(bytes));
}

// Replaces each "&name;" or "&#number;" whose name part is 1 to 6 bytes long, copying the
// unchanged text between replacements into out. When nothing is replaced, the text is left exactly
// as it was.
void xstring::DecodeEntities(int flags)
{
    std::string out;
    size_t copied = 0;
    size_t search = 0;
    while (true) {
        const size_t amp = find('&', search);
        if (amp == npos)
            break;
        search = amp + 1;
        // The first ";" after the "&" ends the candidate. A later "&" inside the candidate is
        // still tried on its own, because search moves only one byte past this "&".
        const size_t semicolon = find(';', amp);
        if (semicolon == npos || semicolon - amp > 7 || semicolon - amp < 2)
            continue;
        const xstring name = substr(amp + 1, semicolon - amp - 1);
        try {
            xstring replacement;
            if (name[0] == '#') {
                // ParseInt with base 0 reads "#233" as decimal and "#x41" as hex 65. Values 1 to
                // 127 become one byte, and 160 to 255 become one byte only with flag 4. Everything
                // else becomes the UTF-8 bytes from Utf8Char, including 233 when flag 4 is not
                // set.
                const int value = ParseInt(name.c_str() + 1, 0);
                if ((value >= 1 && value <= 127) || (value >= 160 && value <= 255 && (flags & 4)))
                    replacement = std::string(1, static_cast<char>(value));
                else
                    replacement = Utf8Char(static_cast<uint32_t>(value));
            } else {
                replacement = DecodeNamedEntity(name, flags);
                // An unknown name leaves the reference in the text, and the scan goes on after its
                // "&".
                if (replacement.empty())
                    continue;
            }
            // Appends the text since the last replacement and then the replacement; copied and
            // search then move past the ";".
            out.append(*this, copied, amp - copied);
            out += replacement;
            copied = semicolon + 1;
            search = copied;
        } catch (const std::exception& e) {
            // An exception leaves this reference unchanged in the text.
            ReportException(e);
        }
    }
    // copied is 0 only if no reference was replaced, because each replacement moves it past a ";".
    if (copied == 0)
        return;
    out.append(*this, copied, npos);
    static_cast<std::string&>(*this) = std::move(out);
}

// The five XML names decode whatever the flags are. With flag 2 or 4, a Latin-1 name found by
// EntityCode becomes one byte, so "eacute" gives 0xE9. When flags is exactly 4, an unknown name
// stops here, which means circ, tilde and loz decode, as UTF-8, only with other flags. An empty
// result means the name was not decoded.
xstring xstring::DecodeNamedEntity(const xstring& name, int flags)
{
    if (name == "quot")
        return "\"";
    if (name == "apos")
        return "'";
    if (name == "amp")
        return "&";
    if (name == "lt")
        return "<";
    if (name == "gt")
        return ">";
    if (flags & 6) {
        const int code = EntityCode(name, 4);
        if (code >= 1 && code <= 255)
            return xstring(std::string(1, static_cast<char>(code)));
        if (code == 0 && flags == 4)
            return {};
    }
    if (name == "circ")
        return Utf8Char(0x2C6);
    if (name == "tilde")
        return Utf8Char(0x2DC);
    if (name == "loz")
        return Utf8Char(0x25CA);
    return {};
}

// Only table 4 is known, and any other table gives 0. A name's index in kEntityNames plus 160 is
// its code, so "eacute" at index 73 gives 233. Matching is case-sensitive, so "Eacute" gives 201.
int xstring::EntityCode(const xstring& name, int table)
{
    if (table != 4)
        return 0;
    for (size_t i = 0; i < kEntityNames.size(); ++i) {
        if (name == kEntityNames[i])
            return 160 + static_cast<int>(i);
    }
    return 0;
}
