// SSSE3 body of the reducer's horizontal pass on colour rows (scalar reference:
// ReduceColumnsScalar; grey rows take the SSE2 body). Against the SSE2 body, byte shuffles
// pair each channel of two neighbouring pixels in one instruction instead of shifts and
// unpacks, the division is the single-precision one of ColumnReduce.h (four instructions
// instead of seven) and one shuffle gathers the three bytes. The pair form reduces two rows
// with one pass over the steps, so each step's weights and divisor are loaded and spread once
// for both. Only these functions are compiled for SSSE3, so nothing the rest of the program
// shares can pick up its instructions.
#include <cstring>

#include "RenderFilter/raster/simd/Sse2Kernels.h"

#if QV_RASTER_SSSE3
#include <tmmintrin.h>

namespace quilvane {

namespace {

// Word pairs for one multiply-add per pair of pixels: (b0, b3), (b1, b4), (b2, b5) from pixels
// 0 and 1, (b6, b9), (b7, b10), (b8, b11) from pixels 2 and 3, (b12, 0)... from pixel 4 alone;
// lane 3 is zero (-1 selects zero).
QV_SSSE3_FUNCTION inline __m128i FirstPair() noexcept
{
    return _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
}
QV_SSSE3_FUNCTION inline __m128i SecondPair() noexcept
{
    return _mm_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
}
QV_SSSE3_FUNCTION inline __m128i FifthAlone() noexcept
{
    return _mm_setr_epi8(12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1);
}

// A step's pixel weights spread for the multiply-adds: the pairs (0, 1), (2, 3), (4, 5) and
// (6, 7), as many as Pixels needs.
template <int Pixels>
struct SpreadWeights {
    __m128i w[4];

    QV_SSSE3_FUNCTION explicit SpreadWeights(const ColumnStep& step) noexcept
    {
        const __m128i all = _mm_load_si128(reinterpret_cast<const __m128i*>(step.pixelWeights));
        w[0] = _mm_shuffle_epi32(all, 0x00);
        w[1] = _mm_shuffle_epi32(all, 0x55);
        w[2] = Pixels > 4 ? _mm_shuffle_epi32(all, 0xAA) : w[0];
        w[3] = Pixels > 5 ? _mm_shuffle_epi32(all, 0xFF) : w[0];
    }
};

// The channel sums of a span of up to Pixels pixels from p: 4 (one load, two multiply-adds),
// 5 (one load, three) or 8 (a second load from pixel 4, four); a shorter span's missing
// weights are 0.
template <int Pixels>
QV_SSSE3_FUNCTION inline __m128i ColourSums(const SpreadWeights<Pixels>& w, const std::uint8_t* p) noexcept
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i sums = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(x, FirstPair()), w.w[0]),
                                       _mm_madd_epi16(_mm_shuffle_epi8(x, SecondPair()), w.w[1]));
    if constexpr (Pixels == 4) {
        return sums;
    } else if constexpr (Pixels == 5) {
        return _mm_add_epi32(sums, _mm_madd_epi16(_mm_shuffle_epi8(x, FifthAlone()), w.w[2]));
    } else {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        return _mm_add_epi32(sums, _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(y, FirstPair()), w.w[2]),
                                                 _mm_madd_epi16(_mm_shuffle_epi8(y, SecondPair()), w.w[3])));
    }
}

// The step's division: half + 0.5 and 1 / W, each in every lane.
struct Division {
    __m128 offset;
    __m128 inverse;

    QV_SSSE3_FUNCTION explicit Division(const ColumnStep& step) noexcept
    {
        const __m128 both = _mm_load_ps(&step.halfAndAHalf);
        offset = _mm_shuffle_ps(both, both, 0x00);
        inverse = _mm_shuffle_ps(both, both, 0x55);
    }

    QV_SSSE3_FUNCTION __m128i Quotients(__m128i sums) const noexcept
    {
        return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sums), offset), inverse));
    }
};

// The three quotients' bytes, and a fourth the next output overwrites.
QV_SSSE3_FUNCTION inline void StoreAverages(const Division& division, __m128i sums, std::uint8_t* out) noexcept
{
    const __m128i gather = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const int bytes = _mm_cvtsi128_si32(_mm_shuffle_epi8(division.Quotients(sums), gather));
    std::memcpy(out, &bytes, 4);
}

// The same for two rows' sums: the quotients (0 to 255) packed to bytes, a's four then b's.
QV_SSSE3_FUNCTION inline void StoreAveragePair(const Division& division, __m128i a, __m128i b, std::uint8_t* outA,
                                               std::uint8_t* outB) noexcept
{
    const __m128i words = _mm_packs_epi32(division.Quotients(a), division.Quotients(b));
    const __m128i bytes = _mm_packus_epi16(words, words);
    const int first = _mm_cvtsi128_si32(bytes);
    const int second = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    std::memcpy(outA, &first, 4);
    std::memcpy(outB, &second, 4);
}

