// The encoder options bag of a new frame: four named options with fixed types.
#include <array>
#include <cmath>
#include <cwchar>

#include "EncoderOptionsBag.h"
#include "qv/combase.h"
#include "qv/result.h"

namespace qv::wic {

namespace {

enum class Option { Quality, Subsampling, TiffCompression, PngLevel };

// The name a caller must use for an option and the one VARIANT type it may have.
struct OptionInfo {
    Option option;
    const wchar_t* name;
    VARTYPE type;
};
// The order matters to callers: GetPropertyInfo numbers the options by their place here. The rows
// also size the arrays in ReadEncoderOptions.
const std::array<OptionInfo, 4> kOptions = {{
    {Option::Quality, L"ImageQuality", VT_R4},
    {Option::Subsampling, L"JpegYCrCbSubsampling", VT_UI1},
    {Option::TiffCompression, L"TiffCompressionMethod", VT_UI1},
    {Option::PngLevel, L"PngCompressionLevel", VT_I4},
}};

// The match is exact and case-sensitive. A null name gives the same null result as an unknown one,
// so callers need one test for both.
const OptionInfo* FindOption(const wchar_t* name)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (const OptionInfo& info : kOptions) {
        if (std::wcscmp(info.name, name) == 0) {
            return &info;
        }
    }
    return nullptr;
}

// Accepts the run of values from 0 up to LZWHDifferencing, and two more that are tested by name.
// BYTE is unsigned, so no lower bound is needed.
bool IsTiffCompression(BYTE value)
{
    return value <= WICTiffCompressionLZWHDifferencing || value == WICTiffCompressionJPEG ||
           value == WICTiffCompressionPackBits;
}

// Serves one EncoderOptions under named, typed properties. It starts as a copy of the defaults,
// and only a Write that passes every check replaces it.
class EncoderOptionsBag final : public QvComObject<EncoderOptionsBag, IPropertyBag2> {
public:
    explicit EncoderOptionsBag(const EncoderOptions& defaults) : m_options(defaults) {}

    // Each option is answered on its own, so one unknown name does not stop the rest. Asked for
    // ImageQuality and then an unknown name, it fills the first value, leaves the second empty,
    // sets the two error slots to S_OK and PROPERTYNOTFOUND, and returns the failure.
    STDMETHODIMP Read(ULONG cProperties, PROPBAG2* pPropBag, IUnknown*, VARIANT* pvarValue, HRESULT* phrError) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pPropBag == nullptr || pvarValue == nullptr);
        HRESULT overall = S_OK;
        for (ULONG i = 0; i < cProperties; ++i) {
            const OptionInfo* info = FindOption(pPropBag[i].pstrName);
            HRESULT hr = S_OK;
            VARIANT& value = pvarValue[i];
            // VariantInit does not release earlier contents, so a caller must clear its variants
            // before reusing them here.
            VariantInit(&value);
            if (info == nullptr) {
                hr = WINCODEC_ERR_PROPERTYNOTFOUND;
            } else {
                value.vt = info->type;
                switch (info->option) {
                case Option::Quality: value.fltVal = m_options.quality; break;
                case Option::Subsampling: value.bVal = m_options.jpegSubsampling; break;
                case Option::TiffCompression: value.bVal = m_options.tiffCompression; break;
                case Option::PngLevel: value.intVal = m_options.pngLevel; break;
                }
            }
            if (phrError != nullptr) {
                phrError[i] = hr;
            }
            if (FAILED(hr)) {
                overall = hr;
            }
        }
        return overall;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP Write(ULONG cProperties, PROPBAG2* pPropBag, VARIANT* pvarValue) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pPropBag == nullptr || pvarValue == nullptr);
        // Check every value before changing any, so a bad write leaves the bag as it was.
        EncoderOptions changed = m_options;
        // Options are applied in order to the copy, so when a name appears twice the later value
        // wins: 0.5 and then 0.9 for ImageQuality leaves 0.9.
        for (ULONG i = 0; i < cProperties; ++i) {
            const OptionInfo* info = FindOption(pPropBag[i].pstrName);
            QV_RETURN_HR_IF(WINCODEC_ERR_PROPERTYNOTFOUND, info == nullptr);
            const VARIANT& value = pvarValue[i];
            // Nothing is converted: a quality of 0.5 passed as VT_R8 is refused, because the table
            // says VT_R4. The check must come before the switch, which reads the union member that
            // belongs to that type.
            QV_RETURN_HR_IF(DISP_E_TYPEMISMATCH, value.vt != info->type);
            switch (info->option) {
            case Option::Quality:
                // NaN compares false with both bounds, so the range test alone would let it
                // through; hence isfinite.
                QV_RETURN_HR_IF(WINCODEC_ERR_VALUEOUTOFRANGE,
                                !std::isfinite(value.fltVal) || value.fltVal < 0.0f || value.fltVal > 1.0f);
                changed.quality = value.fltVal;
                break;
            case Option::Subsampling:
                QV_RETURN_HR_IF(WINCODEC_ERR_VALUEOUTOFRANGE, value.bVal > WICJpegYCrCbSubsampling440);
                changed.jpegSubsampling = value.bVal;
                break;
            case Option::TiffCompression:
                QV_RETURN_HR_IF(WINCODEC_ERR_VALUEOUTOFRANGE, !IsTiffCompression(value.bVal));
                changed.tiffCompression = value.bVal;
                break;
            case Option::PngLevel:
                QV_RETURN_HR_IF(WINCODEC_ERR_VALUEOUTOFRANGE, value.intVal < 0 || value.intVal > 9);
                changed.pngLevel = value.intVal;
                break;
            }
        }
        m_options = changed;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP CountProperties(ULONG* pcProperties) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pcProperties == nullptr);
        *pcProperties = static_cast<ULONG>(kOptions.size());
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP GetPropertyInfo(ULONG iProperty, ULONG cProperties, PROPBAG2* pPropBag, ULONG* pcProperties) override
    try {
        QV_RETURN_HR_IF(E_INVALIDARG, pPropBag == nullptr || pcProperties == nullptr);
        // A start index past the last option is an error, even when the caller asks for no
        // entries.
        QV_RETURN_HR_IF(WINCODEC_ERR_VALUEOUTOFRANGE, iProperty >= kOptions.size());
        ULONG filled = 0;
        // Stops at the end of the table or of the caller's array, whichever comes first. Starting
        // at 1 with room for 10 fills 3 entries, written from pPropBag[0] onwards.
        for (ULONG i = iProperty; i < kOptions.size() && filled < cProperties; ++i, ++filled) {
            const OptionInfo& info = kOptions[i];
            const size_t bytes = (std::wcslen(info.name) + 1) * sizeof(wchar_t);
            auto* name = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
            if (name == nullptr) {
                // Frees the names already handed out in this call and nulls their pointers, so
                // after a failure the caller has nothing to release.
                for (ULONG j = 0; j < filled; ++j) {
                    CoTaskMemFree(pPropBag[j].pstrName);
                    pPropBag[j].pstrName = nullptr;
                }
                return E_OUTOFMEMORY;
            }
            std::wmemcpy(name, info.name, std::wcslen(info.name) + 1);
            // The name now belongs to the caller, who frees it with CoTaskMemFree. That is why it
            // is a copy and not the table's own string.
            pPropBag[filled] = PROPBAG2{PROPBAG2_TYPE_DATA, info.type, 0, 0, name, GUID_NULL};
        }
        *pcProperties = filled;
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    EncoderOptions m_options;
};

}  // namespace

