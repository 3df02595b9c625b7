// A parsed document on libxml2, shared by the document object and every node handed out,
// so nodes stay valid after the document loads something else.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv/unknown.h"

namespace qv::xml {

// One entry of an element's attribute list: an attribute, or a namespace declaration of
// the element (ns set, owner the element).
struct DomAttribute {
    xmlAttrPtr attribute = nullptr;
    xmlNsPtr ns = nullptr;
    xmlNodePtr owner = nullptr;
};

struct DomTree {
    DomTree();
    ~DomTree();
    DomTree(const DomTree&) = delete;
    DomTree& operator=(const DomTree&) = delete;

    xmlDocPtr doc = nullptr;
    // libxml2 keeps an element's namespace declarations apart from its attributes; this
    // keeps both in the order the markup wrote them.
    std::unordered_map<const xmlNode*, std::vector<DomAttribute>> attributeOrder;
};

// Reads the stream to its end. S_OK with the tree; S_FALSE when the bytes are not a
// namespace-well-formed document (or carry a document type, or nest or weigh beyond the
// limits); the stream's failure when reading fails.
HRESULT LoadDomTree(ISequentialStream* stream, std::shared_ptr<DomTree>& tree);

// The document as UTF-8 XML text with a declaration, attributes in document order.
std::string WriteDomTree(const DomTree& tree);

// The element's attributes and namespace declarations in document order.
std::vector<DomAttribute> OrderedAttributes(const DomTree& tree, xmlNodePtr element);

// Qualified names and values as the markup wrote them.
std::string QualifiedName(const DomAttribute& entry);
std::string AttributeValue(const DomAttribute& entry);
std::string QualifiedName(const xmlNode* element);

}  // namespace qv::xml
