// The converters as the conversion front calls them: targets from real print ticket settings,
// the transform as a matrix, a page and a consumer present.
#include <gtest/gtest.h>

#include "ConverterTestSupport.h"
#include "MarkupFakes.h"
#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "RenderFilter/imaging/SmoothingImageConverter.h"
#include "RenderFilter/imaging/StandardImageConverterFactory.h"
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
        EXPECT_EQ(S_OK, m_provider->UpdateForPart(qvtest::MakePart<qvtest::FakeDocument>(qvtest::WithoutTicket()).Get()));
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
        const bool acted = converter.Convert(&m_consumer, m_page, settings, image.Get(), transform, &output, &converted);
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

    const wictest::Bytes file =
        wictest::Encode(GUID_ContainerFormatJpeg, convtest::PatternAt(1200, 1200, GUID_WICPixelFormat24bppBGR, 600, 600));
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
    const auto settings =
        Settings({{"psk:JobBitmapSmoothing", "psk:ON"}}, {{"psk:PageResolution", "psk:DPI600"}});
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

}  // namespace
