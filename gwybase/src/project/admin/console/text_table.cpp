/*
 * Builds a fixed-width text table. The constructor reads four texts per column from a flat list
 * and writes the heading from the captions. AddCell then fits each cell to its column, appends it
 * to Lines and ends the row after the last column.
 */
#include "project/admin/console/text_table.h"

#include <algorithm>

#include "project/admin/console/shown_text.h"

TTextTable::TTextTable(const std::vector<xstring>& definitions, int columns, int textsPerRow)
{
    // An index at or past textsPerRow reads as empty even when the list is longer; with
    // textsPerRow 3, for example, the alignment text is always empty.
    const auto cell = [&](int row, int index) {
        const long position = long(row) * textsPerRow + index;
        return index < textsPerRow && position >= 0 && size_t(position) < definitions.size()
                   ? definitions[size_t(position)]
                   : xstring();
    };
    for (int row = 0; row < columns; ++row) {
        TColumn column;
        column.Caption = cell(row, 0);
        column.Width = cell(row, 1).ToNumber<int>();
        column.Margin = cell(row, 2).ToNumber<int>();
        column.Alignment = cell(row, 3).ToNumber<int>();
        Heading += FormatCell(column.Caption, column.Width, column.Margin, column.Alignment);
        Columns.push_back(column);
    }
    Heading += "\r\n";
}

xstring TTextTable::FormatCell(const xstring& text, int width, int margin, int alignment)
{
    // A negative width or margin counts as 0.
    const size_t wide = size_t(std::max(width, 0));
    const size_t blanks = size_t(std::max(margin, 0));
    // For left alignment the margin lies inside the width, so width 6 and margin 2 turn "abcdef"
    // into "  abcd".
    if (alignment == 0) {
        xstring cell(std::string(blanks, ' ') + text);
        cell.resize(wide, ' ');
        return cell;
    }
    if (alignment == 1) {
        // For right alignment the text is cut to width minus margin and right-aligned there, then
        // the margin follows, so width 6 and margin 2 turn "abc" into " abc  ".
        const size_t room = size_t(std::max(width - margin, 0));
        const xstring shown = text.size() > room ? xstring(text.substr(0, room)) : text;
        return xstring(std::string(room - shown.size(), ' ') + shown + std::string(blanks, ' '));
    }
    // Any other alignment gives an empty cell.
    return xstring();
}

void TTextTable::AddCell(const xstring& text, const xstring& before, const xstring& after)
{
    // A table without columns ignores every cell.
    if (Columns.empty())
        return;
    const TColumn& column = Columns[Current];
    Lines += before;
    Lines += FormatCell(ShowControls(text), column.Width, column.Margin, column.Alignment);
    Lines += after;
    // After the last column the line ends and the next cell goes to column 0.
    if (++Current >= Columns.size())
        NewLine();
}

void TTextTable::NewLine()
{
    Lines += "\r\n";
    // NewLine can also end a row early; the next cell then starts at the first column.
    Current = 0;
}
