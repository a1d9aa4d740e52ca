/*
 * Fits text to an exact width in place, then appends a copy to columns.
 */
#include "project/automate/addcolumn.h"

void AddColumn(std::vector<xstring>& columns, xstring& text, uint32_t width, char fill, bool atEnd)
{
    if (text.size() > width)
        text.resize(width);
    else if (atEnd)
        text.append(width - text.size(), fill);
    else
        text.insert(0, width - text.size(), fill);
    columns.push_back(text);
}
