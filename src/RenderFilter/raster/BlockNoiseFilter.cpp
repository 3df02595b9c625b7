/*
 * Smooths luminance in place by letting overlapping 2 x 2 blocks each propose values for their
 * four samples and averaging the proposals. FilterBlockNoise sets the thresholds and strategy
 * slots, then a FilterPass walks the image; for blocks away from the side columns the chosen
 * classifier decides whether they stay, become their mean or are refitted by FitBlock. A row is
 * stored only after the window has read it, so decisions rest on unfiltered luminance. Each row
 * needs exactly one load and one store, because colour rows hold parked colour differences in
 * between.
 */
#include "RenderFilter/raster/BlockNoiseFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "RenderFilter/raster/WrappingArithmetic.h"

namespace quilvane {

namespace {

// b is a local extreme of the three: a < b >= c or a >= b < c.
bool Ext(std::int32_t a, std::int32_t b, std::int32_t c) { return (a < b) == (b >= c); }

// Counts direction changes round a closed ring, so the result is even: 0 for four equal samples, 2
// for a high and a low side (10, 10, 200, 200), 4 for a saddle (0, 9, 0, 9).
int CornerTurns(std::int32_t tl, std::int32_t tr, std::int32_t br, std::int32_t bl)
{
    return Ext(tl, tr, br) + Ext(tr, br, bl) + Ext(br, bl, tl) + Ext(bl, tl, tr);
}

}  // namespace

// Tests each block sample against the two outer samples of its row and of its column, leaving out
// its partner in the block. The ramp 10, 20, 30, 40 scores nothing; a lone bright sample on an
// even ground scores 2, which is enough.
bool HasDetail(const BlockNeighbourhood& n)
{
    const int hits = Ext(n(1, 0), n(1, 1), n(1, 3)) + Ext(n(1, 0), n(1, 2), n(1, 3)) + Ext(n(2, 0), n(2, 1), n(2, 3)) +
                     Ext(n(2, 0), n(2, 2), n(2, 3)) + Ext(n(0, 1), n(1, 1), n(3, 1)) + Ext(n(0, 1), n(2, 1), n(3, 1)) +
                     Ext(n(0, 2), n(1, 2), n(3, 2)) + Ext(n(0, 2), n(2, 2), n(3, 2));
    return hits >= 2;
}

// Tests adjacent triples instead, two on each middle row and column. A checkerboard scores 8, a
// lone bright sample only 2, so alternation is needed to reach 5.
bool HasNoisePattern(const BlockNeighbourhood& n)
{
    const int hits = Ext(n(1, 0), n(1, 1), n(1, 2)) + Ext(n(1, 1), n(1, 2), n(1, 3)) + Ext(n(2, 0), n(2, 1), n(2, 2)) +
                     Ext(n(2, 1), n(2, 2), n(2, 3)) + Ext(n(0, 1), n(1, 1), n(2, 1)) + Ext(n(1, 1), n(2, 1), n(3, 1)) +
                     Ext(n(0, 2), n(1, 2), n(2, 2)) + Ext(n(1, 2), n(2, 2), n(3, 2));
    return hits >= 5;
}

// A clean step: the outer corners and the block's own corners both turn exactly twice
// going round (one side high, one low), and the outer ring has real contrast.
bool HasStep(const BlockNeighbourhood& n)
{
    const std::int32_t TL = n(0, 0), TR = n(0, 3), BR = n(3, 3), BL = n(3, 0);
    if (CornerTurns(TL, TR, BR, BL) != 2) {
        return false;
    }
    // With exactly two turns the four sides add up to twice the ring's range, so 60 demands a
    // range of at least 30 levels.
    if (std::abs(BR - BL) + std::abs(BL - TL) + std::abs(TL - TR) + std::abs(TR - BR) < 60) {
        return false;
    }
    return CornerTurns(n(1, 1), n(1, 2), n(2, 2), n(2, 1)) == 2;
}

// E is the sum of the block's four side differences. The order matters: detail wins over a step,
// and a step over noise. Blocks with E from 35 to 100 skip the step test, and the noise test
// counts only when ratioFlag is set.
BlockAction ClassifyNormal(const BlockNeighbourhood& n, std::int32_t E, const BlockFilterState& state,
                           NoiseTest noiseTest)
{
    if (E < 35) {
        return BlockAction::Keep;
    }
    if (E > state.sizeThreshold && HasDetail(n)) {
        return BlockAction::Keep;
    }
    if (E > 100 && HasStep(n)) {
        return E > 120 ? BlockAction::FitStretched : BlockAction::Fit;
    }
    if (state.ratioFlag && noiseTest(n)) {
        return BlockAction::Flatten;
    }
    return BlockAction::Keep;
}

// Unlike ClassifyNormal, this averages nearly even blocks and runs the noise test without
// ratioFlag. The detail test can come first because FilterBlockNoise sets sizeThreshold to at
// least 38, so no block with E below 25 gets into it.
BlockAction ClassifyHeavy(const BlockNeighbourhood& n, std::int32_t E, const BlockFilterState& state,
                          NoiseTest noiseTest)
{
    if (E > state.sizeThreshold && HasDetail(n)) {
        return BlockAction::Keep;
    }
    if (E < 25) {
        return BlockAction::Flatten;
    }
    if (E > 100 && HasStep(n)) {
        return E > 120 ? BlockAction::FitStretched : BlockAction::Fit;
    }
    if (noiseTest(n)) {
        return BlockAction::Flatten;
    }
    return BlockAction::Keep;
}

// Each block sample is regressed on the sum of its quadrant of the neighbourhood. The
// products of quadrant sums exceed 32 bits for busy blocks and wrap there, as defined; the
// stores limit whatever comes out to 0..255.
void FitBlock(const BlockNeighbourhood& n, bool stretch, std::int32_t out[4])
{
    using namespace wrap;
    const std::int32_t s00 = n(0, 0) + n(0, 1) + n(1, 0) + n(1, 1);
    const std::int32_t s01 = n(0, 2) + n(0, 3) + n(1, 2) + n(1, 3);
    const std::int32_t s10 = n(2, 0) + n(2, 1) + n(3, 0) + n(3, 1);
    const std::int32_t s11 = n(2, 2) + n(2, 3) + n(3, 2) + n(3, 3);
    const std::int32_t S = s00 + s01 + s10 + s11;
    std::int32_t V = 4 * (s00 * s00 + s01 * s01 + s10 * s10 + s11 * s11) - S * S;
    // V is 0 when the four quadrant sums are equal. K is then 0 too, so dividing by 1 gives C / 4,
    // the block's mean.
    if (V <= 0) {
        V = 1;
    }
    const std::int32_t C = n(1, 1) + n(1, 2) + n(2, 1) + n(2, 2);
    const std::int32_t K = 4 * (n(1, 1) * s00 + n(1, 2) * s01 + n(2, 1) * s10 + n(2, 2) * s11) - S * C;
    // The slope is K / V and t is the intercept times V, which leaves one division per sample. For
    // columns 0, 0, 100, 100: V = 640000, K = 160000, t = 0, and the sums 0 and 400 give back 0
    // and 100.
    const std::int32_t t = Sub(Mul(C, V), Mul(S, K)) >> 2;
    const std::int32_t sums[4] = {s00, s01, s10, s11};
    for (int q = 0; q < 4; ++q) {
        out[q] = Div(Add(Mul(K, sums[q]), t), V);
    }
    if (!stretch) {
        return;
    }
    const auto [lo, hi] = std::minmax({out[0], out[1], out[2], out[3]});
    const std::int32_t span = Sub(hi, lo);
    // A span of 1 would make q = 1 / 4 = 0, the divisor below.
    if (span <= 1) {
        return;
    }
    const std::int32_t mid = Div(Add(lo, hi), 2);
    const std::int32_t q = Div(Mul(span, span), 4);
    // Only wrapped-around fits reach a q of 0 or below; they keep their fitted values rather
    // than divide by zero.
    if (q <= 0) {
        return;
    }
    // Pushes values away from the middle, by nothing at the ends of an even span. With lo 0 and hi
    // 100, q is 2500 and 60 moves by 20 x 2400 / 2500 = 19 to 79.
    for (int i = 0; i < 4; ++i) {
        const std::int32_t d = Sub(out[i], mid);
        out[i] = Add(out[i], Div(Mul(Mul(2, d), Sub(q, Mul(d, d))), q));
    }
}

int AllocateFilterBuffers(SmoothingRequest& request)
{
    BlockFilterState& state = request.image.filter;
    const std::size_t W = request.srcWidth;
    state.lumRows = RasterAllocate<std::int32_t>(4 * W);
    if (!state.lumRows) {
        return -1;
    }
    state.accRows = RasterAllocate<std::int32_t>(2 * W);
    if (!state.accRows) {
        state.lumRows.reset();
        return -1;
    }
    // FilterBlockNoise compares this width with the request's and refuses buffers made for another
    // one.
    state.lumWidth = request.srcWidth;
    state.rowBytes = request.srcWidth * request.image.chan;
    return 0;
}

// lumWidth stays set; the empty row pointers are what make a later filter run fail.
int ReleaseFilterBuffers(SmoothingRequest& request)
{
    request.image.filter.lumRows.reset();
    request.image.filter.accRows.reset();
    return 0;
}

namespace {

// One run over one image. It borrows the buffers and pixels, and relies on FilterBlockNoise having
// checked the size: four rows must exist before the loop starts.
class FilterPass {
public:
    FilterPass(SmoothingRequest& request, const BlockFilterSlots& slots)
        : m_state(request.image.filter), m_slots(slots), m_src(request.srcPixels), m_W(request.srcWidth),
          m_H(request.srcHeight), m_colour(request.image.chan == 3)
    {
        for (int i = 0; i < 4; ++i) {
            m_L[i] = m_state.lumRows.get() + static_cast<std::size_t>(i) * m_W;
        }
        m_A0 = m_state.accRows.get();
        m_A1 = m_A0 + m_W;
    }

