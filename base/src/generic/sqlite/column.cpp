/*
 * Text helpers for table layouts. LayoutColumn writes a column's type code, size and not-null flag
 * as decimal text, and LayoutNumber reads such a field back with clamping. QuoteName and
 * QuoteIdentifier wrap names for SQL in single or double quotes.
 */
#include "generic/sqlite/column.h"

#include <cctype>
#include <limits>

#include "generic/string/xstring.h"

namespace SQLite {

std::string IntToText(int32_t value) { return std::to_string(value); }

TColumn LayoutColumn(const std::string& name, TColumnType type, TNotNull notNull, int32_t size)
{
    return {name, IntToText(type), IntToText(size), IntToText(notNull == NotNull ? 1 : 0)};
}

int32_t LayoutNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // "  -12x" reads as -12: blanks are skipped, the sign is taken, and digits are read up to
        // the first other character. Beyond int32 the value clamps, so "99999999999" gives
        // 2147483647 and "-2147483648" gives the minimum.
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<int32_t>::max())
            return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::string QuoteName(const std::string& name)
{
    std::string quoted(1, '\'');
    quoted += xstring(name).SqlQuote();
    quoted += '\'';
    return quoted;
}

std::string QuoteIdentifier(const std::string& name)
{
    std::string quoted(1, '"');
    for (const char ch : name) {
        quoted += ch;
        // Doubling the quote keeps it inside the identifier: a"b becomes "a""b".
        if (ch == '"')
            quoted += '"';
    }
    return quoted + '"';
}

} // namespace SQLite
