// The raster record shared by the two scalers and the smoothing engine.
#pragma once

#include <cstdint>

namespace quilvane {

struct ScalerImage {
    std::uint32_t chan = 0;   // channels per pixel, one byte each, interleaved
    std::uint32_t width = 0;  // size in pixels
    std::uint32_t height = 0;
    std::uint32_t sourceWidth = 0;  // orientation view of the smoothing engine
    std::int32_t pixelStep = 0;     // byte steps between adjacent working pixels
    std::int32_t rowStep = 0;
    std::uint32_t stride = 0;     // bytes from one input row to the next
    std::uint32_t outStride = 0;  // bytes per output row, set by the scalers
    const std::uint8_t* pixels = nullptr;
    std::uint8_t* outPixels = nullptr;
};

// Source rows handed to the scaler one at a time, in increasing order, in place of a whole
// source image; a row stays valid until the next call.
class ScalerRowSource {
public:
    virtual const std::uint8_t* Row(std::uint32_t y) = 0;

protected:
    ~ScalerRowSource() = default;
};

// Largest target side the scalers accept.
inline constexpr std::int32_t kMaxScalerSide = 32767;

}  // namespace quilvane
