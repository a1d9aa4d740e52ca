#pragma once
// TTextTable: a fixed-width text table of the console pages. Each column is defined by four
// texts (caption, width, margin, alignment: 0 left, 1 right); cells are added row by row.
#include <vector>

#include "generic/string/xstring.h"

class TTextTable {
public:
    // definitions holds columns rows of textsPerRow texts, read row by row; a text outside
    // the grid reads as empty, a text that is no number as 0.
    TTextTable(const std::vector<xstring>& definitions, int columns, int textsPerRow);

    // Appends before, the cell of the current column (control characters shown escaped) and
    // after; a full row ends the line.
    void AddCell(const xstring& text, const xstring& before = xstring(), const xstring& after = xstring());
    void NewLine();

    const xstring& GetHeading() const { return Heading; }
    const xstring& GetLines() const { return Lines; }

    static xstring FormatCell(const xstring& text, int width, int margin, int alignment);

private:
    struct TColumn {
        xstring Caption;
        int Width = 0;
        int Margin = 0;
        int Alignment = 0;
    };

    std::vector<TColumn> Columns;
    size_t Current = 0;
    xstring Heading;
    xstring Lines;
};

// Decimal text of a number, "-" for negative values.
inline xstring IntToText(int value) { return xstring(value); }
