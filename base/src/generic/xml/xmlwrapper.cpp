/*
 * XXML wraps a bounded rapidxml document. Parse copies the text into the document's pool, reads it
 * under the depth, node and size bounds, checks names (and control bytes when strictCharacters is
 * set), and records the outcome in valid; most getters return empty results while valid is false.
 * Paths are backslash-separated steps: the first is matched case-insensitively among top-level
 * elements, and deeper steps are matched case-sensitively. Select and SelectPath set current,
 * which GetTag and ExistTag(name) need. Creating calls build missing path elements and copy every
 * name and text into the pool. Print streams rapidxml output through a growing buffer.
 */
#include "generic/xml/xmlwrapper.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "generic/exception/myexception.h"
#include "generic/xml/rapidxml_config.h"
#include "generic/xml/xmlbounded.h"
#include "generic/xml/xmlchars.h"
#include "generic/xml/xmldepth.h"

namespace {

// PRINT_SOAP puts the printed document between SoapHead and SoapTail; their lines end with a bare
// carriage return, and only the tail ends with CR LF.
constexpr char SoapHead[] = "<?xml version=\"1.0\"?>\r"
                            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\r"
                            "<SOAP-ENV:Body>\r";
constexpr char SoapTail[] = "\r</SOAP-ENV:Body>\r</SOAP-ENV:Envelope>\r\n";
constexpr char Utf8Declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char Latin1Declaration[] = "<?xml version=\"1.0\" encoding=\"iso8859-1\"?>";

bool SameNoCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so CompareNoCase only ever sees equal lengths; two empty views are
    // equal without calling it.
    return a.size() == b.size() && (a.empty() || CompareNoCase(a.data(), b.data(), a.size()) == 0);
}

std::string_view NameOf(const XNode* node)
{
    return {node->name(), node->name_size()};
}

bool IsElement(const XNode* node)
{
    return node->type() == rapidxml::node_element;
}

// First child of node whose name matches (null name: the first child).
XNode* FirstChild(const XNode* node, const char* name, bool caseSensitive)
{
    if (!name)
        return node->first_node();
    return node->first_node(name, std::strlen(name), caseSensitive);
}

// Output iterator of rapidxml::print: writes into a text grown in blocks and cut to its
// length at the end, instead of appending one character at a time.
class TPrintSink {
public:
    // expected: the bytes the print will likely take, so that a large one grows not at all.
    TPrintSink(std::string& text, std::string_view head, size_t expected) : text_(text)
    {
        // The buffer starts with the head copied in front. For example, a 40-byte head and
        // expected 1000 give max(80, 4096, 1040) = 4096 bytes; expected 10000 gives 10040, so no
        // Grow happens.
        text_.resize(std::max({2 * head.size(), kFirstBlock, head.size() + expected}));
        head.copy(text_.data(), head.size());
        pos_ = text_.data() + head.size();
        end_ = text_.data() + text_.size();
    }

    [[gnu::always_inline]] void Put(char c)
    {
        // pos_ reaching end_ means every byte of the buffer is written.
        if (pos_ == end_) [[unlikely]]
            Grow();
        *pos_++ = c;
    }

    // Appends tail and cuts the text to what was written.
    void Finish(std::string_view tail)
    {
        // The buffer is cut before the tail is appended, so the unwritten slack never reaches the
        // output.
        text_.resize(static_cast<size_t>(pos_ - text_.data()));
        text_.append(tail);
        // A guess far too large is not kept with the text.
        if (text_.capacity() > 2 * text_.size() + kFirstBlock)
            text_.shrink_to_fit();
    }

private:
    static constexpr size_t kFirstBlock = 4096;

    [[gnu::noinline]] void Grow()
    {
        // The offset is saved before the resize because resizing may move the data, which would
        // leave pos_ and end_ dangling. Doubling takes 4096 bytes to 8192.
        const size_t used = static_cast<size_t>(pos_ - text_.data());
        text_.resize(2 * text_.size());
        pos_ = text_.data() + used;
        end_ = text_.data() + text_.size();
    }

