#include "generic/xml/xmlbounded.h"

#include "generic/xml/xmlnames.h"

namespace {

// Thrown by the parser's steps past a bound; ends the parse like a rapidxml error.
struct TOverBounds {};

// A rapidxml error, as rapidxml's own parse throws it.
[[noreturn]] void Fail(const char* what, char* where)
{
    throw rapidxml::parse_error(what, where);
}

// The flags of the reader, and a bit that rapidxml does not know: it gives the bounded parse
// its own instantiation of rapidxml's parser, whose element and attribute steps follow.
constexpr int kReaderFlags = rapidxml::parse_no_data_nodes | rapidxml::parse_trim_whitespace;
constexpr int kBoundedBit = 0x10000;
constexpr int kBoundedFlags = kReaderFlags | kBoundedBit;
static_assert((kBoundedBit & (rapidxml::parse_full | rapidxml::parse_fastest | rapidxml::parse_trim_whitespace |
                              rapidxml::parse_normalize_whitespace | rapidxml::parse_no_utf8 |
                              rapidxml::parse_no_element_values)) == 0);

} // namespace

// rapidxml's element and attribute parsing (1.13) with the bound steps added. Only
// TXmlBoundedDocument::Read parses with kBoundedFlags, so the document is always one.
namespace rapidxml {

template <>
template <>
void xml_document<char>::parse_node_attributes<kBoundedFlags>(char*& text, xml_node<char>* node)
{
    auto& bounded = static_cast<TXmlBoundedDocument&>(*this);
    while (attribute_name_pred::test(*text)) {
        char* name = text;
        bounded.NoteName(SkipXmlName(text, kRapidxmlAttributeName));
        bounded.CountNode();
        xml_attribute<char>* attribute = this->allocate_attribute();
        attribute->name(name, static_cast<size_t>(text - name));
        node->append_attribute(attribute);

        skip<whitespace_pred, kBoundedFlags>(text);
        if (*text != '=')
            Fail("expected =", text);
        ++text;
        attribute->name()[attribute->name_size()] = 0;
        skip<whitespace_pred, kBoundedFlags>(text);

        const char quote = *text;
        if (quote != '\'' && quote != '"')
            Fail("expected ' or \"", text);
        ++text;
        char* value = text;
        char* end = nullptr;
        constexpr int AttFlags = kBoundedFlags & ~parse_normalize_whitespace;
        if (quote == '\'')
            end = skip_and_expand_character_refs<attribute_value_pred<'\''>, attribute_value_pure_pred<'\''>,
                                                 AttFlags>(text);
        else
            end = skip_and_expand_character_refs<attribute_value_pred<'"'>, attribute_value_pure_pred<'"'>,
                                                 AttFlags>(text);
        attribute->value(value, static_cast<size_t>(end - value));
        if (*text != quote)
            Fail("expected ' or \"", text);
        ++text;
        attribute->value()[attribute->value_size()] = 0;
        skip<whitespace_pred, kBoundedFlags>(text);
    }
}

template <>
template <>
xml_node<char>* xml_document<char>::parse_element<kBoundedFlags>(char*& text)
{
    auto& bounded = static_cast<TXmlBoundedDocument&>(*this);
    // A closing tag at top level comes here and ends the parse; it makes no element.
    if (*text != '/')
        bounded.CountNode();
    xml_node<char>* element = this->allocate_node(node_element);
    char* name = text;
    const bool nameValid = SkipXmlName(text, kRapidxmlElementName);
    if (text == name)
        Fail("expected element name", text);
    bounded.NoteName(nameValid);
    element->name(name, static_cast<size_t>(text - name));
    skip<whitespace_pred, kBoundedFlags>(text);
    parse_node_attributes<kBoundedFlags>(text, element);

    if (*text == '>') {
        ++text;
        bounded.EnterElement();
        parse_node_contents<kBoundedFlags>(text, element);
        bounded.LeaveElement();
    } else if (*text == '/') {
        ++text;
        if (*text != '>')
            Fail("expected >", text);
        ++text;
    } else {
        Fail("expected >", text);
    }
    element->name()[element->name_size()] = '\0';
    return element;
}

} // namespace rapidxml

void TXmlBoundedDocument::CountNode()
{
    if (++nodes_ > XmlMaxNodes)
        throw TOverBounds();
}

void TXmlBoundedDocument::EnterElement()
{
    if (++depth_ > depthLimit_)
        throw TOverBounds();
}

TXmlBoundedDocument::TResult TXmlBoundedDocument::Read(char* text)
{
    depth_ = 0;
    nodes_ = 0;
    namesValid_ = true;
    try {
        parse<kBoundedFlags>(text);
        return TResult::Parsed;
    } catch (const rapidxml::parse_error&) {
        return TResult::Malformed;
    } catch (const TOverBounds&) {
        clear();
        return TResult::OverBounds;
    }
}
