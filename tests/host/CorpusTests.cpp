#include <gtest/gtest.h>

#include <cctype>
#include <png.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "JobFiles.h"
#include "TestSupport.h"

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

fs::path CorpusPackages() { return SharedDir() / "corpus" / "packages"; }

struct Setting {
    const char* name;
    std::vector<std::string> features;
    unsigned reduceDpi;  // 0: no reduction
    unsigned smoothDpi;  // 0: no smoothing
    double minimumPsnr;  // sharpening changes pixels by design, so smoothing gets less
};

const Setting kSettings[] = {
    {"Standard", {"JobResConversion=ON", "PageOutputQuality=Standard"}, 300, 0, 30.0},
    {"HighQuality", {"JobResConversion=ON", "PageOutputQuality=HighQuality"}, 600, 0, 30.0},
    {"Smoothing", {"JobBitmapSmoothing=ON", "PageResolution=DPI600"}, 0, 150, 25.0},
    {"Both", {"JobResConversion=ON", "JobBitmapSmoothing=ON", "PageResolution=DPI600"}, 300, 150, 25.0},
};

// Every package of the corpus but the truncated spool file (it fails by design, tested apart).
std::vector<std::string> CorpusPackageNames()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(CorpusPackages(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.find("truncated") == std::string::npos) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct CorpusCase {
    std::string package;
    const Setting* setting;
};

void PrintTo(const CorpusCase& test, std::ostream* out) { *out << test.package << " " << test.setting->name; }

std::vector<CorpusCase> CorpusCases()
{
    std::vector<CorpusCase> cases;
    for (const std::string& package : CorpusPackageNames()) {
        for (const Setting& setting : kSettings) {
            cases.push_back({package, &setting});
        }
    }
    // Without the corpus one case stands in (its package is missing, so it skips).
    if (cases.empty()) {
        cases.push_back({"WithoutSharedCorpus", &kSettings[0]});
    }
    return cases;
}

// A PNG file as binary PPM, for the PSNR helper; empty when it does not decode.
std::string PngAsPpm(const fs::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    png_color background{255, 255, 255};
    if (!png_image_finish_read(&image, &background, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    std::ostringstream ppm;
    ppm << "P6\n" << image.width << " " << image.height << "\n255\n" << pixels;
    return ppm.str();
}

struct Rendering {
    bool ok = false;
    std::set<std::string> warnings;
    std::vector<std::string> pages;  // PPM, in the order asked for
};

Rendering RenderWithMutool(const fs::path& job, const fs::path& folder, const std::vector<int>& pages)
{
    Rendering rendering;
    fs::create_directories(folder);
    std::string list;
    for (int page : pages) {
        list += (list.empty() ? "" : ",") + std::to_string(page);
    }
    const RunResult result =
        Run("/usr/bin/mutool", {"draw", "-q", "-r", "96", "-o", (folder / "page%d.ppm").string(), job.string(), list});
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
        rendering.warnings.insert(line);
    }
    rendering.ok = result.exitCode == 0;
    for (int page : pages) {
        rendering.pages.push_back(ReadFile(folder / ("page" + std::to_string(page) + ".ppm")));
    }
    return rendering;
}

// Empty when xpstopng is missing or fails on the page.
std::string RenderWithXpstopng(const fs::path& job, const fs::path& folder, int page)
{
    if (!fs::exists("/usr/bin/xpstopng")) {
        return {};
    }
    fs::create_directories(folder);
    const std::string number = std::to_string(page);
    const RunResult result =
        Run("/usr/bin/xpstopng", {"-r", "96", "-f", number, "-l", number, job.string(), (folder / "page").string()});
    if (result.exitCode != 0) {
        return {};
    }
    return PngAsPpm(folder / ("page-" + number + ".png"));
}

// The reducer's count along one axis: the target's share of the pixels, never a factor of
// 14 or more.
bool AtTarget(unsigned n, double effective, unsigned target, unsigned got)
{
    // An axis already within the target keeps its pixels.
    const double wanted = std::min<double>(n, static_cast<double>(target) * n / effective);
    return std::fabs(got - wanted) <= 1.0 || got == n / 14 + 1;
}

// Below this the two renderers disagree on the source page itself.
constexpr double kRenderersAgree = 20.0;

class CorpusPackage : public testing::TestWithParam<CorpusCase> {};

// Converts one corpus package under one setting and checks the output: it renders like the
// source, with no warning the source did not give, and every image above the target comes
// out at the target while the others stay as they are.
TEST_P(CorpusPackage, ConvertsAndRendersLikeItsSource)
{
    const CorpusCase& test = GetParam();
    const Setting& setting = *test.setting;
    const fs::path input = CorpusPackages() / test.package;
    if (!fs::exists(input)) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    TempDir folder;
    const fs::path output = folder / "out.xps";
    std::vector<std::string> arguments = {
        "convert", input.string(), "-o", output.string(), "--report", (folder / "report.json").string(), "--quiet"};
    for (const std::string& feature : setting.features) {
        arguments.push_back("--set");
        arguments.push_back(feature);
    }
    const RunResult result = RunHost(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto report = nlohmann::json::parse(ReadFile(folder / "report.json"));
    if (report["job"]["images"] == 0) {
        GTEST_SKIP() << "no images";
    }

    std::vector<int> changed;
    for (const auto& page : report["pages"]) {
        bool pageChanged = false;
        for (const auto& image : page["images"]) {
            const std::string where = page["source"].get<std::string>() + " " + image["part"].get<std::string>();
            const std::string action = image["action"];
            if (image["effective_dpi"].is_null() || image["pixel_format"].is_null()) {
                EXPECT_EQ(action, "unchanged") << where;
                continue;
            }
            const double ex = image["effective_dpi"][0];
            const double ey = image["effective_dpi"][1];
            const unsigned w = image["width"];
            const unsigned h = image["height"];
            if (action == "unchanged") {
                // Only the reasons the converters have: an image above the target that the
                // reducer could read must have been reduced.
                const bool readable =
                    image["reason"] == "image is not above the target resolution" ||
                    image["reason"] == "image is above the smoothing limit" ||
                    image["reason"] == "image is neither above the target nor within the smoothing limit";
                if (readable && setting.reduceDpi != 0) {
                    EXPECT_TRUE(ex <= setting.reduceDpi + 0.5 && ey <= setting.reduceDpi + 0.5) << where;
                }
                continue;
            }
            pageChanged = true;
            ASSERT_TRUE(image.contains("new_part")) << where;
            const unsigned nw = image["new_width"];
            const unsigned nh = image["new_height"];
            if (action == "reduced") {
                EXPECT_NE(setting.reduceDpi, 0u) << where;
                EXPECT_TRUE(ex > setting.reduceDpi || ey > setting.reduceDpi) << where;
                EXPECT_TRUE(AtTarget(w, ex, setting.reduceDpi, nw)) << where << ": " << w << " -> " << nw;
                EXPECT_TRUE(AtTarget(h, ey, setting.reduceDpi, nh)) << where << ": " << h << " -> " << nh;
            } else if (action == "smoothed") {
                EXPECT_NE(setting.smoothDpi, 0u) << where;
                EXPECT_LE(ex, setting.smoothDpi) << where;
                EXPECT_EQ(nw, 2 * w) << where;
                EXPECT_EQ(nh, 2 * h) << where;
            }
        }
        if (pageChanged) {
            changed.push_back(page["index"].get<int>());
        }
    }
    if (changed.empty() || !fs::exists("/usr/bin/mutool")) {
        return;
    }

    const Rendering source = RenderWithMutool(input, folder / "source", changed);
    const Rendering converted = RenderWithMutool(output, folder / "converted", changed);
    ASSERT_TRUE(source.ok);
    ASSERT_TRUE(converted.ok);
    for (const std::string& warning : converted.warnings) {
        EXPECT_TRUE(source.warnings.count(warning)) << "new mutool warning: " << warning;
    }
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_GE(Psnr(source.pages[i], converted.pages[i]), setting.minimumPsnr) << "mutool, page " << changed[i];
        // xpstopng only where it renders the source as mutool does: it has known gaps
        // (ColorConvertedBitmap images, data descriptors, pieced fonts, some masked tiles).
        const std::string xpsSource = RenderWithXpstopng(input, folder / "xsource", changed[i]);
        if (xpsSource.empty() || Psnr(source.pages[i], xpsSource) < kRenderersAgree) {
            continue;
        }
        const std::string xpsConverted = RenderWithXpstopng(output, folder / "xconverted", changed[i]);
        ASSERT_FALSE(xpsConverted.empty()) << "xpstopng fails on the output, page " << changed[i];
        EXPECT_GE(Psnr(xpsSource, xpsConverted), setting.minimumPsnr) << "xpstopng, page " << changed[i];
    }
}

// Every package of the corpus and its pieced copies through the real host and module with
// no conversion asked for: the job passes whole and every page renders as before.
std::vector<std::string> PassThroughInputs()
{
    std::vector<std::string> inputs;
    for (const char* folder : {"packages", "pieces"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(SharedDir() / "corpus" / folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.find("truncated") == std::string::npos && entry.path().extension() != ".md") {
                inputs.push_back(std::string(folder) + "/" + name);
            }
        }
    }
    std::sort(inputs.begin(), inputs.end());
    // Without the corpus one case stands in, to say why nothing ran.
    if (inputs.empty()) {
        inputs.push_back("WithoutSharedCorpus");
    }
    return inputs;
}

class CorpusPassThrough : public testing::TestWithParam<std::string> {};

TEST_P(CorpusPassThrough, RendersPixelForPixelAsItsSource)
{
    const fs::path input = SharedDir() / "corpus" / GetParam();
    if (!fs::exists(input)) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    TempDir folder;
    const fs::path output = folder / "out.xps";
    const RunResult result = RunHost({"convert", input.string(), "-o", output.string(), "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    if (!HaveMutool()) {
        GTEST_SKIP() << "mutool is not installed";
    }
    const auto before = RenderPages(input, folder / "before", 36);
    const auto after = RenderPages(output, folder / "after", 36);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t page = 0; page < before.size(); ++page) {
        EXPECT_TRUE(before[page] == after[page]) << "page " << page + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPassThrough, testing::ValuesIn(PassThroughInputs()), [](const auto& info) {
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

INSTANTIATE_TEST_SUITE_P(Packages, CorpusPackage, testing::ValuesIn(CorpusCases()), [](const auto& info) {
    std::string name = info.param.package + "_" + info.param.setting->name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
