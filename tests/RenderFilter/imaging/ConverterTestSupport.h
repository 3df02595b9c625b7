// Running the converters' cores over encoded test images.
#pragma once

#include "RenderFilter/imaging/ImageTranscoding.h"
#include "WicTestSupport.h"

namespace convtest {

using wictest::Bytes;

struct Container {
    const char* name;
    GUID format;
};
inline const Container kContainers[] = {{"png", GUID_ContainerFormatPng},
                                        {"jpeg", GUID_ContainerFormatJpeg},
                                        {"tiff", GUID_ContainerFormatTiff},
                                        {"wdp", GUID_ContainerFormatWmp}};

inline constexpr quilvane::LinearPart kIdentity{1.0, 0.0, 0.0, 1.0};
inline constexpr quilvane::LinearPart kQuarterTurn{0.0, 1.0, -1.0, 0.0};

struct Result {
    quilvane::ConversionOutcome outcome;
    bool converted = false;
    Bytes file;  // the output, empty when declined
};

// Over a new factory, or the one given.
Result Reduce(const Bytes& file, UINT target, const quilvane::LinearPart& linear, bool extended = false,
              IWICImagingFactory* factory = nullptr);
Result Smooth(const Bytes& file, UINT limit, const quilvane::LinearPart& linear, bool extended = false,
              IWICImagingFactory* factory = nullptr);

// An image of the pattern with the resolution given.
wictest::Image PatternAt(UINT width, UINT height, REFGUID format, double dpiX, double dpiY);

}  // namespace convtest
