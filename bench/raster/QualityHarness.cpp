// Quality harness of the smoothing engine: halves every image of the shared image folder
// by an exact area average (optionally through JPEG at quality 75 and 50 for block noise),
// doubles it back and scores the result against the original with PSNR and SSIM, next to
// nearest neighbour, bilinear and bicubic computed here.
//
//   qv_raster_quality [IMAGE_DIR]     (default: the shared images beside the checkout)
//
// Two tables per variant. "direct": the upscaler (Smooth2x) on the plain half, with the
// class and size class the analysis gives, the first stage alone (sharpen + linear) to show
// what the refinement adds, and the linear scaler's 2x alone (which should track bilinear). "banded": the whole Process on the image with a white band
// of 32 rows on top (so its first row sends it down the smoothing path), scored below the
// band, next to bicubic on the same banded half.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HarnessImage.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BitmapSmoother.h"
#include "RenderFilter/raster/ImageAnalysis.h"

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

enum class Stage { Smooth2x, SharpenAndScale };

// The upscaler alone, with the tuning Process would choose from the analysis.
Image Upscale(Image src, Stage stage)
{
    Image dst;
    quilvane::SmoothingRequest r = RequestFor(src, dst);
    quilvane::BitmapSmoother smoother;
    if (smoother.Prepare(r) != 0) {
        throw std::runtime_error("prepare failed");
    }
    quilvane::SmoothingImage& img = r.image;
    img.outPixels = r.dstPixels;
    img.stride = img.width * img.chan;
    const int cls = quilvane::AnalyseBlocking(src.px.data(), src.w, src.h, src.c, {}, img);
    const double gamma = img.sizeClass == 2 ? 2.0 : 2.2;
    const std::int32_t T = img.sizeClass == 2 ? 90 : (img.sizeClass == 1 ? 100 : 130);
    const int result = stage == Stage::Smooth2x
                           ? smoother.Upscaler().Smooth2x(img, gamma, T, cls)
                           : smoother.Upscaler().SharpenAndScale(img, 2 * src.w, 2 * src.h, cls);
    quilvane::BitmapSmoother::ReleaseWorkingBuffers(r);
    if (result != 0) {
        throw std::runtime_error("upscale failed");
    }
    return dst;
}

// The linear scaler's 2x alone: the same geometry as the bilinear reference, in fixed point.
Image LinearDouble(const Image& src)
{
    Image dst{2 * src.w, 2 * src.h, src.c, std::vector<std::uint8_t>(static_cast<std::size_t>(4) * src.w * src.h * src.c)};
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
        std::map<std::string, Score> mean;
        for (const auto& image : images) {
            std::printf("| %s |", image.c_str());
            for (const auto& m : methods) {
                const Score& s = scores.at(image).at(m);
                std::printf(" %.2f / %.4f |", s.psnr, s.ssim);
                mean[m].psnr += s.psnr / static_cast<double>(images.size());
                mean[m].ssim += s.ssim / static_cast<double>(images.size());
            }
            std::printf("\n");
        }
        std::printf("| **mean** |");
        for (const auto& m : methods) {
            std::printf(" **%.2f / %.4f** |", mean[m].psnr, mean[m].ssim);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
};

Score ScoreOf(const Image& original, const Image& result, std::uint32_t firstRow = 0)
{
    return {qvbench::Psnr(original, result, firstRow), qvbench::Ssim(original, result, firstRow)};
}

}  // namespace

int main(int argc, char** argv)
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
            direct.Add(name, "sharpen+linear", ScoreOf(original, Upscale(half, Stage::SharpenAndScale)));
            direct.Add(name, "Smooth2x", ScoreOf(original, Upscale(half, Stage::Smooth2x)));

            const Image bandedOriginal = qvbench::WithWhiteBand(original, kBand);
            const Image bandedHalf = halfOf(bandedOriginal);
            banded.Add(name, "bilinear", ScoreOf(bandedOriginal, qvbench::BilinearDouble(bandedHalf), kBand));
            banded.Add(name, "bicubic", ScoreOf(bandedOriginal, qvbench::BicubicDouble(bandedHalf), kBand));
            banded.Add(name, "Process", ScoreOf(bandedOriginal, Process(bandedHalf), kBand));
        }
        direct.Print(std::string("direct, ") + v.name);
        banded.Print(std::string("banded, ") + v.name);
    }
    return 0;
}
