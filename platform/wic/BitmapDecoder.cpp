/*
 * Turns encoded image bytes into rows of pixels behind the WIC decoder interfaces. Initialize
 * matches the first bytes of the stream against the codec table and keeps the matching entry; it
 * has to succeed before the decoder can answer anything else. GetFrameCount and GetFrame then each
 * open a FrameReader of their own from that entry. GetFrame gives its reader to a frame object,
 * whose CopyPixels pulls rows from it in order, and leaves the source's hints in the HintBox for
 * an encoder to pick up.
 */
#include "BitmapDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "../com/FaultInjection.h"
#include "ColorContext.h"
#include "qv/result.h"

namespace qv::wic {

namespace {

// Serves CopyPixels from a sequential reader: rows are decoded in order, only as far as the
// requested band goes; a band starting above the next undecoded row rewinds the reader.
class BitmapFrameDecode final : public QvComObject<BitmapFrameDecode, IWICBitmapFrameDecode, IWICBitmapSource> {
public:
    explicit BitmapFrameDecode(std::unique_ptr<FrameReader> reader) : m_reader(std::move(reader)) {}

    STDMETHODIMP GetSize(UINT* puiWidth, UINT* puiHeight) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, puiWidth == nullptr || puiHeight == nullptr);
        *puiWidth = Info().width;
        *puiHeight = Info().height;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pPixelFormat == nullptr);
        *pPixelFormat = Info().pixelFormat;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetResolution(double* pDpiX, double* pDpiY) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pDpiX == nullptr || pDpiY == nullptr);
        *pDpiX = Info().dpiX;
        *pDpiY = Info().dpiY;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP CopyPalette(IWICPalette* pIPalette) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pIPalette == nullptr);
        // Copied because InitializeCustom takes a pointer to non-const colours, while Info() gives
        // const access only.
        std::vector<WICColor> colours = Info().palette;
        QV_RETURN_HR_IF(WINCODEC_ERR_PALETTEUNAVAILABLE, colours.empty());
        return pIPalette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size()));
    }
    QV_CATCH_RETURN()

    STDMETHODIMP CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) override
    try {
        const FrameInfo& info = Info();
        const WICRect whole{0, 0, static_cast<INT>(info.width), static_cast<INT>(info.height)};
        const WICRect rect = prc != nullptr ? *prc : whole;
        const UINT bits = BitsPerPixel(info.pixelFormat);
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, bits == 0);
        QV_RETURN_HR_IF(E_INVALIDARG, pbBuffer == nullptr);
        // Returns before CopyRows, so a fault injected here leaves m_broken alone and the reader's
        // position still counts as known.
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, qv::detail::ShouldFail(QV_FAULT_CODEC));
        QV_RETURN_HR_IF(E_INVALIDARG, rect.X < 0 || rect.Y < 0 || rect.Width <= 0 || rect.Height <= 0);
        // Summed in 64 bits, since X and Width can each be near the INT maximum and their INT sum
        // would overflow before the bounds check.
        const ULONGLONG right = static_cast<ULONGLONG>(rect.X) + static_cast<ULONGLONG>(rect.Width);
        const ULONGLONG bottom = static_cast<ULONGLONG>(rect.Y) + static_cast<ULONGLONG>(rect.Height);
        QV_RETURN_HR_IF(E_INVALIDARG, right > info.width || bottom > info.height);
        // Sub-byte formats are copied whole bytes at a time.
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDOPERATION, (static_cast<ULONGLONG>(rect.X) * bits) % 8 != 0);
        const ULONGLONG rowBytes = (static_cast<ULONGLONG>(rect.Width) * bits + 7) / 8;
        QV_RETURN_HR_IF(E_INVALIDARG, cbStride < rowBytes);
        // The last row needs only its pixels, not a full stride: 3 rows of 10 bytes at stride 16
        // need 16 * 2 + 10 = 42 bytes.
        const ULONGLONG needed = static_cast<ULONGLONG>(cbStride) * static_cast<ULONGLONG>(rect.Height - 1) + rowBytes;
        QV_RETURN_HR_IF(WINCODEC_ERR_INSUFFICIENTBUFFER, cbBufferSize < needed);

        const HRESULT hr = CopyRows(rect, bits, static_cast<size_t>(rowBytes), cbStride, pbBuffer);
        if (FAILED(hr)) {
            // A failed decode leaves the reader at an unknown row: start over next time.
            m_broken = true;
        }
        return hr;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetColorContexts(UINT cCount, IWICColorContext** ppIColorContexts, UINT* pcActualCount) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pcActualCount == nullptr);
        const auto& profiles = Info().profiles;
        *pcActualCount = static_cast<UINT>(profiles.size());
        // With cCount 0 the caller only learns how many contexts to create; a second call then
        // fills them.
        if (cCount == 0) {
            return S_OK;
        }
        QV_RETURN_HR_IF(E_INVALIDARG, ppIColorContexts == nullptr);
        const UINT count = std::min<UINT>(cCount, static_cast<UINT>(profiles.size()));
        for (UINT i = 0; i < count; ++i) {
            // The caller supplies the context objects and this method only initializes them, so a
            // null slot is an error. After a failure here pcActualCount still holds the total.
            QV_RETURN_HR_IF(E_INVALIDARG, ppIColorContexts[i] == nullptr);
            QV_RETURN_IF_FAILED(
                ppIColorContexts[i]->InitializeFromMemory(profiles[i].data(), static_cast<UINT>(profiles[i].size())));
        }
        *pcActualCount = count;
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    const FrameInfo& Info() const noexcept { return m_reader->Info(); }

    HRESULT CopyRows(const WICRect& rect, UINT bits, size_t rowBytes, UINT stride, BYTE* out)
    {
        const FrameInfo& info = Info();
        // With m_nextRow at 20, a band at row 20 continues, one at row 30 first decodes and drops
        // ten rows, and one at row 10 rewinds. The flag is cleared only once Rewind has succeeded.
        if (m_broken || static_cast<UINT>(rect.Y) < m_nextRow) {
            QV_RETURN_IF_FAILED(m_reader->Rewind());
            m_nextRow = 0;
            m_broken = false;
        }
        const size_t fullRow = (static_cast<size_t>(info.width) * bits + 7) / 8;
        while (m_nextRow < static_cast<UINT>(rect.Y)) {
            QV_RETURN_IF_FAILED(ReadIntoScratch(fullRow));
        }
        // Full-width bands decode straight into the caller's buffer. Bytes are compared, not
        // pixels: 9 of 10 pixels at 1 bit also take this path, as both widths fill 2 bytes.
        const bool wholeRows = rect.X == 0 && rowBytes == fullRow;
        if (wholeRows) {
            QV_RETURN_IF_FAILED(m_reader->ReadRows(out, stride, static_cast<UINT>(rect.Height)));
            m_nextRow += static_cast<UINT>(rect.Height);
            return S_OK;
        }
        // Divides exactly, because CopyPixels refused an X that does not start on a byte: X = 8 at
        // 1 bit gives offset 1.
        const size_t offset = static_cast<size_t>(rect.X) * bits / 8;
        for (INT row = 0; row < rect.Height; ++row) {
            QV_RETURN_IF_FAILED(ReadIntoScratch(fullRow));
            std::memcpy(out + static_cast<size_t>(row) * stride, m_scratch.data() + offset, rowBytes);
        }
        return S_OK;
    }

    HRESULT ReadIntoScratch(size_t fullRow)
    {
        m_scratch.resize(fullRow);
        QV_RETURN_IF_FAILED(m_reader->ReadRows(m_scratch.data(), fullRow, 1));
        // Counted only after a successful read, to keep m_nextRow equal to the row the reader
        // decodes next.
        ++m_nextRow;
        return S_OK;
    }

    std::unique_ptr<FrameReader> m_reader;
    std::vector<BYTE> m_scratch;
    UINT m_nextRow = 0;
    bool m_broken = false;
};

