/*
 * Implements the node operations behind the COM methods: type, name, value, attribute list and
 * XPath selection. Each works on a DomNodeRef, which holds either a tree node or an attribute
 * entry, so the functions test IsAttribute() before they touch ref.node. Results that are nodes go
 * through NewDomNode, which passes the DomContext on, so that every object handed out keeps the
 * tree alive. DomNamedNodeMap serves a list of entries captured at its creation, by name, by index
 * or through a cursor.
 */
#include "DomNode.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "XmlText.h"
#include "qv/result.h"

namespace qv::xml {

namespace {

// A null libxml2 string becomes an empty one, since constructing std::string from a null pointer
// is undefined.
std::string Text(const xmlChar* text)
{
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

HRESULT PutBstr(const std::string& utf8, BSTR* out)
{
    *out = NewBstr(utf8);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// The variant is initialised first and gets its type only once the string exists, so a failed
// allocation leaves it VT_EMPTY and the caller can clear it without harm.
HRESULT PutVariantText(const std::string& utf8, VARIANT* value)
{
    VariantInit(value);
    BSTR text = NewBstr(utf8);
    if (text == nullptr) {
        return E_OUTOFMEMORY;
    }
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
}

// xmlNodeGetContent returns an allocated string that the caller owns. It is copied before xmlFree
// releases it.
std::string Content(xmlNodePtr node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string result = Text(content);
    xmlFree(content);
    return result;
}

// Parse and XPath messages are reported through results, never printed.
void SilentStructured(void*, xmlErrorPtr) {}

// An XPath namespace node is a copy that libxml2 frees with the result; the element's own
// declaration (or an ancestor's) is the stable node to hand out.
bool NamespaceNodeRef(xmlNsPtr copy, DomNodeRef& ref)
{
    // For these copies libxml2 stores the element the namespace was found on in next, which is
    // otherwise the link to the next declaration.
    auto* element = reinterpret_cast<xmlNodePtr>(copy->next);
    // The nearest declaration of the prefix wins, as in XML scoping. With xmlns:p on both a parent
    // and its child, a copy taken from the child resolves to the child's own declaration. The
    // built-in xml prefix usually has no declaration on any element, so the search ends with
    // false.
    for (xmlNodePtr owner = element; owner != nullptr && owner->type == XML_ELEMENT_NODE; owner = owner->parent) {
        for (xmlNsPtr ns = owner->nsDef; ns != nullptr; ns = ns->next) {
            if (xmlStrEqual(ns->prefix, copy->prefix)) {
                ref.attribute = {nullptr, ns, owner};
                return true;
            }
        }
    }
    return false;
}

}  // namespace

HRESULT NodeType(const DomNodeRef& ref, DOMNodeType* type)
{
    QV_RETURN_HR_IF_NULL(E_POINTER, type);
    if (ref.IsAttribute()) {
        *type = NODE_ATTRIBUTE;
        return S_OK;
    }
    // Here ref.node must be set: a reference with neither an attribute owner nor a node would be
    // dereferenced as null.
    switch (ref.node->type) {
    case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
    case XML_TEXT_NODE: *type = NODE_TEXT; break;
    case XML_CDATA_SECTION_NODE: *type = NODE_CDATA_SECTION; break;
    case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
    case XML_COMMENT_NODE: *type = NODE_COMMENT; break;
    case XML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
    default: *type = NODE_INVALID; break;
    }
    return S_OK;
}

HRESULT NodeName(const DomNodeRef& ref, BSTR* name)
{
    QV_RETURN_HR_IF_NULL(E_POINTER, name);
    *name = nullptr;
    if (ref.IsAttribute()) {
        return PutBstr(QualifiedName(ref.attribute), name);
    }
    switch (ref.node->type) {
    case XML_ELEMENT_NODE: return PutBstr(QualifiedName(ref.node), name);
    case XML_TEXT_NODE: return PutBstr("#text", name);
    case XML_CDATA_SECTION_NODE: return PutBstr("#cdata-section", name);
    case XML_COMMENT_NODE: return PutBstr("#comment", name);
    case XML_DOCUMENT_NODE: return PutBstr("#document", name);
    // Among others this serves processing instructions, whose libxml2 name is the target: <?go
    // now?> gives "go".
    default: return PutBstr(Text(ref.node->name), name);
    }
}

HRESULT NodeValue(const DomNodeRef& ref, VARIANT* value)
{
    QV_RETURN_HR_IF_NULL(E_POINTER, value);
    VariantInit(value);
    if (ref.IsAttribute()) {
        return PutVariantText(AttributeValue(ref.attribute), value);
    }
    // Elements and documents have no value of their own, so they yield VT_NULL with S_OK. Their
    // text is available from NodeTypedValue: for <a>x<b>y</b></a>, the value of a is VT_NULL and
    // the typed value is "xy".
    if (ref.node->type == XML_ELEMENT_NODE || ref.node->type == XML_DOCUMENT_NODE) {
        value->vt = VT_NULL;
        return S_OK;
    }
    return PutVariantText(Text(ref.node->content), value);
}

HRESULT NodeTypedValue(const DomNodeRef& ref, VARIANT* value)
{
    QV_RETURN_HR_IF_NULL(E_POINTER, value);
    VariantInit(value);
    if (ref.IsAttribute()) {
        return PutVariantText(AttributeValue(ref.attribute), value);
    }
    return PutVariantText(Content(ref.node), value);
}

HRESULT NodeAttributes(const DomContext& context, const DomNodeRef& ref, IXMLDOMNamedNodeMap** attributes)
{
    QV_RETURN_HR_IF_NULL(E_POINTER, attributes);
    *attributes = nullptr;
    // Only elements carry a map. Other nodes answer S_FALSE with a null pointer, which SUCCEEDED()
    // accepts, so callers have to check the pointer too.
    if (ref.IsAttribute() || ref.node->type != XML_ELEMENT_NODE) {
        return S_FALSE;
    }
    ComPtr<IXMLDOMNamedNodeMap> map;
    map.Attach(new DomNamedNodeMap(context, OrderedAttributes(*context.tree, ref.node)));
    *attributes = map.Detach();
    return S_OK;
}

// Evaluates the query with ref as context node and returns the first match in document order.
// S_FALSE with a null node means nothing matched; an expression that fails or yields no node set
// is QV_E_XML_BAD_XPATH.
HRESULT SelectSingleNode(const DomContext& context, const DomNodeRef& ref, const wchar_t* query, IXMLDOMNode** node)
{
    QV_RETURN_HR_IF_NULL(E_POINTER, node);
    *node = nullptr;
    std::string expression;
    if (!ToUtf8(ParameterText(query), expression) || expression.empty()) {
        return E_INVALIDARG;
    }
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> xpath(xmlXPathNewContext(context.tree->doc),
                                                                           &xmlXPathFreeContext);
    if (!xpath) {
        return E_OUTOFMEMORY;
    }
    xpath->error = &SilentStructured;
    xpath->node = ref.IsAttribute() ? reinterpret_cast<xmlNodePtr>(ref.attribute.attribute) : ref.node;
    if (xpath->node == nullptr) {
        // A namespace declaration is no context an expression can start from here.
        return E_INVALIDARG;
    }
    // Prefixes must be registered before evaluation, because an expression using an unknown one
    // fails. The list is read on each call, so changes to the shared namespaces apply to the next
    // query.
    for (const auto& [prefix, uri] : *context.namespaces) {
        if (xmlXPathRegisterNs(xpath.get(), reinterpret_cast<const xmlChar*>(prefix.c_str()),
                               reinterpret_cast<const xmlChar*>(uri.c_str())) != 0) {
            return E_OUTOFMEMORY;
        }
    }
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), xpath.get()), &xmlXPathFreeObject);
    // A valid expression of another type ends here too: count(//a) gives a number, not nodes.
    if (!result || result->type != XPATH_NODESET) {
        return QV_E_XML_BAD_XPATH;
    }
    xmlNodeSetPtr nodes = result->nodesetval;
    if (nodes == nullptr || nodes->nodeNr == 0) {
        return S_FALSE;
    }
    // A node set is not guaranteed to be in document order, so without the sort the first entry
    // could be a later match.
    xmlXPathNodeSetSort(nodes);
    xmlNodePtr first = nodes->nodeTab[0];
    DomNodeRef found;
    if (first->type == XML_NAMESPACE_DECL) {
        // The reference must point at the tree's declaration, since the copy in the result is
        // freed when this function returns.
        if (!NamespaceNodeRef(reinterpret_cast<xmlNsPtr>(first), found)) {
            return S_FALSE;
        }
    } else if (first->type == XML_ATTRIBUTE_NODE) {
        // The owner has to be filled in: IsAttribute() tests only that field, and without it the
        // reference would be read as a tree node with a null pointer.
        found.attribute = {reinterpret_cast<xmlAttrPtr>(first), nullptr, first->parent};
    } else {
        found.node = first;
    }
    return NewDomNode(context, found, node);
}

