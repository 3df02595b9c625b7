// The XML parsers: a DOM document with XPath 1.0 selection (print tickets) and a SAX reader
// (page and dictionary markup).
//
// Both refuse document type declarations, so no entity is ever declared, expanded or
// fetched: XPS markup and print tickets never carry them. Namespace declarations are
// reported as ordinary attributes, in document order, by both.
#pragma once

#include "qv/oleauto.h"

// Our own identifiers.
QV_DECLARE_INTERFACE_ID(IXMLDOMNode, 0x51a1f004, 0x7c3e, 0x4b10, 0x9a, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
QV_DECLARE_INTERFACE_ID(IXMLDOMNamedNodeMap, 0x51a1f004, 0x7c3e, 0x4b10, 0x9a, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
QV_DECLARE_INTERFACE_ID(IXMLDOMDocument2, 0x51a1f004, 0x7c3e, 0x4b10, 0x9a, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
QV_DECLARE_INTERFACE_ID(ISAXXMLReader, 0x51a1f004, 0x7c3e, 0x4b10, 0x9a, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);
QV_DECLARE_INTERFACE_ID(ISAXContentHandler, 0x51a1f004, 0x7c3e, 0x4b10, 0x9a, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05);
QV_DECLARE_INTERFACE_ID(ISAXAttributes, 0x51a1f004, 0x7c3e, 0x4b10, 0x9a, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06);
QV_DECLARE_INTERFACE_ID(ISAXLocator, 0x51a1f004, 0x7c3e, 0x4b10, 0x9a, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07);

inline constexpr CLSID CLSID_DOMDocument60 = {0x51a1f004, 0x7c3e, 0x4b10, {0x9a, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr CLSID CLSID_SAXXMLReader60 = {0x51a1f004, 0x7c3e, 0x4b10, {0x9a, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

// Failures of the parsers (our own values, facility ITF).
inline constexpr HRESULT QV_E_XML_NOT_WELL_FORMED = QvHresult(0x80045A01u);  // markup error
inline constexpr HRESULT QV_E_XML_DTD_REFUSED = QvHresult(0x80045A02u);      // DOCTYPE or entity declaration
inline constexpr HRESULT QV_E_XML_TOO_DEEP = QvHresult(0x80045A03u);         // nesting beyond the limit
inline constexpr HRESULT QV_E_XML_TOO_LARGE = QvHresult(0x80045A04u);        // document beyond the size limit
inline constexpr HRESULT QV_E_XML_BAD_XPATH = QvHresult(0x80045A05u);        // expression does not compile

enum DOMNodeType : LONG {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
};

struct IXMLDOMNamedNodeMap;

// Strings passed in (BSTR parameters) are read up to their terminator; strings handed out
// are BSTRs the caller frees.
struct IXMLDOMNode : IUnknown {
    STDMETHOD(get_nodeType)(DOMNodeType* type) = 0;
    // Qualified name; "#text", "#comment", "#cdata-section", "#document" for those nodes.
    STDMETHOD(get_nodeName)(BSTR* name) = 0;
    // VT_BSTR for attributes, text, comments and instructions; VT_NULL for elements and documents.
    STDMETHOD(get_nodeValue)(VARIANT* value) = 0;
    // Documents carry no data types here, so this is the node's text as VT_BSTR.
    STDMETHOD(get_nodeTypedValue)(VARIANT* value) = 0;
    // The attributes of an element, namespace declarations included, in document order.
    // S_FALSE and no map for other nodes.
    STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) = 0;
    // The first node in document order that the XPath 1.0 expression selects from this node;
    // S_FALSE and no node when it selects none.
    STDMETHOD(selectSingleNode)(BSTR query, IXMLDOMNode** node) = 0;

protected:
    ~IXMLDOMNode() = default;
};

struct IXMLDOMNamedNodeMap : IUnknown {
    // By qualified name ("xmlns:psf" finds a declaration); S_FALSE and no node when absent.
    STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** node) = 0;
    STDMETHOD(get_length)(LONG* length) = 0;
    // The attribute at index in document order; S_FALSE and no node past the last.
    STDMETHOD(get_item)(LONG index, IXMLDOMNode** node) = 0;
    STDMETHOD(reset)() = 0;
    // The next attribute in document order; S_FALSE and no node after the last.
    STDMETHOD(nextNode)(IXMLDOMNode** node) = 0;

protected:
    ~IXMLDOMNamedNodeMap() = default;
};

// The document also answers IStream: reading it gives the document as UTF-8 XML text,
// which loads back into an equal document.
struct IXMLDOMDocument2 : IXMLDOMNode {
    // Loading is always synchronous; the flag is kept for callers that set it.
    STDMETHOD(put_async)(VARIANT_BOOL isAsync) = 0;
    // source: VT_UNKNOWN holding an IStream or ISequentialStream, read to its end.
    // S_OK and VARIANT_TRUE when the document parsed; S_FALSE and VARIANT_FALSE when it did
    // not (the document is then empty); a failure for a bad source or a failing read.
    STDMETHOD(load)(VARIANT source, VARIANT_BOOL* isSuccessful) = 0;
    // "SelectionLanguage" = "XPath"; "SelectionNamespaces" = "xmlns:p='uri' ..." (replaces
    // every prefix registered before).
    STDMETHOD(setProperty)(BSTR name, VARIANT value) = 0;
    // destination: VT_UNKNOWN holding an IStream or ISequentialStream, which receives the
    // document as UTF-8 XML text.
    STDMETHOD(save)(VARIANT destination) = 0;

protected:
    ~IXMLDOMDocument2() = default;
};

struct ISAXLocator : IUnknown {
    STDMETHOD(getColumnNumber)(int* column) = 0;
    STDMETHOD(getLineNumber)(int* line) = 0;
    STDMETHOD(getPublicId)(const wchar_t** publicId) = 0;
    STDMETHOD(getSystemId)(const wchar_t** systemId) = 0;

protected:
    ~ISAXLocator() = default;
};

// Valid during the startElement event that hands it out. Index 0 to length - 1 in document
// order; namespace declarations are ordinary attributes. Namespace processing is off, so
// every namespace URI is empty and a local name is the part after the prefix.
struct ISAXAttributes : IUnknown {
    STDMETHOD(getLength)(int* length) = 0;
    STDMETHOD(getName)(int index, const wchar_t** uri, int* cchUri, const wchar_t** localName, int* cchLocalName,
                       const wchar_t** qName, int* cchQName) = 0;
    STDMETHOD(getValue)(int index, const wchar_t** value, int* cchValue) = 0;

protected:
    ~ISAXAttributes() = default;
};

// Every text is counted and valid only during the event. An event that returns a failure
// stops the parse: no further event arrives and parse returns that failure.
struct ISAXContentHandler : IUnknown {
    STDMETHOD(putDocumentLocator)(ISAXLocator* locator) = 0;
    STDMETHOD(startDocument)() = 0;
    STDMETHOD(endDocument)() = 0;
    STDMETHOD(startPrefixMapping)(const wchar_t* prefix, int cchPrefix, const wchar_t* uri, int cchUri) = 0;
    STDMETHOD(endPrefixMapping)(const wchar_t* prefix, int cchPrefix) = 0;
    STDMETHOD(startElement)(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                            int cchLocalName, const wchar_t* qName, int cchQName, ISAXAttributes* attributes) = 0;
    STDMETHOD(endElement)(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                          int cchLocalName, const wchar_t* qName, int cchQName) = 0;
    STDMETHOD(characters)(const wchar_t* chars, int cchChars) = 0;
    STDMETHOD(ignorableWhitespace)(const wchar_t* chars, int cchChars) = 0;
    STDMETHOD(processingInstruction)(const wchar_t* target, int cchTarget, const wchar_t* data, int cchData) = 0;
    STDMETHOD(skippedEntity)(const wchar_t* name, int cchName) = 0;

protected:
    ~ISAXContentHandler() = default;
};

struct ISAXXMLReader : IUnknown {
    // "prohibit-dtd": this reader always refuses document type declarations, so only
    // VARIANT_TRUE is accepted; other features are not offered (E_INVALIDARG).
    STDMETHOD(putFeature)(const wchar_t* name, VARIANT_BOOL value) = 0;
    STDMETHOD(getContentHandler)(ISAXContentHandler** handler) = 0;
    STDMETHOD(putContentHandler)(ISAXContentHandler* handler) = 0;
    // source: VT_UNKNOWN holding an ISequentialStream (or IStream), read in chunks. S_OK after
    // a complete document; the handler's failure, or a QV_E_XML_* failure for markup that is
    // not well formed, refused or too deep.
    STDMETHOD(parse)(VARIANT source) = 0;

protected:
    ~ISAXXMLReader() = default;
};

extern "C" {
// The deepest element nesting either parser accepts (default 10000 levels; the DOM never
// goes past 256, which no ticket comes near); deeper markup fails (QV_E_XML_TOO_DEEP from
// the SAX reader). 0 restores the default.
QV_API void QvSetXmlDepthLimit(ULONG levels);
QV_API ULONG QvGetXmlDepthLimit();
}
