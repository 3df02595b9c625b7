// SSE2 body of the reducer's horizontal pass (scalar reference: ReduceColumnsScalar). The
// sums and the division are the reference's integer arithmetic, so the bytes are the same.
#include <cstring>

#include "RenderFilter/raster/simd/Sse2Kernels.h"

#if QV_RASTER_SSE2
namespace quilvane {

namespace {

// The reducer holds at most this many rows for one output row.
constexpr std::uint32_t kMaxCombinedRows = 16;

// (acc + half) x reciprocal >> 32 in each 32-bit lane: the reference's division.
inline __m128i Divide(__m128i acc, __m128i half, __m128i reciprocal) noexcept
{
    const __m128i v = _mm_add_epi32(acc, half);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, reciprocal), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(reciprocal, 32));
    return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}

// The same with one reciprocal in every lane.
inline __m128i DivideByOne(__m128i acc, __m128i half, __m128i reciprocal) noexcept
{
    const __m128i v = _mm_add_epi32(acc, half);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, reciprocal), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), reciprocal);
    return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}

inline void Store4(std::uint8_t* out, __m128i quotients) noexcept
{
    const __m128i words = _mm_packs_epi32(quotients, quotients);
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out, &bytes, 4);
}

// Colour: four pixels' bytes b0..b11 of one 16-byte load, as 16-bit lanes. Each multiply-add
// takes one channel of two neighbouring pixels per 32-bit lane - (b0, b3), (b1, b4),
// (b2, b5), then (b6, b9), (b7, b10), (b8, b11) - so lanes 0-2 end as the three channel
// sums; lane 3 is thrown away. Returns the sums of pixels 0-3 with weight pairs w01 and
// w23; lo and hi are bytes 0-7 and 8-15.
inline __m128i FourPixelSums(__m128i x, __m128i lo, __m128i hi, __m128i w01, __m128i w23) noexcept
{
    const __m128i p01 = _mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 6));
    const __m128i p23 =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(x, 6), _mm_setzero_si128()), _mm_srli_si128(hi, 2));
    return _mm_add_epi32(_mm_madd_epi16(p01, w01), _mm_madd_epi16(p23, w23));
}

// Spans of up to five pixels (one load) or eight (two loads, the second from pixel 4).
inline bool ColourFits(const ColumnStep& step, std::size_t rowBytes) noexcept
{
    return (step.pixels <= 5 && step.firstOffset + 16u <= rowBytes) ||
           (step.pixels <= 8 && step.firstOffset + 28u <= rowBytes);
}

inline __m128i ColourSums(const ColumnStep& step, const std::uint8_t* row) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const std::uint8_t* p = row + step.firstOffset;
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(step.pixelWeights));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(x, zero);
    const __m128i hi = _mm_unpackhi_epi8(x, zero);
    const __m128i sums = FourPixelSums(x, lo, hi, _mm_shuffle_epi32(w, 0x00), _mm_shuffle_epi32(w, 0x55));
    if (step.pixels <= 5) {
        // Pixel 4 is bytes 12-14: (b12, 0), (b13, 0), (b14, 0) take its weight alone.
        return _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpackhi_epi16(hi, zero), _mm_shuffle_epi32(w, 0xAA)));
    }
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    return _mm_add_epi32(sums, FourPixelSums(y, _mm_unpacklo_epi8(y, zero), _mm_unpackhi_epi8(y, zero),
                                             _mm_shuffle_epi32(w, 0xAA), _mm_shuffle_epi32(w, 0xFF)));
}

void ReduceColour(const ColumnStep* steps, std::size_t count, const std::uint8_t* row, std::size_t rowBytes,
                  std::uint8_t* out) noexcept
{
    // Each output is stored as 4 bytes, the fourth overwritten by the next: the last one
    // takes the reference.
    std::size_t k = 0;
    for (; k + 1 < count; ++k) {
        const ColumnStep& step = steps[k];
        if (!ColourFits(step, rowBytes)) {
            ReduceColumnsScalar(&step, 1, 3, row, rowBytes, out + 3 * k);
            continue;
        }
        const __m128i params = _mm_load_si128(reinterpret_cast<const __m128i*>(&step.firstOffset));
        Store4(out + 3 * k,
               DivideByOne(ColourSums(step, row), _mm_shuffle_epi32(params, 0x55), _mm_shuffle_epi32(params, 0xAA)));
    }
    ReduceColumnsScalar(steps + k, count - k, 3, row, rowBytes, out + 3 * k);
}

// Grey: four outputs at a time, each span read in one 8-byte load (at most 8 pixels); one
// multiply-add gives four partial sums per output, and two rounds of unpacking add them up
// into one lane per output.
inline bool GreyFits(const ColumnStep& step, std::size_t rowBytes) noexcept
{
    return step.pixels <= 8 && step.firstOffset + 8u <= rowBytes;
}

