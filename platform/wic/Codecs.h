// The entry points of each container's file, gathered for the codec table.
#pragma once

#include "Codec.h"

namespace qv::wic {

#define QV_WIC_DECLARE_CODEC(Name)                                                                                     \
    bool Sniff##Name(std::span<const BYTE> head);                                                                      \
    HRESULT Open##Name##Reader(const StreamReader& stream, std::unique_ptr<FrameReader>& reader);                      \
    bool CanWrite##Name(REFGUID pixelFormat);                                                                          \
    std::unique_ptr<FrameWriter> Create##Name##Writer(const ComPtr<IStream>& output)

QV_WIC_DECLARE_CODEC(Png);
QV_WIC_DECLARE_CODEC(Jpeg);
QV_WIC_DECLARE_CODEC(Tiff);
QV_WIC_DECLARE_CODEC(Wmp);

#undef QV_WIC_DECLARE_CODEC

// The three layouts every encoder writes.
inline bool IsCommonWriteFormat(REFGUID format) noexcept
{
    return format == GUID_WICPixelFormat8bppGray || format == GUID_WICPixelFormat24bppBGR ||
           format == GUID_WICPixelFormat24bppRGB;
}

// The layouts beyond those three that some encoders also write: colour with alpha (either
// order; PNG, TIFF, JPEG XR), grey with alpha (PNG, TIFF) and CMYK (JPEG, TIFF).
inline bool IsAlphaFormat(REFGUID format) noexcept
{
    return format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppBGRA ||
           format == GUID_WICPixelFormat16bppGrayAlpha;
}

// Exchanges the first and third byte of each pixel of pixelBytes bytes (BGR or BGRA rows for
// a library that takes RGB or RGBA).
void SwapRedBlue(BYTE* row, UINT width, UINT pixelBytes = 3) noexcept;

}  // namespace qv::wic
