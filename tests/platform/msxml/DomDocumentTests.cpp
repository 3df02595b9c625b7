// The DOM document: loading, attribute maps in document order, XPath selection with
// registered prefixes, node values, and the document's own stream.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "XmlTestStreams.h"
#include "qv/combase.h"
#include "qv/memory.h"
#include "qv/objectcount.h"

namespace {

using qvtest::TestStream;

// Owning wrappers kept local: these tests exercise the platform layer alone.
std::wstring Take(BSTR text)
{
    // Takes over the string and frees it. The stored length is used instead of a search for the
    // terminator, so embedded nulls survive; a null BSTR becomes an empty string.
    std::wstring out = text == nullptr ? std::wstring() : std::wstring(text, SysStringLen(text));
    SysFreeString(text);
    return out;
}

// Clears the variant whatever it holds. A type other than VT_BSTR records a failure and gives an
// empty string, so bstrVal is never read from the wrong union member.
std::wstring TakeVariantText(VARIANT& value)
{
    EXPECT_EQ(value.vt, VT_BSTR);
    std::wstring out = value.vt == VT_BSTR ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : L"";
    VariantClear(&value);
    return out;
}

// Owns one BSTR and lends it through the implicit conversion. A temporary lives until the end of
// the full expression, so Bstr(L"...") can be passed straight into a call. Copying is deleted
// because two owners would free the same string.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : m_text(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return m_text; }

private:
    BSTR m_text;
};

// The variant only borrows the string, which text frees on return. Calling VariantClear on it as
// well would free it twice.
HRESULT SetProperty(IXMLDOMDocument2* document, const wchar_t* name, const wchar_t* value)
{
    Bstr text(value);
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return document->setProperty(Bstr(name), v);
}

std::wstring Name(IXMLDOMNode* node)
{
    BSTR name = nullptr;
    EXPECT_EQ(node->get_nodeName(&name), S_OK);
    return Take(name);
}

// For nodes that have a value of their own, such as attributes and text. An element's node value
// is VT_NULL, which would be recorded as a failure here; TypedValue is the one to use for
// elements.
std::wstring Value(IXMLDOMNode* node)
{
    VARIANT value{};
    EXPECT_EQ(node->get_nodeValue(&value), S_OK);
    return TakeVariantText(value);
}

std::wstring TypedValue(IXMLDOMNode* node)
{
    VARIANT value{};
    EXPECT_EQ(node->get_nodeTypedValue(&value), S_OK);
    return TakeVariantText(value);
}

// "name=value" for every entry of the node's attribute map, walked with reset and nextNode.
std::vector<std::wstring> Attributes(IXMLDOMNode* node)
{
    ComPtr<IXMLDOMNamedNodeMap> map;
    EXPECT_EQ(node->get_attributes(map.put()), S_OK);
    std::vector<std::wstring> out;
    EXPECT_EQ(map->reset(), S_OK);
    ComPtr<IXMLDOMNode> attribute;
    // The same pointer is reused for each entry. When the map runs out it answers S_FALSE, and the
    // check after the loop requires the pointer to be null by then rather than still naming the
    // last attribute.
    while (map->nextNode(attribute.put()) == S_OK) {
        out.push_back(Name(attribute.Get()) + L"=" + Value(attribute.Get()));
    }
    EXPECT_EQ(attribute, nullptr);
    return out;
}

// Starts at the stream's present position, so a stream that has been read or written before must
// be rewound first.
std::string ReadAll(IStream* stream)
{
    std::string text;
    char buffer[7];  // small, so reads cross every boundary
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
        text.append(buffer, read);
    }
    return text;
}

// The tests rely on this layout: two features, the only Option in the first and the only Value in
// the second, so Option comes first in document order. The prefix ns0000 is declared on the second
// feature itself. Prefixes inside attribute values and text, such as psk:Normal, are plain
// characters, so queries compare them as written.
const char* const kTicket =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<psf:PrintTicket version=\"1\" xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\">\n"
    "  <psf:Feature name=\"psk:PageOutputQuality\">\n"
    "    <psf:Option name=\"psk:Normal\"/>\n"
    "  </psf:Feature>\n"
    "  <psf:Feature name=\"ns0000:JobBitmapSmoothing\" xmlns:ns0000=\"urn:private\">\n"
    "    <psf:ScoredProperty name=\"psk:OptionName\"><psf:Value xsi:type=\"xsd:string\">ns0000:ON</psf:Value></psf:ScoredProperty>\n"
    "  </psf:Feature>\n"
    "</psf:PrintTicket>\n";

