/*
 * Turns image bytes held in memory into a reduced, smoothed, scaled or deblocked image, or into a
 * JSON analysis, and parses the text of two tool arguments. The tools run as lambdas inside
 * WithImage, which puts the input into a stream and copies the stream a lambda hands back into the
 * result. Scaling, analysis and deblocking first decode frame 0 to packed pixels with ReadPixels;
 * scaling and deblocking then encode through WriteImage while the source is still open, because
 * its frame supplies the colour contexts. A failure is recorded with Decline, whose return value
 * doubles as the helper's failure result.
 */
#include "image/ImageTools.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "RenderFilter/imaging/SmoothingImageConverter.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BitmapScaleRIENN.h"
#include "RenderFilter/raster/BlockNoiseFilter.h"
#include "RenderFilter/raster/ImageAnalysis.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "common/HostText.h"
#include "common/ImageNames.h"
#include "exception/HresultError.h"
#include "qv/combase.h"
#include "qv/memory.h"

namespace quilvane::host {

namespace {

// Copies the bytes into a new memory stream and rewinds it. TRUE lets the stream free its global
// memory on the last release. Empty input skips the write and yields an empty stream, still with
// success.
HRESULT StreamOver(const ImageBytes& bytes, ComPtr<IStream>& stream)
{
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    ULONG written = 0;
    if (SUCCEEDED(hr) && !bytes.empty()) {
        // IStream::Write counts in 32 bits, so a larger vector would be cut short silently by the
        // cast below.
        if (bytes.size() > UINT32_MAX) {
            return E_OUTOFMEMORY;
        }
        hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    }
    LARGE_INTEGER zero{};
    if (SUCCEEDED(hr)) {
        // Writing leaves the position behind the last byte; a decoder starting there would find
        // nothing to read.
        hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    return hr;
}

// Takes the length from Stat and reads from the start, since an encoder leaves the position
// wherever it finished. STATFLAG_NONAME avoids a name string that would have to be freed here.
HRESULT StreamBytes(IStream* stream, ImageBytes& bytes)
{
    STATSTG stat{};
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    LARGE_INTEGER zero{};
    if (SUCCEEDED(hr)) {
        hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    if (SUCCEEDED(hr)) {
        bytes.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
        ULONG read = 0;
        // An empty vector may have a null data pointer, so a stream of length zero succeeds
        // without a read.
        hr = bytes.empty() ? S_OK : stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    }
    return hr;
}

// Runs work(factory, input stream, result) with COM joined and the input in memory; a stream
// the work leaves in *output becomes the result's bytes.
template <typename Work>
ToolResult WithImage(const ImageBytes& input, Work work)
{
    ToolResult result;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> in;
    // The work gets valid pointers because both the factory and the input stream must exist before
    // it is called.
    if (!EnsureImagingFactory(factory) || FAILED(StreamOver(input, in))) {
        result.outcome.Decline(ConversionStatus::Failed, "cannot start the imaging component");
        return result;
    }
    ComPtr<IStream> out;
    // Bytes are fetched only if the work succeeded and left a stream. The analysis succeeds
    // without one, so its output stays empty and the answer is in the JSON.
    if (work(factory.Get(), in.Get(), out.put(), result) && out) {
        if (FAILED(StreamBytes(out.Get(), result.output))) {
            // The vector was perhaps already resized when the read failed; clearing it keeps
            // output empty for anything not converted.
            result.output.clear();
            result.outcome.Decline(ConversionStatus::Failed, "cannot read the encoded image");
        }
    }
    return result;
}

// Frame 0 as tightly packed rows in its own pixel format (accepted formats only).
bool ReadPixels(IWICImagingFactory* factory, IStream* image, SourceImage& source, UINT& chan,
                RasterBuffer<BYTE>& pixels, ConversionOutcome& outcome)
{
    // Open fills in the width, height and pixel format that the remaining steps rely on.
    HRESULT hr = source.Open(factory, image);
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, DecodeFailureText(hr));
    }
    // Set ahead of the checks below, so that a declined image still reports its dimensions.
    outcome.width = source.width;
    outcome.height = source.height;
    // Bits become bytes per pixel: 8 gives 1 and 24 gives 3. A result of 0 marks a format that is
    // not accepted.
    chan = AcceptedBitsPerPixel(source.pixelFormat) / 8;
    if (chan == 0) {
        return outcome.Decline(ConversionStatus::Unsupported, "pixel format not 8-bit grey or 24-bit colour");
    }
    // The products are formed in 64 bits. A 40000 x 40000 colour image has a stride of 120000 and
    // a size of 4,800,000,000, which would wrap to 505,032,704 in 32 bits and lead to a buffer far
    // too small.
    const std::uint64_t stride = std::uint64_t{source.width} * chan;
    const std::uint64_t size = stride * source.height;
    // The 32-bit bound makes the casts for CopyPixels lossless, and the working limit caps memory
    // separately. An image without pixels is refused here too.
    if (size == 0 || size > UINT32_MAX || !WithinWorkingLimit(size)) {
        return outcome.Decline(ConversionStatus::Unsupported, "image too large for a whole-image tool");
    }
    pixels = RasterAllocate<BYTE>(static_cast<std::size_t>(size));
    if (!pixels) {
        return outcome.Decline(ConversionStatus::Failed, "out of memory");
    }
    const WICRect rect{0, 0, static_cast<INT>(source.width), static_cast<INT>(source.height)};
    hr = source.frame->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(size), pixels.get());
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed,
                               "cannot read the pixels (" + base::exception::HresultText(hr) + ")");
    }
    return true;
}

