// The standard factory and the converters' entry from the conversion front: what they make,
// and that they decline without their arguments instead of touching the output.
#include <gtest/gtest.h>

#include "ConverterTestSupport.h"
#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "RenderFilter/imaging/SmoothingImageConverter.h"
#include "RenderFilter/imaging/StandardImageConverterFactory.h"

namespace {

using namespace quilvane;

// The concrete type behind each interface pointer is checked with dynamic_cast, which gives null
// for any other converter or factory.
TEST(StandardImageConverterFactory, MakesTheTwoConvertersAndInstallsItself)
{
    StandardImageConverterFactory factory;
    // The temporary that owns the converter lives until the end of the full expression, so the raw
    // pointer is still valid while it is cast and compared.
    EXPECT_NE(nullptr, dynamic_cast<HighSpeedImageConverter*>(factory.CreateReducing().get()));
    EXPECT_NE(nullptr, dynamic_cast<SmoothingImageConverter*>(factory.CreateSmoothing().get()));
    EXPECT_FALSE(factory.ResConversionOn(nullptr));
    EXPECT_FALSE(factory.BitmapSmoothingOn(nullptr));

    // The default factory is shared by the whole process. It is remembered here and set again at
    // the end so that other tests find what they had.
    ImageConverterFactory* before = DefaultImageConverterFactory();
    InstallStandardImageConverterFactory();
    ImageConverterFactory* installed = DefaultImageConverterFactory();
    EXPECT_NE(nullptr, dynamic_cast<StandardImageConverterFactory*>(installed));
    // Installing twice must keep the first object, so pointers already obtained from the default
    // stay current.
    InstallStandardImageConverterFactory();
    EXPECT_EQ(installed, DefaultImageConverterFactory());
    SetDefaultImageConverterFactory(before);
}

TEST(ImageConverterEntry, DeclinesWithoutItsArguments)
{
    const wictest::Bytes file =
        wictest::Encode(GUID_ContainerFormatPng, convtest::PatternAt(64, 64, GUID_WICPixelFormat8bppGray, 1200, 1200));
    ComPtr<IStream> image = wictest::StreamOver(file);
    Matrix identity;
    HighSpeedImageConverter reducing;
    SmoothingImageConverter smoothing;
    EXPECT_EQ(0u, reducing.TargetDpi(nullptr));
    EXPECT_EQ(0u, smoothing.TargetDpi(nullptr));
    // Both converters are called through the base interface, the way the conversion front reaches
    // them.
    for (ImageConverter* converter :
         {static_cast<ImageConverter*>(&reducing), static_cast<ImageConverter*>(&smoothing)}) {
        // The output starts as null in each round, so finding it still null shows that the refusal
        // wrote nothing.
        IStream* output = nullptr;
        ConvertedImage converted;
        // No consumer, page or settings.
        EXPECT_FALSE(converter->Convert(nullptr, nullptr, nullptr, image.Get(), identity, &output, &converted));
        EXPECT_EQ(nullptr, output);
        // Even the places for the results are missing here, so the refusal must come before either
        // is written.
        EXPECT_FALSE(converter->Convert(nullptr, nullptr, nullptr, nullptr, identity, nullptr, nullptr));
    }
    // A matrix that recorded a failure is unreadable.
    Matrix failed;
    failed.Scale(0.0f, 0.0f);
    failed.Multiply(failed);
    IStream* output = nullptr;
    // The image is present as before, and the converter must again return false without setting
    // the output.
    EXPECT_FALSE(smoothing.Convert(nullptr, nullptr, nullptr, image.Get(), failed, &output, nullptr));
    EXPECT_EQ(nullptr, output);
}

}  // namespace