// Gives each test an empty document and checks afterwards that the count of live objects is back
// where it started. m_com is declared before m_document so that it is built first and destroyed
// last, which keeps COM initialised for as long as the document exists.
class DomDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counted before the document is created, so the document itself has to be gone again at
        // the end.
        m_liveBefore = QvLiveObjectCount();
        m_document = NewDocument();
    }
    void TearDown() override
    {
        // The fixture's own reference must go before the count is compared. The test's local
        // pointers are already gone, since its body has returned by now.
        m_document = nullptr;
        EXPECT_EQ(QvLiveObjectCount(), m_liveBefore) << "an XML object was left alive";
        QvSetXmlDepthLimit(0);
    }

    // Static, so that the thread test can call it without touching the fixture's state. A failure
    // is recorded, and the caller gets the pointer regardless.
    static ComPtr<IXMLDOMDocument2> NewDocument()
    {
        ComPtr<IXMLDOMDocument2> document;
        EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, document.put_void()),
                  S_OK);
        return document;
    }

    // Asynchronous loading is switched off first, so the result and ok are final when load
    // returns. The result is handed back unchecked, because several tests expect it to be S_FALSE.
    static HRESULT Load(IXMLDOMDocument2* document, const std::string& bytes, VARIANT_BOOL* ok,
                        qvtest::StreamKind kind = qvtest::StreamKind::Full)
    {
        ComPtr<TestStream> stream = TestStream::Make(bytes, kind);
        EXPECT_EQ(document->put_async(VARIANT_FALSE), S_OK);
        return document->load(stream->AsVariant(), ok);
    }
    // Registers f and k for the namespaces that the ticket itself calls psf and psk, so a query
    // that matches must have gone by namespace and not by prefix. The two declarations use
    // different quotes, and both forms must be accepted. A failed ASSERT leaves only this helper,
    // not the test that called it.
    void LoadTicket()
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(Load(m_document.Get(), kTicket, &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        ASSERT_EQ(SetProperty(m_document.Get(), L"SelectionLanguage", L"XPath"), S_OK);
        ASSERT_EQ(SetProperty(m_document.Get(), L"SelectionNamespaces",
                              L"xmlns:f='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework' "
                              L"xmlns:k=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\""),
                  S_OK);
    }
    // Runs the query on the fixture's document and checks the result code; the pointer is null
    // when nothing was selected. The message narrows the query character by character, which suits
    // ASCII queries only.
    ComPtr<IXMLDOMNode> Select(const wchar_t* query, HRESULT expected = S_OK)
    {
        ComPtr<IXMLDOMNode> node;
        EXPECT_EQ(m_document->selectSingleNode(Bstr(query), node.put()), expected)
            << std::string(query, query + wcslen(query));
        return node;
    }

    qvtest::ComScope m_com;
    ComPtr<IXMLDOMDocument2> m_document;
    LONG m_liveBefore = 0;
};

TEST_F(DomDocumentTest, SelectsWithTheRegisteredPrefixesWhateverTheDocumentUses)
{
    LoadTicket();
    ComPtr<IXMLDOMNode> root = Select(L"//f:PrintTicket");
    ASSERT_TRUE(root);
    // The node keeps the prefix written in the document, although the query used f.
    EXPECT_EQ(Name(root.Get()), L"psf:PrintTicket");

    ComPtr<IXMLDOMNode> option = Select(L"//f:Feature[@name = \"psk:PageOutputQuality\"]/f:Option");
    ASSERT_TRUE(option);
    EXPECT_EQ(Name(option.Get()), L"psf:Option");

    // The union yields the first match in document order, whichever branch found it.
    ComPtr<IXMLDOMNode> value = Select(
        L"//f:Feature[@name = \"ns0000:JobBitmapSmoothing\"]/f:ScoredProperty[@name = \"psk:OptionName\"]/f:Value"
        L" | //f:Feature[@name = \"ns0000:JobBitmapSmoothing\"]/f:Option");
    ASSERT_TRUE(value);
    EXPECT_EQ(TypedValue(value.Get()), L"ns0000:ON");
    // Value is named last in the query and comes later in the ticket, so this and the union above
    // together cover both branches as the source of the answer.
    ComPtr<IXMLDOMNode> first = Select(L"//f:Option | //f:Value");
    ASSERT_TRUE(first);
    EXPECT_EQ(Name(first.Get()), L"psf:Option");
}

