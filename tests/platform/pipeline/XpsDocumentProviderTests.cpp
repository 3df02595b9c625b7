// The provider over a small package: job order, print tickets at every level, the parts a
// page requires and how a page finds them, and warnings for faults inside the content.
#include <gtest/gtest.h>

#include "PipelineFixtures.h"
#include "TestSupport.h"
#include "qv/atl.h"

namespace {

namespace fs = std::filesystem;
using qvtest::PackageBuilder;
// Absence is a failure code here, unlike the end of the job, which GetXpsPart reports as S_OK with
// a null part.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Each test opens a package with Open and then pulls parts through Next or Page. The provider
// hands parts out in one forward pass, so these helpers share its position and the order of calls
// in a test matters: Next after Page(1) gives whatever follows page 1.
class ProviderTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros need that. A failed assertion leaves this helper but
    // not the test that called it. A second call in one test writes over in.xps and puts a new
    // provider in m_provider, while m_warnings keeps what it already holds.
    void Open(const PackageBuilder& package)
    {
        package.Write(m_temp / "in.xps");
        // The callback writes into this fixture, so warnings raised later, while parts are being
        // pulled, land in the same list as those raised on opening.
        auto status = qv::pipeline::OpenXpsProvider((m_temp / "in.xps").string(),
                                                    [this](const std::string& text) { m_warnings.push_back(text); },
                                                    m_provider.put());
        ASSERT_TRUE(status.ok()) << status.message;
    }
    // The end of the job comes back as a null pointer with S_OK, so callers loop until null. A
    // test that expects GetXpsPart to fail must call it directly, since any other result is
    // recorded as a failure here.
    ComPtr<IUnknown> Next()
    {
        ComPtr<IUnknown> part;
        EXPECT_EQ(m_provider->GetXpsPart(part.put()), S_OK);
        return part;
    }
    // Skips to the n-th page (1-based) of the job.
    ComPtr<IFixedPage> Page(int wanted)
    {
        // The count starts again at 0 on each call but the provider does not rewind, so the number
        // is relative to where the job stands.
        for (int seen = 0;;) {
            ComPtr<IUnknown> part = Next();
            if (!part) {
                return nullptr;
            }
            // The increment sits behind the null test, so parts that are not pages are passed over
            // uncounted. In the basic package Page(2) skips four other parts, counts page 1 as 1
            // and returns page 2.
            if (auto page = part.query<IFixedPage>(); page && ++seen == wanted) {
                return page;
            }
        }
    }
    static std::vector<std::string> Listed(IFixedPage* page)
    {
        std::vector<std::string> names;
        ComPtr<IXpsPartIterator> iterator;
        EXPECT_EQ(page->GetXpsPartIterator(iterator.put()), S_OK);
        // IsDone is asked before Current, so a page that lists nothing yields an empty vector.
        for (iterator->Reset(); !iterator->IsDone(); iterator->Next()) {
            BSTR uri = nullptr;
            ComPtr<IUnknown> part;
            // The URI string belongs to the caller and is freed at the end of each round, after
            // its text has been copied into names.
            EXPECT_EQ(iterator->Current(&uri, part.put()), S_OK);
            names.push_back(qvtest::Utf8(std::wstring(uri, SysStringLen(uri))));
            // The URI the iterator reports and the name the part gives itself must agree.
            EXPECT_EQ(qvtest::NameOf(part.Get()), names.back());
            SysFreeString(uri);
        }
        return names;
    }
    static std::string ReadAll(IPartBase* part)
    {
        ComPtr<IPrintReadStream> stream;
        EXPECT_EQ(part->GetStream(stream.put()), S_OK);
        std::string bytes;
        char buffer[7];  // small, so reads cross chunk boundaries
        for (;;) {
            ULONG read = 0;
            BOOL end = FALSE;
            EXPECT_EQ(stream->ReadBytes(buffer, sizeof buffer, &read, &end), S_OK);
            // Appended before the end test, because the read that reports the end can also carry
            // the last bytes: a 12-byte part arrives as 7 bytes, then 5 with end set.
            bytes.append(buffer, read);
            if (end || read == 0) {
                return bytes;
            }
        }
    }

