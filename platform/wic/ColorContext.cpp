#include "ColorContext.h"

#include <algorithm>

namespace qv::wic {

namespace {

class ColorContext final : public ComObject<ColorContext, IWICColorContext> {
public:
    STDMETHODIMP InitializeFromMemory(const BYTE* pbBuffer, UINT cbBufferSize) override
    try {
        QV_WIC_RETURN_IF(pbBuffer == nullptr || cbBufferSize == 0, E_INVALIDARG);
        QV_WIC_RETURN_IF(m_initialised, WINCODEC_ERR_WRONGSTATE);
        m_bytes.assign(pbBuffer, pbBuffer + cbBufferSize);
        m_initialised = true;
        return S_OK;
    }
    QV_WIC_CATCH_RETURN()

    STDMETHODIMP GetType(WICColorContextType* pType) override
    {
        QV_WIC_RETURN_IF(pType == nullptr, E_INVALIDARG);
        *pType = m_initialised ? WICColorContextProfile : WICColorContextUninitialized;
        return S_OK;
    }

    STDMETHODIMP GetProfileBytes(UINT cbBuffer, BYTE* pbBuffer, UINT* pcbActual) override
    {
        QV_WIC_RETURN_IF(pcbActual == nullptr, E_INVALIDARG);
        QV_WIC_RETURN_IF(!m_initialised, WINCODEC_ERR_NOTINITIALIZED);
        *pcbActual = static_cast<UINT>(m_bytes.size());
        if (pbBuffer != nullptr) {
            QV_WIC_RETURN_IF(cbBuffer < m_bytes.size(), WINCODEC_ERR_INSUFFICIENTBUFFER);
            std::copy(m_bytes.begin(), m_bytes.end(), pbBuffer);
        }
        return S_OK;
    }

private:
    std::vector<BYTE> m_bytes;
    bool m_initialised = false;
};

}  // namespace

ComPtr<IWICColorContext> NewColorContext() { return MakeInterface<IWICColorContext, ColorContext>(); }

HRESULT ProfileOf(IWICColorContext* context, std::vector<BYTE>& bytes)
{
    bytes.clear();
    QV_WIC_RETURN_IF(context == nullptr, E_INVALIDARG);
    WICColorContextType type = WICColorContextUninitialized;
    QV_WIC_RETURN_IF_FAILED(context->GetType(&type));
    QV_WIC_RETURN_IF(type != WICColorContextProfile, WINCODEC_ERR_NOTINITIALIZED);
    UINT size = 0;
    QV_WIC_RETURN_IF_FAILED(context->GetProfileBytes(0, nullptr, &size));
    bytes.resize(size);
    return context->GetProfileBytes(size, bytes.data(), &size);
}

}  // namespace qv::wic
