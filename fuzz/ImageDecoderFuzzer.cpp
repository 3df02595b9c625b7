// Every image decoder of the imaging factory (PNG, JPEG, TIFF, JPEG XR; the factory sniffs
// the container): frame size, pixel format, resolution, colour contexts, palette and every row.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "qv/combase.h"
#include "qv/comptr.h"
#include "qv/memory.h"
#include "qv/wincodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qvfuzz::InitializeOnce();
    ComPtr<IStream> stream = qvfuzz::StreamOver(data, size);
    ComPtr<IWICImagingFactory> factory;
    if (!stream ||
        FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put())))) {
        return 0;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(
            factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()))) {
        return 0;
    }
    UINT frames = 0;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrameCount(&frames)) || frames == 0 || FAILED(decoder->GetFrame(0, frame.put()))) {
        return 0;
    }
    UINT width = 0;
    UINT height = 0;
    double dpiX = 0;
    double dpiY = 0;
    WICPixelFormatGUID format{};
    UINT contexts = 0;
    frame->GetResolution(&dpiX, &dpiY);
    frame->GetColorContexts(0, nullptr, &contexts);
    ComPtr<IWICPalette> palette;
    if (SUCCEEDED(factory->CreatePalette(palette.put())) && SUCCEEDED(frame->CopyPalette(palette.Get()))) {
        UINT count = 0;
        WICColor colours[256];
        palette->GetColorCount(&count);
        palette->GetColors(256, colours, &count);
    }
    if (FAILED(frame->GetSize(&width, &height)) || FAILED(frame->GetPixelFormat(&format)) || width == 0) {
        return 0;
    }
    // Rows of up to 4 bytes a channel and 4 channels, one band at a time, as the reducer reads.
    const UINT stride = width * 16;
    std::vector<BYTE> row(stride);
    for (UINT y = 0; y < height; ++y) {
        const WICRect band{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        if (FAILED(frame->CopyPixels(&band, stride, stride, row.data()))) {
            break;
        }
    }
    return 0;
}
