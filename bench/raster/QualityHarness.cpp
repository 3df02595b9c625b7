// Quality harness of the smoothing engine: halves every image of a folder by an exact area
// average (also through JPEG at quality 75 and 50 for block noise), doubles it back and
// scores the result against the original with PSNR and SSIM, next to nearest neighbour,
// bilinear and bicubic computed here.
//
//   qv_raster_quality [IMAGE_DIR]     (default: the shared images beside the checkout)
//
// Two tables per variant. "direct": the smoothing path as Process takes it (analysis, the
// block-noise filter on strong blocking, the size class's tuning) but whatever the first
// row holds: the first stage alone (sharpen + linear) to show what the refinement adds, the
// linear scaler's 2x alone (which should track bilinear), the refinement with the weight
// sets the engine had before they were fitted ("previous sets", replayed by the refinement
// model) and the engine's Smooth2x. "banded": the whole Process on the image with a white
// band of 32 rows on top (so its first row sends it down the smoothing path), scored below
// the band, next to bicubic on the same banded half. A summary of the means closes the run.
#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HarnessImage.h"
#include "PreviousWeightSets.h"
#include "RefinementModel.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BitmapSmoother.h"

using qvbench::Image;

namespace {

constexpr std::uint32_t kBand = 32;

quilvane::SmoothingRequest RequestFor(Image& src, Image& dst)
{
    dst.w = 2 * src.w;
    dst.h = 2 * src.h;
    dst.c = src.c;
    dst.px.assign(static_cast<std::size_t>(dst.w) * dst.h * dst.c, 0);
    quilvane::SmoothingRequest r;
    r.srcWidth = src.w;
    r.srcHeight = src.h;
    r.srcStride = src.w * src.c;
    r.srcPixels = src.px.data();
    r.dstWidth = dst.w;
    r.dstHeight = dst.h;
    r.dstStride = dst.w * dst.c;
    r.dstPixels = dst.px.data();
    r.image.chan = src.c;
    return r;
}

// The linear scaler's 2x alone: the same geometry as the bilinear reference, in fixed point.
Image LinearDouble(const Image& src)
{
    Image dst{2 * src.w, 2 * src.h, src.c,
              std::vector<std::uint8_t>(static_cast<std::size_t>(4) * src.w * src.h * src.c)};
    quilvane::ScalerImage s;
    s.chan = src.c, s.width = src.w, s.height = src.h, s.stride = src.w * src.c;
    s.pixels = src.px.data(), s.outPixels = dst.px.data();
    if (quilvane::BitmapScaleRIELI{}.Scale(&s, 2 * src.w, 2 * src.h) != 0) {
        throw std::runtime_error("linear scale failed");
    }
    return dst;
}

Image Process(Image src)
{
    Image dst;
    quilvane::SmoothingRequest r = RequestFor(src, dst);
    quilvane::BitmapSmoother smoother;
    if (smoother.Prepare(r) != 0 || smoother.Process(r) != 0) {
        throw std::runtime_error("process failed");
    }
    return dst;
}

struct Score {
    double psnr = 0, ssim = 0;
};

struct Table {
    std::vector<std::string> methods;
    std::vector<std::string> images;
    std::map<std::string, std::map<std::string, Score>> scores;  // image -> method -> score

    void Add(const std::string& image, const std::string& method, const Score& s)
    {
        if (std::find(images.begin(), images.end(), image) == images.end()) {
            images.push_back(image);
        }
        if (std::find(methods.begin(), methods.end(), method) == methods.end()) {
            methods.push_back(method);
        }
        scores[image][method] = s;
    }

    std::map<std::string, Score> Means() const
    {
        std::map<std::string, Score> mean;
        for (const auto& image : images) {
            for (const auto& m : methods) {
                const Score& s = scores.at(image).at(m);
                mean[m].psnr += s.psnr / static_cast<double>(images.size());
                mean[m].ssim += s.ssim / static_cast<double>(images.size());
            }
        }
        return mean;
    }

