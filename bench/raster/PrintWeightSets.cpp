// Prints the refinement's 24 weight sets as the engine compiles them, one table per set,
// with the codes that use each: cell o[I][J] = sum of weight x n[i][j].
//
//   qv_raster_weight_sets
#include <cstdio>
#include <string>
#include <vector>

#include "RenderFilter/raster/WeightSets.h"

int main()
{
    std::vector<std::vector<int>> codesOfSet(quilvane::kWeightSetCount);
    for (int code = 0; code <= quilvane::kLastCode; ++code) {
        if ((code & 15) <= 8) {
            codesOfSet[quilvane::WeightSetIndexForCode(code)].push_back(code);
        }
    }
    for (int set = 0; set < quilvane::kWeightSetCount; ++set) {
        const std::vector<int>& codes = codesOfSet[set];
        std::printf("set %d%s, codes:", set, set == 0 ? " (V)" : "");
        for (int code : codes) {
            std::printf(" %d", code);
        }
        std::printf("\n");
        const quilvane::WeightSet& w = quilvane::WeightSetForCode(codes.front());
        for (int cell = 0; cell < 16; ++cell) {
            std::string terms;
            for (int tap = 0; tap < 16; ++tap) {
                if (const int weight = w.weights[cell][tap]) {
                    terms += (terms.empty() ? "" : " + ") + std::to_string(weight) + " n[" + std::to_string(tap / 4) +
                             "][" + std::to_string(tap % 4) + "]";
                }
            }
            std::printf("  o[%d][%d] = %s\n", cell / 4, cell % 4, terms.c_str());
        }
    }
    return 0;
}
