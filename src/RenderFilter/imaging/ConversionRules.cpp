/*
 * Decides from the print ticket and an image's facts whether the image is reduced, smoothed, both
 * or left alone, and to what size. PlanConverters turns the settings into a plan, and DecideImage
 * runs the planned steps in order, reduction first, then merges them through CombineSteps. Each
 * step either acts with a new size or declines with a reason. The functions share no changing
 * state, just constant tables, so the same input gives the same decision. The text functions turn
 * the results into wording for messages.
 */
#include "RenderFilter/imaging/ConversionRules.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <utility>

#include "RenderFilter/imaging/ImageTranscoding.h"
#include "RenderFilter/raster/ScalerImage.h"
#include "qv/wincodec.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

namespace {

// A pass never reduces by this factor or more.
constexpr std::uint32_t kMaxRatio = 14;

// An option that is absent has a null string and counts as off. The comparison is exact, so "On"
// is off too.
bool IsOn(const CComBSTR& option) { return option.m_str != nullptr && std::wcscmp(option.m_str, L"ON") == 0; }

// The first letter of each code is the sign of a, the second that of b: a < 0 with b > 0 gives np.
// Mind the parameter order, which is pp, np, pn, nn.
std::uint32_t SignCode(double a, double b, std::uint32_t pp, std::uint32_t np, std::uint32_t pn, std::uint32_t nn)
{
    // A zero or NaN element is neither sign.
    const bool signsKnown = (a > 0.0 || a < 0.0) && (b > 0.0 || b < 0.0);
    if (!signsKnown) {
        return kUnsupportedOrientation;
    }
    if (a > 0.0) {
        return b > 0.0 ? pp : pn;
    }
    return b > 0.0 ? np : nn;
}

// The transform's scale along the image's own axes: |m11|, |m22| when axis-aligned, |m12|,
// |m21| for a quarter turn; false for any other transform or a zero scale.
bool AxisScales(const LinearPart& linear, double& sx, double& sy)
{
    // The comparisons with zero are exact, so even a tiny skew makes the transform unsupported.
    // For a quarter turn sx comes from m12 and sy from m21, which keeps sx with the image's width
    // in both cases.
    if (linear.m12 == 0.0 && linear.m21 == 0.0 && linear.m11 != 0.0 && linear.m22 != 0.0) {
        sx = std::fabs(linear.m11);
        sy = std::fabs(linear.m22);
    } else if (linear.m11 == 0.0 && linear.m22 == 0.0 && linear.m12 != 0.0 && linear.m21 != 0.0) {
        sx = std::fabs(linear.m12);
        sy = std::fabs(linear.m21);
    } else {
        return false;
    }
    // NaN differs from zero and so passes the tests above; it is stopped here, as is infinity. The
    // outputs may already be written when this returns false.
    return std::isfinite(sx) && std::isfinite(sy);
}

// A count that single-precision noise put just beside a whole number is that number.
double SnapToWhole(double value)
{
    const double whole = std::round(value);
    // The tolerance is relative to the whole number. Without this step a quotient a hair below
    // 1500 would be cut to 1499 by the integer cast in ReducedCount. Infinity and NaN fail the
    // comparison and come back unchanged.
    return std::fabs(value - whole) <= kResolutionTolerance * whole ? whole : value;
}

// The zero size is never used: CombineSteps reads a step's size only when the step acts.
StepDecision Declined(ImageReason reason) { return {false, reason, 0, 0}; }

}  // namespace

// Names the conversion the plan asks for: a reduction to 300 and smoothing at 600 with extended
// formats give "_HIGHSPEED300_SMOOTHING600_EXTENDED". The last two suffixes need a step before
// them, so a plan with no step has an empty tag whatever its other flags say.
std::wstring ConverterPlan::Tag() const
{
    std::wstring tag;
    if (reduceDpi != 0) tag += L"_HIGHSPEED" + std::to_wstring(reduceDpi);
    if (smoothDpi != 0) tag += L"_SMOOTHING" + std::to_wstring(smoothDpi);
    if (!tag.empty() && extendedFormats) tag += L"_EXTENDED";
    if (!tag.empty() && keepSmaller) tag += L"_KEEPSMALLER";
    return tag;
}

bool JobResConversionOn(const PrintTicketSettings* settings)
{
    return settings != nullptr && IsOn(settings->GetJobResConversion());
}

