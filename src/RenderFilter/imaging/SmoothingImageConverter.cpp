#include "RenderFilter/imaging/SmoothingImageConverter.h"

#include <cmath>
#include <cstring>

#include "RenderFilter/raster/BitmapSmoother.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "RenderFilter/raster/SmoothingRequest.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

namespace {

bool IsOdd(std::uint32_t orientation)
{
    return (orientation & 1u) != 0;
}

// The decoded frame as blue, green, red (or grey) rows, tightly packed.
HRESULT ReadWholeFrame(const SourceImage& source, UINT chan, RasterBuffer<BYTE>& pixels)
{
    const std::uint64_t stride = std::uint64_t{source.width} * chan;
    const std::uint64_t size = stride * source.height;
    if (size > UINT32_MAX) {
        return E_OUTOFMEMORY;
    }
    pixels = RasterAllocate<BYTE>(static_cast<std::size_t>(size));
    if (!pixels) {
        return E_OUTOFMEMORY;
    }
    const WICRect rect{0, 0, static_cast<INT>(source.width), static_cast<INT>(source.height)};
    HRESULT hr = source.frame->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(size), pixels.get());
    if (SUCCEEDED(hr) && source.pixelFormat == GUID_WICPixelFormat24bppRGB) {
        SwapRedBlue(pixels.get(), std::size_t{source.width} * source.height);
    }
    return hr;
}

}  // namespace

void TurnBack(const std::uint8_t* working, std::uint32_t workingWidth, std::uint32_t workingHeight,
              std::uint32_t chan, std::uint32_t orientation, std::uint8_t* stored)
{
    // The orientation view over the stored-orientation buffer says where each working
    // pixel belongs; copying along it undoes the view.
    SmoothingRequest view;
    view.srcWidth = IsOdd(orientation) ? workingHeight : workingWidth;
    view.srcHeight = IsOdd(orientation) ? workingWidth : workingHeight;
    view.srcStride = view.srcWidth * chan;
    view.srcPixels = stored;
    view.orientation = orientation;
    view.image.chan = chan;
    if (SetOrientationView(view) != 0) {
        return;
    }
    const std::ptrdiff_t origin = view.image.pixels - stored;
    const std::ptrdiff_t pixelStep = view.image.pixelStep;
    const std::ptrdiff_t rowStep = view.image.rowStep;
    for (std::uint32_t y = 0; y < workingHeight; ++y) {
        std::uint8_t* target = stored + origin + static_cast<std::ptrdiff_t>(y) * rowStep;
        const std::uint8_t* row = working + std::size_t{y} * workingWidth * chan;
        if (chan == 3) {
            for (std::uint32_t x = 0; x < workingWidth; ++x, row += 3, target += pixelStep) {
                target[0] = row[0];
                target[1] = row[1];
                target[2] = row[2];
            }
        } else {
            for (std::uint32_t x = 0; x < workingWidth; ++x, ++row, target += pixelStep) {
                *target = *row;
            }
        }
    }
}