    std::string& text_;
    char* pos_ = nullptr;
    char* end_ = nullptr;
};

// An output iterator whose dereference returns itself and whose assignment writes one character;
// increments do nothing because the sink keeps the position. Copies share the sink through the
// pointer, so rapidxml passing the iterator by value still appends to one text.
class TPrintIterator {
public:
    explicit TPrintIterator(TPrintSink& sink) : sink_(&sink) {}
    TPrintIterator& operator*() { return *this; }
    [[gnu::always_inline]] TPrintIterator& operator=(char c)
    {
        sink_->Put(c);
        return *this;
    }
    TPrintIterator& operator++() { return *this; }
    TPrintIterator operator++(int) { return *this; }

private:
    TPrintSink* sink_;
};

} // namespace

XXML::XXML(const std::string& text, bool copy)
{
    Parse(text, copy);
}

XXML::XXML(const char* text, uint32_t length, bool copy)
{
    if (!text) {
        // A null text is parsed as an empty text, which gives a valid document with no nodes.
        Parse(std::string(), copy);
        return;
    }
    // A nonzero length reads at most that many bytes and stops at the first zero byte, so
    // "abc\0def" with length 7 gives "abc"; a length of 0 takes the whole zero-terminated text.
    Parse(length ? std::string(text, strnlen(text, length)) : std::string(text), copy);
}

XXML::~XXML() = default;

// The text is always parsed in a private copy held by the document, so the caller's text is
// never rewritten; the copy flag only states what the caller allows.
void XXML::Parse(const std::string& text, bool /*copy*/)
{
    // State is reset first, so every early return below leaves the object invalid with no
    // selection; current would point into nodes that clear() discards.
    valid = false;
    current = nullptr;
    // PrintedEstimate sizes later prints from this.
    parsedBytes = text.size();
    if (!document)
        document = std::make_unique<TXmlBoundedDocument>();
    else
        document->clear();
    if (text.empty()) {
        valid = true;
        return;
    }
    // Texts come from peers and files: too large ones are refused as malformed.
    if (text.size() > XmlMaxBytes)
        return;
    try {
        // The copy includes the terminating zero because Read parses in place and needs one. It
        // lives in the document's pool, so the nodes pointing into it stay usable until the next
        // clear.
        char* buffer = document->allocate_string(text.c_str(), text.size() + 1);
        // The parse keeps the depth and node bounds and checks the names as it reads:
        // rapidxml takes names that XML does not allow, and such a text is no document.
        if (document->Read(buffer) == TXmlBoundedDocument::TResult::Parsed)
            valid = document->NamesValid() && (!strictCharacters || XmlTextsValid(*document));
    } catch (...) {
        // Any other exception leaves valid false and is only reported on stderr.
        std::cerr << "xml critical failed ..." << std::endl;
    }
}

xstring XXML::Print(const XNode* node, std::string_view head, std::string_view tail, size_t expected)
{
    std::string out;
    TPrintSink sink(out, head, expected);
    rapidxml::print(TPrintIterator(sink), *node, rapidxml::print_no_indenting);
    sink.Finish(tail);
    return out;
}

xstring XXML::GetText(int32_t style) const
{
    if (!document || !valid)
        return xstring();
    // PRINT_PLAIN and PRINT_TREE print the same unindented text; an unknown style gives an empty
    // text.
    switch (style) {
    case PRINT_PLAIN:
    case PRINT_TREE:
        return Print(document.get(), {}, {}, PrintedEstimate());
    case PRINT_SOAP:
        return Print(document.get(), SoapHead, SoapTail, PrintedEstimate());
    case PRINT_UTF8:
        return Print(document.get(), Utf8Declaration, {}, PrintedEstimate());
    case PRINT_LATIN1:
        return Print(document.get(), Latin1Declaration, {}, PrintedEstimate());
    default:
        return xstring();
    }
}

