#pragma once
// Element names of flag keys. A key such as "#A" is no XML name: it is written as an element
// named with "_xHHHH_" (the byte in four hexadecimal digits) in place of each byte that a name
// cannot hold there, and of each "_" that a literal "x" follows, so that every name reads back
// as the key it was made of. Keys that are XML names stay as they are.
#include <string>
#include <string_view>

namespace flag_names {

std::string ElementName(std::string_view key);
std::string KeyOf(std::string_view name);

} // namespace flag_names
