// CLSID_WICImagingFactory: creates decoders, encoders, colour contexts and palettes, and is
// registered with the class registry when the platform library loads.
#include "../com/FaultInjection.h"
#include "BitmapEncoder.h"
#include "ColorContext.h"
#include "Palette.h"
#include "qv/combase.h"

namespace qv::wic {

namespace {

// Hands out new objects and keeps no list of them. All that its decoders and encoders have in
// common is the hint box.
class ImagingFactory final : public QvComObject<ImagingFactory, IWICImagingFactory> {
public:
    STDMETHODIMP CreateDecoderFromStream(IStream* pIStream, const GUID*, WICDecodeOptions metadataOptions,
                                         IWICBitmapDecoder** ppIDecoder) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, ppIDecoder == nullptr || pIStream == nullptr);
        *ppIDecoder = nullptr;
        // Fault injection shows up as an ordinary out-of-memory failure, after the output has been
        // nulled and before a decoder exists.
        QV_RETURN_HR_IF(E_OUTOFMEMORY, qv::detail::ShouldFail(QV_FAULT_CODEC));
        ComPtr<IWICBitmapDecoder> decoder = NewBitmapDecoder(m_hints);
        // The caller gets only a decoder that accepted the stream. On failure the ComPtr releases
        // it and the output stays null; on success Detach passes the reference on.
        QV_RETURN_IF_FAILED(decoder->Initialize(pIStream, metadataOptions));
        *ppIDecoder = decoder.Detach();
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP CreateEncoder(REFGUID guidContainerFormat, const GUID*, IWICBitmapEncoder** ppIEncoder) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, ppIEncoder == nullptr);
        *ppIEncoder = nullptr;
        const CodecEntry* codec = FindCodec(guidContainerFormat);
        // The container must be in the codec table; any other GUID is reported as a missing
        // component.
        QV_RETURN_HR_IF(WINCODEC_ERR_COMPONENTNOTFOUND, codec == nullptr);
        *ppIEncoder = NewBitmapEncoder(*codec, m_hints).Detach();
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP CreateColorContext(IWICColorContext** ppIWICColorContext) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, ppIWICColorContext == nullptr);
        *ppIWICColorContext = NewColorContext().Detach();
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP CreatePalette(IWICPalette** ppIPalette) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, ppIPalette == nullptr);
        *ppIPalette = NewPalette().Detach();
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    // Made once per factory and passed to each decoder and encoder it creates, so objects from two
    // factories do not share hints.
    std::shared_ptr<HintBox> m_hints = std::make_shared<HintBox>();
};

HRESULT CreateImagingFactory(REFIID riid, void** ppv)
try {
    QV_RETURN_HR_IF(E_POINTER, ppv == nullptr);
    *ppv = nullptr;
    ComPtr<ImagingFactory> factory = QvMakeObject<ImagingFactory>();
    // QueryInterface takes the caller's reference and the local one goes away on return. An
    // unsupported riid therefore destroys the new factory.
    return factory->QueryInterface(riid, ppv);
}
QV_CATCH_RETURN()

// Runs when the platform library loads, so CoCreateInstance finds the factory.
const bool g_registered = SUCCEEDED(QvRegisterClassFunction(CLSID_WICImagingFactory, CreateImagingFactory));

}  // namespace

}  // namespace qv::wic