// The caller must pass a non-null node, as it is written unchecked. The new object's reference
// moves from the ComPtr to the caller, who releases it.
HRESULT NewDomNode(const DomContext& context, const DomNodeRef& ref, IXMLDOMNode** node)
{
    ComPtr<IXMLDOMNode> created;
    created.Attach(new DomNode(context, ref));
    *node = created.Detach();
    return S_OK;
}

STDMETHODIMP DomNamedNodeMap::getNamedItem(BSTR name, IXMLDOMNode** node)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, node);
    *node = nullptr;
    std::string wanted;
    if (!ToUtf8(ParameterText(name), wanted)) {
        return E_INVALIDARG;
    }
    // Names are compared exactly and with their prefix, so a declaration is found as "xmlns:p" and
    // an attribute as "p:id", not "id".
    for (const DomAttribute& entry : m_entries) {
        if (QualifiedName(entry) == wanted) {
            DomNodeRef ref;
            ref.attribute = entry;
            return NewDomNode(m_context, ref, node);
        }
    }
    return S_FALSE;
}
QV_CATCH_RETURN()

STDMETHODIMP DomNamedNodeMap::get_length(LONG* length)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, length);
    *length = static_cast<LONG>(m_entries.size());
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP DomNamedNodeMap::get_item(LONG index, IXMLDOMNode** node)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, node);
    *node = nullptr;
    // The sign is tested before the cast, which would turn -1 into a huge size_t. With three
    // entries, indexes 0 to 2 are valid, and 3 gives S_FALSE.
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        return S_FALSE;
    }
    DomNodeRef ref;
    ref.attribute = m_entries[static_cast<size_t>(index)];
    return NewDomNode(m_context, ref, node);
}
QV_CATCH_RETURN()

STDMETHODIMP DomNamedNodeMap::reset()
try {
    m_next = 0;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP DomNamedNodeMap::nextNode(IXMLDOMNode** node)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, node);
    *node = nullptr;
    if (m_next >= m_entries.size()) {
        return S_FALSE;
    }
    DomNodeRef ref;
    ref.attribute = m_entries[m_next];
    QV_RETURN_IF_FAILED(NewDomNode(m_context, ref, node));
    // The cursor moves only after the node was created, so a failed call can be repeated without
    // skipping an entry.
    ++m_next;
    return S_OK;
}
QV_CATCH_RETURN()

}  // namespace qv::xml
