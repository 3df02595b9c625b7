/*
 * Holds a list of up to 256 colours behind IWICPalette. InitializeCustom replaces the whole list
 * and the other methods only read it, so a palette fresh from NewPalette answers as an empty one
 * until then. Null output pointers are refused with E_INVALIDARG before anything is written.
 */
#include "Palette.h"

#include <algorithm>
#include <vector>

#include "qv/result.h"

namespace qv::wic {

namespace {

class Palette final : public QvComObject<Palette, IWICPalette> {
public:
    STDMETHODIMP InitializeCustom(WICColor* pColors, UINT cCount) override
    try {
        // A null array is accepted only with a count of 0, which empties the palette; a refused
        // call leaves the old list as it was.
        QV_RETURN_HR_IF(E_INVALIDARG, (pColors == nullptr && cCount != 0) || cCount > kMostColours);
        m_colours.assign(pColors, pColors + cCount);
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetColorCount(UINT* pcCount) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pcCount == nullptr);
        *pcCount = static_cast<UINT>(m_colours.size());
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetColors(UINT cCount, WICColor* pColors, UINT* pcActualColors) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pcActualColors == nullptr || (pColors == nullptr && cCount != 0));
        // With 16 colours stored and room for 4, 4 are copied and 4 is reported, so the full size
        // has to come from GetColorCount.
        const UINT count = std::min<UINT>(cCount, static_cast<UINT>(m_colours.size()));
        std::copy_n(m_colours.begin(), count, pColors);
        *pcActualColors = count;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP IsGrayscale(BOOL* pfIsGrayscale) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pfIsGrayscale == nullptr);
        *pfIsGrayscale = std::all_of(m_colours.begin(), m_colours.end(), [](WICColor c) {
            // Alpha is ignored, so 0x80404040 counts as grey; an empty palette does too.
            const UINT32 r = (c >> 16) & 0xFFu;
            return r == ((c >> 8) & 0xFFu) && r == (c & 0xFFu);
        });
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP HasAlpha(BOOL* pfHasAlpha) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pfHasAlpha == nullptr);
        *pfHasAlpha = std::any_of(m_colours.begin(), m_colours.end(), [](WICColor c) { return (c >> 24) != 0xFFu; });
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    static constexpr UINT kMostColours = 256;
    std::vector<WICColor> m_colours;
};

}  // namespace

ComPtr<IWICPalette> NewPalette() { return QvMakeInterface<IWICPalette, Palette>(); }

}  // namespace qv::wic
