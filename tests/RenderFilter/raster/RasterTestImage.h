// Small helpers for driving the scalers on in-memory images.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "RenderFilter/raster/ScalerImage.h"

namespace qvtest {

using Bytes = std::vector<std::uint8_t>;

struct ScaleOutcome {
    int result = 0;
    Bytes out;
    quilvane::ScalerImage record;
};

// Runs scaler.Scale on a w x h image of chan channels with rows stride bytes apart
// (0 = tightly packed).
template <typename Scaler>
ScaleOutcome RunScale(const Scaler& scaler, const Bytes& pixels, std::uint32_t w, std::uint32_t h, std::uint32_t chan,
                      std::int32_t ow, std::int32_t oh, std::uint32_t stride = 0)
{
    ScaleOutcome o;
    o.out.assign(static_cast<std::size_t>(ow) * oh * chan, 0xAB);
    o.record.chan = chan;
    o.record.width = w;
    o.record.height = h;
    o.record.stride = stride ? stride : w * chan;
    o.record.pixels = pixels.data();
    o.record.outPixels = o.out.data();
    o.result = scaler.Scale(&o.record, ow, oh);
    return o;
}

inline Bytes RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    Bytes b(n);
    for (auto& v : b) {
        v = static_cast<std::uint8_t>(dist(gen));
    }
    return b;
}

}  // namespace qvtest
