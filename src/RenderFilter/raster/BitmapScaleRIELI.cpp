#include "RenderFilter/raster/BitmapScaleRIELI.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <utility>

#include "RenderFilter/raster/BlendRows.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "RenderFilter/raster/RowKernels.h"
#include "RenderFilter/raster/ScalerChecks.h"
#include "RenderFilter/raster/ScalerPosition.h"
#include "RenderFilter/raster/SimdSupport.h"

namespace quilvane {

namespace {

// Everything a horizontal pass needs, worked out once per call.
struct RowPlan {
    std::uint32_t sw;
    std::uint32_t dw;
    std::uint32_t chan;
    PassPosition pos;
};

using RowFunction = void (*)(const RowPlan&, const std::uint8_t*, std::uint8_t*);

// Quarter weights: see the row kernel, which also has the SIMD form.
void DoubleRowPass(const RowPlan& plan, const std::uint8_t* src, std::uint8_t* dst)
{
    assert(plan.dw == plan.sw * 2 && "dw == sw * 2");
    DoubleRow(src, plan.sw, plan.chan, dst);
}

// The accumulator holds the distance past the left pixel in units of 1/P of a pixel; when it
// reaches P the pair moves one pixel on, the right one staying on the last pixel at the end.
template <int C>
void ReduceRow(const RowPlan& plan, const std::uint8_t* src, std::uint8_t* dst)
{
    assert(plan.sw > plan.dw && "sw > dw");
    const std::uint64_t P = plan.pos.P;
    const std::uint64_t step = plan.pos.step;
    const std::uint8_t* lastPixel = src + static_cast<std::size_t>(plan.sw - 1) * C;
    const std::uint8_t* left = src;
    const std::uint8_t* right = src + C;
    auto advance = [&] {
        left = right;
        if (right != lastPixel) {
            right += C;
        }
    };
    std::uint64_t acc = plan.pos.ReductionStart();
    while (acc > P) {  // only for reductions by more than 3, outside the 32-bit range
        advance();
        acc -= P;
    }
    for (std::uint32_t j = 0; j < plan.dw; ++j, dst += C) {
        const std::int32_t w = PositionWeight(acc);
        for (int c = 0; c < C; ++c) {
            dst[c] = Interpolate(left[c], right[c], w);
        }
        acc += step;
        while (acc >= P) {
            advance();
            acc -= P;
        }
    }
}

// Starts with both neighbours on pixel 0, half a source pixel before its centre; each output
// step is shorter than a source pixel, so the pair moves at most once per output pixel.
template <int C>
void EnlargeRow(const RowPlan& plan, const std::uint8_t* src, std::uint8_t* dst)
{
    assert(plan.dw > plan.sw && "dw > sw");
    const std::uint64_t P = plan.pos.P;
    const std::uint64_t step = plan.pos.step;
    const std::uint8_t* lastPixel = src + static_cast<std::size_t>(plan.sw - 1) * C;
    const std::uint8_t* left = src;
    const std::uint8_t* right = src;
    std::uint64_t acc = plan.pos.EnlargementStart();
    for (std::uint32_t j = 0; j < plan.dw; ++j, dst += C) {
        const std::int32_t w = PositionWeight(acc);
        for (int c = 0; c < C; ++c) {
            dst[c] = Interpolate(left[c], right[c], w);
        }
        acc += step;
        if (acc >= P) {
            left = right;
            if (right != lastPixel) {
                right += C;
            }
            acc -= P;
        }
    }
}

void CopyRow(const RowPlan& plan, const std::uint8_t* src, std::uint8_t* dst)
{
    std::memcpy(dst, src, static_cast<std::size_t>(plan.sw) * plan.chan);
}

template <int C>
struct ReduceKernel {
    static constexpr RowFunction fn = &ReduceRow<C>;
};
template <int C>
struct EnlargeKernel {
    static constexpr RowFunction fn = &EnlargeRow<C>;
};

template <template <int> class Kernel>
RowFunction PickForChannels(std::uint32_t chan)
{
    switch (chan) {
    case 1: return Kernel<1>::fn;
    case 2: return Kernel<2>::fn;
    case 3: return Kernel<3>::fn;
    default: return Kernel<4>::fn;
    }
}

// Horizontal dispatch, decided once per call.
RowFunction PickRowFunction(const RowPlan& plan)
{
    if (plan.dw == plan.sw * 2) {
        return &DoubleRowPass;
    }
    if (plan.dw > plan.sw) {
        return PickForChannels<EnlargeKernel>(plan.chan);
    }
    if (plan.dw < plan.sw) {
        return PickForChannels<ReduceKernel>(plan.chan);
    }
    return &CopyRow;
}

class VerticalPass {
public:
    VerticalPass(const ScalerImage& img, std::uint32_t ow, std::uint32_t oh, ScalerRowSource* rows)
        : m_rows(rows), m_src(img.pixels), m_stride(img.stride), m_sh(img.height), m_dh(oh),
          m_rowBytes(static_cast<std::size_t>(ow) * img.chan), m_out(img.outPixels),
          m_plan{img.width, ow, img.chan, PassPosition::For(img.width, ow)},
          m_row(PickRowFunction(m_plan))
    {
    }

