#include "PreviousWeightSets.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace qvbench {

// How the sets are derived
// ------------------------
// Positions are in neighbourhood coordinates (row i, column j; samples at the integers
// 0..3), the quad's four pixels at (1..2, 1..2), its centre c = (1.5, 1.5). Output cell
// (I, J) sits at p = (0.75 + I / 2, 0.75 + J / 2). Its own pixel P is the quad pixel of its
// quadrant, and delta = p - P (components of +-0.25).
//
// Set V, for an edge along the columns, reads as follows: a cell between the quad's two
// rows ("inner" along the edge) is one bilinear sample at P + 1.2 delta_along +
// 0.8 delta_across: stretched along the edge, which smooths along it, and pulled across
// it, which keeps the edge sharp. A cell outside them ("outer") is 0.8 x the sample at
// P + 0.8 delta_across (its own row) plus 0.2 x the sample at c + 2 (p - c), the
// neighbourhood sample straight out from the quad centre through the cell.
//
// Every set applies the same rule in the frame of its own edge direction: along = e =
// (cos a, -sin a) and across = n = (sin a, cos a) for a = d x 22.5 degrees (a = 45 degrees
// runs from bottom-left to top-right, the angle convention of the edge angle). Which cells
// are outer follows the axis nearer the edge: rows for d = 0..2 and 6..8, columns for
// d = 3..5. Off-grid samples are read bilinearly (clamped to the neighbourhood), so d = 0
// gives set V exactly and d = 4 its transpose.
//
// When the corner class tells where the edge runs through the quad (a corner cut off along a
// diagonal-ish edge, or the two halves along a near-vertical or near-horizontal one), the
// edge is a line in direction e through the midpoint of that corner pixel and c, or through
// c itself for halves. Each cell then keeps its taps on its own side of that line (taps on
// the line count for both), gives those beyond it half their weight, and renormalises, so
// the cell leans to its own side of the edge. (The quality harness chose the half: dropping
// the far taps altogether cost about 0.5 dB PSNR on every test variant, keeping them whole
// loses the corner class; half weight recovers most of the loss.)
//
// Finally the weights are scaled to 50 and rounded by largest remainder, which keeps every
// weight a non-negative integer and every cell's sum exactly 50.

namespace {

constexpr double kAlongStretch = 1.2;
constexpr double kAcrossPull = 0.8;
constexpr double kOwnRowWeight = 0.8;
constexpr double kSideTolerance = 1e-9;
constexpr double kFarSideWeight = 0.5;

struct Vec {
    double i, j;
};

Vec operator+(Vec a, Vec b) { return {a.i + b.i, a.j + b.j}; }
Vec operator-(Vec a, Vec b) { return {a.i - b.i, a.j - b.j}; }
Vec operator*(double s, Vec a) { return {s * a.i, s * a.j}; }
double Dot(Vec a, Vec b) { return a.i * b.i + a.j * b.j; }

using Taps = std::array<double, 16>;

// Adds weight x the bilinear reading of position x to the taps.
void Splat(Vec x, double weight, Taps& taps)
{
    const double ci = std::clamp(x.i, 0.0, 3.0);
    const double cj = std::clamp(x.j, 0.0, 3.0);
    const int i0 = std::min(static_cast<int>(std::floor(ci)), 2);
    const int j0 = std::min(static_cast<int>(std::floor(cj)), 2);
    const double fi = ci - i0;
    const double fj = cj - j0;
    taps[i0 * 4 + j0] += weight * (1 - fi) * (1 - fj);
    taps[i0 * 4 + j0 + 1] += weight * (1 - fi) * fj;
    taps[(i0 + 1) * 4 + j0] += weight * fi * (1 - fj);
    taps[(i0 + 1) * 4 + j0 + 1] += weight * fi * fj;
}

// Largest-remainder rounding of weights summing to 1 onto integers summing to 50.
std::array<std::uint8_t, 16> RoundToFifty(const Taps& taps)
{
    std::array<std::uint8_t, 16> out{};
    std::array<double, 16> rest{};
    int total = 0;
    for (int k = 0; k < 16; ++k) {
        const double scaled = taps[k] * 50.0;
        const double whole = std::floor(scaled + 1e-9);
        out[k] = static_cast<std::uint8_t>(whole);
        rest[k] = scaled - whole;
        total += static_cast<int>(whole);
    }
    while (total < 50) {
        int best = 0;
        for (int k = 1; k < 16; ++k) {
            if (rest[k] > rest[best] + 1e-12) {
                best = k;
            }
        }
        ++out[best];
        rest[best] = -1.0;
        ++total;
    }
    assert(total == 50);
    return out;
}

Vec CornerPixel(EdgeSplit split)
{
    switch (split) {
    case EdgeSplit::TopLeft: return {1, 1};
    case EdgeSplit::TopRight: return {1, 2};
    case EdgeSplit::BottomLeft: return {2, 1};
    case EdgeSplit::BottomRight: return {2, 2};
    default: return {1.5, 1.5};
    }
}

// Leans the taps to the cell's side of the edge line and renormalises them.
void KeepOwnSide(Vec cell, Vec linePoint, Vec across, Taps& taps)
{
    const double cellSide = Dot(cell - linePoint, across);
    if (std::abs(cellSide) < kSideTolerance) {
        return;
    }
    Taps kept{};
    double sum = 0;
    for (int k = 0; k < 16; ++k) {
        const double side = Dot(Vec{static_cast<double>(k / 4), static_cast<double>(k % 4)} - linePoint, across);
        const bool ownSide = std::abs(side) < kSideTolerance || (side > 0) == (cellSide > 0);
        kept[k] = ownSide ? taps[k] : kFarSideWeight * taps[k];
        sum += kept[k];
    }
    for (int k = 0; k < 16; ++k) {
        taps[k] = kept[k] / sum;
    }
}

}  // namespace