TEST_F(DomDocumentTest, NoMatchIsSFalseAndBadExpressionsFail)
{
    LoadTicket();
    // S_FALSE is a success code, so a caller that tests only SUCCEEDED must still check for a null
    // node.
    EXPECT_FALSE(Select(L"//f:Feature[@name = \"psk:Missing\"]", S_FALSE));
    // The document's own prefix is not registered for selection.
    EXPECT_FALSE(Select(L"//psf:PrintTicket", QV_E_XML_BAD_XPATH));
    // An unclosed predicate is a syntax error. The count() query below is well-formed XPath but
    // yields a number, and a selection needs nodes. An empty query is treated as a bad argument
    // instead of a bad expression.
    EXPECT_FALSE(Select(L"//f:Feature[", QV_E_XML_BAD_XPATH));
    EXPECT_FALSE(Select(L"count(//f:Feature)", QV_E_XML_BAD_XPATH));
    EXPECT_FALSE(Select(L"", E_INVALIDARG));
}

TEST_F(DomDocumentTest, SelectionNamespacesReplaceThoseBefore)
{
    LoadTicket();
    // Setting the property replaces the whole set: psf becomes known and f is forgotten, so a
    // query with f fails as an expression instead of just finding nothing.
    ASSERT_EQ(SetProperty(m_document.Get(), L"SelectionNamespaces",
                          L"xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework'"),
              S_OK);
    EXPECT_TRUE(Select(L"//psf:PrintTicket"));
    EXPECT_FALSE(Select(L"//f:PrintTicket", QV_E_XML_BAD_XPATH));
}

TEST_F(DomDocumentTest, RejectsUnknownPropertiesAndMalformedDeclarations)
{
    // In turn: an unsupported language, a property that is not known, a declaration without a
    // value, an unclosed quote, an empty prefix, and an attribute that is not a namespace
    // declaration.
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } bad[] = {
        {L"SelectionLanguage", L"XSLPattern"},   {L"ProhibitDTD", L"false"},
        {L"SelectionNamespaces", L"xmlns:p"},    {L"SelectionNamespaces", L"xmlns:p='unclosed"},
        {L"SelectionNamespaces", L"xmlns:='u'"}, {L"SelectionNamespaces", L"p='u'"},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(SetProperty(m_document.Get(), c.name, c.value), E_INVALIDARG);
    }
    // The property name is a valid one, so the refusal can only come from the value not being a
    // string.
    VARIANT number{};
    number.vt = VT_I4;
    EXPECT_EQ(m_document->setProperty(Bstr(L"SelectionLanguage"), number), E_INVALIDARG);
}