inline __m128i GreyPartials(const ColumnStep& step, const std::uint8_t* row) noexcept
{
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + step.firstOffset));
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(step.pixelWeights));
    return _mm_madd_epi16(_mm_unpacklo_epi8(x, _mm_setzero_si128()), w);
}

void ReduceGrey(const ColumnStep* steps, std::size_t count, const std::uint8_t* row, std::size_t rowBytes,
                std::uint8_t* out) noexcept
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const ColumnStep* s = steps + k;
        if (!(GreyFits(s[0], rowBytes) && GreyFits(s[1], rowBytes) && GreyFits(s[2], rowBytes) &&
              GreyFits(s[3], rowBytes))) {
            ReduceColumnsScalar(s, 4, 1, row, rowBytes, out + k);
            continue;
        }
        const __m128i v0 = GreyPartials(s[0], row);
        const __m128i v1 = GreyPartials(s[1], row);
        const __m128i v2 = GreyPartials(s[2], row);
        const __m128i v3 = GreyPartials(s[3], row);
        const __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1));
        const __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(v2, v3), _mm_unpackhi_epi32(v2, v3));
        const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
        // Half the weight sum and the reciprocal of the four steps, one lane each.
        const __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(&s[0].firstOffset));
        const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(&s[1].firstOffset));
        const __m128i p2 = _mm_load_si128(reinterpret_cast<const __m128i*>(&s[2].firstOffset));
        const __m128i p3 = _mm_load_si128(reinterpret_cast<const __m128i*>(&s[3].firstOffset));
        const __m128i lo01 = _mm_unpacklo_epi32(p0, p1);
        const __m128i lo23 = _mm_unpacklo_epi32(p2, p3);
        const __m128i hi01 = _mm_unpackhi_epi32(p0, p1);
        const __m128i hi23 = _mm_unpackhi_epi32(p2, p3);
        Store4(out + k, Divide(sums, _mm_unpackhi_epi64(lo01, lo23), _mm_unpacklo_epi64(hi01, hi23)));
    }
    ReduceColumnsScalar(steps + k, count - k, 1, row, rowBytes, out + k);
}

}  // namespace

void ReduceColumnsSse2(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* row,
                       std::size_t rowBytes, std::uint8_t* out) noexcept
{
    if (channels == 3) {
        ReduceColour(steps, count, row, rowBytes, out);
    } else {
        ReduceGrey(steps, count, row, rowBytes, out);
    }
}

void ReduceColumnPairSse2(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* a,
                          const std::uint8_t* b, std::size_t rowBytes, std::uint8_t* outA, std::uint8_t* outB) noexcept
{
    ReduceColumnsSse2(steps, count, channels, a, rowBytes, outA);
    ReduceColumnsSse2(steps, count, channels, b, rowBytes, outB);
}

// Eight bytes at a time: the rows go in pairs, interleaved so that one multiply-add gives a
// pair's weighted sum per 32-bit lane (an odd last row pairs with weight 0).
void CombineRowsSse2(const std::uint8_t* held, std::size_t stride, std::size_t n, std::uint32_t count,
                     std::uint32_t firstWeight, std::uint32_t lastWeight, std::uint32_t weightSum,
                     std::uint32_t* scratch, std::uint8_t* out) noexcept
{
    std::uint32_t weights[kMaxCombinedRows] = {};
    if (count > kMaxCombinedRows || count == 0) {
        CombineRowsScalar(held, stride, n, count, firstWeight, lastWeight, weightSum, scratch, out);
        return;
    }
    for (std::uint32_t r = 0; r < count; ++r) {
        weights[r] = r == 0 ? firstWeight : r + 1 == count ? lastWeight : 256u;
    }
    __m128i pairWeights[kMaxCombinedRows / 2];
    const std::uint32_t pairs = (count + 1) / 2;
    for (std::uint32_t p = 0; p < pairs; ++p) {
        pairWeights[p] = _mm_set1_epi32(static_cast<int>(weights[2 * p] | (weights[2 * p + 1] << 16)));
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(static_cast<int>(weightSum / 2));
    const __m128i reciprocal = _mm_set1_epi32(static_cast<int>(AverageReciprocal(weightSum)));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i lo = zero;
        __m128i hi = zero;
        for (std::uint32_t p = 0; p < pairs; ++p) {
            const std::uint8_t* a = held + 2 * p * stride + i;
            const __m128i va = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero);
            const __m128i vb =
                2 * p + 1 < count
                    ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + stride)), zero)
                    : zero;
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), pairWeights[p]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), pairWeights[p]));
        }
        const __m128i words = _mm_packs_epi32(Divide(lo, half, reciprocal), Divide(hi, half, reciprocal));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    if (i < n) {
        CombineRowsScalar(held + i, stride, n - i, count, firstWeight, lastWeight, weightSum, scratch, out + i);
    }
}

}  // namespace quilvane
#endif
