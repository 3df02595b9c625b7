// Speed of the raster engine on a 1200 x 900 colour and a 1200 x 900 grey image whose
// first 32 rows are a flat white margin (so Process takes the smoothing path), below the
// analysis' size gate. The content below the margin is a photograph from the shared images
// enlarged to size, or a synthetic scene when they are missing. Rates count source pixels.
//
//   qv_raster_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "HarnessImage.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BitmapScaleRIENN.h"
#include "RenderFilter/raster/BitmapSmoother.h"
#include "RenderFilter/raster/BlockNoiseFilter.h"
#include "RenderFilter/raster/ImageAnalysis.h"

namespace {

// The picture under the margin is 868 rows high. The calls below pass kW and kH directly, so Scene
// has to return exactly that size.
constexpr std::uint32_t kW = 1200, kH = 900, kMargin = 32;

// Builds a sine pattern over a checkerboard of 90 x 70 cells, with noise drawn afresh for every
// sample. The generator has a constant seed, so repeated runs of one build measure identical
// pixels.
qvbench::Image Synthetic(std::uint32_t w, std::uint32_t h)
{
    qvbench::Image img{w, h, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const double v = 128 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0) + ((x / 90 + y / 70) % 2 ? 40 : -40);
            for (int k = 0; k < 3; ++k) {
                // The clamp matters at the bright end, where 128 + 60 + 40 + 40 + 6 = 274 would
                // not fit a byte. The dark end stops at 128 - 60 - 40 - 6 = 22.
                img.px[(y * w + x) * 3 + k] =
                    static_cast<std::uint8_t>(std::clamp(v + 20 * k + noise(gen), 0.0, 255.0));
            }
        }
    }
    return img;
}

// The test image: a photo enlarged to 1200 x 868 by the linear scaler, under a white margin.
const qvbench::Image& Scene(std::uint32_t chan)
{
    // Both images are static, built on the first call and shared by the benchmarks, which call
    // Scene before their timed loops. colour has to stay ahead of grey, whose initialiser reads
    // it.
    static const qvbench::Image colour = [] {
        qvbench::Image body;
        const std::filesystem::path photo = std::filesystem::path(QV_SHARED_DIR) / "images" / "picture.png";
        // The fallback is exactly half of 1200 x 868, so the scaler doubles it; a photo is
        // stretched to that size whatever its proportions.
        qvbench::Image src = std::filesystem::exists(photo) ? qvbench::LoadPng(photo.string()) : Synthetic(600, 434);
        body = {kW, kH - kMargin, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * (kH - kMargin) * 3)};
        quilvane::ScalerImage s;
        s.chan = 3, s.width = src.w, s.height = src.h, s.stride = src.w * 3;
        s.pixels = src.px.data(), s.outPixels = body.px.data();
        quilvane::BitmapScaleRIELI{}.Scale(&s, kW, kH - kMargin);
        return qvbench::WithWhiteBand(body, kMargin);
    }();
    static const qvbench::Image grey = [] {
        qvbench::Image g{kW, kH, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH)};
        for (std::size_t i = 0; i < g.px.size(); ++i) {
            const std::uint8_t* p = &colour.px[i * 3];
            // The outer channels weigh the same, so their order does not matter, and the weights
            // add to 4, so the result fits a byte: 200, 100, 40 gives 440 / 4 = 110.
            g.px[i] = static_cast<std::uint8_t>((p[0] + 2 * p[1] + p[2]) / 4);
        }
        return g;
    }();
    return chan == 3 ? colour : grey;
}

void SetRate(benchmark::State& state, std::uint64_t pixels)
{
    // The library multiplies the value by the iteration count and divides by the measured time.
    // For 1200 x 900 pixels the value is 1.08, so an iteration of 10 ms reports 108 MP/s.
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The values pass through ArgsProduct as integers and show up as pass:0 to pass:3 in the benchmark
// names, so reordering them renames the results.
enum Pass : int { Double, Enlarge, Reduce, SameSize };

template <typename Scaler>
void BM_Scaler(benchmark::State& state)
{
    const std::uint32_t chan = static_cast<std::uint32_t>(state.range(0));
    const Pass pass = static_cast<Pass>(state.range(1));
    const qvbench::Image& img = Scene(chan);
    std::int32_t ow = kW, oh = kH;
    // The outputs are 2400 x 1800, 1800 x 1350, 601 x 451 and 1200 x 900. The + 1 in Reduce keeps
    // the ratio off an exact half.
    switch (pass) {
    case Double: ow = 2 * kW, oh = 2 * kH; break;
    case Enlarge: ow = kW * 3 / 2, oh = kH * 3 / 2; break;
    case Reduce: ow = kW / 2 + 1, oh = kH / 2 + 1; break;
    case SameSize: break;
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ow) * oh * chan);
    const Scaler scaler;
    for (auto _ : state) {
        quilvane::ScalerImage s;
        s.chan = chan, s.width = kW, s.height = kH, s.stride = kW * chan;
        s.pixels = img.px.data(), s.outPixels = out.data();
        benchmark::DoNotOptimize(scaler.Scale(&s, ow, oh));
        benchmark::ClobberMemory();
    }
    SetRate(state, static_cast<std::uint64_t>(kW) * kH);
}
BENCHMARK_TEMPLATE(BM_Scaler, quilvane::BitmapScaleRIELI)
    ->ArgsProduct({{1, 3}, {Double, Enlarge, Reduce, SameSize}})
    ->ArgNames({"chan", "pass"});
