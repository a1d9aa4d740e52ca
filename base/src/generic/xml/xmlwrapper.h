#pragma once
// XXML: an XML document over rapidxml, addressed by backslash-separated element paths,
// node handles and a current node.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generic/string/xstring.h"

namespace rapidxml {
template <class Ch> class xml_node;
}
class TXmlBoundedDocument;

// An element node of a document; valid until the next Parse or the document's end.
using XNode = rapidxml::xml_node<char>;

class XXML {
public:
    explicit XXML(const std::string& text = std::string(), bool copy = true);
    // length 0: the whole zero-terminated text.
    XXML(const char* text, uint32_t length, bool copy);
    virtual ~XXML();

    XXML(const XXML&) = delete;
    XXML& operator=(const XXML&) = delete;

    // Replaces the whole content; a malformed text leaves the document invalid.
    void Parse(const std::string& text, bool copy);
    // Print styles of GetText: the tree alone (0 and 1 print the same), inside a SOAP 1.1
    // envelope, after a UTF-8 or an iso8859-1 declaration; any other value prints nothing.
    enum : int32_t { PRINT_PLAIN = 0, PRINT_TREE = 1, PRINT_SOAP = 2, PRINT_UTF8 = 3, PRINT_LATIN1 = 4 };
    xstring GetText(int32_t style) const;
    xstring GetChildXml(const XNode* node, const char* name) const;
    xstring GetNodeXml(const XNode* node) const;

    // --- reading by path ---
    xstring Get(const std::string& path, const char* Tag) const;
    bool ExistTag(const std::string& path, const char* name) const;
    bool FindNode(const std::string& path, const char* name, XNode** node) const;
    bool Select(const std::string& path, const char* name);
    bool SelectPath(const std::string& path, const char* name);
    xstring GetNodeNames(const std::string& path, const char* separator) const;

    // --- reading through the current node ---
    xstring GetTag(const char* name) const;
    bool ExistTag(const char* name) const;

    // --- reading through node handles ---
    xstring Get(const XNode* Node) const;
    xstring Get(const XNode* Node, const char* name) const;
    bool Exist(const XNode* Node, const char* name) const;
    xstring GetAttr(const XNode* Node, const char* name) const;
    bool ExistAttr(const XNode* Node, const char* name) const;
    bool ExistTag(const XNode* node, const char* name, XNode** child) const;
    bool NextTag(const XNode* node, XNode** next, const char* name) const;
    bool GetRoot(XNode** node) const;
    xstring GetRootName() const;
    xstring GetRootText() const;
    XNode* GetRootNode() const;

    // --- creating by path ---
    void AddNode(const std::string& path, const char* name, const char* text, bool copy);
    void AddNode(const std::string& path, const std::string& name, XNode** node);
    void AddNode(const std::string& path, const char* name, const char* text, uint32_t length);
    void AddTag(const std::string& path, const std::string& name, const std::string& text);
    void AddTag(const std::string& path, const std::string& name, uint32_t number);
    void AddTag(const std::string& path, const std::string& name, int32_t number);
    void AddTagAttr(const std::string& path, const char* name, const char* text, const char* attrName,
                    const char* attrValue, bool copy, XNode** node);
    void AddPathAttr(const std::string& path, const char* attrName, const char* value);

    // --- creating under a node handle ---
    XNode* AddChild(XNode* node, const std::string& name, const std::string& text);
    void AddChild(XNode* node, const std::string& name, const std::string& text, XNode** child);
    void AddTag(XNode* node, const std::string& name, const std::string& text);
    void AddTag(XNode* node, const std::string& name, uint32_t number);
    void AddAttr(XNode* NodePtr, const char* name, const char* value);
    void AddContainer(XNode* node, const std::string& name, XNode* child);

    // --- removing and replacing ---
    void RemoveTag(const std::string& path, const char* name);
    void SetTag(const std::string& path, const char* name, const std::string& text);

protected:
    using Steps = std::vector<std::string_view>;

    // Path steps with empty ones dropped; a path of separators only is one step.
    static Steps SplitPath(const std::string& path);
    // First top-level element whose name matches ignoring case.
    XNode* FindTopLevel(std::string_view name) const;
    // Walks exact names from start; returns the deepest matched element, matched = steps used.
    static XNode* WalkPath(XNode* start, const Steps& steps, size_t& matched);
    // The element named by every step of the path, or null.
    XNode* FindPathElement(const std::string& path) const;
    // The first child of the path's element matching name ignoring case (null: any).
    XNode* LocatePath(const std::string& path, const char* name) const;
    // Parent for the creating operations; creates the missing steps.
    XNode* CreatePath(const std::string& path);
    XNode* NewElement(const char* name, size_t nameLength, const char* text, size_t textLength);
    char* CopyString(const char* text, size_t length);
    static xstring NodeText(const XNode* node);
    // The node printed without indenting, between head and tail.
    // expected: a guess of the printed size, so that the output is allocated once.
    static xstring Print(const XNode* node, std::string_view head = {}, std::string_view tail = {},
                         size_t expected = 0);
    // What printing the whole parsed document likely takes.
    size_t PrintedEstimate() const;
    static bool NameIs(const XNode* node, std::string_view name, bool caseSensitive);

    bool valid = false;
    // Set by documents whose texts are printed and read back: a text holding a character that
    // XML does not have (a control character, raw or by reference) is then no document.
    // Otherwise such texts are kept for the reader to repair.
    bool strictCharacters = false;
    // Size of the text last parsed; documents built node by node keep 0.
    size_t parsedBytes = 0;
    std::unique_ptr<TXmlBoundedDocument> document;
    XNode* current = nullptr;
};
