// Exact output of the page handler for the markup forms that matter, with fake converters
// that halve (or leave) every image.
#include <gtest/gtest.h>

#include <string_view>

#include "MarkupFakes.h"
#include "TestSupport.h"
#include "qv/msxml.h"

namespace quilvane {
namespace {

using namespace markuptest;

// One row of the fixed-form table. Each row runs on its own page, so rows do not depend on each
// other's order and a new one can go anywhere.
struct Case {
    const char* name;
    const char* input;
    // Compared as a whole string, so attribute order, escaping and explicit end tags all count. A
    // self-closing Path in the input has to appear here with its own end tag.
    const char* expected;
};

// Pages whose output differs from the input only in form: no conversion happens although
// the converter would act on every image the page holds.
const Case kFormCases[] = {
    {"self-closing elements get end tags and attributes go in name order",
     R"(<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="816" Height="1056" xml:lang="en"><Path Stroke="#FF000000" Data="M 0,0 L 10,10"/></FixedPage>)",
     R"(<FixedPage Height="1056" Width="816" xml:lang="en" xmlns="http://schemas.microsoft.com/xps/2005/06"><Path Data="M 0,0 L 10,10" Stroke="#FF000000"></Path></FixedPage>)"},
    {"content, comments and instructions are dropped",
     "<FixedPage>\n  <!-- c --><?pi x?><Canvas>text</Canvas>\n</FixedPage>",
     "<FixedPage><Canvas></Canvas></FixedPage>"},
    {"a held-back path is written when its transform's MatrixTransform starts",
     R"(<FixedPage><Path Data="M0,0"><Path.RenderTransform><MatrixTransform Matrix="1,0,0,1,5,0"/></Path.RenderTransform><Path.Fill><SolidColorBrush Color="#FF00FF00"/></Path.Fill></Path></FixedPage>)",
     R"(<FixedPage><Path Data="M0,0"><Path.RenderTransform><MatrixTransform Matrix="1,0,0,1,5,0"></MatrixTransform></Path.RenderTransform><Path.Fill><SolidColorBrush Color="#FF00FF00"></SolidColorBrush></Path.Fill></Path></FixedPage>)"},
    {"an empty transform property element stays balanced",
     R"(<FixedPage><Path Data="M0,0"><Path.RenderTransform></Path.RenderTransform></Path></FixedPage>)",
     R"(<FixedPage><Path Data="M0,0"><Path.RenderTransform></Path.RenderTransform></Path></FixedPage>)"},
    {"a shape inside a held-back transform does not drop the outer start tag",
     R"(<FixedPage><Path Data="M0,0"><Path.RenderTransform><Path Data="M1,1"/></Path.RenderTransform></Path></FixedPage>)",
     R"(<FixedPage><Path Data="M0,0"><Path.RenderTransform><Path Data="M1,1"></Path></Path.RenderTransform></Path></FixedPage>)"},
    {"glyph text and every other value are escaped",
     R"(<FixedPage><Glyphs UnicodeString="a&lt;b &amp; 'c'" OriginX="5" FontUri="/a&amp;b.ttf"/></FixedPage>)",
     R"(<FixedPage><Glyphs FontUri="/a&amp;b.ttf" OriginX="5" UnicodeString="a&lt;b &amp; &apos;c&apos;"></Glyphs></FixedPage>)"},
    {"an inline dictionary is copied in document order and a solid brush reference stays",
     R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key="r" Color="#FF0000FF"/><ImageBrush x:Key="b" Viewport="0,0,1,1" ImageSource="/a.png" Viewbox="0,0,1,1"/></ResourceDictionary></FixedPage.Resources><Path Fill="{StaticResource r}" Data="M0,0"/></FixedPage>)",
     R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key="r" Color="#FF0000FF"></SolidColorBrush><ImageBrush x:Key="b" Viewport="0,0,1,1" ImageSource="/a.png" Viewbox="0,0,1,1"></ImageBrush></ResourceDictionary></FixedPage.Resources><Path Data="M0,0" Fill="{StaticResource r}"></Path></FixedPage>)"},
    {"brushes inside an opacity mask are written as they came",
     R"(<FixedPage><Path Data="M0,0" Fill="#FFFF0000"><Path.OpacityMask><ImageBrush ImageSource="/a.png" Viewbox="0,0,1,1" Viewport="0,0,1,1"/></Path.OpacityMask></Path></FixedPage>)",
     R"(<FixedPage><Path Data="M0,0" Fill="#FFFF0000"><Path.OpacityMask><ImageBrush ImageSource="/a.png" Viewbox="0,0,1,1" Viewport="0,0,1,1"></ImageBrush></Path.OpacityMask></Path></FixedPage>)"},
    {"an image brush without a Viewbox is left alone",
     R"(<FixedPage><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/a.png" Viewport="0,0,1,1" Transform="2,0,0,2,0,0"/></Path.Fill></Path></FixedPage>)",
     R"(<FixedPage><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/a.png" Transform="2,0,0,2,0,0" Viewport="0,0,1,1"></ImageBrush></Path.Fill></Path></FixedPage>)"},
};

// Runs every row through a real RewritePage call and checks both the text and the factory's call
// count. The count matters because an image that was offered and then left alone could still give
// the expected text.
TEST(ResolutionSaxHandlerTests, WritesTheFixedForm)
{
    for (const Case& c : kFormCases) {
        Job job;
        ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", c.input);
        // The image is attached to every page, even those that do not name it, so a row passes
        // because the handler left the brush alone and not because the part could not be found.
        page->AddPart(PartKind::Image, L"/a.png", "png");
        auto context = job.ContextFor(page.Get());
        const Rewritten out = RewritePage(page.Get(), context.get());
        EXPECT_EQ(out.hr, S_OK) << c.name;
        EXPECT_EQ(out.markup, c.expected) << c.name;
        EXPECT_EQ(job.factory.reduceCalls, 0) << c.name;
    }
}

// Template with %SRC% standing for the image source. The Viewbox of 100 by 50 maps to a Viewport
// of 10 by 5, a scale of 0.1 on both axes. The attributes are deliberately not in name order:
// ViewboxUnits comes after Viewport here but before it in the expected output.
constexpr const char* kBrushPage =
    R"(<FixedPage><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="%SRC%" Viewbox="0,0,100,50" Viewport="0,0,10,5" ViewboxUnits="Absolute" ViewportUnits="Absolute"/></Path.Fill></Path></FixedPage>)";

// Replaces every occurrence of one text by another, on a copy. The text to look for must not be
// empty, because an empty search matches at each position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text. VisualBrushResourceCarriesItsInnerImage depends
    // on this: its replacement ends in the same </ResourceDictionary> tag it searches for, and
    // rescanning it would insert forever.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Follows one converted image from its reference in the markup to the new part. The fake halves
// the image, so the Viewbox must shrink from 100 by 50 to 50 by 25 while the Viewport, which says
// where the brush lands on the page, stays 10 by 5.
TEST(ResolutionSaxHandlerTests, RewritesImageSourceAndViewbox)
{
    // Different spellings of the same part, /a.png. Outer spaces are dropped and a relative name
    // is resolved against the page's folder. In the colour-converted form just the image name
    // changes: the profile name stays, and runs of spaces shrink to one.
    const struct {
        const char* source;
        const char* rewritten;
    } kSources[] = {
        {"/a.png", "/NEW.png"},
        {" /a.png ", "/NEW.png"},
        {"../a.png", "/NEW.png"},
        {"{ColorConvertedBitmap  /a.png   /p.icc }", "{ColorConvertedBitmap /NEW.png /p.icc}"},
        {"{ColorConvertedBitmap /a.png /p.icc}", "{ColorConvertedBitmap /NEW.png /p.icc}"},
    };
    for (const auto& s : kSources) {
        Job job;
        // The page's own name matters: seen from /Pages/1.fpage, ../a.png is /a.png, the name
        // under which the part is attached below.
        ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", Replace(kBrushPage, "%SRC%", s.source));
        page->AddPart(PartKind::Image, L"/a.png", "source image");
        auto context = job.ContextFor(page.Get());
        const Rewritten out = RewritePage(page.Get(), context.get());
        // An ASSERT leaves the whole test, so a failure here also skips the sources that follow
        // it. The streamed source tells which one it was.
        ASSERT_EQ(out.hr, S_OK) << s.source;
        // The new part's name differs from run to run, so WithoutGuids turns it into NEW before
        // the comparison. The same template argument is used for the expected text, with the
        // rewritten source filled in.
        EXPECT_EQ(
            WithoutGuids(out.markup),
            Replace(
                R"(<FixedPage><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="%SRC%" Viewbox="0,0,50,25" ViewboxUnits="Absolute" Viewport="0,0,10,5" ViewportUnits="Absolute"></ImageBrush></Path.Fill></Path></FixedPage>)",
                "%SRC%", s.rewritten))
            << s.source;
        // Must stop the test on a mismatch, because the next lines index the first image.
        ASSERT_EQ(job.consumer.images.size(), 1u);
        EXPECT_EQ(job.consumer.images[0]->writer->bytes, "reduced");
        EXPECT_EQ(job.consumer.images[0]->contentType, L"image/png");
        // The converter records its input in a static member, so this shows which bytes reached
        // it. The text differs from the "reduced" output, so the two cannot be confused.
        EXPECT_EQ(FakeConverter::lastInput, "source image");
        // The Viewbox-to-Viewport scale is what maps image units to the page here.
        EXPECT_FLOAT_EQ(FakeConverter::lastElements[0], 0.1f);
        // The vertical scale is worked out separately from the horizontal one: 5 / 50 here, 10 /
        // 100 above.
        EXPECT_FLOAT_EQ(FakeConverter::lastElements[3], 0.1f);
        // One part is the source image the test attached, the other is the reduced one. The source
        // is not removed from the page.
        EXPECT_EQ(page->parts.size(), 2u) << "the new image is attached to the page";
    }
}

// When the converters decline, the handler must put back both the source and the original Viewbox.
// Changing one without the other would show the wrong section of the image.
TEST(ResolutionSaxHandlerTests, AnImageTheConvertersDeclineKeepsItsReference)
{
    Job job;
    job.factory.acts = false;
    const std::string input = Replace(kBrushPage, "%SRC%", "/a.png");
    ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", input);
    page->AddPart(PartKind::Image, L"/a.png", "png");
    auto context = job.ContextFor(page.Get());
    const Rewritten out = RewritePage(page.Get(), context.get());
    EXPECT_EQ(out.hr, S_OK);
    // Searching for both attributes in one string proves that they belong to the same brush and
    // that the Viewbox was not halved.
    EXPECT_NE(out.markup.find(R"(ImageSource="/a.png" Viewbox="0,0,100,50")"), std::string::npos);
    // No part may be sent on for a declined image, or the package would carry an image that
    // nothing refers to.
    EXPECT_TRUE(job.consumer.images.empty());
}

// The matrix the converter sees for a brush under various transform forms.
TEST(ResolutionSaxHandlerTests, AccumulatesTransformsInPrependOrder)
{
    // Viewbox and Viewport are equal, so this brush adds an identity matrix and the expected
    // values come from the surrounding transforms alone.
    constexpr const char* kBrush =
        R"(<Path.Fill><ImageBrush ImageSource="/a.png" Viewbox="0,0,10,10" Viewport="0,0,10,10"/></Path.Fill>)";
    // In the first row the path moves by 5, then the canvas doubles and adds 10, so x is 2 * 5 +
    // 10 = 20. The reverse order would give 15. In the last row the brush scales by 20 / 10 = 2,
    // then its Transform adds 3 and the canvas 7, giving offsets 7 and 3. Were the Transform
    // applied before the scale, its 3 would become 6.
    const struct {
        const char* name;
        std::string page;
        // The elements in GDI+ order: the four scale and shear values, then the x and y offsets.
        float expected[6];
    } kCases[] = {
        {"attributes",
         std::string(
             R"(<FixedPage><Canvas RenderTransform="2,0,0,2,10,10"><Path RenderTransform="1,0,0,1,5,0" Data="M0,0">)") +
             kBrush + "</Path></Canvas></FixedPage>",
         {2, 0, 0, 2, 20, 10}},
        {"MatrixTransform property elements",
         std::string(
             R"(<FixedPage><Canvas><Canvas.RenderTransform><MatrixTransform Matrix="2,0,0,2,10,10"/></Canvas.RenderTransform><Path Data="M0,0"><Path.RenderTransform><MatrixTransform Matrix="1,0,0,1,5,0"/></Path.RenderTransform>)") +
             kBrush + "</Path></Canvas></FixedPage>",
         {2, 0, 0, 2, 20, 10}},
        {"an unparsable transform zeroes the matrix",
         std::string(R"(<FixedPage><Canvas RenderTransform="1,0,0"><Path Data="M0,0">)") + kBrush +
             "</Path></Canvas></FixedPage>",
         {0, 0, 0, 0, 0, 0}},
        {"a MatrixTransform resource multiplies",
         std::string(
             R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources><ResourceDictionary><MatrixTransform x:Key="m" Matrix="2,0,0,2,0,0"/></ResourceDictionary></FixedPage.Resources><Path RenderTransform=" {StaticResource  m }" Data="M0,0">)") +
             kBrush + "</Path></FixedPage>",
         {2, 0, 0, 2, 0, 0}},
        {"a resource of another kind zeroes the matrix",
         std::string(
             R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key="m" Color="#FF000000"/></ResourceDictionary></FixedPage.Resources><Path RenderTransform="{StaticResource m}" Data="M0,0">)") +
             kBrush + "</Path></FixedPage>",
         {0, 0, 0, 0, 0, 0}},
        {"a sibling after a canvas with a dictionary gets the page's matrix",
         std::string(
             R"(<FixedPage xmlns:x="urn:x"><Canvas RenderTransform="3,0,0,3,0,0"><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key="s" Color="#FF000000"/></ResourceDictionary></Canvas.Resources></Canvas><Path Data="M0,0">)") +
             kBrush + "</Path></FixedPage>",
         {1, 0, 0, 1, 0, 0}},
        {"the brush's own Transform acts before the canvas",
         R"(<FixedPage><Canvas RenderTransform="1,0,0,1,7,0"><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/a.png" Viewbox="0,0,10,10" Viewport="0,0,20,20" Transform="1,0,0,1,0,3"/></Path.Fill></Path></Canvas></FixedPage>)",
         {2, 0, 0, 2, 7, 3}},
    };
    for (const auto& c : kCases) {
        if (qvtest::RunningOnWine() && std::string_view(c.name) == "document type declaration") {
            continue;  // Wine's SAX reader ignores "prohibit-dtd"; MSXML 6 and ours refuse the page
        }
        Job job;
        ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", c.page);
        page->AddPart(PartKind::Image, L"/a.png", "png");
        auto context = job.ContextFor(page.Get());
        const Rewritten out = RewritePage(page.Get(), context.get());
        ASSERT_EQ(out.hr, S_OK) << c.name;
        // This must be an ASSERT: the recorded matrix is static, so without a conversion in this
        // row the loop below would compare the matrix left by an earlier one. It also shows that a
        // zero matrix does not keep the image from being offered to the factory.
        ASSERT_EQ(job.factory.reduceCalls, 1) << c.name;
        for (int i = 0; i < 6; ++i) {
            EXPECT_FLOAT_EQ(FakeConverter::lastElements[i], c.expected[i]) << c.name << " element " << i;
        }
    }
}

// Template for a page whose image brush lives in an inline dictionary under the key b. Its Viewbox
// of 100 and Viewport of 10 give a scale of 0.1 on both axes. %BODY% takes the content that uses
// the brush.
constexpr const char* kResourcePage =
    R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources><ResourceDictionary><ImageBrush x:Key="b" ImageSource="%SRC%" Viewbox="0,0,100,100" Viewport="0,0,10,10" ViewboxUnits="Absolute" ViewportUnits="Absolute"/></ResourceDictionary></FixedPage.Resources>%BODY%</FixedPage>)";

// Both arguments go into the markup as they are, so the caller must pass valid XML: an ampersand
// in a source has to arrive as &amp;.
std::string ResourcePage(const std::string& source, const std::string& body)
{
    return Replace(Replace(kResourcePage, "%SRC%", source), "%BODY%", body);
}

// A converted resource cannot stay a reference, because the new source and Viewbox belong to this
// one use. The Fill attribute therefore becomes a Path.Fill element, which has to come after
// Path.Clip and before Path.Data. The handler thus cannot write it straight after the start tag
// when a clip follows.
TEST(ResolutionSaxHandlerTests, InlinesAConvertedResourceInSchemaOrder)
{
    Job job;
    ComPtr<FakePage> page = job.AddPage(
        L"/Pages/1.fpage",
        ResourcePage(
            "/a.png",
            R"(<Path Fill="{StaticResource b}"><Path.Clip><PathGeometry Figures="M0,0"/></Path.Clip><Path.Data><PathGeometry Figures="M0,0 L10,10"/></Path.Data></Path>)"));
    page->AddPart(PartKind::Image, L"/a.png", "png");
    auto context = job.ContextFor(page.Get());
    const Rewritten out = RewritePage(page.Get(), context.get());
    ASSERT_EQ(out.hr, S_OK);
    // The dictionary entry keeps its old source and Viewbox, since other uses may still refer to
    // it. The copy in the path has no x:Key, which belongs to the dictionary entry alone.
    EXPECT_EQ(
        WithoutGuids(out.markup),
        R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources><ResourceDictionary><ImageBrush x:Key="b" ImageSource="/a.png" Viewbox="0,0,100,100" Viewport="0,0,10,10" ViewboxUnits="Absolute" ViewportUnits="Absolute"></ImageBrush></ResourceDictionary></FixedPage.Resources>)"
        R"(<Path><Path.Clip><PathGeometry Figures="M0,0"></PathGeometry></Path.Clip><Path.Fill><ImageBrush ImageSource="/NEW.png" Viewbox="0,0,50,50" ViewboxUnits="Absolute" Viewport="0,0,10,10" ViewportUnits="Absolute"></ImageBrush></Path.Fill><Path.Data><PathGeometry Figures="M0,0 L10,10"></PathGeometry></Path.Data></Path></FixedPage>)");
    // The scale comes from the resource's own boxes, 10 / 100, although the brush is written far
    // from its definition.
    EXPECT_FLOAT_EQ(FakeConverter::lastElements[0], 0.1f);
}

// Three uses of one brush lead to two conversions. The first path and the glyphs see a scale of
// 0.1, while the second path's RenderTransform doubles it to 0.2 and so needs an image of its own.
TEST(ResolutionSaxHandlerTests, EachUseOfAResourceGetsItsOwnCopy)
{
    Job job;
    ComPtr<FakePage> page = job.AddPage(
        L"/Pages/1.fpage",
        ResourcePage(
            "/a.png",
            R"(<Path Fill="{StaticResource b}" Data="M0,0"/><Path RenderTransform="2,0,0,2,0,0" Fill="{StaticResource b}" Data="M0,0"/><Glyphs Fill="{StaticResource b}" UnicodeString="x"/>)"));
    page->AddPart(PartKind::Image, L"/a.png", "png");
    auto context = job.ContextFor(page.Get());
    const Rewritten out = RewritePage(page.Get(), context.get());
    ASSERT_EQ(out.hr, S_OK);
    // The first path and the glyphs draw the image alike, so the cache serves the glyphs.
    EXPECT_EQ(job.factory.reduceCalls, 2);
    // Both entries are read by index next, so the count must be settled first.
    ASSERT_EQ(job.consumer.images.size(), 2u);
    // The images arrive in the order they were converted: the first belongs to the plain path, the
    // second to the scaled one.
    const std::string first = Narrow(job.consumer.images[0]->uri);
    const std::string second = Narrow(job.consumer.images[1]->uri);
    // The part of the brush tag after the source's closing quote, hence the leading space. Both
    // conversions halve the image, so the two paths share this tail and differ in the source name.
    const std::string brush =
        R"( Viewbox="0,0,50,50" ViewboxUnits="Absolute" Viewport="0,0,10,10" ViewportUnits="Absolute"></ImageBrush>)";
    EXPECT_NE(out.markup.find(R"(<Path Data="M0,0"><Path.Fill><ImageBrush ImageSource=")" + first + "\"" + brush),
              std::string::npos);
    // The Fill attribute must be gone and the RenderTransform kept. Writing the first image's name
    // here would mean that the cache ignored the transform.
    EXPECT_NE(
        out.markup.find(R"(<Path Data="M0,0" RenderTransform="2,0,0,2,0,0"><Path.Fill><ImageBrush ImageSource=")" +
                        second + "\"" + brush),
        std::string::npos);
    // The glyphs come last but must carry the first image's name, which shows that the cache looks
    // at the matrix and not just at the most recent conversion.
    EXPECT_NE(out.markup.find(R"(<Glyphs UnicodeString="x"><Glyphs.Fill><ImageBrush ImageSource=")" + first + "\""),
              std::string::npos);
}