    // Declared before the provider and so destroyed after it: the provider is released while the
    // directory still exists.
    qvtest::TempDir m_temp;
    ComPtr<IXpsDocumentProvider> m_provider;
    std::vector<std::string> m_warnings;
};

TEST_F(ProviderTest, HandsOutTheJobInOrderThenNoPart)
{
    Open(PackageBuilder::Basic());
    // PassThrough is given only paths, so m_provider has not moved and the loop further down still
    // drains it from the start.
    auto result = qvtest::PassThrough(m_temp / "in.xps", m_temp / "out.xps");
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    EXPECT_EQ(result.kinds,
              (std::vector<std::string>{"document", "unknown:/docProps/core.xml", "sequence", "fixeddocument",
                                        "page:/Documents/1/Pages/1.fpage", "page:/Documents/1/Pages/2.fpage"}));
    EXPECT_TRUE(result.warnings.empty());
    // After the end the provider keeps answering no part.
    for (ComPtr<IUnknown> part = Next(); part; part = Next()) {}
    // The loop above has already received one null part, so this asks once more past the end.
    EXPECT_FALSE(Next());
}

TEST_F(ProviderTest, PrintTicketsAtEveryLevelAndNotFoundWithout)
{
    Open(PackageBuilder::Basic());
    ComPtr<IUnknown> part;
    // Stops with the sequence held in part. The Next calls below depend on this position: they
    // take the fixed document, page 1 and page 2 in turn.
    while ((part = Next()) && !part.query<IFixedDocumentSequence>()) {}
    ComPtr<IPartPrintTicket> ticket;
    ASSERT_EQ(part.query<IFixedDocumentSequence>()->GetPrintTicket(ticket.put()), S_OK);
    EXPECT_EQ(qvtest::NameOf(ticket.Get()), "/Metadata/Job_PT.xml");
    EXPECT_NE(ReadAll(ticket.Get()).find("PrintTicket"), std::string::npos);
    auto document = Next().query<IFixedDocument>();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->GetPrintTicket(ticket.put()), S_OK);
    EXPECT_EQ(qvtest::NameOf(ticket.Get()), "/Documents/1/Doc_PT.xml");
    auto page1 = Next().query<IFixedPage>();
    EXPECT_EQ(page1->GetPrintTicket(ticket.put()), kNotFound);
    // The pointer held the document's ticket before the call, so this also shows that nothing
    // stale is left after kNotFound.
    EXPECT_FALSE(ticket);
    auto page2 = Next().query<IFixedPage>();
    ASSERT_EQ(page2->GetPrintTicket(ticket.put()), S_OK);
    EXPECT_EQ(qvtest::NameOf(ticket.Get()), "/Documents/1/Page2_PT.xml");
}