// Example: 8000 parsed bytes give 8000 + 1000 = 9000.
size_t XXML::PrintedEstimate() const
{
    // A parsed text prints to about its own size; an eighth more covers escaped characters.
    return parsedBytes + parsedBytes / 8;
}

xstring XXML::GetChildXml(const XNode* node, const char* name) const
{
    if (!document || !valid || !node)
        return xstring();
    // Unlike LocatePath, the child here is matched case-sensitively; a null name takes the first
    // child.
    const XNode* child = FirstChild(node, name, true);
    return child ? Print(child) : xstring();
}

xstring XXML::GetNodeXml(const XNode* node) const
{
    if (!document || !valid || !node)
        return xstring();
    return Print(node);
}

// ---------------------------------------------------------------- paths

XXML::Steps XXML::SplitPath(const std::string& path)
{
    // Empty pieces are dropped, so a\b\\c gives a, b, c. Testing start <= size lets the piece
    // after the last backslash be taken. A path made only of backslashes, such as \, gives no
    // pieces and is then kept whole as one step, which CreatePath checks for.
    Steps steps;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            steps.emplace_back(path.data() + start, end - start);
        start = end + 1;
    }
    if (steps.empty() && !path.empty())
        steps.emplace_back(path);
    return steps;
}

bool XXML::NameIs(const XNode* node, std::string_view name, bool caseSensitive)
{
    return caseSensitive ? NameOf(node) == name : SameNoCase(NameOf(node), name);
}

XNode* XXML::FindTopLevel(std::string_view name) const
{
    if (!document)
        return nullptr;
    // Only element nodes among the document's children are compared, case-insensitively, and the
    // first match wins.
    for (XNode* node = document->first_node(); node; node = node->next_sibling())
        if (IsElement(node) && NameIs(node, name, false))
            return node;
    return nullptr;
}

XNode* XXML::WalkPath(XNode* start, const Steps& steps, size_t& matched)
{
    // The start must match the first step case-sensitively, so step "Root" found as "ROOT" at top
    // level yields null with matched 0. Deeper steps take the first case-sensitive child. With
    // steps a, b, c where b has no c, the result is b with matched 2.
    matched = 0;
    if (!start || steps.empty() || NameOf(start) != steps[0])
        return nullptr;
    XNode* node = start;
    matched = 1;
    while (matched < steps.size()) {
        XNode* next = node->first_node(steps[matched].data(), steps[matched].size(), true);
        if (!next)
            break;
        node = next;
        ++matched;
    }
    return node;
}

XNode* XXML::FindPathElement(const std::string& path) const
{
    const Steps steps = SplitPath(path);
    if (steps.empty())
        return nullptr;
    size_t matched = 0;
    XNode* node = WalkPath(FindTopLevel(steps[0]), steps, matched);
    // A partial match counts as not found.
    return matched == steps.size() ? node : nullptr;
}

XNode* XXML::LocatePath(const std::string& path, const char* name) const
{
    const XNode* parent = FindPathElement(path);
    // The child is matched case-insensitively; a null name takes the first child of any type.
    return parent ? FirstChild(parent, name, false) : nullptr;
}

char* XXML::CopyString(const char* text, size_t length)
{
    return document->allocate_string(text, length);
}

XNode* XXML::NewElement(const char* name, size_t nameLength, const char* text, size_t textLength)
{
    // An empty name or text is stored as a null pointer with size zero; otherwise a pool copy of
    // exactly that many bytes is made, and its length is passed explicitly.
    const char* storedName = nameLength ? CopyString(name, nameLength) : nullptr;
    const char* storedText = textLength ? CopyString(text, textLength) : nullptr;
    return document->allocate_node(rapidxml::node_element, storedName, storedText, nameLength, textLength);
}

