// Gathers what the weight-set fit needs from a folder of training images: every image is
// halved by the exact 2 x 2 mean, also through JPEG at quality 75 and 50, and sent through
// the engine's smoothing path; every refined quad then adds its sharpened neighbourhood
// values and the original pixels its 16 output cells stand for to the sums of its code.
//
//   qv_raster_quad_stats TRAIN_DIR OUT_FILE [--around HEADER]
//
// OUT_FILE holds little-endian doubles, [variant 3][code 105][4370]: the engine's set index
// of the code (-1 for codes without a direction), the quad count, per cell the 16 x 16 sums
// of u n[a] n[b], the 16 x 16 sums of u target[cell] n[a] and the 16 sums of u
// target[cell]^2 (each channel of a quad counts once).
//
// Alone, every cell stands for itself: u = 1 and the target is the original pixel. With
// --around, the statistics are those of the refined image itself, linearised around the
// sets of HEADER (a table as fit_weight_sets.py writes it): a pixel that k quads cover comes
// out as the mean of their results, so each quad's cell gets u = 1 / k^2 and the target k x
// original - (the other quads' results), and cells of rows the refinement never writes drop
// out. Fitting these again and again moves towards the sets that are best for the mean. Each image's refinement is replayed by
// the model and must match the engine byte for byte; a mismatch stops the run.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HarnessImage.h"
#include "RefinementModel.h"
#include "qv/outputfile.h"

using qvbench::Image;

namespace {

constexpr int kCodes = quilvane::kLastCode + 1;
constexpr int kRecord = 2 + 16 * 256 + 256 + 16;
constexpr int kQualities[3] = {0, 75, 50};

// The sets 1..23 of a generated table header, V from the engine.
bool ReadTable(const std::string& path, qvbench::WeightTable& table)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::size_t at = s.find("= {");
    if (!in || at == std::string::npos) {
        return false;
    }
    std::vector<int> values;
    for (; at < s.size(); ++at) {
        if (std::isdigit(static_cast<unsigned char>(s[at]))) {
            std::size_t end = at;
            values.push_back(std::stoi(s.substr(at), &end));
            at += end - 1;
        }
    }
    if (values.size() != static_cast<std::size_t>(quilvane::kWeightSetCount - 1) * 256) {
        return false;
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] > 50) {
            return false;
        }
        table[1 + k / 256].weights[(k / 16) % 16][k % 16] = static_cast<std::uint8_t>(values[k]);
    }
    return true;
}

int Run(int argc, char** argv)
{
    const bool around = argc == 5 && std::string(argv[3]) == "--around";
    if (argc != 3 && !around) {
        std::fprintf(stderr, "usage: qv_raster_quad_stats TRAIN_DIR OUT_FILE [--around HEADER]\n");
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
    const qvbench::WeightTable engineTable = qvbench::EngineTable();
    qvbench::WeightTable table = engineTable;
    if (around && !ReadTable(argv[4], table)) {
        std::fprintf(stderr, "qv_raster_quad_stats: %s is not a weight table\n", argv[4]);
        return 1;
    }
    for (const auto& file : files) {
        const Image original = qvbench::CropEven(qvbench::LoadPng(file.string()));
        for (int v = 0; v < 3; ++v) {
            const Image clean = qvbench::Halve(original);
            const Image half = kQualities[v] ? qvbench::JpegRoundTrip(clean, kQualities[v]) : clean;
            const qvbench::RefinementInput input = qvbench::PrepareRefinement(half);
            std::vector<qvbench::QuadVisit> visits;
            qvbench::RefinementSums sums;
            qvbench::Refine(
                input, table, [&](const qvbench::QuadVisit& q) { visits.push_back(q); }, &sums);
            const std::uint32_t c = original.c;
            for (const qvbench::QuadVisit& q : visits) {
                double* rec = stats.data() + (static_cast<std::size_t>(v) * kCodes + q.code) * kRecord + 1;
                const quilvane::WeightSet& set = table[q.set];
                for (std::uint32_t ch = 0; ch < c; ++ch) {
                    rec[0] += 1;
                    const std::int32_t* n = q.n[ch];
                    for (int cell = 0; cell < 16; ++cell) {
                        const std::uint32_t oy = 2 * q.y + cell / 4, ox = 2 * q.x + cell % 4;
                        double t = original.Row(oy)[ox * c + ch];
                        double u = 1.0;
                        if (around) {
                            if (oy / 2 > sums.lastRow) {
                                continue;
                            }
                            const double k = sums.count[static_cast<std::size_t>(oy / 2) * input.working.w + ox / 2];
                            std::int32_t own = 0;
                            for (int a = 0; a < 16; ++a) {
                                own += set.weights[cell][a] * n[a];
                            }
                            const std::int32_t all =
                                sums.acc[(static_cast<std::size_t>(oy) * 2 * input.working.w + ox) * c + ch];
                            t = k * t - (all - own) / 50.0;
                            u = 1.0 / (k * k);
                        }
                        double* G = rec + 1 + cell * 256;
                        for (int a = 0; a < 16; ++a) {
                            for (int b = 0; b < 16; ++b) {
                                G[a * 16 + b] += u * n[a] * n[b];
                            }
                            rec[1 + 16 * 256 + cell * 16 + a] += u * t * n[a];
                        }
                        rec[1 + 16 * 256 + 256 + cell] += u * t * t;
                    }
                }
            }
            const long quads = static_cast<long>(visits.size());
            if (qvbench::Refine(input, engineTable).px != qvbench::EngineDouble(half).px) {
                std::fprintf(stderr, "qv_raster_quad_stats: the model differs from the engine on %s (quality %d)\n",
                             file.filename().c_str(), kQualities[v]);
                return 1;
            }
            std::printf("%s q%d: class %d, %ld quads\n", file.stem().c_str(), kQualities[v], input.analysisClass,
                        quads);
        }
    }
    std::string problem;
    std::unique_ptr<qv::OutputFile> out = qv::OutputFile::Open(argv[2], &problem);
    if (out == nullptr || !out->Write(stats.data(), stats.size() * sizeof(double), &problem) ||
        !out->Commit(&problem)) {
        std::fprintf(stderr, "qv_raster_quad_stats: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv_raster_quad_stats: %s\n", e.what());
        return 1;
    }
}
