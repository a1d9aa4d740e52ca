#pragma once
// A walk over the nodes below an XML node, without recursion, in document order.
#include "generic/xml/rapidxml_config.h"

// True when the test holds for every node below node (node itself not included).
template <typename Test>
bool EveryNodeBelow(const rapidxml::xml_node<char>& node, Test test)
{
    const rapidxml::xml_node<char>* current = node.first_node();
    while (current) {
        if (!test(*current))
            return false;
        if (const auto* child = current->first_node()) {
            current = child;
            continue;
        }
        while (current && current != &node && !current->next_sibling())
            current = current->parent();
        current = current && current != &node ? current->next_sibling() : nullptr;
    }
    return true;
}
