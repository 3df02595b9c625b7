#include "RenderFilter/raster/BitmapScaleRIENN.h"

#include "RenderFilter/raster/SeparableScaler.h"

namespace quilvane {

namespace {

// Takes the nearer neighbour; the weight only picks a side, through a mask, so the row loops
// have no data-dependent branch. Exact doubling replicates.
struct NearestRule {
    static std::uint8_t PixelWeight(std::int32_t w) noexcept { return SelectMask(w); }
    static std::uint8_t Mix(std::uint8_t left, std::uint8_t right, std::uint8_t mask) noexcept
    {
        return Select(left, right, mask);
    }

    template <int C>
    static void DoubleRow(const RowPlan& plan, const std::uint8_t* __restrict src, std::uint8_t* __restrict dst)
    {
        assert(plan.dw == plan.sw * 2 && "dw == sw * 2");
        for (std::uint32_t i = 0; i < plan.sw; ++i, src += C, dst += 2 * C) {
            std::memcpy(dst, src, C);
            std::memcpy(dst + C, src, C);
        }
    }

    static void MixRows(const RasterKernels&, const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* out,
                        std::size_t n, std::int32_t w) noexcept
    {
        std::memcpy(out, w < 128 ? upper : lower, n);
    }

    // Between rows a and b the doubled image holds a, then b.
    static void DoubleRows(const RasterKernels&, const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                           std::uint8_t* first, std::uint8_t* second) noexcept
    {
        std::memcpy(first, a, n);
        std::memcpy(second, b, n);
    }

    static std::size_t RowBufferBytes(std::size_t n) noexcept { return n; }
};

}  // namespace

int BitmapScaleRIENN::Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh) const
{
    return ScaleSeparably<NearestRule>(img, ow, oh);
}

}  // namespace quilvane
