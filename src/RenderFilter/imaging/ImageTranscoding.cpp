/*
 * Decodes frame 0 of an image and encodes one new frame in the same container, for converters that
 * make the pixels in between. The order is SourceImage::Open, ColourContexts::Fetch on its frame,
 * OutputImage::Create with both, pixel writes on OutputImage::frame, then OutputImage::Commit.
 * Each of these returns the first HRESULT that stops it, so a caller can chain them. The working
 * limit is the one value here shared by the whole process.
 */
#include "RenderFilter/imaging/ImageTranscoding.h"

#include <atomic>
#include <utility>

#include "qv/combase.h"
#include "qv/memory.h"

namespace quilvane {

bool ReadLinearPart(const Matrix& transform, LinearPart& linear)
{
    if (transform.GetLastStatus() != Ok) {
        return false;
    }
    REAL elements[6] = {};
    if (transform.GetElements(elements) != Ok) {
        return false;
    }
    // The last two of the six elements are dropped. linear is assigned only here, so a false
    // return leaves the caller's value as it was.
    linear = {elements[0], elements[1], elements[2], elements[3]};
    return true;
}

bool EnsureImagingFactory(ComPtr<IWICImagingFactory>& factory)
{
    if (factory) {
        return true;
    }
    ComPtr<IWICImagingFactory> created;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                created.put_void())) ||
        !created) {
        return false;
    }
    // factory is filled only after creation succeeded, so a failed attempt leaves it null and the
    // next call tries again. COM must already be initialised on the calling thread.
    factory = std::move(created);
    return true;
}

bool ConversionOutcome::Decline(ImageReason why)
{
    // Sorts the rule's reason into the coarser status; a reason not listed counts as Failed. The
    // result is false in every case, so a caller can decline and return in one statement.
    switch (why) {
    case ImageReason::NotAboveTarget:
    case ImageReason::AboveSmoothingLimit: status = ConversionStatus::NotNeeded; break;
    case ImageReason::PixelFormat:
    case ImageReason::Transform:
    case ImageReason::TooLargeToDouble:
    case ImageReason::OverWorkingLimit: status = ConversionStatus::Unsupported; break;
    default: status = ConversionStatus::Failed; break;
    }
    reason = ReasonText(why);
    image.reason = why;
    return false;
}

