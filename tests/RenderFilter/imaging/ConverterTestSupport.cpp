/*
 * Runs one of the two converter cores over an encoded image held in a stream and gathers its
 * outcome and output bytes in a Result. Reduce and Smooth differ only in the core their lambda
 * calls; RunConverter sets up the factory and streams for both. Both ask for
 * OutputResolution::Source and pass the extended flag on unchanged.
 */
#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "RenderFilter/imaging/SmoothingImageConverter.h"

namespace convtest {

namespace {

template <typename Run>
Result RunConverter(const Bytes& file, IWICImagingFactory* given, Run run)
{
    Result result;
    ComPtr<IWICImagingFactory> factory = given != nullptr ? ComPtr<IWICImagingFactory>(given) : wictest::NewFactory();
    ComPtr<IStream> input = wictest::StreamOver(file);
    ComPtr<IStream> output;
    result.converted = run(factory.Get(), input.Get(), output.put(), result.outcome);
    // The flag and the stream must agree. The bytes are read by the stream's presence, not by the
    // flag, so a mismatch is reported as a failure instead of ending in a null read.
    EXPECT_EQ(result.converted, output != nullptr) << "output stream only with a conversion";
    if (output) {
        result.file = wictest::StreamBytes(output.Get());
    }
    return result;
}

}  // namespace

Result Reduce(const Bytes& file, UINT target, const quilvane::LinearPart& linear, bool extended,
              IWICImagingFactory* factory)
{
    return RunConverter(
        file, factory, [&](IWICImagingFactory* f, IStream* in, IStream** out, quilvane::ConversionOutcome& o) {
            return quilvane::ReduceImage(f, in, target, linear, out, o, quilvane::OutputResolution::Source, extended);
        });
}

Result Smooth(const Bytes& file, UINT limit, const quilvane::LinearPart& linear, bool extended,
              IWICImagingFactory* factory)
{
    return RunConverter(
        file, factory, [&](IWICImagingFactory* f, IStream* in, IStream** out, quilvane::ConversionOutcome& o) {
            return quilvane::SmoothImage(f, in, limit, linear, out, o, quilvane::OutputResolution::Source, extended);
        });
}

wictest::Image PatternAt(UINT width, UINT height, REFGUID format, double dpiX, double dpiY)
{
    wictest::Image image = wictest::Pattern(width, height, format);
    image.dpiX = dpiX;
    image.dpiY = dpiY;
    return image;
}

}  // namespace convtest
