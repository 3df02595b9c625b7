// Edge-directed refinement of the smoothing upscaler (BitmapUpscaler::Smooth2x).
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "RenderFilter/raster/BitmapUpscaler.h"
#include "RenderFilter/raster/EdgeAngle.h"
#include "RenderFilter/raster/ImageAnalysis.h"
#include "RenderFilter/raster/QuadWeights.h"
#include "RenderFilter/raster/RasterKernels.h"
#include "RenderFilter/raster/RefineKernels.h"
#include "RenderFilter/raster/WrappingArithmetic.h"

namespace quilvane {

namespace {

constexpr std::int32_t kTextureSharpening = -204;  // the rule with gamma 1.8

// Sharpening factor in units of 1/1024 for a gamma: 256 - 256 g in single precision, the
// rounding addition in double precision, truncated.
std::int32_t SharpeningForGamma(double gamma)
{
    const float f = 256.0f - 256.0f * static_cast<float>(gamma);
    return static_cast<std::int32_t>(std::trunc(static_cast<double>(f) + 0.5));
}

// Corner class by pattern (bit 8: TL, 4: TR, 2: BL, 1: BR at or above the mean). Pattern 0
// cannot occur and 15 only for quads too flat to be refined; both take the saddle class.
constexpr std::int32_t kCornerClass[16] = {48, 32, 80, 64, 96, 16, 48, 0, 0, 48, 16, 96, 64, 80, 32, 48};

using refine::Faint;
using refine::Flat;
using refine::Gradients;
using refine::QuadAt;

enum class Refiner { Column, NearColumn, Row, Diagonal };

// value div (50 n), truncating, for the counts 1..4 a pixel can reach; constant divisors
// let the compiler multiply instead of divide.
inline std::int32_t DivideByCount(std::int32_t value, std::int32_t n)
{
    switch (n) {
    case 1: return value / 50;
    case 2: return value / 100;
    case 3: return value / 150;
    default: return value / 200;
    }
}

// One refinement call: the window, blocks S and B and the counters of the working image.
class Refinement {
public:
    Refinement(SmoothingImage& img, std::uint32_t w, std::uint32_t h)
        : m_img(img), m_state(img.refine), m_w(w), m_h(h), m_c(img.chan),
          m_outRow(static_cast<std::size_t>(2) * w * img.chan)
    {
        for (int i = 0; i < 4; ++i) {
            m_S[i] = m_state.sharpened.get() + static_cast<std::size_t>(i) * m_state.sharpenedLength;
            m_B[i] = m_state.accum.get() + static_cast<std::size_t>(i) * m_state.accumLength;
        }
        m_current = m_state.counts.get();
        m_next = m_current + w;
    }

    template <int C, bool Textured>
    void Run()
    {
        for (std::uint32_t t = 0; t + 5 < m_h; ++t) {
            // The old current row becomes the next one and must start cleared.
            const bool oldCurrentCounted = m_currentCounted;
            std::swap(m_current, m_next);
            m_currentCounted = m_nextCounted;
            if (oldCurrentCounted) {
                std::memset(m_next, 0, m_w);
            }
            m_nextCounted = false;
            m_lastSharpenedX = 0;  // quads start at x = 2, so nothing follows on
            RefineRow<C, Textured>();
            RotateSharpened();
            Finalise(t + 2);
            SlideWindow();
            RotateAccumulators();
        }
    }

private:
    static constexpr int G(int C) { return refine::DecisionSample(C); }

    static bool IsEdge(const Gradients& g)
    {
        return std::abs(g.gx) + std::abs(g.gy) >= 100 || std::abs(g.saddle) >= 50;
    }

    const std::uint8_t* W(int i) const { return m_state.window[i]; }

