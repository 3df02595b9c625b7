// AVX2 body of the reducer's horizontal pass on two colour rows at once (scalar reference:
// ReduceColumnsScalar; grey rows take the SSE2 body). The SSSE3 pair body's arithmetic with
// the two rows in the two halves of one register: each instruction works on both rows, the
// weights and the divisor are broadcast straight from the step, and no register copies are
// needed. Only these functions are compiled for AVX2, so nothing the rest of the program
// shares can pick up its instructions.
#include <cstring>

#include "RenderFilter/raster/simd/Sse2Kernels.h"

#if QV_RASTER_AVX2
#include <immintrin.h>

namespace quilvane {

namespace {

// The SSSE3 body's word pairs (ColumnReduceSsse3.cpp) in both halves: (b0, b3), (b1, b4),
// (b2, b5) from pixels 0 and 1, (b6, b9)... from pixels 2 and 3, (b12, 0)... from pixel 4.
QV_AVX2_FUNCTION inline __m256i FirstPair() noexcept
{
    return _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 0, -1, 3, -1, 1, -1, 4, -1, 2, -1,
                            5, -1, -1, -1, -1, -1);
}
QV_AVX2_FUNCTION inline __m256i SecondPair() noexcept
{
    return _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, 6, -1, 9, -1, 7, -1, 10, -1, 8,
                            -1, 11, -1, -1, -1, -1, -1);
}
QV_AVX2_FUNCTION inline __m256i FifthAlone() noexcept
{
    return _mm256_setr_epi8(12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, 12, -1, -1, -1, 13, -1, -1,
                            -1, 14, -1, -1, -1, -1, -1, -1, -1);
}

// The weights of pixels i and i + 1 as one 32-bit value, in every lane.
QV_AVX2_FUNCTION inline __m256i WeightPair(const ColumnStep& step, int i) noexcept
{
    int pair = 0;
    std::memcpy(&pair, step.pixelWeights + i, sizeof pair);
    return _mm256_set1_epi32(pair);
}

// 16 bytes of each row from the same offset: a's in the low half, b's in the high one.
QV_AVX2_FUNCTION inline __m256i LoadBoth(const std::uint8_t* a, const std::uint8_t* b) noexcept
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The channel sums of both rows for a span of up to Pixels pixels (4, 5 or 8), as the SSSE3
// body's ColourSums.
template <int Pixels>
QV_AVX2_FUNCTION inline __m256i ColourSums(const ColumnStep& step, const std::uint8_t* a,
                                           const std::uint8_t* b) noexcept
{
    const __m256i x = LoadBoth(a + step.firstOffset, b + step.firstOffset);
    const __m256i sums = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(x, FirstPair()), WeightPair(step, 0)),
                                          _mm256_madd_epi16(_mm256_shuffle_epi8(x, SecondPair()), WeightPair(step, 2)));
    if constexpr (Pixels == 4) {
        return sums;
    } else if constexpr (Pixels == 5) {
        return _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_shuffle_epi8(x, FifthAlone()), WeightPair(step, 4)));
    } else {
        const __m256i y = LoadBoth(a + step.firstOffset + 12, b + step.firstOffset + 12);
        return _mm256_add_epi32(
            sums, _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(y, FirstPair()), WeightPair(step, 4)),
                                   _mm256_madd_epi16(_mm256_shuffle_epi8(y, SecondPair()), WeightPair(step, 6))));
    }
}

// The single-precision division of ColumnReduce.h on both rows' sums, and each row's three
// bytes stored with a fourth the next output overwrites.
QV_AVX2_FUNCTION inline void StoreAveragePair(const ColumnStep& step, __m256i sums, std::uint8_t* outA,
                                              std::uint8_t* outB) noexcept
{
    const __m256 offset = _mm256_add_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(step.halfAndAHalf));
    const __m256i quotients = _mm256_cvttps_epi32(_mm256_mul_ps(offset, _mm256_set1_ps(step.inverse)));
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i bytes = _mm256_shuffle_epi8(quotients, gather);
    const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
    const int second = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
    std::memcpy(outA, &first, 4);
    std::memcpy(outB, &second, 4);
}

