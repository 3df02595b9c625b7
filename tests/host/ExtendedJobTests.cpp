// Whole jobs with the two job options on: a transparent logo on a coloured page, and a
// near-lossless photo whose slight reductions come out larger than the photo itself.
#include <gtest/gtest.h>

#include <png.h>
#ifndef XMD_H
#define XMD_H
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "FixtureWriters.h"
#include "JobFiles.h"
#include "TestSupport.h"

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

constexpr Rgb kPage{240, 200, 40};  // the page's yellow
constexpr Rgb kLogo{30, 40, 160};   // the logo's one colour
constexpr Rgb kHidden{0, 255, 0};   // stored under the logo's transparent pixels
constexpr int kLogoWidth = 160;
constexpr int kLogoHeight = 80;

// An ellipse in the logo's colour with a soft edge, on transparent green. As RGBA, alpha
// follows the edge smoothly; as a palette, it takes five levels (index 0 the hidden green).
std::string Logo(bool palette)
{
    static constexpr int kLevels[] = {0, 64, 128, 192, 255};
    wictest::PngFixture fixture;
    fixture.width = kLogoWidth;
    fixture.height = kLogoHeight;
    fixture.colourType = palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA;
    if (palette) {
        for (int i = 0; i < 5; ++i) {
            const Rgb c = i == 0 ? kHidden : kLogo;
            fixture.palette.push_back(static_cast<UINT32>(kLevels[i]) << 24 | static_cast<UINT32>(c.r) << 16 |
                                      static_cast<UINT32>(c.g) << 8 | static_cast<UINT32>(c.b));
        }
    }
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            const double dx = (x + 0.5 - kLogoWidth / 2.0) / (kLogoWidth * 0.42);
            const double dy = (y + 0.5 - kLogoHeight / 2.0) / (kLogoHeight * 0.42);
            // About three pixels of soft edge.
            const double coverage =
                std::clamp((1.0 - std::sqrt(dx * dx + dy * dy)) * kLogoHeight * 0.42 / 3.0, 0.0, 1.0);
            if (palette) {
                fixture.rows.push_back(static_cast<BYTE>(std::lround(coverage * 4)));
            } else {
                const Rgb c = coverage > 0 ? kLogo : kHidden;
                fixture.rows.insert(fixture.rows.end(),
                                    {static_cast<BYTE>(c.r), static_cast<BYTE>(c.g), static_cast<BYTE>(c.b),
                                     static_cast<BYTE>(std::lround(coverage * 255))});
            }
        }
    }
    const wictest::Bytes png = wictest::WritePng(fixture);
    return std::string(png.begin(), png.end());
}

// The largest distance of a rendered pixel from the line between the page's colour and the
// logo's: every mix of the two lies on it, and any colour from under the transparency pulls
// a pixel off it (toward green). Correct conversions stay within 3 here; letting the hidden
// green into the smoothed edges gives 6 (RGBA) to 15 (palette).
double LargestOffMix(const std::string& ppm)
{
    std::istringstream in(ppm);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    const auto offset = static_cast<std::size_t>(in.tellg());
    const double ux = kLogo.r - kPage.r, uy = kLogo.g - kPage.g, uz = kLogo.b - kPage.b;
    const double length2 = ux * ux + uy * uy + uz * uz;
    double worst = 0;
    for (std::size_t i = offset; i + 2 < ppm.size(); i += 3) {
        const double px = static_cast<unsigned char>(ppm[i]) - kPage.r;
        const double py = static_cast<unsigned char>(ppm[i + 1]) - kPage.g;
        const double pz = static_cast<unsigned char>(ppm[i + 2]) - kPage.b;
        const double t = std::clamp((px * ux + py * uy + pz * uz) / length2, 0.0, 1.0);
        worst = std::max(worst, std::hypot(px - t * ux, py - t * uy, pz - t * uz));
    }
    return worst;
}