// A recorded resource holds its values in escaped form, because its text is copied into the page.
// A part name has no escapes, so the source must be unescaped before the page is asked for the
// image.
TEST(ResolutionSaxHandlerTests, ResourceImageNamesAreUnescapedBeforeTheLookup)
{
    Job job;
    ComPtr<FakePage> page = job.AddPage(
        L"/Pages/1.fpage", ResourcePage("/a&amp;b.png", R"(<Path Fill="{StaticResource b}" Data="M0,0"/>)"));
    // The part carries the plain ampersand. A lookup with the escaped text would find nothing, and
    // the count of conversions below would stay 0.
    page->AddPart(PartKind::Image, L"/a&b.png", "png");
    auto context = job.ContextFor(page.Get());
    const Rewritten out = RewritePage(page.Get(), context.get());
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(job.factory.reduceCalls, 1);
    // The dictionary's own copy keeps the escape: unescaping is for the lookup, and writing the
    // plain name back would break the XML.
    EXPECT_NE(out.markup.find(R"(<ImageBrush x:Key="b" ImageSource="/a&amp;b.png")"), std::string::npos);
    EXPECT_NE(WithoutGuids(out.markup).find(R"(<Path.Fill><ImageBrush ImageSource="/NEW.png")"), std::string::npos);
}

