#include "RenderFilter/raster/BlendRows.h"

#include <cassert>
#include <cstring>

#include "RenderFilter/raster/SimdSupport.h"

#if defined(QV_HAVE_SSE2)
#include <emmintrin.h>
#endif

namespace quilvane {

// The sum b w + a (256 - w) + 128 is at most 255 x 256 + 128 and so fits 16 unsigned bits,
// which lets the SIMD path multiply in 16-bit lanes and shift logically: both paths floor
// the same exact value and give identical bytes.
void BlendRowsScalar(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                     std::size_t n, std::int32_t w) noexcept
{
    const std::uint32_t wb = static_cast<std::uint32_t>(w);
    const std::uint32_t wa = 256u - wb;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>((b[i] * wb + a[i] * wa + 128u) >> 8);
    }
}

#if defined(QV_HAVE_SSE2)
namespace {

inline __m128i BlendBlock(const std::uint8_t* a, const std::uint8_t* b, __m128i wa, __m128i wb,
                          __m128i round) noexcept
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
#endif

// The first block is stored unaligned; the stores after it start at the next 16-byte
// boundary of the output row. The final partial block is computed whole into a local block
// and only its valid bytes are copied out.
void BlendRowsSimd(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                   std::size_t n, std::int32_t w) noexcept
{
#if defined(QV_HAVE_SSE2)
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
            _mm_store_si128(reinterpret_cast<__m128i*>(out + i),
                            BlendBlock(a + i, b + i, wa, wb, round));
        }
    }
    if (i < n) {
        alignas(16) std::uint8_t block[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(block), BlendBlock(a + i, b + i, wa, wb, round));
        std::memcpy(out + i, block, n - i);
    }
#else
    BlendRowsScalar(a, b, out, n, w);
#endif
}

void BlendRows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n,
               std::int32_t w) noexcept
{
    assert(w >= 0 && w <= 256);
    if (SimdFlag() && SimdPathOverride() == SimdPath::Automatic) {
        BlendRowsSimd(a, b, out, n, w);
    } else {
        BlendRowsScalar(a, b, out, n, w);
    }
}

}  // namespace quilvane
