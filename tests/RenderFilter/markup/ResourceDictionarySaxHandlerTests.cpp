// What the dictionary handler records: markup, image brush spans and transforms, relative
// URIs of dictionary parts made relative to the page.
#include <gtest/gtest.h>

#include "MarkupFakes.h"
#include "RenderFilter/markup/ResourceDictionarySaxHandler.h"
#include "RenderFilter/markup/SaxParse.h"

namespace quilvane {
namespace {

using namespace markuptest;

// What a parse leaves behind: its result and the scopes that the handler filled. The result starts
// as a failure, so a parse that was not run cannot pass for a success. The scopes are shared with
// the handler and can be read after it is gone.
struct Recorded {
    HRESULT hr = E_FAIL;
    std::shared_ptr<ResourceScopes> scopes = std::make_shared<ResourceScopes>();

    // Looks in the last scope alone, so one must have been pushed before. The returned reference
    // stays tied to the scopes and must not outlive this object.
    const ResourceEntry& operator[](const wchar_t* key) const { return scopes->back().at(key); }
};

// Parses the markup as a dictionary part of its own: the true flag selects that mode, and the
// folder is what relative URIs get as a prefix. The result is handed back unchecked, because one
// of the callers expects a failure.
Recorded RecordPart(const std::string& markup, FakePage* page, const std::wstring& folder)
{
    Recorded recorded;
    // The scope must exist before parsing, as the entries are read back from the last one.
    recorded.scopes->emplace_back();
    ComPtr<ResourceDictionarySaxHandler> handler;
    // Attach takes over the reference that the new object starts with. Plain assignment would add
    // a second one and leak the handler.
    handler.Attach(new ResourceDictionarySaxHandler(page, recorded.scopes, true, folder));
    ComPtr<FakeReadStream> stream;
    stream.Attach(new FakeReadStream(markup));
    recorded.hr = ParseMarkup(stream.Get(), handler.Get());
    return recorded;
}

// Cuts a recorded span out of an entry's markup. Offsets and lengths count wide characters, not
// bytes, and are 64 bits wide, hence the casts for 32-bit builds.
std::wstring Span(const ResourceEntry& entry, std::uint64_t offset, std::uint64_t length)
{
    return entry.markup.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// One dictionary covers each kind of value that can hold a URI. The folder is Resources/, so
// img.png must come out as Resources/img.png, the name as seen from the page that will receive the
// copied markup.
TEST(ResourceDictionarySaxHandlerTests, RecordsEntriesOfADictionaryPart)
{
    ComPtr<FakePage> page;
    page.Attach(new FakePage(L"/Pages/1.fpage", ""));
    const Recorded r = RecordPart(
        R"(<ResourceDictionary xmlns="http://schemas.microsoft.com/xps/2005/06" xmlns:x="urn:x">)"
        R"(<ImageBrush x:Key="b" Viewport="0,0,10,10" ImageSource="img.png" Viewbox="0,0,20,20"/>)"
        R"(<ImageBrush x:Key="abs" ImageSource="/img.png" Viewbox="0,0,1,1" Viewport="0,0,1,1"/>)"
        R"(<ImageBrush x:Key="scheme" ImageSource="http://host/img.png" Viewbox="0,0,1,1" Viewport="0,0,1,1"/>)"
        R"(<ImageBrush x:Key="ccb" ImageSource=" {ColorConvertedBitmap img.png  p.icc} " Viewbox="0,0,1,1" Viewport="0,0,1,1"/>)"
        R"(<SolidColorBrush x:Key="cc" Color="ContextColor p.icc 1,0,0,0"/>)"
        R"(<Glyphs x:Key="g" FontUri="f.ttf" UnicodeString="&lt;"/>)"
        R"(<VisualBrush x:Key="v" Viewbox="0,0,1,1" Viewport="0,0,1,1"><VisualBrush.Visual><Canvas RenderTransform="3,0,0,3,0,0"><Path Fill="{StaticResource b}" Data="M0,0"/></Canvas></VisualBrush.Visual></VisualBrush>)"
        R"(<MatrixTransform x:Key="m" Matrix="2,0,0,2,0,0"/>)"
        R"(<ResourceDictionary Source="never.dict"><SolidColorBrush x:Key="inner" Color="#FF000000"/></ResourceDictionary>)"
        R"(</ResourceDictionary>)",
        page.Get(), L"Resources/");
    ASSERT_EQ(r.hr, S_OK);

    const ResourceEntry& b = r[L"b"];
    EXPECT_EQ(b.name, L"ImageBrush");
    // The recorded text is what gets pasted into a page: it has no x:Key, its attributes are in a
    // fixed order and its end tag is explicit.
    EXPECT_EQ(
        b.markup,
        L"<ImageBrush ImageSource=\"Resources/img.png\" Viewbox=\"0,0,20,20\" Viewport=\"0,0,10,10\"></ImageBrush>");
    ASSERT_EQ(b.imageBrushes.size(), 1u);
    // The spans cover the bare value without its quotes, and they are measured after the folder
    // was added. Offsets taken from the original text would cut in the wrong place.
    EXPECT_EQ(Span(b, b.imageBrushes[0].sourceOffset, b.imageBrushes[0].sourceLength), L"Resources/img.png");
    EXPECT_EQ(Span(b, b.imageBrushes[0].viewboxOffset, b.imageBrushes[0].viewboxLength), L"0,0,20,20");
    REAL elements[6];
    b.imageBrushes[0].transform->GetElements(elements);
    // The Viewport of 10 over the Viewbox of 20 gives 0.5.
    EXPECT_FLOAT_EQ(elements[0], 0.5f);

    // A name with a leading slash or a scheme does not depend on the folder, so it must stay
    // without a prefix.
    EXPECT_NE(r[L"abs"].markup.find(L"ImageSource=\"/img.png\""), std::wstring::npos);
    EXPECT_NE(r[L"scheme"].markup.find(L"ImageSource=\"http://host/img.png\""), std::wstring::npos);
    // Both names inside the braces are relative and both get the folder. The outer spaces go, but
    // the double space between the names stays, unlike in the page handler's own output.
    EXPECT_NE(r[L"ccb"].markup.find(L"ImageSource=\"{ColorConvertedBitmap Resources/img.png  Resources/p.icc}\""),
              std::wstring::npos);
    // In a context colour the profile name is the URI; the channel values after it stay untouched.
    EXPECT_EQ(r[L"cc"].markup, L"<SolidColorBrush Color=\"ContextColor Resources/p.icc 1,0,0,0\"></SolidColorBrush>");
    // The reader delivers the text as a plain less-than sign, so it must be escaped again when
    // recorded.
    EXPECT_EQ(r[L"g"].markup, L"<Glyphs FontUri=\"Resources/f.ttf\" UnicodeString=\"&lt;\"></Glyphs>");

    const ResourceEntry& v = r[L"v"];
    // The reference to b is resolved while v is being recorded: the Fill attribute becomes a
    // Path.Fill element holding b's finished markup. This needs b to stand before v in the
    // dictionary.
    EXPECT_EQ(v.markup, L"<VisualBrush Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"><VisualBrush.Visual><Canvas "
                        L"RenderTransform=\"3,0,0,3,0,0\"><Path Data=\"M0,0\"><Path.Fill>" +
                            b.markup + L"</Path.Fill></Path></Canvas></VisualBrush.Visual></VisualBrush>");
    // The image inside the pasted brush gets a record in v too, so a page using v can replace it
    // without parsing v's markup again.
    ASSERT_EQ(v.imageBrushes.size(), 1u);
    // The copied offsets must be moved by the position at which b was pasted. With b's own
    // offsets, these spans would cut into v's opening tags.
    EXPECT_EQ(Span(v, v.imageBrushes[0].sourceOffset, v.imageBrushes[0].sourceLength), L"Resources/img.png");
    EXPECT_EQ(Span(v, v.imageBrushes[0].viewboxOffset, v.imageBrushes[0].viewboxLength), L"0,0,20,20");
    // The copied record maps the image to the visual's root: brush scale, then the canvas.
    v.imageBrushes[0].transform->GetElements(elements);
    // b's 0.5 times the canvas's 3 gives 1.5.
    EXPECT_FLOAT_EQ(elements[0], 1.5f);

    // A MatrixTransform entry also keeps its parsed matrix, which a RenderTransform that refers to
    // it can multiply in.
    const ResourceEntry& m = r[L"m"];
    m.matrix->GetElements(elements);
    EXPECT_FLOAT_EQ(elements[0], 2.0f);
    EXPECT_FLOAT_EQ(elements[3], 2.0f);
    // A nested dictionary's entries land in the same scope as the outer ones. Its Source is not
    // followed here: no part of that name is attached, and the parse still succeeds.
    EXPECT_EQ(r[L"inner"].markup, L"<SolidColorBrush Color=\"#FF000000\"></SolidColorBrush>");
}

// Feeds the handler its events by hand, in inline mode and without a folder. An inline dictionary
// already sits in the page, so its URIs are relative to the right place and a prefix would break
// them. The handler expects to start inside the dictionary, so no start event is sent for the
// dictionary itself.
TEST(ResourceDictionarySaxHandlerTests, InlineDictionariesLeaveUrisAlone)
{
    ComPtr<FakePage> page;
    page.Attach(new FakePage(L"/Pages/1.fpage", ""));
    Recorded r;
    r.scopes->emplace_back();
    ComPtr<ResourceDictionarySaxHandler> handler;
    handler.Attach(new ResourceDictionarySaxHandler(page.Get(), r.scopes, false, L""));
    FakeAttributes attributes;
    attributes.items = {{L"x:Key", L"b"}, {L"ImageSource", L"img.png"}, {L"Viewbox", L"0,0,1,1"}};
    ASSERT_EQ(handler->startElement(L"", 0, L"", 0, L"ImageBrush", 10, &attributes), S_OK);
    ASSERT_EQ(handler->endElement(L"", 0, L"", 0, L"ImageBrush", 10), S_OK);
    // Ending an entry must not end the dictionary. The handler reports that it is done only at the
    // end tag that has no start of its own, which is the dictionary's.
    EXPECT_FALSE(handler->IsFinished());
    ASSERT_EQ(handler->endElement(L"", 0, L"", 0, L"ResourceDictionary", 18), S_OK);
    EXPECT_TRUE(handler->IsFinished());

    const ResourceEntry& b = r[L"b"];
    EXPECT_EQ(b.markup, L"<ImageBrush ImageSource=\"img.png\" Viewbox=\"0,0,1,1\"></ImageBrush>");
    ASSERT_EQ(b.imageBrushes.size(), 1u);
    // The text before the value is <ImageBrush, a space, ImageSource= and a quote: 11 + 1 + 12 + 1
    // = 25 characters. The value img.png then takes 7.
    EXPECT_EQ(b.imageBrushes[0].sourceOffset, 25u);
    EXPECT_EQ(b.imageBrushes[0].sourceLength, 7u);
}

// A chain of resources that each use the previous one twice doubles at every link.
TEST(ResourceDictionarySaxHandlerTests, RecordedMarkupIsBounded)
{
    // If each link doubles the text, the fortieth entry would hold 2 to the 40th copies of r0,
    // about a trillion. The parse has to stop on its own limit long before that, or it would use
    // up the memory.
    std::string markup = R"(<ResourceDictionary xmlns:x="urn:x"><SolidColorBrush x:Key="r0" Color="#FF000000"/>)";
    for (int i = 1; i <= 40; ++i) {
        markup += "<VisualBrush x:Key=\"r" + std::to_string(i) + "\" Visual=\"{StaticResource r" +
                  std::to_string(i - 1) + "}\"><VisualBrush.Visual><Path Fill=\"{StaticResource r" +
                  std::to_string(i - 1) + "}\" Stroke=\"{StaticResource r" + std::to_string(i - 1) +
                  "}\"/></VisualBrush.Visual></VisualBrush>";
    }
    markup += "</ResourceDictionary>";
    ComPtr<FakePage> page;
    page.Attach(new FakePage(L"/Pages/1.fpage", ""));
    const Recorded r = RecordPart(markup, page.Get(), L"");
    EXPECT_NE(r.hr, S_OK);
    // The total may pass the limit by up to 16,777,216 units, so the handler need not stop at the
    // exact unit, but it must not run on far beyond it.
    EXPECT_LE(r.scopes->recordedUnits, kMaxRecordedMarkup + (std::size_t{1} << 24));
}

// Page whose dictionary is a separate part in a subfolder. %KEY% selects the entry that the path
// is filled with.
constexpr const char* kPartPage =
    R"(<FixedPage><FixedPage.Resources><ResourceDictionary Source="Resources/brushes.dict"/></FixedPage.Resources><Path Fill="{StaticResource %KEY%}" Data="M0,0"/></FixedPage>)";

TEST(ResourceDictionarySaxHandlerTests, PageUsesResourcesOfADictionaryPart)
{
    // The image part's name is given as the package sees it: img.png in a dictionary under
    // /Pages/Resources/ is /Pages/Resources/img.png, whereas /img.png stays at the root.
    const struct {
        const char* key;
        const wchar_t* image;
        bool converts;
    } kCases[] = {
        {"relative", L"/Pages/Resources/img.png", true},
        {"absolute", L"/img.png", true},
        // A resource brush's image source is looked up whole, so a colour-converted one is
        // never a part name: the reference stays.
        {"ccb", L"/Pages/Resources/img.png", false},
    };
    for (const auto& c : kCases) {
        Job job;
        std::string markup = kPartPage;
        // The 5 is the length of the placeholder, which occurs once in the template.
        markup.replace(markup.find("%KEY%"), 5, c.key);
        ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", markup);
        page->AddPart(
            PartKind::ResourceDictionary, L"Resources/brushes.dict",
            R"(<ResourceDictionary xmlns:x="urn:x">)"
            R"(<ImageBrush x:Key="relative" ImageSource="img.png" Viewbox="0,0,10,10" Viewport="0,0,10,10"/>)"
            R"(<ImageBrush x:Key="absolute" ImageSource="/img.png" Viewbox="0,0,10,10" Viewport="0,0,10,10"/>)"
            R"(<ImageBrush x:Key="ccb" ImageSource="{ColorConvertedBitmap img.png p.icc}" Viewbox="0,0,10,10" Viewport="0,0,10,10"/>)"
            R"(</ResourceDictionary>)");
        FakePart* image = page->AddPart(PartKind::Image, c.image, "png");
        auto context = job.ContextFor(page.Get());
        const Rewritten out = RewritePage(page.Get(), context.get());
        ASSERT_EQ(out.hr, S_OK) << c.key;
        // Without a conversion the reference must survive as the Fill attribute. Inlining the
        // brush would gain nothing and make the page longer.
        if (!c.converts) {
            EXPECT_EQ(job.factory.reduceCalls, 0);
            EXPECT_NE(out.markup.find(R"(<Path Data="M0,0" Fill="{StaticResource ccb}"></Path>)"), std::string::npos);
            continue;
        }
        EXPECT_EQ(job.factory.reduceCalls, 1) << c.key;
        EXPECT_EQ(FakeConverter::lastInput, image->content) << c.key;
        // The Viewbox of 10 by 10 is halved to 5 by 5, and the brush from the part is written into
        // the path itself, since the part's own text is not changed.
        EXPECT_NE(WithoutGuids(out.markup)
                      .find(R"(<Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/NEW.png" Viewbox="0,0,5,5")"),
                  std::string::npos)
            << c.key << "\n"
            << out.markup;
        // The dictionary element is written as it was; its part travels with the page.
        EXPECT_NE(out.markup.find(R"(<ResourceDictionary Source="Resources/brushes.dict"></ResourceDictionary>)"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace quilvane

namespace quilvane {
namespace {

// The second entry with the key s is of another kind and holds an image, so any trace of it would
// show: in the name, in the markup or as an image record.
TEST(ResourceDictionarySaxHandlerTests, ARepeatedKeyKeepsTheFirstResource)
{
    ComPtr<FakePage> page;
    page.Attach(new FakePage(L"/Pages/1.fpage", ""));
    const Recorded r =
        RecordPart(R"(<ResourceDictionary xmlns:x="urn:x"><SolidColorBrush x:Key="s" Color="#FF000000"/>)"
                   R"(<ImageBrush x:Key="s" ImageSource="a.png" Viewbox="0,0,1,1" Viewport="0,0,1,1"/>)"
                   R"(<SolidColorBrush x:Key="t" Color="#FFFFFFFF"/></ResourceDictionary>)",
                   page.Get(), L"");
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r[L"s"].name, L"SolidColorBrush");
    EXPECT_EQ(r[L"s"].markup, L"<SolidColorBrush Color=\"#FF000000\"></SolidColorBrush>");
    // A record left by the dropped brush would point into the first entry's markup, and a later
    // replacement would overwrite unrelated text there.
    EXPECT_TRUE(r[L"s"].imageBrushes.empty());
    // The entry after the duplicate must be recorded as usual, which shows that the handler finds
    // its way back once the ignored element ends.
    EXPECT_EQ(r[L"t"].markup, L"<SolidColorBrush Color=\"#FFFFFFFF\"></SolidColorBrush>");
}

}  // namespace
}  // namespace quilvane

namespace quilvane {
namespace {

// A resource that refers to itself would be inlined from its own unfinished markup, which is
// not well-formed: the page must fail its conversion (and go out as it came) instead.
TEST(ResourceDictionarySaxHandlerTests, AResourceUsingItselfFailsThePage)
{
    // The reference stands on the entry's own start tag, so it is met before the entry has any
    // finished markup.
    constexpr const char* kSelfTransform =
        R"(<ImageBrush x:Key="b" Transform="{StaticResource b}" ImageSource="/img.png" Viewbox="0,0,10,10" Viewport="0,0,10,10"/>)";
    // The reference comes late, when the entry already holds an image brush and a good part of its
    // markup. Finding some text under the key is therefore not enough to make it usable.
    constexpr const char* kSelfInside =
        R"(<VisualBrush x:Key="b" Viewbox="0,0,1,1" Viewport="0,0,1,1"><VisualBrush.Visual>)"
        R"(<Canvas><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/img.png" Viewbox="0,0,10,10" Viewport="0,0,10,10"/></Path.Fill></Path>)"
        R"(<Path Fill="{StaticResource b}" Data="M0,0"/></Canvas></VisualBrush.Visual></VisualBrush>)";
    const struct {
        const char* what;
        const char* resource;
        bool inPart;
    } kCases[] = {
        {"inline, its own Transform", kSelfTransform, false},
        {"dictionary part, its own Transform", kSelfTransform, true},
        {"inline, used inside itself", kSelfInside, false},
        {"dictionary part, used inside itself", kSelfInside, true},
    };
    for (const auto& c : kCases) {
        Job job;
        const std::string dictionary =
            std::string(R"(<ResourceDictionary xmlns:x="urn:x">)") + c.resource + "</ResourceDictionary>";
        // In the part cases the page holds just the Source reference and the dictionary goes into
        // brushes.dict. Both routes record through the dictionary handler and must refuse the
        // entry alike.
        const std::string resources = c.inPart ? R"(<ResourceDictionary Source="brushes.dict"/>)" : dictionary;
        ComPtr<FakePage> page =
            job.AddPage(L"/Pages/1.fpage",
                        R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources>)" + resources +
                            R"(</FixedPage.Resources><Path Fill="{StaticResource b}" Data="M0,0"/></FixedPage>)");
        if (c.inPart) {
            page->AddPart(PartKind::ResourceDictionary, L"brushes.dict", dictionary);
        }
        page->AddPart(PartKind::Image, L"/img.png", "png");
        auto context = job.ContextFor(page.Get());
        const Rewritten out = RewritePage(page.Get(), context.get());
        // Returning S_OK here would send out a page with half an element pasted into it. The
        // markup is printed to show what was produced.
        EXPECT_NE(out.hr, S_OK) << c.what << "\n" << out.markup;
    }
}

// A resource is finished at its own end tag, whatever it holds: one with a dictionary of its
// own inside can be used by the resources after it.
TEST(ResourceDictionarySaxHandlerTests, AResourceHoldingADictionaryIsFinishedAtItsEnd)
{
    // While v is being recorded, a dictionary inside it opens and closes, along with its entry s.
    // Neither of those ends may be taken for the end of v, and v must still be closed at its own
    // end tag, before w refers to it.
    ComPtr<FakePage> page;
    page.Attach(new FakePage(L"/Pages/1.fpage", ""));
    const Recorded r =
        RecordPart(R"(<ResourceDictionary xmlns:x="urn:x"><VisualBrush x:Key="v" Viewbox="0,0,1,1" Viewport="0,0,1,1">)"
                   R"(<VisualBrush.Visual><Canvas><Canvas.Resources><ResourceDictionary>)"
                   R"(<SolidColorBrush x:Key="s" Color="#FF000000"/></ResourceDictionary></Canvas.Resources>)"
                   R"(<Path Fill="{StaticResource s}" Data="M0,0"/></Canvas></VisualBrush.Visual></VisualBrush>)"
                   R"(<VisualBrush x:Key="w" Visual="{StaticResource v}"/></ResourceDictionary>)",
                   page.Get(), L"");
    ASSERT_EQ(r.hr, S_OK);
    // An entry is open as long as its markup is incomplete. If v were left open, its use by w
    // would look like a resource using itself.
    EXPECT_FALSE(r[L"v"].open);
    EXPECT_FALSE(r[L"w"].open);
    // The Visual attribute of w must have become a child element that starts with v's pasted
    // markup, which shows that v was not merely closed but usable.
    EXPECT_NE(r[L"w"].markup.find(L"<VisualBrush.Visual><VisualBrush "), std::wstring::npos) << Narrow(r[L"w"].markup);
}

}  // namespace
}  // namespace quilvane