class BitmapDecoder final : public QvComObject<BitmapDecoder, IWICBitmapDecoder> {
public:
    explicit BitmapDecoder(std::shared_ptr<HintBox> hints) : m_hints(std::move(hints)) {}

    STDMETHODIMP Initialize(IStream* pIStream, WICDecodeOptions) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pIStream == nullptr);
        // A decoder serves one stream. A failed Initialize leaves m_codec null, so it may be
        // called again.
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_codec != nullptr);
        // The image starts at the stream's current position, which need not be 0.
        ULONGLONG origin = 0;
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD, FAILED(StreamSeek(pIStream, 0, STREAM_SEEK_CUR, &origin)));
        StreamReader stream(ComPtr<IStream>(pIStream), origin);
        std::array<BYTE, 16> head{};
        size_t got = 0;
        QV_RETURN_IF_FAILED(stream.Read(head.data(), head.size(), &got));
        // The first entry that accepts the bytes wins, so table order matters if two could match.
        // Each sniff sees just the bytes read, not the zero filling of a short stream.
        for (const CodecEntry& entry : Codecs()) {
            if (entry.sniff(std::span<const BYTE>(head.data(), got))) {
                m_codec = &entry;
                m_stream = StreamReader(stream.Stream(), origin);
                return S_OK;
            }
        }
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetContainerFormat(GUID* pguidContainerFormat) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pguidContainerFormat == nullptr);
        QV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_codec == nullptr);
        *pguidContainerFormat = *m_codec->container;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetFrameCount(UINT* pCount) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pCount == nullptr);
        // Opened only for its header and dropped on return, so a zero-sized or too large image
        // already fails here.
        std::unique_ptr<FrameReader> reader;
        QV_RETURN_IF_FAILED(OpenFrame(reader));
        *pCount = reader->Info().frameCount;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetFrame(UINT index, IWICBitmapFrameDecode** ppIBitmapFrame) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, ppIBitmapFrame == nullptr);
        *ppIBitmapFrame = nullptr;
        std::unique_ptr<FrameReader> reader;
        QV_RETURN_IF_FAILED(OpenFrame(reader));
        // For a file of two frames, index 2 is missing while index 1 exists but is unsupported;
        // the order of the checks keeps the two answers apart.
        QV_RETURN_HR_IF(WINCODEC_ERR_FRAMEMISSING, index >= reader->Info().frameCount);
        // Only the first frame is decoded; the filter converts frame 0 of a multi-page file.
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDOPERATION, index != 0);
        // Reached only when the frame is accepted, so a refused one leaves the previous hints in
        // place.
        if (m_hints) {
            m_hints->hints = reader->Info().hints;
            m_hints->valid = true;
        }
        *ppIBitmapFrame = QvMakeObject<BitmapFrameDecode>(std::move(reader)).Detach();
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    HRESULT OpenFrame(std::unique_ptr<FrameReader>& reader)
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_codec == nullptr);
        QV_RETURN_IF_FAILED(m_codec->openReader(m_stream, reader));
        const FrameInfo& info = reader->Info();
        QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, info.width == 0 || info.height == 0);
        // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
        const ULONGLONG pixels = static_cast<ULONGLONG>(info.width) * info.height;
        QV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, pixels > CurrentLimits().maxPixels);
        return S_OK;
    }

    std::shared_ptr<HintBox> m_hints;
    // Points into the codec table, not owned; null means not initialized.
    const CodecEntry* m_codec = nullptr;
    StreamReader m_stream;
};

}  // namespace

ComPtr<IWICBitmapDecoder> NewBitmapDecoder(std::shared_ptr<HintBox> hints)
{
    return QvMakeInterface<IWICBitmapDecoder, BitmapDecoder>(std::move(hints));
}

}  // namespace qv::wic
