#pragma once
// Pieces of a split as plain strings, for comparing with a list of expected texts.
#include <string>
#include <vector>

#include "generic/string/xstring.h"

using Pieces = std::vector<std::string>;

inline Pieces Plain(const std::vector<xstring>& pieces)
{
    return Pieces(pieces.begin(), pieces.end());
}