XNode* XXML::CreatePath(const std::string& path)
{
    // A single backslash means the first top-level node, or the document itself when it has none.
    if (path == "\\") {
        XNode* first = document->first_node();
        return first ? first : document.get();
    }
    const Steps steps = SplitPath(path);
    // With no steps, or a step of only backslashes, new elements go directly under the document.
    if (steps.empty() || steps[0].find_first_not_of('\\') == std::string_view::npos)
        return document.get();
    size_t matched = 0;
    // If the first step is not found at top level, the whole path is created under the document,
    // next to the existing top-level elements.
    XNode* parent = WalkPath(FindTopLevel(steps[0]), steps, matched);
    if (!parent)
        parent = document.get();
    // Only the missing steps are created: for a\b\c where a\b exists, matched is 2 and only c is
    // appended under b.
    for (size_t i = matched; i < steps.size(); ++i) {
        XNode* created = NewElement(steps[i].data(), steps[i].size(), nullptr, 0);
        parent->append_node(created);
        // An earlier sibling whose name differs only in case is taken instead.
        parent = parent->first_node(steps[i].data(), steps[i].size(), false);
    }
    return parent;
}

// ---------------------------------------------------------------- text

xstring XXML::NodeText(const XNode* node)
{
    // Element text is the node's own value, because the reader's flags make no data nodes.
    return xstring(node->value(), node->value_size());
}

xstring XXML::Get(const std::string& path, const char* Tag) const
{
    if (!document || !valid)
        return xstring();
    XCHECK(Tag!=0);
    // Gives the text of the first child named Tag, matched case-insensitively, under the path
    // element.
    const XNode* node = LocatePath(path, Tag);
    return node ? NodeText(node) : xstring();
}

bool XXML::ExistTag(const std::string& path, const char* name) const
{
    if (!document || !valid)
        return false;
    return LocatePath(path, name) != nullptr;
}

bool XXML::FindNode(const std::string& path, const char* name, XNode** node) const
{
    if (!document || !valid)
        return false;
    // In this branch *node is written even when nothing is found, and a null name finds nothing;
    // below, *node is left unchanged on failure.
    if (path.empty() || path == "\\") {
        XNode* found = name ? FindTopLevel(name) : nullptr;
        if (node)
            *node = found;
        return found != nullptr;
    }
    XNode* found = LocatePath(path, name);
    if (found && node)
        *node = found;
    return found != nullptr;
}

bool XXML::Select(const std::string& path, const char* name)
{
    if (!document || !valid)
        return false;
    current = nullptr;
    if (name)
        current = LocatePath(path, name);
    else if (path == "\\")
        current = document->first_node();
    else if (!path.empty())
        current = FindTopLevel(path);
    return current != nullptr;
}

bool XXML::SelectPath(const std::string& path, const char* name)
{
    if (!document || !valid)
        return false;
    // A null name selects the first child of the path element.
    current = LocatePath(path, name);
    return current != nullptr;
}

xstring XXML::GetNodeNames(const std::string& path, const char* separator) const
{
    if (!document || !valid)
        return xstring();
    const XNode* first = nullptr;
    if (path.empty() || path == "\\") {
        first = document->first_node();
    } else {
        const XNode* parent = FindPathElement(path);
        if (!parent)
            return xstring();
        first = parent->first_node();
    }
    xstring names;
    // The separator goes only between names: children a, b and c with ", " give "a, b, c"; a null
    // separator just joins them.
    for (const XNode* node = first; node; node = node->next_sibling()) {
        if (node != first && separator)
            names += separator;
        names.append(node->name(), node->name_size());
    }
    return names;
}

xstring XXML::GetTag(const char* name) const
{
    // Needs a prior successful Select or SelectPath. The selection is checked before validity, so
    // a missing one is always reported on stderr.
    if (!current) {
        std::cerr << "Get Tag:" << (name ? name : "") << " called, null pointer" << std::endl;
        return xstring();
    }
    if (!document || !valid)
        return xstring();
    const XNode* node = FirstChild(current, name, false);
    return node ? NodeText(node) : xstring();
}

bool XXML::ExistTag(const char* name) const
{
    if (!current) {
        std::cerr << "Exist Tag:" << (name ? name : "") << " called, null pointer" << std::endl;
        return false;
    }
    if (!document || !valid)
        return false;
    return FirstChild(current, name, false) != nullptr;
}

// ---------------------------------------------------------------- node handles