bool JobBitmapSmoothingOn(const PrintTicketSettings* settings)
{
    return settings != nullptr && IsOn(settings->GetJobBitmapSmoothing());
}

bool JobExtendedImageFormatsOn(const PrintTicketSettings* settings)
{
    return settings != nullptr && IsOn(settings->GetJobExtendedImageFormats());
}

bool JobKeepSmallerImageOn(const PrintTicketSettings* settings)
{
    return settings != nullptr && IsOn(settings->GetJobKeepSmallerImage());
}

// An unknown device language (null) counts as taking smoothing; just the exact string "PCL"
// refuses it.
bool DeviceTakesSmoothing(const wchar_t* pdl) { return pdl == nullptr || std::wcscmp(pdl, L"PCL") != 0; }

// A dpi of 0 means that the step is not planned, which is how Tag and DecideImage read it. Null
// settings therefore give an empty plan.
ConverterPlan PlanConverters(const PrintTicketSettings* settings, const wchar_t* pdl)
{
    ConverterPlan plan;
    if (JobResConversionOn(settings)) {
        plan.reduceDpi = HighSpeedTargetDpi(settings);
    }
    if (JobBitmapSmoothingOn(settings) && DeviceTakesSmoothing(pdl)) {
        plan.smoothDpi = SmoothingTargetDpi(settings);
    }
    // The two modifiers are looked up only for a plan that converts something, since they change
    // how a step works and do nothing by themselves.
    if (plan.Any()) {
        plan.extendedFormats = JobExtendedImageFormatsOn(settings);
        plan.keepSmaller = JobKeepSmallerImageOn(settings);
    }
    return plan;
}

namespace {
// Each option list ends with a null pointer, which tells a reader where to stop. FindFilterFeature
// and FilterFeatureNames both walk this table, so a new row shows up in both.
const FilterFeature kFilterFeatures[] = {
    {"JobResConversion", {"ON", "OFF", nullptr}},
    {"JobBitmapSmoothing", {"ON", "OFF", nullptr}},
    {"PageOutputQuality", {"HighQuality", "Standard", "HighResolution", nullptr}},
    {"JobPrintPageMode", {"ON", "OFF", nullptr}},
    {"PageResolution", {"DPI300", "DPI600", "DPI1200", nullptr}},
    {"JobExtendedImageFormats", {"ON", "OFF", nullptr}},
    {"JobKeepSmallerImage", {"ON", "OFF", nullptr}},
};
}  // namespace

// Matches the name exactly, including case. The pointer leads into the static table: it stays
// valid and must not be freed.
const FilterFeature* FindFilterFeature(const std::string& name)
{
    for (const FilterFeature& feature : kFilterFeatures) {
        if (name == feature.name) {
            return &feature;
        }
    }
    return nullptr;
}

std::string FilterFeatureNames()
{
    std::string names;
    for (const FilterFeature& feature : kFilterFeatures) {
        // The separator goes before each name but the first, so the list has no trailing comma.
        names += (names.empty() ? "" : ", ") + std::string(feature.name);
    }
    return names;
}

// Looks for the marker anywhere in the part name. The slash belongs to it, so "/Pages/BlankPage_1"
// matches and "/Pages/MyBlankPage_1" does not.
bool IsBlankPageName(const wchar_t* name) { return name != nullptr && std::wcsstr(name, L"/BlankPage_") != nullptr; }

const char* PageReasonText(PageReason reason) noexcept
{
    // There is no default case, so a compiler can warn when a new reason has no text. The return
    // after the switch covers values outside the enumeration.
    switch (reason) {
    case PageReason::None: return "";
    case PageReason::BlankPage: return "blank page";
    case PageReason::NoConverter: return "no converter";
    case PageReason::ParseFailed: return "parse failed";
    case PageReason::WriteFailed: return "the new page could not be written";
    }
    return "";
}

const char* ActionText(ImageAction action) noexcept
{
    switch (action) {
    case ImageAction::Unchanged: return "unchanged";
    case ImageAction::Reduced: return "reduced";
    case ImageAction::Smoothed: return "smoothed";
    case ImageAction::ReducedAndSmoothed: return "reduced+smoothed";
    case ImageAction::Cached: return "cached";
    }
    return "unchanged";
}

