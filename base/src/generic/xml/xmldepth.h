#pragma once
// Bounds of a parsed text: rapidxml recurses once per element level, so a deeply nested text
// from the network could exhaust a thread's stack, and it allocates every element and
// attribute, so a text of many small elements could take far more memory than its size. The
// reader keeps them while it parses (xmlbounded.h); the scans below check a text beforehand.
#include <cstddef>

// Deepest element nesting allowed in a parsed text.
constexpr size_t XmlMaxDepth = 256;

// True when no element of the zero-terminated text lies deeper than limit levels, read the
// way rapidxml reads it (comments, CDATA, processing instructions and DOCTYPE skipped,
// quoted attribute values honoured). Stops where rapidxml would stop with an error.
bool XmlDepthWithin(const char* text, size_t limit = XmlMaxDepth);

// Largest text and most elements and attributes, together, of a parsed text.
constexpr size_t XmlMaxBytes = size_t(16) << 20;
constexpr size_t XmlMaxNodes = 1000000;

// XmlDepthWithin that also fails when the text holds more than nodeLimit elements and attributes.
bool XmlShapeWithin(const char* text, size_t depthLimit = XmlMaxDepth, size_t nodeLimit = XmlMaxNodes);

// What a scan of a text found: whether it keeps the bounds, and whether every element and
// attribute name that rapidxml would make of it is an XML name.
struct XmlTextCheck {
    bool within = true;
    bool namesValid = true;
};

// XmlShapeWithin that also checks the names of the elements and attributes it passes; the
// names are those rapidxml makes up to where it would stop with an error.
XmlTextCheck XmlCheckShape(const char* text, size_t depthLimit, size_t nodeLimit);
