#include "RenderFilter/raster/ImageAnalysis.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace quilvane {

namespace {

// Sample access: the grey value, or the green byte of a blue-green-red pixel.
template <int C>
struct Samples {
    const std::uint8_t* pixels;
    std::int64_t width;

    const std::uint8_t* Pixel(std::int64_t y, std::int64_t x) const { return pixels + (y * width + x) * C; }
    int P(std::int64_t y, std::int64_t x) const { return Pixel(y, x)[C == 3 ? 1 : 0]; }
};

// All six pairwise differences of a, b, c, d below 16: the four samples lie in one calm run.
// That is the same as their range being below 16.
inline bool AllClose(int a, int b, int c, int d)
{
    return std::max(std::max(a, b), std::max(c, d)) - std::min(std::min(a, b), std::min(c, d)) < 16;
}

struct PhaseScan {
    std::int64_t count[8] = {};
    std::int64_t sum[8] = {};
    // Colour statistics.
    std::int64_t chromaSum = 0;
    std::int64_t greenCount = 0;
    std::int64_t greenPairCount = 1;
    std::int64_t stepSum = 0;
    int previousC[8] = {};
    bool havePrevious[8] = {};
};

// Every fourth row from row 1, eight phases of positions eight apart: a block edge shows as
// a step between b and c larger than the steps beside it, at one phase only.
template <int C>
void ScanPhases(const Samples<C>& s, std::int64_t width, std::int64_t height, PhaseScan& scan)
{
    constexpr int G = C == 3 ? 1 : 0;
    for (std::int64_t y = 1; y <= height - 1; y += 4) {
        const std::uint8_t* row = s.Pixel(y, 0);
        for (int f = 0; f < 8; ++f) {
            // Sums in locals: the byte loads may alias anything, so members would be written
            // back and reloaded at every position.
            std::int64_t count = 0, sum = 0, chroma = 0, green = 0, greenPairs = 0, steps = 0;
            int previousC = scan.previousC[f];
            bool havePrevious = scan.havePrevious[f];
            for (std::int64_t x = 4 + f; x < width - 12; x += 8) {
                const std::uint8_t* pc = row + x * C;
                const int a = pc[G - 2 * C], b = pc[G - C], c = pc[G], d = pc[G + C];
                const bool accepted = AllClose(a, b, c, d);
                // Without a branch: acceptance follows the image content and mispredicts.
                const int term = std::abs(b - c) - (std::abs(a - b) + std::abs(c - d)) / 2;
                count += accepted;
                sum += accepted ? term : 0;
                if constexpr (C == 3) {
                    const std::uint8_t* pa = pc - 2 * C;
                    const int B = pc[0], Gc = pc[1], R = pc[2];
                    chroma += std::abs(Gc - R) + std::abs(Gc - B);
                    const bool isGreen = Gc - 10 > R && Gc - 10 > B;
                    green += isGreen;
                    greenPairs += isGreen && pa[1] - 10 > pa[2] && pa[1] - 10 > pa[0];
                    const bool stepped = accepted && havePrevious;
                    steps += stepped ? std::abs(c - previousC) : 0;
                    previousC = accepted ? c : previousC;
                    havePrevious = havePrevious || accepted;
                }
            }
            scan.count[f] += count;
            scan.sum[f] += sum;
            scan.chromaSum += chroma;
            scan.greenCount += green;
            scan.greenPairCount += greenPairs;
            scan.stepSum += steps;
            scan.previousC[f] = previousC;
            scan.havePrevious[f] = havePrevious;
        }
    }
}

struct ColourVerdict {
    int colourClass;
    double factor;
};

// Photographs with little chroma, little texture or large green areas (foliage) show grid
// like steps that are not compression blocks; the factor damps their ratio.
ColourVerdict JudgeColour(const PhaseScan& scan, double colourNorm)
{
    std::int64_t accepted = 0;
    for (std::int64_t n : scan.count) {
        accepted += n;
    }
    const double chroma = static_cast<double>(scan.chromaSum) / colourNorm;
    const double texture = static_cast<double>(scan.stepSum) / static_cast<double>(accepted);
    const double greenShare = static_cast<double>(scan.greenCount) / colourNorm;
    const double greenRatio = static_cast<double>(scan.greenCount) / static_cast<double>(scan.greenPairCount);
    double F;
    if (chroma < 20 || (chroma < 40 && texture < 10)) {
        F = greenShare < 0.05 ? 0.3 : 0.5;
    } else {
        F = texture < 10 ? 0.7 : (texture < 15 ? 0.8 : 1.0);
    }
    if (greenRatio < 1.4) {
        if (greenShare > 0.2) {
            F *= 0.3;
        } else if (greenShare > 0.15 && texture < 10) {
            F *= 0.5;
        } else if (greenShare > 0.05 && texture < 10) {
            F *= 0.7;
        }
    }
    const int colourClass = F < 0.5 ? 2 : (F == 1.0 ? 0 : 1);
    return {colourClass, F};
}

struct CornerCounts {
    std::int64_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    std::int64_t inconsistent = 0;
};

// One boundary: the step across it in the line a..d and in the parallel line u0..u3, less
// the steps one sample further out. Calm parallel lines count as C1/C2, others as C3/C4.
void CountBoundary(int a, int b, int c, int d, int u0, int u1, int u2, int u3, CornerCounts& k)
{
    if (!AllClose(a, b, c, d)) {
        return;
    }
    const int D = (std::abs(a - b) + std::abs(b - c) + std::abs(c - d)) +
                  (std::abs(u0 - u1) + std::abs(u1 - u2) + std::abs(u2 - u3)) -
                  (3 * (std::abs(a - c) + std::abs(b - d))) / 2 - (3 * (std::abs(u0 - u2) + std::abs(u1 - u3))) / 2;
    if (AllClose(u0, u1, u2, u3)) {
        k.c1 += D > 20;
        k.c2 += D < -20;
    } else {
        k.c3 += D > 20;
        k.c4 += D < -20;
    }
}

template <int C>
CornerCounts ScanCorners(const Samples<C>& s, std::int64_t width, std::int64_t height)
{
    CornerCounts k;
    if (height <= 4) {
        return k;
    }
    auto greenPair = [&](std::int64_t y, std::int64_t x) {
        const std::uint8_t* px = s.Pixel(y, x);
        return std::pair<bool, bool>{px[1] > px[0], px[1] > px[2]};
    };
    for (std::int64_t y = 2; y <= height - 3; y += 4) {
        for (std::int64_t X = 8; X <= width - 9; X += 8) {
            CountBoundary(s.P(y, X - 2), s.P(y, X - 1), s.P(y, X), s.P(y, X + 1), s.P(y - 1, X - 2), s.P(y - 1, X - 1),
                          s.P(y - 1, X), s.P(y - 1, X + 1), k);
            CountBoundary(s.P(y - 2, X), s.P(y - 1, X), s.P(y, X), s.P(y + 1, X), s.P(y - 2, X - 1), s.P(y - 1, X - 1),
                          s.P(y, X - 1), s.P(y + 1, X - 1), k);
            if constexpr (C == 3) {
                const auto here = greenPair(y, X);
                if (greenPair(y, X - 1) != here && greenPair(y - 1, X) != here) {
                    ++k.inconsistent;
                }
            }
        }
    }
    return k;
}

// Corner evidence moves the phase ratio: many corners where both boundaries step (Q1) mean
// true blocks; steps only where the parallel line is busy (Q2) are weaker evidence.
double AdjustRatio(double R, double Q1, double Q2, int colourClass)
{
    auto limit = [](double v) { return std::min(v, 1.4); };
    if (colourClass == 1) {
        if (Q1 > 0.2) {
            if ((Q1 > 0.7 || Q2 > 0.7) && R > 0.5) {
                R = limit(R + 0.5);
            }
            return R;
        }
    } else if (Q1 > 0.2) {
        const bool inBand = R > 0.4 && R < 1.2;
        if (Q1 + Q2 > 2.0) {
            R = limit(R + 0.8);
        } else if ((Q1 > 1.0 || Q2 > 1.5) && inBand) {
            R = limit(R + (Q1 > Q2 ? Q1 - 0.5 : (Q2 > 5 * Q1 ? Q2 - 0.5 : Q2 - 1.0)));
        } else if ((Q1 > 0.7 || Q2 > 0.7) && inBand) {
            R = limit(R + (Q1 > Q2 ? Q1 - 0.5 : (Q2 > 5 * Q1 ? Q2 - 0.2 : Q2 - 0.5)));
        }
        return R;
    }
    if (Q1 < 0.2 && Q2 > 0.7 && R > 0.75) {
        R -= 0.5;
    }
    return R;
}

template <int C>
int Analyse(const std::uint8_t* pixels, std::int64_t width, std::int64_t height, const AnalysisThresholds& thresholds,
            SmoothingImage& results)
{
    const std::int64_t P = width * height;
    const Samples<C> s{pixels, width};
    PhaseScan scan;
    ScanPhases(s, width, height, scan);
    int best = 0;
    for (int f = 1; f < 8; ++f) {
        if (std::llabs(scan.sum[f]) > std::llabs(scan.sum[best])) {
            best = f;
        }
    }
    const std::int64_t rowsScanned = (height + 2) >> 2;
    const std::int64_t norm = C == 3 ? rowsScanned * ((3 * width - 26) / 6) * 8 : rowsScanned * ((width - 8) / 8) * 8;
    if (scan.count[best] == 0 || norm == 0) {
        return kNoBlocking;
    }
    double R = static_cast<double>(std::llabs(scan.sum[best])) / static_cast<double>(scan.count[best]);
    int colourClass = 0;
    if constexpr (C == 3) {
        const ColourVerdict verdict = JudgeColour(scan, static_cast<double>(norm));
        colourClass = verdict.colourClass;
        R *= verdict.factor;
    }
    if (R > 0.3 && R < 1.7 && colourClass != 2) {
        const CornerCounts k = ScanCorners(s, width, height);
        const std::int64_t blockColumns = C == 3 ? (3 * width - 26) / 6 : (width - 8) / 8;
        const std::int64_t N = height < 4 ? 0 : ((height - 4) / 4) * blockColumns;
        if (N == 0) {
            return kNoBlocking;
        }
        const double N2 = static_cast<double>(N) * static_cast<double>(N);
        double Q1 = static_cast<double>(k.c1 * k.c2) / N2 * 1000;
        double Q2 = static_cast<double>(k.c3 * k.c4) / N2 * 1000;
        if (C == 3 && static_cast<double>(k.inconsistent) / static_cast<double>(N) > 0.1) {
            Q1 *= 2;
            Q2 *= 2;
        }
        R = AdjustRatio(R, Q1, Q2, colourClass);
    }
    results.blockRatio = static_cast<float>(R);
    if (R < thresholds.strong) {
        results.sizeClass = P <= 19200 ? 2 : 1;
        return R < thresholds.weak ? kNoBlocking : kWeakBlocking;
    }
    if (P > 250000 && R > thresholds.heavy) {
        results.heavyBlocking = 1;
    }
    return kStrongBlocking;
}

}  // namespace

int AnalyseBlocking(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t chan,
                    const AnalysisThresholds& thresholds, SmoothingImage& results)
{
    const std::uint64_t P = static_cast<std::uint64_t>(width) * height;
    if (P >= kAnalysisPixelLimit) {
        results.sizeClass = 1;
        return kNoBlocking;
    }
    if (pixels == nullptr || P == 0) {
        return kNoBlocking;
    }
    switch (chan) {
    case 1: return Analyse<1>(pixels, width, height, thresholds, results);
    case 3: return Analyse<3>(pixels, width, height, thresholds, results);
    default: return kNoBlocking;
    }
}

}  // namespace quilvane
