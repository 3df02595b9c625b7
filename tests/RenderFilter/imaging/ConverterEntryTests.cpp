// The converters as the conversion front calls them: targets from real print ticket settings,
// the transform as a matrix, a page and a consumer present.
#include <gtest/gtest.h>

#include "ConverterTestSupport.h"
#include "MarkupFakes.h"
#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "RenderFilter/imaging/ImageConversionCache.h"
#include "RenderFilter/imaging/ImageConversionContext.h"
#include "RenderFilter/imaging/SmoothingImageConverter.h"
#include "RenderFilter/imaging/StandardImageConverterFactory.h"
#include "TestSupport.h"
#include "TicketTestParts.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace {

using namespace quilvane;
using Features = std::vector<std::pair<std::string, std::string>>;

class ConverterEntry : public testing::Test {
protected:
    // Settings of a page whose job ticket holds the features given.
    std::unique_ptr<PrintTicketSettings> Settings(const Features& job, const Features& page)
    {
        m_provider = std::make_unique<PrintTicketProvider>();
        EXPECT_EQ(S_OK, m_provider->Open(qvtest::FakeReadStream::Make(qvtest::Ticket({})).Get(), CComBSTR(L"Quilvane"),
                                         nullptr));
        EXPECT_EQ(S_OK, m_provider->UpdateForPart(
                            qvtest::MakePart<qvtest::FakeSequence>(qvtest::WithTicket(qvtest::Ticket(job))).Get()));
        EXPECT_EQ(S_OK,
                  m_provider->UpdateForPart(qvtest::MakePart<qvtest::FakeDocument>(qvtest::WithoutTicket()).Get()));
        EXPECT_EQ(S_OK, m_provider->UpdateForPart(
                            qvtest::MakePart<qvtest::FakePage>(qvtest::WithTicket(qvtest::Ticket(page))).Get()));
        return std::make_unique<PrintTicketSettings>(m_provider.get());
    }

    // Runs the converter over the file; the output's bytes, empty when it declined.
    wictest::Bytes Run(ImageConverter& converter, PrintTicketSettings* settings, const wictest::Bytes& file,
                       const Matrix& transform, ConvertedImage& converted)
    {
        ComPtr<IStream> image = wictest::StreamOver(file);
        IStream* output = nullptr;
        const bool acted =
            converter.Convert(&m_consumer, m_page, settings, image.Get(), transform, &output, &converted);
        EXPECT_EQ(acted, output != nullptr);
        ComPtr<IStream> owned;
        owned.Attach(output);
        return owned ? wictest::StreamBytes(owned.Get()) : wictest::Bytes{};
    }

    qvtest::ComScope m_com;
    std::unique_ptr<PrintTicketProvider> m_provider;
    markuptest::FakeConsumer m_consumer;
    markuptest::FakePage* m_page = new markuptest::FakePage(L"/Documents/1/Pages/1.fpage", {});

    void TearDown() override { m_page->Release(); }
};

TEST_F(ConverterEntry, ReducesToTheTicketsTarget)
{
    const auto settings = Settings({{"psk:JobResConversion", "psk:ON"}}, {{"psk:PageOutputQuality", "psk:Standard"}});
    StandardImageConverterFactory factory;
    ASSERT_TRUE(factory.ResConversionOn(settings.get()));
    EXPECT_FALSE(factory.BitmapSmoothingOn(settings.get()));
    const auto converter = factory.CreateReducing();
    EXPECT_EQ(300u, converter->TargetDpi(settings.get()));

    const wictest::Bytes file = wictest::Encode(GUID_ContainerFormatJpeg,
                                                convtest::PatternAt(1200, 1200, GUID_WICPixelFormat24bppBGR, 600, 600));
    Matrix natural;
    ConvertedImage converted;
    const wictest::Bytes out = Run(*converter, settings.get(), file, natural, converted);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(GUID_ContainerFormatJpeg, converted.containerFormat);
    EXPECT_FLOAT_EQ(0.5f, converted.scaleX);
    EXPECT_EQ(600u, wictest::Decode(out).image.width);

    // Drawn at a quarter turn and half size: the matrix's m12 and m21 decide.
    Matrix turned;
    turned.SetElements(0.0f, 0.5f, -0.5f, 0.0f, 10.0f, 20.0f);
    EXPECT_FALSE(Run(*converter, settings.get(), file, turned, converted).empty());
    EXPECT_FLOAT_EQ(0.25f, converted.scaleY);

    // The smoothing converter does nothing to an image this sharp.
    EXPECT_TRUE(Run(*factory.CreateSmoothing(), settings.get(), file, natural, converted).empty());
}