// An image two references deep: the page names the canvas v, and v's path names the brush b.
// Inlining v must carry along where b's image and Viewbox stand, so that they can be replaced in
// the copy. The entry called unused has neither a visual nor an image and checks that unrelated
// entries do not disturb this.
TEST(ResolutionSaxHandlerTests, VisualBrushResourceCarriesItsInnerImage)
{
    Job job;
    ComPtr<FakePage> page = job.AddPage(
        L"/Pages/1.fpage",
        ResourcePage(
            "/a.png",
            R"(<Path Data="M0,0"><Path.Fill><VisualBrush Visual="{StaticResource v}" Viewbox="0,0,1,1" Viewport="0,0,1,1"/></Path.Fill></Path>)"));
    // A second dictionary entry: a visual whose path is filled with the image brush b.
    page->markup = Replace(
        page->markup, "</ResourceDictionary>",
        R"(<VisualBrush x:Key="unused" Viewbox="0,0,1,1" Viewport="0,0,1,1"/><Canvas x:Key="v" RenderTransform="4,0,0,4,0,0"><Path Fill="{StaticResource b}" Data="M0,0"/></Canvas></ResourceDictionary>)");
    page->AddPart(PartKind::Image, L"/a.png", "png");
    auto context = job.ContextFor(page.Get());
    const Rewritten out = RewritePage(page.Get(), context.get());
    ASSERT_EQ(out.hr, S_OK);
    // The comparison starts at the end of the dictionary, whose text other tests cover. The Visual
    // attribute turns into a VisualBrush.Visual element, and the canvas loses its x:Key on the way
    // into the page.
    EXPECT_EQ(
        WithoutGuids(out.markup.substr(out.markup.find("</FixedPage.Resources>"))),
        R"(</FixedPage.Resources><Path Data="M0,0"><Path.Fill><VisualBrush Viewbox="0,0,1,1" Viewport="0,0,1,1"><VisualBrush.Visual><Canvas RenderTransform="4,0,0,4,0,0"><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/NEW.png" Viewbox="0,0,50,50" ViewboxUnits="Absolute" Viewport="0,0,10,10" ViewportUnits="Absolute"></ImageBrush></Path.Fill></Path></Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path></FixedPage>)");
    // Brush scale 0.1, then the canvas's 4.
    EXPECT_FLOAT_EQ(FakeConverter::lastElements[0], 0.4f);
}

