// SSSE3 body of the reducer's horizontal pass on colour rows (scalar reference:
// ReduceColumnsScalar; grey rows take the SSE2 body). Against the SSE2 body, byte shuffles
// pair each channel of two neighbouring pixels in one instruction instead of shifts and
// unpacks, the division is the single-precision one of ColumnReduce.h (four instructions
// instead of seven) and one shuffle gathers the three bytes. Only these functions are compiled
// for SSSE3, so nothing the rest of the program shares can pick up its instructions.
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

// The channel sums of a span of up to five pixels (Wide false: one 16-byte load) or up to
// eight (Wide true: a second load from pixel 4; a shorter span's missing weights are 0).
template <bool Wide>
QV_SSSE3_FUNCTION inline __m128i ColourSums(const ColumnStep& step, const std::uint8_t* row) noexcept
{
    const std::uint8_t* p = row + step.firstOffset;
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(step.pixelWeights));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i sums = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(x, FirstPair()), _mm_shuffle_epi32(w, 0x00)),
                                       _mm_madd_epi16(_mm_shuffle_epi8(x, SecondPair()), _mm_shuffle_epi32(w, 0x55)));
    if (!Wide) {
        return _mm_add_epi32(sums, _mm_madd_epi16(_mm_shuffle_epi8(x, FifthAlone()), _mm_shuffle_epi32(w, 0xAA)));
    }
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    return _mm_add_epi32(sums,
                         _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(y, FirstPair()), _mm_shuffle_epi32(w, 0xAA)),
                                       _mm_madd_epi16(_mm_shuffle_epi8(y, SecondPair()), _mm_shuffle_epi32(w, 0xFF))));
}

// The three quotients' bytes, and a fourth the next output overwrites.
QV_SSSE3_FUNCTION inline void StoreAverages(const ColumnStep& step, __m128i sums, std::uint8_t* out) noexcept
{
    const __m128 division = _mm_load_ps(&step.halfAndAHalf);
    const __m128 offset = _mm_add_ps(_mm_cvtepi32_ps(sums), _mm_shuffle_ps(division, division, 0x00));
    const __m128i quotients = _mm_cvttps_epi32(_mm_mul_ps(offset, _mm_shuffle_ps(division, division, 0x55)));
    const __m128i gather = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const int bytes = _mm_cvtsi128_si32(_mm_shuffle_epi8(quotients, gather));
    std::memcpy(out, &bytes, 4);
}

// Wide: every span is read through the eight-pixel path; else spans of up to five pixels take
// the one-load path and longer ones the eight-pixel path. Either gives the same bytes; the
// caller picks the one whose test on the span length is the better predicted.
template <bool Wide>
QV_SSSE3_FUNCTION void ReduceColour(const ColumnStep* steps, std::size_t count, const std::uint8_t* row,
                                    std::size_t rowBytes, std::uint8_t* out) noexcept
{
    // The last output takes the reference, whose store stops at its third byte.
    std::size_t k = 0;
    for (; k + 1 < count; ++k) {
        const ColumnStep& step = steps[k];
        if (!Wide && step.pixels <= 5 && step.firstOffset + 16u <= rowBytes) {
            StoreAverages(step, ColourSums<false>(step, row), out + 3 * k);
        } else if (step.pixels <= 8 && step.firstOffset + 28u <= rowBytes) {
            StoreAverages(step, ColourSums<true>(step, row), out + 3 * k);
        } else {
            ReduceColumnsScalar(&step, 1, 3, row, rowBytes, out + 3 * k);
        }
    }
    ReduceColumnsScalar(steps + k, count - k, 3, row, rowBytes, out + 3 * k);
}

}  // namespace

QV_SSSE3_FUNCTION void ReduceColumnsSsse3(const ColumnStep* steps, std::size_t count, std::uint32_t channels,
                                          const std::uint8_t* row, std::size_t rowBytes, std::uint8_t* out) noexcept
{
    if (channels != 3) {
        ReduceColumnsSse2(steps, count, channels, row, rowBytes, out);
    } else if (count > 0 && steps[count / 2].pixels > 5) {
        ReduceColour<true>(steps, count, row, rowBytes, out);
    } else {
        ReduceColour<false>(steps, count, row, rowBytes, out);
    }
}

}  // namespace quilvane
#endif
