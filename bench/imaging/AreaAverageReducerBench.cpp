// Rows through the area-average reducer: a 6000-pixel colour or grey row band reduced by 6,
// 4 and 3 (whole-pixel spans), by 3.7 and 3.3 (spans of uneven width) and by 2.5 (shared
// pixels and rows). QUILVANE_SIMD=scalar measures the scalar references.
#include <benchmark/benchmark.h>

#include <vector>

#include "RenderFilter/imaging/AreaAverageReducer.h"

namespace {

void ReduceBand(benchmark::State& state)
{
    const std::uint32_t width = 6000;
    const std::uint32_t rows = 400;
    const std::uint32_t bits = static_cast<std::uint32_t>(state.range(0));
    const double ratio = static_cast<double>(state.range(1)) / 10.0;
    const std::uint32_t bytes = width * bits / 8;
    // The rows come from one strip of about 256 KiB, as the converter's do: a strip in the
    // core's cache, not a band streamed from memory.
    const std::uint32_t stripRows = 0x40000 / bytes;
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(bytes) * stripRows);
    for (std::size_t i = 0; i < strip.size(); ++i) {
        strip[i] = static_cast<std::uint8_t>(i * 7 + i / bytes);
    }
    const auto dstWidth = static_cast<std::uint32_t>(width / ratio);
    const auto dstHeight = static_cast<std::uint32_t>(rows / ratio);
    for (auto _ : state) {
        quilvane::AreaAverageReducer reducer;
        if (!reducer.Initialize(width, rows, dstWidth, dstHeight, bits)) {
            state.SkipWithError("initialise failed");
            break;
        }
        // As the converter feeds a strip: each row with the next one announced.
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint32_t r = y % stripRows;
            const std::uint8_t* row = strip.data() + static_cast<std::size_t>(r) * bytes;
            benchmark::DoNotOptimize(reducer.FeedRow(row, r + 1 < stripRows ? row + bytes : nullptr));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rows * bytes);
}

BENCHMARK(ReduceBand)
    ->ArgNames({"bits", "ratio_x10"})
    ->Args({24, 60})
    ->Args({24, 40})
    ->Args({24, 37})
    ->Args({24, 33})
    ->Args({24, 30})
    ->Args({24, 25})
    ->Args({8, 40})
    ->Args({8, 37})
    ->Args({8, 25});

}  // namespace

BENCHMARK_MAIN();
