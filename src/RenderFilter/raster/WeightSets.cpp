#include "RenderFilter/raster/WeightSets.h"

#include <cassert>

#include "RenderFilter/raster/FittedWeightSets.h"

namespace quilvane {

namespace {

// Set V, for an edge along the columns, as written: the outer cells take a fifth from the row
// beyond the quad, the inner ones blend the quad's two rows; across the edge every cell
// leans to its own pixel.
constexpr std::uint8_t kSetV[16][16] = {
    // n row 0       n row 1        n row 2        n row 3
    {10, 0, 0, 0, 8, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 32, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 10, 0, 0, 8, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 10, 0, 0, 32, 8, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 7, 28, 0, 0, 3, 12, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 28, 7, 0, 0, 12, 3, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 7, 28, 0, 0, 3, 12, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 28, 7, 0, 0, 12, 3, 0, 0, 0, 0},
    {0, 0, 0, 0, 3, 12, 0, 0, 7, 28, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 12, 3, 0, 0, 28, 7, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 3, 12, 0, 0, 7, 28, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 12, 3, 0, 0, 28, 7, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 8, 32, 0, 0, 10, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 8, 0, 0, 10, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 32, 0, 0, 0, 10, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 8, 0, 0, 0, 10},
};

// The code of each single set, in set order 1..16.
constexpr int kSingleCodes[16] = {1, 2, 3, 17, 23, 33, 34, 35, 67, 69, 85, 86, 87, 101, 102, 103};

}  // namespace

int WeightSetIndexForCode(int code)
{
    assert(code >= 0 && code <= kLastCode);
    const int d = code & 15;
    assert(d <= 8);
    if (d == 0 || d >= 8) {
        return 0;
    }
    for (int k = 0; k < 16; ++k) {
        if (kSingleCodes[k] == code) {
            return 1 + k;
        }
    }
    // Shared sets by direction: 4, 5, 6, 7, 2, 3, 1.
    constexpr int kSharedByDirection[8] = {0, 23, 21, 22, 17, 18, 19, 20};
    return kSharedByDirection[d];
}

const WeightSet& WeightSetForCode(int code)
{
    static const std::array<WeightSet, kWeightSetCount> sets = [] {
        std::array<WeightSet, kWeightSetCount> s;
        for (int cell = 0; cell < 16; ++cell) {
            for (int tap = 0; tap < 16; ++tap) {
                s[0].weights[cell][tap] = kSetV[cell][tap];
                for (int k = 1; k < kWeightSetCount; ++k) {
                    s[k].weights[cell][tap] = kFittedWeights[k - 1][cell][tap];
                }
            }
        }
        return s;
    }();
    return sets[WeightSetIndexForCode(code)];
}

}  // namespace quilvane
