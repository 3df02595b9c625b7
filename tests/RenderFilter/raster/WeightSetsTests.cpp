/*
 * Checks the 4x4 tap weights looked up by edge code, and the angle EdgeAngle makes from two signed
 * numbers. A code is a corner class, a multiple of 16, plus a direction of 0 to 8 in its low four
 * bits. One set is compared with a table written out by hand, the sets of all valid codes are held
 * to a fixed sum, and the sharing of sets between codes is checked through their indices.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "RenderFilter/raster/EdgeAngle.h"
#include "RenderFilter/raster/WeightSets.h"

namespace {

using quilvane::WeightSet;

// Set V as written for a vertical edge: cell (I, J) -> {tap (i, j), weight}.
struct Tap {
    int i, j, w;
};
const std::vector<Tap> kSetV[16] = {
    {{0, 0, 10}, {1, 0, 8}, {1, 1, 32}},
    {{0, 1, 10}, {1, 1, 32}, {1, 2, 8}},
    {{0, 2, 10}, {1, 1, 8}, {1, 2, 32}},
    {{0, 3, 10}, {1, 2, 32}, {1, 3, 8}},
    {{1, 0, 7}, {1, 1, 28}, {2, 0, 3}, {2, 1, 12}},
    {{1, 1, 28}, {1, 2, 7}, {2, 1, 12}, {2, 2, 3}},
    {{1, 1, 7}, {1, 2, 28}, {2, 1, 3}, {2, 2, 12}},
    {{1, 2, 28}, {1, 3, 7}, {2, 2, 12}, {2, 3, 3}},
    {{1, 0, 3}, {1, 1, 12}, {2, 0, 7}, {2, 1, 28}},
    {{1, 1, 12}, {1, 2, 3}, {2, 1, 28}, {2, 2, 7}},
    {{1, 1, 3}, {1, 2, 12}, {2, 1, 7}, {2, 2, 28}},
    {{1, 2, 12}, {1, 3, 3}, {2, 2, 28}, {2, 3, 7}},
    {{2, 0, 8}, {2, 1, 32}, {3, 0, 10}},
    {{2, 1, 32}, {2, 2, 8}, {3, 1, 10}},
    {{2, 1, 8}, {2, 2, 32}, {3, 2, 10}},
    {{2, 3, 8}, {2, 2, 32}, {3, 3, 10}},
};

WeightSet LiteralV()
{
    WeightSet v;
    for (int cell = 0; cell < 16; ++cell) {
        for (const Tap& t : kSetV[cell]) {
            // Taps are stored row by row, so {2, 1, 12} puts weight 12 at index 2 * 4 + 1 = 9.
            v.weights[cell][t.i * 4 + t.j] = static_cast<std::uint8_t>(t.w);
        }
    }
    return v;
}

// Every code of direction 0 or 8 uses set V as written, whatever its corner class.
TEST(WeightSets, ColumnDirectionsUseSetV)
{
    for (int cls = 0; cls <= 96; cls += 16) {
        EXPECT_EQ(quilvane::WeightSetForCode(cls).weights, LiteralV().weights) << cls;
        EXPECT_EQ(quilvane::WeightSetForCode(cls + 8).weights, LiteralV().weights) << cls + 8;
    }
}

TEST(WeightSets, EveryCellOfEveryCodeSumsToFifty)
{
    for (int code = 0; code <= quilvane::kLastCode; ++code) {
        // The low four bits hold the direction, which ends at 8, so codes such as 9 to 15 name
        // nothing and are skipped.
        if ((code & 15) > 8) {
            continue;
        }
        const WeightSet& s = quilvane::WeightSetForCode(code);
        for (int cell = 0; cell < 16; ++cell) {
            int sum = 0;
            for (std::uint8_t w : s.weights[cell]) {
                sum += w;
            }
            ASSERT_EQ(sum, 50) << "code " << code << " cell " << cell;
        }
    }
}

// The codes that share a set, one line each; every other code of 0..104 has a set of its own.
TEST(WeightSets, CodesShareSetsAsListed)
{
    const std::vector<std::vector<int>> shared = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104},
        {4, 20, 36, 52, 68, 84, 100},
        {5, 21, 37, 53},
        {6, 22, 38, 54, 70},
        {7, 39, 55, 71},
        {18, 50, 66, 82, 98},
        {19, 51, 83, 99},
        {49, 65, 81, 97},
    };
    const std::vector<int> singles = {1, 2, 3, 17, 23, 33, 34, 35, 67, 69, 85, 86, 87, 101, 102, 103};
    // Distinct indices are collected across all lines, so two lines that wrongly shared one set
    // would make the final count too small.
    std::set<int> indices;
    for (const auto& line : shared) {
        const int index = quilvane::WeightSetIndexForCode(line.front());
        for (int code : line) {
            EXPECT_EQ(quilvane::WeightSetIndexForCode(code), index) << code;
        }
        indices.insert(index);
    }
    for (int code : singles) {
        indices.insert(quilvane::WeightSetIndexForCode(code));
    }
    // Eight shared lines and sixteen singles make 24 sets; together they list 63 codes, which is
    // seven classes times nine directions.
    EXPECT_EQ(indices.size(), 24u);
}

struct AngleCase {
    std::int32_t a, b, expected;
};

TEST(EdgeAngle, FoldsIntoAHalfTurn)
{
    // Negating both numbers leaves the angle alone, as with (1, 1) and (-1, -1), except on the a =
    // 0 axis, where the two signs give the two ends, 0 and 32768. For (50, -100) the ratio is one
    // half, which is table entry 256 * 50 / 100 = 128; swapping the magnitudes mirrors the angle
    // about 8192.
    const AngleCase cases[] = {
        {0, 0, 8192},
        {0, -510, 0},
        {0, 510, 32768},
        {510, 0, 16384},
        {-510, 0, 16384},
        {1, -1, 8192},
        {1, 1, 24576},
        {-1, -1, 24576},
        {100, -50, 16384 - quilvane::ArctanTableEntry(128)},
        {50, -100, quilvane::ArctanTableEntry(128)},
    };
    for (const AngleCase& c : cases) {
        EXPECT_EQ(quilvane::EdgeAngle(c.a, c.b), c.expected) << c.a << "," << c.b;
    }
    EXPECT_EQ(quilvane::ArctanTableEntry(0), 0);
    // The last entry stays just below 8192, the value expected on the diagonal.
    EXPECT_EQ(quilvane::ArctanTableEntry(255), 8171);
}

}  // namespace
