#include "RenderFilter/raster/BitmapScaleRIENN.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <utility>

#include "RenderFilter/raster/RasterMemory.h"
#include "RenderFilter/raster/ScalerChecks.h"
#include "RenderFilter/raster/ScalerPosition.h"

namespace quilvane {

namespace {

struct RowPlan {
    std::uint32_t sw;
    std::uint32_t dw;
    std::uint32_t chan;
    PassPosition pos;
};

using RowFunction = void (*)(const RowPlan&, const std::uint8_t*, std::uint8_t*);

template <int C>
void DoubleRow(const RowPlan& plan, const std::uint8_t* __restrict src, std::uint8_t* __restrict dst)
{
    assert(plan.dw == plan.sw * 2 && "dw == sw * 2");
    for (std::uint32_t i = 0; i < plan.sw; ++i, src += C, dst += 2 * C) {
        std::memcpy(dst, src, C);
        std::memcpy(dst + C, src, C);
    }
}

// The positions are those of the linear scaler; the weight only picks a side, through a
// mask, so the loop has no data-dependent branch.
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
        const std::uint8_t mask = SelectMask(PositionWeight(acc));
        for (int c = 0; c < C; ++c) {
            dst[c] = Select(left[c], right[c], mask);
        }
        acc += step;
        while (acc >= P) {
            advance();
            acc -= P;
        }
    }
}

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
        const std::uint8_t mask = SelectMask(PositionWeight(acc));
        for (int c = 0; c < C; ++c) {
            dst[c] = Select(left[c], right[c], mask);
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

template <RowFunction F1, RowFunction F2, RowFunction F3, RowFunction F4>
RowFunction ForChannels(std::uint32_t chan)
{
    switch (chan) {
    case 1: return F1;
    case 2: return F2;
    case 3: return F3;
    default: return F4;
    }
}

RowFunction PickRowFunction(const RowPlan& plan)
{
    if (plan.dw == plan.sw * 2) {
        return ForChannels<DoubleRow<1>, DoubleRow<2>, DoubleRow<3>, DoubleRow<4>>(plan.chan);
    }
    if (plan.dw > plan.sw) {
        return ForChannels<EnlargeRow<1>, EnlargeRow<2>, EnlargeRow<3>, EnlargeRow<4>>(plan.chan);
    }
    if (plan.dw < plan.sw) {
        return ForChannels<ReduceRow<1>, ReduceRow<2>, ReduceRow<3>, ReduceRow<4>>(plan.chan);
    }
    return &CopyRow;
}

class VerticalPass {
public:
    VerticalPass(const ScalerImage& img, std::uint32_t ow, std::uint32_t oh)
        : m_src(img.pixels), m_stride(img.stride), m_sh(img.height), m_dh(oh),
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
        assert(m_sh == m_dh && "sh == dh");
        for (std::uint32_t r = 0; r < m_dh; ++r) {
            Resample(r, OutRow(r));
        }
        return 0;
    }

private:
    const std::uint8_t* SourceRow(std::uint32_t y) const { return m_src + static_cast<std::size_t>(y) * m_stride; }
    std::uint8_t* OutRow(std::uint32_t y) const { return m_out + static_cast<std::size_t>(y) * m_rowBytes; }
    void Resample(std::uint32_t y, std::uint8_t* dst) const { m_row(m_plan, SourceRow(y), dst); }

    bool AllocateBuffers()
    {
        m_upper = RasterAllocate<std::uint8_t>(m_rowBytes);
        m_lower = RasterAllocate<std::uint8_t>(m_rowBytes);
        return m_upper && m_lower;
    }

    void CopyNearer(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t r,
                    std::uint64_t acc) const
    {
        std::memcpy(OutRow(r), PositionWeight(acc) < 128 ? upper : lower, m_rowBytes);
    }

    void MoveOn(std::uint8_t*& upper, std::uint8_t*& lower, std::uint32_t& next) const
    {
        std::swap(upper, lower);
        if (next < m_sh) {
            Resample(next++, lower);
        } else {
            std::memcpy(lower, upper, m_rowBytes);
        }
    }

    int Double()
    {
        assert(m_dh == m_sh * 2 && "dh == sh * 2");
        if (!AllocateBuffers()) {
            return -1;
        }
        for (std::uint32_t r = 0; r < m_sh; ++r) {
            Resample(r, m_upper.get());
            std::memcpy(OutRow(2 * r), m_upper.get(), m_rowBytes);
            std::memcpy(OutRow(2 * r + 1), m_upper.get(), m_rowBytes);
        }
        return 0;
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
            CopyNearer(upper, lower, r, acc);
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
            CopyNearer(upper, lower, r, acc);
            acc += pos.step;
            if (acc >= pos.P) {
                acc -= pos.P;
                MoveOn(upper, lower, next);
            }
        }
        return 0;
    }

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

int BitmapScaleRIENN::Scale(ScalerImage* img, std::int32_t ow, std::int32_t oh) const
{
    if (!ScalerRequestIsValid(img, ow, oh)) {
        return -1;
    }
    VerticalPass pass(*img, static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh));
    const int result = pass.Run();
    img->width = static_cast<std::uint32_t>(ow);
    img->height = static_cast<std::uint32_t>(oh);
    img->outStride = static_cast<std::uint32_t>(ow) * img->chan;
    return result;
}

}  // namespace quilvane
