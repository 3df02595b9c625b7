/*
 * Supplies the linear blending steps that the shared separable scaler uses for pixels and rows,
 * and runs that scaler over a whole image or over rows fetched on demand.
 */
#include "RenderFilter/raster/BitmapScaleRIELI.h"

#include "RenderFilter/raster/BlendRows.h"
#include "RenderFilter/raster/SeparableScaler.h"

namespace quilvane {

namespace {

// Blends the two neighbours by the weight; exact doubling takes the quarter-weight kernels.
struct LinearRule {
    // The weight stays numeric because Mix blends by its full value; the nearest-neighbour rule
    // turns it into a side mask at this point.
    static std::int32_t PixelWeight(std::int32_t w) noexcept { return w; }
    static std::uint8_t Mix(std::uint8_t left, std::uint8_t right, std::int32_t w) noexcept
    {
        return Interpolate(left, right, w);
    }

    template <int C>
    static void DoubleRow(const RowPlan& plan, const std::uint8_t* src, std::uint8_t* dst)
    {
        assert(plan.dw == plan.sw * 2 && "dw == sw * 2");
        plan.kernels->doubleRow(src, plan.sw, plan.chan, dst);
    }

    static void MixRows(const RasterKernels& k, const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* out,
                        std::size_t n, std::int32_t w) noexcept
    {
        k.blendRows(upper, lower, out, n, w);
    }

    // Both new rows between a and b come from one call, first being the one nearer a and second
    // the one nearer b.
    static void DoubleRows(const RasterKernels& k, const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                           std::uint8_t* first, std::uint8_t* second) noexcept
    {
        k.blendQuarterRows(a, b, n, first, second);
    }

    // The SIMD blend reads whole blocks past the row's end.
    static std::size_t RowBufferBytes(std::size_t n) noexcept { return BlendRowBufferBytes(n); }
};

}  // namespace

int BitmapScaleRIELI::Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh) const
{
    return ScaleSeparably<LinearRule>(img, ow, oh);
}

// A row source may reuse one buffer for all its rows, so a row must be finished with before the
// next one is requested.
int BitmapScaleRIELI::Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh, ScalerRowSource* rows) const
{
    return ScaleSeparably<LinearRule>(img, ow, oh, rows);
}

}  // namespace quilvane