BENCHMARK_TEMPLATE(BM_Scaler, quilvane::BitmapScaleRIENN)
    ->ArgsProduct({{1, 3}, {Double, Enlarge, Reduce, SameSize}})
    ->ArgNames({"chan", "pass"});

// The yardstick of the linear doubling: copying its output size once.
void BM_MemcpyDoubledSize(benchmark::State& state)
{
    // Grey copies 4,320,000 bytes and colour 12,960,000. Both vectors are filled on construction,
    // so their memory has been written once before timing starts.
    const std::size_t bytes = static_cast<std::size_t>(4) * kW * kH * state.range(0);
    std::vector<std::uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    SetRate(state, static_cast<std::uint64_t>(kW) * kH);
}
BENCHMARK(BM_MemcpyDoubledSize)->Arg(1)->Arg(3)->ArgName("chan");

void BM_AnalyseBlocking(benchmark::State& state)
{
    const std::uint32_t chan = static_cast<std::uint32_t>(state.range(0));
    const qvbench::Image& img = Scene(chan);
    for (auto _ : state) {
        quilvane::SmoothingImage results;
        benchmark::DoNotOptimize(quilvane::AnalyseBlocking(img.px.data(), kW, kH, chan, {}, results));
    }
    SetRate(state, static_cast<std::uint64_t>(kW) * kH);
}
BENCHMARK(BM_AnalyseBlocking)->Arg(1)->Arg(3)->ArgName("chan");

quilvane::SmoothingRequest RequestOver(std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst,
                                       std::uint32_t chan)
{
    // The request holds pointers into src and dst, which must outlive it and must not be resized.
    // Rows are packed, for colour 3600 bytes in and 7200 out, so dst needs four times the bytes of
    // src.
    quilvane::SmoothingRequest r;
    r.srcWidth = kW, r.srcHeight = kH, r.srcStride = kW * chan, r.srcPixels = src.data();
    r.dstWidth = 2 * kW, r.dstHeight = 2 * kH, r.dstStride = 2 * kW * chan, r.dstPixels = dst.data();
    r.image.chan = chan;
    return r;
}

// The filter in both variants (it rewrites the source, so each run gets a fresh copy).
void BM_FilterBlockNoise(benchmark::State& state)
{
    const std::uint32_t chan = static_cast<std::uint32_t>(state.range(0));
    const qvbench::Image& img = Scene(chan);
    std::vector<std::uint8_t> src = img.px, dst(4 * src.size());
    quilvane::SmoothingRequest r = RequestOver(src, dst, chan);
    // One set of buffers serves all iterations and is released after the loop. The heavy flag and
    // the ratio are set by hand, so both variants run whatever the analysis would say of the
    // image.
    quilvane::AllocateFilterBuffers(r);
    r.image.heavyBlocking = static_cast<std::uint8_t>(state.range(1));
    r.image.blockRatio = 1.5f;
    quilvane::BlockFilterSlots slots;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(src.data(), img.px.data(), src.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(quilvane::FilterBlockNoise(r, slots));
    }
    quilvane::ReleaseFilterBuffers(r);
    SetRate(state, static_cast<std::uint64_t>(kW) * kH);
}
BENCHMARK(BM_FilterBlockNoise)->ArgsProduct({{1, 3}, {0, 1}})->ArgNames({"chan", "heavy"});

// The upscaler alone with the tuning Process chooses for this image (analysis class 2,
// size class 1: gamma 2.2, threshold 100).
void BM_Smooth2x(benchmark::State& state)
{
    const std::uint32_t chan = static_cast<std::uint32_t>(state.range(0));
    const qvbench::Image& img = Scene(chan);
    std::vector<std::uint8_t> src = img.px, dst(4 * src.size());
    quilvane::BitmapSmoother smoother;
    for (auto _ : state) {
        // Prepare and the release stay off the clock, so the time covers Smooth2x alone. The
        // output pointer and stride are set by hand, since Process is not called here.
        state.PauseTiming();
        quilvane::SmoothingRequest r = RequestOver(src, dst, chan);
        smoother.Prepare(r);
        r.image.outPixels = dst.data();
        r.image.stride = kW * chan;
        state.ResumeTiming();
        benchmark::DoNotOptimize(smoother.Upscaler().Smooth2x(r.image, 2.2, 100, 2));
        state.PauseTiming();
        quilvane::BitmapSmoother::ReleaseWorkingBuffers(r);
        state.ResumeTiming();
    }
    SetRate(state, static_cast<std::uint64_t>(kW) * kH);
}
BENCHMARK(BM_Smooth2x)->Arg(1)->Arg(3)->ArgName("chan");

// The whole engine, Prepare included, on the margin image: analysis, method choice,
// sharpening, linear 2x and refinement.
void BM_Process(benchmark::State& state)
{
    const std::uint32_t chan = static_cast<std::uint32_t>(state.range(0));
    const qvbench::Image& img = Scene(chan);
    std::vector<std::uint8_t> src = img.px, dst(4 * src.size());
    quilvane::BitmapSmoother smoother;
    for (auto _ : state) {
        state.PauseTiming();
        // The source is restored before Prepare, so a run that rewrites it does not change what
        // the next one analyses.
        std::memcpy(src.data(), img.px.data(), src.size());
        quilvane::SmoothingRequest r = RequestOver(src, dst, chan);
        state.ResumeTiming();
        smoother.Prepare(r);
        benchmark::DoNotOptimize(smoother.Process(r));
    }
    SetRate(state, static_cast<std::uint64_t>(kW) * kH);
}
BENCHMARK(BM_Process)->Arg(1)->Arg(3)->ArgName("chan");

}  // namespace

BENCHMARK_MAIN();
