// The input checks both scalers make before they touch a record.
#pragma once

#include <cstdint>

#include "RenderFilter/raster/ScalerImage.h"

namespace quilvane {

inline bool ScalerRequestIsValid(const ScalerImage* img, std::int32_t ow, std::int32_t oh) noexcept
{
    if (img == nullptr || ow < 1 || ow > kMaxScalerSide || oh < 1 || oh > kMaxScalerSide) {
        return false;
    }
    if (img->chan < 1 || img->chan > 4 || img->width == 0 || img->height == 0) {
        return false;
    }
    if (img->pixels == nullptr || img->outPixels == nullptr) {
        return false;
    }
    return static_cast<std::uint64_t>(img->stride) >= static_cast<std::uint64_t>(img->width) * img->chan;
}

}  // namespace quilvane
