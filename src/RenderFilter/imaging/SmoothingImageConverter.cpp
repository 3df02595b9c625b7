/*
 * Doubles an image's width and height with BitmapSmoother and encodes the result in the source's
 * container. Convert checks its arguments and calls SmoothImage, which decodes, lets
 * DecideSmoothing accept or decline, and then handles grey or three-byte colour itself or passes
 * other layouts to SmoothExtended. The engine may leave its result in a working orientation, so
 * the pixels are turned back upright before they are written. Outcomes travel in
 * ConversionOutcome, and the output pointer is set only after the encoder has committed.
 */
#include "RenderFilter/imaging/SmoothingImageConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RenderFilter/imaging/ExtendedImage.h"
#include "RenderFilter/raster/BitmapSmoother.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "RenderFilter/raster/SmoothingRequest.h"
#include "exception/HresultError.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

namespace {

// An odd orientation code means that width and height change places between the stored image and
// the working one. The buffer sizes and swaps below all rest on this.
bool IsOdd(std::uint32_t orientation) { return (orientation & 1u) != 0; }

// The decoded frame as blue, green, red (or grey) rows, tightly packed.
HRESULT ReadWholeFrame(const SourceImage& source, UINT chan, RasterBuffer<BYTE>& pixels)
{
    // The products are formed in 64 bits because CopyPixels takes 32-bit sizes. An image of 40000
    // by 40000 pixels at 3 bytes needs 4,800,000,000 bytes and is refused here; in 32 bits it
    // would wrap to 505,032,704 and pass.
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
    // Of the formats read here only this one is stored red first, while the engine expects blue
    // first. SmoothImage swaps back before it encodes.
    if (SUCCEEDED(hr) && source.pixelFormat == GUID_WICPixelFormat24bppRGB) {
        SwapRedBlue(pixels.get(), std::size_t{source.width} * source.height);
    }
    return hr;
}

// Runs the engine over tightly packed pixels of chan bytes (blue, green, red or grey) in the
// working orientation of the code; `request` then describes the doubled result in `result`,
// still in the working orientation when `request.image.oriented` is set.
bool RunEngine(BYTE* pixels, UINT width, UINT height, UINT chan, std::uint32_t orientation, SmoothingRequest& request,
               RasterBuffer<BYTE>& result, ConversionOutcome& outcome)
{
    // The source fields keep the stored layout, while the destination is sized for the working
    // one. A 100 by 60 colour image with an odd code gets a destination of 120 by 200 pixels, a
    // stride of 360 and a buffer of 72,000 bytes.
    const bool odd = IsOdd(orientation);
    request.srcWidth = width;
    request.srcStride = width * chan;
    request.srcHeight = height;
    request.srcPixels = pixels;
    request.orientation = orientation;
    request.dstWidth = 2 * (odd ? height : width);
    request.dstHeight = 2 * (odd ? width : height);
    request.dstStride = request.dstWidth * chan;
    request.image.chan = chan;
    result = RasterAllocate<BYTE>(std::size_t{request.dstStride} * request.dstHeight);
    if (!result) {
        return outcome.Decline(ConversionStatus::Failed, "out of memory");
    }
    // The request only borrows this memory. The caller's result buffer owns it and has to live as
    // long as the request is used.
    request.dstPixels = result.get();
    BitmapSmoother smoother;
    // Prepare has to succeed before Process runs, and zero is success for both. Afterwards
    // request.image describes the result, which the callers read for its size and orientation.
    if (smoother.Prepare(request) != 0 || smoother.Process(request) != 0) {
        return outcome.Decline(ConversionStatus::Failed, "smoothing engine failed");
    }
    return true;
}

// The engine's result turned back upright into `doubled` as a whole.
bool DoublePixels(BYTE* pixels, UINT width, UINT height, UINT chan, std::uint32_t orientation,
                  RasterBuffer<BYTE>& doubled, UINT& w2, UINT& h2, ConversionOutcome& outcome)
{
    SmoothingRequest request;
    RasterBuffer<BYTE> result;
    if (!RunEngine(pixels, width, height, chan, orientation, request, result, outcome)) {
        return false;
    }
    // These are the working sizes at first; they become the upright ones only after the swap
    // below.
    w2 = request.image.width;
    h2 = request.image.height;
    if (request.image.oriented != 0) {
        // Turning moves pixels without changing their number, so the turned copy needs exactly as
        // many bytes as the result.
        auto turned = RasterAllocate<BYTE>(std::size_t{request.dstStride} * request.dstHeight);
        if (!turned) {
            return outcome.Decline(ConversionStatus::Failed, "out of memory");
        }
        TurnBack(result.get(), w2, h2, chan, orientation, turned.get());
        result = std::move(turned);
        // The swap comes after TurnBack because that call needs the working sizes. In the odd case
        // above, 120 by 200 becomes 200 by 120, twice the stored 100 by 60.
        if (IsOdd(orientation)) {
            std::swap(w2, h2);
        }
    }
    doubled = std::move(result);
    return true;
}

// Colour (red, green, blue or grey) and alpha go through the engine apart: colour after every
// wholly transparent pixel has taken its nearest visible neighbour's colour, so no hidden
// colour can spread into the edges; alpha as a grey image, so its edges are refined like any
// other and stay crisp. 16-bit samples become 8 bits before the engine, which works on bytes.
bool SmoothExtended(IWICImagingFactory* factory, const SourceImage& source, std::uint32_t orientation,
                    OutputResolution resolution, IStream** output, ConversionOutcome& outcome)
{
    ExtendedLayout layout;
    if (!FindExtendedLayout(source.Facts(), layout) || !layout.smoothable) {
        return outcome.Decline(ImageReason::ExtendedPixelFormat);
    }
    WorkingImage working;
    HRESULT hr = ReadWorkingImage(source, layout, working);
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed,
                               "cannot read the pixels (" + base::exception::HresultText(hr) + ")");
    }
    std::vector<std::uint8_t> samples = EightBitSamples(working);
    working.samples = {};
    const std::uint32_t count = source.width * source.height;
    const UINT per = layout.Samples();
    const UINT colour = layout.colour;
    if (layout.alpha) {
        // This has to happen before the planes are split, while each pixel's alpha still lies
        // beside its colour in samples.
        SpreadVisibleColour(samples.data(), source.width, source.height, per);
    }
    auto colourPlane = RasterAllocate<BYTE>(std::size_t{count} * colour);
    auto alphaPlane = layout.alpha ? RasterAllocate<BYTE>(count) : RasterBuffer<BYTE>{};
    if (!colourPlane || (layout.alpha && !alphaPlane)) {
        return outcome.Decline(ConversionStatus::Failed, "out of memory");
    }
    // Alpha follows the colour samples, so its index equals the colour count. A pixel of 10, 20,
    // 30 with alpha 255 puts 30, 20, 10 into the colour plane and 255 into the alpha plane.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* pixel = samples.data() + std::size_t{i} * per;
        BYTE* target = colourPlane.get() + std::size_t{i} * colour;
        if (colour == 3) {
            // The engine sees blue, green, red.
            target[0] = pixel[2];
            target[1] = pixel[1];
            target[2] = pixel[0];
        } else {
            target[0] = pixel[0];
        }
        if (layout.alpha) {
            alphaPlane[i] = pixel[colour];
        }
    }
    samples = {};
    RasterBuffer<BYTE> colourDoubled;
    RasterBuffer<BYTE> alphaDoubled;
    UINT w2 = 0;
    UINT h2 = 0;
    if (!DoublePixels(colourPlane.get(), source.width, source.height, colour, orientation, colourDoubled, w2, h2,
                      outcome)) {
        return false;
    }
    // Both planes go through with the same orientation and must come out the same size, since the
    // merge below uses one index for both. A mismatch is treated as an engine failure.
    UINT aw = w2;
    UINT ah = h2;
    if (layout.alpha &&
        (!DoublePixels(alphaPlane.get(), source.width, source.height, 1, orientation, alphaDoubled, aw, ah, outcome) ||
         aw != w2 || ah != h2)) {
        return outcome.Decline(ConversionStatus::Failed, "smoothing engine failed");
    }
    const std::size_t outCount = std::size_t{w2} * h2;
    auto final = RasterAllocate<BYTE>(outCount * per);
    if (!final) {
        return outcome.Decline(ConversionStatus::Failed, "out of memory");
    }
    // The reverse of the split: colour returns to red, green, blue and alpha to the place after
    // it, as the layout had them.
    for (std::size_t i = 0; i < outCount; ++i) {
        const BYTE* c = colourDoubled.get() + i * colour;
        BYTE* target = final.get() + i * per;
        if (colour == 3) {
            target[0] = c[2];
            target[1] = c[1];
            target[2] = c[0];
        } else {
            target[0] = c[0];
        }
        if (layout.alpha) {
            target[colour] = alphaDoubled[i];
        }
    }
    ColourContexts contexts;
    hr = contexts.Fetch(factory, source.frame.Get());
    OutputImage out;
    if (SUCCEEDED(hr)) {
        hr = WriteExtendedFrame(factory, source, contexts, w2, h2, resolution, layout, final.get(), out);
    }
    if (SUCCEEDED(hr)) {
        hr = out.Commit();
    }
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "encoding failed (" + base::exception::HresultText(hr) + ")");
    }
    // Nothing is reported as converted until both commits have succeeded. On the failures above,
    // *output is left untouched and the partial stream is released with out.
    outcome.Converted(source.container, w2, h2);
    outcome.image.scaleX = static_cast<float>(w2 / source.width);
    outcome.image.scaleY = static_cast<float>(h2 / source.height);
    *output = out.stream.Detach();
    return true;
}

}  // namespace

