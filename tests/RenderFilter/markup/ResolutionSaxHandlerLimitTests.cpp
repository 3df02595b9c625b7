// The page handler at the platform's limits: the SAX reader's depth limit and failing GDI+
// matrix calls, both set through the platform's test hooks.
#include <gtest/gtest.h>

#include "MarkupFakes.h"
#include "qv/gdiplusmatrix.h"
#include "qv/msxml.h"

namespace quilvane {
namespace {

using namespace markuptest;

TEST(ResolutionSaxHandlerTests, DeepNestingConvertsWithBoundedStack)
{
    constexpr int kDepth = 100000;
    std::string markup = "<FixedPage>";
    for (int i = 0; i < kDepth; ++i) {
        markup += R"(<Canvas RenderTransform="1,0,0,1,1,0">)";
    }
    for (int i = 0; i < kDepth; ++i) {
        markup += "</Canvas>";
    }
    markup += "</FixedPage>";

    Job job;
    ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", markup);
    auto context = job.ContextFor(page.Get());
    // The reader's own depth limit refuses such a page, which then goes out unchanged.
    EXPECT_NE(RewritePage(page.Get(), context.get()).hr, S_OK);

    QvSetXmlDepthLimit(kDepth + 10);
    const Rewritten out = RewritePage(page.Get(), context.get());
    QvSetXmlDepthLimit(0);
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.markup.size(), markup.size());
}

// A failing matrix call inside an event fails the page, which then goes out unchanged.
TEST(ResolutionSaxHandlerTests, MatrixFailuresFailThePage)
{
    const QvGdipFunction kFunctions[] = {QvGdipFailClone, QvGdipFailSetElements, QvGdipFailMultiply, QvGdipFailScale};
    for (QvGdipFunction function : kFunctions) {
        Job job;
        ComPtr<FakePage> page = job.AddPage(
            L"/1.fpage",
            R"(<FixedPage><Canvas RenderTransform="2,0,0,2,0,0"><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/a.png" Viewbox="0,0,1,1" Viewport="0,0,2,2"/></Path.Fill></Path></Canvas></FixedPage>)");
        page->AddPart(PartKind::Image, L"/a.png", "png");
        auto context = job.ContextFor(page.Get());
        QvGdipInjectFailure(function, 0, GenericError);
        const Rewritten out = RewritePage(page.Get(), context.get());
        QvGdipInjectFailure(QvGdipFailNone, 0, Ok);
        EXPECT_NE(out.hr, S_OK) << function;
    }
}

}  // namespace
}  // namespace quilvane
