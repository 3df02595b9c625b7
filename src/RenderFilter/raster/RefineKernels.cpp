#include "RenderFilter/raster/RefineKernels.h"

namespace quilvane::refine {

void AccumulateQuadScalar(int code, const std::int32_t* const* S, std::int32_t* const* B,
                          std::uint32_t chan) noexcept
{
    if (chan == 1) {
        AccumulateQuad<1>(code, S, B);
    } else {
        AccumulateQuad<3>(code, S, B);
    }
}

std::uint32_t CandidateMask16Scalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t chan,
                                    bool textured, std::int32_t T, std::int32_t halfT) noexcept
{
    if (chan == 1) {
        return CandidateMask<1, false>(top, bottom, 16, T, halfT);
    }
    return textured ? CandidateMask<3, true>(top, bottom, 16, T, halfT)
                    : CandidateMask<3, false>(top, bottom, 16, T, halfT);
}

std::uint32_t NonZeroBytes16Scalar(const std::uint8_t* bytes) noexcept
{
    std::uint32_t mask = 0;
    for (int k = 0; k < 16; ++k) {
        mask |= static_cast<std::uint32_t>(bytes[k] != 0) << k;
    }
    return mask;
}

}  // namespace quilvane::refine