namespace {

// The orientation whose view undoes the code's: the quarter turns undo each other, every
// other code undoes itself.
std::uint32_t InverseOrientation(std::uint32_t orientation)
{
    // A half turn or a mirror applied twice gives the original, but a quarter turn applied twice
    // gives a half turn, so only the quarter turns need exchanging.
    switch (static_cast<Orientation>(orientation)) {
    case Orientation::QuarterClockwise: return static_cast<std::uint32_t>(Orientation::QuarterCounterClockwise);
    case Orientation::QuarterCounterClockwise: return static_cast<std::uint32_t>(Orientation::QuarterClockwise);
    default: return orientation;
    }
}

// Stored rows of a turned result handed to the encoder at a time: a few hundred kilobytes
// instead of a second copy of the doubled image.
constexpr std::size_t kTurnedStripBytes = 1u << 20;

}  // namespace

void TurnBackRows(const std::uint8_t* working, std::uint32_t workingWidth, std::uint32_t workingHeight,
                  std::uint32_t chan, std::uint32_t orientation, std::uint32_t firstRow, std::uint32_t rowCount,
                  std::uint8_t* rows)
{
    // The stored image is the working one seen in the inverse orientation.
    SmoothingRequest view;
    view.srcWidth = workingWidth;
    view.srcHeight = workingHeight;
    view.srcStride = workingWidth * chan;
    view.srcPixels = const_cast<std::uint8_t*>(working);  // read through the view only
    view.orientation = InverseOrientation(orientation);
    view.image.chan = chan;
    if (SetOrientationView(view) != 0) {
        return;
    }
    // Stored pixel x of row y lies at origin + y * rowStep + x * pixelStep. The steps are signed
    // because a view can run backwards through memory: with a rowStep of -600, row 2 starts 1200
    // bytes before origin.
    const std::uint8_t* origin = view.image.pixels;
    const std::ptrdiff_t pixelStep = view.image.pixelStep;
    const std::ptrdiff_t rowStep = view.image.rowStep;
    const std::uint32_t storedWidth = view.image.width;
    for (std::uint32_t y = firstRow; y < firstRow + rowCount; ++y) {
        std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y) * rowStep;
        // Rows are placed relative to firstRow, so a strip that begins at row 87 still fills its
        // buffer from the start. That buffer needs rowCount times the stored width times chan
        // bytes.
        std::uint8_t* target = rows + std::size_t{y - firstRow} * storedWidth * chan;
        // Only 3 and 1 are handled as chan: the other branch copies and advances a single byte per
        // pixel.
        if (chan == 3) {
            for (std::uint32_t x = 0; x < storedWidth; ++x, offset += pixelStep, target += 3) {
                target[0] = origin[offset];
                target[1] = origin[offset + 1];
                target[2] = origin[offset + 2];
            }
        } else {
            for (std::uint32_t x = 0; x < storedWidth; ++x, offset += pixelStep, ++target) {
                *target = origin[offset];
            }
        }
    }
}