nlohmann::json Convert(const fs::path& job, const fs::path& output, const std::vector<std::string>& options)
{
    const fs::path report = output.string() + ".json";
    std::vector<std::string> arguments{"convert",  job.string(),    "-o",     output.string(),
                                       "--report", report.string(), "--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const RunResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.exitCode == 0 ? nlohmann::json::parse(ReadFile(report)) : nlohmann::json();
}

// The logo drawn small (384 dpi: reduced) and large (48 dpi: smoothed), as RGBA and as a
// palette with transparency, on a yellow page: converted, it renders like the source within
// the bounds the bundled job keeps, and no green from under the transparency shows at its
// edges.
TEST(ExtendedJob, TransparentLogoOnAColouredPageRendersWithoutAHalo)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
        int converted;
        double minimumPsnr;
    } kSettings[] = {
        {"reduce", {"--set", "JobResConversion=ON"}, 1, 30},
        {"smooth", {"--set", "JobBitmapSmoothing=ON", "--set", "PageResolution=DPI600"}, 1, 25},
        {"both", {"--set", "JobResConversion=ON", "--set", "JobBitmapSmoothing=ON"}, 2, 25},
    };
    TempDir folder;
    for (const bool palette : {false, true}) {
        const char* logo = palette ? "palette" : "RGBA";
        const fs::path job = folder / (std::string(logo) + ".xps");
        WriteDrawnImageJob(job, {Logo(palette), "png", kLogoWidth, kLogoHeight, "#F0C828", {{40, 20}, {320, 160}}});
        const auto before = RenderPages(job, folder / (std::string(logo) + "-before"), 96);
        if (HaveMutool()) {
            ASSERT_EQ(before.size(), 1u);
            ASSERT_LT(LargestOffMix(before[0]), 4.0) << logo << ": the source itself renders as mixes";
        }
        for (const auto& s : kSettings) {
            const fs::path output = folder / (std::string(logo) + "-" + s.name + ".xps");
            std::vector<std::string> options = s.options;
            options.insert(options.end(), {"--set", "JobExtendedImageFormats=ON"});
            const auto report = Convert(job, output, options);
            ASSERT_FALSE(report.is_null()) << logo << " " << s.name;
            EXPECT_EQ(report["job"]["images_converted"], s.converted) << logo << " " << s.name;
            if (!HaveMutool()) {
                continue;
            }
            const auto after = RenderPages(output, folder / (std::string(logo) + "-" + s.name), 96);
            ASSERT_EQ(after.size(), 1u) << logo << " " << s.name;
            EXPECT_GE(Psnr(before[0], after[0]), s.minimumPsnr) << logo << " " << s.name;
            EXPECT_LT(LargestOffMix(after[0]), 4.0) << logo << " " << s.name;
        }
    }
    if (!HaveMutool()) {
        GTEST_SKIP() << "mutool is not installed: conversions checked, renderings not";
    }
}

// A photo as a quality-100 JPEG (as a scanner or a careful export writes it).
std::string NearLosslessJpeg(const fs::path& photo, int& width, int& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, photo.c_str())) {
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    // libjpeg's defaults otherwise: no resolution (read as 96 dpi), 2x2 chroma sampling.
    wictest::JpegFixture fixture;
    fixture.width = image.width;
    fixture.height = image.height;
    fixture.quality = 100;
    fixture.densityUnit = 0;
    fixture.densityX = 1;
    fixture.densityY = 1;
    fixture.rows.assign(pixels.begin(), pixels.end());
    const wictest::Bytes jpeg = wictest::WriteJpeg(fixture);
    return std::string(jpeg.begin(), jpeg.end());
}