TEST_F(DomDocumentTest, AttributeMapsKeepDeclarationsInDocumentOrder)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Three declarations and three ordinary attributes are interleaved, so a map that listed one
    // kind before the other would fail. The prefixes p and q share one namespace, yet both
    // declarations must remain as separate entries and p:b must keep its own prefix.
    ASSERT_EQ(Load(m_document.Get(),
                   "<r a=\"1\" xmlns:p=\"urn:p\" p:b=\"2\" xmlns=\"urn:d\" xml:lang=\"en\" "
                   "xmlns:q=\"urn:p\"><p:c/></r>",
                   &ok),
              S_OK);
    ASSERT_EQ(SetProperty(m_document.Get(), L"SelectionNamespaces", L"xmlns:d='urn:d'"), S_OK);
    ComPtr<IXMLDOMNode> root = Select(L"/d:r");
    ASSERT_TRUE(root);
    EXPECT_EQ(Attributes(root.Get()), (std::vector<std::wstring>{L"a=1", L"xmlns:p=urn:p", L"p:b=2", L"xmlns=urn:d",
                                                                 L"xml:lang=en", L"xmlns:q=urn:p"}));

    ComPtr<IXMLDOMNamedNodeMap> map;
    ASSERT_EQ(root->get_attributes(map.put()), S_OK);
    LONG length = 0;
    EXPECT_EQ(map->get_length(&length), S_OK);
    EXPECT_EQ(length, 6);
    ComPtr<IXMLDOMNode> found;
    ASSERT_EQ(map->getNamedItem(Bstr(L"xmlns:q"), found.put()), S_OK);
    EXPECT_EQ(Value(found.Get()), L"urn:p");
    ASSERT_EQ(map->getNamedItem(Bstr(L"p:b"), found.put()), S_OK);
    EXPECT_EQ(Value(found.Get()), L"2");
    // Names are matched as written, prefix included, so the local name alone finds nothing. The
    // pointer held p:b just before, so the null below shows that a miss does not leave the old
    // node behind.
    EXPECT_EQ(map->getNamedItem(Bstr(L"b"), found.put()), S_FALSE);
    EXPECT_EQ(found, nullptr);

    // Walking twice gives the same order; after the last entry the map stays exhausted.
    ComPtr<IXMLDOMNode> entry;
    // Six steps still succeed after the length and name lookups above, so those do not move the
    // map's position.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(map->nextNode(entry.put()), S_OK);
    }
    EXPECT_EQ(map->nextNode(entry.put()), S_FALSE);
    EXPECT_EQ(map->nextNode(entry.put()), S_FALSE);
    ASSERT_EQ(map->reset(), S_OK);
    ASSERT_EQ(map->nextNode(entry.put()), S_OK);
    EXPECT_EQ(Name(entry.Get()), L"a");

    // By index: the same entries in the same order, and nothing past either end.
    ASSERT_EQ(map->get_item(3, entry.put()), S_OK);
    // Indexes count from zero: a is 0, xmlns:p is 1, p:b is 2 and xmlns is 3.
    EXPECT_EQ(Name(entry.Get()), L"xmlns");
    EXPECT_EQ(Value(entry.Get()), L"urn:d");
    // Valid indexes run from 0 to 5, so these are the nearest values outside. They give S_FALSE
    // and a null node, whereas a null out pointer is an error.
    for (LONG outside : {LONG{-1}, LONG{6}}) {
        EXPECT_EQ(map->get_item(outside, entry.put()), S_FALSE);
        EXPECT_EQ(entry, nullptr);
    }
    EXPECT_EQ(map->get_item(0, nullptr), E_POINTER);
}

TEST_F(DomDocumentTest, NodesReportNamesAndValuesAsWritten)
{
    LoadTicket();
    ComPtr<IXMLDOMNode> option = Select(L"//f:Option");
    ASSERT_TRUE(option);
    VARIANT value{};
    ASSERT_EQ(option->get_nodeValue(&value), S_OK);
    // An element has no value of its own, and it says so with VT_NULL rather than an empty string.
    EXPECT_EQ(value.vt, VT_NULL);
    DOMNodeType type = NODE_INVALID;
    EXPECT_EQ(option->get_nodeType(&type), S_OK);
    EXPECT_EQ(type, NODE_ELEMENT);

    ComPtr<IXMLDOMNode> name = Select(L"//f:Option/@name");
    ASSERT_TRUE(name);
    EXPECT_EQ(Name(name.Get()), L"name");
    EXPECT_EQ(Value(name.Get()), L"psk:Normal");
    EXPECT_EQ(TypedValue(name.Get()), L"psk:Normal");
    EXPECT_EQ(name->get_nodeType(&type), S_OK);
    EXPECT_EQ(type, NODE_ATTRIBUTE);
    ComPtr<IXMLDOMNamedNodeMap> none;
    // Only elements have an attribute map here; for an attribute the answer is S_FALSE with a null
    // map, not a failure.
    EXPECT_EQ(name->get_attributes(none.put()), S_FALSE);
    EXPECT_EQ(none, nullptr);

    ComPtr<IXMLDOMNode> text = Select(L"//f:Value/text()");
    ASSERT_TRUE(text);
    EXPECT_EQ(Name(text.Get()), L"#text");
    EXPECT_EQ(Value(text.Get()), L"ns0000:ON");

    // Selection also starts from a node.
    ComPtr<IXMLDOMNode> feature = Select(L"//f:Feature[2]");
    // XPath positions start at 1, so this is the ticket's second feature, the one that holds the
    // Value.
    ASSERT_TRUE(feature);
    ComPtr<IXMLDOMNode> inner;
    // The path is relative, so it is resolved from the feature. The prefixes registered on the
    // document apply to queries made on its nodes too.
    ASSERT_EQ(feature->selectSingleNode(Bstr(L"f:ScoredProperty/f:Value"), inner.put()), S_OK);
    EXPECT_EQ(TypedValue(inner.Get()), L"ns0000:ON");
}