    void Print(const std::string& title) const
    {
        std::printf("\n### %s (PSNR dB / SSIM)\n\n| image |", title.c_str());
        for (const auto& m : methods) {
            std::printf(" %s |", m.c_str());
        }
        std::printf("\n|---|");
        for (std::size_t i = 0; i < methods.size(); ++i) {
            std::printf("---|");
        }
        std::printf("\n");
        const std::map<std::string, Score> mean = Means();
        for (const auto& image : images) {
            std::printf("| %s |", image.c_str());
            for (const auto& m : methods) {
                const Score& s = scores.at(image).at(m);
                std::printf(" %.2f / %.4f |", s.psnr, s.ssim);
            }
            std::printf("\n");
        }
        std::printf("| **mean** |");
        for (const auto& m : methods) {
            std::printf(" **%.2f / %.4f** |", mean.at(m).psnr, mean.at(m).ssim);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
};

Score ScoreOf(const Image& original, const Image& result, std::uint32_t firstRow = 0)
{
    return {qvbench::Psnr(original, result, firstRow), qvbench::Ssim(original, result, firstRow)};
}

int Run(int argc, char** argv)
{
    const std::filesystem::path dir = argc > 1 ? argv[1] : QV_SHARED_DIR "/images";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".png") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no PNG images in %s\n", dir.c_str());
        return 1;
    }
    struct Variant {
        const char* name;
        int quality;  // 0: lossless half
    };
    const Variant variants[] = {{"lossless half", 0}, {"JPEG q75 half", 75}, {"JPEG q50 half", 50}};
    const qvbench::WeightTable engineTable = qvbench::EngineTable();
    const qvbench::WeightTable previousTable = qvbench::PreviousTable();
    std::vector<std::map<std::string, Score>> means;
    std::vector<std::string> methods;
    for (const Variant& v : variants) {
        Table direct, banded;
        for (const auto& file : files) {
            const Image original = qvbench::CropEven(qvbench::LoadPng(file.string()));
            const std::string name = file.stem().string();
            auto halfOf = [&](const Image& img) {
                Image half = qvbench::Halve(img);
                return v.quality ? qvbench::JpegRoundTrip(half, v.quality) : half;
            };
            const Image half = halfOf(original);
            direct.Add(name, "nearest", ScoreOf(original, qvbench::NearestDouble(half)));
            direct.Add(name, "bilinear", ScoreOf(original, qvbench::BilinearDouble(half)));
            direct.Add(name, "bicubic", ScoreOf(original, qvbench::BicubicDouble(half)));
            direct.Add(name, "RIELI 2x", ScoreOf(original, LinearDouble(half)));
            const qvbench::RefinementInput input = qvbench::PrepareRefinement(half);
            const Image engine = qvbench::EngineDouble(half);
            if (qvbench::Refine(input, engineTable).px != engine.px) {
                std::fprintf(stderr, "qv_raster_quality: the refinement model differs from the engine on %s\n",
                             name.c_str());
                return 1;
            }
            direct.Add(name, "sharpen+linear", ScoreOf(original, input.linear));
            direct.Add(name, "previous sets", ScoreOf(original, qvbench::Refine(input, previousTable)));
            direct.Add(name, "Smooth2x", ScoreOf(original, engine));

            const Image bandedOriginal = qvbench::WithWhiteBand(original, kBand);
            const Image bandedHalf = halfOf(bandedOriginal);
            banded.Add(name, "bilinear", ScoreOf(bandedOriginal, qvbench::BilinearDouble(bandedHalf), kBand));
            banded.Add(name, "bicubic", ScoreOf(bandedOriginal, qvbench::BicubicDouble(bandedHalf), kBand));
            banded.Add(name, "Process", ScoreOf(bandedOriginal, Process(bandedHalf), kBand));
        }
        direct.Print(std::string("direct, ") + v.name);
        banded.Print(std::string("banded, ") + v.name);
        means.push_back(direct.Means());
        methods = direct.methods;
    }
    std::printf("\n### summary: direct, mean PSNR dB / SSIM over %zu images\n\n| method |", files.size());
    for (const Variant& v : variants) {
        std::printf(" %s |", v.name);
    }
    std::printf("\n|---|---|---|---|\n");
    for (const auto& m : methods) {
        std::printf("| %s |", m.c_str());
        for (const auto& mean : means) {
            std::printf(" %.2f / %.4f |", mean.at(m).psnr, mean.at(m).ssim);
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv_raster_quality: %s\n", e.what());
        return 1;
    }
}
