#pragma once
// Card and chip ids show only their last 4 characters in log lines; key data never shows.
#include "generic/string/xstring.h"

// "****5678" for "12345678"; ids of up to 4 characters are hidden whole.
xstring MaskId(const xstring& id);
// An XML text (a request, an answer, order parameters) with the texts of the card and chip
// id elements masked and those of key data elements replaced by "***".
xstring MaskCardData(const xstring& text);
