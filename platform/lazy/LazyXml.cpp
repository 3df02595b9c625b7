// The XML library's functions the DOM, the markup reader and the host's ticket tools call, loaded
// on first use (LazyLibrary.h says why). Compiled into the platform and into the host, each
// with hidden forwarders of its own; both reach the one loaded library.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlstring.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <dlfcn.h>

#include "LazyLibrary.h"

namespace {

// libxml2's one-time set-up, before the first caller and before any thread could race it.
void InitParser(void* handle)
{
    if (auto* init = reinterpret_cast<decltype(&xmlInitParser)>(dlsym(handle, "xmlInitParser"))) {
        init();
    }
}

qv::lazy::LazyLibrary& Xml()
{
    // Never destroyed: a call during exit still finds it.
    static auto* library = new qv::lazy::LazyLibrary(QV_LIBXML2_SONAME, InitParser);
    return *library;
}

// The library's deallocator is a variable (replaceable by its users); ours stands in for it
// and calls whatever the library's holds.
void FreeThroughLibrary(void* memory)
{
    static auto* const held = static_cast<xmlFreeFunc*>(Xml().Symbol("xmlFree"));
    if (held != nullptr && *held != nullptr) {
        (*held)(memory);
    }
}

}  // namespace

// Forces the library in: what a caller does first is always set up.
__asm__(".hidden xmlInitParser");
extern "C" void xmlInitParser() { Xml().Symbol("xmlInitParser"); }

// The platform and the host each hold one, hidden; the address sanitizer would still take the
// two for one global defined twice, so neither is instrumented (GCC leaves a variable with a
// section of its own alone; clang takes the attribute).
#if defined(__clang__)
#define QV_LAZY_UNCHECKED_GLOBAL __attribute__((no_sanitize("address")))
#else
#define QV_LAZY_UNCHECKED_GLOBAL __attribute__((section(".data.qv_lazy")))
#endif
__asm__(".hidden xmlFree");
QV_LAZY_UNCHECKED_GLOBAL xmlFreeFunc xmlFree = FreeThroughLibrary;

QV_LAZY_FORWARD(Xml(), xmlNodePtr, xmlAddChild, (xmlNodePtr parent, xmlNodePtr cur), (parent, cur), nullptr)
QV_LAZY_FORWARD(Xml(), xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* doc), (doc), nullptr)
QV_LAZY_FORWARD_VOID(Xml(), xmlFreeDoc, (xmlDocPtr cur), (cur))
QV_LAZY_FORWARD_VOID(Xml(), xmlFreeNode, (xmlNodePtr cur), (cur))
QV_LAZY_FORWARD_VOID(Xml(), xmlFreeTextReader, (xmlTextReaderPtr reader), (reader))
QV_LAZY_FORWARD(Xml(), xmlNodePtr, xmlNewCDataBlock, (xmlDocPtr doc, const xmlChar* content, int len),
                (doc, content, len), nullptr)
QV_LAZY_FORWARD(Xml(), xmlDocPtr, xmlNewDoc, (const xmlChar* version), (version), nullptr)
QV_LAZY_FORWARD(Xml(), xmlNodePtr, xmlNewDocComment, (xmlDocPtr doc, const xmlChar* content), (doc, content), nullptr)
QV_LAZY_FORWARD(Xml(), xmlNodePtr, xmlNewDocNode,
                (xmlDocPtr doc, xmlNsPtr ns, const xmlChar* name, const xmlChar* content), (doc, ns, name, content),
                nullptr)
QV_LAZY_FORWARD(Xml(), xmlNodePtr, xmlNewDocPI, (xmlDocPtr doc, const xmlChar* name, const xmlChar* content),
                (doc, name, content), nullptr)
QV_LAZY_FORWARD(Xml(), xmlNodePtr, xmlNewDocTextLen, (xmlDocPtr doc, const xmlChar* content, int len),
                (doc, content, len), nullptr)
QV_LAZY_FORWARD(Xml(), xmlNsPtr, xmlNewNs, (xmlNodePtr node, const xmlChar* href, const xmlChar* prefix),
                (node, href, prefix), nullptr)
QV_LAZY_FORWARD(Xml(), xmlAttrPtr, xmlNewNsProp,
                (xmlNodePtr node, xmlNsPtr ns, const xmlChar* name, const xmlChar* value), (node, ns, name, value),
                nullptr)
QV_LAZY_FORWARD(Xml(), xmlChar*, xmlNodeGetContent, (const xmlNode* cur), (cur), nullptr)
QV_LAZY_FORWARD(Xml(), xmlTextReaderPtr, xmlReaderForIO,
                (xmlInputReadCallback ioread, xmlInputCloseCallback ioclose, void* ioctx, const char* URL,
                 const char* encoding, int options),
                (ioread, ioclose, ioctx, URL, encoding, options), nullptr)
QV_LAZY_FORWARD(Xml(), xmlNsPtr, xmlSearchNs, (xmlDocPtr doc, xmlNodePtr node, const xmlChar* nameSpace),
                (doc, node, nameSpace), nullptr)