TEST_F(ProviderTest, PageListsWhatItsRelationshipsRequireAndFindsPartsByUri)
{
    Open(PackageBuilder::Basic());
    auto page = Page(1);
    ASSERT_TRUE(page);
    // The comparison is by order as well as content, so a change in listing order fails here.
    EXPECT_EQ(Listed(page.Get()),
              (std::vector<std::string>{"/Resources/a.png", "/Resources/font.ttf",
                                        "/Documents/1/Resources/brushes.dict", "/Resources/b.png"}));
    struct Lookup {
        const wchar_t* uri;
        HRESULT result;
        const char* name;
    };
    // Relative URIs start from the page's folder, /Documents/1/Pages: three steps up reach the
    // root, one step up reaches /Documents/1. Names match without regard to case, and the part
    // found keeps the package's spelling. A well-formed URI with no part behind it gives
    // kNotFound, while one that climbs five levels, past the root, gives E_INVALIDARG.
    const Lookup lookups[] = {
        {L"../../../Resources/a.png", S_OK, "/Resources/a.png"},
        {L"/Resources/FONT.TTF", S_OK, "/Resources/font.ttf"},
        {L"../Resources/brushes.dict", S_OK, "/Documents/1/Resources/brushes.dict"},
        {L"/Documents/1/Page2_PT.xml", S_OK, "/Documents/1/Page2_PT.xml"},  // in the package, not listed
        {L"../../../Resources/none.png", kNotFound, ""},
        {L"../../../../../escape.png", E_INVALIDARG, ""},
    };
    for (const auto& lookup : lookups) {
        ComPtr<IUnknown> found;
        EXPECT_EQ(page->GetPagePart(lookup.uri, found.put()), lookup.result) << qvtest::Utf8(lookup.uri);
        if (lookup.result == S_OK) {
            EXPECT_EQ(qvtest::NameOf(found.Get()), lookup.name);
        }
    }
    ComPtr<IUnknown> image;
    ASSERT_EQ(page->GetPagePart(L"../../../Resources/a.png", image.put()), S_OK);
    EXPECT_TRUE(image.query<IPartImage>());
    EXPECT_FALSE(image.query<IPartFont>());
    EXPECT_EQ(ReadAll(image.query<IPartBase>().Get()), std::string("\x89PNG image a", 12));
    ComPtr<IUnknown> font;
    ASSERT_EQ(page->GetPagePart(L"/Resources/font.ttf", font.put()), S_OK);
    ASSERT_TRUE(font.query<IPartFont>());
    CComBSTR fontType;
    // Starts at a value other than the expected one, so Font_Normal can only come from the call.
    // The restriction below is set up the same way.
    EXpsFontOptions options = Font_Obfusticate;
    ASSERT_EQ(font.query<IPartFont>()->GetFontProperties(&fontType, &options), S_OK);
    EXPECT_EQ(options, Font_Normal);
    EXpsFontRestriction restriction = Xps_Restricted_Font_NoEmbedding;
    ASSERT_EQ(font.query<IPartFont2>()->GetFontRestriction(&restriction), S_OK);
    EXPECT_EQ(restriction, Xps_Restricted_Font_Installable);
    ComPtr<IUnknown> dictionary;
    ASSERT_EQ(page->GetPagePart(L"../Resources/brushes.dict", dictionary.put()), S_OK);
    EXPECT_TRUE(dictionary.query<IPartResourceDictionary>());
}

TEST_F(ProviderTest, SetPagePartAddsToWhatThePageLists)
{
    Open(PackageBuilder::Basic());
    auto page1 = Page(1);
    // Page(1) left the provider just past page 1, so the next part is page 2.
    auto page2 = Next().query<IFixedPage>();
    ComPtr<IUnknown> image;
    ASSERT_EQ(page1->GetPagePart(L"/Resources/a.png", image.put()), S_OK);
    EXPECT_EQ(page2->SetPagePart(image.Get()), S_OK);
    EXPECT_EQ(page2->SetPagePart(image.Get()), S_OK);  // once only
    // The font was listed already. The added image goes after it, and appears once although it was
    // set twice.
    EXPECT_EQ(Listed(page2.Get()), (std::vector<std::string>{"/Resources/font.ttf", "/Resources/a.png"}));
    ComPtr<IUnknown> found;
    EXPECT_EQ(page2->GetPagePart(L"../../../Resources/a.png", found.put()), S_OK);
    EXPECT_EQ(page2->SetPagePart(nullptr), E_POINTER);
}

