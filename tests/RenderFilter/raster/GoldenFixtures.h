// Deterministic scenes for the engine's golden digests: edges, gradients, faint texture and
// 8 x 8 blocks, with a flat first row so that the smoothing path is taken.
#pragma once

#include <cstdint>
#include <vector>

#include "RenderFilter/raster/BitmapSmoother.h"

namespace qvtest {

// Sparse: small squares on a flat ground, so that refined rows alternate with untouched ones.
enum class Scene { Edges, Blocks, Sparse };

inline std::vector<std::uint8_t> MakeScene(Scene scene, std::uint32_t w, std::uint32_t h, std::uint32_t chan)
{
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * chan);
    std::uint32_t lcg = 12345;
    auto next = [&] { return (lcg = lcg * 1103515245u + 12345u) >> 16; };
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (std::uint32_t k = 0; k < chan; ++k) {
                int v;
                if (scene == Scene::Edges) {
                    const int dx = static_cast<int>(x) - static_cast<int>(w / 2),
                              dy = static_cast<int>(y) - static_cast<int>(h / 2);
                    v = (dx * dx + dy * dy < static_cast<int>(w * w / 9) ? 200 : 40) + ((x + 2 * y) % 23 < 4 ? 60 : 0) +
                        static_cast<int>(x * 2) % 50 + static_cast<int>(next() % 9) + static_cast<int>(k) * 7;
                } else if (scene == Scene::Sparse) {
                    const bool square = (y % 11) >= 3 && (y % 11) < 6 && (x % 13) >= 4 && (x % 13) < 7 + (y / 11) % 3;
                    v = square ? 220 - static_cast<int>(k) * 30 : 60;
                } else {
                    v = 70 + 14 * static_cast<int>((x / 8 + y / 8) % 3) + (x > w / 2 ? 80 : 0) +
                        static_cast<int>(next() % 5) + static_cast<int>(k) * 3;
                }
                px[(static_cast<std::size_t>(y) * w + x) * chan + k] =
                    static_cast<std::uint8_t>(y == 0 ? 255 : (v > 255 ? 255 : v));
            }
        }
    }
    return px;
}

inline std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

struct GoldenCase {
    Scene scene;
    std::uint32_t w, h, chan, orientation;
};

// Process on the scene; the digest of the result, or 0 when Process fails.
inline std::uint64_t ProcessDigest(const GoldenCase& c)
{
    std::vector<std::uint8_t> src = MakeScene(c.scene, c.w, c.h, c.chan);
    const bool swapped = c.orientation % 2 == 1;
    const std::uint32_t ww = swapped ? c.h : c.w, wh = swapped ? c.w : c.h;
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(4) * ww * wh * c.chan);
    quilvane::SmoothingRequest r;
    r.srcWidth = c.w, r.srcHeight = c.h, r.srcStride = c.w * c.chan, r.srcPixels = src.data();
    r.orientation = c.orientation;
    r.dstWidth = 2 * ww, r.dstHeight = 2 * wh, r.dstStride = 2 * ww * c.chan, r.dstPixels = dst.data();
    r.image.chan = c.chan;
    quilvane::BitmapSmoother smoother;
    if (smoother.Prepare(r) != 0 || smoother.Process(r) != 0) {
        return 0;
    }
    return Fnv1a(dst);
}

}  // namespace qvtest