TEST_F(DomDocumentTest, NodesOutliveTheDocumentAndItsReload)
{
    LoadTicket();
    ComPtr<IXMLDOMNode> option = Select(L"//f:Option/@name");
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The reload replaces the tree that option belongs to, and the next line drops the document as
    // well. The node must therefore keep its own tree alive by itself.
    ASSERT_EQ(Load(m_document.Get(), "<other/>", &ok), S_OK);
    m_document = nullptr;
    EXPECT_EQ(Value(option.Get()), L"psk:Normal");
}

TEST_F(DomDocumentTest, TheDocumentStreamLoadsBackIntoAnEqualDocument)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The markup gathers what a writer can easily lose: quotes, tabs and line ends given as
    // character references, CDATA, a comment, a processing instruction and a character beyond
    // ASCII.
    ASSERT_EQ(Load(m_document.Get(),
                   "<?pi x?><r b=\"&quot;&lt;&amp;&#9;&#10;&#13;'\" xmlns:p=\"urn:p\" a=\"2\">"
                   "t&lt;&amp;&gt;&#13;<![CDATA[<raw>]]><!--c--><p:e/>\xE2\x82\xAC</r>",
                   &ok),
              S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(m_document->QueryInterface(IID_IStream, stream.put_void()), S_OK);
    const std::string first = ReadAll(stream.Get());

    ComPtr<IXMLDOMDocument2> copy = NewDocument();
    LARGE_INTEGER start{};
    // The stream was read to its end just above, so the copy would otherwise be loaded from
    // nothing.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(copy->load(
                  [&] {
                      // The variant lends the stream without adding a reference, so it must not be
                      // cleared.
                      VARIANT v{};
                      v.vt = VT_UNKNOWN;
                      v.punkVal = stream.Get();
                      return v;
                  }(),
                  &ok),
              S_OK);
    ComPtr<IStream> copyStream;
    ASSERT_EQ(copy->QueryInterface(IID_IStream, copyStream.put_void()), S_OK);
    EXPECT_EQ(ReadAll(copyStream.Get()), first);

    ASSERT_EQ(SetProperty(copy.Get(), L"SelectionNamespaces", L"xmlns:p='urn:p'"), S_OK);
    ComPtr<IXMLDOMNode> root;
    ASSERT_EQ(copy->selectSingleNode(Bstr(L"/r"), root.put()), S_OK);
    // Tab, line feed and carriage return come back as themselves only if they were written as
    // references. Raw ones in an attribute would be turned into spaces when the text is parsed
    // again.
    EXPECT_EQ(Attributes(root.Get()), (std::vector<std::wstring>{L"b=\"<&\t\n\r'", L"xmlns:p=urn:p", L"a=2"}));
    // The typed value joins the text below the element: "t<&>" and a carriage return, then the
    // CDATA content, then the euro sign, whose three UTF-8 bytes become one character. The comment
    // and the empty element add nothing.
    EXPECT_EQ(TypedValue(root.Get()), L"t<&>\r<raw>\x20AC");
    ComPtr<IXMLDOMNode> pi;
    EXPECT_EQ(copy->selectSingleNode(Bstr(L"/processing-instruction()"), pi.put()), S_OK);

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    // The size is in bytes, as is the length of the text that was read.
    EXPECT_EQ(stat.cbSize.QuadPart, first.size());

    // save() writes the same text into a stream of the caller's; other targets are refused.
    ComPtr<IStream> saved;
    // TRUE makes the stream free its memory when it is released.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, saved.put()), S_OK);
    VARIANT target{};
    target.vt = VT_UNKNOWN;
    target.punkVal = saved.Get();
    ASSERT_EQ(m_document->save(target), S_OK);
    // Writing leaves the position at the end of the text, so the stream is rewound before it is
    // read.
    ASSERT_EQ(saved->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadAll(saved.Get()), first);
    VARIANT name{};
    name.vt = VT_BSTR;
    EXPECT_EQ(m_document->save(name), E_INVALIDARG);
}

