#pragma once
// Fixed-width text columns.
#include <cstdint>
#include <vector>

#include "generic/string/xstring.h"

// Cuts text to width, or fills it up to width with fill at the end (atEnd) or the front;
// then appends a copy to columns.
void AddColumn(std::vector<xstring>& columns, xstring& text, uint32_t width, char fill, bool atEnd);
