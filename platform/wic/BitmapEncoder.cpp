/*
 * Encodes a single image through the codec table behind the WIC encoder interfaces. The encoder
 * holds the output stream and makes one frame, whose default options come from the hints of the
 * last decoded source. The frame collects its settings, starts the codec's writer on the first
 * WritePixels and passes the rows on as they arrive. The order is fixed: initialize the encoder,
 * create and initialize the frame, set it up, write every row, commit the frame, then commit the
 * encoder.
 */
#include "BitmapEncoder.h"

#include <algorithm>
#include <cmath>

#include "../com/FaultInjection.h"
#include "ColorContext.h"
#include "EncoderOptionsBag.h"
#include "qv/result.h"

namespace qv::wic {

namespace {

// Quality of JPEG output when the source's cannot be measured: high, because re-encoding a
// decoded image must not make it look worse.
constexpr float kJpegFallbackQuality = 0.90f;

// Initialize, the first successful Begin and Commit move a frame forward one state each; a codec
// error moves it to Failed. Nothing leaves Committed or Failed.
enum class FrameState { Created, Initialized, Writing, Committed, Failed };

// The setters work only in Initialized, because the writer receives all settings at once in Begin
// and would not see a later change.
class BitmapFrameEncode final : public QvComObject<BitmapFrameEncode, IWICBitmapFrameEncode> {
public:
    BitmapFrameEncode(const CodecEntry& codec, ComPtr<IStream> output, ComPtr<IPropertyBag2> bag)
        : m_codec(codec), m_output(std::move(output)), m_bag(std::move(bag))
    {}

    STDMETHODIMP Initialize(IPropertyBag2* pIEncoderOptions) override
    try {
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_state != FrameState::Created);
        // Without a bag from the caller, the frame reads the one CreateNewFrame handed out,
        // including what the caller has changed in it since. A failure keeps the state at Created,
        // so the call can be repeated.
        QV_RETURN_IF_FAILED(
            ReadEncoderOptions(pIEncoderOptions != nullptr ? pIEncoderOptions : m_bag.Get(), m_settings.options));
        m_state = FrameState::Initialized;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP SetSize(UINT uiWidth, UINT uiHeight) override
    try {
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_state != FrameState::Initialized);
        QV_RETURN_HR_IF(E_INVALIDARG, uiWidth == 0 || uiHeight == 0 || uiWidth > INT32_MAX || uiHeight > INT32_MAX);
        m_settings.width = uiWidth;
        m_settings.height = uiHeight;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP SetResolution(double dpiX, double dpiY) override
    try {
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_state != FrameState::Initialized);
        // NaN compares false with everything, so the test against 0 alone would let it through.
        QV_RETURN_HR_IF(E_INVALIDARG, !std::isfinite(dpiX) || !std::isfinite(dpiY) || dpiX <= 0.0 || dpiY <= 0.0);
        m_settings.dpiX = dpiX;
        m_settings.dpiY = dpiY;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP SetPixelFormat(WICPixelFormatGUID* pPixelFormat) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pPixelFormat == nullptr);
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_state != FrameState::Initialized);
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, !m_codec.canWrite(*pPixelFormat));
        m_settings.pixelFormat = *pPixelFormat;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP SetColorContexts(UINT cCount, IWICColorContext** ppIColorContext) override
    try {
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_state != FrameState::Initialized);
        QV_RETURN_HR_IF(E_INVALIDARG, cCount > 0 && ppIColorContext == nullptr);
        // Filled aside first, so that a failed read keeps the earlier profile. A count of 0
        // removes it.
        std::vector<BYTE> profile;
        if (cCount > 0) {
            // Every container holds one ICC profile; the first context is the image's.
            QV_RETURN_IF_FAILED(ProfileOf(ppIColorContext[0], profile));
        }
        m_settings.profile = std::move(profile);
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP WritePixels(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pbPixels == nullptr || lineCount == 0);
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, qv::detail::ShouldFail(QV_FAULT_CODEC));
        if (m_state == FrameState::Initialized) {
            // Width 0 and DontCare are the initial values, so they show that SetSize or
            // SetPixelFormat was not called. The frame stays Initialized and the caller can still
            // supply them.
            QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE,
                            m_settings.width == 0 || m_settings.pixelFormat == GUID_WICPixelFormatDontCare);
            m_writer = m_codec.createWriter(m_output);
            QV_RETURN_IF_FAILED(Guard(m_writer->Begin(m_settings)));
            // The buffer checks come later: a first call they refuse can be repeated with a better
            // buffer, but the settings are already fixed.
            m_state = FrameState::Writing;
        }
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_state != FrameState::Writing);
        // The subtraction cannot wrap, as this check keeps m_rowsWritten within the height: with
        // 90 of 100 rows written, 10 more pass and 11 fail.
        QV_RETURN_HR_IF(WINCODEC_ERR_CODECTOOMANYSCANLINES, lineCount > m_settings.height - m_rowsWritten);
        const ULONGLONG rowBytes =
            (static_cast<ULONGLONG>(m_settings.width) * BitsPerPixel(m_settings.pixelFormat) + 7) / 8;
        QV_RETURN_HR_IF(E_INVALIDARG, cbStride < rowBytes);
        // The last row needs no padding: 4 rows of 90 bytes at stride 100 need 390. lineCount is
        // at least 1 here, so lineCount - 1 does not wrap.
        QV_RETURN_HR_IF(WINCODEC_ERR_INSUFFICIENTBUFFER,
                        cbBufferSize < static_cast<ULONGLONG>(cbStride) * (lineCount - 1) + rowBytes);
        QV_RETURN_IF_FAILED(Guard(m_writer->WriteRows(pbPixels, cbStride, lineCount)));
        m_rowsWritten += lineCount;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP Commit() override
    try {
        // An incomplete image is refused but stays in Writing, so the remaining rows can still be
        // added.
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_state != FrameState::Writing || m_rowsWritten != m_settings.height);
        QV_RETURN_IF_FAILED(Guard(m_writer->Finish()));
        m_writer.reset();
        m_state = FrameState::Committed;
        return S_OK;
    }
    QV_CATCH_RETURN()

    bool Committed() const noexcept { return m_state == FrameState::Committed; }