// Each page here must give a failing result instead of partly rewritten markup. A faulty resource
// fails the page even if nothing uses it: a MatrixTransform entry with two numbers is an error,
// whereas an unparsable transform attribute on an element just zeroes the matrix.
TEST(ResolutionSaxHandlerTests, BrokenPagesFail)
{
    const struct {
        const char* name;
        const char* page;
    } kCases[] = {
        {"missing key", R"(<FixedPage><Path Fill="{StaticResource nope}" Data="M0,0"/></FixedPage>)"},
        {"missing transform key", R"(<FixedPage><Canvas RenderTransform="{StaticResource nope}"/></FixedPage>)"},
        {"missing key inside a dictionary",
         R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources><ResourceDictionary><Canvas x:Key="v"><Path Fill="{StaticResource nope}"/></Canvas></ResourceDictionary></FixedPage.Resources></FixedPage>)"},
        {"unparsable MatrixTransform resource",
         R"(<FixedPage xmlns:x="urn:x"><FixedPage.Resources><ResourceDictionary><MatrixTransform x:Key="m" Matrix="1,2"/></ResourceDictionary></FixedPage.Resources></FixedPage>)"},
        {"truncated markup", R"(<FixedPage><Canvas><Path Data="M0,0"/>)"},
        {"document type declaration", R"(<!DOCTYPE FixedPage [<!ENTITY e "x">]><FixedPage/>)"},
        {"dictionary part missing",
         R"(<FixedPage><FixedPage.Resources><ResourceDictionary Source="missing.dict"/></FixedPage.Resources></FixedPage>)"},
        {"dictionary part not well formed",
         R"(<FixedPage><FixedPage.Resources><ResourceDictionary Source="broken.dict"/></FixedPage.Resources></FixedPage>)"},
        {"dictionary part naming another part",
         R"(<FixedPage><FixedPage.Resources><ResourceDictionary Source="chained.dict"/></FixedPage.Resources></FixedPage>)"},
        {"source that is no dictionary",
         R"(<FixedPage><FixedPage.Resources><ResourceDictionary Source="/a.png"/></FixedPage.Resources></FixedPage>)"},
    };
    for (const auto& c : kCases) {
        // The name is wrapped in a string_view so that == compares the text; on two plain char
        // pointers it would compare addresses.
        if (qvtest::RunningOnWine() && std::string_view(c.name) == "document type declaration") {
            continue;  // Wine's SAX reader ignores "prohibit-dtd"; MSXML 6 and ours refuse the page
        }
        Job job;
        ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", c.page);
        // The same parts go on every page, and a row picks one by naming it. No part is called
        // missing.dict, and /a.png is attached as an image, which is what makes it unfit as a
        // dictionary source.
        page->AddPart(PartKind::Image, L"/a.png", "png");
        page->AddPart(PartKind::ResourceDictionary, L"broken.dict", "<ResourceDictionary><ImageBrush>");
        page->AddPart(
            PartKind::ResourceDictionary, L"chained.dict",
            R"(<ResourceDictionary xmlns:x="urn:x"><Canvas x:Key="c"><Canvas.Resources><ResourceDictionary Source="broken.dict"/></Canvas.Resources></Canvas></ResourceDictionary>)");
        auto context = job.ContextFor(page.Get());
        // Any result other than S_OK will do, as the exact code is not part of the contract.
        // EXPECT lets the remaining rows run after a failure.
        EXPECT_NE(RewritePage(page.Get(), context.get()).hr, S_OK) << c.name;
    }
}

}  // namespace
}  // namespace quilvane

