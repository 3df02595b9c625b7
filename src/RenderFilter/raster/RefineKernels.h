// The smoothing refinement's kernels (Smooth2x.cpp): the scalar references, which the
// refinement also calls where a table entry does not apply (a short last block, factors too
// large for 16-bit cells), and the scalar table's entries.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "RenderFilter/raster/QuadWeights.h"

namespace quilvane::refine {

// The sample a quad's decision reads: green of colour, the grey value itself.
constexpr int DecisionSample(int C) { return C == 3 ? 1 : 0; }

struct Gradients {
    std::int32_t gx, gy, saddle;
};

// The gradients of the quad whose top-left pixel is pixel x of rows top and bottom.
template <int C>
inline Gradients QuadAt(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t x)
{
    const std::size_t i = static_cast<std::size_t>(x) * C + DecisionSample(C);
    const std::int32_t TL = top[i], TR = top[i + C], BL = bottom[i], BR = bottom[i + C];
    return {(TL + BL) - (TR + BR), (TL + TR) - (BL + BR), (TL + BR) - (TR + BL)};
}

inline bool Flat(std::int32_t magnitude, std::int32_t saddle, std::int32_t T, std::int32_t halfT)
{
    return magnitude < T && saddle < halfT;
}

// Faintly textured: the texture path looks at these flat quads again.
inline bool Faint(std::int32_t magnitude, std::int32_t saddle)
{
    return (magnitude >= 25 && magnitude <= 34) || (saddle >= 50 && saddle <= 69);
}

// Bit q set: quad q of the count (at most 32) whose top-left pixels start at top and bottom
// may need work: it is not flat, or (Textured) it is faintly textured.
template <int C, bool Textured>
inline std::uint32_t CandidateMask(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t count,
                                   std::int32_t T, std::int32_t halfT)
{
    std::uint32_t mask = 0;
    for (std::uint32_t q = 0; q < count; ++q) {
        const Gradients g = QuadAt<C>(top, bottom, q);
        const std::int32_t magnitude = std::abs(g.gx) + std::abs(g.gy);
        const std::int32_t saddle = std::abs(g.saddle);
        const bool quiet = Flat(magnitude, saddle, T, halfT) && !(Textured && Faint(magnitude, saddle));
        mask |= static_cast<std::uint32_t>(!quiet) << q;
    }
    return mask;
}

// Adds one refined quad's 16 cell sums of weight set `code` into block B: S[i] points at
// the sharpened value of pixel x - 2 in row i of block S, B[I] at output pixel 2x - 4 in row
// I of block B. Channels C, all at once: the values of one tap are adjacent in block S.
template <int C>
inline void AccumulateQuad(int code, const std::int32_t* const* S, std::int32_t* const* B)
{
    std::int32_t n[16][C];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int ch = 0; ch < C; ++ch) {
                n[i * 4 + j][ch] = S[i][j * C + ch];
            }
        }
    }
    const SparseCell* set = SparseWeightsForCode(code);
    for (int I = 0; I < 4; ++I) {
        for (int J = 0; J < 4; ++J) {
            const SparseCell& cell = set[I * 4 + J];
            std::int32_t sum[C] = {};
            for (int k = 0; k < cell.count; ++k) {
                const std::int32_t w = cell.weight[k];
                const std::int32_t* v = n[cell.tap[k]];
                for (int ch = 0; ch < C; ++ch) {
                    sum[ch] += w * v[ch];
                }
            }
            for (int ch = 0; ch < C; ++ch) {
                B[I][J * C + ch] += sum[ch];
            }
        }
    }
}

// The scalar table's entries (RasterKernels.h gives their contracts).
void AccumulateQuadScalar(int code, const std::int32_t* const* S, std::int32_t* const* B, std::uint32_t chan) noexcept;
void CandidateMasksScalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t blocks, std::uint32_t chan,
                          bool textured, std::int32_t T, std::int32_t halfT, std::uint32_t* masks) noexcept;
void NonZeroMasksScalar(const std::uint8_t* bytes, std::uint32_t blocks, std::uint32_t* masks) noexcept;

}  // namespace quilvane::refine
