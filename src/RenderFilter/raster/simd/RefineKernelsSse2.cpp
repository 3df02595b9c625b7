// SSE2 bodies of the smoothing refinement's kernels (scalar references: RefineKernels.h).
#include "RenderFilter/raster/RefineKernels.h"
#include "RenderFilter/raster/simd/Sse2Kernels.h"

#if QV_RASTER_SSE2
namespace quilvane {

namespace {

using refine::DecisionSample;

// One channel at a time: each used tap's value is broadcast and multiplied into the 16
// cells' weights in two 16-bit vectors.
template <int C>
void AccumulateQuad(int code, const std::int32_t* const* S, std::int32_t* const* B) noexcept
{
    // The set lists just the taps this code uses, each with its own row of 16 cell weights, so the
    // work grows with set.count and not with the 16 positions a tap can have.
    const TapMajorSet& set = TapMajorWeightsForCode(code);
    for (int ch = 0; ch < C; ++ch) {
        __m128i upper = _mm_setzero_si128();
        __m128i lower = _mm_setzero_si128();
        for (int k = 0; k < set.count; ++k) {
            // A tap numbers a sample in a 4 by 4 grid, row first: tap 6 reads S[1] at pixel 2,
            // offset 2 * C + ch. The sample is cut to 16 bits, so it must fit a signed short.
            const int tap = set.tap[k];
            const __m128i v = _mm_set1_epi16(static_cast<short>(S[tap / 4][(tap % 4) * C + ch]));
            // These aligned loads need set.weight[k] on a 16-byte boundary; its first eight
            // weights serve cell rows 0 and 1, the other eight rows 2 and 3.
            upper = _mm_add_epi16(upper,
                                  _mm_mullo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(set.weight[k])), v));
            lower = _mm_add_epi16(
                lower, _mm_mullo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(set.weight[k] + 8)), v));
        }
        // Lane sums wrap modulo 65536, so a passing overflow cancels out as long as the final
        // total fits a signed short: 30000 + 10000 - 20000 goes through -25536 and still ends at
        // 20000.
        alignas(16) std::int16_t cells[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(cells), upper);
        _mm_store_si128(reinterpret_cast<__m128i*>(cells + 8), lower);
        for (int I = 0; I < 4; ++I) {
            std::int32_t* row = B[I] + ch;
            for (int J = 0; J < 4; ++J) {
                // Totals are added to what B already holds, so the caller must have set those
                // cells beforehand.
                row[J * C] += cells[I * 4 + J];
            }
        }
    }
}

// The decision samples of pixels 0 .. 16, widened to 16 bits: grey rows are read in place,
// colour rows give up their samples to a small local block.
template <int C, bool Textured>
std::uint32_t CandidateMask16(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t T,
                              std::int32_t halfT) noexcept
{
    // Sixteen positions need 17 pixels, because each compares a pixel column with the one to its
    // right. The last load starts at index 9 and ends at 16, the last entry filled.
    alignas(16) std::int16_t t[24], b[24];
    if constexpr (C != 1) {
        for (std::uint32_t p = 0; p <= 16; ++p) {
            const std::size_t i = static_cast<std::size_t>(p) * C + DecisionSample(C);
            t[p] = top[i];
            b[p] = bottom[i];
        }
    }
    auto widened = [&](const std::uint8_t* row, const std::int16_t* local, int offset) {
        if constexpr (C == 1) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset));
            return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
        } else {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(local + offset));
        }
    };
    std::uint32_t mask = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i tl = widened(top, t, 8 * half), tr = widened(top, t, 8 * half + 1);
        const __m128i bl = widened(bottom, b, 8 * half), br = widened(bottom, b, 8 * half + 1);
        // Sums reach 510 and differences stay within 255 of zero, so everything derived below (at
        // most 1020) fits signed 16-bit lanes.
        const __m128i sumL = _mm_add_epi16(tl, bl), sumR = _mm_add_epi16(tr, br);
        const __m128i diffL = _mm_sub_epi16(tl, bl), diffR = _mm_sub_epi16(tr, br);
        auto absolute = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
        const __m128i magnitude =
            _mm_add_epi16(absolute(_mm_sub_epi16(sumL, sumR)), absolute(_mm_add_epi16(diffL, diffR)));
        // Catches diagonal patterns that magnitude misses: top 10, 0 over bottom 0, 10 gives
        // magnitude 0 but saddle 20.
        const __m128i saddle = absolute(_mm_sub_epi16(diffL, diffR));
        // Both tests are strict, so a value equal to its threshold already makes the position a
        // candidate. T and halfT must fit a signed short.
        __m128i flat = _mm_and_si128(_mm_cmplt_epi16(magnitude, _mm_set1_epi16(static_cast<short>(T))),
                                     _mm_cmplt_epi16(saddle, _mm_set1_epi16(static_cast<short>(halfT))));
        if constexpr (Textured) {
            auto within = [](__m128i v, short lo, short hi) {
                return _mm_andnot_si128(
                    _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(lo)), _mm_cmpgt_epi16(v, _mm_set1_epi16(hi))),
                    _mm_set1_epi16(-1));
            };
            // Both bands include their ends. A position in either one loses its flat status even
            // below the thresholds: with T = 40, magnitude 30 and saddle 0 still set the bit.
            const __m128i faint = _mm_or_si128(within(magnitude, 25, 34), within(saddle, 50, 69));
            flat = _mm_andnot_si128(faint, flat);
        }
        // One bit per 16-bit lane: keep the even bits of the byte mask and compact them.
        const std::uint32_t quiet =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(flat, _mm_setzero_si128()))) & 0xFFu;
        // Bit i of quiet is lane i, so after inversion a set bit marks a candidate; the second
        // half fills bits 8 to 15.
        mask |= (~quiet & 0xFFu) << (8 * half);
    }
    return mask;
}

// Blocks advance by 16 pixels but read 17, so both rows must hold 16 * blocks + 1 pixels.
template <int C, bool Textured>
void CandidateMasksOf(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t blocks, std::int32_t T,
                      std::int32_t halfT, std::uint32_t* masks) noexcept
{
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::size_t first = static_cast<std::size_t>(16) * b * C;
        masks[b] = CandidateMask16<C, Textured>(top + first, bottom + first, T, halfT);
    }
}

}  // namespace

void AccumulateQuadSse2(int code, const std::int32_t* const* S, std::int32_t* const* B, std::uint32_t chan) noexcept
{
    if (chan == 1) {
        AccumulateQuad<1>(code, S, B);
    } else {
        AccumulateQuad<3>(code, S, B);
    }
}

void CandidateMasksSse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t blocks, std::uint32_t chan,
                        bool textured, std::int32_t T, std::int32_t halfT, std::uint32_t* masks) noexcept
{
    // Grey rows ignore textured, and a chan other than 1 is handled as three channels.
    if (chan == 1) {
        CandidateMasksOf<1, false>(top, bottom, blocks, T, halfT, masks);
    } else if (textured) {
        CandidateMasksOf<3, true>(top, bottom, blocks, T, halfT, masks);
    } else {
        CandidateMasksOf<3, false>(top, bottom, blocks, T, halfT, masks);
    }
}

void NonZeroMasksSse2(const std::uint8_t* bytes, std::uint32_t blocks, std::uint32_t* masks) noexcept
{
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * static_cast<std::size_t>(b)));
        // The compare flags zero bytes, hence the inversion; the mask then clears the upper 16
        // bits that inversion sets. Bit p stands for byte 16 * b + p.
        masks[b] = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
    }
}

}  // namespace quilvane
#endif
