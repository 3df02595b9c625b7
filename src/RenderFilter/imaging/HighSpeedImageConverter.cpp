/*
 * Reduces one image towards a target resolution and encodes the result in the source's container.
 * Convert reads the target and the transform and passes them to ReduceImage, which decodes the
 * image and asks DecideReduction whether to act and at what size. Grey and 24-bit colour then
 * stream strip by strip through the reducer, while the extended formats are held whole. Both paths
 * fill the same OutputImage, which is committed once at the end; a refusal or failure gives false
 * and no output stream.
 */
#include "RenderFilter/imaging/HighSpeedImageConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "RenderFilter/imaging/AreaAverageReducer.h"
#include "RenderFilter/imaging/ExtendedImage.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "exception/HresultError.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

namespace {

// Source bits one strip holds: 256 KiB, well inside the 12 MiB bound. Rows the decoder has just
// written are still in the core's cache when the reducer reads them; a 12 MiB strip goes out to
// memory and back and costs about a tenth of a reduction job.
constexpr std::uint64_t kStripBits = 0x200000;
// Decodes a strip, feeds its rows in order and writes each output row as soon as the reducer has
// it, so the strip buffer does not grow with the image's height. The output frame and the reducer
// must already be set up for the same sizes.
HRESULT StreamThroughReducer(const SourceImage& source, UINT bitsPerPixel, AreaAverageReducer& reducer,
                             OutputImage& out, UINT targetWidth)
{
    // The added 7 rounds the row up to whole bytes and also keeps rowBits above zero for the
    // division below.
    const std::uint64_t rowBits = std::uint64_t{bitsPerPixel} * source.width + 7;
    const std::uint64_t rowBytes = rowBits / 8;
    // An even count, so that every row of a strip pairs with another for the reducer.
    std::uint64_t rows = (kStripBits / rowBits) & ~std::uint64_t{1};
    // A 1000-pixel row at 24 bits has rowBits 24007, so 87 rows fit and 86 are used. A row longer
    // than the whole strip gives 0, raised to 1 here.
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
        // The last strip may be shorter: 200 rows in strips of 86 go as 86, 86 and 28.
        const UINT count = static_cast<UINT>(std::min<std::uint64_t>(rows, source.height - y));
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(source.width), static_cast<INT>(count)};
        HRESULT hr = source.frame->CopyPixels(&rect, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes * count),
                                              strip.get());
        if (FAILED(hr)) {
            return hr;
        }
        for (UINT r = 0; r < count; ++r) {
            const BYTE* row = strip.get() + r * rowBytes;
            // Each row is fed once as the first argument, with the row after it as the second
            // where the strip holds one. A negative result is a failure; zero means that no output
            // row is ready yet.
            const int produced = reducer.FeedRow(row, r + 1 < count ? row + rowBytes : nullptr);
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

// The extended formats, held whole in their working form: reduced, then written with 8-bit
// samples in the layout's output format.
HRESULT ReduceExtended(IWICImagingFactory* factory, const SourceImage& source, ColourContexts& contexts, UINT tw,
                       UINT th, OutputResolution resolution, OutputImage& out)
{
    // The decision carries only a size, so the layout is worked out here from the same facts.
    ExtendedLayout layout;
    if (!FindExtendedLayout(source.Facts(), layout)) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    WorkingImage working;
    HRESULT hr = ReadWorkingImage(source, layout, working);
    std::vector<std::uint8_t> reduced;
    if (SUCCEEDED(hr) && !ReduceWorkingImage(working, tw, th, reduced)) {
        hr = E_OUTOFMEMORY;
    }
    working.samples = {};
    if (SUCCEEDED(hr)) {
        hr = WriteExtendedFrame(factory, source, contexts, tw, th, resolution, layout, reduced.data(), out);
    }
    return hr;
}

bool ReduceImage(IWICImagingFactory* factory, IStream* image, UINT target, const LinearPart& linear, IStream** output,
                 ConversionOutcome& outcome, OutputResolution resolution, bool extended)
{
    if (factory == nullptr || image == nullptr || output == nullptr || target == 0) {
        return outcome.Decline(ConversionStatus::Failed, "missing argument");
    }
    SourceImage source;
    HRESULT hr = source.Open(factory, image);
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed,
                               "cannot decode the image (" + base::exception::HresultText(hr) + ")");
    }
    // Recorded before any decision, so that a declined image still reports its size, facts and
    // container.
    outcome.width = source.width;
    outcome.height = source.height;
    outcome.image.factsKnown = true;
    outcome.image.facts = source.Facts();
    outcome.image.containerFormat = source.container;
    ColourContexts contexts;
    hr = contexts.Fetch(factory, source.frame.Get());
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed,
                               "cannot read the colour contexts (" + base::exception::HresultText(hr) + ")");
    }
    const StepDecision decision = DecideReduction(target, source.Facts(), linear, extended);
    if (!decision.acts) {
        return outcome.Decline(decision.reason);
    }
    // Zero means an extended format, which the decision accepts only when `extended` is set.
    const UINT bits = AcceptedBitsPerPixel(source.pixelFormat);
    const UINT tw = decision.width;
    const UINT th = decision.height;
    OutputImage out;
    if (bits == 0) {
        hr = ReduceExtended(factory, source, contexts, tw, th, resolution, out);
    } else {
        hr = out.Create(factory, source, contexts, tw, th, resolution);
        AreaAverageReducer reducer;
        if (SUCCEEDED(hr) && !reducer.Initialize(source.width, source.height, tw, th, bits)) {
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            hr = StreamThroughReducer(source, bits, reducer, out, tw);
        }
    }
    if (SUCCEEDED(hr)) {
        // Both paths leave the image uncommitted; its stream is handed out only after this has
        // succeeded.
        hr = out.Commit();
    }
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "reduction failed (" + base::exception::HresultText(hr) + ")");
    }
    outcome.Converted(source.container, tw, th);
    // Taken from the pixel counts rather than the resolutions, so the rounding of the target size
    // is included: 1000 pixels to 333 gives 0.333.
    outcome.image.scaleX = static_cast<float>(tw) / static_cast<float>(source.width);
    outcome.image.scaleY = static_cast<float>(th) / static_cast<float>(source.height);
    *output = out.stream.Detach();
    return true;
}