quilvane::WeightSet DeriveWeightSet(int d, EdgeSplit split)
{
    const double a = d * std::numbers::pi / 8.0;
    // Exact axes at the multiples of 90 degrees keep sets V and its transpose free of noise.
    const auto snap = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
    const Vec along{snap(std::cos(a)), snap(-std::sin(a))};
    const Vec across{snap(std::sin(a)), snap(std::cos(a))};
    const bool rowsOuter = d <= 2 || d >= 6;
    const Vec centre{1.5, 1.5};
    const Vec linePoint = split == EdgeSplit::Halves ? centre : 0.5 * (CornerPixel(split) + centre);

    quilvane::WeightSet set;
    for (int I = 0; I < 4; ++I) {
        for (int J = 0; J < 4; ++J) {
            const Vec p{0.75 + I / 2.0, 0.75 + J / 2.0};
            const Vec own{I < 2 ? 1.0 : 2.0, J < 2 ? 1.0 : 2.0};
            const Vec delta = p - own;
            const double dAlong = Dot(delta, along);
            const double dAcross = Dot(delta, across);
            const bool outer = rowsOuter ? (I == 0 || I == 3) : (J == 0 || J == 3);
            Taps taps{};
            if (outer) {
                Splat(own + (kAcrossPull * dAcross) * across, kOwnRowWeight, taps);
                Splat(centre + 2.0 * (p - centre), 1.0 - kOwnRowWeight, taps);
            } else {
                Splat(own + (kAlongStretch * dAlong) * along + (kAcrossPull * dAcross) * across, 1.0, taps);
            }
            if (split != EdgeSplit::None) {
                KeepOwnSide(p, linePoint, across, taps);
            }
            set.weights[I * 4 + J] = RoundToFifty(taps);
        }
    }
    return set;
}

namespace {

struct SetRecipe {
    int d;
    EdgeSplit split;
};

// Set 0 is V; 1..16 the sets of one code each, where the corner class places the edge;
// 17..23 the shared sets of one direction whatever the class.
constexpr SetRecipe kRecipes[quilvane::kWeightSetCount] = {
    {0, EdgeSplit::None},        {1, EdgeSplit::TopLeft},    {2, EdgeSplit::TopLeft},     {3, EdgeSplit::TopLeft},
    {1, EdgeSplit::Halves},      {7, EdgeSplit::Halves},     {1, EdgeSplit::BottomRight}, {2, EdgeSplit::BottomRight},
    {3, EdgeSplit::BottomRight}, {3, EdgeSplit::Halves},     {5, EdgeSplit::Halves},      {5, EdgeSplit::BottomLeft},
    {6, EdgeSplit::BottomLeft},  {7, EdgeSplit::BottomLeft}, {5, EdgeSplit::TopRight},    {6, EdgeSplit::TopRight},
    {7, EdgeSplit::TopRight},    {4, EdgeSplit::None},       {5, EdgeSplit::None},        {6, EdgeSplit::None},
    {7, EdgeSplit::None},        {2, EdgeSplit::None},       {3, EdgeSplit::None},        {1, EdgeSplit::None},
};

}  // namespace

WeightTable PreviousTable()
{
    WeightTable table;
    for (int k = 0; k < quilvane::kWeightSetCount; ++k) {
        table[k] = DeriveWeightSet(kRecipes[k].d, kRecipes[k].split);
    }
    return table;
}

}  // namespace qvbench
