/*
 * Scalar kernel entries that turn run-time arguments into the template parameters of the inline
 * bodies in the header. The channel count and texture flag are tested once per call, outside the
 * loops. The mask kernels write one word per block of 16, with bit k standing for item k.
 */
#include "RenderFilter/raster/RefineKernels.h"

namespace quilvane::refine {

void AccumulateQuadScalar(int code, const std::int32_t* const* S, std::int32_t* const* B, std::uint32_t chan) noexcept
{
    if (chan == 1) {
        AccumulateQuad<1>(code, S, B);
    } else {
        AccumulateQuad<3>(code, S, B);
    }
}

namespace {

template <int C, bool Textured>
void CandidateMasksOf(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t blocks, std::int32_t T,
                      std::int32_t halfT, std::uint32_t* masks)
{
    for (std::uint32_t b = 0; b < blocks; ++b) {
        // Block 2 of a colour row starts at byte 96. Its last quad also reads the pixel after the
        // block, so the rows must extend one pixel past the final block.
        const std::size_t first = static_cast<std::size_t>(16) * b * C;
        masks[b] = CandidateMask<C, Textured>(top + first, bottom + first, 16, T, halfT);
    }
}

}  // namespace

void CandidateMasksScalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t blocks, std::uint32_t chan,
                          bool textured, std::int32_t T, std::int32_t halfT, std::uint32_t* masks) noexcept
{
    // Grey input ignores the textured flag.
    if (chan == 1) {
        CandidateMasksOf<1, false>(top, bottom, blocks, T, halfT, masks);
    } else if (textured) {
        CandidateMasksOf<3, true>(top, bottom, blocks, T, halfT, masks);
    } else {
        CandidateMasksOf<3, false>(top, bottom, blocks, T, halfT, masks);
    }
}

void NonZeroMasksScalar(const std::uint8_t* bytes, std::uint32_t blocks, std::uint32_t* masks) noexcept
{
    for (std::uint32_t b = 0; b < blocks; ++b) {
        std::uint32_t mask = 0;
        for (int k = 0; k < 16; ++k) {
            mask |= static_cast<std::uint32_t>(bytes[16 * b + k] != 0) << k;
        }
        masks[b] = mask;
    }
}

}  // namespace quilvane::refine