    // m_A0 gathers the row to be stored next and m_A1 the row below it. Each block row completes
    // m_A0 and begins m_A1.
    void Run()
    {
        for (std::uint32_t y = 0; y < 4; ++y) {
            Load(y, m_L[y]);
        }
        // Row 1 has no filtered block row above it, so its plain luminance stands in for those
        // contributions: two per inner column, one at each end.
        CopyDoubled(m_L[1], m_A1);
        std::memcpy(m_A0, m_L[0], m_W * sizeof(std::int32_t));
        EdgeStore(m_A0, 0);
        NextAccumulator();
        AccumulateBlockRow();
        InnerStore(m_A0, 1);
        NextAccumulator();
        for (std::uint32_t y = 4; y < m_H; ++y) {
            // Rotates the pointers so that the oldest row's buffer takes the new row; after
            // loading row y the window holds y - 3 to y.
            std::int32_t* oldest = m_L[0];
            m_L[0] = m_L[1], m_L[1] = m_L[2], m_L[2] = m_L[3], m_L[3] = oldest;
            Load(y, m_L[3]);
            AccumulateBlockRow();
            InnerStore(m_A0, y - 2);
            NextAccumulator();
        }
        // Row H - 2 lacks a block row below it and gets the same substitute as row 1 did from
        // above.
        for (std::uint32_t x = 0; x < m_W; ++x) {
            const bool edge = x == 0 || x == m_W - 1;
            m_A0[x] = wrap::Add(m_A0[x], edge ? m_L[2][x] : 2 * m_L[2][x]);
        }
        std::memcpy(m_A1, m_L[3], m_W * sizeof(std::int32_t));
        InnerStore(m_A0, m_H - 2);
        std::swap(m_A0, m_A1);
        EdgeStore(m_A0, m_H - 1);
    }

private:
    std::uint8_t* Row(std::uint32_t y) const { return m_src + static_cast<std::size_t>(y) * m_state.rowBytes; }

