/*
 * Reproduces the edge refinement of the engine's 2x upscaler so that any weight table can be tried
 * and each refined quad watched. RunFront drives the engine's own analysis, filter and first
 * stage, yielding the working image and its linear enlargement. Model then slides a 2 x 2 quad
 * over the working image, picks a weight set from the quad's edge direction and brightness
 * pattern, and adds a 4 x 4 patch of output samples to shared sums. Once all quads are in, the
 * averaged sums replace the linear samples they cover. EngineDouble takes the engine's full path
 * on the same input for comparison.
 */
#include "RefinementModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "RenderFilter/raster/BitmapSmoother.h"
#include "RenderFilter/raster/EdgeAngle.h"
#include "RenderFilter/raster/ImageAnalysis.h"

namespace qvbench {

WeightTable EngineTable()
{
    WeightTable table;
    std::array<bool, quilvane::kWeightSetCount> seen{};
    for (int code = 0; code <= quilvane::kLastCode; ++code) {
        // A code is a multiple of 16 plus a direction of 0 to 8, so low parts 9 to 15 do not
        // occur. Where several codes share a set, the first one met fills the table entry.
        if ((code & 15) > 8) {
            continue;
        }
        const int set = quilvane::WeightSetIndexForCode(code);
        if (!seen[set]) {
            table[set] = quilvane::WeightSetForCode(code);
            seen[set] = true;
        }
    }
    return table;
}

namespace {

struct Tuning {
    double gamma;
    std::int32_t threshold;
};

// The engine's tuning by size class.
Tuning TuningFor(int sizeClass)
{
    switch (sizeClass) {
    case 2: return {2.0, 90};
    case 1: return {2.2, 100};
    default: return {2.2, 130};
    }
}

// Runs the front stages on a copy of half; then either the first stage alone or all of
// Smooth2x into out. Returns the analysis class and leaves the (filtered) working image in
// working.
int RunFront(const Image& half, bool refine, Image& working, Image& out, Tuning& tuning)
{
    // The filter rewrites its source, so it gets a copy and half stays intact. The request points
    // into working and out, so neither may be resized until the stages are done.
    working = half;
    out.w = 2 * half.w, out.h = 2 * half.h, out.c = half.c;
    out.px.assign(static_cast<std::size_t>(out.w) * out.h * out.c, 0);
    quilvane::SmoothingRequest r;
    r.srcWidth = working.w;
    r.srcHeight = working.h;
    r.srcStride = working.w * working.c;
    r.srcPixels = working.px.data();
    r.dstWidth = out.w;
    r.dstHeight = out.h;
    r.dstStride = out.w * out.c;
    r.dstPixels = out.px.data();
    r.image.chan = working.c;
    quilvane::BitmapSmoother smoother;
    if (smoother.Prepare(r) != 0) {
        throw std::runtime_error("prepare failed");
    }
    quilvane::SmoothingImage& img = r.image;
    img.outPixels = img.savedOutPixels = r.dstPixels;
    img.stride = img.width * img.chan;
    img.outStride = r.dstStride;
    const int cls = quilvane::AnalyseBlocking(r.srcPixels, r.srcWidth, r.srcHeight, img.chan, {0.5, 1.0, 1.5}, img);
    int result = 0;
    if (cls == quilvane::kStrongBlocking) {
        quilvane::BlockFilterSlots slots;
        result = quilvane::FilterBlockNoise(r, slots);
    }
    tuning = TuningFor(img.sizeClass);
    // A failed filter skips the upscaling, but control still reaches the release below; the
    // exception is thrown only after the working buffers are gone.
    if (result == 0) {
        result = refine ? smoother.Upscaler().Smooth2x(img, tuning.gamma, tuning.threshold, cls)
                        : smoother.Upscaler().SharpenAndScale(img, static_cast<std::int32_t>(out.w),
                                                              static_cast<std::int32_t>(out.h), cls);
    }
    quilvane::BitmapSmoother::ReleaseWorkingBuffers(r);
    if (result != 0) {
        throw std::runtime_error("upscale failed");
    }
    return cls;
}

// Differences over one 2 x 2 quad: left minus right column, top minus bottom row, and one diagonal
// minus the other. Columns of 200 and 50 give gx = 300, gy = 0, saddle = 0.
struct Gradients {
    std::int32_t gx, gy, saddle;
};

// Indexed by which quad pixels reach the mean (top-left 8, top-right 4, bottom-left 2,
// bottom-right 1). Pattern p and its inverse 15 - p share an entry, and entries are multiples of
// 16, leaving the low bits to the direction.
constexpr std::int32_t kCornerClass[16] = {48, 32, 80, 64, 96, 16, 48, 0, 0, 48, 16, 96, 64, 80, 32, 48};
constexpr std::int32_t kTextureSharpening = -204;

// Selects the neighbours Direction asks and how it rounds: Column looks above and below, Row left
// and right, the other two at all four.
enum class Refiner { Column, NearColumn, Row, Diagonal };

// Good for one Run, since the sums start at zero and keep growing; Keep then moves them out. It
// holds references to the input, table and visitor, which must outlive it.
class Model {
public:
    Model(const RefinementInput& in, const WeightTable& table, const QuadVisitor& visitor)
        : m_in(in), m_table(table), m_visitor(visitor), m_w(in.working.w), m_h(in.working.h), m_c(in.working.c),
          m_S(static_cast<std::size_t>(m_w) * m_h * m_c, 0), m_acc(static_cast<std::size_t>(4) * m_w * m_h * m_c, 0),
          m_count(static_cast<std::size_t>(m_w) * m_h, 0)
    {
        const float f = 256.0f - 256.0f * static_cast<float>(in.gamma);
        // The float step, the added half and the truncation toward zero all shape the result:
        // gamma 2.2 gives -307.2 + 0.5, hence -306, and gamma 2.0 gives -255, not -256.
        m_k2 = static_cast<std::int32_t>(std::trunc(static_cast<double>(f) + 0.5));
        m_T = in.threshold;
        m_halfT = in.threshold >> 1;
        m_textured = m_c == 3 && in.analysisClass == quilvane::kStrongBlocking;
    }

