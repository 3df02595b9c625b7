/*
 * Answers which option a print ticket selects for a feature. Constructing a handler prepares the
 * DOM document for XPath and reads the prefixes its root declares; GetFeatureOption then joins
 * those prefixes with PrintSchemaQuery's expression, runs it and strips the prefix from the
 * result. The driver's private prefixes are shared by the whole process behind one lock, while the
 * schema prefixes belong to each handler. LoadDocumentFromStream produces the kind of document a
 * handler wraps.
 */
#include "xps/printschema/PrintSchemaHandler.h"

#include <mutex>
#include <string>
#include <string_view>

#include "exception/HresultError.h"
#include "logging/Log.h"
#include "qv/combase.h"
#include "xps/printschema/PrintSchemaQuery.h"

namespace quilvane {

namespace {

// The process-wide prefixes of the driver's private namespace. Both start empty; the
// filter's initialisation and every handler construction set them.
std::mutex g_prefixLock;
CComBSTR g_privatePrefix;
CComBSTR g_defaultPrivatePrefix;

constexpr const wchar_t* kDefaultPrivatePrefix = L"ns0000";
// ERROR_NOT_FOUND is 1168, or 0x490, which makes this 0x80070490.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// A null BSTR counts as an empty string. The view borrows the characters, so it must not outlive
// the BSTR.
std::wstring_view View(BSTR text)
{
    return text == nullptr ? std::wstring_view() : std::wstring_view(text, SysStringLen(text));
}

CComBSTR WithColon(const wchar_t* text)
{
    CComBSTR stored(text);
    stored += L":";
    return stored;
}

HRESULT SetStringProperty(IXMLDOMDocument2* document, const wchar_t* name, const std::wstring& value)
{
    CComVariant text(value.c_str());
    return document->setProperty(CComBSTR(name), text);
}

}  // namespace

void SetPrivateNamespacePrefix(const wchar_t* text)
{
    // An empty text stays without a colon, because a length of zero is how the handler recognises
    // that no prefix is set. The string is built before the lock is taken, which keeps allocation
    // out of the locked section.
    CComBSTR stored = (text == nullptr || text[0] == L'\0') ? CComBSTR(L"") : WithColon(text);
    std::lock_guard lock(g_prefixLock);
    g_privatePrefix = std::move(stored);
}

void SetDefaultPrivateNamespacePrefix(const wchar_t* text)
{
    CComBSTR stored = WithColon(text == nullptr ? L"" : text);
    std::lock_guard lock(g_prefixLock);
    g_defaultPrivatePrefix = std::move(stored);
}

CComBSTR GetPrivateNamespacePrefix()
{
    std::lock_guard lock(g_prefixLock);
    // The copy is made while the lock is held, so a later setter cannot change the string the
    // caller works with.
    return g_privatePrefix;
}

CComBSTR GetDefaultPrivateNamespacePrefix()
{
    std::lock_guard lock(g_prefixLock);
    return g_defaultPrivatePrefix;
}

PrintSchemaHandler::PrintSchemaHandler(const wchar_t* rootName, IXMLDOMDocument2* document)
    : m_document(document), m_rootName(rootName)
{
    if (!m_document) {
        ThrowHresultError(E_PENDING);
    }
    ThrowIfFailed(SetStringProperty(m_document.Get(), L"SelectionLanguage", L"XPath"));
    // The root is found under psf whatever prefix the document itself uses.
    ThrowIfFailed(SetStringProperty(m_document.Get(), L"SelectionNamespaces",
                                    Log::FormatWide(L"xmlns:%s='%s'", L"psf", kPrintSchemaFrameworkNamespace)));
    // These lookups query the root as psf:, so they must run before SelectionNamespaces is
    // replaced below. An undeclared namespace gives S_FALSE, which is a success code, and leaves
    // its prefix empty.
    ThrowIfFailed(FindNamespacePrefix(kPrintSchemaFrameworkNamespace, &m_frameworkPrefix));
    ThrowIfFailed(FindNamespacePrefix(kPrintSchemaKeywordsNamespace, &m_keywordsPrefix));
    ThrowIfFailed(FindNamespacePrefix(kXmlSchemaInstanceNamespace, &m_schemaInstancePrefix));
    ThrowIfFailed(FindNamespacePrefix(kXmlSchemaNamespace, &m_schemaPrefix));

    // Fills in the default only when no prefix is set, so one supplied by the driver is kept. The
    // value outlives this handler and is seen by the others.
    if (GetPrivateNamespacePrefix().Length() == 0) {
        SetPrivateNamespacePrefix(kDefaultPrivatePrefix);
    }
    SetDefaultPrivateNamespacePrefix(kDefaultPrivatePrefix);

    // From here on queries name framework elements with the document's own prefix.
    std::wstring framework(View(m_frameworkPrefix));
    // The prefix is stored with its colon, but an xmlns declaration needs it without: "psf:" has
    // the colon at 3 and becomes "psf". A framework prefix that was not found is empty, has no
    // colon and ends the construction here.
    const size_t colon = framework.find(L':');
    if (colon == std::wstring::npos) {
        ThrowHresultError(E_FAIL);
    }
    framework.erase(colon, 1);
    if (framework.empty()) {
        ThrowHresultError(E_FAIL);
    }
    ThrowIfFailed(
        SetStringProperty(m_document.Get(), L"SelectionNamespaces",
                          Log::FormatWide(L"xmlns:%s='%s'", framework.c_str(), kPrintSchemaFrameworkNamespace)));
}

PrintSchemaHandler::~PrintSchemaHandler() = default;

CComBSTR PrintSchemaHandler::GetNamespacePrefix(NamespaceKind kind) const
{
    // All three prefixes are required whichever kind is asked for, so a ticket that does not
    // declare the keywords namespace fails here even for a Framework request.
    if (m_frameworkPrefix.Length() == 0 || m_keywordsPrefix.Length() == 0 ||
        GetPrivateNamespacePrefix().Length() == 0) {
        ThrowHresultError(E_UNEXPECTED);
    }
    switch (kind) {
    case NamespaceKind::Keywords: return m_keywordsPrefix;
    case NamespaceKind::Framework: return m_frameworkPrefix;
    case NamespaceKind::Private: return GetPrivateNamespacePrefix();
    case NamespaceKind::DefaultPrivate: return GetDefaultPrivateNamespacePrefix();
    }
    ThrowHresultError(E_INVALIDARG);
}

// Finds the root element by its psf name, then walks its attributes for the one whose value equals
// uri exactly. With xmlns:psk bound to the keywords namespace, the result is "psk:". The caller
// owns the returned string.
HRESULT PrintSchemaHandler::FindNamespacePrefix(const wchar_t* uri, BSTR* prefix) const
{
    if (prefix == nullptr) {
        return E_POINTER;
    }
    if (uri == nullptr || uri[0] == L'\0') {
        return E_INVALIDARG;
    }
    *prefix = nullptr;
    ComPtr<IXMLDOMNode> root;
    HRESULT hr = SelectSingleNode(Log::FormatWide(L"//%s:%s", L"psf", static_cast<const wchar_t*>(m_rootName)).c_str(),
                                  root.put());
    // S_FALSE, meaning that no such root exists, is passed on as it is and looks to the caller
    // like an undeclared namespace.
    if (hr != S_OK) {
        return hr;
    }
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    hr = root->get_attributes(attributes.put());
    if (hr != S_OK) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    // Read by index: some DOM implementations leave namespace declarations out of the
    // nextNode walk, while every one lists them by position.
    LONG count = 0;
    if (FAILED(hr = attributes->get_length(&count))) {
        return hr;
    }
    const std::wstring_view wanted(uri);
    for (LONG index = 0; index < count; ++index) {
        // A declaration the DOM cannot hand out as a node (some refuse the default namespace's)
        // has no prefix, so it cannot be the one looked for.
        ComPtr<IXMLDOMNode> attribute;
        if (FAILED(attributes->get_item(index, attribute.put())) || !attribute) {
            continue;
        }
        CComVariant value;
        if (FAILED(hr = attribute->get_nodeValue(value.put()))) {
            return hr;
        }
        if (value.vt != VT_BSTR || View(value.bstrVal) != wanted) {
            continue;
        }
        // The first declaration of the namespace decides; it must carry a prefix.
        CComBSTR name;
        if (FAILED(hr = attribute->get_nodeName(&name))) {
            return hr;
        }
        constexpr std::wstring_view kDeclaration = L"xmlns:";
        const std::wstring_view declared = View(name);
        // A plain xmlns declaration fails this test, since XPath queries here need a named prefix.
        // For "xmlns:psk" the first 6 of 9 characters match, and the remaining 3 are the prefix.
        if (declared.substr(0, kDeclaration.size()) != kDeclaration || declared.size() == kDeclaration.size()) {
            return E_FAIL;
        }
        CComBSTR found(static_cast<UINT>(declared.size() - kDeclaration.size()), declared.data() + kDeclaration.size());
        found += L":";
        *prefix = found.Detach();
        return S_OK;
    }
    return S_FALSE;
}

HRESULT PrintSchemaHandler::SelectSingleNode(const wchar_t* query, IXMLDOMNode** node) const
{
    if (node == nullptr) {
        return E_POINTER;
    }
    *node = nullptr;
    if (!m_document) {
        return E_PENDING;
    }
    if (query == nullptr || query[0] == L'\0') {
        return E_INVALIDARG;
    }
    // Prefixes in the query are resolved through the document's SelectionNamespaces, so a query
    // may use only those the constructor set last.
    return m_document->selectSingleNode(CComBSTR(query), node);
}

HRESULT PrintSchemaHandler::GetAttributeText(IXMLDOMNode* node, const wchar_t* name, BSTR* text) const
{
    if (node == nullptr || text == nullptr) {
        return E_POINTER;
    }
    if (name == nullptr || name[0] == L'\0') {
        return E_INVALIDARG;
    }
    *text = nullptr;
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    HRESULT hr = node->get_attributes(attributes.put());
    if (hr != S_OK) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    ComPtr<IXMLDOMNode> attribute;
    hr = attributes->getNamedItem(CComBSTR(name), attribute.put());
    // A success without a node is also reported as S_FALSE, so S_OK from this method means that
    // text was set.
    if (hr != S_OK || !attribute) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    CComVariant value;
    if (FAILED(hr = attribute->get_nodeValue(value.put()))) {
        return hr;
    }
    if (value.vt != VT_BSTR) {
        return E_UNEXPECTED;
    }
    *text = CComBSTR(value.bstrVal).Detach();
    return S_OK;
}

// Builds the query, selects one node, takes its name and strips the prefix; each step runs only if
// the one before succeeded. With the prefixes psf: and psk:, the feature PageMediaSize selects an
// Option named "psk:ISOA4", and the caller gets "ISOA4". On failure *option stays null.
HRESULT PrintSchemaHandler::GetFeatureOption(const wchar_t* featureName, BSTR* option, NamespaceKind featureKind,
                                             NamespaceKind optionKind) const
{
    if (option == nullptr) {
        return E_POINTER;
    }
    if (featureName == nullptr || featureName[0] == L'\0') {
        return E_INVALIDARG;
    }
    *option = nullptr;
    // These calls raise HresultError when a prefix is unknown, so the method can throw as well as
    // return a failure code.
    const CComBSTR featurePrefix = GetNamespacePrefix(featureKind);
    const CComBSTR optionPrefix = GetNamespacePrefix(optionKind);

    PrintSchemaQuery builder(m_frameworkPrefix);
    HRESULT hr = builder.AppendFeature(featurePrefix, featureName);
    if (SUCCEEDED(hr)) {
        hr = builder.AppendOptionSelector(optionPrefix);
    }
    CComBSTR query;
    if (SUCCEEDED(hr)) {
        hr = builder.GetQuery(&query);
    }
    ComPtr<IXMLDOMNode> node;
    if (SUCCEEDED(hr)) {
        hr = SelectSingleNode(query, node.put());
    }
    CComBSTR value;
    if (hr == S_OK) {
        // An Option names itself; a ScoredProperty's Value holds the name as its text.
        hr = GetAttributeText(node.Get(), L"name", &value);
        if (hr == S_FALSE) {
            CComVariant typed;
            hr = node->get_nodeTypedValue(typed.put());
            if (SUCCEEDED(hr)) {
                if (typed.vt != VT_BSTR) {
                    hr = E_UNEXPECTED;
                } else {
                    // The variant frees its own string at the end of the block, so the value has
                    // to be a copy.
                    value.Attach(SysAllocStringLen(typed.bstrVal, SysStringLen(typed.bstrVal)));
                    hr = value.m_str == nullptr ? E_OUTOFMEMORY : S_OK;
                }
            }
        }
    }
    if (hr == S_OK) {
        // An empty name ends as E_INVALIDARG here, not as a missing feature.
        hr = StripNamespacePrefix(&value.m_str);
    }
    // S_FALSE would pass a SUCCEEDED test, so a missing node is turned into a real failure before
    // the result is handed over.
    if (hr == S_FALSE) {
        hr = kNotFound;
    }
    if (SUCCEEDED(hr)) {
        *option = value.Detach();
    }
    return hr;
}

HRESULT PrintSchemaHandler::StripNamespacePrefix(BSTR* value) const
{
    if (value == nullptr) {
        return E_POINTER;
    }
    if (SysStringLen(*value) == 0) {
        return E_INVALIDARG;
    }
    const std::wstring_view text = View(*value);
    // Stops at the first kind whose prefix occurs and removes that one occurrence, wherever it
    // stands. "psk:ISOA4" matches Keywords at 0 and loses 4 characters. A value with no known
    // prefix is left as it is, also with S_OK.
    for (const NamespaceKind kind :
         {NamespaceKind::Keywords, NamespaceKind::Framework, NamespaceKind::Private, NamespaceKind::DefaultPrivate}) {
        const CComBSTR prefix = GetNamespacePrefix(kind);
        const size_t at = text.find(View(prefix));
        if (at == std::wstring_view::npos) {
            continue;
        }
        // The text is a view into *value, so the shortened copy must be complete before the old
        // string is freed.
        std::wstring stripped(text);
        stripped.erase(at, prefix.Length());
        CComBSTR replaced(static_cast<UINT>(stripped.size()), stripped.c_str());
        SysFreeString(*value);
        *value = replaced.Detach();
        return S_OK;
    }
    return S_OK;
}

// The calling thread needs COM initialised. On success the caller owns the document; on failure
// *document is null once the pointer checks have passed.
HRESULT LoadDocumentFromStream(IStream* stream, IXMLDOMDocument2** document)
{
    if (stream == nullptr || document == nullptr) {
        return E_POINTER;
    }
    *document = nullptr;
    ComPtr<IXMLDOMDocument2> loaded;
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument60, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                  IID_IXMLDOMDocument2, loaded.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    LARGE_INTEGER start{};
    if (FAILED(hr = stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
        return hr;
    }
    // Loading must be synchronous, or load could return before parsing ends and the parsed flag
    // would not yet tell the outcome.
    if (FAILED(hr = loaded->put_async(VARIANT_FALSE))) {
        return hr;
    }
    CComVariant source(static_cast<IUnknown*>(stream));
    VARIANT_BOOL parsed = VARIANT_FALSE;
    if (FAILED(hr = loaded->load(source, &parsed))) {
        return hr;
    }
    // Malformed XML makes load return S_FALSE, which FAILED does not catch; the flag does.
    if (parsed != VARIANT_TRUE) {
        return E_FAIL;
    }
    *document = loaded.Detach();
    return S_OK;
}

}  // namespace quilvane
