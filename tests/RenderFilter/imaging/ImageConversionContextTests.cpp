// Converter choice, the converter chain, new image parts and the job-wide cache.
#include <gtest/gtest.h>

#include <cmath>

#include "../markup/MarkupFakes.h"
#include "RenderFilter/imaging/ContainerFormats.h"
#include "RenderFilter/imaging/ImageConversionContext.h"
#include "RenderFilter/markup/ResourceEntry.h"

namespace quilvane {
namespace {

using namespace markuptest;

// Takes the elements in the order SetElements expects, with the offsets last. The returned pointer
// owns the matrix.
MatrixPtr MakeMatrix(float m11, float m12, float m21, float m22, float dx, float dy)
{
    auto matrix = std::make_unique<Matrix>();
    matrix->SetElements(m11, m12, m21, m22, dx, dy);
    return matrix;
}

// Reduction depends on its own switch, smoothing also on the page description language. Only the
// exact text "PCL" turns smoothing off: "pcl" and a null string leave it on. The tag joins the
// parts of the active converters, reducer first, and is empty when there are none.
TEST(ImageConversionContextTests, ChoosesConvertersFromTheJob)
{
    const struct {
        bool reduce;
        bool smooth;
        const wchar_t* pdl;
        bool has;
        const wchar_t* tag;
    } kCases[] = {
        {false, false, L"XPS", false, L""},
        {true, false, L"PCL", true, L"_HIGHSPEED300"},
        {false, true, L"XPS", true, L"_SMOOTHING150"},
        {false, true, nullptr, true, L"_SMOOTHING150"},
        {false, true, L"PCL", false, L""},
        {false, true, L"pcl", true, L"_SMOOTHING150"},
        {true, true, L"XPS", true, L"_HIGHSPEED300_SMOOTHING150"},
        {true, true, L"PCL", true, L"_HIGHSPEED300"},
    };
    for (const auto& c : kCases) {
        Job job;
        job.factory.reduce = c.reduce;
        job.factory.smooth = c.smooth;
        // The job holds a bare BSTR, so the test frees it at the end of the round. SysFreeString
        // accepts null, which covers the row without a language.
        job.pdl = c.pdl == nullptr ? nullptr : SysAllocString(c.pdl);
        ComPtr<FakePage> page = job.AddPage(L"/1.fpage", "");
        auto context = job.ContextFor(page.Get());
        EXPECT_EQ(context->HasConverters(), c.has);
        EXPECT_EQ(context->ConverterTag(), c.tag);
        SysFreeString(job.pdl);
    }
    // Without a page, consumer or settings nothing applies.
    Job job;
    // The default fake factory does reduce, as later tests rely on, so the null page is what
    // leaves this context without converters.
    ImageConversionContext orphan(&job.consumer, nullptr, AnySettings(), &job.cache, &job.pdl, &job.factory);
    EXPECT_FALSE(orphan.HasConverters());
}

// Each converter reads the output of the one before it. Only the final stream becomes a part, so
// two converters still add a single image to the consumer.
TEST(ImageConversionContextTests, RunsTheConvertersInOrderAndStoresTheLastResult)
{
    Job job;
    job.factory.smooth = true;
    ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", "");
    page->AddPart(PartKind::Image, L"img.jpg", "source");
    auto context = job.ContextFor(page.Get());
    MatrixPtr transform = MakeMatrix(1, 0, 0, 1, 0, 0);
    ImageConversionResult result;
    ASSERT_TRUE(context->Convert(L"img.jpg", *transform, result));
    EXPECT_EQ(job.factory.reduceCalls, 1);
    EXPECT_EQ(job.factory.smoothCalls, 1);
    // The smoother saw the reducer's output.
    EXPECT_EQ(FakeConverter::lastInput, "reduced");
    EXPECT_FLOAT_EQ(result.scaleX, 1.0f);
    EXPECT_FLOAT_EQ(result.scaleY, 1.0f);
    ASSERT_EQ(job.consumer.images.size(), 1u);
    EXPECT_EQ(job.consumer.images[0]->writer->bytes, "smoothed");
    // The part's writer has to be closed as well as filled.
    EXPECT_TRUE(job.consumer.images[0]->writer->closed);
    EXPECT_EQ(result.newUri, job.consumer.images[0]->uri);
    // Compares addresses, so the result must carry the very object the consumer made. The cast
    // goes by way of IPartImage to say which base is meant.
    EXPECT_EQ(result.part.Get(), static_cast<IPartBase*>(static_cast<IPartImage*>(job.consumer.images[0].Get())));
}

// The name and content type follow the container the converter reports, not the source's name,
// which has no extension here.
TEST(ImageConversionContextTests, NamesNewPartsByContainer)
{
    const struct {
        GUID format;
        const wchar_t* extension;
        const wchar_t* contentType;
    } kFormats[] = {
        {GUID_ContainerFormatPng, L"png", L"image/png"},
        {GUID_ContainerFormatJpeg, L"jpg", L"image/jpeg"},
        {GUID_ContainerFormatTiff, L"tif", L"image/tiff"},
        {GUID_ContainerFormatWmp, L"wdp", L"image/vnd.ms-photo"},
    };
    for (const auto& f : kFormats) {
        Job job;
        job.factory.container = f.format;
        ComPtr<FakePage> page = job.AddPage(L"/1.fpage", "");
        page->AddPart(PartKind::Image, L"/img", "x");
        auto context = job.ContextFor(page.Get());
        MatrixPtr transform = MakeMatrix(1, 0, 0, 1, 0, 0);
        ImageConversionResult result;
        ASSERT_TRUE(context->Convert(L"/img", *transform, result));
        // A slash, 36 characters of GUID text, a dot and a three-letter extension: 41 in all.
        // Asserted, because the checks below index into the string.
        ASSERT_EQ(result.newUri.size(), 1 + 36 + 1 + 3);
        EXPECT_EQ(result.newUri[0], L'/');
        EXPECT_EQ(result.newUri.substr(37), std::wstring(L".") + f.extension);
        // GUID text is grouped 8-4-4-4-12. Shifted by the leading slash, its hyphens fall on 9,
        // 14, 19 and 24; the other places must be upper-case hex digits.
        for (std::size_t i = 1; i < 37; ++i) {
            const wchar_t c = result.newUri[i];
            EXPECT_TRUE((i == 9 || i == 14 || i == 19 || i == 24)
                            ? c == L'-'
                            : (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))
                << Narrow(result.newUri);
        }
        EXPECT_EQ(job.consumer.images[0]->contentType, f.contentType);
    }
}

// The first three cases stop before any output exists, the others after a converter has run. In
// each of them Convert returns false, which tells the caller to keep the brush it has.
TEST(ImageConversionContextTests, FailuresLeaveTheBrushAlone)
{
    const struct {
        const char* name;
        const wchar_t* uri;
        // Whether the fake converter does anything. When false, there is no result to store.
        bool acts;
        GUID container;
        HRESULT newPart;
        HRESULT setPagePart;
    } kCases[] = {
        {"no such part", L"/missing.png", true, GUID_ContainerFormatPng, S_OK, S_OK},
        {"a part that is no image", L"/font.ttf", true, GUID_ContainerFormatPng, S_OK, S_OK},
        {"no converter acts", L"/img.png", false, GUID_ContainerFormatPng, S_OK, S_OK},
        {"an output container without a part type", L"/img.png", true, GUID_NULL, S_OK, S_OK},
        {"the new part cannot be made", L"/img.png", true, GUID_ContainerFormatPng, E_OUTOFMEMORY, S_OK},
        {"the new part cannot be attached", L"/img.png", true, GUID_ContainerFormatPng, S_OK, E_FAIL},
    };
    for (const auto& c : kCases) {
        Job job;
        job.factory.acts = c.acts;
        job.factory.container = c.container;
        job.consumer.newPartResult = c.newPart;
        ComPtr<FakePage> page = job.AddPage(L"/1.fpage", "");
        page->AddPart(PartKind::Image, L"/img.png", "x");
        page->AddPart(PartKind::Font, L"/font.ttf", "x");
        page->setPagePartResult = c.setPagePart;
        auto context = job.ContextFor(page.Get());
        MatrixPtr transform = MakeMatrix(1, 0, 0, 1, 0, 0);
        ImageConversionResult result;
        EXPECT_FALSE(context->Convert(c.uri, *transform, result)) << c.name;
        // A part that could not be made or attached must not be remembered, or later pages would
        // be served a result that never came about.
        EXPECT_EQ(job.cache.Size(), 0u) << c.name;
    }
}

// The second page draws the first page's image under another transform (or the same one).
TEST(ImageConversionContextTests, TheCacheServesTheSameLinearTransformOnly)
{
    const struct {
        const char* name;
        // The four linear elements, then the two offsets. The offsets do not affect the pixels
        // needed, so they must not separate two entries. The signs do: a mirror has the same
        // scale, yet it misses.
        float second[6];
        bool smoothOnSecond;
        bool cached;
    } kCases[] = {
        {"the same transform", {0.5f, 0, 0, 0.5f, 10, 10}, false, true},
        {"another position", {0.5f, 0, 0, 0.5f, 300, -40}, false, true},
        {"negative zero", {0.5f, -0.0f, -0.0f, 0.5f, 10, 10}, false, true},
        {"another scale", {0.25f, 0, 0, 0.25f, 10, 10}, false, false},
        {"a mirror", {-0.5f, 0, 0, 0.5f, 10, 10}, false, false},
        {"a quarter turn", {0, 0.5f, -0.5f, 0, 10, 10}, false, false},
        {"another converter tag", {0.5f, 0, 0, 0.5f, 10, 10}, true, false},
    };
    for (const auto& c : kCases) {
        // The job, and with it the cache, is new for every case. The contexts below are made per
        // page, so a hit can only come through the job.
        Job job;
        ComPtr<FakePage> first = job.AddPage(L"/Pages/1.fpage", "");
        ComPtr<FakePage> second = job.AddPage(L"/Pages/2.fpage", "");
        first->AddPart(PartKind::Image, L"/Resources/logo.png", "logo");
        second->AddPart(PartKind::Image, L"/Resources/logo.png", "logo");

        MatrixPtr one = MakeMatrix(0.5f, 0, 0, 0.5f, 10, 10);
        ImageConversionResult firstResult;
        // The first page uses a relative name and the second an absolute one. They share an entry
        // only if the name is resolved against /Pages/1.fpage before the lookup.
        ASSERT_TRUE(job.ContextFor(first.Get())->Convert(L"../Resources/logo.png", *one, firstResult)) << c.name;

        // Set before the second context is made, so that its tag differs from the one the first
        // result was stored under.
        job.factory.smooth = c.smoothOnSecond;
        MatrixPtr two = MakeMatrix(c.second[0], c.second[1], c.second[2], c.second[3], c.second[4], c.second[5]);
        ImageConversionResult secondResult;
        const std::size_t partsBefore = second->parts.size();
        ASSERT_TRUE(job.ContextFor(second.Get())->Convert(L"/Resources/logo.png", *two, secondResult)) << c.name;

        // A hit must not run the reducer again, a miss must run it once more.
        EXPECT_EQ(job.factory.reduceCalls, c.cached ? 1 : 2) << c.name;
        EXPECT_EQ(job.consumer.images.size(), c.cached ? 1u : 2u) << c.name;
        EXPECT_EQ(secondResult.newUri == firstResult.newUri, c.cached) << c.name;
        // A hit saves the conversion but not the attaching: each page needs its own link to the
        // shared part.
        EXPECT_EQ(second->parts.size(), partsBefore + 1) << c.name << ": the part is attached to the second page";
        if (c.cached) {
            EXPECT_EQ(secondResult.part.Get(), firstResult.part.Get());
            EXPECT_FLOAT_EQ(secondResult.scaleX, firstResult.scaleX);
        }
    }
}

// A hit that cannot be attached ends the call with false. It does not fall back to converting
// again, which is why the reducer's count stays at one.
TEST(ImageConversionContextTests, ACachedPartThePageCannotTakeIsNotUsed)
{
    Job job;
    ComPtr<FakePage> first = job.AddPage(L"/1.fpage", "");
    ComPtr<FakePage> second = job.AddPage(L"/2.fpage", "");
    first->AddPart(PartKind::Image, L"/logo.png", "logo");
    second->AddPart(PartKind::Image, L"/logo.png", "logo");
    MatrixPtr transform = MakeMatrix(1, 0, 0, 1, 0, 0);
    ImageConversionResult result;
    ASSERT_TRUE(job.ContextFor(first.Get())->Convert(L"/logo.png", *transform, result));
    // Set only now, after the first page has filled the cache.
    second->setPagePartResult = E_FAIL;
    ImageConversionResult cached;
    EXPECT_FALSE(job.ContextFor(second.Get())->Convert(L"/logo.png", *transform, cached));
    EXPECT_EQ(job.factory.reduceCalls, 1);
}

// 0.0f and -0.0f compare equal but differ in their bits. A hash over the raw bits would put equal
// keys in different buckets, and the lookup would miss at random. The last two checks show that
// the tag and the letter case of the name both separate entries.
TEST(ImageConversionContextTests, KeysOfEqualFloatsHashAlike)
{
    const ImageCacheKey a{L"/a.png", 0.0f, 1, 1, 0, L"_HIGHSPEED300"};
    const ImageCacheKey b{L"/a.png", -0.0f, 1, 1, 0, L"_HIGHSPEED300"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(ImageCacheKeyHash()(a), ImageCacheKeyHash()(b));
    EXPECT_FALSE(a == (ImageCacheKey{L"/a.png", 0.0f, 1, 1, 0, L"_HIGHSPEED600"}));
    EXPECT_FALSE(a == (ImageCacheKey{L"/A.png", 0.0f, 1, 1, 0, L"_HIGHSPEED300"}));
}

// A relative name can mean a different part on each page, so it cannot serve as a key for the
// whole job. A leading slash or backslash or a scheme makes a name absolute; "1a:b" has none,
// since a scheme must begin with a letter.
TEST(ImageConversionContextTests, OnlyAbsoluteNamesAreCached)
{
    const struct {
        const wchar_t* name;
        bool absolute;
    } kNames[] = {{L"/a.png", true}, {L"\\a.png", true}, {L"pack://x/a.png", true},
                  {L"a.png", false}, {L"1a:b", false},   {L"", false}};
    for (const auto& n : kNames) {
        EXPECT_EQ(IsAbsolutePartName(n.name), n.absolute) << Narrow(n.name);
    }
}

// Writes down what the context tells it.
class RecordingAccount final : public IConversionAccount {
public:
    // Holds its own copies of the strings, so a visit can be inspected after the record passed to
    // ImageVisited is gone.
    struct Visit {
        std::wstring source;
        std::wstring part;
        ImageAction action;
        ImageReason reason;
        std::wstring newPart;
    };
    explicit RecordingAccount(bool predict) : m_predict(predict) {}
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        // COM asks for a null out-pointer whenever an interface is refused.
        return E_NOINTERFACE;
    }
    // The account lives on the test's stack. The counts are fixed and Release deletes nothing, so
    // references taken by the context cannot end its life.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    BOOL STDMETHODCALLTYPE PredictOnly() override { return m_predict ? TRUE : FALSE; }
    HRESULT STDMETHODCALLTYPE ImageVisited(const ImageRecord* image) override
    {
        // The part and the new part may be null and are stored as empty strings. The source is
        // copied without a check, so it must not be null.
        visits.push_back({image->source, image->part != nullptr ? image->part : L"", image->action, image->reason,
                          image->newPart != nullptr ? image->newPart : L""});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PageDone(const PageRecord*) override { return S_OK; }

    std::vector<Visit> visits;

private:
    bool m_predict;
};

// Every visit is told: a conversion with its new part, the cache hit that reuses it, a brush
// naming no part; a prediction makes no part at all.
TEST(ImageConversionContextTests, TellsTheAccountEveryVisit)
{
    // The same three calls run in both modes. In a prediction the first two must return false,
    // since there is no new part to point the brush to.
    for (const bool predict : {false, true}) {
        Job job;
        RecordingAccount account(predict);
        ComPtr<FakePage> page = job.AddPage(L"/Pages/1.fpage", "");
        page->AddPart(PartKind::Image, L"/img.jpg", "source");
        // Built directly, to pass the account as the last argument.
        ImageConversionContext context(&job.consumer, page.Get(), AnySettings(), &job.cache, &job.pdl, &job.factory,
                                       &account);
        MatrixPtr transform = MakeMatrix(0.5f, 0, 0, 0.5f, 0, 0);
        ImageConversionResult result;
        EXPECT_EQ(context.Convert(L"/img.jpg", *transform, result), !predict);
        EXPECT_EQ(context.Convert(L"/img.jpg", *transform, result), !predict);
        EXPECT_FALSE(context.Convert(L"/none.jpg", *transform, result));
        // Asserted before the visits are indexed; a call that returns false must be reported as
        // well.
        ASSERT_EQ(account.visits.size(), 3u);
        EXPECT_EQ(account.visits[2].reason, ImageReason::PartMissing);
        EXPECT_EQ(account.visits[2].source, L"/none.jpg");
        if (predict) {
            // The fake image does not decode: nothing to decide from, nothing made.
            EXPECT_TRUE(job.consumer.images.empty());
            EXPECT_EQ(account.visits[0].reason, ImageReason::Unreadable);
            EXPECT_EQ(job.factory.reduceCalls, 0);
            continue;
        }
        ASSERT_EQ(job.consumer.images.size(), 1u);
        EXPECT_EQ(account.visits[0].action, ImageAction::Reduced);
        EXPECT_EQ(account.visits[0].part, L"/img.jpg");
        EXPECT_EQ(account.visits[0].newPart, job.consumer.images[0]->uri);
        // The second call repeats the first, so it is answered from the cache and reports the same
        // new part.
        EXPECT_EQ(account.visits[1].action, ImageAction::Cached);
        EXPECT_EQ(account.visits[1].newPart, job.consumer.images[0]->uri);
    }
}

// The fake reducer writes 7 bytes ("reduced"), the smoother 8: sources either side of that.
TEST(ImageConversionContextTests, KeepSmallerDropsReductionsThatDoNotShrinkAndRemembersIt)
{
    // The option applies to reduction alone, and the result has to be strictly smaller: "tiny" has
    // 4 bytes and "7 bytes" has exactly 7, so against the 7 of "reduced" both are dropped. Once
    // smoothing takes part, an 8-byte result is kept even for the 4-byte source.
    const struct {
        const char* name;
        bool reduce;
        bool smooth;
        bool keepSmaller;
        const char* source;
        bool converted;
    } kCases[] = {
        {"a reduction that shrinks", true, false, true, "a source longer than the result", true},
        {"a reduction that grows", true, false, true, "tiny", false},
        {"a reduction of equal size", true, false, true, "7 bytes", false},
        {"growing, without the option", true, false, false, "tiny", true},
        {"smoothing alone is not judged", false, true, true, "tiny", true},
        {"reduced then smoothed is not judged", true, true, true, "tiny", true},
    };
    for (const auto& c : kCases) {
        Job job;
        job.factory.reduce = c.reduce;
        job.factory.smooth = c.smooth;
        job.factory.keepSmaller = c.keepSmaller;
        RecordingAccount account(false);
        MatrixPtr transform = MakeMatrix(0.5f, 0, 0, 0.5f, 0, 0);
        // Two pages draw the same part under the same transform: the first decides, the second has
        // to be served from what was remembered.
        for (const wchar_t* pageName : {L"/1.fpage", L"/2.fpage"}) {
            ComPtr<FakePage> page = job.AddPage(pageName, "");
            page->AddPart(PartKind::Image, L"/photo.jpg", c.source);
            const std::size_t partsBefore = page->parts.size();
            ImageConversionContext context(&job.consumer, page.Get(), AnySettings(), &job.cache, &job.pdl, &job.factory,
                                           &account);
            ImageConversionResult result;
            EXPECT_EQ(context.Convert(L"/photo.jpg", *transform, result), c.converted) << c.name;
            // The result must stay untouched when the reduction is dropped, so no caller picks up
            // the name of a part that was not kept.
            EXPECT_EQ(result.newUri.empty(), !c.converted) << c.name;
            EXPECT_EQ(page->parts.size(), partsBefore + (c.converted ? 1 : 0)) << c.name;
        }
        // One conversion serves both pages, whether its image was kept or dropped.
        EXPECT_EQ(job.factory.reduceCalls, c.reduce ? 1 : 0) << c.name;
        // A dropped result never reaches the consumer, so no unused part ends up in the output.
        EXPECT_EQ(job.consumer.images.size(), c.converted ? 1u : 0u) << c.name;
        const ImageReason expected = c.converted ? ImageReason::None : ImageReason::NotSmaller;
        ASSERT_EQ(account.visits.size(), 2u) << c.name;
        // Both visits carry the same reason, so a refusal served from the cache is still reported
        // as NotSmaller.
        for (const auto& visit : account.visits) {
            EXPECT_EQ(visit.reason, expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace quilvane
