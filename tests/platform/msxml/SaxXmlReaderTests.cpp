// The SAX reader: events in document order, namespace declarations as attributes, chunked
// reading, and the stop on a failing event or bad markup.
#include <gtest/gtest.h>

#include <algorithm>

#include "RecordingHandler.h"
#include "XmlTestStreams.h"
#include "qv/combase.h"
#include "qv/objectcount.h"

namespace {

using qvtest::RecordingHandler;
using qvtest::TestStream;

// Runs the SAX reader over in-memory streams and checks the events, the result codes and the way
// the stream was read. SetUp creates the reader and connects a recording handler; Parse wraps the
// markup in a TestStream, keeps it in m_stream and returns the reader's result, after which a test
// looks at Events() or the stream's counters. A test that parses more than once installs a new
// handler each time, because recorded events pile up. TearDown releases the three objects and then
// checks that the count of live objects is back where it started.
class SaxXmlReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the reader and handler exist, so TearDown can expect exactly this number
        // once they are released.
        m_liveBefore = QvLiveObjectCount();
        ASSERT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, m_reader.put_void()),
                  S_OK);
        m_handler = RecordingHandler::Make();
        ASSERT_EQ(m_reader->putContentHandler(m_handler.Get()), S_OK);
    }
    void TearDown() override
    {
        // The test's own handler and stream count too: the reader must have let go of them.
        m_reader = nullptr;
        m_handler = nullptr;
        m_stream = nullptr;
        EXPECT_EQ(QvLiveObjectCount(), m_liveBefore) << "an XML object was left alive";
        // The depth limit lives outside the fixture. NestingIsBoundedByTheLimit raises it to
        // 200000, which would otherwise carry over into the tests that run next.
        QvSetXmlDepthLimit(0);
    }

    HRESULT Parse(const std::string& markup, qvtest::StreamKind kind = qvtest::StreamKind::SequentialOnly)
    {
        // The variant passed to parse holds no reference, so this member keeps the stream alive
        // during the call. It also lets tests read the stream's counters afterwards.
        m_stream = TestStream::Make(markup, kind);
        return m_reader->parse(m_stream->AsVariant());
    }
    const std::vector<std::string>& Events() const { return m_handler->Events(); }

    // Declared first, so COM is initialised before the pointers below are constructed and
    // uninitialised only after they are destroyed.
    qvtest::ComScope m_com;
    ComPtr<ISAXXMLReader> m_reader;
    ComPtr<RecordingHandler> m_handler;
    ComPtr<TestStream> m_stream;
    LONG m_liveBefore = 0;
};

TEST_F(SaxXmlReaderTest, DeliversEventsInDocumentOrderWithDeclarationsAsAttributes)
{
    const std::string markup =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<FixedPage Width=\"816\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en\" "
        "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
        "<Path x:Key=\"b\" Data=\"M 0,0 L 1,1\"/>text<?pi data?><Canvas.Resources></Canvas.Resources>"
        "</FixedPage>";
    ASSERT_EQ(Parse(markup), S_OK);
    // The xmlns declarations stand among the other attributes in source order, and no "prefix" or
    // "endprefix" lines appear. An empty element such as Path gives a start and an end, just like
    // the Canvas.Resources pair written out in full.
    const std::vector<std::string> expected = {
        "locator",
        "startDocument",
        "start FixedPage local=FixedPage Width(Width)=816 xmlns(xmlns)=http://schemas.microsoft.com/xps/2005/06 "
        "xml:lang(lang)=en xmlns:x(x)=http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key",
        "start Path local=Path x:Key(Key)=b Data(Data)=M 0,0 L 1,1",
        "end Path",
        "chars text",
        "pi pi data",
        "start Canvas.Resources local=Canvas.Resources",
        "end Canvas.Resources",
        "end FixedPage",
        "endDocument",
    };
    EXPECT_EQ(Events(), expected);
}

