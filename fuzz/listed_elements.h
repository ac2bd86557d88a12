// The check both product fuzzers make of the document's list of elements, which the scans read
// instead of walking the tree: it must hold every element of the tree in document order, and
// each element's _private field its position, still after a scan has read the page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "document.h"

// Every element from `node` and its later siblings down, in document order (an element before
// the elements inside it). The parser caps the depth of its trees at a few hundred levels, so
// the recursion stays shallow.
inline void collect_elements(xmlNode* node, std::vector<xmlNode*>& out)
{
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            out.push_back(node);
            collect_elements(node->children, out);
        }
    }
}

// What is wrong with the document's list of elements; empty when nothing is.
inline std::string listing_problem(const Document& document)
{
    std::vector<xmlNode*> elements;
    if (document.tree) {
        collect_elements(document.tree->children, elements);
    }
    if (document.elements != elements) {
        return "the document lists " + std::to_string(document.elements.size()) + " elements, the tree holds " +
               std::to_string(elements.size()) + " (or in another order)";
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (position_of(elements[i]) != i) {
            return "element " + std::to_string(i) + " <" + reinterpret_cast<const char*>(elements[i]->name) +
                   "> gives position " + std::to_string(position_of(elements[i]));
        }
    }
    return {};
}