TEST_F(ProviderTest, StreamsSeekBackAndForth)
{
    Open(PackageBuilder::Basic());
    auto page = Page(1);
    ComPtr<IPrintReadStream> stream;
    ASSERT_EQ(page->GetStream(stream.put()), S_OK);
    ULONGLONG position = 0;
    // Seeking to the end reports the stream's length through position.
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
    const ULONGLONG size = position;
    EXPECT_GT(size, 100u);
    ASSERT_EQ(stream->Seek(11, STREAM_SEEK_SET, &position), S_OK);
    char text[4] = {};
    ULONG read = 0;
    BOOL end = FALSE;
    ASSERT_EQ(stream->ReadBytes(text, 3, &read, &end), S_OK);
    EXPECT_EQ(std::string(text, read), "xml");
    EXPECT_FALSE(end);
    ASSERT_EQ(stream->ReadBytes(text, 0, &read, &end), S_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(end) << "reading nothing is not the end";
    // The two reads took 3 bytes and 0 bytes from offset 11, so the position is 14 and three back
    // is 11 again.
    ASSERT_EQ(stream->Seek(-3, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 11u);
    EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, &position), STG_E_SEEKERROR);
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
    ASSERT_EQ(stream->ReadBytes(text, 3, &read, &end), S_OK);
    // Reading at the end succeeds with no bytes and end set. The zero-length read above differs
    // only in leaving end clear.
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(end);
}

