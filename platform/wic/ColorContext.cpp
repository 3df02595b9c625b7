/*
 * Keeps a copy of a colour profile in a COM object, and gets the profile bytes back out of a
 * colour context. A context starts empty, takes its bytes once through InitializeFromMemory, and
 * from then on reports itself as a profile. ProfileOf goes through the interface alone, asking for
 * the type, then the size, then the bytes.
 */
#include "ColorContext.h"

#include <algorithm>

#include "qv/result.h"

namespace qv::wic {

namespace {

class ColorContext final : public QvComObject<ColorContext, IWICColorContext> {
public:
    STDMETHODIMP InitializeFromMemory(const BYTE* pbBuffer, UINT cbBufferSize) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pbBuffer == nullptr || cbBufferSize == 0);
        QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_initialised);
        // The copy comes before the flag: if the allocation throws, the context still counts as
        // empty and can be initialised again.
        m_bytes.assign(pbBuffer, pbBuffer + cbBufferSize);
        m_initialised = true;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetType(WICColorContextType* pType) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pType == nullptr);
        *pType = m_initialised ? WICColorContextProfile : WICColorContextUninitialized;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetProfileBytes(UINT cbBuffer, BYTE* pbBuffer, UINT* pcbActual) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pcbActual == nullptr);
        QV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, !m_initialised);
        *pcbActual = static_cast<UINT>(m_bytes.size());
        // A null buffer asks for the size only. The size is stored before the buffer is checked,
        // so a caller whose buffer was too small also learns it.
        if (pbBuffer != nullptr) {
            QV_RETURN_HR_IF(WINCODEC_ERR_INSUFFICIENTBUFFER, cbBuffer < m_bytes.size());
            std::copy(m_bytes.begin(), m_bytes.end(), pbBuffer);
        }
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    std::vector<BYTE> m_bytes;
    bool m_initialised = false;
};

}  // namespace

ComPtr<IWICColorContext> NewColorContext() { return QvMakeInterface<IWICColorContext, ColorContext>(); }

HRESULT ProfileOf(IWICColorContext* context, std::vector<BYTE>& bytes)
{
    // Cleared before the checks, so an early failure does not leave the caller's old bytes behind.
    bytes.clear();
    QV_RETURN_HR_IF(E_INVALIDARG, context == nullptr);
    WICColorContextType type = WICColorContextUninitialized;
    QV_RETURN_IF_FAILED(context->GetType(&type));
    QV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, type != WICColorContextProfile);
    UINT size = 0;
    QV_RETURN_IF_FAILED(context->GetProfileBytes(0, nullptr, &size));
    bytes.resize(size);
    return context->GetProfileBytes(size, bytes.data(), &size);
}

}  // namespace qv::wic
