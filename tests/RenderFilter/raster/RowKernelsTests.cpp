#include <gtest/gtest.h>

#include <cstring>

#include "RasterTestImage.h"
#include "SmoothingTestSupport.h"
#include "RenderFilter/raster/BlendRows.h"
#include "RenderFilter/raster/RowKernels.h"
#include "RenderFilter/raster/SimdSupport.h"

namespace {

using qvtest::Bytes;

// Both paths on every row length from 1 to 80 pixels, every channel count and output
// misalignment; the bytes just past the row must stay untouched.
TEST(RowKernels, DoubleRowPathsGiveIdenticalBytes)
{
    for (std::uint32_t chan = 1; chan <= 4; ++chan) {
        const Bytes src = qvtest::RandomBytes(80 * chan, chan);
        for (std::uint32_t sw = 1; sw <= 80; ++sw) {
            for (std::size_t misalign : {0u, 1u, 7u}) {
                Bytes scalar(2 * 80 * 4 + 32, 0x5A), simd(2 * 80 * 4 + 32, 0x5A);
                quilvane::DoubleRowScalar(src.data(), sw, chan, scalar.data() + misalign);
                quilvane::DoubleRowSimd(src.data(), sw, chan, simd.data() + misalign);
                ASSERT_EQ(scalar, simd) << chan << " channels, " << sw << " pixels";
                ASSERT_EQ(simd[misalign + 2 * sw * chan], 0x5A);
            }
        }
    }
}

// The fused doubling blend against the general blend with weights 64 and 192.
TEST(RowKernels, QuarterBlendEqualsTheGeneralBlend)
{
    const Bytes a = qvtest::RandomBytes(96, 31), b = qvtest::RandomBytes(96, 32);
    for (std::size_t n = 1; n <= 80; ++n) {
        Bytes q1(n), q3(n), s1(n), s3(n), g1(n), g3(n);
        quilvane::BlendRowsScalar(a.data(), b.data(), g1.data(), n, 64);
        quilvane::BlendRowsScalar(a.data(), b.data(), g3.data(), n, 192);
        quilvane::BlendQuarterRowsScalar(a.data(), b.data(), n, s1.data(), s3.data());
        quilvane::BlendQuarterRowsSimd(a.data(), b.data(), n, q1.data(), q3.data());
        ASSERT_EQ(s1, g1) << n;
        ASSERT_EQ(s3, g3) << n;
        ASSERT_EQ(q1, g1) << n;
        ASSERT_EQ(q3, g3) << n;
    }
}

// The SIMD quarter rule on every pair of sample values.
TEST(RowKernels, QuarterBlendHoldsForEveryPairOfValues)
{
    Bytes a(65536), b(65536);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::uint8_t>(i >> 8);
        b[i] = static_cast<std::uint8_t>(i);
    }
    Bytes q1(a.size()), q3(a.size());
    quilvane::BlendQuarterRowsSimd(a.data(), b.data(), a.size(), q1.data(), q3.data());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(q1[i], (3 * a[i] + b[i] + 2) >> 2) << int(a[i]) << "," << int(b[i]);
        ASSERT_EQ(q3[i], (a[i] + 3 * b[i] + 2) >> 2) << int(a[i]) << "," << int(b[i]);
    }
}

TEST(RowKernels, SharpenRowPathsGiveIdenticalBytes)
{
    for (std::uint32_t chan : {1u, 3u}) {
        const Bytes rows = qvtest::RandomBytes(3 * 80 * chan, 10 + chan);
        for (std::uint32_t w = 2; w <= 80; ++w) {
            const std::size_t n = static_cast<std::size_t>(w) * chan;
            for (std::int32_t k : {-154, -205, -255, -306, -614}) {
                Bytes scalar(n + 16, 0x5A), simd(n + 16, 0x5A);
                const std::uint8_t* up = rows.data();
                const std::uint8_t* row = up + 80 * chan;
                const std::uint8_t* down = row + 80 * chan;
                quilvane::SharpenRowScalar(up, row, down, n, chan, k, scalar.data() + 1);
                quilvane::SharpenRowSimd(up, row, down, n, chan, k, simd.data() + 1);
                ASSERT_EQ(scalar, simd) << chan << " channels, width " << w << ", k " << k;
            }
        }
    }
}

// The whole engine with the scalar kernels forced, against the automatic choice.
TEST(RowKernels, ForcedScalarEngineGivesTheSameImages)
{
    quilvane::RefreshSimdFlag();
    for (std::uint32_t chan : {1u, 3u}) {
        Bytes src = qvtest::RandomBytes(37 * 29 * chan, 60 + chan);
        for (std::size_t i = 0; i < 37 * chan; ++i) {
            src[i] = 255;  // a flat first row: the smoothing path
        }
        Bytes results[2];
        for (int pass = 0; pass < 2; ++pass) {
            quilvane::SetSimdPathForTesting(pass ? quilvane::SimdPath::ForceScalar : quilvane::SimdPath::Automatic);
            qvtest::SmoothingCase sc(src, 37, 29, chan);
            quilvane::BitmapSmoother smoother;
            ASSERT_EQ(smoother.Prepare(sc.request), 0);
            ASSERT_EQ(smoother.Process(sc.request), 0);
            results[pass] = sc.dst;
        }
        quilvane::SetSimdPathForTesting(quilvane::SimdPath::Automatic);
        EXPECT_EQ(results[0], results[1]) << chan;
    }
}

}  // namespace
