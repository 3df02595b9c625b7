#include "RenderFilter/imaging/HighSpeedImageConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "RenderFilter/imaging/AreaAverageReducer.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

namespace {

// Source bits one strip holds: 256 KiB, well inside the 12 MiB bound. Rows the decoder has just
// written are still in the core's cache when the reducer reads them; a 12 MiB strip goes out to
// memory and back and costs about a tenth of a reduction job.
constexpr std::uint64_t kStripBits = 0x200000;
// A pass never reduces by this factor or more.
constexpr UINT kMaxRatio = 14;

HRESULT StreamThroughReducer(const SourceImage& source, UINT bitsPerPixel, AreaAverageReducer& reducer,
                             OutputImage& out, UINT targetWidth)
{
    const std::uint64_t rowBits = std::uint64_t{bitsPerPixel} * source.width + 7;
    const std::uint64_t rowBytes = rowBits / 8;
    std::uint64_t rows = kStripBits / rowBits;
    rows = rows < 1 ? 1 : (rows > source.height ? source.height : rows);
    if (rowBytes * rows > UINT32_MAX) {
        return E_OUTOFMEMORY;
    }
    auto strip = RasterAllocate<BYTE>(static_cast<std::size_t>(rowBytes * rows));
    if (!strip) {
        return E_OUTOFMEMORY;
    }
    const UINT outBytes = targetWidth * bitsPerPixel / 8;
    for (UINT y = 0; y < source.height;) {
        const UINT count = static_cast<UINT>(std::min<std::uint64_t>(rows, source.height - y));
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(source.width), static_cast<INT>(count)};
        HRESULT hr = source.frame->CopyPixels(&rect, static_cast<UINT>(rowBytes),
                                              static_cast<UINT>(rowBytes * count), strip.get());
        if (FAILED(hr)) {
            return hr;
        }
        for (UINT r = 0; r < count; ++r) {
            const int produced = reducer.FeedRow(strip.get() + r * rowBytes);
            if (produced < 0) {
                return E_FAIL;
            }
            if (produced > 0) {
                hr = out.frame->WritePixels(1, outBytes, outBytes, const_cast<BYTE*>(reducer.OutputRow()));
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
        y += count;
    }
    return S_OK;
}

}  // namespace

UINT ReducedCount(UINT n, double effective, UINT target)
{
    // t x n in 64 bits: a wide image at a high target would wrap in 32. A zero or non-finite
    // quotient (no usable resolution) is checked before anything becomes an integer.
    const double quotient = static_cast<double>(std::uint64_t{target} * n) / effective;
    UINT c = 0;
    if (std::isfinite(quotient) && quotient >= 1.0) {
        c = quotient >= static_cast<double>(n) ? n : static_cast<UINT>(quotient);
    }
    UINT count = 0;
    if (c == 0 || n / c > kMaxRatio) {
        count = n / kMaxRatio + 1;
    } else {
        count = std::min(n, c);
    }
    return count < 1 ? 1 : count;
}

bool ReducedSize(UINT target, double dpiX, double dpiY, const LinearPart& linear, UINT width, UINT height,
                 UINT& targetWidth, UINT& targetHeight)
{
    if (target < 1 || !(dpiX > 0.0) || !(dpiY >= 0.0) || width == 0 || height == 0) {
        return false;
    }
    double sx = 0.0;
    double sy = 0.0;
    if (linear.m12 == 0.0 && linear.m21 == 0.0 && linear.m11 != 0.0 && linear.m22 != 0.0) {
        sx = std::fabs(linear.m11);
        sy = std::fabs(linear.m22);
    } else if (linear.m11 == 0.0 && linear.m22 == 0.0 && linear.m12 != 0.0 && linear.m21 != 0.0) {
        sx = std::fabs(linear.m12);
        sy = std::fabs(linear.m21);
    } else {
        return false;
    }
    if (!std::isfinite(sx) || !std::isfinite(sy)) {
        return false;
    }
    targetWidth = ReducedCount(width, dpiX / sx, target);
    targetHeight = ReducedCount(height, dpiY / sy, target);
    return true;
}

bool ReduceImage(IWICImagingFactory* factory, IStream* image, UINT target, const LinearPart& linear,
                 IStream** output, ConversionOutcome& outcome)
{
    if (factory == nullptr || image == nullptr || output == nullptr || target == 0) {
        return outcome.Decline(ConversionStatus::Failed, "missing argument");
    }
    SourceImage source;
    HRESULT hr = source.Open(factory, image);
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "cannot decode the image (" + HresultText(hr) + ")");
    }
    outcome.width = source.width;
    outcome.height = source.height;
    ColourContexts contexts;
    hr = contexts.Fetch(factory, source.frame.Get());
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "cannot read the colour contexts (" + HresultText(hr) + ")");
    }
    const UINT bits = AcceptedBitsPerPixel(source.pixelFormat);
    if (bits == 0) {
        return outcome.Decline(ConversionStatus::Unsupported, "pixel format not 8-bit grey or 24-bit colour");
    }
    UINT tw = 0;
    UINT th = 0;
    if (!ReducedSize(target, source.dpiX, source.dpiY, linear, source.width, source.height, tw, th)) {
        return outcome.Decline(ConversionStatus::Unsupported,
                               "transform not axis-aligned or a quarter turn, or no usable resolution");
    }
    if (tw >= source.width && th >= source.height) {
        return outcome.Decline(ConversionStatus::NotNeeded, "image is not above the target resolution");
    }
    OutputImage out;
    hr = out.Create(factory, source, contexts, tw, th);
    AreaAverageReducer reducer;
    if (SUCCEEDED(hr) && !reducer.Initialize(source.width, source.height, tw, th, bits)) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = StreamThroughReducer(source, bits, reducer, out, tw);
    }
    if (SUCCEEDED(hr)) {
        hr = out.Commit();
    }
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "reduction failed (" + HresultText(hr) + ")");
    }
    outcome.status = ConversionStatus::Converted;
    outcome.newWidth = tw;
    outcome.newHeight = th;
    outcome.image.containerFormat = source.container;
    outcome.image.scaleX = static_cast<float>(tw) / static_cast<float>(source.width);
    outcome.image.scaleY = static_cast<float>(th) / static_cast<float>(source.height);
    *output = out.stream.Detach();
    return true;
}

bool HighSpeedImageConverter::Convert(IXpsDocumentConsumer* consumer, IFixedPage* page,
                                      PrintTicketSettings* settings, IStream* image, const Matrix& transform,
                                      IStream** output, ConvertedImage* converted)
{
    try {
        if (consumer == nullptr || page == nullptr || settings == nullptr || image == nullptr || output == nullptr) {
            return false;
        }
        const UINT target = TargetDpi(settings);
        LinearPart linear;
        if (target == 0 || !ReadLinearPart(transform, linear) || !EnsureImagingFactory(m_factory)) {
            return false;
        }
        ConversionOutcome outcome;
        ComPtr<IStream> result;
        if (!ReduceImage(m_factory.Get(), image, target, linear, result.put(), outcome)) {
            return false;
        }
        if (converted != nullptr) {
            *converted = outcome.image;
        }
        *output = result.Detach();
        return true;
    } catch (...) {
        return false;
    }
}

unsigned HighSpeedImageConverter::TargetDpi(PrintTicketSettings* settings)
{
    return HighSpeedTargetDpi(settings);
}

}  // namespace quilvane