// A large part read out of order, as a TIFF decoder reads it: every move, back or forth,
// reads the bytes that are there, whether the part is deflated or stored.
TEST_F(ProviderTest, LargePartsReadInAnyOrder)
{
    std::string image(6 << 20, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Each byte is bits 13 to 20 of the product, so neighbours differ (bytes 0, 1 and 2 are 0,
        // 187 and 119) and a read that is off by a little shows up.
        image[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        PackageBuilder package = PackageBuilder::Basic();
        package.Replace("Resources/a.png", image);
        if (stored) {
            package.Store("Resources/a.png");
        }
        Open(package);
        auto page = Page(1);
        ComPtr<IUnknown> part;
        ASSERT_EQ(page->GetPagePart(L"/Resources/a.png", part.put()), S_OK);
        auto base = part.query<IPartBase>();
        ASSERT_TRUE(base);
        ComPtr<IPrintReadStream> stream;
        ASSERT_EQ(base->GetStream(stream.put()), S_OK);
        // The offsets alternate in direction: close to the end, back to the start, forward to 5
        // MiB, back to 17, forward to 3 MiB.
        for (std::size_t at :
             {image.size() - 10, std::size_t{0}, std::size_t{5 << 20}, std::size_t{17}, std::size_t{3 << 20}}) {
            ULONGLONG position = 0;
            ASSERT_EQ(stream->Seek(static_cast<LONGLONG>(at), STREAM_SEEK_SET, &position), S_OK);
            char bytes[64] = {};
            ULONG read = 0;
            BOOL end = FALSE;
            ASSERT_EQ(stream->ReadBytes(bytes, sizeof bytes, &read, &end), S_OK);
            // 64 bytes, except at the first offset, where 10 remain. That is also the one read
            // that must report the end, as 6291446 + 10 is the whole size of 6291456.
            const std::size_t expected = std::min<std::size_t>(sizeof bytes, image.size() - at);
            ASSERT_EQ(read, expected) << at;
            EXPECT_EQ(std::string(bytes, read), image.substr(at, expected)) << at;
            EXPECT_EQ(end, at + expected >= image.size() ? TRUE : FALSE) << at;
        }
    }
}

// The archive's comment may hold the end record's signature; the real record is the one whose
// comment runs to the end of the file.
TEST_F(ProviderTest, ACommentHoldingTheEndSignatureStillOpens)
{
    // Written and opened by hand, because the fixture's Open would write the package afresh over
    // the patched file.
    PackageBuilder::Basic().Write(m_temp / "in.xps");
    std::string bytes = qvtest::ReadFile(m_temp / "in.xps");
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // The 26 filler bytes leave room for a whole 22-byte record at the false signature. Its
    // comment length would read as "xx", 0x7878 or 30840, far more than the 8 bytes that follow,
    // so it cannot run exactly to the end of the file.
    const std::string comment = std::string("PK\x05\x06", 4) + std::string(26, 'x');
    // Bytes 20 and 21 of the end record hold the comment length, low byte first: 4 + 26 = 30, so
    // the high byte is 0. The comment itself starts at byte 22.
    bytes[end + 20] = static_cast<char>(comment.size());
    bytes[end + 21] = 0;
    bytes.resize(end + 22);
    bytes += comment;
    qvtest::WriteFile(m_temp / "in.xps", bytes);
    ComPtr<IXpsDocumentProvider> provider;
    auto status = qv::pipeline::OpenXpsProvider((m_temp / "in.xps").string(), nullptr, provider.put());
    EXPECT_TRUE(status.ok()) << status.message;
}

TEST_F(ProviderTest, FaultsInsideTheContentAreWarningsOnly)
{
    PackageBuilder package = PackageBuilder::Basic();
    package.Replace("Documents/1/Pages/_rels/2.fpage.rels",
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"F\" Type=\"" +
                        qvtest::kRequired +
                        "\" Target=\"/Resources/font.ttf\"/>"
                        "<Relationship Id=\"G\" Type=\"" +
                        qvtest::kRequired +
                        "\" Target=\"/Resources/gone.png\"/>"
                        "<Relationship Id=\"H\" Type=\"http://example.com/odd\" Target=\"/Resources/a.png\"/>"
                        "</Relationships>");
    Open(package);
    auto page = Page(2);
    ASSERT_TRUE(page);
    // The missing target and the relationship of unknown type are both left out, and the page is
    // still handed out.
    EXPECT_EQ(Listed(page.Get()), std::vector<std::string>{"/Resources/font.ttf"});
    // An exact count, so the rest of the package must raise no warning. The order is fixed too:
    // the missing part first, then the unknown type.
    ASSERT_EQ(m_warnings.size(), 2u);
    EXPECT_NE(m_warnings[0].find("/Resources/gone.png"), std::string::npos) << m_warnings[0];
    EXPECT_NE(m_warnings[1].find("unknown type"), std::string::npos) << m_warnings[1];
}

TEST_F(ProviderTest, JoinsInterleavedPieces)
{
    // The pieces are added out of order and one has its suffix in capitals. Joined by number they
    // give 4 + 5 + 3 = 12 bytes, the same image the basic package holds.
    PackageBuilder package = PackageBuilder::Basic();
    package.Remove("Resources/a.png")
        .Add("Resources/a.png/[1].piece", " imag")
        .Add("Resources/a.png/[0].PIECE", "\x89PNG")
        .Add("Resources/a.png/[2].last.piece", "e a");
    Open(package);
    auto page = Page(1);
    ComPtr<IUnknown> image;
    ASSERT_EQ(page->GetPagePart(L"/Resources/a.png", image.put()), S_OK);
    EXPECT_EQ(ReadAll(image.query<IPartBase>().Get()), std::string("\x89PNG image a", 12));
}

TEST_F(ProviderTest, AFailureStaysAndNamesThePart)
{
    PackageBuilder package = PackageBuilder::Basic();
    package.Remove("Documents/1/Pages/2.fpage");
    Open(package);
    // Page 1 still arrives: the missing page 2 does not fail the job until the provider reaches
    // it.
    ASSERT_TRUE(Page(1));
    ComPtr<IUnknown> part;
    HRESULT hr = m_provider->GetXpsPart(part.put());
    EXPECT_TRUE(FAILED(hr));
    // The provider does not step over the failed page. Asking again gives the same code.
    EXPECT_EQ(m_provider->GetXpsPart(part.put()), hr);
    EXPECT_NE(qv::pipeline::LastErrorText(m_provider.Get()).find("/Documents/1/Pages/2.fpage"), std::string::npos);
}

}  // namespace
