// The consumer: what a pass-through writes, which resources a sent page still needs, a
// converted page taking its source page's slot, and closing from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "PipelineFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using qvtest::PackageBuilder;
using Relationships = std::vector<std::pair<std::string, std::string>>;

// Writes a package into a temporary folder, opens it with the provider, creates the consumer from
// that provider and sends it the parts in the order they are handed out. After CloseSender and a
// finish that keeps the output, the written package is read back into m_out, which the tests
// inspect together with m_warnings. A test can take over the page step through onPage. The tests
// about discarding and send order don't call Run and drive m_provider and m_consumer themselves.
class ConsumerTest : public ::testing::Test {
protected:
    // Plays a filter: every part is sent by its kind, pages through onPage (which sends
    // whatever it likes) when one is given.
    qv::Status Run(const PackageBuilder& package,
                   const std::function<void(IFixedPage*, IXpsDocumentConsumer*)>& onPage = nullptr)
    {
        package.Write(m_temp / "in.xps");
        // The provider and the consumer share this callback, so m_warnings mixes the messages of
        // both.
        auto warn = [this](const std::string& text) { m_warnings.push_back(text); };
        auto status = qv::pipeline::OpenXpsProvider((m_temp / "in.xps").string(), warn, m_provider.put());
        if (!status.ok()) {
            return status;
        }
        status = qv::pipeline::CreateXpsConsumer(Output().string(), m_provider.Get(), warn, m_consumer.put());
        if (!status.ok()) {
            return status;
        }
        for (;;) {
            ComPtr<IUnknown> part;
            // The end of the package is S_OK with a null part, not an error code.
            EXPECT_EQ(m_provider->GetXpsPart(part.put()), S_OK);
            if (!part) {
                break;
            }
            // The kind of a part is found by asking for one interface after another. Whatever
            // answers to none of the four goes out through SendXpsUnknown, so a new kind needs its
            // branch before that last one.
            if (auto document = part.query<IXpsDocument>()) {
                EXPECT_EQ(m_consumer->SendXpsDocument(document.Get()), S_OK);
            } else if (auto sequence = part.query<IFixedDocumentSequence>()) {
                EXPECT_EQ(m_consumer->SendFixedDocumentSequence(sequence.Get()), S_OK);
            } else if (auto fixed = part.query<IFixedDocument>()) {
                EXPECT_EQ(m_consumer->SendFixedDocument(fixed.Get()), S_OK);
            } else if (auto page = part.query<IFixedPage>()) {
                if (onPage) {
                    // With a callback, Run sends no page itself. A page the callback doesn't send
                    // is missing from the output.
                    onPage(page.Get(), m_consumer.Get());
                } else {
                    EXPECT_EQ(m_consumer->SendFixedPage(page.Get()), S_OK);
                }
            } else {
                EXPECT_EQ(m_consumer->SendXpsUnknown(part.Get()), S_OK);
            }
        }
        // Must come before the finish. It is expected to succeed even when a callback has already
        // closed the sender from another thread.
        EXPECT_EQ(m_consumer->CloseSender(), S_OK);
        status = qv::pipeline::FinishXpsConsumer(m_consumer.Get(), qv::pipeline::OutputDisposition::Keep);
        // m_out is refreshed only after a successful finish; after a failed one it still holds
        // what an earlier Run read.
        if (status.ok()) {
            m_out = qvtest::ReadPackage(Output());
        }
        return status;
    }
    fs::path Output() const { return m_temp / "out.xps"; }
    // A missing .rels item and one without relationships both give an empty list, so a test that
    // must tell them apart has to ask m_out.Has as well.
    Relationships RelationshipsOf(const std::string& relsItem) const
    {
        auto found = m_out.bytes.find(relsItem);
        return found == m_out.bytes.end() ? Relationships{} : qvtest::ParseRelationships(relsItem, found->second);
    }
    // Looks first for an entry for the part itself, then for one for its extension, and returns an
    // empty string when there is neither. The part name needs its leading slash. For
    // /Resources/a.png without an entry of its own, the second search uses "png". Both patterns
    // expect ContentType to follow directly after the name or extension attribute.
    std::string ContentTypeOf(const std::string& part) const
    {
        const std::string& types = m_out.bytes.at("[Content_Types].xml");
        std::smatch match;
        if (std::regex_search(types, match, std::regex("PartName=\"" + part + "\" ContentType=\"([^\"]+)\""))) {
            return match[1];
        }
        std::string extension = part.substr(part.rfind('.') + 1);
        if (std::regex_search(types, match, std::regex("Extension=\"" + extension + "\" ContentType=\"([^\"]+)\""))) {
            return match[1];
        }
        return {};
    }