// The path a step takes: Pixels' one, the eight-pixel one, or the reference when the span is
// longer or its reads would pass the row's end.
template <int Pixels>
QV_SSSE3_FUNCTION inline int PathOf(const ColumnStep& step, std::size_t rowBytes) noexcept
{
    if (Pixels < 8 && step.pixels <= static_cast<std::uint32_t>(Pixels) && step.firstOffset + 16u <= rowBytes) {
        return Pixels;
    }
    return step.pixels <= 8 && step.firstOffset + 28u <= rowBytes ? 8 : 0;
}

// Every step through Pixels' path where its span fits, else the eight-pixel one or the
// reference. Each choice gives the same bytes; the caller picks the one whose test on the span
// length is the better predicted. The last output takes the reference, whose store stops at
// its third byte.
template <int Pixels>
QV_SSSE3_FUNCTION void ReduceColour(const ColumnStep* steps, std::size_t count, const std::uint8_t* row,
                                    std::size_t rowBytes, std::uint8_t* out) noexcept
{
    std::size_t k = 0;
    for (; k + 1 < count; ++k) {
        const ColumnStep& step = steps[k];
        const int path = PathOf<Pixels>(step, rowBytes);
        if (path == Pixels) {
            StoreAverages(Division(step), ColourSums<Pixels>(SpreadWeights<Pixels>(step), row + step.firstOffset),
                          out + 3 * k);
        } else if (path == 8) {
            StoreAverages(Division(step), ColourSums<8>(SpreadWeights<8>(step), row + step.firstOffset), out + 3 * k);
        } else {
            ReduceColumnsScalar(&step, 1, 3, row, rowBytes, out + 3 * k);
        }
    }
    ReduceColumnsScalar(steps + k, count - k, 3, row, rowBytes, out + 3 * k);
}

template <int Pixels>
QV_SSSE3_FUNCTION inline void ReduceStepPair(const ColumnStep& step, const std::uint8_t* a, const std::uint8_t* b,
                                             std::uint8_t* outA, std::uint8_t* outB) noexcept
{
    const SpreadWeights<Pixels> weights(step);
    const __m128i sumsA = ColourSums<Pixels>(weights, a + step.firstOffset);
    const __m128i sumsB = ColourSums<Pixels>(weights, b + step.firstOffset);
    StoreAveragePair(Division(step), sumsA, sumsB, outA, outB);
}

template <int Pixels>
QV_SSSE3_FUNCTION void ReduceColourPair(const ColumnStep* steps, std::size_t count, const std::uint8_t* a,
                                        const std::uint8_t* b, std::size_t rowBytes, std::uint8_t* outA,
                                        std::uint8_t* outB) noexcept
{
    std::size_t k = 0;
    for (; k + 1 < count; ++k) {
        const ColumnStep& step = steps[k];
        const int path = PathOf<Pixels>(step, rowBytes);
        if (path == Pixels) {
            ReduceStepPair<Pixels>(step, a, b, outA + 3 * k, outB + 3 * k);
        } else if (path == 8) {
            ReduceStepPair<8>(step, a, b, outA + 3 * k, outB + 3 * k);
        } else {
            ReduceColumnsScalar(&step, 1, 3, a, rowBytes, outA + 3 * k);
            ReduceColumnsScalar(&step, 1, 3, b, rowBytes, outB + 3 * k);
        }
    }
    ReduceColumnsScalar(steps + k, count - k, 3, a, rowBytes, outA + 3 * k);
    ReduceColumnsScalar(steps + k, count - k, 3, b, rowBytes, outB + 3 * k);
}

}  // namespace

QV_SSSE3_FUNCTION void ReduceColumnsSsse3(const ColumnStep* steps, std::size_t count, std::uint32_t channels,
                                          const std::uint8_t* row, std::size_t rowBytes, std::uint8_t* out) noexcept
{
    if (channels != 3) {
        ReduceColumnsSse2(steps, count, channels, row, rowBytes, out);
        return;
    }
    switch (TypicalColumnPixels(count, rowBytes)) {
    case 4: ReduceColour<4>(steps, count, row, rowBytes, out); break;
    case 5: ReduceColour<5>(steps, count, row, rowBytes, out); break;
    default: ReduceColour<8>(steps, count, row, rowBytes, out); break;
    }
}

QV_SSSE3_FUNCTION void ReduceColumnPairSsse3(const ColumnStep* steps, std::size_t count, std::uint32_t channels,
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

}  // namespace quilvane
#endif
