/*
 * Buffers console output as HTML, escaping the characters that HTML treats as markup. Colour
 * markers of the form "<!--N-->", which ColourCode produces, are copied through unescaped so they
 * stay recognisable in the buffer. Write puts the marker of the colour first and then the escaped
 * text.
 */
#include <cctype>

#include "project/admin/console/virtual_console.h"

namespace {

// Length of the colour marker ("<!--", 1 to 3 digits, "-->") at position; 0 when none.
size_t MarkerLength(const xstring& text, size_t position)
{
    if (text.compare(position, 4, "<!--") != 0)
        return 0;
    size_t end = position + 4;
    // At most three digits are read, because end - position stops at 7: "<!--1234-->" is no marker
    // and is escaped like any other text.
    while (end < text.size() && end - position < 7 && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == position + 4 || text.compare(end, 3, "-->") != 0)
        return 0;
    return end + 3 - position;
}

} // namespace

xstring EscapeHtmlText(const xstring& text)
{
    xstring escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (const size_t marker = MarkerLength(text, i)) {
            escaped.append(text, i, marker);
            // i is moved to the marker's last byte; the loop's own increment then steps past it.
            i += marker - 1;
            continue;
        }
        switch (text[i]) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += text[i]; break;
        }
    }
    return escaped;
}

xstring THtmlConsole::ColourCode(uint8_t colour) const
{
    return colour == colour::None ? xstring() : xstring("<!--" + std::to_string(colour) + "-->");
}

void THtmlConsole::Write(const xstring& text, uint8_t colour)
{
    Buffer += ColourCode(colour);
    Buffer += EscapeHtmlText(text);
}
