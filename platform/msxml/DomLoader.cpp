// Parsing a ticket into a DomTree: expat reads the markup, and the tree is built here with
// libxml2's node functions.
//
// libxml2's own parser is not used: in this version it checks an element's attributes for
// duplicates pairwise, so one start tag with many thousands of attributes takes minutes,
// and it keeps namespace declarations apart from attributes, losing their order. Expat
// has neither problem, and refuses document types the same way as the SAX reader.
#include <expat.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "DomTree.h"
#include "XmlSource.h"
#include "qv/msxml.h"
#include "qv/result.h"

namespace qv::xml {

namespace {

// A print ticket is a few kilobytes; anything past this is not one.
constexpr size_t kLargestDocumentBytes = 16 * 1024 * 1024;
// Tickets nest a handful of levels; the tree's own walks stay shallow.
constexpr ULONG kDeepestDocument = 256;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

class DomBuilder {
public:
    DomBuilder(DomTree& tree, XML_Parser parser)
        : m_tree(tree), m_parser(parser), m_current(reinterpret_cast<xmlNodePtr>(tree.doc)),
          m_depthLimit(std::min(QvGetXmlDepthLimit(), kDeepestDocument))
    {
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &OnStartElement, &OnEndElement);
        XML_SetCharacterDataHandler(parser, &OnCharacters);
        XML_SetCdataSectionHandler(parser, &OnStartCdata, &OnEndCdata);
        XML_SetCommentHandler(parser, &OnComment);
        XML_SetProcessingInstructionHandler(parser, &OnProcessingInstruction);
        XML_SetStartDoctypeDeclHandler(parser, &OnDoctype);
        XML_SetEntityDeclHandler(parser, &OnEntityDeclaration);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    bool Failed() const noexcept { return m_failed; }
    std::uint64_t Events() const noexcept { return m_events; }

private:
    // Every callback enters here, so the count tells the feeding loop whether a chunk ended
    // a token.
    static DomBuilder& Self(void* self)
    {
        DomBuilder& builder = *static_cast<DomBuilder*>(self);
        ++builder.m_events;
        return builder;
    }

    void Fail() noexcept
    {
        if (!m_failed) {
            m_failed = true;
            XML_StopParser(m_parser, XML_FALSE);
        }
    }

    // Adds a new node under the current one; false (and the parse stops) when it is null.
    bool Add(xmlNodePtr node) noexcept
    {
        if (node == nullptr || xmlAddChild(m_current, node) == nullptr) {
            xmlFreeNode(node);
            Fail();
            return false;
        }
        return true;
    }

    // "p:name" into the prefix (empty when none) and the local name.
    static void Split(const char* qName, std::string& prefix, const char*& local)
    {
        const char* colon = std::strchr(qName, ':');
        prefix.assign(qName, colon == nullptr ? 0 : static_cast<size_t>(colon - qName));
        local = colon == nullptr ? qName : colon + 1;
    }

    // The namespace a prefix is bound to here; null for no prefix without a default. False
    // for a prefix nobody declared, which is not a namespace-well-formed document.
    bool Resolve(xmlNodePtr element, const std::string& prefix, bool useDefault, xmlNsPtr& ns) noexcept
    {
        ns = nullptr;
        if (prefix.empty() && !useDefault) {
            return true;
        }
        if (prefix == "xml") {
            ns = xmlSearchNs(m_tree.doc, element, X("xml"));
            return ns != nullptr;
        }
        const auto bound = m_bindings.find(prefix);
        if (bound != m_bindings.end() && !bound->second.empty()) {
            ns = bound->second.back();
        }
        // An empty default declaration undeclares the default namespace.
        if (ns != nullptr && ns->href != nullptr && ns->href[0] == '\0') {
            ns = nullptr;
        }
        return ns != nullptr || prefix.empty();
    }

    void StartElement(const char* qName, const char** attributes)
    {
        if (++m_depth > m_depthLimit) {
            Fail();
            return;
        }
        std::string prefix;
        const char* local = nullptr;
        Split(qName, prefix, local);
        xmlNodePtr element = xmlNewDocNode(m_tree.doc, nullptr, X(local), nullptr);
        if (!Add(element)) {
            return;
        }
        size_t count = 0;
        while (attributes[2 * count] != nullptr) {
            ++count;
        }
        std::vector<DomAttribute> order(count);
        std::vector<std::string>& declared = m_scopes.emplace_back();
        // Declarations first, so that the element and its attributes resolve against them.
        // Lists are linked here at the tail: libxml2 would walk them for every entry.
        xmlNsPtr nsTail = nullptr;
        for (size_t i = 0; i < count; ++i) {
            const char* name = attributes[2 * i];
            const char* value = attributes[2 * i + 1];
            const bool isDefault = std::strcmp(name, "xmlns") == 0;
            if (!isDefault && std::strncmp(name, "xmlns:", 6) != 0) {
                continue;
            }
            const std::string bound = isDefault ? std::string() : std::string(name + 6);
            if (!isDefault && (bound.empty() || value[0] == '\0')) {
                Fail();
                return;
            }
            xmlNsPtr ns = xmlNewNs(nullptr, X(value), isDefault ? nullptr : X(bound.c_str()));
            if (ns == nullptr) {
                // xmlNewNs refuses only the xml prefix, which is always bound anyway.
                if (bound == "xml") {
                    order[i] = {};
                    continue;
                }
                Fail();
                return;
            }
            (nsTail == nullptr ? element->nsDef : nsTail->next) = ns;
            nsTail = ns;
            order[i] = {nullptr, ns, element};
            m_bindings[bound].push_back(ns);
            declared.push_back(bound);
        }
        xmlNsPtr ns = nullptr;
        if (!Resolve(element, prefix, true, ns)) {
            Fail();
            return;
        }
        xmlSetNs(element, ns);
        xmlAttrPtr tail = nullptr;
        for (size_t i = 0; i < count; ++i) {
            const char* name = attributes[2 * i];
            if (std::strcmp(name, "xmlns") == 0 || std::strncmp(name, "xmlns:", 6) == 0) {
                continue;
            }
            Split(name, prefix, local);
            xmlNsPtr attributeNs = nullptr;
            if (!Resolve(element, prefix, false, attributeNs)) {
                Fail();
                return;
            }
            xmlAttrPtr attribute = xmlNewNsProp(nullptr, attributeNs, X(local), X(attributes[2 * i + 1]));
            if (attribute == nullptr) {
                Fail();
                return;
            }
            attribute->parent = element;
            attribute->prev = tail;
            (tail == nullptr ? element->properties : tail->next) = attribute;
            tail = attribute;
            xmlSetTreeDoc(reinterpret_cast<xmlNodePtr>(attribute), m_tree.doc);
            order[i] = {attribute, nullptr, element};
        }
        std::erase_if(order, [](const DomAttribute& entry) { return entry.owner == nullptr; });
        m_tree.attributeOrder.emplace(element, std::move(order));
        m_current = element;
    }