TEST_F(SaxXmlReaderTest, PrefixedElementNamesKeepTheirPrefix)
{
    ASSERT_EQ(Parse("<psf:PrintTicket xmlns:psf=\"u\"><psf:Feature name=\"psk:A\"/></psf:PrintTicket>"), S_OK);
    // Index 0 is the locator and 1 is startDocument, so the root is at 2. Index 4 is the end of
    // psf:Feature, which puts the end of the root at 5.
    EXPECT_EQ(Events().at(2), "start psf:PrintTicket local=PrintTicket xmlns:psf(psf)=u");
    EXPECT_EQ(Events().at(3), "start psf:Feature local=Feature name(name)=psk:A");
    EXPECT_EQ(Events().at(5), "end psf:PrintTicket");
}

TEST_F(SaxXmlReaderTest, DecodesReferencesAndCharactersBeyondAscii)
{
    ASSERT_EQ(Parse("<r a=\"&lt;&amp;&#x20AC;&quot;\" b=\"\xE2\x82\xAC\xF0\x9F\x98\x80\">&gt;</r>"), S_OK);
    // In a, &lt; &amp; &#x20AC; &quot; become <, &, the euro sign and a quote. In b the same euro
    // sign and a character beyond U+FFFF come as raw UTF-8, so both ways of writing a character
    // must lead to the same text.
    EXPECT_EQ(Events().at(2), "start r local=r a(a)=<&\xE2\x82\xAC\" b(b)=\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST_F(SaxXmlReaderTest, AcceptsUtf16WithByteOrderMark)
{
    for (const bool bigEndian : {false, true}) {
        const std::string markup =
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?><FixedPage Width=\"1\"><Path/></FixedPage>";
        // Each byte order needs an empty event list, since index 2 would otherwise still show the
        // first pass.
        m_handler = RecordingHandler::Make();
        ASSERT_EQ(m_reader->putContentHandler(m_handler.Get()), S_OK);
        ASSERT_EQ(Parse(qvtest::Utf16(markup, bigEndian)), S_OK) << bigEndian;
        EXPECT_EQ(Events().at(2), "start FixedPage local=FixedPage Width(Width)=1");
        EXPECT_EQ(Events().back(), "endDocument");
    }
}

TEST_F(SaxXmlReaderTest, AcceptsStreamsThatAnswerOnlyIStream)
{
    // The other tests use streams that refuse IStream; this kind does not.
    EXPECT_EQ(Parse("<r/>", qvtest::StreamKind::Full), S_OK);
}

TEST_F(SaxXmlReaderTest, ReadsLargeInputInBoundedChunks)
{
    // Text that crosses every chunk boundary, including in the middle of a multi-byte character.
    std::string markup = "<r>";
    std::string text;
    // 200000 characters of three bytes make 600000 bytes. 65536 is not a multiple of 3, so chunks
    // of that size cut through characters.
    for (int i = 0; i < 200000; ++i) {
        text += "\xE2\x82\xAC";
    }
    markup += text + "</r>";
    ASSERT_EQ(Parse(markup), S_OK);
    EXPECT_LE(m_stream->LargestRequest(), 64u * 1024u);
    // The markup has 600007 bytes; at no more than 65536 per request that takes at least 10 reads.
    EXPECT_GT(m_stream->Reads(), 5);
    std::string received;
    for (const std::string& line : Events()) {
        if (line.rfind("chars ", 0) == 0) {
            // Where the text is split between events is left open, so the test drops the six
            // characters of "chars " from each line and compares only the joined text.
            received += line.substr(6);
        }
    }
    EXPECT_EQ(received, text);
}

TEST_F(SaxXmlReaderTest, AnAttributeLongerThanManyChunksArrivesWholeInGrowingReads)
{
    // Fed in fixed chunks, expat would scan the open start tag again at every chunk.
    std::string value = "M 0,0";
    // Grows by six bytes a turn and stops at the first size of 4 MiB or more.
    while (value.size() < 4u * 1024u * 1024u) {
        value += " L 1,1";
    }
    // The 200000 characters after the long tag make the reader go on once the attribute is
    // complete; those reads count towards the bound below too.
    ASSERT_EQ(Parse("<r><p Data=\"" + value + "\"/>" + std::string(200000, 't') + "</r>"), S_OK);
    const std::string expected = "start p local=p Data(Data)=" + value;
    EXPECT_EQ(std::count(Events().begin(), Events().end(), expected), 1) << "the value came back changed";
    EXPECT_LT(m_stream->Reads(), 30) << "4 MiB in 64 KiB chunks would take 64 reads";
}

struct FailureCase {
    const char* event;  // the line prefix of the event that fails
    // Counts matching lines only. For "end" with 3, "end b" and "end d" succeed and "end c" fails;
    // the start and chars lines between them do not count.
    int nth;
    std::vector<std::string> expected;  // every event delivered, the failing one last
};

TEST_F(SaxXmlReaderTest, AFailingEventStopsTheParseWithItsFailure)
{
    const std::string markup = "<a><b/>x<c><d/></c></a>";
    const std::vector<FailureCase> cases = {
        {"startDocument", 1, {"locator", "startDocument"}},
        {"start a", 1, {"locator", "startDocument", "start a local=a"}},
        // An empty element: expat would still report its end.
        {"start b", 1, {"locator", "startDocument", "start a local=a", "start b local=b"}},
        {"end b", 1, {"locator", "startDocument", "start a local=a", "start b local=b", "end b"}},
        {"chars", 1, {"locator", "startDocument", "start a local=a", "start b local=b", "end b", "chars x"}},
        {"end",
         3,
         {"locator", "startDocument", "start a local=a", "start b local=b", "end b", "chars x", "start c local=c",
          "start d local=d", "end d", "end c"}},
        {"endDocument",
         1,
         {"locator", "startDocument", "start a local=a", "start b local=b", "end b", "chars x", "start c local=c",
          "start d local=d", "end d", "end c", "end a", "endDocument"}},
    };
    // Two different codes show that the handler's own failure comes back, not one fixed error.
    for (const HRESULT failure : {E_FAIL, E_OUTOFMEMORY}) {
        for (const FailureCase& c : cases) {
            // A new handler for each case: the old one holds earlier events and has used up its
            // countdown.
            m_handler = RecordingHandler::Make();
            m_handler->FailOn(c.event, failure, c.nth);
            ASSERT_EQ(m_reader->putContentHandler(m_handler.Get()), S_OK);
            EXPECT_EQ(Parse(markup), failure) << c.event;
            // Comparing the whole list also proves that nothing follows the failing event, such as
            // the end of <b/> after its start has failed.
            EXPECT_EQ(Events(), c.expected) << c.event;
        }
    }
}

TEST_F(SaxXmlReaderTest, BadMarkupFailsWithoutEndingTheDocument)
{
    for (const qvtest::BadMarkup& bad : qvtest::BadMarkupCases()) {
        m_handler = RecordingHandler::Make();
        m_handler->ElementsOnly();
        ASSERT_EQ(m_reader->putContentHandler(m_handler.Get()), S_OK);
        EXPECT_TRUE(FAILED(Parse(bad.bytes))) << bad.what;
        // Events before the bad spot may well have been delivered, so only the last one is
        // checked.
        EXPECT_NE(Events().back(), "endDocument") << bad.what;
    }
}

TEST_F(SaxXmlReaderTest, DocumentTypesAreRefusedBeforeAnyEntityIsRead)
{
    EXPECT_EQ(Parse("<!DOCTYPE r [<!ENTITY x \"y\">]><r>&x;</r>"), QV_E_XML_DTD_REFUSED);
    // The list ends before the start of r, so the refusal comes before any element or entity text
    // is delivered.
    EXPECT_EQ(Events(), (std::vector<std::string>{"locator", "startDocument"}));
    // Asking for that is welcome; asking for the opposite, or for other features, is not.
    EXPECT_EQ(m_reader->putFeature(L"prohibit-dtd", VARIANT_TRUE), S_OK);
    EXPECT_EQ(m_reader->putFeature(L"prohibit-dtd", VARIANT_FALSE), E_NOTIMPL);
    EXPECT_EQ(m_reader->putFeature(L"namespaces", VARIANT_TRUE), E_INVALIDARG);
}

TEST_F(SaxXmlReaderTest, NestingIsBoundedByTheLimit)
{
    m_handler->ElementsOnly();
    EXPECT_EQ(Parse(qvtest::Nested(100000)), QV_E_XML_TOO_DEEP);
    // Elements up to the limit are reported; the first one beyond it ends the parse without a
    // start event.
    EXPECT_EQ(m_handler->Starts(), QvGetXmlDepthLimit());

    // Within a raised limit the same depth parses: nothing on the way recurses per level.
    QvSetXmlDepthLimit(200000);
    // Starts() keeps counting across parses, so the exact 100000 below needs a new handler.
    m_handler = RecordingHandler::Make();
    m_handler->ElementsOnly();
    ASSERT_EQ(m_reader->putContentHandler(m_handler.Get()), S_OK);
    EXPECT_EQ(Parse(qvtest::Nested(100000)), S_OK);
    EXPECT_EQ(m_handler->Starts(), 100000u);
}

TEST_F(SaxXmlReaderTest, AFailingReadIsTheResult)
{
    std::string markup = "<r>" + std::string(200000, ' ') + "</r>";
    // Built here and not through Parse, which would make a stream of its own and leave no chance
    // to set the failure before reading starts. At 64 KiB a read, the 200007 bytes need a second
    // one.
    m_stream = TestStream::Make(markup, qvtest::StreamKind::SequentialOnly);
    m_stream->FailRead(2, STG_E_READFAULT);
    EXPECT_EQ(m_reader->parse(m_stream->AsVariant()), STG_E_READFAULT);
    EXPECT_NE(Events().back(), "endDocument");
}

TEST_F(SaxXmlReaderTest, RejectsSourcesThatAreNotStreams)
{
    VARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = nullptr;
    EXPECT_EQ(m_reader->parse(text), E_INVALIDARG);
    // A zeroed VARIANT has type VT_EMPTY, so this covers a source with no value at all.
    VARIANT empty{};
    EXPECT_EQ(m_reader->parse(empty), E_INVALIDARG);
    // Not even the locator is delivered: the source is checked before the first event.
    EXPECT_TRUE(Events().empty());
}

// A handler that keeps the attribute list past its event.
class KeepingHandler final : public ISAXContentHandler {
public:
    // Holds a reference of its own, so the list object outlives the startElement call that passed
    // it in.
    ComPtr<ISAXAttributes> kept;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The handler lives on the test's stack, so the counts are constants and no Release ever
    // deletes it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
    STDMETHODIMP startDocument() override { return S_OK; }
    STDMETHODIMP endDocument() override { return S_OK; }
    STDMETHODIMP startPrefixMapping(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP endPrefixMapping(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int,
                              ISAXAttributes* attributes) override
    {
        kept = attributes;
        return S_OK;
    }
    STDMETHODIMP endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP characters(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP ignorableWhitespace(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP processingInstruction(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP skippedEntity(const wchar_t*, int) override { return S_OK; }
};

TEST_F(SaxXmlReaderTest, AttributesKeptPastTheirEventAreEmpty)
{
    KeepingHandler handler;
    ASSERT_EQ(m_reader->putContentHandler(&handler), S_OK);
    ASSERT_EQ(Parse("<r a=\"1\" b=\"2\"/>"), S_OK);
    ASSERT_TRUE(handler.kept);
    // Starts at -1 so that the 0 expected below must have been written by getLength.
    int length = -1;
    EXPECT_EQ(handler.kept->getLength(&length), S_OK);
    EXPECT_EQ(length, 0);
    const wchar_t* value = nullptr;
    int cch = 0;
    // Index 0 was valid during the event; with the list now empty it is out of range.
    EXPECT_EQ(handler.kept->getValue(0, &value, &cch), E_INVALIDARG);
    handler.kept = nullptr;
    // The reader outlives the local handler and is released only in TearDown, so it has to drop
    // its pointer before the handler goes out of scope.
    ASSERT_EQ(m_reader->putContentHandler(nullptr), S_OK);
}

TEST_F(SaxXmlReaderTest, KeepsTheContentHandler)
{
    ComPtr<ISAXContentHandler> handler;
    ASSERT_EQ(m_reader->getContentHandler(handler.put()), S_OK);
    // The cast selects the interface that was handed to putContentHandler, so the same pointer
    // must come back.
    EXPECT_EQ(handler.Get(), static_cast<ISAXContentHandler*>(m_handler.Get()));
}

}  // namespace