// False tells the chain to go on with the image it has, and `output` is set only on success.
// `converted` may be null; otherwise it receives the account of ReduceImage whether or not the
// image was reduced.
bool HighSpeedImageConverter::Convert(IXpsDocumentConsumer* consumer, IFixedPage* page, PrintTicketSettings* settings,
                                      IStream* image, const Matrix& transform, IStream** output,
                                      ConvertedImage* converted)
{
    // Anything thrown below, such as a failed vector allocation, ends here as a plain false and
    // does not reach the caller.
    try {
        if (consumer == nullptr || page == nullptr || settings == nullptr || image == nullptr || output == nullptr) {
            return false;
        }
        const UINT target = TargetDpi(settings);
        LinearPart linear;
        if (target == 0 || !ReadLinearPart(transform, linear)) {
            // A zero target is reported with the same reason as a transform that cannot be read.
            if (converted != nullptr) {
                converted->reason = ImageReason::Transform;
            }
            return false;
        }
        if (!EnsureImagingFactory(m_factory)) {
            return false;
        }
        ConversionOutcome outcome;
        ComPtr<IStream> result;
        const bool reduced = ReduceImage(m_factory.Get(), image, target, linear, result.put(), outcome,
                                         OutputResolution::Source, m_extended);
        if (converted != nullptr) {
            *converted = outcome.image;
        }
        if (!reduced) {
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

unsigned HighSpeedImageConverter::TargetDpi(PrintTicketSettings* settings) { return HighSpeedTargetDpi(settings); }

}  // namespace quilvane