    // Averages the handed-over angle with those of edge neighbours within 45 degrees of it,
    // then reads the direction off the average in the refiner's own frame.
    template <int C>
    std::int32_t Direction(Refiner kind, std::int32_t theta, std::uint32_t x) const
    {
        std::int32_t sum = theta;
        std::int32_t count = 1;
        const bool columnFrame = kind == Refiner::Column || kind == Refiner::NearColumn;
        auto consider = [&](const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t qx) {
            const Gradients g = QuadAt<C>(top, bottom, qx);
            if (!IsEdge(g)) {
                return;
            }
            const std::int32_t phi = columnFrame ? EdgeAngle(g.gx, g.gy) : EdgeAngle(g.gy, -g.gx);
            if (std::abs(theta - phi) < 8192) {
                sum += phi;
                ++count;
            }
        };
        const bool vertical = kind != Refiner::Row;
        const bool horizontal = kind != Refiner::Column;
        if (vertical) {
            consider(W(1), W(2), x);  // above
        }
        if (horizontal) {
            consider(W(2), W(3), x - 1);  // left
            consider(W(2), W(3), x + 1);  // right
        }
        if (vertical) {
            consider(W(3), W(4), x);  // below
        }
        const std::int32_t avg = sum / count;
        auto rowRule = [](std::int32_t a) {
            const std::int32_t v = a - 16384;
            if (v < -1024) {
                return a >> 12;
            }
            return v <= 1024 ? (a + 2048) >> 12 : (a + 4096) >> 12;
        };
        switch (kind) {
        case Refiner::NearColumn: {
            std::int32_t v = avg - 16384;
            if (v < 0) {
                v += 32768;
            }
            return (v + 2048) >> 12;
        }
        case Refiner::Row: return rowRule(avg);
        case Refiner::Diagonal: return (avg + 2048) >> 12;
        case Refiner::Column: {
            const std::int32_t d = rowRule(avg) - 4;
            return d < 0 ? d + 8 : d;
        }
        }
        return 0;
    }

    // Fills the entries of block S for pixels x - 1 .. x + 2 that are still 0. The values
    // are not limited to a byte: overshoot is what sharpens the refined edge.
    // Right after the same sharpening for quad x - 1, pixels x - 1 .. x + 1 are settled: each
    // entry is either kept or was computed as 0 by this very rule, which would give 0 again.
    // Only pixel x + 2 is then new.
    template <int C>
    void SharpenWindow(std::uint32_t x, std::int32_t k)
    {
        const bool follows = m_lastSharpenedX + 1 == x && m_lastSharpenedFactor == k;
        m_lastSharpenedX = x;
        m_lastSharpenedFactor = k;
        const std::uint32_t firstPixel = follows ? x + 2 : x - 1;
        for (int i = 0; i < 4; ++i) {
            m_touchedFirst[i] = std::min(m_touchedFirst[i], x - 1);
            m_touchedLast[i] = std::max(m_touchedLast[i], x + 2);
            const std::uint8_t* up = W(i);
            const std::uint8_t* row = W(i + 1);
            const std::uint8_t* down = W(i + 2);
            std::int32_t* S = m_S[i];
            for (std::uint32_t px = firstPixel; px <= x + 2; ++px) {
                for (int ch = 0; ch < C; ++ch) {
                    const std::size_t entry = static_cast<std::size_t>(px - 1) * C + ch;
                    if (S[entry] != 0) {
                        continue;
                    }
                    const std::size_t s = static_cast<std::size_t>(px) * C + ch;
                    const std::int32_t centre = row[s];
                    const std::int32_t lap = row[s - C] + row[s + C] + up[s] + down[s] - 4 * centre;
                    S[entry] = (lap * k + 1024 * centre) >> 10;
                }
            }
        }
    }

    template <int C>
    std::int32_t N(int i, int j, std::uint32_t x, int ch) const
    {
        return m_S[i][static_cast<std::size_t>(x - 2 + j) * C + ch];
    }

    template <int C>
    void AccumulateQuad(int code, std::uint32_t x)
    {
        const std::int32_t* S[4];
        std::int32_t* B[4];
        for (int i = 0; i < 4; ++i) {
            S[i] = m_S[i] + static_cast<std::size_t>(x - 2) * C;
            B[i] = m_B[i] + static_cast<std::size_t>(2 * x - 4) * C;
        }
        m_accumulateQuad(code, S, B, C);
    }