// Gives an empty string, never null, for None and for values outside the enumeration, so the
// result can be printed directly.
const char* ReasonText(ImageReason reason) noexcept
{
    switch (reason) {
    case ImageReason::None: return "";
    case ImageReason::NoConverter: return "no converter";
    case ImageReason::PagePassed: return "page passed";
    case ImageReason::PartMissing: return "the page does not carry the image part";
    case ImageReason::Unreadable: return "cannot decode the image";
    case ImageReason::PixelFormat: return "pixel format not 8-bit grey or 24-bit colour";
    case ImageReason::Transform: return "transform not axis-aligned or a quarter turn, or no usable resolution";
    case ImageReason::NotAboveTarget: return "image is not above the target resolution";
    case ImageReason::AboveSmoothingLimit: return "image is above the smoothing limit";
    case ImageReason::NeitherAboveNorWithin: return "image is neither above the target nor within the smoothing limit";
    case ImageReason::TooLargeToDouble: return "image too large to double";
    case ImageReason::OverWorkingLimit: return "image too large to double within the working memory limit";
    case ImageReason::ConversionFailed: return "the conversion failed";
    case ImageReason::StoreFailed: return "cannot store the new image part";
    case ImageReason::OpacityMask: return "inside an opacity mask, which is written as it came";
    case ImageReason::NotSmaller: return "the reduced image is not smaller than its source";
    case ImageReason::ExtendedPixelFormat:
        return "pixel format not taken in this container, even with extended formats";
    case ImageReason::CmykNotSmoothed: return "CMYK images are reduced, never smoothed";
    case ImageReason::MayKeepSource: return "the source is kept instead if the reduced image is not smaller";
    }
    return "";
}

// Zero stands for "not one of the basic formats". DecideReduction and DecideSmoothing then turn to
// FindExtendedLayout if extended formats are on.
std::uint32_t AcceptedBitsPerPixel(REFGUID pixelFormat)
{
    if (pixelFormat == GUID_WICPixelFormat24bppBGR || pixelFormat == GUID_WICPixelFormat24bppRGB) {
        return 24;
    }
    if (pixelFormat == GUID_WICPixelFormat8bppGray) {
        return 8;
    }
    return 0;
}

std::uint32_t IndexBits(REFGUID pixelFormat)
{
    const std::pair<const GUID*, std::uint32_t> formats[] = {{&GUID_WICPixelFormat1bppIndexed, 1},
                                                             {&GUID_WICPixelFormat2bppIndexed, 2},
                                                             {&GUID_WICPixelFormat4bppIndexed, 4},
                                                             {&GUID_WICPixelFormat8bppIndexed, 8}};
    for (const auto& [format, bits] : formats) {
        if (pixelFormat == *format) {
            return bits;
        }
    }
    return 0;
}

