/*
 * Shrinks rows and columns by weighted averaging in integer arithmetic. MakeColumnStep prepares
 * one step per output pixel, and the row reducers walk these steps over a source row.
 * CombineRowsScalar then merges the reduced rows into one output row. Both passes add up weights
 * in 256ths and divide through AverageDivide, so weightSum has to equal the weights actually
 * applied.
 */
#include "RenderFilter/raster/ColumnReduce.h"

namespace quilvane {

ColumnStep MakeColumnStep(std::uint32_t first, std::uint32_t firstWeight, std::uint32_t last, std::uint32_t lastWeight,
                          std::uint32_t weightSum, std::uint32_t bytesPerPixel) noexcept
{
    // A single pixel carries its whole weight in firstWeight; a zero lastWeight keeps it from
    // being counted twice.
    const bool single = first == last;
    ColumnStep step{};
    step.firstOffset = first * bytesPerPixel;
    step.lastOffset = last * bytesPerPixel;
    step.middle = single ? 0 : last - first - 1;
    step.firstWeight = firstWeight;
    step.lastWeight = single ? 0 : lastWeight;
    step.weightSum = weightSum;
    step.half = weightSum / 2;
    step.reciprocal = AverageReciprocal(weightSum);
    const FloatDivision division = FloatDivisionFor(weightSum);
    step.halfAndAHalf = division.halfAndAHalf;
    step.inverse = division.inverse;
    step.pixels = last - first + 1;
    // Wider spans keep the zeros from the initialiser. Testing i == 0 first gives a single pixel
    // firstWeight rather than lastWeight.
    if (step.pixels <= kColumnStepWeights) {
        for (std::uint32_t i = 0; i < step.pixels; ++i) {
            step.pixelWeights[i] = static_cast<std::uint16_t>(i == 0                 ? firstWeight
                                                              : i + 1 == step.pixels ? lastWeight
                                                                                     : 256);
        }
    }
    return step;
}

namespace {

// One loop per channel count, with the sums in named locals so that they stay in registers.
void ReduceRowColour(const ColumnStep* steps, std::size_t count, const std::uint8_t* row, std::uint8_t* out) noexcept
{
    for (const ColumnStep* step = steps; step != steps + count; ++step) {
        const std::uint8_t* p = row + step->firstOffset;
        const std::uint8_t* last = row + step->lastOffset;
        std::uint32_t b = 0;
        std::uint32_t g = 0;
        std::uint32_t r = 0;
        // Whole pixels are summed unweighted and multiplied by 256 once, in the shift below.
        // Pixels 10, 20, 30 with weights 128, 256, 64 give 8320, and (8320 + 224) / 448 rounds to
        // 19.
        for (std::uint32_t i = 0; i < step->middle; ++i) {
            p += 3;
            b += p[0];
            g += p[1];
            r += p[2];
        }
        p = row + step->firstOffset;
        const std::uint32_t fw = step->firstWeight;
        const std::uint32_t lw = step->lastWeight;
        out[0] = AverageDivide(fw * p[0] + (b << 8) + lw * last[0], step->weightSum, step->reciprocal);
        out[1] = AverageDivide(fw * p[1] + (g << 8) + lw * last[1], step->weightSum, step->reciprocal);
        out[2] = AverageDivide(fw * p[2] + (r << 8) + lw * last[2], step->weightSum, step->reciprocal);
        out += 3;
    }
}

void ReduceRowGrey(const ColumnStep* steps, std::size_t count, const std::uint8_t* row, std::uint8_t* out) noexcept
{
    for (const ColumnStep* step = steps; step != steps + count; ++step) {
        const std::uint8_t* p = row + step->firstOffset;
        std::uint32_t sum = 0;
        // With middle 0 the loop is skipped and only the end pixels count.
        for (std::uint32_t i = 1; i <= step->middle; ++i) {
            sum += p[i];
        }
        *out++ = AverageDivide(step->firstWeight * p[0] + (sum << 8) + step->lastWeight * row[step->lastOffset],
                               step->weightSum, step->reciprocal);
    }
}

}  // namespace

void ReduceColumnsScalar(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* row,
                         std::size_t /*rowBytes*/, std::uint8_t* out) noexcept
{
    // Any channel count other than 3 is handled as grey.
    if (channels == 3) {
        ReduceRowColour(steps, count, row, out);
    } else {
        ReduceRowGrey(steps, count, row, out);
    }
}

void ReduceColumnPairScalar(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* a,
                            const std::uint8_t* b, std::size_t rowBytes, std::uint8_t* outA,
                            std::uint8_t* outB) noexcept
{
    // Row a is written out in full before row b is read, so outA must not overlap b either.
    ReduceColumnsScalar(steps, count, channels, a, rowBytes, outA);
    ReduceColumnsScalar(steps, count, channels, b, rowBytes, outB);
}

void CombineRowsScalar(const std::uint8_t* held, std::size_t stride, std::size_t n, std::uint32_t count,
                       std::uint32_t firstWeight, std::uint32_t lastWeight, std::uint32_t weightSum,
                       std::uint32_t* scratch, std::uint8_t* out) noexcept
{
    std::uint32_t* acc = scratch;
    // Assigning here instead of adding means scratch needs no clearing beforehand.
    for (std::size_t i = 0; i < n; ++i) {
        acc[i] = firstWeight * held[i];
    }
    // With count 1 this loop does not run and lastWeight is ignored, so weightSum must then be
    // firstWeight. With count 3 the weights are firstWeight, 256, lastWeight.
    for (std::uint32_t r = 1; r < count; ++r) {
        const std::uint8_t* row = held + r * stride;
        const std::uint32_t weight = r + 1 == count ? lastWeight : 256u;
        for (std::size_t i = 0; i < n; ++i) {
            acc[i] += weight * row[i];
        }
    }
    const std::uint32_t reciprocal = AverageReciprocal(weightSum);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = AverageDivide(acc[i], weightSum, reciprocal);
    }
}

}  // namespace quilvane
