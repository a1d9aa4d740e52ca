#pragma once
// A rapidxml document whose parse keeps the bounds of xmldepth.h while it reads: rapidxml
// recurses once per element level and allocates every element and attribute, so a text from
// a peer is stopped at the level or the node past the bound, before it costs more stack or
// memory. The same parse notes whether every element and attribute name is an XML name.
#include <cstddef>

#include "generic/xml/rapidxml_config.h"
#include "generic/xml/xmldepth.h"

class TXmlBoundedDocument : public rapidxml::xml_document<char> {
public:
    enum class TResult { Parsed, Malformed, OverBounds };

    // depthLimit: the deepest element nesting kept.
    explicit TXmlBoundedDocument(size_t depthLimit = XmlMaxDepth) : depthLimit_(depthLimit) {}

    // Parses the zero-terminated text in place: it is changed and must outlive the nodes.
    // Malformed keeps the top-level elements completed before the error, as rapidxml does;
    // OverBounds keeps nothing.
    TResult Read(char* text);
    // Whether every name of the last text parsed is an XML name.
    bool NamesValid() const { return namesValid_; }

    // Steps of the parse, called by the parser. Past a bound they throw.
    void CountNode();
    void EnterElement();
    void LeaveElement() { --depth_; }
    void NoteName(bool valid) { namesValid_ = namesValid_ && valid; }

private:
    const size_t depthLimit_;
    size_t depth_ = 0;
    size_t nodes_ = 0;
    bool namesValid_ = true;
};