// Encodes packed rows in the source's container. The pixels must hold height rows of width * chan
// bytes in the source's own channel order, and source must still be open. *output is assigned only
// on success, so after a failure the caller's pointer is unchanged.
bool WriteImage(IWICImagingFactory* factory, const SourceImage& source, UINT width, UINT height, UINT chan,
                BYTE* pixels, IStream** output, ConversionOutcome& outcome)
{
    ColourContexts contexts;
    OutputImage out;
    HRESULT hr = contexts.Fetch(factory, source.frame.Get());
    if (SUCCEEDED(hr)) {
        hr = out.Create(factory, source, contexts, width, height);
    }
    const std::uint64_t stride = std::uint64_t{width} * chan;
    // Tested before the casts below, which would otherwise pass a truncated stride or size to the
    // encoder.
    if (SUCCEEDED(hr) && stride * height > UINT32_MAX) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = out.frame->WritePixels(height, static_cast<UINT>(stride), static_cast<UINT>(stride * height), pixels);
    }
    if (SUCCEEDED(hr)) {
        hr = out.Commit();
    }
    if (FAILED(hr)) {
        return outcome.Decline(ConversionStatus::Failed, "encoding failed (" + base::exception::HresultText(hr) + ")");
    }
    // Reported as converted only once Commit has succeeded. Detach then hands the stream's
    // reference to the caller, so the stream outlives the local OutputImage.
    outcome.Converted(source.container, width, height);
    *output = out.stream.Detach();
    return true;
}

}  // namespace

// ReduceImage does the decoding and encoding itself on the two streams. The lambda may capture the
// arguments by reference because WithImage calls it before returning.
ToolResult ReduceImageBytes(const ImageBytes& input, unsigned targetDpi, const LinearPart& linear)
{
    return WithImage(input, [&](IWICImagingFactory* factory, IStream* in, IStream** out, ToolResult& result) {
        return ReduceImage(factory, in, targetDpi, linear, out, result.outcome, OutputResolution::Reached);
    });
}

ToolResult SmoothImageBytes(const ImageBytes& input, unsigned limitDpi, const LinearPart& linear)
{
    return WithImage(input, [&](IWICImagingFactory* factory, IStream* in, IStream** out, ToolResult& result) {
        return SmoothImage(factory, in, limitDpi, linear, out, result.outcome, OutputResolution::Reached);
    });
}

