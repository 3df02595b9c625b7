// What both image converters share: the linear part of the transform, the outcome record,
// decoding frame 0 with its properties and colour contexts, and the one-frame encoder in
// the source's container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RenderFilter/geometry/Matrix.h"
#include "RenderFilter/imaging/ConversionRules.h"
#include "RenderFilter/imaging/ImageConverter.h"
#include "qv/comptr.h"
#include "qv/wincodec.h"

namespace quilvane {

// False when the matrix recorded a failure or its elements cannot be read.
bool ReadLinearPart(const Matrix& transform, LinearPart& linear);

enum class ConversionStatus {
    Converted,
    NotNeeded,    // the image already suits the target
    Unsupported,  // pixel format or transform the converter does not handle
    Failed,       // unreadable image, failing codec call, memory
};

// What a conversion did, for the converters' callers and the image tools' messages.
struct ConversionOutcome {
    ConversionStatus status = ConversionStatus::Failed;
    std::string reason;
    UINT width = 0;
    UINT height = 0;
    UINT newWidth = 0;
    UINT newHeight = 0;
    ConvertedImage image;

    bool Decline(ConversionStatus why, std::string text)
    {
        status = why;
        reason = std::move(text);
        image.reason = ImageReason::ConversionFailed;
        return false;
    }
    // A decline by the conversion rules, with their reason.
    bool Decline(ImageReason why);
    // A new image of this size in the source's container.
    void Converted(const GUID& container, UINT newW, UINT newH)
    {
        status = ConversionStatus::Converted;
        newWidth = image.newWidth = newW;
        newHeight = image.newHeight = newH;
        image.containerFormat = container;
    }
};

// Creates the imaging factory on first use; false (factory stays null) when that fails.
bool EnsureImagingFactory(ComPtr<IWICImagingFactory>& factory);

// Frame 0 of an image stream and what the converters read of it.
struct SourceImage {
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    GUID container = GUID_NULL;
    GUID pixelFormat = GUID_NULL;
    UINT width = 0;
    UINT height = 0;
    double dpiX = 0.0;
    double dpiY = 0.0;

    // Decoder, frame 0, container, pixel format, size and resolution.
    HRESULT Open(IWICImagingFactory* factory, IStream* image);
    ImageFacts Facts() const noexcept { return {pixelFormat, width, height, dpiX, dpiY, container}; }
};

class ColourContexts {
public:
    // Creates as many contexts as the frame has and fetches them. A frame that refuses the
    // query has none; only a failure to create a context is an error.
    HRESULT Fetch(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame);
    UINT Count() const noexcept { return static_cast<UINT>(m_raw.size()); }
    IWICColorContext** Data() noexcept { return m_raw.data(); }

private:
    std::vector<ComPtr<IWICColorContext>> m_owned;
    std::vector<IWICColorContext*> m_raw;
};

// The resolution a new image declares: the source's (inside a page, where the markup's
// viewbox keeps the image's size), or the one the new size reached (a single image on its own).
enum class OutputResolution { Source, Reached };

// One frame of the source's container on a new memory stream, with the given size and the
// source's resolution (or the reached one), pixel format and colour contexts.
struct OutputImage {
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;

    // pixelFormat: the new image's, when it is not the source's (null: the source's).
    HRESULT Create(IWICImagingFactory* factory, const SourceImage& source, ColourContexts& contexts, UINT width,
                   UINT height, OutputResolution resolution = OutputResolution::Source,
                   const GUID* pixelFormat = nullptr);
    HRESULT Commit();
};

// True when a converter or tool that holds whole images may use this many bytes: at most the
// working limit (1 GiB unless set), so a large but well-formed image cannot drive the process
// out of memory. The imaging component keeps its own bound for its codecs' buffers.
bool WithinWorkingLimit(std::uint64_t bytes);
std::uint64_t WorkingLimit() noexcept;
void SetWorkingLimit(std::uint64_t bytes) noexcept;

// Exchanges the first and third byte of every 3-byte pixel.
void SwapRedBlue(BYTE* pixels, std::size_t pixelCount);

}  // namespace quilvane