TEST_F(ConverterEntry, SmoothsBelowAQuarterOfThePageResolution)
{
    const auto settings = Settings({{"psk:JobBitmapSmoothing", "psk:ON"}}, {{"psk:PageResolution", "psk:DPI600"}});
    StandardImageConverterFactory factory;
    EXPECT_FALSE(factory.ResConversionOn(settings.get()));
    ASSERT_TRUE(factory.BitmapSmoothingOn(settings.get()));
    const auto converter = factory.CreateSmoothing();
    EXPECT_EQ(150u, converter->TargetDpi(settings.get()));

    const wictest::Bytes file =
        wictest::Encode(GUID_ContainerFormatPng, convtest::PatternAt(100, 50, GUID_WICPixelFormat8bppGray, 96, 96));
    Matrix natural;
    ConvertedImage converted;
    const wictest::Bytes out = Run(*converter, settings.get(), file, natural, converted);
    ASSERT_FALSE(out.empty());
    EXPECT_FLOAT_EQ(2.0f, converted.scaleX);
    EXPECT_FLOAT_EQ(2.0f, converted.scaleY);
    const wictest::Decoded decoded = wictest::Decode(out);
    EXPECT_EQ(200u, decoded.image.width);
    EXPECT_EQ(100u, decoded.image.height);

    // Without a page or consumer the converters decline before reading anything.
    ComPtr<IStream> image = wictest::StreamOver(file);
    IStream* output = nullptr;
    EXPECT_FALSE(converter->Convert(nullptr, m_page, settings.get(), image.Get(), natural, &output, &converted));
    EXPECT_FALSE(converter->Convert(&m_consumer, nullptr, settings.get(), image.Get(), natural, &output, &converted));
    EXPECT_EQ(nullptr, output);
}

// Both converters in the chain: the smoother works on the reducer's output but decides with the
// brush's own transform, so it sees the resolution the image is drawn at, not the reduced one.
TEST_F(ConverterEntry, ReducesThenSmoothsWithTheOriginalTransform)
{
    if (qvtest::RunningOnWine()) {
        // Wine's PNG encoder keeps whole pixels per metre and reads 250 dpi back as 250.01,
        // which moves the reduced size by a pixel; Windows and ours keep the exact value.
        GTEST_SKIP() << "Wine rounds PNG resolutions through pixels per metre";
    }
    // Reduction to 200 dpi (Standard in page mode); smoothing at or below 1200 / 4 = 300 dpi.
    const auto settings = Settings(
        {{"psk:JobResConversion", "psk:ON"}, {"psk:JobPrintPageMode", "psk:ON"}, {"psk:JobBitmapSmoothing", "psk:ON"}},
        {{"psk:PageOutputQuality", "psk:Standard"}, {"psk:PageResolution", "psk:DPI1200"}});
    StandardImageConverterFactory factory;
    const struct {
        double dpi;  // drawn at this resolution (the transform is identity)
        UINT width;  // of the stored result, from 200 x 100
        UINT height;
    } kCases[] = {
        {250, 320, 160},  // reduced to 160 x 80, then doubled
        {320, 125, 62},   // reduced; at 320 dpi the smoother declines
        {100, 400, 200},  // below the reduction target: doubled only
    };
    for (const auto& c : kCases) {
        const wictest::Bytes file = wictest::Encode(
            GUID_ContainerFormatPng, convtest::PatternAt(200, 100, GUID_WICPixelFormat8bppGray, c.dpi, c.dpi));
        markuptest::FakeConsumer consumer;
        ComPtr<markuptest::FakePage> page;
        page.Attach(new markuptest::FakePage(L"/Documents/1/Pages/1.fpage", {}));
        page->AddPart(markuptest::PartKind::Image, L"/img.png", std::string(file.begin(), file.end()));
        ImageConversionCache cache;
        BSTR pdl = nullptr;
        ImageConversionContext context(&consumer, page.Get(), settings.get(), &cache, &pdl, &factory);
        Matrix natural;
        ImageConversionResult result;
        ASSERT_TRUE(context.Convert(L"/img.png", natural, result)) << c.dpi;
        EXPECT_FLOAT_EQ(result.scaleX, c.width / 200.0f) << c.dpi;
        EXPECT_FLOAT_EQ(result.scaleY, c.height / 100.0f) << c.dpi;
        ASSERT_EQ(consumer.images.size(), 1u) << c.dpi;
        const std::string& stored = consumer.images[0]->writer->bytes;
        const wictest::Decoded decoded = wictest::Decode(wictest::Bytes(stored.begin(), stored.end()));
        EXPECT_EQ(decoded.image.width, c.width) << c.dpi;
        EXPECT_EQ(decoded.image.height, c.height) << c.dpi;
    }
}

}  // namespace