// Finds how an image beyond the basic formats is worked on and which pixel format its result gets.
// The answer depends on the container as well as the pixel format, and layout is left untouched
// when the result is false.
bool FindExtendedLayout(const ImageFacts& image, ExtendedLayout& layout)
{
    const bool png = image.container == GUID_ContainerFormatPng;
    const bool tiff = image.container == GUID_ContainerFormatTiff;
    const bool jpeg = image.container == GUID_ContainerFormatJpeg;
    const bool wmp = image.container == GUID_ContainerFormatWmp;
    const std::uint32_t indexBits = IndexBits(image.pixelFormat);
    if (indexBits != 0) {
        if (!png && !tiff) {
            return false;
        }
        // For an indexed image the palette's content decides, not the index width: a 4-bit image
        // with a grey palette is worked on as one grey channel and written as 8-bit grey. Without
        // a known palette there is nothing to expand the indexes with.
        switch (image.palette) {
        case PaletteKind::None: return false;
        case PaletteKind::Grey: layout = {1, false, false, true, GUID_WICPixelFormat8bppGray}; break;
        case PaletteKind::GreyAlpha: layout = {1, true, false, true, GUID_WICPixelFormat16bppGrayAlpha}; break;
        case PaletteKind::Colour: layout = {3, false, false, true, GUID_WICPixelFormat24bppBGR}; break;
        case PaletteKind::ColourAlpha: layout = {3, true, false, true, GUID_WICPixelFormat32bppBGRA}; break;
        }
        // Has to follow the switch, which assigns the whole layout and would overwrite the value.
        layout.indexBits = indexBits;
        return true;
    }
    // One pixel format with its layout and the containers it is taken in. The layouts are filled
    // by position, so a change to the order of ExtendedLayout's fields has to be carried into each
    // row.
    struct Row {
        const GUID* format;
        ExtendedLayout layout;
        bool png, jpeg, tiff, wmp;
    };
    // Our decoders report the order a file stores; the system's hand out 8-bit colour with
    // alpha blue first (PNG, and TIFF's associated alpha premultiplied), 16-bit red first.
    const GUID bgra = GUID_WICPixelFormat32bppBGRA;
    const GUID bgr = GUID_WICPixelFormat24bppBGR;
    const GUID greyAlpha = GUID_WICPixelFormat16bppGrayAlpha;
    // The 16-bit formats are written with 8 bits per channel: 64-bit RGBA becomes 32-bit BGRA and
    // 48-bit RGB becomes 24-bit BGR. CMYK keeps its own format and is the one row marked as not
    // smoothable.
    const Row rows[] = {
        {&GUID_WICPixelFormat32bppRGBA, {3, true, false, true, bgra}, true, false, true, true},
        {&GUID_WICPixelFormat32bppBGRA, {3, true, false, true, bgra, 0, false, true}, true, false, true, true},
        {&GUID_WICPixelFormat32bppPRGBA, {3, true, false, true, bgra, 0, true}, false, false, true, false},
        {&GUID_WICPixelFormat32bppPBGRA, {3, true, false, true, bgra, 0, true, true}, false, false, true, false},
        {&GUID_WICPixelFormat16bppGrayAlpha, {1, true, false, true, greyAlpha}, true, false, true, false},
        {&GUID_WICPixelFormat64bppRGBA, {3, true, true, true, bgra}, true, false, true, true},
        {&GUID_WICPixelFormat64bppPRGBA, {3, true, true, true, bgra, 0, true}, false, false, true, false},
        {&GUID_WICPixelFormat48bppRGB, {3, false, true, true, bgr}, true, false, true, false},
        {&GUID_WICPixelFormat16bppGray, {1, false, true, true, GUID_WICPixelFormat8bppGray}, true, false, true, false},
        {&GUID_WICPixelFormat32bppCMYK,
         {4, false, false, false, GUID_WICPixelFormat32bppCMYK},
         false,
         true,
         true,
         false},
    };
    // No pixel format appears twice, so the order of the rows does not matter. A match needs the
    // container too: CMYK is found in JPEG and TIFF but not in PNG.
    for (const Row& row : rows) {
        if (image.pixelFormat == *row.format &&
            ((png && row.png) || (jpeg && row.jpeg) || (tiff && row.tiff) || (wmp && row.wmp))) {
            layout = row.layout;
            return true;
        }
    }
    return false;
}

// Even codes stand for axis-aligned transforms and odd ones for quarter turns; DecideSmoothing
// relies on that low bit. m11 = 1 with m22 = -1 gives 6. An all-zero matrix enters the first
// branch, where SignCode rejects it.
std::uint32_t ClassifyOrientation(const LinearPart& linear)
{
    if (linear.m12 == 0.0 && linear.m21 == 0.0) {
        return SignCode(linear.m11, linear.m22, 0, 4, 6, 2);
    }
    if (linear.m11 != 0.0 || linear.m22 != 0.0) {
        return kUnsupportedOrientation;
    }
    // (m12, m21): (-, +) 1, (+, -) 3, (-, -) 5, (+, +) 7.
    return SignCode(linear.m12, linear.m21, 7, 1, 3, 5);
}

// Gives the resolution the image has once drawn: 300 dpi at a scale of 0.5 packs the pixels twice
// as densely and makes 600. x belongs to the image's width even when a quarter turn lays it along
// the page's height.
bool EffectiveDpi(const ImageFacts& image, const LinearPart& linear, double& x, double& y)
{
    double sx = 0.0;
    double sy = 0.0;
    if (!AxisScales(linear, sx, sy)) {
        return false;
    }
    x = image.dpiX / sx;
    y = image.dpiY / sy;
    return std::isfinite(x) && std::isfinite(y);
}

