// The schema handler over real-looking tickets: prefixes found in the document, feature
// options by query, prefix stripping, construction failures and the prefix store.
#include <gtest/gtest.h>

#include <thread>

#include "LeakCheck.h"
#include "TicketDocuments.h"
#include "TicketTestParts.h"
#include "exception/HresultError.h"
#include "xps/printschema/PrintTicketHandler.h"

namespace {

using namespace quilvane;
using qvtest::LoadTicketText;
using qvtest::Text;
using qvtest::TicketFixture;

// ERROR_NOT_FOUND is 1168, so this is 0x80070490. GetFeatureOption returns it for a feature the
// query cannot find, whereas unknown prefixes are raised as an exception.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Turns the constructor's exception into a plain code, so the tests can compare success and
// failure in one table. The handler is destroyed before the function returns, and an exception of
// another type passes through and fails the test.
HRESULT ConstructionResult(IXMLDOMDocument2* document, const wchar_t* root = L"PrintTicket")
{
    try {
        PrintSchemaHandler handler(root, document);
        return S_OK;
    } catch (const base::exception::HresultError& error) {
        return error.GetHresult();
    }
}

// The prefix store outlives every handler, so each test has to hand it back with an empty private
// prefix. As a member, m_com is built before the test body and destroyed only after TearDown has
// run.
class PrintSchemaHandlerTest : public qvtest::LeakCheckedTest {
protected:
    void TearDown() override
    {
        // Constructing a handler fills an empty private prefix and keeps a set one. Left in place,
        // a value such as "ns0009:" would therefore decide what the next test's Private queries
        // look for.
        SetPrivateNamespacePrefix(L"");
        LeakCheckedTest::TearDown();
    }
    qvtest::ComScope m_com;
};

struct OptionCase {
    const char* fixture;
    const wchar_t* privatePrefix;  // VP_OEMNsPrefix; empty when the driver gives none
    const wchar_t* feature;
    // Selects the prefix put before the feature name. With the private prefix set to ns0005,
    // JobBitmapSmoothing is missed as Private but found as DefaultPrivate, which still stands for
    // ns0000.
    NamespaceKind featureKind;
    HRESULT expected;
    // The name after prefix stripping, or nullptr where the lookup fails and the output must stay
    // null.
    const wchar_t* option;
};

TEST_F(PrintSchemaHandlerTest, FindsTheSelectedOptionOfAFeature)
{
    const OptionCase cases[] = {
        {"customary_prefixes.xml", L"", L"PageOutputQuality", NamespaceKind::Keywords, S_OK, L"Normal"},
        {"customary_prefixes.xml", L"", L"JobResConversion", NamespaceKind::Keywords, S_OK, L"ON"},
        // Private features default to ns0000 when the driver names no prefix.
        {"customary_prefixes.xml", L"", L"JobBitmapSmoothing", NamespaceKind::Private, S_OK, L"ON"},
        {"customary_prefixes.xml", L"", L"JobBitmapSmoothing", NamespaceKind::Keywords, kNotFound, nullptr},
        // An option in the driver's namespace loses its prefix too.
        {"customary_prefixes.xml", L"", L"PageResolution", NamespaceKind::Keywords, S_OK, L"DPI1200"},
        {"customary_prefixes.xml", L"", L"PageMediaSize", NamespaceKind::Keywords, S_OK, L"ISOA4"},
        {"customary_prefixes.xml", L"", L"Missing", NamespaceKind::Keywords, kNotFound, nullptr},
        // The same namespaces under other prefixes give the same answers.
        {"other_prefixes.xml", L"", L"PageOutputQuality", NamespaceKind::Keywords, S_OK, L"Normal"},
        {"other_prefixes.xml", L"", L"JobResConversion", NamespaceKind::Keywords, S_OK, L"ON"},
        {"other_prefixes.xml", L"", L"JobBitmapSmoothing", NamespaceKind::Private, S_OK, L"ON"},
        {"other_prefixes.xml", L"", L"PageResolution", NamespaceKind::Keywords, S_OK, L"DPI1200"},
        // A driver prefix of ns0005 is looked for as ns0005:Name, and ns0000 no longer counts.
        {"private_prefix_ns0005.xml", L"ns0005", L"JobResConversion", NamespaceKind::Private, S_OK, L"ON"},
        {"private_prefix_ns0005.xml", L"ns0005", L"PageOutputQuality", NamespaceKind::Private, S_OK, L"HighQuality"},
        {"private_prefix_ns0005.xml", L"ns0005", L"JobBitmapSmoothing", NamespaceKind::Private, kNotFound, nullptr},
        {"private_prefix_ns0005.xml", L"ns0005", L"JobBitmapSmoothing", NamespaceKind::DefaultPrivate, S_OK, L"ON"},
        // Without an Option, the OptionName scored property's value is the option.
        {"scored_property_options.xml", L"", L"JobBitmapSmoothing", NamespaceKind::Private, S_OK, L"ON"},
        // A value with no known prefix comes back as it is.
        {"scored_property_options.xml", L"", L"PageOutputQuality", NamespaceKind::Keywords, S_OK, L"HighResolution"},
    };
    for (const OptionCase& c : cases) {
        // Has to come before the handler: construction puts ns0000 in an empty private prefix but
        // leaves a given one alone. Declared inside the loop, it covers one row only.
        qvtest::PrivatePrefixScope prefix(c.privatePrefix);
        ComPtr<IXMLDOMDocument2> document = LoadTicketText(TicketFixture(c.fixture));
        PrintTicketHandler handler(document.Get());
        CComBSTR option;
        // The last argument stays Keywords in every row, so a difference between two rows on the
        // same fixture comes from the feature name and its kind.
        const HRESULT hr = handler.GetFeatureOption(c.feature, &option, c.featureKind, NamespaceKind::Keywords);
        const std::string label = std::string(c.fixture) + " " + qvtest::Narrow(c.feature);
        EXPECT_EQ(hr, c.expected) << label;
        if (c.option != nullptr) {
            EXPECT_EQ(Text(option), c.option) << label;
        } else {
            // Tests the raw pointer, so an allocated but empty string would fail here as well.
            EXPECT_EQ(option.m_str, nullptr) << label;
        }
    }
}

TEST_F(PrintSchemaHandlerTest, FindsTheDocumentsOwnPrefixes)
{
    ComPtr<IXMLDOMDocument2> document = LoadTicketText(TicketFixture("other_prefixes.xml"));
    PrintTicketHandler handler(document.Get());
    // Prefixes come back with their colon, ready to be put straight before a name, as in ns0001:
    // and PrintTicket.
    EXPECT_EQ(Text(handler.GetNamespacePrefix(NamespaceKind::Framework)), L"ns0001:");
    EXPECT_EQ(Text(handler.GetNamespacePrefix(NamespaceKind::Keywords)), L"ns0002:");
    EXPECT_EQ(Text(handler.GetNamespacePrefix(NamespaceKind::Private)), L"ns0000:");
    // Both private kinds agree here because no driver prefix was set before the handler was built.
    EXPECT_EQ(Text(handler.GetNamespacePrefix(NamespaceKind::DefaultPrivate)), L"ns0000:");
    // Queries name framework elements with the document's own prefix from now on.
    ComPtr<IXMLDOMNode> root;
    EXPECT_EQ(handler.SelectSingleNode(L"/ns0001:PrintTicket", root.put()), S_OK);
#if defined(_WIN32)
    // The system's DOM has its own code for an undeclared prefix.
    EXPECT_TRUE(FAILED(handler.SelectSingleNode(L"/psf:PrintTicket", root.put())));
#else
    // This document does not declare psf, so the query is an XPath error and not merely a search
    // without a match.
    EXPECT_EQ(handler.SelectSingleNode(L"/psf:PrintTicket", root.put()), QV_E_XML_BAD_XPATH);
#endif
}

// The document itself loads in each of these rows; it is the handler that refuses it. A missing
// keywords namespace is accepted at this stage and only shows once a query needs the prefix, where
// E_UNEXPECTED is raised.
TEST_F(PrintSchemaHandlerTest, TicketsThatCannotBeWrappedFailConstruction)
{
    const struct {
        const char* what;
        std::string ticket;
        HRESULT expected;
    } cases[] = {
        {"framework namespace only as the default", TicketFixture("framework_as_default_namespace.xml"), E_FAIL},
        {"root is not a PrintTicket",
         qvtest::ReadFile(qvtest::SharedDir() / "corpus/tickets/kip_print-capabilities.xml"), E_FAIL},
        // An attribute whose value is the namespace name, written before the declaration.
        {"attribute before the declaration",
         "<p:PrintTicket note=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:p=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"/>",
         E_FAIL},
        {"keywords namespace missing", TicketFixture("no_keywords_namespace.xml"), S_OK},
    };
    for (const auto& c : cases) {
        if (c.ticket.empty()) {
            continue;  // no shared corpus
        }
        ComPtr<IXMLDOMDocument2> document = LoadTicketText(c.ticket);
        EXPECT_EQ(ConstructionResult(document.Get()), c.expected) << c.what;
    }
    // A null document gives E_PENDING from the constructor, unlike the E_POINTER that the query
    // methods return for null arguments.
    EXPECT_EQ(ConstructionResult(nullptr), E_PENDING);
}

// The same capabilities document fails with E_FAIL under the default root name in the test above,
// so it is the root argument that decides whether it is accepted.
TEST_F(PrintSchemaHandlerTest, ThePrintCapabilitiesRootWrapsUnderItsOwnName)
{
    const std::string capabilities =
        qvtest::ReadFile(qvtest::SharedDir() / "corpus/tickets/kip_print-capabilities.xml");
    if (capabilities.empty()) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    ComPtr<IXMLDOMDocument2> document = LoadTicketText(capabilities);
    EXPECT_EQ(ConstructionResult(document.Get(), L"PrintCapabilities"), S_OK);
}

TEST_F(PrintSchemaHandlerTest, QueriesWithoutKnownPrefixesRaiseUnexpected)
{
    // Reports only what is thrown. A call that merely returns a failure code yields S_OK here, so
    // the expectations below prove that the error was raised.
    const auto raised = [](auto&& call) {
        try {
            call();
        } catch (const base::exception::HresultError& error) {
            return error.GetHresult();
        }
        return S_OK;
    };
    {
        ComPtr<IXMLDOMDocument2> document = LoadTicketText(TicketFixture("no_keywords_namespace.xml"));
        PrintTicketHandler handler(document.Get());
        CComBSTR option;
        EXPECT_EQ(raised([&] {
                      handler.GetFeatureOption(L"JobResConversion", &option, NamespaceKind::Private,
                                               NamespaceKind::Keywords);
                  }),
                  E_UNEXPECTED);
    }
    ComPtr<IXMLDOMDocument2> document = LoadTicketText(TicketFixture("customary_prefixes.xml"));
    PrintTicketHandler handler(document.Get());
    // The value 4 is cast in as a kind the handler has no prefix for, which gives E_INVALIDARG
    // even though all prefixes are known at this point.
    EXPECT_EQ(raised([&] { handler.GetNamespacePrefix(static_cast<NamespaceKind>(4)); }), E_INVALIDARG);
    // A filter initialisation that clears the private prefix after the handler was built.
    SetPrivateNamespacePrefix(L"");
    // Keywords is asked for although only the private prefix was cleared. The lookup thus reads
    // the store at call time and refuses to answer while another prefix is empty.
    EXPECT_EQ(raised([&] { handler.GetNamespacePrefix(NamespaceKind::Keywords); }), E_UNEXPECTED);
}

// At most one prefix is removed per call, and the search order is by kind, not by position. In
// "ns0000:ns0002:X" the keywords prefix at offset 7 goes first, which leaves "ns0000:X".
TEST_F(PrintSchemaHandlerTest, StripsTheFirstKnownPrefixFound)
{
    ComPtr<IXMLDOMDocument2> document = LoadTicketText(TicketFixture("other_prefixes.xml"));
    PrintTicketHandler handler(document.Get());
    const struct {
        const wchar_t* value;
        const wchar_t* stripped;
    } cases[] = {
        {L"ns0002:HighQuality", L"HighQuality"},
        {L"ns0001:Option", L"Option"},
        {L"ns0000:ON", L"ON"},
        {L"psk:Normal", L"psk:Normal"},  // psk is not this document's keywords prefix
        {L"Plain", L"Plain"},
        // Keywords are looked for first, anywhere in the value.
        {L"ns0000:ns0002:X", L"ns0000:X"},
        {L"a-ns0002:b", L"a-b"},
    };
    for (const auto& c : cases) {
        CComBSTR value(c.value);
        // Success does not mean that something was removed: "Plain" and "psk:Normal" also return
        // S_OK, unchanged.
        EXPECT_EQ(handler.StripNamespacePrefix(&value.m_str), S_OK);
        EXPECT_EQ(Text(value), c.stripped);
    }
    CComBSTR empty(L"");
    EXPECT_EQ(handler.StripNamespacePrefix(&empty.m_str), E_INVALIDARG);
    EXPECT_EQ(handler.StripNamespacePrefix(nullptr), E_POINTER);
}

TEST_F(PrintSchemaHandlerTest, ArgumentChecksOfTheQueries)
{
    ComPtr<IXMLDOMDocument2> document = LoadTicketText(TicketFixture("customary_prefixes.xml"));
    PrintTicketHandler handler(document.Get());
    ComPtr<IXMLDOMNode> node;
    CComBSTR text;
    EXPECT_EQ(handler.SelectSingleNode(L"//psf:Option", nullptr), E_POINTER);
    EXPECT_EQ(handler.SelectSingleNode(L"", node.put()), E_INVALIDARG);
    // An ASSERT, because the attribute checks below need a real node; with a null one they would
    // only repeat the E_POINTER case.
    ASSERT_EQ(handler.SelectSingleNode(L"//psf:Option", node.put()), S_OK);
    EXPECT_EQ(handler.GetAttributeText(nullptr, L"name", &text), E_POINTER);
    EXPECT_EQ(handler.GetAttributeText(node.Get(), L"name", nullptr), E_POINTER);
    EXPECT_EQ(handler.GetAttributeText(node.Get(), L"", &text), E_INVALIDARG);
    // A missing attribute is S_FALSE, which SUCCEEDED() accepts, so callers that need the text
    // must compare with S_OK.
    EXPECT_EQ(handler.GetAttributeText(node.Get(), L"constrained", &text), S_FALSE);
    EXPECT_EQ(handler.GetAttributeText(node.Get(), L"name", &text), S_OK);
    // Attribute text keeps its prefix. GetFeatureOption is the call that strips it, giving ISOA4
    // for the same ticket.
    EXPECT_EQ(Text(text), L"psk:ISOA4");
    EXPECT_EQ(handler.FindNamespacePrefix(L"", &text), E_INVALIDARG);
    EXPECT_EQ(handler.FindNamespacePrefix(kXmlSchemaNamespace, nullptr), E_POINTER);
    EXPECT_EQ(handler.GetFeatureOption(L"", &text, NamespaceKind::Keywords, NamespaceKind::Keywords), E_INVALIDARG);
    EXPECT_EQ(handler.GetFeatureOption(L"A", nullptr, NamespaceKind::Keywords, NamespaceKind::Keywords), E_POINTER);
}

// The setters add the colon themselves. An empty private prefix stays empty, which marks it as
// unset, while an empty default one becomes a lone ":".
TEST_F(PrintSchemaHandlerTest, ThePrefixStore)
{
    SetPrivateNamespacePrefix(L"ns0005");
    EXPECT_EQ(Text(GetPrivateNamespacePrefix()), L"ns0005:");
    SetPrivateNamespacePrefix(L"");
    EXPECT_EQ(Text(GetPrivateNamespacePrefix()), L"");
    SetDefaultPrivateNamespacePrefix(L"");
    EXPECT_EQ(Text(GetDefaultPrivateNamespacePrefix()), L":");

    // Handler construction fills an empty private prefix, and never replaces a set one.
    ComPtr<IXMLDOMDocument2> document = LoadTicketText(TicketFixture("customary_prefixes.xml"));
    {
        PrintTicketHandler handler(document.Get());
    }
    EXPECT_EQ(Text(GetPrivateNamespacePrefix()), L"ns0000:");
    // Construction also replaced the ":" stored above, so the default prefix is filled in even
    // when the store holds that lone colon.
    EXPECT_EQ(Text(GetDefaultPrivateNamespacePrefix()), L"ns0000:");
    SetPrivateNamespacePrefix(L"ns0009");
    {
        PrintTicketHandler handler(document.Get());
    }
    EXPECT_EQ(Text(GetPrivateNamespacePrefix()), L"ns0009:");
}

// The two prefixes differ in length and letters, 7 and 13 characters with the colon, so a value
// mixed from both would match none of the accepted strings.
TEST_F(PrintSchemaHandlerTest, ThePrefixStoreHandsOutWholeValuesUnderConcurrentSets)
{
    std::atomic<bool> torn{false};
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            SetPrivateNamespacePrefix(i % 2 == 0 ? L"ns0005" : L"vendorprefix");
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::wstring seen = Text(GetPrivateNamespacePrefix());
            // Empty is accepted because the reader may run before the writer's first set.
            if (seen != L"" && seen != L"ns0005:" && seen != L"vendorprefix:") {
                torn = true;
            }
        }
    });
    // Both threads must be joined before the flag is read and before it goes out of scope, since
    // the reader holds it by reference.
    writer.join();
    reader.join();
    EXPECT_FALSE(torn);
}

TEST_F(PrintSchemaHandlerTest, LoadDocumentFromStream)
{
    ComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(LoadDocumentFromStream(nullptr, document.put()), E_POINTER);
    // The stream is read from its start wherever it was left.
    ComPtr<IStream> stream = qvtest::MemoryStream(TicketFixture("customary_prefixes.xml"));
    EXPECT_EQ(LoadDocumentFromStream(stream.Get(), nullptr), E_POINTER);
    EXPECT_EQ(LoadDocumentFromStream(stream.Get(), document.put()), S_OK);
    EXPECT_TRUE(document);
    for (const char* broken : {"truncated.xml"}) {
        // The pointer still holds the document loaded above. A failed load must clear it, so that
        // a caller cannot go on with the earlier ticket.
        EXPECT_EQ(LoadDocumentFromStream(qvtest::MemoryStream(TicketFixture(broken)).Get(), document.put()), E_FAIL);
        EXPECT_FALSE(document);
    }
    EXPECT_EQ(LoadDocumentFromStream(qvtest::MemoryStream("").Get(), document.put()), E_FAIL);
}

}  // namespace
