// The separable scaler both BitmapScaleRIELI and BitmapScaleRIENN are: a horizontal pass per
// source row into a row buffer, then a vertical pass over pairs of those rows, both driven by
// the same fixed-point positions (ScalerPosition.h). What differs is the rule that turns two
// neighbours and a weight into a sample, given as a class:
//
//   Weight PixelWeight(int32_t w)                 the weight 0..256 in the form Mix wants
//   uint8_t Mix(uint8_t left, uint8_t right, Weight)
//   template <int C> void DoubleRow(plan, src, dst)   horizontal exact doubling
//   void MixRows(kernels, upper, lower, out, n, w)    vertical: a row between two rows
//   void DoubleRows(kernels, a, b, n, first, second)  vertical: the two rows between a and b
//   size_t RowBufferBytes(size_t n)                   a row buffer for n bytes
//
// Include this only from a scaler's source file: it defines its helpers in an unnamed
// namespace.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "RenderFilter/raster/RasterKernels.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "RenderFilter/raster/ScalerChecks.h"
#include "RenderFilter/raster/ScalerImage.h"
#include "RenderFilter/raster/ScalerPosition.h"

namespace quilvane {

namespace {

// Everything a horizontal pass needs, worked out once per call.
struct RowPlan {
    std::uint32_t sw;
    std::uint32_t dw;
    std::uint32_t chan;
    PassPosition pos;
    const RasterKernels* kernels;
};

using RowFunction = void (*)(const RowPlan&, const std::uint8_t*, std::uint8_t*);

template <class Rule>
struct HorizontalPass {
    // The accumulator holds the distance past the left pixel in units of 1/P of a pixel; when
    // it reaches P the pair moves one pixel on, the right one staying on the last pixel at the
    // end.
    template <int C>
    static void Reduce(const RowPlan& plan, const std::uint8_t* src, std::uint8_t* dst)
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
            const auto w = Rule::PixelWeight(PositionWeight(acc));
            for (int c = 0; c < C; ++c) {
                dst[c] = Rule::Mix(left[c], right[c], w);
            }
            acc += step;
            while (acc >= P) {
                advance();
                acc -= P;
            }
        }
    }

    // Starts with both neighbours on pixel 0, half a source pixel before its centre; each
    // output step is shorter than a source pixel, so the pair moves at most once per output
    // pixel.
    template <int C>
    static void Enlarge(const RowPlan& plan, const std::uint8_t* src, std::uint8_t* dst)
    {
        assert(plan.dw > plan.sw && "dw > sw");
        const std::uint64_t P = plan.pos.P;
        const std::uint64_t step = plan.pos.step;
        const std::uint8_t* lastPixel = src + static_cast<std::size_t>(plan.sw - 1) * C;
        const std::uint8_t* left = src;
        const std::uint8_t* right = src;
        std::uint64_t acc = plan.pos.EnlargementStart();
        for (std::uint32_t j = 0; j < plan.dw; ++j, dst += C) {
            const auto w = Rule::PixelWeight(PositionWeight(acc));
            for (int c = 0; c < C; ++c) {
                dst[c] = Rule::Mix(left[c], right[c], w);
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

    static void Copy(const RowPlan& plan, const std::uint8_t* src, std::uint8_t* dst)
    {
        std::memcpy(dst, src, static_cast<std::size_t>(plan.sw) * plan.chan);
    }

    template <RowFunction F1, RowFunction F2, RowFunction F3, RowFunction F4>
    static RowFunction ForChannels(std::uint32_t chan)
    {
        switch (chan) {
        case 1: return F1;
        case 2: return F2;
        case 3: return F3;
        default: return F4;
        }
    }

    // Decided once per call.
    static RowFunction Pick(const RowPlan& plan)
    {
        if (plan.dw == plan.sw * 2) {
            return ForChannels<&Rule::template DoubleRow<1>, &Rule::template DoubleRow<2>, &Rule::template DoubleRow<3>,
                               &Rule::template DoubleRow<4>>(plan.chan);
        }
        if (plan.dw > plan.sw) {
            return ForChannels<&Enlarge<1>, &Enlarge<2>, &Enlarge<3>, &Enlarge<4>>(plan.chan);
        }
        if (plan.dw < plan.sw) {
            return ForChannels<&Reduce<1>, &Reduce<2>, &Reduce<3>, &Reduce<4>>(plan.chan);
        }
        return &Copy;
    }
};

template <class Rule>
class VerticalPass {
public:
    VerticalPass(const ScalerImage& img, std::uint32_t ow, std::uint32_t oh, ScalerRowSource* rows,
                 const RasterKernels& kernels)
        : m_rows(rows), m_src(img.pixels), m_stride(img.stride), m_sh(img.height), m_dh(oh),
          m_rowBytes(static_cast<std::size_t>(ow) * img.chan),
          m_out(img.outPixels), m_plan{img.width, ow, img.chan, PassPosition::For(img.width, ow), &kernels},
          m_row(HorizontalPass<Rule>::Pick(m_plan))
    {}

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
    void MixRows(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t r, std::uint64_t acc) const
    {
        Rule::MixRows(*m_plan.kernels, upper, lower, OutRow(r), m_rowBytes, PositionWeight(acc));
    }

    bool AllocateBuffers()
    {
        const std::size_t bytes = Rule::RowBufferBytes(m_rowBytes);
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
            Rule::DoubleRows(*m_plan.kernels, prev, cur, m_rowBytes, OutRow(2 * r - 1), OutRow(2 * r));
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
    void MoveOn(std::uint8_t*& upper, std::uint8_t*& lower, std::uint32_t& next) const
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
            MixRows(upper, lower, r, acc);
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
            MixRows(upper, lower, r, acc);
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

// The scalers' common entry: checks the request, runs both passes and sets the size fields.
// The source rows come from rows when it is given, else from img->pixels.
template <class Rule>
int ScaleSeparably(ScalerImage* img, std::int32_t ow, std::int32_t oh, ScalerRowSource* rows = nullptr)
{
    if (!ScalerRequestIsValid(img, ow, oh)) {
        return -1;
    }
    VerticalPass<Rule> pass(*img, static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh), rows,
                            ActiveRasterKernels());
    const int result = pass.Run();
    img->width = static_cast<std::uint32_t>(ow);
    img->height = static_cast<std::uint32_t>(oh);
    img->outStride = static_cast<std::uint32_t>(ow) * img->chan;
    return result;
}

}  // namespace

}  // namespace quilvane
