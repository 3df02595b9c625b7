// SSE2 bodies of the doubling and sharpening row kernels (scalar references: RowKernels.h).
#include <cstring>

#include "RenderFilter/raster/RowKernels.h"
#include "RenderFilter/raster/WrappingArithmetic.h"
#include "RenderFilter/raster/simd/Sse2Kernels.h"

#if QV_RASTER_SSE2
namespace quilvane {

namespace {

struct QuarterPair {
    __m128i lo;  // (3a + b + 2) >> 2 for 16 samples
    __m128i hi;  // (a + 3b + 2) >> 2
};

// With m = avg(a, b) (rounding up), avg(a, m) is (3a + b + 2) >> 2 except that it is one too
// high exactly when a ^ b and a ^ m are both odd; the same holds for b. All in byte lanes.
inline QuarterPair Quarters(const std::uint8_t* a, const std::uint8_t* b) noexcept
{
    const __m128i one = _mm_set1_epi8(1);
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i m = _mm_avg_epu8(va, vb);
    const __m128i odd = _mm_and_si128(_mm_xor_si128(va, vb), one);
    const __m128i lo = _mm_sub_epi8(_mm_avg_epu8(va, m), _mm_and_si128(odd, _mm_xor_si128(va, m)));
    const __m128i hi = _mm_sub_epi8(_mm_avg_epu8(vb, m), _mm_and_si128(odd, _mm_xor_si128(vb, m)));
    return {lo, hi};
}

}  // namespace

// Grey rows interleave 16 low and 16 high results per step; colour rows take five pixels
// per step and place each 3-byte result with a 4-byte store whose spare byte the next store
// overwrites. The ends of the row go through the scalar rule.
void DoubleRowSse2(const std::uint8_t* src, std::uint32_t sw, std::uint32_t chan, std::uint8_t* dst) noexcept
{
    if (chan != 1 && chan != 3) {
        DoubleRowScalar(src, sw, chan, dst);
        return;
    }
    std::memcpy(dst, src, chan);
    std::size_t i = 1;  // next source pixel whose pair of outputs is still to be written
    if (chan == 1) {
        for (; i + 16 <= sw; i += 16) {
            const QuarterPair q = Quarters(src + i - 1, src + i);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i - 1), _mm_unpacklo_epi8(q.lo, q.hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 15), _mm_unpackhi_epi8(q.lo, q.hi));
        }
    } else {
        alignas(16) std::uint8_t lo[16], hi[16];
        for (; i + 6 <= sw; i += 5) {
            const QuarterPair q = Quarters(src + 3 * (i - 1), src + 3 * i);
            _mm_store_si128(reinterpret_cast<__m128i*>(lo), q.lo);
            _mm_store_si128(reinterpret_cast<__m128i*>(hi), q.hi);
            std::uint8_t* out = dst + (2 * i - 1) * 3;
            for (int p = 0; p < 5; ++p, out += 6) {
                std::memcpy(out, lo + 3 * p, 4);
                std::memcpy(out + 3, hi + 3 * p, 4);
            }
        }
    }
    DoublePixelsFrom(i, src, sw, chan, dst);
}

void BlendQuarterRowsSse2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint8_t* quarter,
                          std::uint8_t* threeQuarters) noexcept
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const QuarterPair q = Quarters(a + i, b + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(quarter + i), q.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(threeQuarters + i), q.hi);
    }
    BlendQuarterRowsScalar(a + i, b + i, n - i, quarter + i, threeQuarters + i);
}

// The Laplacian fits 16-bit lanes; one multiply-add of the pairs (lap, C) x (k, 1024) gives
// the exact 32-bit sum, and the saturating packs limit it as the scalar rule does (the
// shifted sum never leaves the 16-bit range).
void SharpenRowSse2(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, std::size_t n,
                    std::uint32_t chan, std::int32_t k, std::uint8_t* out) noexcept
{
    if (n < 2 * static_cast<std::size_t>(chan) + 16) {
        SharpenRowScalar(up, row, down, n, chan, k, out);
        return;
    }
    std::memcpy(out, row, chan);
    const __m128i zero = _mm_setzero_si128();
    const __m128i factors = _mm_set_epi16(1024, static_cast<short>(k), 1024, static_cast<short>(k), 1024,
                                          static_cast<short>(k), 1024, static_cast<short>(k));
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto eight = [&](__m128i l, __m128i r, __m128i u, __m128i d, __m128i c) {
        const __m128i lap =
            _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(u, d)), _mm_slli_epi16(c, 2));
        const __m128i a = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(lap, c), factors), 10);
        const __m128i b = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(lap, c), factors), 10);
        return _mm_packs_epi32(a, b);
    };
    std::size_t i = chan;
    for (; i + 16 + chan <= n; i += 16) {
        const __m128i l = load(row + i - chan), r = load(row + i + chan), u = load(up + i), d = load(down + i),
                      c = load(row + i);
        const __m128i lo = eight(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(u, zero),
                                 _mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i hi = eight(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(u, zero),
                                 _mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    for (; i + chan < n; ++i) {
        const std::int32_t C = row[i];
        const std::int32_t lap = row[i - chan] + row[i + chan] + up[i] + down[i] - 4 * C;
        out[i] = wrap::ClampToByte((lap * k + 1024 * C) >> 10);
    }
    std::memcpy(out + n - chan, row + n - chan, chan);
}

}  // namespace quilvane
#endif
