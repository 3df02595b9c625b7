// The imaging component: one factory with decoders and encoders for PNG, JPEG, TIFF and
// JPEG XR, colour contexts and encoder options.
//
// Decoding is sequential. CopyPixels of successive row bands decodes only as far as the
// band asks; asking for a row above the last one decoded starts the decode again from the
// top of the image, which is correct but costs a second pass. Interlaced PNG and progressive
// JPEG are decoded whole at the first copy (their last pass completes the first row), within
// the working-memory limit. JPEG XR is decoded by a child process (jxrlib does not survive
// damaged data), which sends bands of 64 rows as they are asked for. Encoders write rows to
// the output stream as WritePixels delivers them; rows arrive in order, any number at a time.
#pragma once

#include "qv/oleauto.h"
#include "qv/unknown.h"

using WICPixelFormatGUID = GUID;
// A palette entry: alpha, red, green, blue from the high byte down.
using WICColor = UINT32;

struct WICRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

enum WICDecodeOptions : DWORD { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
enum WICBitmapEncoderCacheOption : DWORD {
    WICBitmapEncoderCacheInMemory = 0,
    WICBitmapEncoderCacheTempFile = 1,
    WICBitmapEncoderNoCache = 2,
};
enum WICColorContextType : DWORD { WICColorContextUninitialized = 0, WICColorContextProfile = 1, WICColorContextExifColorSpace = 2 };

// Chroma subsampling of JPEG output ("JpegYCrCbSubsampling" option).
enum WICJpegYCrCbSubsamplingOption : BYTE {
    WICJpegYCrCbSubsamplingDefault = 0,
    WICJpegYCrCbSubsampling420 = 1,
    WICJpegYCrCbSubsampling422 = 2,
    WICJpegYCrCbSubsampling444 = 3,
    WICJpegYCrCbSubsampling440 = 4,
};

// Compression of TIFF output ("TiffCompressionMethod" option).
enum WICTiffCompressionOption : BYTE {
    WICTiffCompressionDontCare = 0,
    WICTiffCompressionNone = 1,
    WICTiffCompressionCCITT3 = 2,
    WICTiffCompressionCCITT4 = 3,
    WICTiffCompressionLZW = 4,
    WICTiffCompressionRLE = 5,
    WICTiffCompressionZIP = 6,
    WICTiffCompressionLZWHDifferencing = 7,
    // The two below are ours: libtiff writes them and sources use them.
    WICTiffCompressionJPEG = 0x40,
    WICTiffCompressionPackBits = 0x41,
};

// Imaging result codes (their documented values).
inline constexpr HRESULT WINCODEC_ERR_WRONGSTATE = QvHresult(0x88982F04u);
inline constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = QvHresult(0x88982F05u);
inline constexpr HRESULT WINCODEC_ERR_UNKNOWNIMAGEFORMAT = QvHresult(0x88982F07u);
inline constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = QvHresult(0x88982F0Cu);
inline constexpr HRESULT WINCODEC_ERR_PROPERTYNOTFOUND = QvHresult(0x88982F40u);
inline constexpr HRESULT WINCODEC_ERR_PALETTEUNAVAILABLE = QvHresult(0x88982F45u);
inline constexpr HRESULT WINCODEC_ERR_CODECTOOMANYSCANLINES = QvHresult(0x88982F46u);
inline constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = QvHresult(0x88982F50u);
inline constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = QvHresult(0x88982F51u);
inline constexpr HRESULT WINCODEC_ERR_BADIMAGE = QvHresult(0x88982F60u);
inline constexpr HRESULT WINCODEC_ERR_BADHEADER = QvHresult(0x88982F61u);
inline constexpr HRESULT WINCODEC_ERR_FRAMEMISSING = QvHresult(0x88982F62u);
inline constexpr HRESULT WINCODEC_ERR_BADSTREAMDATA = QvHresult(0x88982F63u);
inline constexpr HRESULT WINCODEC_ERR_STREAMWRITE = QvHresult(0x88982F70u);
inline constexpr HRESULT WINCODEC_ERR_STREAMREAD = QvHresult(0x88982F71u);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = QvHresult(0x88982F80u);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDOPERATION = QvHresult(0x88982F81u);
inline constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = QvHresult(0x88982F8Cu);

#define QV_WIC_GUID(name, family, n) \
    inline constexpr GUID name = {0x3b7d0000u | (family), 0x95e1, 0x4c2a, {0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, (n)}}

// Pixel formats. Every decoder reports the layout the file really has; every encoder writes
// 8bppGray, 24bppBGR and 24bppRGB, and PNG, TIFF and JPEG a few more. Indexed formats copy
// indices, packed from the high bit down; CopyPalette gives their colours. 16-bit samples are
// in the machine's byte order.
QV_WIC_GUID(GUID_WICPixelFormatDontCare, 0x0001, 0x00);
QV_WIC_GUID(GUID_WICPixelFormatBlackWhite, 0x0001, 0x01);
QV_WIC_GUID(GUID_WICPixelFormat2bppGray, 0x0001, 0x02);
QV_WIC_GUID(GUID_WICPixelFormat4bppGray, 0x0001, 0x03);
QV_WIC_GUID(GUID_WICPixelFormat8bppGray, 0x0001, 0x04);
QV_WIC_GUID(GUID_WICPixelFormat16bppGray, 0x0001, 0x05);
QV_WIC_GUID(GUID_WICPixelFormat1bppIndexed, 0x0001, 0x06);
QV_WIC_GUID(GUID_WICPixelFormat2bppIndexed, 0x0001, 0x07);
QV_WIC_GUID(GUID_WICPixelFormat4bppIndexed, 0x0001, 0x08);
QV_WIC_GUID(GUID_WICPixelFormat8bppIndexed, 0x0001, 0x09);
QV_WIC_GUID(GUID_WICPixelFormat24bppBGR, 0x0001, 0x0a);
QV_WIC_GUID(GUID_WICPixelFormat24bppRGB, 0x0001, 0x0b);
QV_WIC_GUID(GUID_WICPixelFormat32bppBGRA, 0x0001, 0x0c);
QV_WIC_GUID(GUID_WICPixelFormat32bppRGBA, 0x0001, 0x0d);
QV_WIC_GUID(GUID_WICPixelFormat48bppRGB, 0x0001, 0x0e);
QV_WIC_GUID(GUID_WICPixelFormat64bppRGBA, 0x0001, 0x0f);
QV_WIC_GUID(GUID_WICPixelFormat32bppCMYK, 0x0001, 0x10);
// Grey with alpha, as PNG and TIFF store it (8 bits each).
QV_WIC_GUID(GUID_WICPixelFormat16bppGrayAlpha, 0x0001, 0x11);
// Colour premultiplied by alpha (TIFF's associated alpha).
QV_WIC_GUID(GUID_WICPixelFormat32bppPRGBA, 0x0001, 0x12);
QV_WIC_GUID(GUID_WICPixelFormat64bppPRGBA, 0x0001, 0x13);
// The same, blue first: no decoder of ours reports it, but the system's TIFF decoder does.
QV_WIC_GUID(GUID_WICPixelFormat32bppPBGRA, 0x0001, 0x14);
// Anything else a container can hold (planar, float, 5-6-5...): reported, never copied.
QV_WIC_GUID(GUID_WICPixelFormatUndefined, 0x0001, 0xff);

// Container formats.
QV_WIC_GUID(GUID_ContainerFormatPng, 0x0002, 0x01);
QV_WIC_GUID(GUID_ContainerFormatJpeg, 0x0002, 0x02);
QV_WIC_GUID(GUID_ContainerFormatTiff, 0x0002, 0x03);
QV_WIC_GUID(GUID_ContainerFormatWmp, 0x0002, 0x04);

QV_WIC_GUID(CLSID_WICImagingFactory, 0x0003, 0x01);

// Interfaces.
QV_DECLARE_INTERFACE_ID(IPropertyBag2, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x01);
QV_DECLARE_INTERFACE_ID(IWICColorContext, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x02);
QV_DECLARE_INTERFACE_ID(IWICBitmapSource, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x03);
QV_DECLARE_INTERFACE_ID(IWICBitmapFrameDecode, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x04);
QV_DECLARE_INTERFACE_ID(IWICBitmapDecoder, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x05);
QV_DECLARE_INTERFACE_ID(IWICBitmapFrameEncode, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x06);
QV_DECLARE_INTERFACE_ID(IWICBitmapEncoder, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x07);
QV_DECLARE_INTERFACE_ID(IWICImagingFactory, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x08);
QV_DECLARE_INTERFACE_ID(IWICPalette, 0x3b7d0004, 0x95e1, 0x4c2a, 0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x09);

enum PROPBAG2_TYPE : DWORD { PROPBAG2_TYPE_UNDEFINED = 0, PROPBAG2_TYPE_DATA = 1 };

struct PROPBAG2 {
    DWORD dwType;
    VARTYPE vt;
    WORD cfType;
    DWORD dwHint;
    LPOLESTR pstrName;  // CoTaskMemAlloc'ed by GetPropertyInfo; the caller frees it
    CLSID clsid;
};

// Encoder options. A frame's bag starts with the defaults described below; Write changes
// them before the frame's Initialize.
//   "ImageQuality" (VT_R4, 0..1): JPEG quality / 100; JPEG XR quality.
//   "JpegYCrCbSubsampling" (VT_UI1, WICJpegYCrCbSubsamplingOption).
//   "TiffCompressionMethod" (VT_UI1, WICTiffCompressionOption).
//   "PngCompressionLevel" (VT_I4, 0..9; zlib level, adaptive filters).
// Defaults follow the last frame that a decoder of the same factory handed out, so that a
// caller that decodes, changes the size and encodes keeps the source's look without
// setting anything: JPEG quality is estimated from that source's quantisation tables (90
// when there was no JPEG source to measure), its chroma subsampling is kept,
// and a TIFF source's compression is kept where it can be written. PNG uses zlib level 4:
// on photographs about twice as fast as libpng's default level and a few per cent larger.
struct IPropertyBag2 : IUnknown {
    STDMETHOD(Read)(ULONG cProperties, PROPBAG2* pPropBag, IUnknown* pErrLog, VARIANT* pvarValue, HRESULT* phrError) = 0;
    STDMETHOD(Write)(ULONG cProperties, PROPBAG2* pPropBag, VARIANT* pvarValue) = 0;
    STDMETHOD(CountProperties)(ULONG* pcProperties) = 0;
    STDMETHOD(GetPropertyInfo)(ULONG iProperty, ULONG cProperties, PROPBAG2* pPropBag, ULONG* pcProperties) = 0;

protected:
    ~IPropertyBag2() = default;
};

// An ICC profile, held as its bytes.
struct IWICColorContext : IUnknown {
    STDMETHOD(InitializeFromMemory)(const BYTE* pbBuffer, UINT cbBufferSize) = 0;
    STDMETHOD(GetType)(WICColorContextType* pType) = 0;
    // Copies up to cbBuffer bytes; *pcbActual is the profile's full size.
    STDMETHOD(GetProfileBytes)(UINT cbBuffer, BYTE* pbBuffer, UINT* pcbActual) = 0;

protected:
    ~IWICColorContext() = default;
};

// The colours of an indexed image, at most 256.
struct IWICPalette : IUnknown {
    STDMETHOD(InitializeCustom)(WICColor* pColors, UINT cCount) = 0;
    STDMETHOD(GetColorCount)(UINT* pcCount) = 0;
    // Copies up to cCount entries; *pcActualColors is how many were copied.
    STDMETHOD(GetColors)(UINT cCount, WICColor* pColors, UINT* pcActualColors) = 0;
    // True when every entry has equal red, green and blue.
    STDMETHOD(IsGrayscale)(BOOL* pfIsGrayscale) = 0;
    // True when an entry is not wholly opaque.
    STDMETHOD(HasAlpha)(BOOL* pfHasAlpha) = 0;

protected:
    ~IWICPalette() = default;
};

struct IWICBitmapSource : IUnknown {
    STDMETHOD(GetSize)(UINT* puiWidth, UINT* puiHeight) = 0;
    STDMETHOD(GetPixelFormat)(WICPixelFormatGUID* pPixelFormat) = 0;
    // Dots per inch; 96 on both axes when the file says nothing.
    STDMETHOD(GetResolution)(double* pDpiX, double* pDpiY) = 0;
    // The colours behind an indexed format (a PNG palette with its transparency, a TIFF
    // colour map); WINCODEC_ERR_PALETTEUNAVAILABLE for any other format.
    STDMETHOD(CopyPalette)(IWICPalette* pIPalette) = 0;
    // A null rectangle is the whole frame. Rows are copied in the pixel format the frame
    // reports; the buffer must hold cbStride * (Height - 1) plus one row.
    STDMETHOD(CopyPixels)(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) = 0;

protected:
    ~IWICBitmapSource() = default;
};

struct IWICBitmapFrameDecode : IWICBitmapSource {
    // With cCount 0 only the number of contexts is returned. The contexts passed in must be
    // created by CreateColorContext and are filled in order.
    STDMETHOD(GetColorContexts)(UINT cCount, IWICColorContext** ppIColorContexts, UINT* pcActualCount) = 0;

protected:
    ~IWICBitmapFrameDecode() = default;
};

struct IWICBitmapDecoder : IUnknown {
    // The stream is read from its current position, which is taken as the image's start.
    STDMETHOD(Initialize)(IStream* pIStream, WICDecodeOptions cacheOptions) = 0;
    STDMETHOD(GetContainerFormat)(GUID* pguidContainerFormat) = 0;
    STDMETHOD(GetFrameCount)(UINT* pCount) = 0;
    // Frame 0 only: the filter converts the first page of a multi-page file.
    STDMETHOD(GetFrame)(UINT index, IWICBitmapFrameDecode** ppIBitmapFrame) = 0;

protected:
    ~IWICBitmapDecoder() = default;
};

// Settings must come before the first WritePixels: size, pixel format (one the container can
// write, else WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT and nothing changes), resolution (96 dpi
// when not set) and colour contexts (the first one is stored as the ICC profile).
struct IWICBitmapFrameEncode : IUnknown {
    STDMETHOD(Initialize)(IPropertyBag2* pIEncoderOptions) = 0;
    STDMETHOD(SetSize)(UINT uiWidth, UINT uiHeight) = 0;
    STDMETHOD(SetResolution)(double dpiX, double dpiY) = 0;
    STDMETHOD(SetPixelFormat)(WICPixelFormatGUID* pPixelFormat) = 0;
    STDMETHOD(SetColorContexts)(UINT cCount, IWICColorContext** ppIColorContext) = 0;
    STDMETHOD(WritePixels)(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels) = 0;
    // Fails unless every row was written.
    STDMETHOD(Commit)() = 0;

protected:
    ~IWICBitmapFrameEncode() = default;
};

struct IWICBitmapEncoder : IUnknown {
    // Only WICBitmapEncoderNoCache is offered: output goes straight to the stream.
    STDMETHOD(Initialize)(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) = 0;
    STDMETHOD(GetContainerFormat)(GUID* pguidContainerFormat) = 0;
    // One frame per encoder. The bag (optional) holds the options above.
    STDMETHOD(CreateNewFrame)(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) = 0;
    STDMETHOD(Commit)() = 0;

protected:
    ~IWICBitmapEncoder() = default;
};

struct IWICImagingFactory : IUnknown {
    // The container is chosen from the stream's first bytes; none matching gives
    // WINCODEC_ERR_COMPONENTNOTFOUND.
    STDMETHOD(CreateDecoderFromStream)(IStream* pIStream, const GUID* pguidVendor, WICDecodeOptions metadataOptions,
                                       IWICBitmapDecoder** ppIDecoder) = 0;
    STDMETHOD(CreateEncoder)(REFGUID guidContainerFormat, const GUID* pguidVendor, IWICBitmapEncoder** ppIEncoder) = 0;
    STDMETHOD(CreateColorContext)(IWICColorContext** ppIWICColorContext) = 0;
    STDMETHOD(CreatePalette)(IWICPalette** ppIPalette) = 0;

protected:
    ~IWICImagingFactory() = default;
};

// Limits that keep a lying or hostile image from exhausting memory. A frame larger than
// maxPixels is refused at GetFrame; a decoder or encoder needing more than maxWorkingBytes
// of its own buffers (a whole-image JPEG coefficient buffer, an interlaced PNG, a TIFF strip)
// fails with E_OUTOFMEMORY. The host raises them with its options.
struct QvImagingLimits {
    UINT64 maxPixels;        // default 1 << 30
    UINT64 maxWorkingBytes;  // default 1 GiB
};
extern "C" {
QV_API void QvGetImagingLimits(QvImagingLimits* limits);
QV_API void QvSetImagingLimits(const QvImagingLimits* limits);
}