namespace quilvane {
namespace {

// A Viewbox without area cannot say where the image's pixels go: the matrix the converter
// sees is zero and the brush keeps its image and Viewbox.
TEST(ResolutionSaxHandlerTests, AnEmptyViewboxZeroesTheMatrixAndKeepsTheBrush)
{
    Job job;
    // Already in the handler's output form, with ordered attributes and an explicit end tag, so
    // the result can be compared with the input itself. The Viewbox is 0 wide and 10 high;
    // dividing the Viewport's width by it would have no usable result.
    const std::string input =
        R"(<FixedPage><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/a.png" Viewbox="0,0,0,10" Viewport="0,0,10,10"></ImageBrush></Path.Fill></Path></FixedPage>)";
    ComPtr<FakePage> page = job.AddPage(L"/1.fpage", input);
    page->AddPart(PartKind::Image, L"/a.png", "png");
    auto context = job.ContextFor(page.Get());
    const Rewritten out = RewritePage(page.Get(), context.get());
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.markup, input);
    // The image is still offered once, with the zero matrix. Stopping here otherwise keeps the
    // loop from reading a matrix recorded by an earlier test.
    ASSERT_EQ(job.factory.reduceCalls, 1);
    // An exact comparison is right because the matrix is set to zero, not computed. It would also
    // catch an infinity or a NaN from a division by the zero width.
    for (float element : FakeConverter::lastElements) {
        EXPECT_EQ(element, 0.0f);
    }
}

}  // namespace
}  // namespace quilvane