// Gives the pixel count that brings n pixels at the effective resolution down to the target. 3000
// pixels at 600 dpi with a target of 300 give 300 * 3000 / 600 = 1500. The result never exceeds n,
// so an image below the target is not enlarged.
std::uint32_t ReducedCount(std::uint32_t n, double effective, std::uint32_t target)
{
    // t x n in 64 bits: a wide image at a high target would wrap in 32. A zero or non-finite
    // quotient (no usable resolution) is checked before anything becomes an integer.
    const double quotient = SnapToWhole(static_cast<double>(std::uint64_t{target} * n) / effective);
    std::uint32_t c = 0;
    if (std::isfinite(quotient) && quotient >= 1.0) {
        // Comparing with n first also keeps the cast in range, as converting a double too large
        // for 32 bits is undefined. A fraction is dropped: 1500.7 becomes 1500.
        c = quotient >= static_cast<double>(n) ? n : static_cast<std::uint32_t>(quotient);
    }
    std::uint32_t count = 0;
    if (c == 0 || n / c > kMaxRatio) {
        // Limits how far one pass shrinks. At 6000 dpi with a target of 300, 3000 pixels would
        // become 150, a factor of 20; instead the count is 3000 / 14 + 1 = 215, a factor just
        // under 14. The added 1 also keeps small images from reaching zero.
        count = n / kMaxRatio + 1;
    } else {
        count = std::min(n, c);
    }
    return count < 1 ? 1 : count;
}

bool ReducedSize(std::uint32_t target, double dpiX, double dpiY, const LinearPart& linear, std::uint32_t width,
                 std::uint32_t height, std::uint32_t& targetWidth, std::uint32_t& targetHeight)
{
    // The resolution tests are negated so that NaN, which fails every ordered comparison, is
    // refused as well.
    if (target < 1 || !(dpiX > 0.0) || !(dpiY >= 0.0) || width == 0 || height == 0) {
        return false;
    }
    double sx = 0.0;
    double sy = 0.0;
    if (!AxisScales(linear, sx, sy)) {
        return false;
    }
    // The two axes are reduced independently, so an image with unequal resolutions may change its
    // proportions in pixels. At 300 dpi, a scale of 0.5 and a target of 300, 2400 pixels become
    // 1200.
    targetWidth = ReducedCount(width, dpiX / sx, target);
    targetHeight = ReducedCount(height, dpiY / sy, target);
    return true;
}

StepDecision DecideReduction(std::uint32_t target, const ImageFacts& image, const LinearPart& linear, bool extended)
{
    ExtendedLayout layout;
    // The layout is looked up just to learn whether one exists; its details play no part in the
    // reduced size.
    if (AcceptedBitsPerPixel(image.pixelFormat) == 0) {
        if (!extended) {
            return Declined(ImageReason::PixelFormat);
        }
        if (!FindExtendedLayout(image, layout)) {
            return Declined(ImageReason::ExtendedPixelFormat);
        }
    }
    std::uint32_t tw = 0;
    std::uint32_t th = 0;
    if (!ReducedSize(target, image.dpiX, image.dpiY, linear, image.width, image.height, tw, th)) {
        return Declined(ImageReason::Transform);
    }
    // One axis above the target is enough to act. At 600 by 300 dpi with a target of 300, the
    // width is halved and the height stays.
    if (tw >= image.width && th >= image.height) {
        return Declined(ImageReason::NotAboveTarget);
    }
    return {true, ImageReason::None, tw, th};
}

// The checks run in a fixed order (transform, resolution, pixel format, side length, memory) and
// the first to fail gives the reason. CombineSteps depends on the resolution being tested before
// the pixel format and the size.
StepDecision DecideSmoothing(std::uint32_t limit, const ImageFacts& image, const LinearPart& linear, bool extended)
{
    const std::uint32_t orientation = ClassifyOrientation(linear);
    if (orientation == kUnsupportedOrientation) {
        return Declined(ImageReason::Transform);
    }
    const bool odd = (orientation & 1u) != 0;
    // The divisors are not zero, because ClassifyOrientation has already refused a zero element.
    // For a quarter turn the scales sit in m12 and m21.
    const double ex = image.dpiX / std::fabs(odd ? linear.m12 : linear.m11);
    const double ey = image.dpiY / std::fabs(odd ? linear.m21 : linear.m22);
    // NaN compares false both ways: only a resolution known to be within the limit passes.
    const double reach = static_cast<double>(limit) * (1.0 + kResolutionTolerance);
    if (!(ex <= reach) || !(ey <= reach)) {
        return Declined(ImageReason::AboveSmoothingLimit);
    }
    std::uint32_t chan = AcceptedBitsPerPixel(image.pixelFormat) / 8;
    if (chan == 0 && !extended) {
        return Declined(ImageReason::PixelFormat);
    }
    if (chan == 0) {
        ExtendedLayout layout;
        if (!FindExtendedLayout(image, layout)) {
            return Declined(ImageReason::ExtendedPixelFormat);
        }
        if (!layout.smoothable) {
            return Declined(ImageReason::CmykNotSmoothed);
        }
        // Colour and alpha go through the engine one after the other, and the source is
        // held in its working form besides.
        chan = layout.Samples() + 1;
    }
    // Half the engine's longest side, so that the doubled image still fits within it.
    const auto side = static_cast<std::uint32_t>(kMaxScalerSide / 2);
    if (image.width == 0 || image.height == 0 || image.width > side || image.height > side) {
        return Declined(ImageReason::TooLargeToDouble);
    }
    // The source and the doubled result (the engine sharpens and refines a few rows at a
    // time); a turned image adds the engine's oriented copy and goes back upright strip by
    // strip.
    const std::uint64_t sourceBytes = std::uint64_t{image.width} * image.height * chan;
    // Counted in source-sized images: one for the source and four for the result, which is doubled
    // both ways, plus one for the oriented copy. A 4000 by 3000 colour image has 36,000,000 bytes
    // and needs 180,000,000 upright or 216,000,000 when turned or mirrored.
    const std::uint64_t wholeImages = orientation != 0 ? 6 : 5;
    if (!WithinWorkingLimit(sourceBytes * wholeImages)) {
        return Declined(ImageReason::OverWorkingLimit);
    }
    return {true, ImageReason::None, 2 * image.width, 2 * image.height};
}

