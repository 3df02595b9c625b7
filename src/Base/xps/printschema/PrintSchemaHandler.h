// A Print Schema document (a print ticket) wrapped for queries: the prefixes the document
// declares for the schema namespaces, and the selected option of a feature by one XPath
// query. Also the process-wide prefixes of the driver's private namespace.
#pragma once

#include "qv/atl.h"
#include "qv/comptr.h"
#include "qv/msxml.h"

namespace quilvane {

inline constexpr const wchar_t* kPrintSchemaFrameworkNamespace =
    L"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr const wchar_t* kPrintSchemaKeywordsNamespace =
    L"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr const wchar_t* kXmlSchemaInstanceNamespace = L"http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const wchar_t* kXmlSchemaNamespace = L"http://www.w3.org/2001/XMLSchema";

// Which prefix a feature or option name is looked up under.
enum class NamespaceKind : int {
    Keywords = 0,        // the document's prefix for the keywords namespace
    Framework = 1,       // the document's prefix for the framework namespace
    Private = 2,         // the driver's private prefix (process-wide)
    DefaultPrivate = 3,  // "ns0000:" (process-wide)
};

class PrintSchemaHandler {
public:
    // Sets the document up for queries and finds its prefixes; raises HresultError when the
    // document is missing (E_PENDING) or cannot be wrapped.
    PrintSchemaHandler(const wchar_t* rootName, IXMLDOMDocument2* document);
    virtual ~PrintSchemaHandler();
    PrintSchemaHandler(const PrintSchemaHandler&) = delete;
    PrintSchemaHandler& operator=(const PrintSchemaHandler&) = delete;

    // A copy of the prefix, colon included. Raises HresultError: E_UNEXPECTED unless the
    // framework, keywords and private prefixes are all known; E_INVALIDARG for a bad kind.
    CComBSTR GetNamespacePrefix(NamespaceKind kind) const;
    // The prefix (with colon) that the root element declares for uri; S_FALSE if none.
    HRESULT FindNamespacePrefix(const wchar_t* uri, BSTR* prefix) const;
    // The document's selectSingleNode: S_FALSE when nothing matches.
    HRESULT SelectSingleNode(const wchar_t* query, IXMLDOMNode** node) const;
    // The text of the node's attribute; S_FALSE when it has none of that name.
    HRESULT GetAttributeText(IXMLDOMNode* node, const wchar_t* name, BSTR* text) const;
    // The selected option of the feature, without its prefix; 0x80070490 when the ticket
    // does not have the feature.
    HRESULT GetFeatureOption(const wchar_t* featureName, BSTR* option, NamespaceKind featureKind,
                             NamespaceKind optionKind) const;
    // Removes the first known prefix found in the value (checked in NamespaceKind order).
    HRESULT StripNamespacePrefix(BSTR* value) const;

private:
    ComPtr<IXMLDOMDocument2> m_document;
    CComBSTR m_rootName;
    CComBSTR m_schemaPrefix;
    CComBSTR m_schemaInstancePrefix;
    CComBSTR m_frameworkPrefix;
    CComBSTR m_keywordsPrefix;
};

// The process-wide prefix store, guarded by one lock.
// Stores text followed by ":"; an empty text is stored as an empty string.
void SetPrivateNamespacePrefix(const wchar_t* text);
// Stores text followed by ":", always.
void SetDefaultPrivateNamespacePrefix(const wchar_t* text);
CComBSTR GetPrivateNamespacePrefix();
CComBSTR GetDefaultPrivateNamespacePrefix();

// Loads a new DOM document from the whole stream (seeking it to its start first). E_FAIL
// when the stream does not hold a well-formed document.
HRESULT LoadDocumentFromStream(IStream* stream, IXMLDOMDocument2** document);

}  // namespace quilvane