HRESULT SourceImage::Open(IWICImagingFactory* factory, IStream* image)
{
    HRESULT hr = factory->CreateDecoderFromStream(image, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
    if (SUCCEEDED(hr)) {
        hr = decoder->GetFrame(0, frame.put());
    }
    if (SUCCEEDED(hr)) {
        hr = decoder->GetContainerFormat(&container);
    }
    if (SUCCEEDED(hr)) {
        hr = frame->GetPixelFormat(&pixelFormat);
    }
    if (SUCCEEDED(hr)) {
        hr = frame->GetSize(&width, &height);
    }
    if (SUCCEEDED(hr)) {
        hr = frame->GetResolution(&dpiX, &dpiY);
    }
    // Only indexed formats have a palette worth reading. Its failure does not reach hr, so the
    // image still opens.
    if (SUCCEEDED(hr) && IndexBits(pixelFormat) != 0) {
        ReadPalette(factory);
    }
    return hr;
}

void SourceImage::ReadPalette(IWICImagingFactory* factory)
{
    // A palette that cannot be read leaves the image undecided here; it is declined later
    // by its pixel format, as it would be without palettes at all.
    ComPtr<IWICPalette> colours;
    UINT count = 0;
    BOOL grey = FALSE;
    BOOL alpha = FALSE;
    if (FAILED(factory->CreatePalette(colours.put())) || FAILED(frame->CopyPalette(colours.Get())) ||
        FAILED(colours->GetColorCount(&count)) || count == 0 || count > 256 || FAILED(colours->IsGrayscale(&grey)) ||
        FAILED(colours->HasAlpha(&alpha))) {
        return;
    }
    std::vector<WICColor> entries(count);
    UINT got = 0;
    if (FAILED(colours->GetColors(count, entries.data(), &got)) || got != count) {
        return;
    }
    palette = std::move(entries);
    paletteKind = grey ? (alpha ? PaletteKind::GreyAlpha : PaletteKind::Grey)
                       : (alpha ? PaletteKind::ColourAlpha : PaletteKind::Colour);
}

HRESULT ColourContexts::Fetch(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame)
{
    // Colour contexts are optional: a decoder that will not say (some refuse the query for
    // formats that carry none) leaves the image without them rather than unconverted.
    UINT count = 0;
    // WIC is asked twice: this call, with no array, yields only the count, and the second one
    // fills contexts that must exist by then.
    HRESULT hr = frame->GetColorContexts(0, nullptr, &count);
    if (FAILED(hr) || count == 0) {
        return S_OK;
    }
    m_owned.resize(count);
    m_raw.resize(count);
    for (UINT i = 0; i < count; ++i) {
        hr = factory->CreateColorContext(m_owned[i].put());
        if (FAILED(hr)) {
            return hr;
        }
        // WIC wants a plain pointer array, so m_raw mirrors m_owned, which keeps the references.
        // m_raw must not outlive m_owned's entries.
        m_raw[i] = m_owned[i].Get();
    }
    UINT actual = 0;
    hr = frame->GetColorContexts(count, m_raw.data(), &actual);
    if (FAILED(hr)) {
        m_raw.clear();
        m_owned.clear();
        return S_OK;
    }
    // Count() reads the size of m_raw, so trimming it keeps contexts that were never filled away
    // from the encoder.
    if (actual < count) {
        m_raw.resize(actual);
    }
    return S_OK;
}

HRESULT OutputImage::Create(IWICImagingFactory* factory, const SourceImage& source, ColourContexts& contexts,
                            UINT width, UINT height, OutputResolution resolution, const GUID* pixelFormat)
{
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    if (SUCCEEDED(hr)) {
        hr = factory->CreateEncoder(source.container, nullptr, encoder.put());
    }
    if (SUCCEEDED(hr)) {
        hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    }
    ComPtr<IPropertyBag2> options;
    if (SUCCEEDED(hr)) {
        hr = encoder->CreateNewFrame(frame.put(), options.put());
    }
    if (SUCCEEDED(hr)) {
        hr = frame->Initialize(options.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = frame->SetSize(width, height);
    }
    if (SUCCEEDED(hr)) {
        // Reached scales the resolution with the size, so the printed size stays the same: 1000
        // pixels at 300 dpi doubled to 2000 declare 600 dpi. The zero checks guard the divisions
        // below.
        const bool reached = resolution == OutputResolution::Reached && source.width > 0 && source.height > 0;
        hr = frame->SetResolution(reached ? source.dpiX * width / source.width : source.dpiX,
                                  reached ? source.dpiY * height / source.height : source.dpiY);
    }
    if (SUCCEEDED(hr)) {
        const GUID asked = pixelFormat != nullptr ? *pixelFormat : source.pixelFormat;
        GUID format = asked;
        hr = frame->SetPixelFormat(&format);
        // The system's encoders answer a format they do not write with the nearest one they
        // do; pixels laid out for the one asked would then be stored wrong.
        if (SUCCEEDED(hr) && format != asked) {
            hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
    }
    if (SUCCEEDED(hr) && contexts.Count() > 0) {
        hr = frame->SetColorContexts(contexts.Count(), contexts.Data());
    }
    return hr;
}

HRESULT OutputImage::Commit()
{
    // WIC needs the frame committed before its encoder, and all pixels written before either. The
    // stream holds a finished image only once both have succeeded.
    HRESULT hr = frame->Commit();
    if (SUCCEEDED(hr)) {
        hr = encoder->Commit();
    }
    return hr;
}

namespace {
// Relaxed order is enough for this atomic, because no other data is published through it.
std::atomic<std::uint64_t> g_workingLimit{std::uint64_t{1} << 30};
}  // namespace

std::uint64_t WorkingLimit() noexcept { return g_workingLimit.load(std::memory_order_relaxed); }

void SetWorkingLimit(std::uint64_t bytes) noexcept { g_workingLimit.store(bytes, std::memory_order_relaxed); }

bool WithinWorkingLimit(std::uint64_t bytes) { return bytes <= WorkingLimit(); }

void SwapRedBlue(BYTE* pixels, std::size_t pixelCount)
{
    // The count is in pixels, not bytes, and rows must be packed without padding. A second call
    // restores the original order.
    for (std::size_t i = 0; i < pixelCount; ++i, pixels += 3) {
        const BYTE first = pixels[0];
        pixels[0] = pixels[2];
        pixels[2] = first;
    }
}

}  // namespace quilvane
