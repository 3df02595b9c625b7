// Linear-interpolation scaler: separable fixed-point resampling of 8-bit rasters with one to
// four interleaved channels. Exact doubling has a cheaper quarter-weight path.
#pragma once

#include <cstdint>

#include "RenderFilter/raster/ScalerImage.h"

namespace quilvane {

// Source rows handed to the scaler one at a time, in increasing order, in place of a whole
// source image; a row stays valid until the next call.
class ScalerRowSource {
public:
    virtual const std::uint8_t* Row(std::uint32_t y) = 0;

protected:
    ~ScalerRowSource() = default;
};

class BitmapScaleRIELI {
public:
    // Resamples img to ow x oh into img->outPixels (tightly packed). Returns 0, or -1 for a
    // record it cannot work on (null pointers, a source side of 0, a stride shorter than a
    // row, a target side outside 1..32767, chan outside 1..4; the record is then untouched)
    // or when a row buffer cannot be allocated (the size fields are updated all the same).
    int Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh) const;
    // The same with the source rows from rows (img->pixels and stride are only checked).
    int Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh, ScalerRowSource* rows) const;
};

}  // namespace quilvane