// Scales to exactly the size asked for, whatever the aspect ratio: 200 x 100 scaled to 50 x 50
// records scaleX 0.25 and scaleY 0.5. The sides are expected in the range ParseSize accepts, where
// 32767 * 32767 * 3 bytes still fits in 32 unsigned bits and the signed casts below lose nothing.
ToolResult ScaleImageBytes(const ImageBytes& input, unsigned width, unsigned height, ScaleMethod method)
{
    return WithImage(input, [&](IWICImagingFactory* factory, IStream* in, IStream** out, ToolResult& result) {
        SourceImage source;
        UINT chan = 0;
        RasterBuffer<BYTE> pixels;
        if (!ReadPixels(factory, in, source, chan, pixels, result.outcome)) {
            return false;
        }
        const std::uint64_t scaledBytes = std::uint64_t{width} * height * chan;
        // Source and result are in memory together, so the limit applies to their sum. Scaling
        // 4000 x 3000 colour to 1000 x 750 counts 36,000,000 + 2,250,000 bytes.
        if (!WithinWorkingLimit(scaledBytes + std::uint64_t{source.width} * source.height * chan)) {
            return result.outcome.Decline(ConversionStatus::Unsupported,
                                          "result too large for the working memory limit");
        }
        auto scaled = RasterAllocate<BYTE>(static_cast<std::size_t>(scaledBytes));
        if (!scaled) {
            return result.outcome.Decline(ConversionStatus::Failed, "out of memory");
        }
        ScalerImage img;
        img.chan = chan;
        img.width = source.width;
        img.height = source.height;
        // ReadPixels leaves no padding between rows, so the stride is exactly the pixel bytes.
        img.stride = source.width * chan;
        img.pixels = pixels.get();
        img.outPixels = scaled.get();
        // The scalers widen their position arithmetic themselves for reductions by more
        // than 3, so every ratio goes through the same call.
        const int status =
            method == ScaleMethod::Linear
                ? BitmapScaleRIELI().Scale(&img, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height))
                : BitmapScaleRIENN().Scale(&img, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
        if (status != 0) {
            return result.outcome.Decline(ConversionStatus::Failed, "scaler failed");
        }
        if (!WriteImage(factory, source, width, height, chan, scaled.get(), out, result.outcome)) {
            return false;
        }
        // Factors are output over input, so values below 1 mean a reduction.
        result.outcome.image.scaleX = static_cast<float>(width) / static_cast<float>(source.width);
        result.outcome.image.scaleY = static_cast<float>(height) / static_cast<float>(source.height);
        return true;
    });
}

// Decodes and measures the image but never sets the output stream, which is why that lambda
// parameter has no name.
ToolResult AnalyseImageBytes(const ImageBytes& input, const std::string& name)
{
    return WithImage(input, [&](IWICImagingFactory* factory, IStream* in, IStream**, ToolResult& result) {
        SourceImage source;
        UINT chan = 0;
        RasterBuffer<BYTE> pixels;
        if (!ReadPixels(factory, in, source, chan, pixels, result.outcome)) {
            return false;
        }
        SmoothingImage measured;
        const int blocking =
            AnalyseBlocking(pixels.get(), source.width, source.height, chan, AnalysisThresholds{}, measured);
        // Indexed by the class AnalyseBlocking returns: 0 is strong, 1 weak and 2 none.
        static const char* const kClasses[] = {"strong", "weak", "none"};
        // The ordered type keeps the keys in the order written here. A class outside 0..2 is shown
        // as "none" while blocking_class keeps the raw number. A ratio that is not finite becomes
        // 0, because JSON has no such number and the dump would write null.
        nlohmann::ordered_json json = {
            {"input", name},
            {"width", source.width},
            {"height", source.height},
            {"pixel_format", PixelFormatName(source.pixelFormat)},
            {"dpi", {source.dpiX, source.dpiY}},
            {"measured", std::uint64_t{source.width} * source.height < kAnalysisPixelLimit},
            {"blocking", kClasses[blocking >= 0 && blocking <= 2 ? blocking : 2]},
            {"blocking_class", blocking},
            {"size_class", measured.sizeClass},
            {"heavy_blocking", measured.heavyBlocking != 0},
            {"block_ratio", std::isfinite(measured.blockRatio) ? measured.blockRatio : 0.0f},
        };
        result.json = json.dump(2) + "\n";
        // No encoder runs on this path, so nothing else would set the status to converted.
        result.outcome.status = ConversionStatus::Converted;
        return true;
    });
}

