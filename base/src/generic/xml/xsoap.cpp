/*
 * Reads and builds SOAP messages through the private XXML base. Every envelope path is made from
 * the prefix of the root element's name. Fault lookups and SetFault start from the body path.
 * SelectMethod and SelectChild move the inherited current node, which the current-node getters
 * read and Str leaves unchanged.
 */
#include "generic/xml/xsoap.h"

#include <cstring>
#include <iostream>

#include "generic/xml/rapidxml_config.h"

namespace {

constexpr char FaultTemplate[] = "<?xml version=\"1.0\"?>\r"
                                 "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r"
                                 "<s:Body>\r"
                                 "</s:Body>\r"
                                 "</s:Envelope>\r";

} // namespace

XSOAP::XSOAP(const std::string& text, bool copy) : XXML(text, copy) {}

XSOAP::~XSOAP() = default;

xstring XSOAP::GetPrefix() const
{
    // The root name up to its first colon, so "soap:Envelope" gives "soap"; a name without a colon
    // comes back whole.
    const xstring root = GetRootName();
    const size_t colon = root.find(':');
    return colon == std::string::npos ? root : xstring(root.substr(0, colon));
}

xstring XSOAP::GetBodyPath() const
{
    const xstring prefix = GetPrefix();
    return prefix + ":Envelope\\" + prefix + ":Body\\";
}

xstring XSOAP::GetFaultPath() const
{
    return GetBodyPath() + GetPrefix() + ":Fault";
}

bool XSOAP::IsFault() const
{
    const xstring faultName = GetPrefix() + ":Fault";
    return LocatePath(GetBodyPath(), faultName.c_str()) != nullptr;
}

xstring XSOAP::GetFaultCode() const
{
    return Get(GetFaultPath(), "faultcode");
}

xstring XSOAP::GetFaultString() const
{
    return Get(GetFaultPath(), "faultstring");
}

void XSOAP::SetFault(uint32_t code, const char* text)
{
    // Parsing the template replaces all content and earlier node handles. Its root gives the
    // prefix "s", so s:Fault goes under s:Envelope\s:Body with a numeric faultcode and a
    // faultstring, which is empty for a null text.
    Parse(FaultTemplate, true);
    const xstring prefix = GetPrefix();
    XNode* fault = AddChild(FindPathElement(GetBodyPath()), prefix + ":Fault", std::string());
    AddTag(fault, "faultcode", code);
    AddTag(fault, "faultstring", text ? text : "");
}

bool XSOAP::SelectMethod()
{
    if (!SelectPath(GetBodyPath(), nullptr))
        return false;
    // A call element without a colon stays current. A prefixed one is stepped into, and if it has
    // no child element the result is false and current is null.
    if (std::string_view(current->name(), current->name_size()).find(':') == std::string_view::npos)
        return true;
    current = current->first_node();
    return current != nullptr;
}

bool XSOAP::SelectChild(const char* name)
{
    if (!current)
        return false;
    // Matched with case; on no match current stays where it was.
    XNode* child = name ? current->first_node(name, std::strlen(name), true) : current->first_node();
    if (!child)
        return false;
    current = child;
    return true;
}

xstring XSOAP::GetCurrentName() const
{
    if (!document || !valid || !current)
        return xstring();
    return xstring(current->name(), current->name_size());
}

xstring XSOAP::GetCurrentAttr(const char* name) const
{
    if (!document || !valid || !current)
        return xstring();
    return Get(current, name);
}

xstring XSOAP::Str(int32_t style)
{
    if (!document || !valid)
        return xstring();
    if (style == STR_CALL) {
        // Restored on both paths, so Str never moves the selection; a missing call element falls
        // through to printing the whole document.
        XNode* const saved = current;
        if (SelectMethod()) {
            xstring text = GetNodeXml(current);
            current = saved;
            return text;
        }
        current = saved;
        std::cerr << "XSOAP::Str PlainXml Entry Point not found" << std::endl;
    }
    switch (style) {
    case STR_DOCUMENT:
        return GetText(PRINT_PLAIN);
    case STR_CALL:
    case PRINT_SOAP:
    case PRINT_UTF8:
    case PRINT_LATIN1:
        std::cerr << "XSOAP::Str called with unsupported Style: " << style << std::endl;
        return GetText(PRINT_PLAIN);
    default:
        return xstring();
    }
}