bool SmoothImage(IWICImagingFactory* factory, IStream* image, UINT limit, const LinearPart& linear,
                 IStream** output, ConversionOutcome& outcome)
{
    const std::uint32_t orientation = ClassifyOrientation(linear);
    if (orientation == kUnsupportedOrientation) {
        return outcome.Decline(ImageReason::Transform);
    }
    if (factory == nullptr || image == nullptr || output == nullptr) {
        return outcome.Decline(ConversionStatus::Failed, "missing argument");
    }
    SourceImage source;
    HRESULT hr = source.Open(factory, image);
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "cannot decode the image (" + HresultText(hr) + ")");
    }
    outcome.width = source.width;
    outcome.height = source.height;
    outcome.image.factsKnown = true;
    outcome.image.facts = source.Facts();
    outcome.image.containerFormat = source.container;
    const StepDecision decision = DecideSmoothing(limit, source.Facts(), linear);
    if (!decision.acts) {
        return outcome.Decline(decision.reason);
    }
    const bool odd = IsOdd(orientation);
    const UINT chan = AcceptedBitsPerPixel(source.pixelFormat) / 8;
    RasterBuffer<BYTE> pixels;
    hr = ReadWholeFrame(source, chan, pixels);
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "cannot read the pixels (" + HresultText(hr) + ")");
    }

    SmoothingRequest request;
    request.srcWidth = source.width;
    request.srcStride = source.width * chan;
    request.srcHeight = source.height;
    request.srcPixels = pixels.get();
    request.orientation = orientation;
    request.dstWidth = 2 * (odd ? source.height : source.width);
    request.dstHeight = 2 * (odd ? source.width : source.height);
    request.dstStride = request.dstWidth * chan;
    request.image.chan = chan;
    const std::size_t resultBytes = std::size_t{request.dstStride} * request.dstHeight;
    auto result = RasterAllocate<BYTE>(resultBytes);
    if (!result) {
        return outcome.Decline(ConversionStatus::Failed, "out of memory");
    }
    request.dstPixels = result.get();
    BitmapSmoother smoother;
    if (smoother.Prepare(request) != 0 || smoother.Process(request) != 0) {
        return outcome.Decline(ConversionStatus::Failed, "smoothing engine failed");
    }
    UINT w2 = request.image.width;
    UINT h2 = request.image.height;
    RasterBuffer<BYTE> turned;
    BYTE* final = result.get();
    if (request.image.oriented != 0) {
        turned = RasterAllocate<BYTE>(resultBytes);
        if (!turned) {
            return outcome.Decline(ConversionStatus::Failed, "out of memory");
        }
        TurnBack(result.get(), w2, h2, chan, orientation, turned.get());
        final = turned.get();
        if (odd) {
            std::swap(w2, h2);
        }
    }
    if (source.pixelFormat == GUID_WICPixelFormat24bppRGB) {
        SwapRedBlue(final, std::size_t{w2} * h2);
    }

    ColourContexts contexts;
    hr = contexts.Fetch(factory, source.frame.Get());
    OutputImage out;
    if (SUCCEEDED(hr)) {
        hr = out.Create(factory, source, contexts, w2, h2);
    }
    if (SUCCEEDED(hr)) {
        const UINT stride = w2 * chan;
        hr = out.frame->WritePixels(h2, stride, stride * h2, final);
    }
    if (SUCCEEDED(hr)) {
        hr = out.Commit();
    }
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "encoding failed (" + HresultText(hr) + ")");
    }
    outcome.Converted(source.container, w2, h2);
    outcome.image.scaleX = static_cast<float>(w2 / source.width);
    outcome.image.scaleY = static_cast<float>(h2 / source.height);
    *output = out.stream.Detach();
    return true;
}

bool SmoothingImageConverter::Convert(IXpsDocumentConsumer* consumer, IFixedPage* page,
                                      PrintTicketSettings* settings, IStream* image, const Matrix& transform,
                                      IStream** output, ConvertedImage* converted)
{
    try {
        LinearPart linear;
        if (!ReadLinearPart(transform, linear) || ClassifyOrientation(linear) == kUnsupportedOrientation) {
            if (converted != nullptr) {
                converted->reason = ImageReason::Transform;
            }
            return false;
        }
        if (consumer == nullptr || page == nullptr || settings == nullptr || image == nullptr || output == nullptr ||
            !EnsureImagingFactory(m_factory)) {
            return false;
        }
        ConversionOutcome outcome;
        ComPtr<IStream> result;
        const bool smoothed =
            SmoothImage(m_factory.Get(), image, TargetDpi(settings), linear, result.put(), outcome);
        if (converted != nullptr) {
            *converted = outcome.image;
        }
        if (!smoothed) {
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

unsigned SmoothingImageConverter::TargetDpi(PrintTicketSettings* settings)
{
    return SmoothingTargetDpi(settings);
}

}  // namespace quilvane