QV_LAZY_FORWARD_VOID(Xml(), xmlSetNs, (xmlNodePtr node, xmlNsPtr ns), (node, ns))
QV_LAZY_FORWARD_VOID(Xml(), xmlSetTreeDoc, (xmlNodePtr tree, xmlDocPtr doc), (tree, doc))
QV_LAZY_FORWARD(Xml(), int, xmlStrEqual, (const xmlChar* str1, const xmlChar* str2), (str1, str2), 0)
QV_LAZY_FORWARD(Xml(), const xmlChar*, xmlTextReaderConstLocalName, (xmlTextReaderPtr reader), (reader), nullptr)
QV_LAZY_FORWARD(Xml(), const xmlChar*, xmlTextReaderConstName, (xmlTextReaderPtr reader), (reader), nullptr)
QV_LAZY_FORWARD(Xml(), const xmlChar*, xmlTextReaderConstNamespaceUri, (xmlTextReaderPtr reader), (reader), nullptr)
QV_LAZY_FORWARD(Xml(), const xmlChar*, xmlTextReaderConstValue, (xmlTextReaderPtr reader), (reader), nullptr)
QV_LAZY_FORWARD(Xml(), int, xmlTextReaderDepth, (xmlTextReaderPtr reader), (reader), -1)
QV_LAZY_FORWARD(Xml(), int, xmlTextReaderHasAttributes, (xmlTextReaderPtr reader), (reader), -1)
QV_LAZY_FORWARD(Xml(), int, xmlTextReaderMoveToElement, (xmlTextReaderPtr reader), (reader), -1)
QV_LAZY_FORWARD(Xml(), int, xmlTextReaderMoveToNextAttribute, (xmlTextReaderPtr reader), (reader), -1)
QV_LAZY_FORWARD(Xml(), int, xmlTextReaderNodeType, (xmlTextReaderPtr reader), (reader), -1)
QV_LAZY_FORWARD(Xml(), int, xmlTextReaderRead, (xmlTextReaderPtr reader), (reader), -1)
QV_LAZY_FORWARD(Xml(), xmlChar*, xmlTextReaderReadInnerXml, (xmlTextReaderPtr reader), (reader), nullptr)
QV_LAZY_FORWARD_VOID(Xml(), xmlTextReaderSetStructuredErrorHandler,
                     (xmlTextReaderPtr reader, xmlStructuredErrorFunc f, void* arg), (reader, f, arg))
QV_LAZY_FORWARD(Xml(), xmlXPathObjectPtr, xmlXPathEvalExpression, (const xmlChar* str, xmlXPathContextPtr ctxt),
                (str, ctxt), nullptr)
QV_LAZY_FORWARD_VOID(Xml(), xmlXPathFreeContext, (xmlXPathContextPtr ctxt), (ctxt))
QV_LAZY_FORWARD_VOID(Xml(), xmlXPathFreeObject, (xmlXPathObjectPtr obj), (obj))
QV_LAZY_FORWARD(Xml(), xmlXPathContextPtr, xmlXPathNewContext, (xmlDocPtr doc), (doc), nullptr)
QV_LAZY_FORWARD_VOID(Xml(), xmlXPathNodeSetSort, (xmlNodeSetPtr set), (set))
QV_LAZY_FORWARD(Xml(), int, xmlXPathRegisterNs, (xmlXPathContextPtr ctxt, const xmlChar* prefix, const xmlChar* ns_uri),
                (ctxt, prefix, ns_uri), -1)
QV_LAZY_FORWARD_VOID(Xml(), xmlDocDumpMemoryEnc,
                     (xmlDocPtr out_doc, xmlChar** doc_txt_ptr, int* doc_txt_len, const char* txt_encoding),
                     (out_doc, doc_txt_ptr, doc_txt_len, txt_encoding))
QV_LAZY_FORWARD(Xml(), xmlChar*, xmlGetProp, (const xmlNode* node, const xmlChar* name), (node, name), nullptr)
QV_LAZY_FORWARD(Xml(), xmlNodePtr, xmlNewChild,
                (xmlNodePtr parent, xmlNsPtr ns, const xmlChar* name, const xmlChar* content),
                (parent, ns, name, content), nullptr)
QV_LAZY_FORWARD(Xml(), xmlAttrPtr, xmlNewProp, (xmlNodePtr node, const xmlChar* name, const xmlChar* value),
                (node, name, value), nullptr)
QV_LAZY_FORWARD(Xml(), xmlDocPtr, xmlReadMemory,
                (const char* buffer, int size, const char* URL, const char* encoding, int options),
                (buffer, size, URL, encoding, options), nullptr)
QV_LAZY_FORWARD(Xml(), xmlChar*, xmlTextReaderGetAttribute, (xmlTextReaderPtr reader, const xmlChar* name),
                (reader, name), nullptr)
QV_LAZY_FORWARD_VOID(Xml(), xmlUnlinkNode, (xmlNodePtr cur), (cur))
