/*
 * Owns the libxml2 document and reads names, values and attribute lists out of it. A DomAttribute
 * with ns set is treated as a namespace declaration, otherwise as an ordinary attribute, and the
 * functions taking one branch on that first.
 */
#include "DomTree.h"

namespace qv::xml {

DomTree::DomTree() : doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")))
{
    if (doc == nullptr) {
        throw std::bad_alloc();
    }
}

// Frees every node, attribute and declaration of the document, so raw pointers into it must not
// outlive the tree.
DomTree::~DomTree() { xmlFreeDoc(doc); }

namespace {

std::string Text(const xmlChar* text)
{
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

std::string Prefixed(const xmlNs* ns, const xmlChar* name)
{
    if (ns != nullptr && ns->prefix != nullptr) {
        return Text(ns->prefix) + ":" + Text(name);
    }
    return Text(name);
}

}  // namespace

std::string QualifiedName(const xmlNode* element) { return Prefixed(element->ns, element->name); }

std::string QualifiedName(const DomAttribute& entry)
{
    // The default declaration xmlns="u" is named "xmlns", and xmlns:p="u" is named "xmlns:p".
    if (entry.ns != nullptr) {
        return entry.ns->prefix == nullptr ? std::string("xmlns") : "xmlns:" + Text(entry.ns->prefix);
    }
    return Prefixed(entry.attribute->ns, entry.attribute->name);
}

std::string AttributeValue(const DomAttribute& entry)
{
    if (entry.ns != nullptr) {
        return Text(entry.ns->href);
    }
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(entry.attribute));
    std::string result = Text(value);
    xmlFree(value);
    return result;
}

std::vector<DomAttribute> OrderedAttributes(const DomTree& tree, xmlNodePtr element)
{
    const auto recorded = tree.attributeOrder.find(element);
    if (recorded != tree.attributeOrder.end()) {
        return recorded->second;
    }
    // Without a recorded order, declarations come first and then attributes, each in libxml2's
    // list order: <e b="1" xmlns:p="u"> lists xmlns:p before b.
    std::vector<DomAttribute> entries;
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
        entries.push_back({nullptr, ns, element});
    }
    for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        entries.push_back({attribute, nullptr, element});
    }
    return entries;
}

}  // namespace qv::xml