TEST_F(DomDocumentTest, LoadsUtf16AndDeclaredEncodings)
{
    const std::string ticket = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"1\"/>";
    const std::string inputs[] = {
        qvtest::Utf16(ticket, false),
        qvtest::Utf16(ticket, true),
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"caf\xE9\"/>",
        "\xEF\xBB\xBF<r a=\"1\"/>",
    };
    for (const std::string& input : inputs) {
        ComPtr<IXMLDOMDocument2> document = NewDocument();
        VARIANT_BOOL ok = VARIANT_FALSE;
        // Each input gets a document of its own. The last has no declaration and starts with the
        // UTF-8 byte order mark, which must not count as content before the root.
        EXPECT_EQ(Load(document.Get(), input, &ok, qvtest::StreamKind::SequentialOnly), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        ComPtr<IXMLDOMNode> a;
        ASSERT_EQ(document->selectSingleNode(Bstr(L"/r/@a"), a.put()), S_OK);
        // The ISO-8859-1 input stores the accented letter as the single byte E9, which must arrive
        // as U+00E9; the other inputs hold 1.
        EXPECT_TRUE(Value(a.Get()) == L"1" || Value(a.Get()) == L"caf\xE9");
    }
}

TEST_F(DomDocumentTest, BadMarkupIsNotLoadedAndLeavesAnEmptyDocument)
{
    for (const qvtest::BadMarkup& bad : qvtest::BadMarkupCases()) {
        // Starts as true, so the check below proves that load wrote false.
        VARIANT_BOOL ok = VARIANT_TRUE;
        // A good ticket is loaded before each bad one, so the empty selection below shows that the
        // failed load also removed the earlier content.
        LoadTicket();
        EXPECT_EQ(Load(m_document.Get(), bad.bytes, &ok), S_FALSE) << bad.what;
        EXPECT_EQ(ok, VARIANT_FALSE) << bad.what;
        ComPtr<IXMLDOMNode> node;
        EXPECT_EQ(m_document->selectSingleNode(Bstr(L"//*"), node.put()), S_FALSE) << bad.what;
    }
}

TEST_F(DomDocumentTest, DocumentsWhoseNamespacesDoNotResolveAreNotLoaded)
{
    // A prefix never declared, on an element and then on an attribute; a prefix bound to an empty
    // name, which XML namespaces 1.0 forbids; and an element whose prefix p is not declared
    // although q is.
    const char* const cases[] = {
        "<p:r/>",
        "<r p:a=\"1\"/>",
        "<r xmlns:p=\"\"/>",
        "<r><p:c xmlns:q=\"urn:q\"/></r>",
    };
    for (const char* markup : cases) {
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(Load(m_document.Get(), markup, &ok), S_FALSE) << markup;
    }
    // A prefix declared on an ancestor, and the always-bound xml prefix, resolve.
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(Load(m_document.Get(),
                   "<r xmlns:p=\"urn:p\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\">"
                   "<p:c xml:lang=\"en\" p:a=\"1\"/></r>",
                   &ok),
              S_OK);
}

TEST_F(DomDocumentTest, AStartTagWithHundredsOfThousandsOfAttributesLoads)
{
    // Pairwise duplicate checks would take hours on this; it must stay linear.
    std::string markup = "<r";
    // Each turn adds two entries, a declaration and an attribute that uses it, and the map counts
    // both: 2 x 100000 = 200000.
    for (int i = 0; i < 100000; ++i) {
        markup += " xmlns:p" + std::to_string(i) + "=\"urn:p\" p" + std::to_string(i) + ":a=\"\"";
    }
    markup += "/>";
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(Load(m_document.Get(), markup, &ok), S_OK);
    ComPtr<IXMLDOMNode> root;
    ASSERT_EQ(m_document->selectSingleNode(Bstr(L"/r"), root.put()), S_OK);
    ComPtr<IXMLDOMNamedNodeMap> map;
    ASSERT_EQ(root->get_attributes(map.put()), S_OK);
    LONG length = 0;
    EXPECT_EQ(map->get_length(&length), S_OK);
    EXPECT_EQ(length, 200000);
}

TEST_F(DomDocumentTest, AnAttributeLongerThanManyChunksLoadsInGrowingReads)
{
    // Fed in fixed chunks, expat would scan the open start tag again at every chunk.
    const std::string value(4u * 1024u * 1024u, 'v');
    ComPtr<TestStream> stream = TestStream::Make("<r a=\"" + value + "\"/>");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(m_document->load(stream->AsVariant(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // The bound asks only that reads grow, not how fast. Reads that doubled from 64 KiB, for
    // instance, would cover the 4 MiB in seven.
    EXPECT_LT(stream->Reads(), 30) << "4 MiB in 64 KiB chunks would take 64 reads";
    ComPtr<IXMLDOMNode> attribute;
    ASSERT_EQ(m_document->selectSingleNode(Bstr(L"/r/@a"), attribute.put()), S_OK);
    VARIANT text{};
    ASSERT_EQ(attribute->get_nodeValue(&text), S_OK);
    ASSERT_EQ(text.vt, VT_BSTR);
    // The value is ASCII, so one byte of markup is one character of the string and the lengths can
    // be compared directly.
    EXPECT_EQ(SysStringLen(text.bstrVal), value.size());
    VariantClear(&text);
}

TEST_F(DomDocumentTest, LoadFailsForReadErrorsAndSourcesThatAreNotStreams)
{
    // The spaces put the root element beyond the first 64 KiB, so the error strikes while the
    // document is still incomplete.
    ComPtr<TestStream> stream = TestStream::Make(std::string(100000, ' ') + "<r/>");
    stream->FailRead(2, STG_E_READFAULT);
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The stream's own error code comes through, which tells a failed read apart from bad markup,
    // for which load answers S_FALSE.
    EXPECT_EQ(m_document->load(stream->AsVariant(), &ok), STG_E_READFAULT);
    EXPECT_EQ(ok, VARIANT_FALSE);

    VARIANT path{};
    path.vt = VT_BSTR;
    // The variant only borrows this string, so name must live until load has returned.
    Bstr name(L"/etc/passwd");
    path.bstrVal = name;
    // A string is refused by its type, so load never treats it as a file to open; ok is still set
    // to false.
    EXPECT_EQ(m_document->load(path, &ok), E_INVALIDARG);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(DomDocumentTest, DocumentsOnSeveralThreadsAtOnce)
{
    // Each pipeline thread has its own documents; libxml2's shared state must not mind.
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // COM is initialised per thread, so the fixture's scope does not serve these threads.
            // It is declared outside the loop and so outlives each document made in it.
            qvtest::ComScope com;
            for (int i = 0; i < 50; ++i) {
                ComPtr<IXMLDOMDocument2> document = NewDocument();
                VARIANT_BOOL ok = VARIANT_FALSE;
                if (Load(document.Get(), kTicket, &ok) != S_OK ||
                    SetProperty(
                        document.Get(), L"SelectionNamespaces",
                        L"xmlns:f='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework'") !=
                        S_OK) {
                    // A failed round is not reported here; it just leaves the total short, which
                    // the final check shows.
                    continue;
                }
                ComPtr<IXMLDOMNode> option;
                if (document->selectSingleNode(Bstr(L"//f:Option/@name"), option.put()) == S_OK) {
                    ++answered;
                }
            }
        });
    }
    // The threads must end before answered is read, and before TearDown compares the count of live
    // objects.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Four threads with 50 rounds each, so one lost answer is enough to fail.
    EXPECT_EQ(answered.load(), 200);
}

TEST_F(DomDocumentTest, ANewDocumentIsEmpty)
{
    ComPtr<IXMLDOMNode> node;
    // A document that was never loaded can be queried: the expression is valid and finds nothing,
    // so the answer is S_FALSE and not an error.
    EXPECT_EQ(m_document->selectSingleNode(Bstr(L"/*"), node.put()), S_FALSE);
    ComPtr<IXMLDOMNode> unknown;
    // The SAX reader is a separate object, so the document must refuse its interface.
    EXPECT_EQ(m_document->QueryInterface(IID_ISAXXMLReader, unknown.put_void()), E_NOINTERFACE);
}

}  // namespace
