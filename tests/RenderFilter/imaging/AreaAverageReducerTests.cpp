// Span tables and the area-averaging rows of the reducer, on hand-computed fixtures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RenderFilter/imaging/AreaAverageReducer.h"

namespace quilvane {

std::ostream& operator<<(std::ostream& os, const Span& s)
{
    return os << "{" << s.first << "," << s.firstWeight << "," << s.last << "," << s.lastWeight << "}";
}

}  // namespace quilvane

namespace {

using quilvane::AreaAverageReducer;
using quilvane::BuildSpans;
using quilvane::Span;

struct SpanCase {
    const char* name;
    std::uint32_t n;
    std::uint32_t m;
    std::vector<Span> expected;
};

TEST(BuildSpans, CoversEachOutputIntervalWithWeightsIn256ths)
{
    const SpanCase cases[] = {
        // By 2.5: pixel 0 takes 0, 1 and half of 2; pixel 1 the other half of 2, then 3 and 4.
        {"by 2.5", 5, 2, {{0, 256, 2, 128}, {2, 128, 4, 256}}},
        {"by 2", 4, 2, {{0, 256, 1, 256}, {2, 256, 3, 256}}},
        {"by 1.5", 3, 2, {{0, 256, 1, 128}, {1, 128, 2, 256}}},
        {"by 3 of 8", 8, 3, {{0, 256, 2, 170}, {2, 86, 5, 85}, {5, 171, 7, 256}}},
        {"unchanged", 3, 3, {{0, 256, 0, 256}, {1, 256, 1, 256}, {2, 256, 2, 256}}},
        {"to one", 7, 1, {{0, 256, 6, 256}}},
        {"enlargement refused", 2, 3, {}},
        {"no output", 4, 0, {}},
    };
    for (const SpanCase& c : cases) {
        EXPECT_EQ(c.expected, BuildSpans(c.n, c.m)) << c.name;
    }
}

// Feeds rows of a width x height image and collects every output row.
std::vector<std::vector<std::uint8_t>> ReduceAll(const std::vector<std::vector<std::uint8_t>>& rows,
                                                 std::uint32_t width, std::uint32_t dstWidth, std::uint32_t dstHeight,
                                                 std::uint32_t bits, std::vector<int>* returns = nullptr)
{
    AreaAverageReducer reducer;
    EXPECT_TRUE(reducer.Initialize(width, static_cast<std::uint32_t>(rows.size()), dstWidth, dstHeight, bits));
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& row : rows) {
        const int produced = reducer.FeedRow(row.data());
        if (returns != nullptr) {
            returns->push_back(produced);
        }
        if (produced > 0) {
            out.emplace_back(reducer.OutputRow(), reducer.OutputRow() + produced);
        }
    }
    return out;
}

struct ReduceCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t bits;
    std::vector<std::vector<std::uint8_t>> rows;
    std::uint32_t dstWidth;
    std::uint32_t dstHeight;
    std::vector<std::vector<std::uint8_t>> expected;
};

TEST(AreaAverageReducer, AveragesAndRoundsHalfUp)
{
    const ReduceCase cases[] = {
        {"row by 2.5", 5, 8, {{0, 10, 20, 30, 40}}, 2, 1, {{8, 32}}},
        {"column by 2.5", 1, 8, {{0}, {10}, {20}, {30}, {40}}, 1, 2, {{8}, {32}}},
        {"half rounds up", 2, 8, {{0, 255}}, 1, 1, {{128}}},
        {"channels apart", 2, 24, {{10, 20, 30, 21, 40, 61}}, 1, 1, {{16, 30, 46}}},
        // The middle row is shared: half of it belongs to each output row.
        {"shared row", 3, 8, {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}}, 2, 2, {{0, 0}, {170, 170}}},
        // Rows are rounded before they are combined: 0.5 -> 1 and 0 average to 1 (0.25
        // in one stage would give 0).
        {"two stages", 2, 8, {{0, 1}, {0, 0}}, 1, 1, {{1}}},
        {"width kept", 2, 8, {{1, 2}, {3, 4}}, 2, 1, {{2, 3}}},
        {"height kept", 2, 8, {{1, 3}, {5, 7}}, 1, 2, {{2}, {6}}},
    };
    for (const ReduceCase& c : cases) {
        EXPECT_EQ(c.expected, ReduceAll(c.rows, c.width, c.dstWidth, c.dstHeight, c.bits)) << c.name;
    }
}

TEST(AreaAverageReducer, ReportsFinishedRowsAsTheirLastSourceRowArrives)
{
    std::vector<int> returns;
    ReduceAll({{0}, {10}, {20}, {30}, {40}}, 1, 1, 2, 8, &returns);
    EXPECT_EQ((std::vector<int>{0, 0, 1, 0, 1}), returns);
}