// The filter works in place: the decoded buffer is its source and also what is encoded afterwards,
// at unchanged size.
ToolResult DeblockImageBytes(const ImageBytes& input)
{
    return WithImage(input, [&](IWICImagingFactory* factory, IStream* in, IStream** out, ToolResult& result) {
        SourceImage source;
        UINT chan = 0;
        RasterBuffer<BYTE> pixels;
        if (!ReadPixels(factory, in, source, chan, pixels, result.outcome)) {
            return false;
        }
        // RGB pixels are swapped to BGR for the analysis and the filter, then swapped back. The
        // file is still encoded as RGB, so omitting the second swap would exchange red and blue in
        // the result.
        const bool rgb = source.pixelFormat == GUID_WICPixelFormat24bppRGB;
        if (rgb) {
            SwapRedBlue(pixels.get(), std::size_t{source.width} * source.height);
        }
        SmoothingRequest request;
        request.srcWidth = source.width;
        request.srcHeight = source.height;
        request.srcStride = source.width * chan;
        request.srcPixels = pixels.get();
        request.image.chan = chan;
        request.image.sourceWidth = source.width;
        BlockFilterSlots slots;
        // The measurements go into request.image, so this has to run before the request reaches
        // the filter.
        AnalyseBlocking(pixels.get(), source.width, source.height, chan, AnalysisThresholds{}, request.image);
        // The chain stops at the first step that returns nonzero, so the filter never runs without
        // its view and buffers. The buffers are released on both outcomes, before the result is
        // examined.
        const bool filtered = SetOrientationView(request) == 0 && AllocateFilterBuffers(request) == 0 &&
                              FilterBlockNoise(request, slots) == 0;
        ReleaseFilterBuffers(request);
        if (!filtered) {
            return result.outcome.Decline(ConversionStatus::Failed, "block-noise filter failed");
        }
        if (rgb) {
            SwapRedBlue(pixels.get(), std::size_t{source.width} * source.height);
        }
        return WriteImage(factory, source, source.width, source.height, chan, pixels.get(), out, result.outcome);
    });
}

// Reads four numbers, requiring a comma before all but the first. "1,0,0,1" is accepted; "1,0,0"
// fails when the fourth pass finds no comma. The target is written only after the whole text has
// passed.
bool ParseLinearPart(const std::string& text, LinearPart& linear)
{
    double values[4] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != ',') {
                return false;
            }
            ++p;
        }
        const auto [next, error] = std::from_chars(p, end, values[i]);
        // from_chars also accepts "inf" and "nan", which are refused here.
        if (error != std::errc() || !std::isfinite(values[i])) {
            return false;
        }
        p = next;
    }
    // Text left after the fourth number, as in "1,0,0,1,5", makes the whole value invalid.
    if (p != end) {
        return false;
    }
    linear = {values[0], values[1], values[2], values[3]};
    return true;
}

// Splits at the first x of either case: "640x480" has it at index 3, giving 640 and 480. The
// references keep their old values when the text is refused.
bool ParseSize(const std::string& text, unsigned& width, unsigned& height)
{
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) {
        return false;
    }
    unsigned w = 0;
    unsigned h = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto first = std::from_chars(begin, begin + x, w);
    const auto second = std::from_chars(begin + x + 1, end, h);
    // Each number must fill its whole side, so "640x480px" fails at the p and "x480" has no first
    // number. Signs, spaces and values too large for unsigned fail as well.
    if (first.ec != std::errc() || first.ptr != begin + x || second.ec != std::errc() || second.ptr != end) {
        return false;
    }
    if (w < 1 || w > 32767 || h < 1 || h > 32767) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

}  // namespace quilvane::host
