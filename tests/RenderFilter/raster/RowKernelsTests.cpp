/*
 * Checks the raster kernel tables against the scalar table, which serves as the reference, byte
 * for byte over many lengths, offsets, weights and channel counts. Tests of single kernels call
 * the tables' function pointers directly. They often fill the outputs with 0x5A first, so that a
 * write outside the row shows up as a difference. A few tests compute the expected values
 * themselves instead, so an error shared by both tables would also be caught. The last tests
 * switch the table in use through KernelsInUse and compare whole images from the scaler and the
 * smoother.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "RasterTestImage.h"
#include "RenderFilter/imaging/AreaAverageReducer.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BlendRows.h"
#include "RenderFilter/raster/ColumnReduce.h"
#include "RenderFilter/raster/RasterKernels.h"
#include "RenderFilter/raster/RefineKernels.h"
#include "RenderFilter/raster/RowKernels.h"
#include "RenderFilter/raster/WeightSets.h"
#include "SmoothingTestSupport.h"

namespace {

using quilvane::RasterKernels;
using qvtest::Bytes;

const RasterKernels& Scalar() { return quilvane::ScalarRasterKernels(); }

// The SSE2 table, or a skip where this build or processor has none.
#define REQUIRE_SSE2_TABLE(name)                                                                                       \
    const RasterKernels* name##Ptr = quilvane::Sse2RasterKernels();                                                    \
    if (name##Ptr == nullptr) {                                                                                        \
        GTEST_SKIP() << "no SSE2 kernels in this build or on this processor";                                          \
    }                                                                                                                  \
    const RasterKernels& name = *name##Ptr

// The SIMD tables this build and processor have.
std::vector<const RasterKernels*> SimdTables()
{
    // Tables that the build or processor lacks come back as null and are left out, so the list may
    // be empty. Callers either skip on that or run their loops zero times.
    std::vector<const RasterKernels*> tables;
    for (const RasterKernels* table :
         {quilvane::Sse2RasterKernels(), quilvane::Ssse3RasterKernels(), quilvane::Avx2RasterKernels()}) {
        if (table != nullptr) {
            tables.push_back(table);
        }
    }
    return tables;
}

// The switch is read once per process; the second registration of these tests sets it.
TEST(RasterKernels, TheActiveTableFollowsTheSimdSwitch)
{
    // An unset variable gives a null pointer, which std::string must not be built from, so it is
    // replaced first.
    const char* value = std::getenv("QUILVANE_SIMD");
    const std::string asked = value != nullptr ? value : "";
    const RasterKernels* sse2 = quilvane::Sse2RasterKernels();
    const RasterKernels* ssse3 = quilvane::Ssse3RasterKernels();
    const RasterKernels* avx2 = quilvane::Avx2RasterKernels();
    // The order of the cases matters: each table is dereferenced only after the case before it has
    // ruled out null. A request for a missing table falls back to the next narrower one: "ssse3"
    // on a processor with SSE2 only stops at the second case and expects the SSE2 table. A value
    // that names no table expects the widest one present.
    const RasterKernels& expected = asked == "scalar" || sse2 == nullptr  ? Scalar()
                                    : asked == "sse2" || ssse3 == nullptr ? *sse2
                                    : asked == "ssse3" || avx2 == nullptr ? *ssse3
                                                                          : *avx2;
    EXPECT_STREQ(quilvane::ActiveRasterKernels().name, expected.name);
#if defined(__SSE2__)
    EXPECT_NE(sse2, nullptr);
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Checked in both directions: the table must exist when the processor has the feature and must
    // be null when it does not.
    EXPECT_EQ(ssse3 != nullptr, __builtin_cpu_supports("ssse3") != 0);
#if !defined(__MINGW32__)
    EXPECT_EQ(avx2 != nullptr, __builtin_cpu_supports("avx2") != 0);
#endif
#endif
}

// Both tables on every row length from 1 to 80 and every output misalignment.
TEST(RasterKernels, BlendRowsTablesGiveIdenticalBytes)
{
    // The macro declares the reference sse2 and returns from the enclosing function when there is
    // no table, so it has to stand in the test body itself, not in a helper.
    REQUIRE_SSE2_TABLE(sse2);
    const Bytes a = qvtest::RandomBytes(96 + 16, 21);
    const Bytes b = qvtest::RandomBytes(96 + 16, 22);
    for (std::size_t n = 1; n <= 80; ++n) {
        for (std::size_t misalign = 0; misalign < 16; ++misalign) {
            // The weight runs from 0 to 256 inclusive, and 256 does not fit in eight bits, so both
            // ends are tried along with the values next to them.
            for (int w : {0, 1, 64, 127, 128, 192, 255, 256}) {
                // The 16-byte alignment makes misalign the true distance from a 16-byte boundary.
                // The furthest byte of a row is at 15 + 80 = 95, which leaves at least 33 filler
                // bytes behind it in the 128.
                alignas(16) std::uint8_t scalar[128];
                alignas(16) std::uint8_t simd[128];
                std::memset(scalar, 0x5A, sizeof scalar);
                std::memset(simd, 0x5A, sizeof simd);
                Scalar().blendRows(a.data(), b.data(), scalar + misalign, n, w);
                sse2.blendRows(a.data(), b.data(), simd + misalign, n, w);
                // Compares the whole buffers, not just the n bytes of the row, so a stray SIMD
                // write before or after the row fails too.
                ASSERT_EQ(0, std::memcmp(scalar, simd, sizeof scalar))
                    << "n=" << n << " misalign=" << misalign << " w=" << w;
            }
        }
    }
}

// Fixes the rounding with worked numbers on the scalar blend, which the other blend tests take as
// their reference. The exact quotient for weight 64 is 63.75, so plain truncation would give 63.
TEST(RasterKernels, BlendRowsRoundsHalfUp)
{
    const Bytes a(32, 0), b(32, 255);
    Bytes out(1);
    quilvane::BlendRowsScalar(a.data(), b.data(), out.data(), 1, 64);
    EXPECT_EQ(out[0], 64);  // 255 x 64 + 128 = 16448, >> 8 = 64
    // 255 x 192 + 128 = 49088, and >> 8 gives 191. The exact quotient is 191.25, so this case
    // rounds down.
    quilvane::BlendRowsScalar(a.data(), b.data(), out.data(), 1, 192);
    EXPECT_EQ(out[0], 191);
}

// Every row length from 1 to 80 pixels, every channel count and output misalignment; the
// bytes just past the row must stay untouched.
TEST(RasterKernels, DoubleRowTablesGiveIdenticalBytes)
{
    REQUIRE_SSE2_TABLE(sse2);
    for (std::uint32_t chan = 1; chan <= 4; ++chan) {
        // The source holds exactly 80 pixels, so at sw = 80 the row ends where the allocation
        // ends.
        const Bytes src = qvtest::RandomBytes(80 * chan, chan);
        for (std::uint32_t sw = 1; sw <= 80; ++sw) {
            for (std::size_t misalign : {0u, 1u, 7u}) {
                // Sized for the largest case: 2 x 80 x 4 = 640 bytes at offset 7 end at 647 of
                // 672, so filler is left behind every row.
                Bytes scalar(2 * 80 * 4 + 32, 0x5A), simd(2 * 80 * 4 + 32, 0x5A);
                Scalar().doubleRow(src.data(), sw, chan, scalar.data() + misalign);
                sse2.doubleRow(src.data(), sw, chan, simd.data() + misalign);
                ASSERT_EQ(scalar, simd) << chan << " channels, " << sw << " pixels";
                // Equal buffers alone would not show an overrun that both tables share, so the
                // first byte after the row is checked against the filler itself.
                ASSERT_EQ(simd[misalign + 2 * sw * chan], 0x5A);
            }
        }
    }
}

// The fused doubling blend of each table against the general blend with weights 64 and 192.
TEST(RasterKernels, QuarterBlendEqualsTheGeneralBlend)
{
    const Bytes a = qvtest::RandomBytes(96, 31), b = qvtest::RandomBytes(96, 32);
    // The scalar table is tested here as well, since its quarter blend is a separate function from
    // the general blend. The SSE2 entry may be null and is then passed over, so the test still
    // runs without it.
    const RasterKernels* tables[] = {&Scalar(), quilvane::Sse2RasterKernels()};
    for (const RasterKernels* table : tables) {
        if (table == nullptr) {
            continue;
        }
        for (std::size_t n = 1; n <= 80; ++n) {
            Bytes q1(n), q3(n), g1(n), g3(n);
            // Weight 64 of 256 is a quarter of b, so (192a + 64b + 128) >> 8 equals (3a + b + 2)
            // >> 2. With a = 10 and b = 13 both give 11. Weight 192 is the same with a and b
            // exchanged.
            quilvane::BlendRowsScalar(a.data(), b.data(), g1.data(), n, 64);
            quilvane::BlendRowsScalar(a.data(), b.data(), g3.data(), n, 192);
            table->blendQuarterRows(a.data(), b.data(), n, q1.data(), q3.data());
            ASSERT_EQ(q1, g1) << table->name << " " << n;
            ASSERT_EQ(q3, g3) << table->name << " " << n;
        }
    }
}

// The SSE2 quarter rule on every pair of sample values.
TEST(RasterKernels, QuarterBlendHoldsForEveryPairOfValues)
{
    REQUIRE_SSE2_TABLE(sse2);
    Bytes a(65536), b(65536);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The index holds the pair: its high byte is a and its low byte is b, so 65536 entries
        // meet every combination once. Index 2573 = 10 x 256 + 13 stands for the pair 10, 13.
        a[i] = static_cast<std::uint8_t>(i >> 8);
        b[i] = static_cast<std::uint8_t>(i);
    }
    Bytes q1(a.size()), q3(a.size());
    sse2.blendQuarterRows(a.data(), b.data(), a.size(), q1.data(), q3.data());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The samples are promoted to int here, so the largest sum, 3 x 255 + 255 + 2 = 1022, does
        // not wrap and gives 255 after the shift.
        ASSERT_EQ(q1[i], (3 * a[i] + b[i] + 2) >> 2) << int(a[i]) << "," << int(b[i]);
        ASSERT_EQ(q3[i], (a[i] + 3 * b[i] + 2) >> 2) << int(a[i]) << "," << int(b[i]);
    }
}

// Runs the sharpening kernel on the middle one of three random rows, with the rows above and below
// as neighbours, for each width from 2 to 80 pixels and a range of negative factors.
TEST(RasterKernels, SharpenRowTablesGiveIdenticalBytes)
{
    REQUIRE_SSE2_TABLE(sse2);
    for (std::uint32_t chan : {1u, 3u}) {
        const Bytes rows = qvtest::RandomBytes(3 * 80 * chan, 10 + chan);
        for (std::uint32_t w = 2; w <= 80; ++w) {
            const std::size_t n = static_cast<std::size_t>(w) * chan;
            for (std::int32_t k : {-154, -205, -255, -306, -614}) {
                // The output starts at offset 1, so it is unaligned, with one filler byte before
                // the row and fifteen after it under comparison.
                Bytes scalar(n + 16, 0x5A), simd(n + 16, 0x5A);
                const std::uint8_t* up = rows.data();
                // The rows always lie 80 pixels apart, whatever width is being tested. At width 80
                // the third row ends at the end of the allocation.
                const std::uint8_t* row = up + 80 * chan;
                const std::uint8_t* down = row + 80 * chan;
                Scalar().sharpenRow(up, row, down, n, chan, k, scalar.data() + 1);
                sse2.sharpenRow(up, row, down, n, chan, k, simd.data() + 1);
                ASSERT_EQ(scalar, simd) << chan << " channels, width " << w << ", k " << k;
            }
        }
    }
}

// Every weight set with a direction, both channel counts, sharpened values across the whole
// range the 16-bit cells must hold exactly (|k| up to 400), added onto non-zero sums.
TEST(RasterKernels, AccumulateQuadTablesGiveIdenticalSums)
{
    REQUIRE_SSE2_TABLE(sse2);
    std::mt19937 gen(77);
    // 1020 is 4 x 255. A factor of 400 would give 1020 x 400 / 1024 = 398 after truncation, so a
    // bound of 653 and values from -398 to 653.
    const std::int32_t bound = 255 + 1020 * quilvane::kLargestSixteenBitFactor / 1024;
    std::uniform_int_distribution<std::int32_t> value(-bound + 255, bound);
    for (std::uint32_t chan : {1u, 3u}) {
        for (int code = 0; code <= quilvane::kLastCode; ++code) {
            // The low four bits choose the direction, and only 0 to 8 have weights. Code 24 has
            // low bits 8 and is tested, while code 25 has 9 and is skipped.
            if ((code & 15) > 8) {
                continue;  // no weight set
            }
            for (int round = 0; round < 4; ++round) {
                std::vector<std::int32_t> sharpened(4 * 4 * chan);
                for (auto& v : sharpened) {
                    // Round 0 puts every cell at the upper end of the range and round 1 at the
                    // lower end, where an overflow is most likely. The other two rounds are
                    // random.
                    v = round == 0 ? bound : (round == 1 ? 255 - bound : value(gen));
                }
                std::vector<std::int32_t> scalarSums(4 * 4 * chan), simdSums(4 * 4 * chan);
                for (std::size_t i = 0; i < scalarSums.size(); ++i) {
                    // Both tables start from the same sums, from -5000 upwards in steps of 1000. A
                    // kernel that stored its result instead of adding it would differ, and with
                    // three channels the start values reach 42000, beyond a signed 16-bit cell.
                    scalarSums[i] = simdSums[i] = static_cast<std::int32_t>(i) * 1000 - 5000;
                }
                const std::int32_t* S[4];
                std::int32_t* scalarB[4];
                std::int32_t* simdB[4];
                for (int i = 0; i < 4; ++i) {
                    // The four rows of four pixels lie one after another in a single vector. Both
                    // tables read the same input rows but add into sums of their own.
                    S[i] = sharpened.data() + i * 4 * chan;
                    scalarB[i] = scalarSums.data() + i * 4 * chan;
                    simdB[i] = simdSums.data() + i * 4 * chan;
                }
                Scalar().accumulateQuad(code, S, scalarB, chan);
                sse2.accumulateQuad(code, S, simdB, chan);
                ASSERT_EQ(scalarSums, simdSums) << chan << " channels, code " << code << ", round " << round;
            }
        }
    }
}

// Rows of small steps around each threshold, so flat, faint and edge quads all occur; the
// colour rows vary their other samples too, which the decision must not read. Three blocks
// a call, so each block must read its own pixels.
TEST(RasterKernels, CandidateMaskTablesMarkTheSameQuads)
{
    REQUIRE_SSE2_TABLE(sse2);
    constexpr std::uint32_t kBlocks = 3;
    // A quad needs the pixel to its right as well, so 48 quads across take 49 pixels.
    constexpr std::uint32_t kPixels = 16 * kBlocks + 1;
    std::mt19937 gen(91);
    for (std::uint32_t chan : {1u, 3u}) {
        for (bool textured : {false, true}) {
            if (textured && chan == 1) {
                continue;  // the texture path is for colour only
            }
            for (std::int32_t T : {0, 1, 30, 68, 100, 140, 255, 600}) {
                for (int amplitude : {2, 9, 20, 40, 255}) {
                    std::uniform_int_distribution<int> step(-amplitude, amplitude);
                    Bytes rows(2 * kPixels * chan);
                    int level = 128;
                    for (auto& v : rows) {
                        // A clamped random walk over samples, not pixels: in colour, the same
                        // channel of the next pixel is three steps away. The bottom row carries on
                        // where the top row ended, so the vertical differences can be larger than
                        // the amplitude.
                        level = std::clamp(level + step(gen), 0, 255);
                        v = static_cast<std::uint8_t>(level);
                    }
                    const std::uint8_t* top = rows.data();
                    const std::uint8_t* bottom = top + kPixels * chan;
                    std::vector<std::uint32_t> scalar(kBlocks), simd(kBlocks);
                    // The second threshold is half the first, rounded down: 1 gives 0 and 255
                    // gives 127.
                    Scalar().candidateMasks(top, bottom, kBlocks, chan, textured, T, T >> 1, scalar.data());
                    sse2.candidateMasks(top, bottom, kBlocks, chan, textured, T, T >> 1, simd.data());
                    EXPECT_EQ(scalar, simd)
                        << chan << " channels, textured " << textured << ", T " << T << ", amplitude " << amplitude;
                }
            }
        }
    }
}

TEST(RasterKernels, NonZeroMasksTablesMarkTheSetBytes)
{
    REQUIRE_SSE2_TABLE(sse2);
    constexpr std::uint32_t kBlocks = 64;
    const Bytes noise = qvtest::RandomBytes(16 * kBlocks, 5);
    Bytes counts(16 * kBlocks);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        // Sparse: about one byte in four set, some of them 128 and above.
        counts[k] = noise[k] % 4 == 0 ? noise[k] : 0;
    }
    std::vector<std::uint32_t> scalar(kBlocks), simd(kBlocks);
    Scalar().nonZeroMasks(counts.data(), kBlocks, scalar.data());
    sse2.nonZeroMasks(counts.data(), kBlocks, simd.data());
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        for (std::uint32_t k = 0; k < 16; ++k) {
            // The expected bit comes from the byte itself, so each table is checked on its own.
            // Bit k of mask b stands for byte 16b + k.
            const std::uint32_t set = counts[16 * b + k] != 0 ? 1u : 0u;
            ASSERT_EQ((scalar[b] >> k) & 1u, set) << "scalar, block " << b << ", byte " << k;
            ASSERT_EQ((simd[b] >> k) & 1u, set) << "sse2, block " << b << ", byte " << k;
        }
    }
}

// The reducer's horizontal pass on every width up to 70 and every reduction the reducer
// takes (spans of up to 16 pixels), on random rows and on white ones (the largest sums).
// Rows are allocated to their exact size, so a read past the end shows in the sanitizer
// build; the bytes after the output row must stay untouched.
TEST(RasterKernels, ReduceColumnsTablesGiveIdenticalBytes)
{
    const std::vector<const RasterKernels*> tables = SimdTables();
    if (tables.empty()) {
        GTEST_SKIP() << "no SIMD kernels in this build or on this processor";
    }
    for (std::uint32_t chan : {1u, 3u}) {
        for (std::uint32_t width = 1; width <= 70; ++width) {
            const std::size_t rowBytes = static_cast<std::size_t>(width) * chan;
            const Bytes rows[] = {qvtest::RandomBytes(rowBytes, width + chan), Bytes(rowBytes, 255)};
            for (const Bytes& row : rows) {
                // The pair form takes this row with the other one.
                const Bytes& other = &row == &rows[0] ? rows[1] : rows[0];
                for (std::uint32_t dst = 1; dst <= width; ++dst) {
                    std::vector<quilvane::ColumnStep> steps;
                    bool usable = true;
                    for (const quilvane::Span& span : quilvane::BuildSpans(width, dst)) {
                        // A span inside a single pixel has just its first weight. Otherwise the
                        // inner pixels count 256 each: pixels 3 to 6 with end weights 100 and 200
                        // give 100 + 2 x 256 + 200 = 812.
                        const std::uint32_t sum =
                            span.first == span.last
                                ? span.firstWeight
                                : span.firstWeight + (span.last - span.first - 1) * 256 + span.lastWeight;
                        // One span of more than 16 pixels rules out the whole reduction, as in 70
                        // pixels to 4, where each output covers 17.5.
                        usable = usable && span.last - span.first < 16;
                        steps.push_back(quilvane::MakeColumnStep(span.first, span.firstWeight, span.last,
                                                                 span.lastWeight, sum, chan));
                    }
                    if (!usable) {
                        continue;
                    }
                    Bytes scalar(dst * chan + 16, 0x5A), scalarOther(dst * chan + 16, 0x5A);
                    // The scalar rows are worked out once for each reduction and serve as the
                    // reference for both the single and the pair form of every table.
                    Scalar().reduceColumns(steps.data(), steps.size(), chan, row.data(), rowBytes, scalar.data());
                    Scalar().reduceColumns(steps.data(), steps.size(), chan, other.data(), rowBytes,
                                           scalarOther.data());
                    for (const RasterKernels* table : tables) {
                        Bytes simd(dst * chan + 16, 0x5A), simdOther(dst * chan + 16, 0x5A);
                        table->reduceColumns(steps.data(), steps.size(), chan, row.data(), rowBytes, simd.data());
                        ASSERT_EQ(scalar, simd)
                            << table->name << ", " << chan << " channels, " << width << " to " << dst;
                        // Refilled so that the correct bytes left by the single-row call cannot
                        // hide a pair form that writes too little.
                        simd.assign(simd.size(), 0x5A);
                        table->reduceColumnPair(steps.data(), steps.size(), chan, row.data(), other.data(), rowBytes,
                                                simd.data(), simdOther.data());
                        ASSERT_EQ(scalar, simd)
                            << table->name << " pair, " << chan << " channels, " << width << " to " << dst;
                        ASSERT_EQ(scalarOther, simdOther)
                            << table->name << " pair, " << chan << " channels, " << width << " to " << dst;
                    }
                }
            }
        }
    }
}

// The SIMD divisions against the reference's on every weight sum the SIMD bodies take (2 to
// 2048: spans of two to eight pixels), each on random pixels enough to meet the sums next to
// the multiples of the weight sum, where a rounded division slips.
TEST(RasterKernels, ReduceColumnsDividesExactlyOnEveryWeightSum)
{
    constexpr std::uint32_t kOutputs = 1000;
    // The largest use is 8 pixels for each of 1000 outputs, three bytes a pixel, started up to
    // 2048 bytes in, with the second row three bytes further on. That is 26051 of the 28096 bytes.
    const Bytes random = qvtest::RandomBytes(std::size_t{kOutputs} * 8 * 3 + 4096, 77);
    for (const RasterKernels* table : SimdTables()) {
        for (std::uint32_t sum = 2; sum <= quilvane::kLargestFloatDivisor; ++sum) {
            // Takes the fewest pixels that can carry the sum with end weights of at most 256 each.
            // A sum of 600 needs 2 + (88 + 255) / 256 = 3 pixels, which leaves 600 - 256 = 344 for
            // the ends, or 172 each.
            const std::uint32_t pixels = sum <= 512 ? 2 : 2 + (sum - 512 + 255) / 256;
            const std::uint32_t ends = sum - (pixels - 2) * 256;
            const std::uint8_t* row = random.data() + sum;  // other pixels for every sum
            const std::size_t rowBytes = std::size_t{kOutputs} * pixels * 3;
            std::vector<quilvane::ColumnStep> steps;
            for (std::uint32_t k = 0; k < kOutputs; ++k) {
                steps.push_back(
                    quilvane::MakeColumnStep(k * pixels, ends / 2, (k + 1) * pixels - 1, ends - ends / 2, sum, 3));
            }
            Bytes scalar(kOutputs * 3), simd(kOutputs * 3);
            Scalar().reduceColumns(steps.data(), steps.size(), 3, row, rowBytes, scalar.data());
            table->reduceColumns(steps.data(), steps.size(), 3, row, rowBytes, simd.data());
            ASSERT_EQ(scalar, simd) << table->name << ", weight sum " << sum;
            // The pair form on the same pixels, the second row one pixel on.
            const std::uint8_t* second = row + 3;
            Bytes scalarSecond(kOutputs * 3), simdSecond(kOutputs * 3);
            Scalar().reduceColumns(steps.data(), steps.size(), 3, second, rowBytes, scalarSecond.data());
            table->reduceColumnPair(steps.data(), steps.size(), 3, row, second, rowBytes, simd.data(),
                                    simdSecond.data());
            ASSERT_EQ(scalar, simd) << table->name << " pair, weight sum " << sum;
            ASSERT_EQ(scalarSecond, simdSecond) << table->name << " pair, weight sum " << sum;
        }
    }
}

// The vertical pass on every count of rows the reducer holds, row lengths around the
// eight-byte blocks, and end weights from a sliver to whole rows.
TEST(RasterKernels, CombineRowsTablesGiveIdenticalBytes)
{
    const std::vector<const RasterKernels*> tables = SimdTables();
    if (tables.empty()) {
        GTEST_SKIP() << "no SIMD kernels in this build or on this processor";
    }
    const std::size_t stride = 40;
    for (const Bytes& held : {qvtest::RandomBytes(16 * stride, 31), Bytes(16 * stride, 255)}) {
        for (std::uint32_t count = 1; count <= 16; ++count) {
            for (std::size_t n = 1; n <= stride; ++n) {
                // The end weights need not be equal or add up to 256. Four rows with 170 and 86
                // sum to 170 + 2 x 256 + 86 = 768. With a single row only the first weight enters
                // the sum.
                for (const auto& [first, last] : {std::pair{256u, 256u}, std::pair{1u, 255u}, std::pair{170u, 86u}}) {
                    const std::uint32_t sum = count == 1 ? first : first + (count - 2) * 256 + last;
                    // One working cell per output byte, lent to the kernel. It is not cleared
                    // between calls, so each table receives what the call before left in it and
                    // must not count on zeros.
                    std::vector<std::uint32_t> scratch(n);
                    Bytes scalar(n + 16, 0x5A);
                    Scalar().combineRows(held.data(), stride, n, count, first, last, sum, scratch.data(),
                                         scalar.data());
                    for (const RasterKernels* table : tables) {
                        Bytes simd(n + 16, 0x5A);
                        table->combineRows(held.data(), stride, n, count, first, last, sum, scratch.data(),
                                           simd.data());
                        ASSERT_EQ(scalar, simd)
                            << table->name << ", " << count << " rows of " << n << ", weights " << first << "/" << last;
                    }
                }
            }
        }
    }
}

// The vertical pass's divisions on every weight sum up to the single-precision bound, as the
// horizontal pass's above: rows of random bytes, as many as the sum needs.
TEST(RasterKernels, CombineRowsDividesExactlyOnEveryWeightSum)
{
    constexpr std::size_t kBytes = 1000;
    const Bytes held = qvtest::RandomBytes(16 * kBytes + 4096, 78);
    std::vector<std::uint32_t> scratch(kBytes);
    for (const RasterKernels* table : SimdTables()) {
        for (std::uint32_t sum = 2; sum <= quilvane::kLargestFloatDivisor; ++sum) {
            // The same split as in the horizontal test, with rows in place of pixels. A sum of
            // 1000 takes 4 rows: two inner ones at 256 and two ends at 244.
            const std::uint32_t count = sum <= 512 ? 2 : 2 + (sum - 512 + 255) / 256;
            const std::uint32_t ends = sum - (count - 2) * 256;
            // Starting at a different byte for each sum gives every divisor other samples without
            // new random data.
            const std::uint8_t* rows = held.data() + sum;
            Bytes scalar(kBytes), simd(kBytes);
            Scalar().combineRows(rows, kBytes, kBytes, count, ends / 2, ends - ends / 2, sum, scratch.data(),
                                 scalar.data());
            table->combineRows(rows, kBytes, kBytes, count, ends / 2, ends - ends / 2, sum, scratch.data(),
                               simd.data());
            ASSERT_EQ(scalar, simd) << table->name << ", weight sum " << sum;
        }
    }
}

// Puts a table in use for one scope.
class KernelsInUse {
public:
    // Hands over the address, not a copy, so the table must outlive this object.
    explicit KernelsInUse(const RasterKernels& k) { quilvane::UseRasterKernelsForTesting(&k); }
    // Passes null rather than the table set before, so these scopes must not be nested: the end of
    // an inner one would not bring back the outer one's table.
    ~KernelsInUse() { quilvane::UseRasterKernelsForTesting(nullptr); }
    // A copy would run the destructor a second time and end the use of the table while the
    // original is still in scope.
    KernelsInUse(const KernelsInUse&) = delete;
    KernelsInUse& operator=(const KernelsInUse&) = delete;
};

// The whole linear scaler with each table in use.
TEST(RasterKernels, LinearScalerGivesTheSameImagesWithEitherTable)
{
    REQUIRE_SSE2_TABLE(sse2);
    for (std::uint32_t chan = 1; chan <= 4; ++chan) {
        for (std::uint32_t w = 1; w <= 20; ++w) {
            const Bytes in = qvtest::RandomBytes(w * 3 * chan, w * 7 + chan);
            // The three sizes take different routes from 3 rows: exact doubling both ways, uneven
            // enlargement, and fewer rows at an unchanged width.
            for (auto [ow, oh] : {std::pair{2 * w, 6u}, std::pair{w + 3, 7u}, std::pair{w, 2u}}) {
                qvtest::ScaleOutcome withSse2, withScalar;
                {
                    // The inner block ends the use of this table before the next one is set.
                    KernelsInUse use(sse2);
                    withSse2 = qvtest::RunScale(quilvane::BitmapScaleRIELI{}, in, w, 3, chan, ow, oh);
                }
                {
                    KernelsInUse use(Scalar());
                    withScalar = qvtest::RunScale(quilvane::BitmapScaleRIELI{}, in, w, 3, chan, ow, oh);
                }
                ASSERT_EQ(withSse2.out, withScalar.out) << chan << " channels, " << w << " to " << ow << "x" << oh;
            }
        }
    }
}

// The whole smoothing engine with each table in use.
TEST(RasterKernels, SmoothingEngineGivesTheSameImagesWithEitherTable)
{
    REQUIRE_SSE2_TABLE(sse2);
    for (std::uint32_t chan : {1u, 3u}) {
        Bytes src = qvtest::RandomBytes(37 * 29 * chan, 60 + chan);
        for (std::size_t i = 0; i < 37 * chan; ++i) {
            src[i] = 255;  // a flat first row: the smoothing path
        }
        Bytes results[2];
        const RasterKernels* tables[2] = {&sse2, &Scalar()};
        // Each pass builds a new case and a new smoother, so nothing worked out with the first
        // table can carry over into the second. The case takes its own copy of src.
        for (int pass = 0; pass < 2; ++pass) {
            // Declared before the smoother, so the table stays in use until the smoother is gone.
            // A failed assertion leaves the test early, but the destructor still runs.
            KernelsInUse use(*tables[pass]);
            qvtest::SmoothingCase sc(src, 37, 29, chan);
            quilvane::BitmapSmoother smoother;
            // Process works on the request that Prepare has accepted, so the order matters.
            ASSERT_EQ(smoother.Prepare(sc.request), 0);
            ASSERT_EQ(smoother.Process(sc.request), 0);
            results[pass] = sc.dst;
        }
        EXPECT_EQ(results[0], results[1]) << chan;
    }
}

}  // namespace