    template <int C>
    void AccumulateFlat(std::uint32_t x, int ch)
    {
        for (int I = 0; I < 4; ++I) {
            std::int32_t* B = m_B[I] + static_cast<std::size_t>(2 * x - 4) * C + ch;
            for (int J = 0; J < 4; ++J) {
                B[J * C] += 50 * N<C>(1 + I / 2, 1 + J / 2, x, ch);
            }
        }
    }

    void Count(std::uint32_t x)
    {
        m_currentCounted = m_nextCounted = true;
        ++m_current[x - 2];
        ++m_current[x - 1];
        ++m_next[x - 2];
        m_next[x - 1] = 1;
    }

    // Calm, faintly textured, grey-ish surroundings: every pixel of the quad has red at most
    // 5 above blue, and no other square of the neighbourhood is an edge.
    bool IsCalmTexture(std::uint32_t x) const
    {
        for (int r = 2; r <= 3; ++r) {
            for (std::uint32_t px = x; px <= x + 1; ++px) {
                const std::uint8_t* p = W(r) + static_cast<std::size_t>(px) * 3;
                if (p[2] - p[0] >= 6) {
                    return false;
                }
            }
        }
        for (int r = 1; r <= 3; ++r) {
            for (std::uint32_t qx = x - 1; qx <= x + 1; ++qx) {
                if (r == 2 && qx == x) {
                    continue;
                }
                const Gradients g = QuadAt<3>(W(r), W(r + 1), qx);
                if (std::abs(g.gx) + std::abs(g.gy) >= 100 || std::abs(g.saddle) >= 50) {
                    return false;
                }
            }
        }
        return true;
    }

    // The quads of the row in order of x. A cheap first look marks, 16 quads to a mask, the
    // ones that may need work (not flat, or on the texture path faintly textured); only those
    // get the full treatment, which tests them again exactly. Refining writes blocks S and B
    // only, never the rows the marks are read from, so a run of blocks is marked at once.
    template <int C, bool Textured>
    void RefineRow()
    {
        const std::uint32_t end = m_w - 3;  // one past the last quad's x
        const std::int32_t T = m_state.threshold;
        const std::int32_t halfT = m_state.halfThreshold;
        std::uint32_t masks[kBlocksPerCall];
        std::uint32_t x = 2;
        while (x + 16 <= end) {
            const std::uint32_t blocks = std::min(kBlocksPerCall, (end - x) / 16);
            const std::size_t first = static_cast<std::size_t>(x) * C;
            m_kernels.candidateMasks(W(2) + first, W(3) + first, blocks, C, Textured, T, halfT, masks);
            for (std::uint32_t b = 0; b < blocks; ++b, x += 16) {
                RefineMarked<C, Textured>(x, masks[b]);
            }
        }
        if (x < end) {
            const std::size_t first = static_cast<std::size_t>(x) * C;
            RefineMarked<C, Textured>(
                x, refine::CandidateMask<C, Textured>(W(2) + first, W(3) + first, end - x, T, halfT));
        }
    }

    template <int C, bool Textured>
    void RefineMarked(std::uint32_t x, std::uint32_t mask)
    {
        while (mask != 0) {
            const int q = std::countr_zero(mask);
            mask &= mask - 1;
            RefineQuad<C, Textured>(x + static_cast<std::uint32_t>(q));
        }
    }