// Merges the steps into one decision. A null pointer means that the step was not planned, which
// differs from a step that declined. With neither acting, the image keeps its own size and a
// reason is chosen.
ImageDecision CombineSteps(const StepDecision* reduce, const StepDecision* smooth, const ImageFacts& image)
{
    ImageDecision decision;
    decision.width = image.width;
    decision.height = image.height;
    const bool reduced = reduce != nullptr && reduce->acts;
    const bool smoothed = smooth != nullptr && smooth->acts;
    if (reduced) {
        decision.width = reduce->width;
        decision.height = reduce->height;
    }
    // Comes second on purpose: the smoothed size was worked out from the reduced one, so it is the
    // final size when both act.
    if (smoothed) {
        decision.width = smooth->width;
        decision.height = smooth->height;
    }
    if (reduced || smoothed) {
        decision.action = reduced && smoothed ? ImageAction::ReducedAndSmoothed
                          : reduced           ? ImageAction::Reduced
                                              : ImageAction::Smoothed;
        return decision;
    }
    // Both steps declined. The reduction's reason wins, except when the image is not above the
    // target yet above the smoothing limit; that pair gets a reason of its own, since either half
    // alone would tell half the story.
    if (reduce != nullptr && smooth != nullptr) {
        decision.reason =
            reduce->reason == ImageReason::NotAboveTarget && smooth->reason == ImageReason::AboveSmoothingLimit
                ? ImageReason::NeitherAboveNorWithin
                : reduce->reason;
    } else if (reduce != nullptr || smooth != nullptr) {
        decision.reason = reduce != nullptr ? reduce->reason : smooth->reason;
    } else {
        decision.reason = ImageReason::NoConverter;
    }
    return decision;
}

// With a target of 300 and a smoothing limit of 600, an image 4000 pixels wide at 400 dpi and
// scale 1 is first reduced to 3000 and then doubled to 6000.
ImageDecision DecideImage(const ConverterPlan& plan, const ImageFacts& image, const LinearPart& linear)
{
    StepDecision reduce;
    StepDecision smooth;
    ImageFacts afterReduction = image;
    if (plan.reduceDpi != 0) {
        reduce = DecideReduction(plan.reduceDpi, image, linear, plan.extendedFormats);
        if (reduce.acts) {
            // Smoothing has to see the reduced size, because its side and memory limits apply to
            // the image it will receive. An image too large to double as it came may fit after
            // reduction.
            afterReduction.width = reduce.width;
            afterReduction.height = reduce.height;
        }
    }
    if (plan.smoothDpi != 0) {
        smooth = DecideSmoothing(plan.smoothDpi, afterReduction, linear, plan.extendedFormats);
    }
    // The plan, not the step's content, decides between pointer and null, so a step that never ran
    // cannot pass for one that declined. An empty plan ends as NoConverter.
    return CombineSteps(plan.reduceDpi != 0 ? &reduce : nullptr, plan.smoothDpi != 0 ? &smooth : nullptr, image);
}

}  // namespace quilvane
