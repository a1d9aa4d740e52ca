#pragma once
// UUID texts; a stateless utility object, made as a temporary for each call.
#include "generic/string/xstring.h"

class XUuid {
public:
    // Name-based UUID of the text (version 5 layout, upper case, 8-4-4-4-12); "" for an empty text.
    // The hash bytes are the first 16 characters of the SHA-1 text, not the binary digest:
    // installation keys depend on exactly this form.
    xstring FromName(const xstring& name) const;
};