// The paths as in the SSSE3 body: Pixels' one where the span fits and the 16-byte reads stay
// in the row, else the eight-pixel one, else the reference; the last output takes the
// reference, whose store stops at its third byte.
template <int Pixels>
QV_AVX2_FUNCTION void ReduceColourPair(const ColumnStep* steps, std::size_t count, const std::uint8_t* a,
                                       const std::uint8_t* b, std::size_t rowBytes, std::uint8_t* outA,
                                       std::uint8_t* outB) noexcept
{
    std::size_t k = 0;
    for (; k + 1 < count; ++k) {
        const ColumnStep& step = steps[k];
        if (Pixels < 8 && step.pixels <= static_cast<std::uint32_t>(Pixels) && step.firstOffset + 16u <= rowBytes) {
            StoreAveragePair(step, ColourSums<Pixels>(step, a, b), outA + 3 * k, outB + 3 * k);
        } else if (step.pixels <= 8 && step.firstOffset + 28u <= rowBytes) {
            StoreAveragePair(step, ColourSums<8>(step, a, b), outA + 3 * k, outB + 3 * k);
        } else {
            ReduceColumnsScalar(&step, 1, 3, a, rowBytes, outA + 3 * k);
            ReduceColumnsScalar(&step, 1, 3, b, rowBytes, outB + 3 * k);
        }
    }
    ReduceColumnsScalar(steps + k, count - k, 3, a, rowBytes, outA + 3 * k);
    ReduceColumnsScalar(steps + k, count - k, 3, b, rowBytes, outB + 3 * k);
}

}  // namespace

QV_AVX2_FUNCTION void ReduceColumnPairAvx2(const ColumnStep* steps, std::size_t count, std::uint32_t channels,
                                           const std::uint8_t* a, const std::uint8_t* b, std::size_t rowBytes,
                                           std::uint8_t* outA, std::uint8_t* outB) noexcept
{
    if (channels != 3) {
        ReduceColumnsSse2(steps, count, channels, a, rowBytes, outA);
        ReduceColumnsSse2(steps, count, channels, b, rowBytes, outB);
        return;
    }
    switch (TypicalColumnPixels(count, rowBytes)) {
    case 4: ReduceColourPair<4>(steps, count, a, b, rowBytes, outA, outB); break;
    case 5: ReduceColourPair<5>(steps, count, a, b, rowBytes, outA, outB); break;
    default: ReduceColourPair<8>(steps, count, a, b, rowBytes, outA, outB); break;
    }
}

// Sixteen bytes at a time: each pair of rows widened to words and interleaved so that one
// multiply-add gives the pair's weighted sums, and the single-precision division of
// ColumnReduce.h, which holds while the weight sum is at most kLargestFloatDivisor (the sums
// stay below 255 x 2048). Larger sums and the row's tail take the SSE2 body.
QV_AVX2_FUNCTION void CombineRowsAvx2(const std::uint8_t* held, std::size_t stride, std::size_t n, std::uint32_t count,
                                      std::uint32_t firstWeight, std::uint32_t lastWeight, std::uint32_t weightSum,
                                      std::uint32_t* scratch, std::uint8_t* out) noexcept
{
    constexpr std::uint32_t kMaxRows = 16;
    if (count == 0 || count > kMaxRows || weightSum < 2 || weightSum > kLargestFloatDivisor || n < 16) {
        CombineRowsSse2(held, stride, n, count, firstWeight, lastWeight, weightSum, scratch, out);
        return;
    }
    __m256i pairWeights[kMaxRows / 2];
    const std::uint32_t pairs = (count + 1) / 2;
    for (std::uint32_t p = 0; p < pairs; ++p) {
        const std::uint32_t r = 2 * p;
        const std::uint32_t even = r == 0 ? firstWeight : r + 1 == count ? lastWeight : 256u;
        const std::uint32_t odd = r + 1 >= count ? 0u : r + 2 == count ? lastWeight : 256u;
        pairWeights[p] = _mm256_set1_epi32(static_cast<int>(even | (odd << 16)));
    }
    const FloatDivision division = FloatDivisionFor(weightSum);
    const __m256 offset = _mm256_set1_ps(division.halfAndAHalf);
    const __m256 inverse = _mm256_set1_ps(division.inverse);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i lo = zero;
        __m256i hi = zero;
        for (std::uint32_t p = 0; p < pairs; ++p) {
            const std::uint8_t* a = held + 2 * p * stride + i;
            const __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
            const __m256i vb = 2 * p + 1 < count
                                   ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + stride)))
                                   : zero;
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), pairWeights[p]));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), pairWeights[p]));
        }
        // lo holds bytes 0-3 and 8-11, hi 4-7 and 12-15: the in-lane packs put them in order
        // in each half, and the last move joins the halves.
        const __m256i qlo = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(lo), offset), inverse));
        const __m256i qhi = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(hi), offset), inverse));
        const __m256i words = _mm256_packs_epi32(qlo, qhi);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    }
    if (i < n) {
        CombineRowsSse2(held + i, stride, n - i, count, firstWeight, lastWeight, weightSum, scratch, out + i);
    }
}

}  // namespace quilvane
#endif
