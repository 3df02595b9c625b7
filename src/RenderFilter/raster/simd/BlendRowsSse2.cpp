// SSE2 body of the row blend (scalar reference: BlendRowsScalar).
#include <cstring>

#include "RenderFilter/raster/simd/Sse2Kernels.h"

#if QV_RASTER_SSE2
namespace quilvane {

namespace {

inline __m128i BlendBlock(const std::uint8_t* a, const std::uint8_t* b, __m128i wa, __m128i wb, __m128i round) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, round), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, round), 8);
    return _mm_packus_epi16(lo, hi);
}

}  // namespace

// The first block is stored unaligned; the stores after it start at the next 16-byte
// boundary of the output row. The final partial block is computed whole into a local block
// and only its valid bytes are copied out.
void BlendRowsSse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n,
                   std::int32_t w) noexcept
{
    if (n == 0) {
        return;
    }
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i round = _mm_set1_epi16(128);
    std::size_t i = 0;
    if (n >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), BlendBlock(a, b, wa, wb, round));
        i = 16 - (reinterpret_cast<std::uintptr_t>(out) & 15u);
        for (; i + 16 <= n; i += 16) {
            _mm_store_si128(reinterpret_cast<__m128i*>(out + i), BlendBlock(a + i, b + i, wa, wb, round));
        }
    }
    if (i < n) {
        alignas(16) std::uint8_t block[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(block), BlendBlock(a + i, b + i, wa, wb, round));
        std::memcpy(out + i, block, n - i);
    }
}

}  // namespace quilvane
#endif