xstring XXML::Get(const XNode* Node) const
{
    XCHECK(Node!=0);
    return NodeText(Node);
}

xstring XXML::Get(const XNode* Node, const char* name) const
{
    XCHECK(Node!=0);
    const XNode* child = FirstChild(Node, name, true);
    return child ? NodeText(child) : xstring();
}

bool XXML::Exist(const XNode* Node, const char* name) const
{
    XCHECK(Node!=0);
    return FirstChild(Node, name, true) != nullptr;
}

xstring XXML::GetAttr(const XNode* Node, const char* name) const
{
    XCHECK(Node!=0);
    // Attribute names are matched case-sensitively; a null name takes the first attribute.
    const auto* attribute = name ? Node->first_attribute(name, std::strlen(name), true) : Node->first_attribute();
    return attribute ? xstring(attribute->value(), attribute->value_size()) : xstring();
}

bool XXML::ExistAttr(const XNode* Node, const char* name) const
{
    XCHECK(Node!=0);
    return (name ? Node->first_attribute(name, std::strlen(name), true) : Node->first_attribute()) != nullptr;
}

bool XXML::ExistTag(const XNode* node, const char* name, XNode** child) const
{
    if (!document || !valid || !node)
        return false;
    // *child is written even when nothing is found; the child name is matched case-insensitively.
    XNode* found = FirstChild(node, name, false);
    if (child)
        *child = found;
    return found != nullptr;
}

bool XXML::NextTag(const XNode* node, XNode** next, const char* name) const
{
    // *next is cleared first, so every failure leaves it null; siblings are matched by name
    // case-insensitively.
    if (next)
        *next = nullptr;
    if (!document || !valid || !node)
        return false;
    XNode* found = name ? node->next_sibling(name, std::strlen(name), false) : node->next_sibling();
    if (next)
        *next = found;
    return found != nullptr;
}

bool XXML::GetRoot(XNode** node) const
{
    if (!document || !valid)
        return false;
    // Returns true for a valid empty document too, with *node null.
    if (node)
        *node = document->first_node();
    return true;
}

xstring XXML::GetRootName() const
{
    // valid is not consulted here: after a Malformed read the document may still hold the
    // top-level elements completed before the error.
    const XNode* root = GetRootNode();
    return root ? xstring(root->name(), root->name_size()) : xstring();
}

xstring XXML::GetRootText() const
{
    const XNode* root = GetRootNode();
    return root ? NodeText(root) : xstring();
}

XNode* XXML::GetRootNode() const
{
    return document ? document->first_node() : nullptr;
}

// ---------------------------------------------------------------- creating by path

// Names and texts are always copied into the document, so no caller has to keep them alive.
void XXML::AddNode(const std::string& path, const char* name, const char* text, bool /*copy*/)
{
    // A text without a name makes an element with an empty name; the validity flag is not checked
    // by any of the creating calls.
    if (!name && !text)
        return;
    XNode* parent = CreatePath(path);
    parent->append_node(NewElement(name, name ? std::strlen(name) : 0, text, text ? std::strlen(text) : 0));
}

void XXML::AddNode(const std::string& path, const std::string& name, XNode** node)
{
    if (name.empty())
        return;
    XNode* parent = CreatePath(path);
    XNode* created = NewElement(name.data(), name.size(), nullptr, 0);
    parent->append_node(created);
    if (node)
        *node = created;
}

void XXML::AddNode(const std::string& path, const char* name, const char* text, uint32_t length)
{
    // A length of 0 takes the whole zero-terminated text; otherwise at most length bytes are
    // taken, stopping at a zero byte.
    const size_t textLength = !text ? 0 : length ? strnlen(text, length) : std::strlen(text);
    XNode* parent = CreatePath(path);
    parent->append_node(NewElement(name, name ? std::strlen(name) : 0, text, textLength));
}

void XXML::AddTag(const std::string& path, const std::string& name, const std::string& text)
{
    // A new element is always appended, so calling twice with one name gives two siblings; an
    // empty text is stored as no text.
    XNode* parent = CreatePath(path);
    parent->append_node(NewElement(name.data(), name.size(), text.data(), text.size()));
}