void TurnBack(const std::uint8_t* working, std::uint32_t workingWidth, std::uint32_t workingHeight, std::uint32_t chan,
              std::uint32_t orientation, std::uint8_t* stored)
{
    // With an odd code, each working column becomes a stored row: a working image of 120 by 200
    // has 120 stored rows of 200 pixels. The stored buffer must be as large as the working one.
    const std::uint32_t storedHeight = IsOdd(orientation) ? workingWidth : workingHeight;
    TurnBackRows(working, workingWidth, workingHeight, chan, orientation, 0, storedHeight, stored);
}

bool SmoothImage(IWICImagingFactory* factory, IStream* image, UINT limit, const LinearPart& linear, IStream** output,
                 ConversionOutcome& outcome, OutputResolution resolution, bool extended)
{
    // The transform is judged before the arguments and before any decoding, so an orientation the
    // engine cannot use is declined cheaply and with its own reason.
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
        return outcome.Decline(ConversionStatus::Failed,
                               "cannot decode the image (" + base::exception::HresultText(hr) + ")");
    }
    // Recorded before the decision, so that a declined image still reports its size, format and
    // container to the caller.
    outcome.width = source.width;
    outcome.height = source.height;
    outcome.image.factsKnown = true;
    outcome.image.facts = source.Facts();
    outcome.image.containerFormat = source.container;
    const StepDecision decision = DecideSmoothing(limit, source.Facts(), linear, extended);
    if (!decision.acts) {
        return outcome.Decline(decision.reason);
    }
    const bool odd = IsOdd(orientation);
    // Whole bytes per pixel: 24 bits give 3 and 8 bits give 1. Zero means the simple path has no
    // layout for this format, and SmoothExtended takes over.
    const UINT chan = AcceptedBitsPerPixel(source.pixelFormat) / 8;
    if (chan == 0) {
        return SmoothExtended(factory, source, orientation, resolution, output, outcome);
    }
    RasterBuffer<BYTE> pixels;
    hr = ReadWholeFrame(source, chan, pixels);
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed,
                               "cannot read the pixels (" + base::exception::HresultText(hr) + ")");
    }

    SmoothingRequest request;
    RasterBuffer<BYTE> result;
    if (!RunEngine(pixels.get(), source.width, source.height, chan, orientation, request, result, outcome)) {
        return false;
    }
    UINT w2 = request.image.width;
    UINT h2 = request.image.height;
    const bool turned = request.image.oriented != 0;
    // Only the local sizes are swapped, for the encoder. request.image keeps the working sizes,
    // which TurnBackRows needs further down.
    if (turned && odd) {
        std::swap(w2, h2);
    }
    const bool rgb = source.pixelFormat == GUID_WICPixelFormat24bppRGB;
    const std::size_t rowBytes = std::size_t{w2} * chan;

    ColourContexts contexts;
    hr = contexts.Fetch(factory, source.frame.Get());
    OutputImage out;
    if (SUCCEEDED(hr)) {
        // No pixel format is passed, so the new frame takes the source's. That is why red-first
        // images have to be swapped back before they are written.
        hr = out.Create(factory, source, contexts, w2, h2, resolution);
    }
    // An upright result is already in stored order and goes to the encoder in a single call.
    if (SUCCEEDED(hr) && !turned) {
        if (rgb) {
            SwapRedBlue(result.get(), std::size_t{w2} * h2);
        }
        hr = out.frame->WritePixels(h2, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes * h2), result.get());
    } else if (SUCCEEDED(hr)) {
        // A row of 4000 colour pixels takes 12,000 bytes, so 1,048,576 / 12,000 gives 87 rows to a
        // strip; an image 100 rows high is then written as 87 and 13. A row longer than the whole
        // strip size still gets a strip of one row.
        const UINT stripRows = static_cast<UINT>(std::max<std::size_t>(1, kTurnedStripBytes / rowBytes));
        auto strip = RasterAllocate<BYTE>(rowBytes * std::min(stripRows, h2));
        hr = strip ? S_OK : E_OUTOFMEMORY;
        // The condition on hr covers a failed strip allocation as well as a failed write.
        // WritePixels continues where the previous call ended, so strips must go from top to
        // bottom without gaps.
        for (UINT y = 0; SUCCEEDED(hr) && y < h2; y += stripRows) {
            const UINT rows = std::min(stripRows, h2 - y);
            TurnBackRows(result.get(), request.image.width, request.image.height, chan, orientation, y, rows,
                         strip.get());
            if (rgb) {
                // Swapping in the strip leaves result itself blue first, so each pixel is swapped
                // exactly once.
                SwapRedBlue(strip.get(), std::size_t{w2} * rows);
            }
            hr = out.frame->WritePixels(rows, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes * rows),
                                        strip.get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = out.Commit();
    }
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "encoding failed (" + base::exception::HresultText(hr) + ")");
    }
    outcome.Converted(source.container, w2, h2);
    // With upright sizes the integer division is exact: 200 / 100 gives 2.
    outcome.image.scaleX = static_cast<float>(w2 / source.width);
    outcome.image.scaleY = static_cast<float>(h2 / source.height);
    *output = out.stream.Detach();
    return true;
}

bool SmoothingImageConverter::Convert(IXpsDocumentConsumer* consumer, IFixedPage* page, PrintTicketSettings* settings,
                                      IStream* image, const Matrix& transform, IStream** output,
                                      ConvertedImage* converted)
{
    // Buffers, strings and vectors on this path can throw. An exception ends as a plain false,
    // with *output not yet assigned.
    try {
        LinearPart linear;
        // Checked ahead of the pointers, so the caller learns this reason even when another
        // argument is missing. A missing argument or factory leaves converted unchanged.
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
        // The new stream is held here until success is certain; otherwise it is released on
        // return.
        ComPtr<IStream> result;
        const bool smoothed = SmoothImage(m_factory.Get(), image, TargetDpi(settings), linear, result.put(), outcome,
                                          OutputResolution::Source, m_extended);
        // Copied for a declined image too, since the reason and the image's facts are what the
        // caller needs then.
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

// Convert hands this value to SmoothImage as the limit for DecideSmoothing, after it has ruled out
// null settings.
unsigned SmoothingImageConverter::TargetDpi(PrintTicketSettings* settings) { return SmoothingTargetDpi(settings); }

}  // namespace quilvane
