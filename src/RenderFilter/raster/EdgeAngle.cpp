/*
 * Turns a vector into an undirected angle: EdgeAngle folds opposite directions together, and At
 * looks up the ratio of the shorter to the longer side.
 */
#include "RenderFilter/raster/EdgeAngle.h"

#include <array>
#include <cmath>
#include <numbers>

namespace quilvane {

namespace {

const std::array<std::int32_t, 256>& ArctanTable()
{
    static const std::array<std::int32_t, 256> table = [] {
        std::array<std::int32_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[i] = static_cast<std::int32_t>(std::floor(std::atan(i / 256.0) * 32768.0 / std::numbers::pi));
        }
        return t;
    }();
    return table;
}

// The angle of (u, v), both non-negative, within a quarter turn, by the octant's table.
std::int32_t At(std::int32_t u, std::int32_t v)
{
    // Also catches (0, 0), and keeps the index below 256 and the divisors above 0.
    if (u == v) {
        return 8192;
    }
    const auto& tab = ArctanTable();
    if (u < v) {
        return tab[(256 * u) / v];
    }
    return 16384 - tab[(256 * v) / u];
}

}  // namespace

std::int32_t ArctanTableEntry(int i) noexcept { return ArctanTable()[i]; }

std::int32_t EdgeAngle(std::int32_t a, std::int32_t b) noexcept
{
    // Straight along b, the folded ends differ: (0, -1) gives 0, (0, 1) gives 32768.
    if (a < 0) {
        a = -a;
        b = -b;
    }
    return b <= 0 ? At(a, -b) : 16384 + At(b, a);
}

}  // namespace quilvane
