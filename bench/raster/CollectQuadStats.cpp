// Gathers what the weight-set fit needs from a folder of training images: every image is
// halved by the exact 2 x 2 mean, also through JPEG at quality 75 and 50, and sent through
// the engine's smoothing path; every refined quad then adds its sharpened neighbourhood
// values and the original pixels its 16 output cells stand for to the sums of its code.
//
//   qv_raster_quad_stats TRAIN_DIR OUT_FILE
//
// OUT_FILE holds little-endian doubles, [variant 3][code 105][530]: the engine's set index
// of the code (-1 for codes without a direction), the quad count, the 16 x 16 sums of n[a]
// n[b], the 16 x 16 sums of target[cell] n[a] and the 16 sums of target[cell]^2 (each
// channel of a quad counts once). Each image's refinement is replayed by
// the model and must match the engine byte for byte; a mismatch stops the run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "HarnessImage.h"
#include "RefinementModel.h"

using qvbench::Image;

namespace {

constexpr int kCodes = quilvane::kLastCode + 1;
constexpr int kRecord = 2 + 256 + 256 + 16;
constexpr int kQualities[3] = {0, 75, 50};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv_raster_quad_stats TRAIN_DIR OUT_FILE\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.path().extension() == ".png") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "qv_raster_quad_stats: no PNG images in %s\n", argv[1]);
        return 1;
    }
    std::vector<double> stats(static_cast<std::size_t>(3) * kCodes * kRecord, 0.0);
    for (int v = 0; v < 3; ++v) {
        for (int code = 0; code < kCodes; ++code) {
            stats[(static_cast<std::size_t>(v) * kCodes + code) * kRecord] =
                (code & 15) <= 8 ? quilvane::WeightSetIndexForCode(code) : -1;
        }
    }
    const qvbench::WeightTable table = qvbench::EngineTable();
    for (const auto& file : files) {
        const Image original = qvbench::CropEven(qvbench::LoadPng(file.string()));
        for (int v = 0; v < 3; ++v) {
            const Image clean = qvbench::Halve(original);
            const Image half = kQualities[v] ? qvbench::JpegRoundTrip(clean, kQualities[v]) : clean;
            const qvbench::RefinementInput input = qvbench::PrepareRefinement(half);
            long quads = 0;
            const Image modelled = qvbench::Refine(input, table, [&](const qvbench::QuadVisit& q) {
                double* rec = stats.data() + (static_cast<std::size_t>(v) * kCodes + q.code) * kRecord + 1;
                ++quads;
                for (std::uint32_t ch = 0; ch < original.c; ++ch) {
                    rec[0] += 1;
                    const std::int32_t* n = q.n[ch];
                    for (int a = 0; a < 16; ++a) {
                        for (int b = 0; b < 16; ++b) {
                            rec[1 + a * 16 + b] += static_cast<double>(n[a]) * n[b];
                        }
                    }
                    for (int cell = 0; cell < 16; ++cell) {
                        const double t = original.Row(2 * q.y + cell / 4)[(2 * q.x + cell % 4) * original.c + ch];
                        for (int a = 0; a < 16; ++a) {
                            rec[257 + cell * 16 + a] += t * n[a];
                        }
                        rec[513 + cell] += t * t;
                    }
                }
            });
            if (modelled.px != qvbench::EngineDouble(half).px) {
                std::fprintf(stderr, "qv_raster_quad_stats: the model differs from the engine on %s (quality %d)\n",
                             file.filename().c_str(), kQualities[v]);
                return 1;
            }
            std::printf("%s q%d: class %d, %ld quads\n", file.stem().c_str(), kQualities[v], input.analysisClass, quads);
        }
    }
    const std::string out = argv[2];
    const std::string partial = out + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (f == nullptr || std::fwrite(stats.data(), sizeof(double), stats.size(), f) != stats.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "qv_raster_quad_stats: cannot write %s\n", out.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    std::filesystem::rename(partial, out);
    return 0;
}
