// Nearest-neighbour scaler: the same passes and fixed-point positions as the linear scaler,
// selecting the nearer source pixel instead of blending. Exact doubling replicates.
#pragma once

#include <cstdint>

#include "RenderFilter/raster/ScalerImage.h"

namespace quilvane {

class BitmapScaleRIENN {
public:
    // Same contract and results as BitmapScaleRIELI::Scale.
    int Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh) const;
};

}  // namespace quilvane
