// Nodes of a DomTree on the COM surface. The document object and the nodes it hands out
// share the IXMLDOMNode operations through DomNodeMethods.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DomTree.h"
#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/msxml.h"
#include "qv/result.h"

namespace qv::xml {

// Prefix and namespace pairs registered for XPath by "SelectionNamespaces".
using SelectionNamespaces = std::vector<std::pair<std::string, std::string>>;

// A node of the tree: a tree node, or an entry of an element's attribute list.
struct DomNodeRef {
    xmlNodePtr node = nullptr;
    DomAttribute attribute;

    bool IsAttribute() const noexcept { return attribute.owner != nullptr; }
};

// What every node object shares: the tree that keeps the node alive, and the document's
// selection namespaces (so a later setProperty reaches nodes handed out before).
struct DomContext {
    std::shared_ptr<DomTree> tree;
    std::shared_ptr<SelectionNamespaces> namespaces;
};

HRESULT NodeType(const DomNodeRef& ref, DOMNodeType* type);
HRESULT NodeName(const DomNodeRef& ref, BSTR* name);
HRESULT NodeValue(const DomNodeRef& ref, VARIANT* value);
HRESULT NodeTypedValue(const DomNodeRef& ref, VARIANT* value);
HRESULT NodeAttributes(const DomContext& context, const DomNodeRef& ref, IXMLDOMNamedNodeMap** attributes);
HRESULT SelectSingleNode(const DomContext& context, const DomNodeRef& ref, const wchar_t* query, IXMLDOMNode** node);

// A new node object over ref.
HRESULT NewDomNode(const DomContext& context, const DomNodeRef& ref, IXMLDOMNode** node);

// Base is the QvComObject of the class, which lists IXMLDOMNode or an interface built on it.
template <class Base>
class DomNodeMethods : public Base {
public:
    STDMETHODIMP get_nodeType(DOMNodeType* type) override
    try {
        return NodeType(Ref(), type);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP get_nodeName(BSTR* name) override
    try {
        return NodeName(Ref(), name);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP get_nodeValue(VARIANT* value) override
    try {
        return NodeValue(Ref(), value);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP get_nodeTypedValue(VARIANT* value) override
    try {
        return NodeTypedValue(Ref(), value);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributes) override
    try {
        return NodeAttributes(Context(), Ref(), attributes);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP selectSingleNode(BSTR query, IXMLDOMNode** node) override
    try {
        return SelectSingleNode(Context(), Ref(), query, node);
    }
    QV_CATCH_RETURN()

protected:
    ~DomNodeMethods() = default;
    virtual const DomContext& Context() const = 0;
    virtual DomNodeRef Ref() const = 0;
};

class DomNode final : public DomNodeMethods<QvComObject<DomNode, IXMLDOMNode>> {
public:
    DomNode(DomContext context, const DomNodeRef& ref) : m_context(std::move(context)), m_ref(ref) {}

private:
    ~DomNode() = default;
    const DomContext& Context() const override { return m_context; }
    DomNodeRef Ref() const override { return m_ref; }

    DomContext m_context;
    DomNodeRef m_ref;
};

class DomNamedNodeMap final : public QvComObject<DomNamedNodeMap, IXMLDOMNamedNodeMap> {
public:
    DomNamedNodeMap(DomContext context, std::vector<DomAttribute> entries)
        : m_context(std::move(context)), m_entries(std::move(entries))
    {}

    STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** node) override;
    STDMETHODIMP get_length(LONG* length) override;
    STDMETHODIMP get_item(LONG index, IXMLDOMNode** node) override;
    STDMETHODIMP reset() override;
    STDMETHODIMP nextNode(IXMLDOMNode** node) override;

private:
    ~DomNamedNodeMap() = default;

    DomContext m_context;
    std::vector<DomAttribute> m_entries;
    size_t m_next = 0;
};

}  // namespace qv::xml