    // Colour pixels give up blue and green for the two colour differences (halved, offset
    // by 256) until their row is stored; red stays. D = 2 x byte - 256 recovers them.
    void Load(std::uint32_t y, std::int32_t* L) const
    {
        std::uint8_t* p = Row(y);
        if (!m_colour) {
            for (std::uint32_t x = 0; x < m_W; ++x) {
                L[x] = p[x];
            }
            return;
        }
        // For B, G, R = 50, 100, 200: L = 112 and the parked bytes are 178 and 103, giving back
        // differences of 100 and -50. Halving loses the lowest bit of an odd difference.
        for (std::uint32_t x = 0; x < m_W; ++x, p += 3) {
            const int B = p[0], G = p[1], R = p[2];
            L[x] = (B + 2 * G + R) / 4;
            p[0] = static_cast<std::uint8_t>((R - G + 256) / 2);
            p[1] = static_cast<std::uint8_t>((B - G + 256) / 2);
        }
    }

    void CopyDoubled(const std::int32_t* L, std::int32_t* A) const
    {
        for (std::uint32_t x = 0; x < m_W; ++x) {
            A[x] = (x == 0 || x == m_W - 1) ? L[x] : 2 * L[x];
        }
    }

    // Only column 0 needs clearing, since AddBlock assigns the other columns of m_A1 before adding
    // to them.
    void NextAccumulator()
    {
        std::swap(m_A0, m_A1);
        m_A1[0] = 0;
    }