    void Keep(RefinementSums& sums)
    {
        sums.acc = std::move(m_acc);
        sums.count = std::move(m_count);
        // Matches the last row Run writes. Below 6 rows it is 0, less than firstRow, which makes
        // the range empty.
        sums.lastRow = m_h >= 6 ? m_h - 4 : 0;
    }

    Image Run()
    {
        Image out = m_in.linear;
        if (m_w < 4 || m_h < 6) {
            return out;
        }
        // Sharpening a quad reads from two pixels before it to three after its top-left, which
        // sets these bounds. With 10 rows, quads start at rows 2 to 6 and reach row 7, but the
        // loop below writes rows 2 to 6 only.
        for (std::uint32_t y = 2; y + 3 < m_h; ++y) {
            for (std::uint32_t x = 2; x + 4 <= m_w; ++x) {
                RefineQuad(y, x);
            }
        }
        for (std::uint32_t y = 2; y + 3 < m_h; ++y) {
            for (std::uint32_t x = 2; x + 3 <= m_w; ++x) {
                const std::int32_t n = m_count[static_cast<std::size_t>(y) * m_w + x];
                if (n == 0) {
                    continue;
                }
                for (std::uint32_t oy = 2 * y; oy <= 2 * y + 1; ++oy) {
                    for (std::uint32_t ox = 2 * x; ox <= 2 * x + 1; ++ox) {
                        for (std::uint32_t ch = 0; ch < m_c; ++ch) {
                            // Up to four overlapping quads add to a pixel, each in units of 1/50,
                            // so a sum of 27000 from 2 quads is 270. Sharpening can overshoot like
                            // this, hence the clamp. Pixels without a quad keep the linear result.
                            const std::int32_t v = Acc(oy, ox, ch) / (50 * n);
                            out.Row(oy)[ox * m_c + ch] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                        }
                    }
                }
            }
        }
        return out;
    }

private:
    std::int32_t P(std::uint32_t y, std::uint32_t x, std::uint32_t ch) const
    {
        return m_in.working.Row(y)[x * m_c + ch];
    }
    std::int32_t Decide(std::uint32_t y, std::uint32_t x) const { return P(y, x, m_c == 3 ? 1 : 0); }
    std::int32_t& Acc(std::uint32_t oy, std::uint32_t ox, std::uint32_t ch)
    {
        return m_acc[(static_cast<std::size_t>(oy) * 2 * m_w + ox) * m_c + ch];
    }

    Gradients QuadAt(std::uint32_t y, std::uint32_t x) const
    {
        const std::int32_t TL = Decide(y, x), TR = Decide(y, x + 1), BL = Decide(y + 1, x), BR = Decide(y + 1, x + 1);
        return {(TL + BL) - (TR + BR), (TL + TR) - (BL + BR), (TL + BR) - (TR + BL)};
    }

    static bool IsEdge(const Gradients& g)
    {
        // These limits are fixed, unlike the m_T test on the quad itself. At threshold 130 a
        // neighbour of magnitude 110 still counts in the average though it is not refined.
        return std::abs(g.gx) + std::abs(g.gy) >= 100 || std::abs(g.saddle) >= 50;
    }