// The photo (96 dpi) drawn at 95 %, 90 % and 50 % of its size at a 600 dpi target: the two
// slight reductions re-encode larger than the source. With keep-smaller they are dropped and
// their brushes keep the source, with the reason in the report; the real reduction stays.
// inspect, which encodes nothing, says a reduction may be dropped rather than promising it.
TEST(ExtendedJob, KeepSmallerDropsTheReductionsThatGrowANearLosslessJpeg)
{
    const fs::path photo = SharedDir() / "images" / "grace_hopper.png";
    if (!fs::exists(photo)) {
        GTEST_SKIP() << kNoSharedMessage;
    }
    int width = 0;
    int height = 0;
    const std::string jpeg = NearLosslessJpeg(photo, width, height);
    ASSERT_FALSE(jpeg.empty());
    TempDir folder;
    const fs::path job = folder / "photo.xps";
    DrawnImageJob spec{jpeg, "jpg", width, height, "#FFFFFF", {}};
    for (const double share : {0.95, 0.9, 0.5}) {
        // At 600 dpi a full-size reduction would be width * 96 / 600 page units wide.
        const double drawnWidth = width * 96.0 / 600.0 * share;
        spec.drawn.emplace_back(drawnWidth, drawnWidth * height / width);
    }
    WriteDrawnImageJob(job, spec);
    const std::vector<std::string> reduce = {"--set", "JobResConversion=ON", "--set", "PageOutputQuality=HighQuality"};
    std::vector<std::string> keep = reduce;
    keep.insert(keep.end(), {"--set", "JobKeepSmallerImage=ON"});

    const auto without = Convert(job, folder / "without.xps", reduce);
    ASSERT_FALSE(without.is_null());
    const auto& grown = without["pages"][0]["images"];
    ASSERT_EQ(grown.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(grown[i]["action"], "reduced") << i;
    }
    const auto kept = Convert(job, folder / "kept.xps", keep);
    ASSERT_FALSE(kept.is_null());
    const auto& images = kept["pages"][0]["images"];
    ASSERT_EQ(images.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(images[i]["action"], "unchanged") << i;
        EXPECT_EQ(images[i]["reason"], "the reduced image is not smaller than its source") << i;
        EXPECT_FALSE(images[i].contains("new_part")) << i;
    }
    EXPECT_EQ(images[2]["action"], "reduced");
    EXPECT_EQ(kept["job"]["images_converted"], 1);
    EXPECT_LT(kept["job"]["bytes_out"].get<double>(), without["job"]["bytes_out"].get<double>());
    int newJpegs = 0;
    for (const auto& name : ZipEntries(folder / "kept.xps")) {
        newJpegs += name.find('/') == std::string::npos && name.size() > 4 && name.ends_with(".jpg") ? 1 : 0;
    }
    EXPECT_EQ(newJpegs, 1) << "only the real reduction is a new part";
    // The page's brushes: two still draw the source.
    const auto entries = ZipContentsWithoutGuids(folder / "kept.xps");
    const auto page = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        return e.first.find("Resolutionfilter_") != std::string::npos;
    });
    ASSERT_NE(page, entries.end());
    std::size_t sources = 0;
    for (std::size_t at = page->second.find("ImageSource=\"/Resources/image.jpg\""); at != std::string::npos;
         at = page->second.find("ImageSource=\"/Resources/image.jpg\"", at + 1)) {
        ++sources;
    }
    EXPECT_EQ(sources, 2u);

    std::vector<std::string> inspect = {"inspect", job.string(), "--json"};
    inspect.insert(inspect.end(), keep.begin(), keep.end());
    const RunResult forecast = RunHost(inspect);
    ASSERT_EQ(forecast.exitCode, 0) << forecast.err;
    const auto predicted = nlohmann::json::parse(forecast.out)["pages"][0]["images"];
    ASSERT_EQ(predicted.size(), 3u);
    for (const auto& image : predicted) {
        EXPECT_EQ(image["action"], "reduced");
        EXPECT_EQ(image["reason"], "the source is kept instead if the reduced image is not smaller");
    }
}

}  // namespace