void XXML::AddTag(const std::string& path, const std::string& name, uint32_t number)
{
    AddTag(path, name, std::to_string(number));
}

void XXML::AddTag(const std::string& path, const std::string& name, int32_t number)
{
    AddTag(path, name, std::to_string(number));
}

void XXML::AddTagAttr(const std::string& path, const char* name, const char* text, const char* attrName,
                      const char* attrValue, bool /*copy*/, XNode** node)
{
    XNode* parent = CreatePath(path);
    XNode* target = parent;
    // Without a name no element is made, and the attribute goes on the path element itself.
    if (name) {
        target = NewElement(name, std::strlen(name), text, text ? std::strlen(text) : 0);
        parent->append_node(target);
        if (node)
            *node = target;
    }
    if (attrName)
        AddAttr(target, attrName, attrValue ? attrValue : "");
}

void XXML::AddPathAttr(const std::string& path, const char* attrName, const char* value)
{
    if (!attrName || !value)
        return;
    AddAttr(CreatePath(path), attrName, value);
}

// ---------------------------------------------------------------- creating under a node

XNode* XXML::AddChild(XNode* node, const std::string& name, const std::string& text)
{
    if (!node)
        return nullptr;
    // An empty name makes nothing and hands back the node itself, so the caller receives the
    // parent.
    if (name.empty())
        return node;
    XNode* child = NewElement(name.data(), name.size(), text.data(), text.size());
    node->append_node(child);
    return child;
}

void XXML::AddChild(XNode* node, const std::string& name, const std::string& text, XNode** child)
{
    XNode* created = AddChild(node, name, text);
    if (child)
        *child = created;
}

void XXML::AddTag(XNode* node, const std::string& name, const std::string& text)
{
    AddChild(node, name, text);
}

void XXML::AddTag(XNode* node, const std::string& name, uint32_t number)
{
    AddChild(node, name, std::to_string(number));
}

void XXML::AddAttr(XNode* NodePtr, const char* name, const char* value)
{
    XCHECK(NodePtr);
    if (!name || !value)
        return;
    const size_t nameLength = std::strlen(name);
    const size_t valueLength = std::strlen(value);
    // Name and value are copied into the pool; an empty value is stored as a null pointer with
    // size zero.
    NodePtr->append_attribute(document->allocate_attribute(CopyString(name, nameLength),
                                                           valueLength ? CopyString(value, valueLength) : nullptr,
                                                           nameLength, valueLength));
}

void XXML::AddContainer(XNode* node, const std::string& name, XNode* child)
{
    if (!node || name.empty())
        return;
    XNode* container = NewElement(name.data(), name.size(), nullptr, 0);
    if (child) {
        // rapidxml appends only nodes without a parent, so a child still linked elsewhere is
        // detached first.
        if (child->parent())
            child->parent()->remove_node(child);
        container->append_node(child);
    }
    node->append_node(container);
}

// ---------------------------------------------------------------- removing

void XXML::RemoveTag(const std::string& path, const char* name)
{
    if (!document || !valid)
        return;
    XNode* node = nullptr;
    // With a null name, the path is first tried whole as a top-level name; failing that,
    // LocatePath with no name yields the first child of the path element. Only one node is
    // removed, and top-level nodes can be removed because the document is their parent.
    if (!name) {
        node = path.empty() ? nullptr : FindTopLevel(path);
        if (!node)
            node = LocatePath(path, nullptr);
    } else {
        node = LocatePath(path, name);
    }
    if (node && node->parent())
        node->parent()->remove_node(node);
}

void XXML::SetTag(const std::string& path, const char* name, const std::string& text)
{
    if (!document || !valid)
        return;
    // The first match is removed and the new tag is appended at the end of the path element, so
    // its position among siblings can change; with a null name only the removal happens.
    RemoveTag(path, name);
    if (name)
        AddTag(path, name, text);
}
