// Every decision of the image conversion in one place: which converters a page's settings
// and the device's language choose, and what each converter does to one image (reduce,
// smooth, both, or leave it with a reason). The converters, the conversion front and the
// host's tools all ask here, so a prediction and a conversion cannot disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/guid.h"

namespace quilvane {

class PrintTicketSettings;

// The elements of a transform that decide resolution and orientation.
struct LinearPart {
    double m11 = 1.0;
    double m12 = 0.0;
    double m21 = 0.0;
    double m22 = 1.0;
};

// Single-precision transforms put an image drawn exactly at a resolution a few units in the
// last place either side of it; resolutions this close (relatively) to a target or a limit
// count as at it. Real resolution steps are far coarser.
inline constexpr double kResolutionTolerance = 1e-5;

// The converters of a page, by target resolution (0: not run), in the order they run.
struct ConverterPlan {
    unsigned reduceDpi = 0;
    unsigned smoothDpi = 0;
    // "JobExtendedImageFormats" "ON": the converters also take images with alpha, palettes,
    // 16-bit samples and (reduction only) CMYK.
    bool extendedFormats = false;
    // "JobKeepSmallerImage" "ON": a reduction that does not make the image smaller is dropped.
    bool keepSmaller = false;
    bool Any() const noexcept { return reduceDpi != 0 || smoothDpi != 0; }
    // "_HIGHSPEED300_SMOOTHING150": names the configuration in the image cache; the two
    // job options add "_EXTENDED" and "_KEEPSMALLER" when on.
    std::wstring Tag() const;
};

// "JobResConversion" "ON" runs the reducer towards `HighSpeedTargetDpi`; "JobBitmapSmoothing"
// "ON" runs the smoother up to `SmoothingTargetDpi`, except on a "PCL" device.
bool JobResConversionOn(const PrintTicketSettings* settings);
bool JobBitmapSmoothingOn(const PrintTicketSettings* settings);
bool JobExtendedImageFormatsOn(const PrintTicketSettings* settings);
bool JobKeepSmallerImageOn(const PrintTicketSettings* settings);
bool DeviceTakesSmoothing(const wchar_t* pdl);
ConverterPlan PlanConverters(const PrintTicketSettings* settings, const wchar_t* pdl);

// A feature the filter reads and the options it tells apart (the others read as the
// default), for hosts that check what a user asks for.
struct FilterFeature {
    const char* name;
    const char* options[4];  // null-terminated
};
// The seven features, in the order the settings list them.
const FilterFeature* FindFilterFeature(const std::string& name);
std::string FilterFeatureNames();

// Pages whose part name holds "/BlankPage_" pass untouched, settings and all.
bool IsBlankPageName(const wchar_t* name);

// Why a page went out as it came (None: it was converted). New reasons go at the end.
enum class PageReason : std::uint32_t {
    None,
    BlankPage,
    NoConverter,
    ParseFailed,
    WriteFailed,
};
const char* PageReasonText(PageReason reason) noexcept;

// What becomes of one image. Values are stable: hosts keep them in reports.
enum class ImageAction : std::uint32_t {
    Unchanged,
    Reduced,
    Smoothed,
    ReducedAndSmoothed,
    Cached,  // converted before for the same part, transform shape and converters
};

// Why an image stays as it is (None when it does not). New reasons go at the end.
enum class ImageReason : std::uint32_t {
    None,
    NoConverter,
    PagePassed,
    PartMissing,
    Unreadable,
    PixelFormat,
    Transform,
    NotAboveTarget,
    AboveSmoothingLimit,
    NeitherAboveNorWithin,
    TooLargeToDouble,
    OverWorkingLimit,
    ConversionFailed,
    StoreFailed,
    OpacityMask,
    NotSmaller,
    ExtendedPixelFormat,
    CmykNotSmoothed,
    // A forecast of a reduction under keep-smaller: only encoding tells whether it is kept.
    MayKeepSource,
};

const char* ActionText(ImageAction action) noexcept;
const char* ReasonText(ImageReason reason) noexcept;

// What the colours of an indexed image hold, as its palette says; None for an image without
// a palette (or one whose palette could not be read).
enum class PaletteKind : std::uint8_t { None, Grey, GreyAlpha, Colour, ColourAlpha };

// What the decisions read of an image: frame 0's pixel format, size and resolution.
struct ImageFacts {
    GUID pixelFormat = GUID_NULL;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double dpiX = 0.0;
    double dpiY = 0.0;
    GUID container = GUID_NULL;
    PaletteKind palette = PaletteKind::None;
};

// The pixel formats the converters take: 24 for the two 24-bit colour formats, 8 for grey,
// 0 for every other format.
std::uint32_t AcceptedBitsPerPixel(REFGUID pixelFormat);

// Bits of an index for the four indexed formats, 0 for every other format.
std::uint32_t IndexBits(REFGUID pixelFormat);

// How a converter works on a format beyond those three, which it takes only when the job
// asks for extended formats: colour samples (1 grey, 3 red-green-blue or, with `blueFirst`,
// blue-green-red, 4 CMYK) and an alpha sample after them, 8 or 16 bits each, or an index of
// `indexBits` bits into the palette, whose colours are expanded to those samples;
// `premultiplied` colour (TIFF's associated alpha) is divided by alpha when read. The new
// image has 8-bit samples in `output`, in the source's container: colour as 24bppBGR or, with
// alpha, 32bppBGRA, the layouts every PNG and TIFF encoder takes (the system's write no
// red-first alpha) and JPEG XR's classic alpha layout, whichever order the source came in.
// Alpha goes only into PNG, TIFF and JPEG XR (colour with alpha only),
// CMYK only into JPEG and TIFF, and CMYK is only reduced.
struct ExtendedLayout {
    std::uint32_t colour = 0;
    bool alpha = false;
    bool sixteen = false;
    bool smoothable = true;
    GUID output = GUID_NULL;
    std::uint32_t indexBits = 0;
    bool premultiplied = false;
    bool blueFirst = false;
    std::uint32_t Samples() const noexcept { return colour + (alpha ? 1u : 0u); }
};
bool FindExtendedLayout(const ImageFacts& image, ExtendedLayout& layout);

// Orientation code 0..7 of an axis-aligned or quarter-turned transform; 8 for any other.
inline constexpr std::uint32_t kUnsupportedOrientation = 8;
std::uint32_t ClassifyOrientation(const LinearPart& linear);

// The image's resolution along its own axes on the page; false when the transform is not
// axis-aligned or a quarter turn, or the result is not a finite number.
bool EffectiveDpi(const ImageFacts& image, const LinearPart& linear, double& x, double& y);

// Pixels along one axis for n source pixels at effective resolution e and target t: the
// target count, but never a reduction by 15 or more in one pass; at least 1.
std::uint32_t ReducedCount(std::uint32_t n, double effective, std::uint32_t target);

// Target size of a reduction, or false when the resolution, the size or the transform (only
// axis-aligned and quarter-turned ones) gives none.
bool ReducedSize(std::uint32_t target, double dpiX, double dpiY, const LinearPart& linear, std::uint32_t width,
                 std::uint32_t height, std::uint32_t& targetWidth, std::uint32_t& targetHeight);

// One converter's decision: whether it acts, why not, and the size it makes.
struct StepDecision {
    bool acts = false;
    ImageReason reason = ImageReason::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The reducer's rule: accepted format, a usable transform and resolution, and a target
// smaller than the image along at least one axis.
// With `extended`, the formats of FindExtendedLayout are accepted too.
StepDecision DecideReduction(std::uint32_t target, const ImageFacts& image, const LinearPart& linear,
                             bool extended = false);

// The smoother's rule: a supported orientation, an effective resolution at or below the
// limit on both axes, an accepted format, and an image the engine can double within the
// working memory limit.
StepDecision DecideSmoothing(std::uint32_t limit, const ImageFacts& image, const LinearPart& linear,
                             bool extended = false);

// What the converters of a plan do together.
struct ImageDecision {
    ImageAction action = ImageAction::Unchanged;
    ImageReason reason = ImageReason::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The outcome of the steps that ran (null: that converter is not in the plan). The reducer's
// result keeps the source's resolution values, so the smoother sees it at the resolution
// the source had.
ImageDecision CombineSteps(const StepDecision* reduce, const StepDecision* smooth, const ImageFacts& image);

// The whole chain for an image under a plan, without converting anything.
ImageDecision DecideImage(const ConverterPlan& plan, const ImageFacts& image, const LinearPart& linear);

}  // namespace quilvane