    std::int32_t Direction(Refiner kind, std::int32_t theta, std::uint32_t y, std::uint32_t x) const
    {
        std::int32_t sum = theta, count = 1;
        const bool columnFrame = kind == Refiner::Column || kind == Refiner::NearColumn;
        auto consider = [&](std::uint32_t qy, std::uint32_t qx) {
            const Gradients g = QuadAt(qy, qx);
            if (!IsEdge(g)) {
                return;
            }
            const std::int32_t phi = columnFrame ? quilvane::EdgeAngle(g.gx, g.gy) : quilvane::EdgeAngle(g.gy, -g.gx);
            // Only neighbours within two direction steps of 4096 join the average, so a crossing
            // edge does not turn the result.
            if (std::abs(theta - phi) < 8192) {
                sum += phi;
                ++count;
            }
        };
        if (kind != Refiner::Row) {
            consider(y - 1, x);
        }
        if (kind != Refiner::Column) {
            consider(y, x - 1);
            consider(y, x + 1);
        }
        if (kind != Refiner::Row) {
            consider(y + 1, x);
        }
        const std::int32_t avg = sum / count;
        // Gives 4 only within 1024 of 16384 and pushes anything further out to the next step:
        // 15000 gives 3, 17000 gives 4, 17500 gives 5.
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
            // Half a turn is added so that the direction stays non-negative: 16000 becomes 32384
            // and rounds to 8, while 20480 gives 1.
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

    // Block S as whole-image arrays: an entry, once computed non-zero, keeps its value while
    // its row is in the block, and a row stays in the block over consecutive passes.
    void Sharpen(std::uint32_t y, std::uint32_t x, std::int32_t k)
    {
        for (std::uint32_t r = y - 1; r <= y + 2; ++r) {
            for (std::uint32_t px = x - 1; px <= x + 2; ++px) {
                for (std::uint32_t ch = 0; ch < m_c; ++ch) {
                    const std::size_t e = (static_cast<std::size_t>(r) * m_w + px) * m_c + ch;
                    // Zero marks an entry as not yet computed. The first quad to reach a pixel
                    // fixes its value, even if a later one brings another k, so the results depend
                    // on the order of the quads.
                    if (m_S[e] != 0) {
                        continue;
                    }
                    const std::int32_t C = P(r, px, ch);
                    const std::int32_t lap =
                        P(r, px - 1, ch) + P(r, px + 1, ch) + P(r - 1, px, ch) + P(r + 1, px, ch) - 4 * C;
                    // k is in 1/1024. With k = -306, C = 100 and neighbours adding to 360, lap is
                    // -40 and the result 114640 >> 10 = 111. It may leave 0..255; Run clamps at
                    // the end.
                    m_S[e] = (lap * k + 1024 * C) >> 10;
                }
            }
        }
    }

    std::int32_t N(std::uint32_t y, std::uint32_t x, int i, int j, std::uint32_t ch) const
    {
        return m_S[((static_cast<std::size_t>(y) - 1 + i) * m_w + x - 1 + j) * m_c + ch];
    }

    void Count(std::uint32_t y, std::uint32_t x)
    {
        // Has to run once for each quad that adds to Acc, because Run divides by this count.
        for (std::uint32_t r = y; r <= y + 1; ++r) {
            ++m_count[static_cast<std::size_t>(r) * m_w + x];
            ++m_count[static_cast<std::size_t>(r) * m_w + x + 1];
        }
    }

    bool IsCalmTexture(std::uint32_t y, std::uint32_t x) const
    {
        for (std::uint32_t r = y; r <= y + 1; ++r) {
            for (std::uint32_t px = x; px <= x + 1; ++px) {
                if (P(r, px, 2) - P(r, px, 0) >= 6) {
                    return false;
                }
            }
        }
        for (std::uint32_t r = y - 1; r <= y + 1; ++r) {
            for (std::uint32_t qx = x - 1; qx <= x + 1; ++qx) {
                // The quad itself is left out: a faint saddle of 50 or more would count as an edge
                // and rule it out.
                if ((r != y || qx != x) && IsEdge(QuadAt(r, qx))) {
                    return false;
                }
            }
        }
        return true;
    }

    void RefineQuad(std::uint32_t y, std::uint32_t x)
    {
        const Gradients g = QuadAt(y, x);
        const std::int32_t magnitude = std::abs(g.gx) + std::abs(g.gy);
        const std::int32_t saddle = std::abs(g.saddle);
        if (magnitude < m_T && saddle < m_halfT) {
            const bool faint = (magnitude >= 25 && magnitude <= 34) || (saddle >= 50 && saddle <= 69);
            if (m_textured && faint && IsCalmTexture(y, x)) {
                Sharpen(y, x, kTextureSharpening);
                for (int I = 0; I < 4; ++I) {
                    for (int J = 0; J < 4; ++J) {
                        for (std::uint32_t ch = 0; ch < m_c; ++ch) {
                            Acc(2 * y + I, 2 * x + J, ch) += 50 * N(y, x, 1 + I / 2, 1 + J / 2, ch);
                        }
                    }
                }
                Count(y, x);
            }
            return;
        }
        const std::int32_t theta = quilvane::EdgeAngle(g.gy, -g.gx);
        std::int32_t d = 0;
        // Buckets 0 and 1 are moved up a quarter turn and 7 and 8 down by one, as adding 49152
        // modulo 65536 does. Angles 0 and 32768 thus both land on 16384, the centre the column
        // rules expect.
        switch ((theta + 2048) >> 12) {
        case 0: d = Direction(Refiner::Column, theta + 16384, y, x); break;
        case 1: d = Direction(Refiner::NearColumn, theta + 16384, y, x); break;
        case 4: d = Direction(Refiner::Row, theta, y, x); break;
        case 7: d = Direction(Refiner::NearColumn, (theta + 49152) % 65536, y, x); break;
        case 8: d = Direction(Refiner::Column, (theta + 49152) % 65536, y, x); break;
        default: d = Direction(Refiner::Diagonal, theta, y, x); break;
        }
        // A direction above 8 would give a code that EngineTable skips.
        d = std::clamp(d, 0, 8);
        const std::int32_t TL = Decide(y, x), TR = Decide(y, x + 1), BL = Decide(y + 1, x), BR = Decide(y + 1, x + 1);
        // The mean is rounded down, so at least one pixel reaches it and pattern 0 cannot arise.
        // Columns of 200 and 50 give m = 125, pattern 8 + 2 = 10 and class 16.
        const std::int32_t m = (TL + TR + BL + BR) >> 2;
        const int pattern = (TL >= m ? 8 : 0) + (TR >= m ? 4 : 0) + (BL >= m ? 2 : 0) + (BR >= m ? 1 : 0);
        QuadVisit visit;
        visit.y = y, visit.x = x;
        visit.code = kCornerClass[pattern] + d;
        visit.set = quilvane::WeightSetIndexForCode(visit.code);
        Sharpen(y, x, m_k2);
        const quilvane::WeightSet& set = m_table[visit.set];
        for (std::uint32_t ch = 0; ch < m_c; ++ch) {
            for (int tap = 0; tap < 16; ++tap) {
                visit.n[ch][tap] = N(y, x, tap / 4, tap % 4, ch);
            }
            for (int cell = 0; cell < 16; ++cell) {
                std::int32_t sum = 0;
                for (int tap = 0; tap < 16; ++tap) {
                    sum += set.weights[cell][tap] * visit.n[ch][tap];
                }
                Acc(2 * y + cell / 4, 2 * x + cell % 4, ch) += sum;
            }
        }
        if (m_visitor) {
            m_visitor(visit);
        }
        Count(y, x);
    }

    const RefinementInput& m_in;
    const WeightTable& m_table;
    const QuadVisitor& m_visitor;
    // Declared ahead of the vectors because members are initialised in this order and the vector
    // sizes are computed from them.
    std::uint32_t m_w, m_h, m_c;
    std::vector<std::int32_t> m_S;
    std::vector<std::int32_t> m_acc;
    std::vector<std::uint8_t> m_count;
    std::int32_t m_k2 = 0, m_T = 0, m_halfT = 0;
    bool m_textured = false;
};

}  // namespace

RefinementInput PrepareRefinement(const Image& half)
{
    RefinementInput in;
    Tuning tuning{};
    in.analysisClass = RunFront(half, false, in.working, in.linear, tuning);
    in.gamma = tuning.gamma;
    in.threshold = tuning.threshold;
    return in;
}

Image EngineDouble(const Image& half)
{
    Image working, out;
    Tuning tuning{};
    RunFront(half, true, working, out, tuning);
    return out;
}

Image Refine(const RefinementInput& input, const WeightTable& table, const QuadVisitor& visitor, RefinementSums* sums)
{
    Model model(input, table, visitor);
    Image out = model.Run();
    // Keep comes after Run, since it moves the sums out of the model; out is a separate image and
    // is not affected.
    if (sums != nullptr) {
        model.Keep(*sums);
    }
    return out;
}

}  // namespace qvbench
