#include "project/automate/flagsxml.h"

namespace {

constexpr char PreviousPrefix[] = "PREVIOUS_";
constexpr size_t PreviousPrefixLength = sizeof(PreviousPrefix) - 1;

} // namespace

TFlagsXml::TFlagsXml(const xstring& text) : XXML(text, true)
{
    if (valid)
        root = GetRootName();
    if (root.empty())
        root = "Flags";
}

TFlagsXml::~TFlagsXml() = default;

void TFlagsXml::Clear()
{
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
    while (start < names.size()) {
        size_t end = names.find('|', start);
        if (end == std::string::npos)
            end = names.size();
        const std::string_view name(names.data() + start, end - start);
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
    return Get(root, key.c_str());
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
    return static_cast<int32_t>(GetText(key).ToNumber<long>());
}

int64_t TFlagsXml::GetInt64(const std::string& key) const
{
    return GetText(key).ToNumber<long long>();
}

void TFlagsXml::AddText(const std::string& key, const std::string& text)
{
    AddTag(root, key, text);
}

void TFlagsXml::AddInt(const std::string& key, int32_t number)
{
    AddTag(root, key, number);
}

void TFlagsXml::AddUnsigned(const std::string& key, uint32_t number)
{
    AddTag(root, key, number);
}

void TFlagsXml::AddInt64(const std::string& key, int64_t number)
{
    AddTag(root, key, std::to_string(number));
}

void TFlagsXml::SetText(const std::string& key, const std::string& text)
{
    SetTag(root, key.c_str(), text);
}

void TFlagsXml::SetInt(const std::string& key, int32_t number)
{
    SetText(key, std::to_string(number));
}

void TFlagsXml::AddChild(const std::string& key, const std::string& text, const std::string& name)
{
    AddTag(root + "\\" + key, name.empty() ? key : name, text);
}

bool TFlagsXml::GetList(const std::string& key, std::vector<xstring>& list) const
{
    return GetList(key, key, list);
}

bool TFlagsXml::GetList(const std::string& key, const std::string& name, std::vector<xstring>& list) const
{
    list.clear();
    const std::string& itemName = name.empty() ? key : name;
    XNode* node = nullptr;
    if (!FindNode(root + "\\" + key, itemName.c_str(), &node))
        return false;
    for (bool found = node != nullptr; found; found = NextTag(node, &node, itemName.c_str()))
        list.push_back(Get(node));
    return !list.empty();
}

xstring TFlagsXml::GetPrevious(const std::string& key) const
{
    return GetText(PreviousPrefix + key);
}

void TFlagsXml::SetPrevious(const std::string& key, const std::string& value)
{
    SetText(PreviousPrefix + key, value);
}
