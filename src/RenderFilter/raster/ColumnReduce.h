// The two passes of the area-average reducer. Horizontal: each output pixel of a row is the
// weighted sum of the source pixels its column span covers, divided with round half up.
// Vertical: each byte of an output row is the weighted sum of the same byte of the reduced
// rows its row span covers, divided the same way. The scalar bodies here are the
// references; the SSE2 and SSSE3 bodies in simd/ give the same bytes. Call them through the
// kernel table (RasterKernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quilvane {

// Most pixels of a span the SIMD bodies read through pixelWeights; wider spans take the
// scalar path.
inline constexpr std::uint32_t kColumnStepWeights = 8;

// A column span as the row loop walks it. The scalar body reads the byte offsets of the end
// pixels, the count of whole pixels between them and the end weights (a single-pixel span
// has lastWeight 0 and both offsets on that pixel, so the loop needs no branch). The SIMD
// bodies read the first 32 bytes: the weight of each of the span's pixels (0 past its end),
// then the first offset, half the weight sum, the reciprocal and the pixel count; the SSSE3
// colour body also the two floats of its division.
struct alignas(16) ColumnStep {
    std::uint16_t pixelWeights[kColumnStepWeights];
    std::uint32_t firstOffset;
    std::uint32_t half;
    std::uint32_t reciprocal;
    std::uint32_t pixels;
    std::uint32_t lastOffset;
    std::uint32_t middle;
    std::uint32_t firstWeight;
    std::uint32_t lastWeight;
    // The division in single precision (kLargestFloatDivisor): half + 0.5 and 1 / weightSum,
    // which the SSSE3 body reads in one aligned 16-byte load from here.
    float halfAndAHalf;
    float inverse;
    std::uint32_t weightSum;
};

// Averages round half up: (acc + W / 2) / W. The division is a multiply by
// floor(2^32 / W) + 1, which is exact while (acc + W / 2) x W stays below 2^32; sums of at
// most 16 pixels of 256ths (W <= 4096, acc < 256 W) keep within that, and W >= 2 keeps the
// reciprocal within 32 bits.
inline std::uint32_t AverageReciprocal(std::uint32_t weightSum) noexcept
{
    return static_cast<std::uint32_t>((std::uint64_t{1} << 32) / weightSum + 1);
}

inline std::uint8_t AverageDivide(std::uint32_t acc, std::uint32_t weightSum, std::uint32_t reciprocal) noexcept
{
    return static_cast<std::uint8_t>((std::uint64_t{acc + weightSum / 2} * reciprocal) >> 32);
}

// The same quotient in single precision, floor((acc + half + 0.5) x fl(1 / W)): with W <= 2048
// (spans of at most 8 pixels) the sum is below 2^20, so it and the added half are exact in a
// float; the true value (acc + half + 0.5) / W lies at least 0.5 / W >= 2^-12 from an integer,
// and the two roundings (of 1 / W and of the product) move a value below 256 by at most
// 2^-14 in any rounding mode. The truncation is then the integer quotient.
inline constexpr std::uint32_t kLargestFloatDivisor = 2048;

// The two floats of that division for a weight sum W: half + 0.5 and fl(1 / W).
struct FloatDivision {
    float halfAndAHalf;
    float inverse;
};
inline FloatDivision FloatDivisionFor(std::uint32_t weightSum) noexcept
{
    return {static_cast<float>(weightSum / 2) + 0.5f, 1.0f / static_cast<float>(weightSum)};
}
static_assert(offsetof(ColumnStep, halfAndAHalf) % 16 == 0 && sizeof(ColumnStep) == 64);

// The step of a span from source pixel first to last (inclusive) with the given end weights
// in 256ths, for pixels of the given byte size. weightSum must be at least 2.
ColumnStep MakeColumnStep(std::uint32_t first, std::uint32_t firstWeight, std::uint32_t last, std::uint32_t lastWeight,
                          std::uint32_t weightSum, std::uint32_t bytesPerPixel) noexcept;

// Reduces one source row of rowBytes bytes (grey: channels 1, colour: 3) to count output
// pixels, one per step.
void ReduceColumnsScalar(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* row,
                         std::size_t rowBytes, std::uint8_t* out) noexcept;

// The same for two source rows a and b (outputs outA and outB, which must not overlap), the
// bytes of two ReduceColumnsScalar calls; the SIMD bodies share each step's set-up between
// them.
void ReduceColumnPairScalar(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* a,
                            const std::uint8_t* b, std::size_t rowBytes, std::uint8_t* outA,
                            std::uint8_t* outB) noexcept;

// Combines count (>= 1) reduced rows of n bytes, stride bytes apart from held on: the first
// row weighs firstWeight, the last (when count > 1) lastWeight, the rows between 256;
// weightSum is their sum (>= 2). scratch holds n sums.
void CombineRowsScalar(const std::uint8_t* held, std::size_t stride, std::size_t n, std::uint32_t count,
                       std::uint32_t firstWeight, std::uint32_t lastWeight, std::uint32_t weightSum,
                       std::uint32_t* scratch, std::uint8_t* out) noexcept;

}  // namespace quilvane
