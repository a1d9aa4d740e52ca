#pragma once
// Bounds of a parsed text: rapidxml recurses once per element level, so a deeply nested text
// from the network could exhaust a thread's stack, and it allocates every element and
// attribute, so a text of many small elements could take far more memory than its size. The
// reader keeps them while it parses (xmlbounded.h).
#include <cstddef>

// Deepest element nesting allowed in a parsed text.
constexpr size_t XmlMaxDepth = 256;

// Largest text and most elements and attributes, together, of a parsed text.
constexpr size_t XmlMaxBytes = size_t(16) << 20;
constexpr size_t XmlMaxNodes = 1000000;
