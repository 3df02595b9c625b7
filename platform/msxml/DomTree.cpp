#include "DomTree.h"

#include <algorithm>

namespace qv::xml {

DomTree::DomTree() : doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")))
{
    if (doc == nullptr) {
        throw std::bad_alloc();
    }
}

DomTree::~DomTree()
{
    xmlFreeDoc(doc);
}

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

std::string QualifiedName(const xmlNode* element)
{
    return Prefixed(element->ns, element->name);
}

std::string QualifiedName(const DomAttribute& entry)
{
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
    std::vector<DomAttribute> unordered;
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
        unordered.push_back({nullptr, ns, element});
    }
    for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        unordered.push_back({attribute, nullptr, element});
    }
    const auto recorded = tree.attributeOrder.find(element);
    if (recorded == tree.attributeOrder.end()) {
        return unordered;
    }
    // Names are unique within an element, so each recorded name picks one entry; anything
    // the record does not name keeps libxml2's order after the rest.
    std::vector<DomAttribute> ordered;
    ordered.reserve(unordered.size());
    for (const std::string& name : recorded->second) {
        const auto found = std::find_if(unordered.begin(), unordered.end(), [&](const DomAttribute& entry) {
            return entry.owner != nullptr && QualifiedName(entry) == name;
        });
        if (found != unordered.end()) {
            ordered.push_back(*found);
            found->owner = nullptr;
        }
    }
    for (const DomAttribute& entry : unordered) {
        if (entry.owner != nullptr) {
            ordered.push_back(entry);
        }
    }
    return ordered;
}

}  // namespace qv::xml
