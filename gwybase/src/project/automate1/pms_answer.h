#pragma once
// Reading the top-level elements of a PMS answer held in an automate's document.
#include "generic/string/xstring.h"
#include "generic/xml/xmlwrapper.h"

namespace pms_answer {

// Text of the root's first child of that name; empty when there is none.
inline xstring Text(const XXML& answer, const char* name)
{
    XNode* root = nullptr;
    return answer.GetRoot(&root) ? answer.Get(root, name) : xstring();
}

inline bool Has(const XXML& answer, const char* name)
{
    XNode* root = nullptr;
    return answer.GetRoot(&root) && answer.Exist(root, name);
}

// The child as a number (leading blanks, sign, digits; 0 without digits).
inline int32_t Number(const XXML& answer, const char* name)
{
    return Text(answer, name).ToNumber<int>();
}

} // namespace pms_answer