    template <int C, bool Textured>
    void RefineQuad(std::uint32_t x)
    {
        const std::uint8_t* top = W(2);
        const std::uint8_t* bottom = W(3);
        const Gradients g = QuadAt<C>(top, bottom, x);
        const std::int32_t magnitude = std::abs(g.gx) + std::abs(g.gy);
        const std::int32_t saddle = std::abs(g.saddle);
        if (Flat(magnitude, saddle, m_state.threshold, m_state.halfThreshold)) {
            if constexpr (Textured) {
                if (Faint(magnitude, saddle) && IsCalmTexture(x)) {
                    SharpenWindow<C>(x, kTextureSharpening);
                    for (int ch = 0; ch < C; ++ch) {
                        AccumulateFlat<C>(x, ch);
                    }
                    Count(x);
                }
            }
            return;
        }
        const std::int32_t theta = EdgeAngle(g.gy, -g.gx);
        std::int32_t d = 0;
        switch ((theta + 2048) >> 12) {
        case 0: d = Direction<C>(Refiner::Column, theta + 16384, x); break;
        case 1: d = Direction<C>(Refiner::NearColumn, theta + 16384, x); break;
        case 4: d = Direction<C>(Refiner::Row, theta, x); break;
        case 7: d = Direction<C>(Refiner::NearColumn, (theta + 49152) % 65536, x); break;
        case 8: d = Direction<C>(Refiner::Column, (theta + 49152) % 65536, x); break;
        default: d = Direction<C>(Refiner::Diagonal, theta, x); break;
        }
        assert(d >= 0 && d <= 8);
        d = d < 0 ? 0 : (d > 8 ? 8 : d);
        const std::size_t i = static_cast<std::size_t>(x) * C + G(C);
        const std::int32_t TL = top[i], TR = top[i + C], BL = bottom[i], BR = bottom[i + C];
        const std::int32_t m = (TL + TR + BL + BR) >> 2;
        const int pattern = (TL >= m ? 8 : 0) + (TR >= m ? 4 : 0) + (BL >= m ? 2 : 0) + (BR >= m ? 1 : 0);
        const int code = kCornerClass[pattern] + d;
        SharpenWindow<C>(x, m_state.k2);
        AccumulateQuad<C>(code, x);
        Count(x);
    }

    // The old top row of block S becomes the bottom row; only the span that sharpening
    // touched holds values to clear.
    void RotateSharpened()
    {
        std::int32_t* oldest = m_S[0];
        if (m_touchedFirst[0] <= m_touchedLast[0]) {
            const std::size_t first = static_cast<std::size_t>(m_touchedFirst[0] - 1) * m_c;
            const std::size_t count = static_cast<std::size_t>(m_touchedLast[0] - m_touchedFirst[0] + 1) * m_c;
            std::memset(oldest + first, 0, count * sizeof(std::int32_t));
        }
        for (int i = 0; i < 3; ++i) {
            m_S[i] = m_S[i + 1];
            m_touchedFirst[i] = m_touchedFirst[i + 1];
            m_touchedLast[i] = m_touchedLast[i + 1];
        }
        m_S[3] = oldest;
        m_touchedFirst[3] = kUntouchedFirst;
        m_touchedLast[3] = 0;
    }

    // Finalising left rows 0 and 1 of block B all zero, so they become the cleared rows 2
    // and 3 without a pass of their own.
    void RotateAccumulators()
    {
        std::swap(m_B[0], m_B[2]);
        std::swap(m_B[1], m_B[3]);
    }

    // Each touched output sample becomes the mean of the quad results that cover it (each
    // result carries weight 50), truncated and limited to a byte.
    // Every accumulated entry belongs to a pixel with a count, so clearing the entries it
    // reads leaves the two rows zero.
    void Finalise(std::uint32_t y)
    {
        if (!m_currentCounted) {
            return;  // no quad touched this row
        }
        std::uint8_t* out0 = m_img.outPixels + 2 * static_cast<std::size_t>(y) * m_outRow;
        std::uint8_t* out1 = out0 + m_outRow;
        std::int32_t* B0 = m_B[0];
        std::int32_t* B1 = m_B[1];
        const std::size_t samples = 2 * static_cast<std::size_t>(m_c);
        auto finalisePixel = [&](std::uint32_t px) {
            const std::int32_t n = m_current[px - 2];
            const std::size_t first = static_cast<std::size_t>(2 * px) * m_c;
            const std::size_t entry = first - 4 * static_cast<std::size_t>(m_c);
            for (std::size_t k = 0; k < samples; ++k) {
                out0[first + k] = wrap::ClampToByte(DivideByCount(B0[entry + k], n));
                out1[first + k] = wrap::ClampToByte(DivideByCount(B1[entry + k], n));
                B0[entry + k] = 0;
                B1[entry + k] = 0;
            }
        };
        std::uint32_t px = 2;
        // Sixteen counters to a mask; only the touched pixels among them are visited.
        std::uint32_t masks[kBlocksPerCall];
        while (px + 19 <= m_w) {
            const std::uint32_t blocks = std::min(kBlocksPerCall, (m_w - 19 - px) / 16 + 1);
            m_kernels.nonZeroMasks(m_current + px - 2, blocks, masks);
            for (std::uint32_t b = 0; b < blocks; ++b, px += 16) {
                for (std::uint32_t touched = masks[b]; touched != 0; touched &= touched - 1) {
                    finalisePixel(px + static_cast<std::uint32_t>(std::countr_zero(touched)));
                }
            }
        }
        for (; px + 3 <= m_w; ++px) {
            if (m_current[px - 2] != 0) {
                finalisePixel(px);
            }
        }
    }