private:
    // A codec error leaves the output unusable: the frame refuses everything after it.
    HRESULT Guard(HRESULT hr)
    {
        if (FAILED(hr)) {
            m_state = FrameState::Failed;
            // Callers return at once on failure and do not touch m_writer again.
            m_writer.reset();
        }
        return hr;
    }

    // A reference, so the table entry must outlive the frame.
    const CodecEntry& m_codec;
    ComPtr<IStream> m_output;
    ComPtr<IPropertyBag2> m_bag;
    EncodeSettings m_settings;
    std::unique_ptr<FrameWriter> m_writer;
    UINT m_rowsWritten = 0;
    FrameState m_state = FrameState::Created;
};

class BitmapEncoder final : public QvComObject<BitmapEncoder, IWICBitmapEncoder> {
public:
    BitmapEncoder(const CodecEntry& codec, std::shared_ptr<HintBox> hints) : m_codec(codec), m_hints(std::move(hints))
    {}

    STDMETHODIMP Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pIStream == nullptr);
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_output);
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDOPERATION, cacheOption != WICBitmapEncoderNoCache);
        m_output = pIStream;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetContainerFormat(GUID* pguidContainerFormat) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pguidContainerFormat == nullptr);
        *pguidContainerFormat = *m_codec.container;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, ppIFrameEncode == nullptr);
        *ppIFrameEncode = nullptr;
        if (ppIEncoderOptions != nullptr) {
            *ppIEncoderOptions = nullptr;
        }
        QV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, !m_output);
        // m_frame is never cleared, so even a failed frame uses up the encoder.
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_frame);
        // The hints are read now; a source decoded later does not alter this frame's options.
        ComPtr<IPropertyBag2> bag = NewEncoderOptionsBag(DefaultOptionsFor(*m_codec.container, m_hints.get()));
        m_frame = QvMakeObject<BitmapFrameEncode>(m_codec, m_output, bag);
        if (ppIEncoderOptions != nullptr) {
            *ppIEncoderOptions = bag.Detach();
        }
        // Takes a second reference for the caller, while m_frame keeps the encoder's own for the
        // check in Commit.
        ComPtr<IWICBitmapFrameEncode> frame(m_frame.Get());
        *ppIFrameEncode = frame.Detach();
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP Commit() override
    try {
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, !m_frame || !m_frame->Committed() || m_committed);
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, qv::detail::ShouldFail(QV_FAULT_CODEC));
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, FAILED(m_output->Commit(0)));
        // Set only after the stream commit succeeds, so a failed Commit can be tried again.
        m_committed = true;
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    const CodecEntry& m_codec;
    std::shared_ptr<HintBox> m_hints;
    ComPtr<IStream> m_output;
    // Held as the concrete class because Committed() is not part of the WIC interface.
    ComPtr<BitmapFrameEncode> m_frame;
    bool m_committed = false;
};

}  // namespace

EncoderOptions DefaultOptionsFor(REFGUID container, const HintBox* hints) noexcept
{
    EncoderOptions options;
    const bool known = hints != nullptr && hints->valid;
    if (container == GUID_ContainerFormatJpeg) {
        const int measured = known ? hints->hints.jpegQuality : 0;
        // A measured 85 becomes 0.85; 0 means unknown and takes the fallback.
        options.quality = measured > 0 ? static_cast<float>(measured) / 100.0f : kJpegFallbackQuality;
        options.jpegSubsampling = known ? hints->hints.jpegSubsampling : BYTE{WICJpegYCrCbSubsamplingDefault};
    }
    // Other containers keep the plain EncoderOptions defaults.
    if (container == GUID_ContainerFormatTiff && known) {
        options.tiffCompression = hints->hints.tiffCompression;
    }
    return options;
}

ComPtr<IWICBitmapEncoder> NewBitmapEncoder(const CodecEntry& codec, std::shared_ptr<HintBox> hints)
{
    return QvMakeInterface<IWICBitmapEncoder, BitmapEncoder>(codec, std::move(hints));
}

}  // namespace qv::wic