ComPtr<IPropertyBag2> NewEncoderOptionsBag(const EncoderOptions& defaults)
{
    return QvMakeInterface<IPropertyBag2, EncoderOptionsBag>(defaults);
}

HRESULT ReadEncoderOptions(IPropertyBag2* bag, EncoderOptions& options)
{
    // No bag means that the caller set nothing, so the options stay as they are.
    if (bag == nullptr) {
        return S_OK;
    }
    std::array<PROPBAG2, kOptions.size()> names{};
    for (size_t i = 0; i < kOptions.size(); ++i) {
        // PROPBAG2 has no const name pointer, hence the cast. The names stay the table's own and
        // must not be freed.
        names[i].pstrName = const_cast<wchar_t*>(kOptions[i].name);
    }
    // Zeroed variants are VT_EMPTY, which matches no option's type. If Read fails without filling
    // anything, every option is therefore skipped below, and the return value can be ignored.
    std::array<VARIANT, kOptions.size()> values{};
    std::array<HRESULT, kOptions.size()> results{};
    (void)bag->Read(static_cast<ULONG>(names.size()), names.data(), nullptr, values.data(), results.data());
    // A foreign bag may lack some options or hold other types; those keep their defaults.
    for (size_t i = 0; i < kOptions.size(); ++i) {
        const VARIANT& value = values[i];
        if (FAILED(results[i]) || value.vt != kOptions[i].type) {
            // A value of another type may own memory, such as a string, so it is released. The
            // types in the table are plain numbers and need no clearing.
            VariantClear(&values[i]);
            continue;
        }
        switch (kOptions[i].option) {
        case Option::Quality:
            // The ranges are the same as in Write but are tested again, because a foreign bag need
            // not have checked them.
            if (std::isfinite(value.fltVal) && value.fltVal >= 0.0f && value.fltVal <= 1.0f) {
                options.quality = value.fltVal;
            }
            break;
        case Option::Subsampling:
            if (value.bVal <= WICJpegYCrCbSubsampling440) {
                options.jpegSubsampling = value.bVal;
            }
            break;
        case Option::TiffCompression:
            if (IsTiffCompression(value.bVal)) {
                options.tiffCompression = value.bVal;
            }
            break;
        case Option::PngLevel:
            if (value.intVal >= 0 && value.intVal <= 9) {
                options.pngLevel = value.intVal;
            }
            break;
        }
    }
    return S_OK;
}

}  // namespace qv::wic