    void SlideWindow()
    {
        for (int i = 0; i + 1 < RefineState::kWindowSize; ++i) {
            m_state.window[i] = m_state.window[i + 1];
        }
        m_state.window[RefineState::kWindowSize - 1] = m_state.nextRow;
        m_rowsTaken++;
        // The row after the next one, while the image has one.
        const std::size_t nextIndex = RefineState::kWindowSize + m_rowsTaken;
        m_state.nextRow = nextIndex < m_h ? m_state.nextRow + m_state.rowBytes : nullptr;
    }

    SmoothingImage& m_img;
    RefineState& m_state;
    std::uint32_t m_w;
    std::uint32_t m_h;
    std::uint32_t m_c;
    std::size_t m_outRow;
    std::int32_t* m_S[4];
    std::int32_t* m_B[4];
    std::uint8_t* m_current;
    std::uint8_t* m_next;
    std::size_t m_rowsTaken = 0;
    std::uint32_t m_lastSharpenedX = 0;
    std::int32_t m_lastSharpenedFactor = 0;
    // Blocks of 16 quads or counters a kernel call takes at most: masks on the stack.
    static constexpr std::uint32_t kBlocksPerCall = 64;
    const RasterKernels& m_kernels = ActiveRasterKernels();
    // The table's cell sums may be 16-bit ones, exact for the sharpening factors in use only
    // (QuadWeights.h); the scalar reference takes larger factors.
    decltype(RasterKernels::accumulateQuad) m_accumulateQuad =
        std::abs(m_state.k2) <= kLargestSixteenBitFactor && std::abs(kTextureSharpening) <= kLargestSixteenBitFactor
            ? m_kernels.accumulateQuad
            : ScalarRasterKernels().accumulateQuad;
    // Whether any counter of the current or next row is set; rows without are skipped.
    bool m_currentCounted = false;
    bool m_nextCounted = false;
    // Pixel span of each block S row that sharpening filled (first > last: none).
    static constexpr std::uint32_t kUntouchedFirst = 0xFFFFFFFFu;
    std::uint32_t m_touchedFirst[4] = {kUntouchedFirst, kUntouchedFirst, kUntouchedFirst, kUntouchedFirst};
    std::uint32_t m_touchedLast[4] = {};
};

}  // namespace

int BitmapUpscaler::Smooth2x(SmoothingImage& img, double gamma, std::int32_t threshold, int analysisClass)
{
    const std::uint32_t w = img.width;
    const std::uint32_t h = img.height;
    const std::uint32_t c = img.chan;
    if (w < 4 || h < 4) {
        return m_linear.Scale(&img, static_cast<std::int32_t>(2 * w), static_cast<std::int32_t>(2 * h));
    }
    RefineState& state = img.refine;
    state.threshold = threshold;
    state.halfThreshold = threshold >> 1;
    state.k2 = SharpeningForGamma(gamma);
    if (c != 1 && c != 3) {
        return -1;
    }
    if (!state.sharpened || !state.accum || !state.counts || state.window[0] == nullptr) {
        return -1;
    }
    if (SharpenAndScale(img, static_cast<std::int32_t>(2 * w), static_cast<std::int32_t>(2 * h), analysisClass) != 0) {
        return -1;
    }
    if (h >= 6) {
        Refinement refinement(img, w, h);
        if (c == 1) {
            refinement.Run<1, false>();
        } else if (analysisClass == kStrongBlocking) {
            refinement.Run<3, true>();
        } else {
            refinement.Run<3, false>();
        }
    }
    img.width = 2 * w;
    img.height = 2 * h;
    img.stride = 2 * w * c;
    return 0;
}

}  // namespace quilvane
