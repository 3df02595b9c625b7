// Parsing a ticket into a DomTree with libxml2.
//
// The parser runs in its SAX1 mode because only that mode reports an element's attributes
// and namespace declarations together, in the order written; the tree is still built by
// libxml2's own builder, and the order is recorded beside it.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <mutex>

#include "DomTree.h"
#include "qv/msxml.h"

namespace qv::xml {

namespace {

constexpr ULONG kChunkBytes = 64 * 1024;
// A print ticket is a few kilobytes; anything past this is not one.
constexpr size_t kLargestDocumentBytes = 64 * 1024 * 1024;

struct LoadState {
    DomTree* tree;
    ULONG depth = 0;
    ULONG depthLimit;
    bool refused = false;
};

LoadState& State(void* context)
{
    return *static_cast<LoadState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void Refuse(void* context)
{
    State(context).refused = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void OnStartElement(void* context, const xmlChar* name, const xmlChar** attributes)
{
    LoadState& state = State(context);
    if (++state.depth > state.depthLimit) {
        Refuse(context);
        return;
    }
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    xmlSAX2StartElement(context, name, attributes);
    if (attributes == nullptr || parser->node == nullptr || parser->disableSAX) {
        return;
    }
    try {
        std::vector<std::string>& order = state.tree->attributeOrder[parser->node];
        for (size_t i = 0; attributes[i] != nullptr; i += 2) {
            order.emplace_back(reinterpret_cast<const char*>(attributes[i]));
        }
    } catch (...) {
        // No exception may unwind through libxml2; a document we cannot record is refused.
        Refuse(context);
    }
}

void OnEndElement(void* context, const xmlChar* name)
{
    --State(context).depth;
    xmlSAX2EndElement(context, name);
}

// A document type is where entities are declared; tickets never have one.
void OnInternalSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { Refuse(context); }
void OnEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    Refuse(context);
}
xmlParserInputPtr OnResolveEntity(void* context, const xmlChar*, const xmlChar*)
{
    Refuse(context);
    return nullptr;
}

// Parse errors are reported through the result, never printed.
void Silent(void*, const char*, ...) {}

xmlSAXHandler MakeHandler()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    xmlSAXHandler handler{};
    xmlSAXVersion(&handler, 1);
    handler.startElement = &OnStartElement;
    handler.endElement = &OnEndElement;
    handler.internalSubset = &OnInternalSubset;
    handler.externalSubset = &OnInternalSubset;
    handler.entityDecl = &OnEntityDeclaration;
    handler.resolveEntity = &OnResolveEntity;
    handler.warning = &Silent;
    handler.error = &Silent;
    handler.fatalError = &Silent;
    return handler;
}

struct ParserDeleter {
    void operator()(xmlParserCtxtPtr parser) const
    {
        if (parser->myDoc != nullptr) {
            xmlFreeDoc(parser->myDoc);
            parser->myDoc = nullptr;
        }
        xmlFreeParserCtxt(parser);
    }
};

}  // namespace

HRESULT LoadDomTree(ISequentialStream* stream, std::shared_ptr<DomTree>& tree)
{
    auto result = std::make_shared<DomTree>();
    LoadState state{result.get(), 0, std::min<ULONG>(QvGetXmlDepthLimit(), xmlParserMaxDepth)};
    xmlSAXHandler handler = MakeHandler();
    std::vector<char> buffer(kChunkBytes);
    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser;
    size_t total = 0;
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(buffer.data(), kChunkBytes, &read);
        if (FAILED(hr)) {
            return hr;
        }
        if (read > kChunkBytes) {
            return E_UNEXPECTED;
        }
        total += read;
        if (total > kLargestDocumentBytes) {
            return S_FALSE;
        }
        const bool last = read == 0;
        if (!parser) {
            // The first bytes tell the parser the encoding (a byte order mark, UTF-16).
            parser.reset(xmlCreatePushParserCtxt(&handler, nullptr, buffer.data(), static_cast<int>(read), nullptr));
            if (!parser) {
                return E_OUTOFMEMORY;
            }
            parser->_private = &state;
            xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET);
            if (last) {
                xmlParseChunk(parser.get(), nullptr, 0, 1);
            }
        } else {
            xmlParseChunk(parser.get(), buffer.data(), static_cast<int>(read), last ? 1 : 0);
        }
        if (state.refused || !parser->wellFormed || parser->disableSAX || last) {
            break;
        }
    }
    if (state.refused || !parser->wellFormed || parser->myDoc == nullptr || xmlDocGetRootElement(parser->myDoc) == nullptr) {
        return S_FALSE;
    }
    xmlFreeDoc(result->doc);
    result->doc = parser->myDoc;
    parser->myDoc = nullptr;
    tree = std::move(result);
    return S_OK;
}

}  // namespace qv::xml