    qvtest::TempDir m_temp;
    ComPtr<IXpsDocumentProvider> m_provider;
    ComPtr<IXpsDocumentConsumer> m_consumer;
    std::vector<std::string> m_warnings;
    qvtest::PackageContents m_out;
};

// The stream has to take all the bytes in one call; a short write fails the test rather than being
// continued.
void WriteAll(IPrintWriteStream* stream, const std::string& bytes)
{
    ULONG written = 0;
    EXPECT_EQ(stream->WriteBytes(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    EXPECT_EQ(written, bytes.size());
}

TEST_F(ConsumerTest, PassThroughWritesEveryUsedPartOnceWithItsRelationships)
{
    ASSERT_TRUE(Run(PackageBuilder::Basic()).ok());
    // Parts come in send order; the lists and the content types, known last, come last.
    auto at = [&](const std::string& item) { return std::find(m_out.names.begin(), m_out.names.end(), item); };
    // Page 1 before page 2 before the document that lists them: the document part can be written
    // only when its last page is known.
    EXPECT_LT(at("docProps/core.xml"), at("Documents/1/Pages/1.fpage"));
    EXPECT_LT(at("Documents/1/Pages/1.fpage"), at("Documents/1/Pages/2.fpage"));
    EXPECT_LT(at("Documents/1/Pages/2.fpage"), at("Documents/1/FixedDocument.fdoc"));
    EXPECT_EQ(m_out.names.back(), "[Content_Types].xml");
    for (const char* item :
         {"_rels/.rels", "docProps/core.xml", "FixedDocumentSequence.fdseq", "Metadata/Job_PT.xml",
          "Documents/1/FixedDocument.fdoc", "Documents/1/Doc_PT.xml", "Documents/1/Pages/1.fpage", "Resources/a.png",
          "Resources/b.png", "Resources/font.ttf", "Documents/1/Resources/brushes.dict", "Documents/1/Pages/2.fpage",
          "Documents/1/Page2_PT.xml"}) {
        EXPECT_TRUE(m_out.Has(item)) << item;
    }
    // Both pages use this font, yet it may be stored only once.
    EXPECT_EQ(std::count(m_out.names.begin(), m_out.names.end(), "Resources/font.ttf"), 1);
    // The comparison depends on order. Here and in the page lists below, the expected entries
    // ascend by target in byte order, which puts the capital F of FixedDocumentSequence before the
    // small d of docProps.
    EXPECT_EQ(
        RelationshipsOf("_rels/.rels"),
        (Relationships{{"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation", "/FixedDocumentSequence.fdseq"},
                       {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                        "/docProps/core.xml"}}));
    // b.png is drawn only by a brush inside the dictionary, but the page must list it too: what a
    // dictionary needs counts as needed by the page that uses it.
    EXPECT_EQ(RelationshipsOf("Documents/1/Pages/_rels/1.fpage.rels"),
              (Relationships{{qvtest::kRequired, "/Documents/1/Resources/brushes.dict"},
                             {qvtest::kRequired, "/Resources/a.png"},
                             {qvtest::kRequired, "/Resources/b.png"},
                             {qvtest::kRequired, "/Resources/font.ttf"}}));
    EXPECT_EQ(
        RelationshipsOf("Documents/1/Pages/_rels/2.fpage.rels"),
        (Relationships{{qvtest::kTicket, "/Documents/1/Page2_PT.xml"}, {qvtest::kRequired, "/Resources/font.ttf"}}));
    EXPECT_EQ(RelationshipsOf("_rels/FixedDocumentSequence.fdseq.rels"),
              (Relationships{{qvtest::kTicket, "/Metadata/Job_PT.xml"}}));
    // Relationship ids of the input are kept.
    EXPECT_NE(m_out.bytes["Documents/1/Pages/_rels/1.fpage.rels"].find("Id=\"D\""), std::string::npos);
    const std::string& document = m_out.bytes["Documents/1/FixedDocument.fdoc"];
    // Page 1 keeps its size and link target and page 2 stays a bare entry, so the consumer carries
    // over each entry's attributes and children and not just its Source.
    EXPECT_NE(document.find("<PageContent Source=\"Pages/1.fpage\" Width=\"816\" Height=\"1056\">"
                            "<PageContent.LinkTargets><LinkTarget Name=\"first\"/></PageContent.LinkTargets>"
                            "</PageContent><PageContent Source=\"Pages/2.fpage\"/>"),
              std::string::npos)
        << document;
    struct Typed {
        const char* part;
        const char* type;
    };
    // core.xml and Job_PT.xml share an extension but have different types, so at least one of them
    // needs an entry under its own name. ContentTypeOf looks for such an entry first.
    for (const Typed& typed :
         {Typed{"/Resources/font.ttf", "application/vnd.ms-opentype"}, Typed{"/Resources/a.png", "image/png"},
          Typed{"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
          Typed{"/Metadata/Job_PT.xml", "application/vnd.ms-printing.printticket+xml"},
          Typed{"/Documents/1/Pages/2.fpage", "application/vnd.ms-package.xps-fixedpage+xml"}}) {
        EXPECT_EQ(ContentTypeOf(typed.part), typed.type) << typed.part;
    }
}

TEST_F(ConsumerTest, LeavesOutResourcesNoSentPageReferences)
{
    // Page 2 lists unused.png in its relationships, but its markup doesn't draw it. Being listed
    // is not enough: the image and its relationship must both be dropped. The replaced list has no
    // ticket either, which is why only the font is expected below.
    PackageBuilder package = PackageBuilder::Basic();
    package.Add("Resources/unused.png", "never drawn")
        .Replace("Documents/1/Pages/_rels/2.fpage.rels",
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"F\" Type=\"" +
                     qvtest::kRequired +
                     "\" Target=\"/Resources/font.ttf\"/>"
                     "<Relationship Id=\"U\" Type=\"" +
                     qvtest::kRequired +
                     "\" Target=\"/Resources/unused.png\"/>"
                     "</Relationships>");
    ASSERT_TRUE(Run(package).ok());
    EXPECT_FALSE(m_out.Has("Resources/unused.png"));
    EXPECT_EQ(RelationshipsOf("Documents/1/Pages/_rels/2.fpage.rels"),
              (Relationships{{qvtest::kRequired, "/Resources/font.ttf"}}));
}

// A long document's page list is written back whole and in order, each Source as the input
// wrote it (relative, absolute, through "." and "..", in another case than the package's),
// past the part the consumer buffers.
TEST_F(ConsumerTest, LongPageListKeepsEverySourceAsWritten)
{
    PackageBuilder package = PackageBuilder::Basic();
    // All five forms lead from /Documents/1/FixedDocument.fdoc to the same folder. Page 3 gets
    // "./Pages/3.fpage", page 4 "PAGES/4.fpage", page 5 "Pages/5.fpage", page 6 the absolute form
    // and page 7 the one through "..". The PAGES form is found only if part names are compared
    // without regard to case.
    const char* forms[] = {"Pages/{}.fpage", "/Documents/1/Pages/{}.fpage", "../1/Pages/{}.fpage", "./Pages/{}.fpage",
                           "PAGES/{}.fpage"};
    std::string list = "<PageContent Source=\"Pages/1.fpage\"/><PageContent Source=\"Pages/2.fpage\"/>";
    // Starts at 3 because the basic package already holds pages 1 and 2.
    for (int page = 3; page <= 2500; ++page) {
        std::string source = forms[page % 5];
        source.replace(source.find("{}"), 2, std::to_string(page));
        // Every seventh page also has a Width, so entries with and without extra attributes are
        // mixed through the list.
        list += "<PageContent Source=\"" + source + "\"" + (page % 7 == 0 ? " Width=\"10\"" : "") + "/>";
        package.Add("Documents/1/Pages/" + std::to_string(page) + ".fpage",
                    "<FixedPage xmlns=\"" + qvtest::kMsXps + "\" Width=\"816\" Height=\"1056\"/>");
    }
    package.Replace("Documents/1/FixedDocument.fdoc",
                    "<FixedDocument xmlns=\"" + qvtest::kMsXps + "\">" + list + "</FixedDocument>");
    ASSERT_TRUE(Run(package).ok());
    // Guards the test itself: the shortest entry has 37 characters, so 2500 entries come to at
    // least 92,500, well over 65,536. With fewer pages the list might no longer outgrow the
    // buffer.
    ASSERT_GT(list.size(), 64u * 1024);
    // Compared inside EXPECT_TRUE, so that a mismatch doesn't print both of these very long
    // strings. The output starts with an XML declaration, although the input markup had none.
    EXPECT_TRUE(m_out.bytes["Documents/1/FixedDocument.fdoc"] ==
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><FixedDocument xmlns=\"" + qvtest::kMsXps + "\">" + list +
                    "</FixedDocument>");
}

// A page that names the package's own parts as images (by its markup and by a relationship):
// those names are never resources, and the output holds each name once and opens again.
TEST_F(ConsumerTest, PackageReservedNamesAreNeverResources)
{
    // The consumer writes each of these three itself. The last one exists because the document has
    // a ticket, which needs a relationship.
    for (const std::string reserved :
         {"/[Content_Types].xml", "/_rels/.rels", "/Documents/1/_rels/FixedDocument.fdoc.rels"}) {
        SCOPED_TRACE(reserved);
        PackageBuilder package = PackageBuilder::Basic();
        package
            .Replace("Documents/1/Pages/2.fpage",
                     "<FixedPage xmlns=\"" + qvtest::kMsXps +
                         "\" Width=\"816\" Height=\"1056\"><Path Data=\"M 0,0 L 1,1\">"
                         "<Path.Fill><ImageBrush ImageSource=\"" +
                         reserved +
                         "\" Viewbox=\"0,0,1,1\" ViewboxUnits=\"Absolute\" "
                         "Viewport=\"0,0,1,1\" ViewportUnits=\"Absolute\"/></Path.Fill></Path></FixedPage>")
            .Replace("Documents/1/Pages/_rels/2.fpage.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"X\" Type=\"" +
                         qvtest::kRequired + "\" Target=\"" + reserved +
                         "\"/>"
                         "</Relationships>");
        // Warnings pile up over all runs of one fixture, so each round starts with an empty list.
        m_warnings.clear();
        ASSERT_TRUE(Run(package).ok());
        // Part names start with a slash and zip items don't: "/_rels/.rels" is stored as
        // "_rels/.rels".
        const std::string item = reserved.substr(1);
        EXPECT_EQ(std::count(m_out.names.begin(), m_out.names.end(), item), 1) << "one entry of a name";
        // The reserved name was the only relationship page 2 had left, so nothing may remain.
        EXPECT_TRUE(RelationshipsOf("Documents/1/Pages/_rels/2.fpage.rels").empty());
        // Opening the output with the provider shows that it accepts what the consumer wrote.
        ComPtr<IXpsDocumentProvider> again;
        EXPECT_TRUE(qv::pipeline::OpenXpsProvider(Output().string(), nullptr, again.put()).ok());
    }
}

// When the markup breaks off, the consumer can't tell which resources the page draws. It then
// keeps everything the page lists instead of dropping a part that may be needed, and adds a
// warning.
TEST_F(ConsumerTest, PageMarkupThatDoesNotParseKeepsEveryListedPart)
{
    PackageBuilder package = PackageBuilder::Basic();
    package.Replace("Documents/1/Pages/2.fpage", "<FixedPage xmlns=\"" + qvtest::kMsXps + "\"><Glyphs");
    ASSERT_TRUE(Run(package).ok());
    EXPECT_TRUE(m_out.Has("Documents/1/Pages/2.fpage"));
    // The two are the page's own ticket and the shared font.
    EXPECT_EQ(RelationshipsOf("Documents/1/Pages/_rels/2.fpage.rels").size(), 2u);
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_NE(m_warnings[0].find("/Documents/1/Pages/2.fpage"), std::string::npos) << m_warnings[0];
}

// What the page converter does: a new page beside the source, a new image attached to the
// source page, the source page's parts copied over, and the new page sent in its place.
TEST_F(ConsumerTest, ConvertedPageTakesTheSourcePageSlot)
{
    // Page 2 goes through unchanged and only page 1 is converted. An ASSERT in here leaves just
    // the callback; Run goes on with the next part.
    auto convert = [](IFixedPage* page, IXpsDocumentConsumer* consumer) {
        if (qvtest::NameOf(page) != "/Documents/1/Pages/1.fpage") {
            EXPECT_EQ(consumer->SendFixedPage(page), S_OK);
            return;
        }
        ComPtr<IFixedPage> newPage;
        ComPtr<IPrintWriteStream> pageStream;
        // A name without a leading slash lands in the folder of the source page, as the NameOf
        // check shows. One with a slash, such as /0A1B2C3D.png below, counts from the package
        // root.
        ASSERT_EQ(consumer->GetNewEmptyPart(L"Resolutionfilter__1.xaml", IID_IFixedPage, newPage.put_void(),
                                            pageStream.put()),
                  S_OK);
        EXPECT_EQ(qvtest::NameOf(newPage.Get()), "/Documents/1/Pages/Resolutionfilter__1.xaml");
        // The page stream stays open while the images are created and filled, so the consumer has
        // to keep several new parts apart at the same time.
        WriteAll(pageStream.Get(), "<FixedPage xmlns=\"" + qvtest::kMsXps + "\" Width=\"816\" Height=\"1056\">");
        ComPtr<IPartImage> image;
        ComPtr<IPrintWriteStream> imageStream;
        ASSERT_EQ(consumer->GetNewEmptyPart(L"/0A1B2C3D.png", IID_IPartImage, image.put_void(), imageStream.put()),
                  S_OK);
        WriteAll(imageStream.Get(), "converted image");
        imageStream->Close();
        // Close is final: a later write is refused and can't change the finished part.
        EXPECT_EQ(imageStream->WriteBytes("x", 1, nullptr), E_ACCESSDENIED);
        EXPECT_EQ(image->SetImageContent(L"image/png"), S_OK);
        // Attached to the source page and not to the new one. It reaches the new page through the
        // copy loop below.
        EXPECT_EQ(page->SetPagePart(image.Get()), S_OK);
        // A new image the filter forgot to attach is still found by the page's markup.
        ComPtr<IPartImage> forgotten;
        ComPtr<IPrintWriteStream> forgottenStream;
        ASSERT_EQ(
            consumer->GetNewEmptyPart(L"/forgotten.png", IID_IPartImage, forgotten.put_void(), forgottenStream.put()),
            S_OK);
        WriteAll(forgottenStream.Get(), "forgotten image");
        forgottenStream->Close();
        // Here the image is named in the short form inside an attribute value, not in an
        // ImageSource attribute. The consumer has to recognise both spellings to find what a page
        // needs.
        WriteAll(pageStream.Get(), "<Glyphs Fill=\"{ImageBrush /forgotten.png}\"/>");
        // One image is named from the root and one relative to the page. From /Documents/1/Pages/,
        // three steps up reach the root, so the second is /Resources/a.png.
        WriteAll(pageStream.Get(),
                 "<Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush ImageSource=\"/0A1B2C3D.png\"/></Path.Fill></Path>"
                 "<Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush ImageSource=\"../../../Resources/a.png\"/>"
                 "</Path.Fill></Path></FixedPage>");
        pageStream->Close();
        ComPtr<IXpsPartIterator> parts;
        ASSERT_EQ(page->GetXpsPartIterator(parts.put()), S_OK);
        // Copies every part of the source page, also the dictionary and the font that the new
        // markup no longer draws. That does no harm, because the consumer writes only what the
        // markup of a sent page uses.
        for (parts->Reset(); !parts->IsDone(); parts->Next()) {
            BSTR uri = nullptr;
            ComPtr<IUnknown> part;
            ASSERT_EQ(parts->Current(&uri, part.put()), S_OK);
            EXPECT_EQ(newPage->SetPagePart(part.Get()), S_OK);
            // Current hands over a BSTR on each step, and the caller has to free it.
            SysFreeString(uri);
        }
        EXPECT_EQ(consumer->SendFixedPage(newPage.Get()), S_OK);
    };
    ASSERT_TRUE(Run(PackageBuilder::Basic(), convert).ok());
    // The source page was never sent, so it must not be in the output, even though the provider
    // handed it out.
    EXPECT_FALSE(m_out.Has("Documents/1/Pages/1.fpage"));
    EXPECT_TRUE(m_out.Has("Documents/1/Pages/Resolutionfilter__1.xaml"));
    EXPECT_EQ(m_out.bytes["0A1B2C3D.png"], "converted image");
    // The dictionary and its image are no longer drawn; the font is, by page 2.
    EXPECT_FALSE(m_out.Has("Documents/1/Resources/brushes.dict"));
    EXPECT_FALSE(m_out.Has("Resources/b.png"));
    EXPECT_TRUE(m_out.Has("Resources/font.ttf"));
    // Three ways to the same list: an image attached by the filter, one taken over from the source
    // page and one found only in the markup.
    EXPECT_EQ(RelationshipsOf("Documents/1/Pages/_rels/Resolutionfilter__1.xaml.rels"),
              (Relationships{{qvtest::kRequired, "/0A1B2C3D.png"},
                             {qvtest::kRequired, "/Resources/a.png"},
                             {qvtest::kRequired, "/forgotten.png"}}));
    EXPECT_EQ(m_out.bytes["forgotten.png"], "forgotten image");
    // The new page takes over page 1's entry with its size and link targets. Only the Source
    // changes, and it is written as an absolute name.
    EXPECT_NE(m_out.bytes["Documents/1/FixedDocument.fdoc"].find(
                  "<PageContent Source=\"/Documents/1/Pages/Resolutionfilter__1.xaml\" Width=\"816\" Height=\"1056\">"
                  "<PageContent.LinkTargets>"),
              std::string::npos);
    EXPECT_EQ(ContentTypeOf("/Documents/1/Pages/Resolutionfilter__1.xaml"),
              "application/vnd.ms-package.xps-fixedpage+xml");
    EXPECT_EQ(ContentTypeOf("/0A1B2C3D.png"), "image/png");
}

// What the host does with --set: the page's ticket is replaced, under the same name, by
// one it wrote; the output holds the new ticket and the page keeps its relationship.
TEST_F(ConsumerTest, ReplacedPrintTicketIsWrittenUnderItsName)
{
    ASSERT_TRUE(Run(PackageBuilder::Basic(), [](IFixedPage* page, IXpsDocumentConsumer* consumer) {
                    ComPtr<IPartPrintTicket> old;
                    // A page for which GetPrintTicket fails has nothing to replace and is sent as
                    // it is.
                    if (SUCCEEDED(page->GetPrintTicket(old.put()))) {
                        ComPtr<IPartPrintTicket> ticket;
                        ComPtr<IPrintWriteStream> stream;
                        // Asks for a new part under a name the input package already uses. This
                        // has to succeed, and the new bytes must win over the old ones in the
                        // output.
                        ASSERT_EQ(consumer->GetNewEmptyPart(qvtest::Wide(qvtest::NameOf(old.Get())).c_str(),
                                                            IID_IPartPrintTicket, ticket.put_void(), stream.put()),
                                  S_OK);
                        WriteAll(stream.Get(), "<psf:PrintTicket changed=\"yes\"/>");
                        stream->Close();
                        // Has to happen before the page is sent, so that the page goes out with
                        // the new ticket.
                        EXPECT_EQ(page->SetPrintTicket(ticket.Get()), S_OK);
                    }
                    EXPECT_EQ(consumer->SendFixedPage(page), S_OK);
                }).ok());
    EXPECT_EQ(m_out.bytes["Documents/1/Page2_PT.xml"], "<psf:PrintTicket changed=\"yes\"/>");
    // The relationship keeps its id "P" from the input although the part behind it was replaced.
    EXPECT_NE(m_out.bytes["Documents/1/Pages/_rels/2.fpage.rels"].find("Id=\"P\""), std::string::npos);
    EXPECT_EQ(ContentTypeOf("/Documents/1/Page2_PT.xml"), "application/vnd.ms-printing.printticket+xml");
}

TEST_F(ConsumerTest, NewPartsOfEveryKindAndNamesThatLeaveThePackage)
{
    // The callback runs for both pages, and both lie in the same folder. Each good name is
    // therefore asked for twice, and each bad one must be refused both times.
    ASSERT_TRUE(
        Run(PackageBuilder::Basic(), [](IFixedPage* page, IXpsDocumentConsumer* consumer) {
            struct Kind {
                const IID& iid;
                const wchar_t* name;
            };
            for (const Kind& kind :
                 {Kind{IID_IPartFont, L"new.ttf"}, Kind{IID_IPartResourceDictionary, L"new.dict"},
                  Kind{IID_IPartColorProfile, L"new.icc"}, Kind{IID_IPartPrintTicket, L"new_PT.xml"}}) {
                ComPtr<IUnknown> part;
                ComPtr<IPrintWriteStream> stream;
                EXPECT_EQ(consumer->GetNewEmptyPart(kind.name, kind.iid, part.put_void(), stream.put()), S_OK);
                // The new object has to answer for the interface it was created with, not just for
                // IUnknown.
                ComPtr<IUnknown> same;
                EXPECT_EQ(part->QueryInterface(kind.iid, same.put_void()), S_OK);
            }
            // From the page's folder three steps up reach the root, so the fourth in the first
            // name would leave the package. The others have a backslash, a drive colon, a dot at
            // the end, an empty segment, or nothing at all.
            for (const wchar_t* bad : {L"../../../../x.png", L"a\\b.png", L"C:/x.png", L"/x.png.", L"/a//b.png", L""}) {
                ComPtr<IUnknown> part;
                ComPtr<IPrintWriteStream> stream;
                EXPECT_EQ(consumer->GetNewEmptyPart(bad, IID_IPartImage, part.put_void(), stream.put()), E_INVALIDARG)
                    << qvtest::Utf8(bad);
                // After a refusal both out pointers must be null, so a caller can't go on with
                // half a result.
                EXPECT_FALSE(part);
                EXPECT_FALSE(stream);
            }
            EXPECT_EQ(consumer->SendFixedPage(page), S_OK);
        }).ok());
    // Parts no page references are not written.
    EXPECT_FALSE(m_out.Has("Documents/1/Pages/new.ttf"));
}

TEST_F(ConsumerTest, PiecedPartIsWrittenWhole)
{
    // The image is stored in two pieces instead of one item, and the relationships still name it
    // as /Resources/a.png. The provider and the consumer together have to join the pieces in
    // number order.
    PackageBuilder package = PackageBuilder::Basic();
    package.Remove("Resources/a.png")
        .Add("Resources/a.png/[0].piece", "\x89PNG")
        .Add("Resources/a.png/[1].last.piece", " image a");
    ASSERT_TRUE(Run(package).ok());
    // Four bytes from the first piece and eight from the second make twelve. The hex escape ends
    // at the P, which is no hex digit.
    EXPECT_EQ(m_out.bytes["Resources/a.png"], std::string("\x89PNG image a", 12));
    // The output must hold the joined part only, with no piece names left over.
    for (const auto& name : m_out.names) {
        EXPECT_EQ(name.find("piece"), std::string::npos) << name;
    }
}

// Each page starts a thread that closes the sender while the test keeps sending. The first page
// can meet the close at any point; by the second page the sender is already closed, and closing
// again must still succeed.
TEST_F(ConsumerTest, CloseSenderIsIdempotentAndSafeDuringSends)
{
    // Atomic because both threads use it. The two counters need no such care, as only the sending
    // thread touches them.
    std::atomic<bool> closing{false};
    std::thread closer;
    int sent = 0, refused = 0;
    auto status = Run(PackageBuilder::Basic(), [&](IFixedPage* page, IXpsDocumentConsumer* consumer) {
        // The assignment is allowed only because the thread of the previous page was joined;
        // assigning to a thread that is still joinable ends the process.
        closer = std::thread([&, consumer] {
            closing = true;
            EXPECT_EQ(consumer->CloseSender(), S_OK);
            EXPECT_EQ(consumer->CloseSender(), S_OK);
        });
        // Waits until the closing thread runs, so that the sends below can overlap with the close.
        // The flag is never reset, so on the second page this doesn't wait.
        while (!closing) {}
        for (int i = 0; i < 200; ++i) {
            HRESULT hr = consumer->SendFixedPage(page);
            (SUCCEEDED(hr) ? sent : refused) += 1;
            // How many sends succeed depends on timing and isn't checked; each one must either
            // succeed or fail with this one code.
            EXPECT_TRUE(SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(5023)) << std::hex << hr;
        }
        // After the join, CloseSender has certainly returned, so the next send has a definite
        // answer.
        closer.join();
        // Whether or not a send met the close, every send after it is refused.
        EXPECT_EQ(consumer->SendFixedPage(page), HRESULT_FROM_WIN32(5023));
    });
    // Refused sends don't spoil the output: it can still be finished and kept.
    EXPECT_TRUE(status.ok()) << status.message;
    // Two pages with 200 sends each. The extra send after each join isn't counted.
    EXPECT_EQ(sent + refused, 400);
    EXPECT_NE(qv::pipeline::LastErrorText(m_consumer.Get()).find("after CloseSender"), std::string::npos);
    ComPtr<IUnknown> part;
    ComPtr<IPrintWriteStream> stream;
    // The close also stops the creation of new parts, not just sends.
    EXPECT_EQ(m_consumer->GetNewEmptyPart(L"/late.png", IID_IPartImage, part.put_void(), stream.put()),
              HRESULT_FROM_WIN32(5023));
}

TEST_F(ConsumerTest, DiscardLeavesNoFileAndFinishHappensOnce)
{
    PackageBuilder::Basic().Write(m_temp / "in.xps");
    ASSERT_TRUE(qv::pipeline::OpenXpsProvider((m_temp / "in.xps").string(), nullptr, m_provider.put()).ok());
    ASSERT_TRUE(qv::pipeline::CreateXpsConsumer(Output().string(), m_provider.Get(), nullptr, m_consumer.put()).ok());
    // Takes three parts and sends only a sequence found among them, so the output is discarded
    // while the document is incomplete.
    for (int i = 0; i < 3; ++i) {
        ComPtr<IUnknown> part;
        ASSERT_EQ(m_provider->GetXpsPart(part.put()), S_OK);
        if (auto sequence = part.query<IFixedDocumentSequence>()) {
            ASSERT_EQ(m_consumer->SendFixedDocumentSequence(sequence.Get()), S_OK);
        }
    }
    EXPECT_EQ(m_consumer->CloseSender(), S_OK);
    EXPECT_TRUE(qv::pipeline::FinishXpsConsumer(m_consumer.Get(), qv::pipeline::OutputDisposition::Discard).ok());
    // The discard used up the one finish. A later Keep fails and must not bring the file back.
    EXPECT_FALSE(qv::pipeline::FinishXpsConsumer(m_consumer.Get(), qv::pipeline::OutputDisposition::Keep).ok());
    EXPECT_FALSE(fs::exists(Output()));
    EXPECT_FALSE(qv::pipeline::FinishXpsConsumer(nullptr, qv::pipeline::OutputDisposition::Keep).ok());
}

TEST_F(ConsumerTest, OrderOfSendsIsChecked)
{
    PackageBuilder::Basic().Write(m_temp / "in.xps");
    ASSERT_TRUE(qv::pipeline::OpenXpsProvider((m_temp / "in.xps").string(), nullptr, m_provider.put()).ok());
    ASSERT_TRUE(qv::pipeline::CreateXpsConsumer(Output().string(), m_provider.Get(), nullptr, m_consumer.put()).ok());
    ComPtr<IFixedDocument> document;
    ComPtr<IFixedPage> page;
    // Runs through the whole package without sending anything and keeps the first document and the
    // first page. Both have to stay usable after later parts were taken.
    for (ComPtr<IUnknown> part; SUCCEEDED(m_provider->GetXpsPart(part.put())) && part;) {
        if (!document) {
            document = part.query<IFixedDocument>();
        }
        if (!page) {
            page = part.query<IFixedPage>();
        }
    }
    // Nothing has been sent yet, so neither a page nor a document has anything to belong to. A
    // null page gives E_POINTER instead, which shows that the pointer is checked before the order.
    EXPECT_EQ(m_consumer->SendFixedPage(page.Get()), E_UNEXPECTED);
    EXPECT_EQ(m_consumer->SendFixedDocument(document.Get()), E_UNEXPECTED);
    EXPECT_EQ(m_consumer->SendFixedPage(nullptr), E_POINTER);
    m_consumer->CloseSender();
    // Without a sequence there is no valid package, so even Keep fails, says why and leaves no
    // file.
    auto status = qv::pipeline::FinishXpsConsumer(m_consumer.Get(), qv::pipeline::OutputDisposition::Keep);
    EXPECT_NE(status.message.find("no fixed document sequence"), std::string::npos);
    EXPECT_FALSE(fs::exists(Output()));
}

}  // namespace