    int Run()
    {
        if (m_dh == m_sh * 2) {
            return Double();
        }
        if (m_dh > m_sh) {
            return Enlarge();
        }
        if (m_dh < m_sh) {
            return Reduce();
        }
        SameHeight();
        return 0;
    }

private:
    // Every pass asks for each source row once, in increasing order, and is done with it
    // before it asks for the next.
    const std::uint8_t* SourceRow(std::uint32_t y) const
    {
        return m_rows != nullptr ? m_rows->Row(y) : m_src + static_cast<std::size_t>(y) * m_stride;
    }
    std::uint8_t* OutRow(std::uint32_t y) const { return m_out + static_cast<std::size_t>(y) * m_rowBytes; }
    void Resample(std::uint32_t y, std::uint8_t* dst) const { m_row(m_plan, SourceRow(y), dst); }

    bool AllocateBuffers()
    {
        const std::size_t bytes = BlendRowBufferBytes(m_rowBytes);
        m_upper = RasterAllocate<std::uint8_t>(bytes);
        m_lower = RasterAllocate<std::uint8_t>(bytes);
        return m_upper && m_lower;
    }

    int Double()
    {
        assert(m_dh == m_sh * 2 && "dh == sh * 2");
        if (!AllocateBuffers()) {
            return -1;
        }
        std::uint8_t* prev = m_upper.get();
        std::uint8_t* cur = m_lower.get();
        Resample(0, prev);
        std::memcpy(OutRow(0), prev, m_rowBytes);
        for (std::uint32_t r = 1; r < m_sh; ++r) {
            Resample(r, cur);
            BlendQuarterRows(prev, cur, m_rowBytes, OutRow(2 * r - 1), OutRow(2 * r));
            std::swap(prev, cur);
        }
        std::memcpy(OutRow(2 * m_sh - 1), prev, m_rowBytes);
        return 0;
    }

    void SameHeight()
    {
        assert(m_sh == m_dh && "sh == dh");
        for (std::uint32_t r = 0; r < m_dh; ++r) {
            Resample(r, OutRow(r));
        }
    }

    // Moving on by one source row: the lower row becomes the upper one and the freed buffer
    // takes the next source row; past the last row it holds the last row again.
    void MoveOn(std::uint8_t*& upper, std::uint8_t*& lower, std::uint32_t& next)
    {
        std::swap(upper, lower);
        if (next < m_sh) {
            Resample(next++, lower);
        } else {
            std::memcpy(lower, upper, m_rowBytes);
        }
    }

    int Reduce()
    {
        assert(m_sh > m_dh && "sh > dh");
        if (!AllocateBuffers()) {
            return -1;
        }
        const PassPosition pos = PassPosition::For(m_sh, m_dh);
        std::uint8_t* upper = m_upper.get();
        std::uint8_t* lower = m_lower.get();
        Resample(0, upper);
        Resample(1, lower);
        std::uint32_t next = 2;
        std::uint64_t acc = pos.ReductionStart();
        while (acc > pos.P) {  // reductions by more than 3 only
            MoveOn(upper, lower, next);
            acc -= pos.P;
        }
        for (std::uint32_t r = 0; r < m_dh; ++r) {
            BlendRows(upper, lower, OutRow(r), m_rowBytes, PositionWeight(acc));
            acc += pos.step;
            while (acc >= pos.P) {
                acc -= pos.P;
                MoveOn(upper, lower, next);
            }
        }
        return 0;
    }

    int Enlarge()
    {
        assert(m_dh > m_sh && "dh > sh");
        if (!AllocateBuffers()) {
            return -1;
        }
        const PassPosition pos = PassPosition::For(m_sh, m_dh);
        std::uint8_t* upper = m_upper.get();
        std::uint8_t* lower = m_lower.get();
        Resample(0, upper);
        std::memcpy(lower, upper, m_rowBytes);
        std::uint32_t next = 1;
        std::uint64_t acc = pos.EnlargementStart();
        for (std::uint32_t r = 0; r < m_dh; ++r) {
            BlendRows(upper, lower, OutRow(r), m_rowBytes, PositionWeight(acc));
            acc += pos.step;
            if (acc >= pos.P) {
                acc -= pos.P;
                MoveOn(upper, lower, next);
            }
        }
        return 0;
    }

    ScalerRowSource* m_rows;
    const std::uint8_t* m_src;
    std::uint32_t m_stride;
    std::uint32_t m_sh;
    std::uint32_t m_dh;
    std::size_t m_rowBytes;
    std::uint8_t* m_out;
    RowPlan m_plan;
    RowFunction m_row;
    RasterBuffer<std::uint8_t> m_upper;
    RasterBuffer<std::uint8_t> m_lower;
};

}  // namespace

int BitmapScaleRIELI::Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh) const
{
    return Scale(img, ow, oh, nullptr);
}

int BitmapScaleRIELI::Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh, ScalerRowSource* rows) const
{
    if (!ScalerRequestIsValid(img, ow, oh)) {
        return -1;
    }
    RefreshSimdFlag();
    VerticalPass pass(*img, static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh), rows);
    const int result = pass.Run();
    img->width = static_cast<std::uint32_t>(ow);
    img->height = static_cast<std::uint32_t>(oh);
    img->outStride = static_cast<std::uint32_t>(ow) * img->chan;
    return result;
}

}  // namespace quilvane