    static void XMLCALL OnStartElement(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        DomBuilder& builder = Self(self);
        if (builder.m_failed) {
            return;
        }
        try {
            builder.StartElement(name, attributes);
        } catch (...) {
            // No exception may unwind through expat.
            builder.Fail();
        }
    }

    static void XMLCALL OnEndElement(void* self, const XML_Char*)
    {
        DomBuilder& builder = Self(self);
        if (builder.m_failed) {
            return;
        }
        --builder.m_depth;
        builder.m_current = builder.m_current->parent;
        for (const std::string& prefix : builder.m_scopes.back()) {
            builder.m_bindings[prefix].pop_back();
        }
        builder.m_scopes.pop_back();
    }

    static void XMLCALL OnCharacters(void* self, const XML_Char* text, int length)
    {
        DomBuilder& builder = Self(self);
        if (builder.m_failed) {
            return;
        }
        if (builder.m_inCdata) {
            try {
                builder.m_cdata.append(text, static_cast<size_t>(length));
            } catch (...) {
                builder.Fail();
            }
            return;
        }
        // Adjacent text merges into one node, as a parser would have made it.
        builder.Add(xmlNewDocTextLen(builder.m_tree.doc, X(text), length));
    }

    static void XMLCALL OnStartCdata(void* self)
    {
        DomBuilder& builder = Self(self);
        builder.m_inCdata = true;
        builder.m_cdata.clear();
    }

    static void XMLCALL OnEndCdata(void* self)
    {
        DomBuilder& builder = Self(self);
        builder.m_inCdata = false;
        if (!builder.m_failed) {
            builder.Add(xmlNewCDataBlock(builder.m_tree.doc, X(builder.m_cdata.c_str()),
                                         static_cast<int>(builder.m_cdata.size())));
        }
    }

    static void XMLCALL OnComment(void* self, const XML_Char* text)
    {
        DomBuilder& builder = Self(self);
        if (!builder.m_failed) {
            builder.Add(xmlNewDocComment(builder.m_tree.doc, X(text)));
        }
    }

    static void XMLCALL OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data)
    {
        DomBuilder& builder = Self(self);
        if (!builder.m_failed) {
            builder.Add(xmlNewDocPI(builder.m_tree.doc, X(target), X(data)));
        }
    }

    // A document type is where entities are declared; tickets never have one.
    static void XMLCALL OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        Self(self).Fail();
    }
    static void XMLCALL OnEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*)
    {
        Self(self).Fail();
    }

    DomTree& m_tree;
    XML_Parser m_parser;
    xmlNodePtr m_current;
    ULONG m_depth = 0;
    ULONG m_depthLimit;
    bool m_failed = false;
    std::uint64_t m_events = 0;
    bool m_inCdata = false;
    std::string m_cdata;
    // The namespaces in scope: each prefix ("" the default) to its declarations, innermost
    // last, and the prefixes each open element declared.
    std::unordered_map<std::string, std::vector<xmlNsPtr>> m_bindings;
    std::vector<std::vector<std::string>> m_scopes;
};

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

HRESULT LoadDomTree(ISequentialStream* stream, std::shared_ptr<DomTree>& tree)
{
    auto result = std::make_shared<DomTree>();
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        return E_OUTOFMEMORY;
    }
    DomBuilder builder(*result, parser.get());
    size_t total = 0;
    ULONG chunk = kFirstChunkBytes;
    for (;;) {
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(chunk));
        if (buffer == nullptr) {
            return E_OUTOFMEMORY;
        }
        ULONG read = 0;
        QV_RETURN_IF_FAILED(ReadFully(stream, buffer, chunk, &read));
        total += read;
        if (total > kLargestDocumentBytes) {
            return S_FALSE;
        }
        const bool last = read == 0;
        const std::uint64_t eventsBefore = builder.Events();
        if (XML_ParseBuffer(parser.get(), static_cast<int>(read), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK ||
            builder.Failed()) {
            return S_FALSE;
        }
        if (last) {
            break;
        }
        chunk = NextChunkBytes(chunk, builder.Events() != eventsBefore);
    }
    if (xmlDocGetRootElement(result->doc) == nullptr) {
        return S_FALSE;
    }
    tree = std::move(result);
    return S_OK;
}

}  // namespace qv::xml