    void WriteColour(std::uint8_t* p, std::int32_t G) const
    {
        // Both differences must be read before p[0] and p[1] are overwritten.
        const std::int32_t D0 = 2 * p[0] - 256;
        const std::int32_t D1 = 2 * p[1] - 256;
        p[0] = wrap::ClampToByte(wrap::Add(G, D1));
        p[1] = wrap::ClampToByte(G);
        p[2] = wrap::ClampToByte(wrap::Add(G, D0));
    }

    // Interior samples hold four block contributions; the end columns, which have only two,
    // are doubled first.
    void InnerStore(std::int32_t* A, std::uint32_t y) const
    {
        // Changes the accumulator itself, so a second call for the same row would double the ends
        // again.
        A[0] = wrap::Mul(A[0], 2);
        A[m_W - 1] = wrap::Mul(A[m_W - 1], 2);
        std::uint8_t* p = Row(y);
        if (!m_colour) {
            for (std::uint32_t x = 0; x < m_W; ++x) {
                p[x] = wrap::ClampToByte(A[x] >> 2);
            }
            return;
        }
        for (std::uint32_t x = 0; x < m_W; ++x, p += 3) {
            const std::int32_t D0 = 2 * p[0] - 256;
            const std::int32_t D1 = 2 * p[1] - 256;
            // Four times the luminance is 4G plus both differences, hence the subtraction before
            // dividing.
            WriteColour(p, wrap::Div(wrap::Sub(wrap::Sub(A[x], D1), D0), 4));
        }
    }

    // The first and last rows are never filtered: their accumulators hold the luminance once.
    void EdgeStore(const std::int32_t* A, std::uint32_t y) const
    {
        std::uint8_t* p = Row(y);
        if (!m_colour) {
            for (std::uint32_t x = 0; x < m_W; ++x) {
                p[x] = wrap::ClampToByte(A[x]);
            }
            return;
        }
        for (std::uint32_t x = 0; x < m_W; ++x, p += 3) {
            const std::int32_t D0 = 2 * p[0] - 256;
            const std::int32_t D1 = 2 * p[1] - 256;
            WriteColour(p, wrap::Sub(A[x], (D1 + D0) / 4));
        }
    }

