// TIFF encoding with libtiff: strips written as rows arrive, in the source's compression
// where libtiff can write it for these layouts, LZW otherwise.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Codecs.h"
#include "ResolutionValues.h"
#include "TiffStreamIo.h"

namespace qv::wic {

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct Compression {
    uint16_t scheme;
    uint16_t predictor;
};

// The fax schemes hold one bit per pixel and cannot carry grey or colour rows.
Compression CompressionFor(BYTE option)
{
    switch (option) {
    case WICTiffCompressionNone: return {COMPRESSION_NONE, PREDICTOR_NONE};
    case WICTiffCompressionLZWHDifferencing: return {COMPRESSION_LZW, PREDICTOR_HORIZONTAL};
    case WICTiffCompressionZIP: return {COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE};
    case WICTiffCompressionPackBits: return {COMPRESSION_PACKBITS, PREDICTOR_NONE};
    case WICTiffCompressionJPEG: return {COMPRESSION_JPEG, PREDICTOR_NONE};
    default: return {COMPRESSION_LZW, PREDICTOR_NONE};
    }
}

// TIFF readers get the resolution as a float per inch or per centimetre; the unit chosen is
// the one in which the value is a float exactly, so it reads back unchanged.
bool SetResolution(TIFF* tiff, double dpiX, double dpiY)
{
    uint16_t unit = RESUNIT_INCH;
    auto x = FloatUnits(dpiX, 1.0);
    auto y = FloatUnits(dpiY, 1.0);
    if (!x || !y) {
        auto cmX = FloatUnits(dpiX, kCentimetresPerInch);
        auto cmY = FloatUnits(dpiY, kCentimetresPerInch);
        if (cmX && cmY) {
            unit = RESUNIT_CENTIMETER;
            x = cmX;
            y = cmY;
        } else {
            x = static_cast<float>(dpiX);
            y = static_cast<float>(dpiY);
        }
    }
    return TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit) == 1 && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, *x) == 1 &&
           TIFFSetField(tiff, TIFFTAG_YRESOLUTION, *y) == 1;
}

class TiffWriter final : public FrameWriter {
public:
    explicit TiffWriter(const ComPtr<IStream>& output) { m_io.stream = output; }

    HRESULT Begin(const EncodeSettings& settings) override
    {
        ULONGLONG origin = 0;
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, FAILED(StreamSeek(m_io.stream.Get(), 0, STREAM_SEEK_CUR, &origin)));
        m_io.origin = origin;
        m_tiff.reset(OpenTiff(m_io, "w"));
        QV_RETURN_HR_IF(E_OUTOFMEMORY, !m_tiff);
        TIFF* tiff = m_tiff.get();
        const GUID& format = settings.pixelFormat;
        const bool grey = format == GUID_WICPixelFormat8bppGray || format == GUID_WICPixelFormat16bppGrayAlpha;
        const bool cmyk = format == GUID_WICPixelFormat32bppCMYK;
        const bool alpha = IsAlphaFormat(format);
        // TIFF stores colour red first.
        m_swap = format == GUID_WICPixelFormat24bppBGR || format == GUID_WICPixelFormat32bppBGRA;
        m_width = settings.width;
        m_samples = (grey ? 1 : (cmyk ? 4 : 3)) + (alpha ? 1 : 0);
        const uint16_t photometric = grey ? PHOTOMETRIC_MINISBLACK : (cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
        const Compression compression = CompressionFor(settings.options.tiffCompression);
        bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, settings.width) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, settings.height) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, m_samples) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
                  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression.scheme) == 1 &&
                  SetResolution(tiff, settings.dpiX, settings.dpiY);
        if (ok && alpha) {
            // Colour samples are stored as they are, not multiplied by alpha.
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra) == 1;
        }
        if (ok && cmyk) {
            ok = TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK) == 1;
        }
        if (ok && compression.predictor != PREDICTOR_NONE) {
            ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, compression.predictor) == 1;
        }
        if (ok && compression.scheme == COMPRESSION_JPEG) {
            const int quality = std::clamp(static_cast<int>(std::lround(settings.options.quality * 100.0f)), 1, 100);
            ok = TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, quality) == 1;
        }
        if (ok && !settings.profile.empty()) {
            ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(settings.profile.size()),
                              settings.profile.data()) == 1;
        }
        // libtiff's default strips (about 8 KiB, whole JPEG blocks for JPEG): rows leave as
        // soon as a strip fills.
        ok = ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) == 1;
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !ok);
        return S_OK;
    }

    HRESULT WriteRows(const BYTE* rows, size_t stride, UINT count) override
    {
        const size_t rowBytes = static_cast<size_t>(m_width) * m_samples;
        m_row.resize(rowBytes);
        for (UINT i = 0; i < count; ++i) {
            // libtiff may change the buffer it is given (predictors), so it gets a copy.
            std::memcpy(m_row.data(), rows + i * stride, rowBytes);
            if (m_swap) {
                SwapRedBlue(m_row.data(), m_width, m_samples);
            }
            if (TIFFWriteScanline(m_tiff.get(), m_row.data(), m_nextRow, 0) != 1) {
                return m_io.failed ? WINCODEC_ERR_STREAMWRITE : WINCODEC_ERR_BADIMAGE;
            }
            ++m_nextRow;
        }
        return S_OK;
    }

    HRESULT Finish() override
    {
        const bool flushed = TIFFFlush(m_tiff.get()) == 1;
        m_tiff.reset();
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, !flushed || m_io.failed);
        return S_OK;
    }

private:
    TiffIo m_io;
    std::unique_ptr<TIFF, TiffCloser> m_tiff;
    std::vector<BYTE> m_row;
    UINT m_width = 0;
    UINT m_nextRow = 0;
    UINT m_samples = 3;
    bool m_swap = false;
};

}  // namespace

bool CanWriteTiff(REFGUID pixelFormat)
{
    return IsCommonWriteFormat(pixelFormat) || IsAlphaFormat(pixelFormat) ||
           pixelFormat == GUID_WICPixelFormat32bppCMYK;
}

std::unique_ptr<FrameWriter> CreateTiffWriter(const ComPtr<IStream>& output)
{
    return std::make_unique<TiffWriter>(output);
}

}  // namespace qv::wic
