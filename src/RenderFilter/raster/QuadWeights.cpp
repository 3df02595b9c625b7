/*
 * Turns the dense sets of WeightSetForCode, 16 cells by 16 taps, into two compact lookup forms:
 * the taps each cell uses, and the cell weights of each tap in use. Either table is built whole on
 * the first call of its accessor, as a function static, and is only read afterwards. Callers
 * therefore get pointers into shared storage that they must not free.
 */
#include "RenderFilter/raster/QuadWeights.h"

#include <vector>

namespace quilvane {

namespace {

// The low four bits hold the direction: code 24 gives 8 and is filled, code 25 gives 9 and keeps
// an empty slot, so codes can index the table directly.
bool HasDirection(int code) { return (code & 15) <= 8; }

struct SparseTable {
    SparseCell cells[16];
};

}  // namespace

const SparseCell* SparseWeightsForCode(int code)
{
    static const std::vector<SparseTable> byCode = [] {
        std::vector<SparseTable> sets(kLastCode + 1);
        for (int c = 0; c <= kLastCode; ++c) {
            if (!HasDirection(c)) {
                continue;
            }
            const WeightSet& dense = WeightSetForCode(c);
            for (int cell = 0; cell < 16; ++cell) {
                SparseCell& s = sets[c].cells[cell];
                for (int tap = 0; tap < 16; ++tap) {
                    if (dense.weights[cell][tap] != 0) {
                        s.tap[s.count] = static_cast<std::uint8_t>(tap);
                        s.weight[s.count] = dense.weights[cell][tap];
                        ++s.count;
                    }
                }
            }
        }
        return sets;
    }();
    // No range check: a code outside 0..kLastCode would index past the vector.
    return byCode[code].cells;
}

const TapMajorSet& TapMajorWeightsForCode(int code)
{
    static const std::vector<TapMajorSet> byCode = [] {
        std::vector<TapMajorSet> sets(kLastCode + 1);
        for (int c = 0; c <= kLastCode; ++c) {
            if (!HasDirection(c)) {
                continue;
            }
            const WeightSet& dense = WeightSetForCode(c);
            TapMajorSet& t = sets[c];
            for (int tap = 0; tap < 16; ++tap) {
                bool used = false;
                for (int cell = 0; cell < 16; ++cell) {
                    used |= dense.weights[cell][tap] != 0;
                }
                if (!used) {
                    continue;
                }
                // Zero weights are copied too, since all 16 lanes are updated together.
                for (int cell = 0; cell < 16; ++cell) {
                    t.weight[t.count][cell] = dense.weights[cell][tap];
                }
                t.tap[t.count++] = static_cast<std::uint8_t>(tap);
            }
        }
        return sets;
    }();
    return byCode[code];
}

}  // namespace quilvane
