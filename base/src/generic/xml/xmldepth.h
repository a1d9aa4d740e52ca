#pragma once
// Nesting check run before rapidxml sees a text: rapidxml recurses once per element level,
// so a deeply nested text from the network could exhaust a thread's stack.
#include <cstddef>

// Deepest element nesting allowed in a parsed text.
constexpr size_t XmlMaxDepth = 256;

// True when no element of the zero-terminated text lies deeper than limit levels, read the
// way rapidxml reads it (comments, CDATA, processing instructions and DOCTYPE skipped,
// quoted attribute values honoured). Stops where rapidxml would stop with an error.
bool XmlDepthWithin(const char* text, size_t limit = XmlMaxDepth);
