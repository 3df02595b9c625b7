// The filter's own account of a job: what it read of each page's settings, what it decided
// for every image it visited and which page it sent. A host that wants it puts an object
// with this interface into the pipeline property bag; without one the filter tells nobody
// and does exactly what it does otherwise.
#pragma once

#include <cstdint>

#include "RenderFilter/imaging/ConversionRules.h"
#include "qv/base.h"
#include "qv/guid.h"
#include "qv/unknown.h"

namespace quilvane {

// The pipeline property under which the filter looks for its account (VT_UNKNOWN).
inline constexpr const wchar_t* kConversionAccountProperty = L"QuilvaneConversionAccount";

// One visit of an image brush. Strings are borrowed for the call.
struct ImageRecord {
    const wchar_t* source = nullptr;  // the image source as the markup gives it
    const wchar_t* part = nullptr;    // the part it names, null when the page has none
    bool factsKnown = false;          // false when the image was not decoded
    GUID container = GUID_NULL;
    ImageFacts facts;
    bool effectiveKnown = false;  // the transform gives a resolution on the page
    double effectiveX = 0.0;
    double effectiveY = 0.0;
    std::uint64_t bytes = 0;
    ImageAction action = ImageAction::Unchanged;
    ImageReason reason = ImageReason::None;
    std::uint32_t newWidth = 0;
    std::uint32_t newHeight = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    const wchar_t* newPart = nullptr;  // null when unchanged or only predicted
    std::uint64_t newBytes = 0;
};

// One page, after it was sent. The settings are those the filter read for it (none for a
// blank page).
struct PageRecord {
    const wchar_t* source = nullptr;
    const wchar_t* sent = nullptr;  // null when only predicted
    PageReason reason = PageReason::None;
    bool settingsRead = false;
    const wchar_t* jobResConversion = nullptr;
    const wchar_t* jobBitmapSmoothing = nullptr;
    const wchar_t* pageOutputQuality = nullptr;
    const wchar_t* jobPrintPageMode = nullptr;
    std::uint32_t pageResolution = 0;
    const wchar_t* pdl = nullptr;
    const wchar_t* jobExtendedImageFormats = nullptr;
    const wchar_t* jobKeepSmallerImage = nullptr;
    ConverterPlan plan;
};

}  // namespace quilvane

// {6F1C2A4E-93B7-4D0A-B5E2-7C3D18A9F046}: our own identifier. Declared outside the
// namespace, as every interface is, so that its type names its identifier.
QV_DECLARE_INTERFACE_ID(IConversionAccount, 0x6f1c2a4e, 0x93b7, 0x4d0a, 0xb5, 0xe2, 0x7c, 0x3d, 0x18, 0xa9, 0xf0, 0x46);

struct IConversionAccount : IUnknown {
    // TRUE: decide every image but convert none and write no page (the host predicts).
    virtual BOOL STDMETHODCALLTYPE PredictOnly() = 0;
    // Each image brush as it is visited, before the page it belongs to is done.
    virtual HRESULT STDMETHODCALLTYPE ImageVisited(const quilvane::ImageRecord* image) = 0;
    virtual HRESULT STDMETHODCALLTYPE PageDone(const quilvane::PageRecord* page) = 0;

protected:
    ~IConversionAccount() = default;
};