    void AddBlock(std::uint32_t j, const std::int32_t e[4])
    {
        m_A0[j] = wrap::Add(m_A0[j], e[0]);
        m_A0[j + 1] = wrap::Add(m_A0[j + 1], e[1]);
        m_A1[j] = wrap::Add(m_A1[j], e[2]);
        // Blocks arrive from left to right, one column apart, so this is the first touch of column
        // j + 1 and replaces what an earlier row left there.
        m_A1[j + 1] = e[3];
    }

    void Keep(std::uint32_t j)
    {
        const std::int32_t e[4] = {m_L[1][j], m_L[1][j + 1], m_L[2][j], m_L[2][j + 1]};
        AddBlock(j, e);
    }

    void AccumulateBlockRow()
    {
        const std::int32_t* up = m_L[1];
        const std::int32_t* down = m_L[2];
        // The first and last blocks lack an outer column, so they are added unfiltered; the loop's
        // neighbourhoods stay within columns 0 to W - 1.
        Keep(0);
        for (std::uint32_t j = 1; j + 2 < m_W; ++j) {
            const std::int32_t E = std::abs(up[j] - up[j + 1]) + std::abs(down[j] - down[j + 1]) +
                                   std::abs(up[j + 1] - down[j + 1]) + std::abs(up[j] - down[j]);
            const BlockNeighbourhood n{m_L, j};
            std::int32_t e[4] = {up[j], up[j + 1], down[j], down[j + 1]};
            switch (m_slots.classifier(n, E, m_state, m_slots.noiseTest)) {
            case BlockAction::Keep: break;
            case BlockAction::Flatten:
                e[0] = e[1] = e[2] = e[3] = (up[j] + up[j + 1] + down[j] + down[j + 1]) >> 2;
                break;
            case BlockAction::Fit: FitBlock(n, false, e); break;
            case BlockAction::FitStretched: FitBlock(n, true, e); break;
            }
            AddBlock(j, e);
        }
        Keep(m_W - 2);
    }

    BlockFilterState& m_state;
    const BlockFilterSlots& m_slots;
    std::uint8_t* m_src;
    std::uint32_t m_W;
    std::uint32_t m_H;
    bool m_colour;
    std::int32_t* m_L[4];
    std::int32_t* m_A0;
    std::int32_t* m_A1;
};

}  // namespace

int FilterBlockNoise(SmoothingRequest& request, BlockFilterSlots& slots)
{
    SmoothingImage& img = request.image;
    const std::uint32_t W = request.srcWidth;
    const std::uint32_t H = request.srcHeight;
    // Small images pass through untouched and still count as success.
    if (W <= 160 || H <= 10) {
        img.sizeClass = 2;
        return 0;
    }
    BlockFilterState& state = img.filter;
    if (!state.lumRows || !state.accRows || state.lumWidth != W || request.srcPixels == nullptr ||
        (img.chan != 1 && img.chan != 3)) {
        return -1;
    }
    slots.classifier = img.heavyBlocking ? &ClassifyHeavy : &ClassifyNormal;
    slots.noiseTest = &HasNoisePattern;
    const std::uint64_t samples = static_cast<std::uint64_t>(W) * H * img.chan;
    // Samples include the channels: 320 x 240 grey is 76800 and gets class 1, the same size in
    // colour gets class 0.
    img.sizeClass = samples <= 19200 ? 2 : (samples <= 76800 ? 1 : 0);
    // Larger images need a larger E before detail protects a block: 640 x 480 in colour gives 259
    // + 38 = 297.
    state.sizeThreshold = static_cast<std::int32_t>(samples / 3545 + 38);
    state.ratioFlag = img.blockRatio > 1.2f;
    state.heavyBlocking = img.heavyBlocking;
    state.rowBytes = W * img.chan;
    FilterPass(request, slots).Run();
    return 0;
}

}  // namespace quilvane
