// The table of containers, the pixel formats we know and the imaging limits.
#include <array>
#include <atomic>
#include <utility>

#include "Codec.h"
#include "Codecs.h"

namespace qv::wic {

namespace {

// Adding a container is one line here and one file beside this one.
const std::array<CodecEntry, 4> kCodecs = {{
    {&GUID_ContainerFormatPng, "png", SniffPng, OpenPngReader, CanWritePng, CreatePngWriter},
    {&GUID_ContainerFormatJpeg, "jpeg", SniffJpeg, OpenJpegReader, CanWriteJpeg, CreateJpegWriter},
    {&GUID_ContainerFormatTiff, "tiff", SniffTiff, OpenTiffReader, CanWriteTiff, CreateTiffWriter},
    {&GUID_ContainerFormatWmp, "wdp", SniffWmp, OpenWmpReader, CanWriteWmp, CreateWmpWriter},
}};

// Ties a pixel format to the bits one pixel takes. The GUID is held by address, so a lookup must
// compare what it points to, not the pointer.
struct FormatBits {
    const GUID* format;
    UINT bits;
};
// Undefined is listed with 0 bits, the same answer an unlisted format gets, so a caller needs to
// test only for 0. The array length is part of the type: a new row needs the count raised with it.
const std::array<FormatBits, 20> kFormatBits = {{
    {&GUID_WICPixelFormatBlackWhite, 1},      {&GUID_WICPixelFormat2bppGray, 2},
    {&GUID_WICPixelFormat4bppGray, 4},        {&GUID_WICPixelFormat8bppGray, 8},
    {&GUID_WICPixelFormat16bppGray, 16},      {&GUID_WICPixelFormat1bppIndexed, 1},
    {&GUID_WICPixelFormat2bppIndexed, 2},     {&GUID_WICPixelFormat4bppIndexed, 4},
    {&GUID_WICPixelFormat8bppIndexed, 8},     {&GUID_WICPixelFormat24bppBGR, 24},
    {&GUID_WICPixelFormat24bppRGB, 24},       {&GUID_WICPixelFormat32bppBGRA, 32},
    {&GUID_WICPixelFormat32bppRGBA, 32},      {&GUID_WICPixelFormat48bppRGB, 48},
    {&GUID_WICPixelFormat64bppRGBA, 64},      {&GUID_WICPixelFormat32bppCMYK, 32},
    {&GUID_WICPixelFormat16bppGrayAlpha, 16}, {&GUID_WICPixelFormat32bppPRGBA, 32},
    {&GUID_WICPixelFormat64bppPRGBA, 64},     {&GUID_WICPixelFormatUndefined, 0},
}};

// Both limits start at 2 to the power 30: 1,073,741,824 pixels and as many bytes. They are atomic
// because one thread may set them while another decodes.
std::atomic<UINT64> g_maxPixels{UINT64{1} << 30};
std::atomic<UINT64> g_maxWorkingBytes{UINT64{1} << 30};

}  // namespace

UINT BitsPerPixel(REFGUID pixelFormat) noexcept
{
    for (const FormatBits& entry : kFormatBits) {
        if (*entry.format == pixelFormat) {
            return entry.bits;
        }
    }
    return 0;
}

std::span<const CodecEntry> Codecs() noexcept { return kCodecs; }

// The result points into the constant table, so the caller must not free it and may keep it. Null
// means that no codec handles the container.
const CodecEntry* FindCodec(REFGUID container) noexcept
{
    for (const CodecEntry& entry : kCodecs) {
        if (*entry.container == container) {
            return &entry;
        }
    }
    return nullptr;
}

// Works in place and needs pixelBytes of at least 3. With 4, the bytes 1 2 3 4 become 3 2 1 4, so
// alpha stays put; a second call restores the row.
void SwapRedBlue(BYTE* row, UINT width, UINT pixelBytes) noexcept
{
    for (UINT x = 0; x < width; ++x, row += pixelBytes) {
        std::swap(row[0], row[2]);
    }
}

// Relaxed loads are enough, since no other data is published through these two numbers.
QvImagingLimits CurrentLimits() noexcept
{
    return QvImagingLimits{g_maxPixels.load(std::memory_order_relaxed),
                           g_maxWorkingBytes.load(std::memory_order_relaxed)};
}

}  // namespace qv::wic

extern "C" QV_API void QvGetImagingLimits(QvImagingLimits* limits)
{
    if (limits != nullptr) {
        *limits = qv::wic::CurrentLimits();
    }
}

// New limits reach work that asks CurrentLimits afterwards; a null pointer changes nothing.
extern "C" QV_API void QvSetImagingLimits(const QvImagingLimits* limits)
{
    if (limits != nullptr) {
        qv::wic::g_maxPixels.store(limits->maxPixels, std::memory_order_relaxed);
        qv::wic::g_maxWorkingBytes.store(limits->maxWorkingBytes, std::memory_order_relaxed);
    }
}
