/*
 * Keeps flags as a flat key-value store in an XXML document: each key maps through ElementName to
 * a child element of one root element, which the readers parse as text or numbers. The writers
 * pass every text through XmlPrintableText so that the printed tree parses again. The root name is
 * fixed at construction, and every reader and writer addresses elements under it. Lists go one
 * level deeper: the key's element is the parent of the item elements that AddChild writes and
 * GetList reads. Keys with the "PREVIOUS_" prefix hold earlier values and are left out of GetKeys.
 */
#include "project/automate/flagsxml.h"

#include "generic/xml/xmlchars.h"
#include "project/automate/flag_names.h"

using flag_names::ElementName;

namespace {

constexpr char PreviousPrefix[] = "PREVIOUS_";
// The length leaves out the terminating zero, so substr compares exactly the characters of the
// prefix.
constexpr size_t PreviousPrefixLength = sizeof(PreviousPrefix) - 1;

} // namespace

TFlagsXml::TFlagsXml(const xstring& text) : XXML(std::string(), true)
{
    // A value cut at a zero byte would lose the flags after it: such a text is invalid.
    strictCharacters = true;
    Parse(text, true);
    // The root name is taken only from a valid parse, so an invalid text also ends up with "Flags"
    // and root is never empty.
    if (valid)
        root = GetRootName();
    if (root.empty())
        root = "Flags";
}

TFlagsXml::~TFlagsXml() = default;

void TFlagsXml::Clear()
{
    // Parsing an empty text empties the tree; root is this class's own member and is not touched,
    // so later keys still go under the same name.
    Parse(std::string(), true);
}

xstring TFlagsXml::ToString() const
{
    return XXML::GetText(PRINT_TREE);
}

xstring TFlagsXml::GetKeys() const
{
    const xstring names = GetNodeNames(root, "|");
    xstring keys;
    size_t start = 0;
    // The joined names are cut at each '|'; the last piece has no separator, so end falls back to
    // the size, and start = end + 1 then ends the loop.
    while (start < names.size()) {
        size_t end = names.find('|', start);
        if (end == std::string::npos)
            end = names.size();
        const std::string name = flag_names::KeyOf({names.data() + start, end - start});
        // A name that KeyOf maps to empty is dropped, as is any key that starts with the prefix;
        // the separator goes only between kept keys, so no leading or trailing '|' appears.
        if (!name.empty() && name.substr(0, PreviousPrefixLength) != PreviousPrefix) {
            if (!keys.empty())
                keys += '|';
            keys.append(name);
        }
        start = end + 1;
    }
    return keys;
}

xstring TFlagsXml::GetText(const std::string& key) const
{
    return Get(root, ElementName(key).c_str());
}

bool TFlagsXml::GetBool(const std::string& key) const
{
    return GetText(key).ToNumber<bool>();
}

int32_t TFlagsXml::GetInt(const std::string& key) const
{
    return GetText(key).ToNumber<int>();
}

uint32_t TFlagsXml::GetUnsigned(const std::string& key) const
{
    return GetText(key).ToNumber<unsigned int>();
}

int32_t TFlagsXml::GetLong(const std::string& key) const
{
    // The value is parsed as long and then cast to int32_t, so the result is limited to the
    // int32_t range.
    return static_cast<int32_t>(GetText(key).ToNumber<long>());
}

int64_t TFlagsXml::GetInt64(const std::string& key) const
{
    return GetText(key).ToNumber<long long>();
}

// Texts are written with the bytes XML cannot hold replaced, so the printed document reads back.
void TFlagsXml::AddText(const std::string& key, const std::string& text)
{
    // An empty key is ignored and nothing is added.
    if (!key.empty())
        AddTag(root, ElementName(key), XmlPrintableText(text));
}

void TFlagsXml::AddInt(const std::string& key, int32_t number)
{
    AddText(key, std::to_string(number));
}

void TFlagsXml::AddUnsigned(const std::string& key, uint32_t number)
{
    AddText(key, std::to_string(number));
}

void TFlagsXml::AddInt64(const std::string& key, int64_t number)
{
    AddText(key, std::to_string(number));
}

void TFlagsXml::SetText(const std::string& key, const std::string& text)
{
    if (!key.empty())
        SetTag(root, ElementName(key).c_str(), XmlPrintableText(text));
}

void TFlagsXml::SetInt(const std::string& key, int32_t number)
{
    SetText(key, std::to_string(number));
}

void TFlagsXml::AddChild(const std::string& key, const std::string& text, const std::string& name)
{
    if (!key.empty())
        AddTag(root + "\\" + ElementName(key), ElementName(name.empty() ? key : name), XmlPrintableText(text));
}

bool TFlagsXml::GetList(const std::string& key, std::vector<xstring>& list) const
{
    // The key also serves as the item name, matching AddChild's default.
    return GetList(key, key, list);
}

bool TFlagsXml::GetList(const std::string& key, const std::string& name, std::vector<xstring>& list) const
{
    list.clear();
    const std::string itemName = ElementName(name.empty() ? key : name);
    XNode* node = nullptr;
    // FindNode looks for the first item under the key's element; when it fails, the list stays
    // cleared and false comes back.
    if (!FindNode(root + "\\" + ElementName(key), itemName.c_str(), &node))
        return false;
    // The loop takes the first item and then each following sibling with the same name; the result
    // is true only when at least one item was read.
    for (bool found = node != nullptr; found; found = NextTag(node, &node, itemName.c_str()))
        list.push_back(Get(node));
    return !list.empty();
}

xstring TFlagsXml::GetPrevious(const std::string& key) const
{
    // GetPrevious("RM") reads the element of the key "PREVIOUS_RM", which GetKeys hides.
    return GetText(PreviousPrefix + key);
}

void TFlagsXml::SetPrevious(const std::string& key, const std::string& value)
{
    SetText(PreviousPrefix + key, value);
}