TEST(AreaAverageReducer, RefusesWhatItCannotReduce)
{
    struct Case {
        const char* name;
        std::uint32_t sw, sh, dw, dh, bits;
    } const cases[] = {
        {"16 bits", 4, 4, 2, 2, 16},
        {"32 bits", 4, 4, 2, 2, 32},
        {"wider target", 4, 4, 5, 2, 8},
        {"zero target", 4, 4, 0, 2, 8},
        {"zero source", 0, 4, 0, 2, 8},
        // More than 16 source rows per output row.
        {"17 rows to one", 1, 17, 1, 1, 8},
        {"17 columns to one", 17, 1, 1, 1, 24},
    };
    for (const Case& c : cases) {
        AreaAverageReducer reducer;
        EXPECT_FALSE(reducer.Initialize(c.sw, c.sh, c.dw, c.dh, c.bits)) << c.name;
        const std::uint8_t row[64] = {};
        EXPECT_EQ(-1, reducer.FeedRow(row)) << c.name;
    }
}

TEST(AreaAverageReducer, RefusesRowsBeyondTheSourceHeight)
{
    AreaAverageReducer reducer;
    ASSERT_TRUE(reducer.Initialize(2, 2, 1, 1, 8));
    const std::uint8_t row[2] = {4, 6};
    EXPECT_EQ(0, reducer.FeedRow(row));
    EXPECT_EQ(1, reducer.FeedRow(row));
    EXPECT_EQ(5, reducer.OutputRow()[0]);
    EXPECT_EQ(-1, reducer.FeedRow(row));
    EXPECT_EQ(-1, reducer.FeedRow(nullptr));
}

// Sixteen source rows per output row is the most a pass needs, and works.
TEST(AreaAverageReducer, HoldsSixteenRows)
{
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::uint8_t v = 0; v < 16; ++v) {
        rows.push_back({static_cast<std::uint8_t>(v * 16)});
    }
    // (0 + 16 + ... + 240) / 16 = 120
    EXPECT_EQ((std::vector<std::vector<std::uint8_t>>{{120}}), ReduceAll(rows, 1, 1, 1, 8));
}

// Rows announced ahead (reduced two at a time) give the rows of feeding one at a time:
// through shared rows, whole spans, sixteen held rows (the row reduced ahead then sits after
// them), kept widths and heights, strips that end between the two rows of a pair, and calls
// that bring a copy instead of the announced row.
TEST(AreaAverageReducer, RowsReducedAheadGiveTheSameRows)
{
    struct Case {
        const char* name;
        std::uint32_t width, height, dstWidth, dstHeight, bits;
    } const cases[] = {
        {"shared rows", 37, 41, 15, 16, 24}, {"whole spans", 40, 40, 10, 10, 24}, {"sixteen rows", 20, 32, 6, 2, 24},
        {"grey", 33, 45, 10, 3, 8},          {"height kept", 20, 9, 7, 9, 24},    {"width kept", 9, 20, 9, 7, 24},
    };
    for (const Case& c : cases) {
        const std::size_t rowBytes = std::size_t{c.width} * c.bits / 8;
        std::mt19937 gen(c.width * 131 + c.height);
        std::vector<std::uint8_t> image(rowBytes * c.height);
        for (auto& v : image) {
            v = static_cast<std::uint8_t>(gen());
        }
        std::vector<std::vector<std::uint8_t>> rows;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            rows.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                              image.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
        }
        const auto expected = ReduceAll(rows, c.width, c.dstWidth, c.dstHeight, c.bits);
        ASSERT_EQ(c.dstHeight, expected.size()) << c.name;
        for (const std::uint32_t strip : {2u, 3u, 7u, 0u}) {  // 0: every second call brings a copy
            AreaAverageReducer reducer;
            ASSERT_TRUE(reducer.Initialize(c.width, c.height, c.dstWidth, c.dstHeight, c.bits)) << c.name;
            std::vector<std::vector<std::uint8_t>> out;
            for (std::uint32_t y = 0; y < c.height; ++y) {
                const std::uint8_t* row = image.data() + y * rowBytes;
                const bool last = strip == 0 ? y + 1 == c.height : (y + 1) % strip == 0 || y + 1 == c.height;
                const int produced =
                    reducer.FeedRow(strip == 0 && y % 2 == 1 ? rows[y].data() : row, last ? nullptr : row + rowBytes);
                ASSERT_GE(produced, 0) << c.name << ", strip " << strip << ", row " << y;
                if (produced > 0) {
                    out.emplace_back(reducer.OutputRow(), reducer.OutputRow() + produced);
                }
            }
            ASSERT_EQ(expected.size(), out.size()) << c.name << ", strip " << strip;
            for (std::size_t y = 0; y < out.size(); ++y) {
                EXPECT_TRUE(expected[y] == out[y]) << c.name << ", strip " << strip << ", output row " << y;
            }
        }
    }
}

}  // namespace
