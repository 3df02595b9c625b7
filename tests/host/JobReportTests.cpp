/*
 * Runs the host's convert and inspect commands on the bundled job, or on jobs written for one
 * test, and checks the JSON reports, the table and the output package against each other. Most
 * convert tests go through one helper that turns settings into arguments and hands back the parsed
 * report, or a null value after a failed run, so callers check for null before they index it. The
 * parameterized suites keep expected actions, sizes and tags in tables, while the forecast suite
 * runs both commands under the same options and compares them image by image. Each test works in a
 * temporary folder of its own, where output and report have fixed names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "JobFiles.h"
#include "TestSupport.h"

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

// Converts the input into out.xps and report.json inside the folder, names that callers rely on
// when they open the output again. A failed run is recorded as a test failure and gives a null
// value. GoogleTest's ASSERT macros need a void function, so the helper uses EXPECT and each
// caller stops the test itself.
nlohmann::json ConvertWithReport(const fs::path& input, const fs::path& folder, std::vector<std::string> settings)
{
    const fs::path output = folder / "out.xps";
    const fs::path report = folder / "report.json";
    std::vector<std::string> arguments = {"convert",  input.string(),  "-o",     output.string(),
                                          "--report", report.string(), "--quiet"};
    // Every setting gets a "--set" of its own, so two settings add four arguments.
    for (const std::string& setting : settings) {
        arguments.push_back("--set");
        arguments.push_back(setting);
    }
    const RunResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.exitCode == 0 ? nlohmann::json::parse(ReadFile(report)) : nlohmann::json();
}

// Keeps only entries without a slash in their name. New image parts lie at the package root, so
// the originals under Resources/ are not counted with them.
std::vector<std::string> RootEntriesEnding(const fs::path& zip, const std::string& ending)
{
    std::vector<std::string> found;
    for (const auto& name : ZipEntries(zip)) {
        // The size test comes before the subtraction: for a name shorter than the ending, the
        // unsigned difference would wrap round and compare would throw.
        if (name.find('/') == std::string::npos && name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The photo of the bundled job (1500 x 1000 drawn 180 x 120 page units: 800 dpi) under
// each converter: the page, the image and the new part the report names.
struct PhotoCase {
    const char* name;
    std::vector<std::string> settings;
    // The image's action, which can be "unchanged" even where the page's own action is
    // "converted".
    const char* action;
    unsigned newWidth;  // 0: no new part
    // Compared only when newWidth is 0, so the rows with a new part can leave it null.
    const char* reason;
    const char* tag;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const PhotoCase& test, std::ostream* out) { *out << test.name; }

class ReportOfPhoto : public testing::TestWithParam<PhotoCase> {};

TEST_P(ReportOfPhoto, NamesPageImageAndOutcome)
{
    const PhotoCase& test = GetParam();
    TempDir folder;
    const auto report = ConvertWithReport(ExampleJob(), folder.path(), test.settings);
    // The report is const, and indexing a const JSON value by a key it does not have is undefined,
    // so the test ends here when there is no report.
    ASSERT_FALSE(report.is_null());
    ASSERT_EQ(report["pages"].size(), 3u);
    const auto& page = report["pages"][0];
    EXPECT_EQ(page["source"], "/Documents/1/Pages/1.fpage");
    // Whether a converter is on decides the page's outcome, not whether its image changed: in the
    // Smoothing case the photo stays as it is, yet the page counts as converted and is sent under
    // a new name.
    const bool converters = std::string(test.tag).size() > 0;
    EXPECT_EQ(page["sent"], converters ? "/Documents/1/Pages/Resolutionfilter__1.xaml" : "/Documents/1/Pages/1.fpage");
    EXPECT_EQ(page["action"], converters ? "converted" : "passed");
    // Both arms are written as JSON values because the conditional needs one common type; a page
    // that was converted has a null reason.
    EXPECT_EQ(page["reason"], converters ? nlohmann::json(nullptr) : nlohmann::json("no converter"));
    EXPECT_EQ(page["tag"], test.tag);
    ASSERT_EQ(page["images"].size(), 1u);
    const auto& image = page["images"][0];
    EXPECT_EQ(image["part"], "/Resources/Images/photo.jpg");
    EXPECT_EQ(image["container"], "jpeg");
    EXPECT_EQ(image["pixel_format"], "24bppBGR");
    EXPECT_EQ(image["width"], 1500);
    EXPECT_EQ(image["height"], 1000);
    // 180 page units are 180 / 96 = 1.875 inches, and 1500 pixels over 1.875 inches make 800 dpi.
    EXPECT_NEAR(image["effective_dpi"][0].get<double>(), 800.0, 0.01);
    EXPECT_EQ(image["action"], test.action);
    if (test.newWidth != 0) {
        EXPECT_EQ(image["new_width"], test.newWidth);
        // The scale is the ratio of the whole pixel widths, not of the resolutions: 562 / 1500 =
        // 0.374667, where 300 / 800 would be 0.375. The tolerance is tight enough to tell the two
        // apart.
        EXPECT_NEAR(image["scale"][0].get<double>(), test.newWidth / 1500.0, 1e-6);
        EXPECT_GT(image["new_bytes"].get<double>(), 0);
        EXPECT_EQ(report["job"]["images_converted"], 1);
        // The report gives part names with a leading slash and zip entries have none, hence
        // substr(1). Comparing whole lists also proves that no second image part was written.
        EXPECT_EQ(RootEntriesEnding(folder.path() / "out.xps", ".jpg"),
                  std::vector<std::string>{image["new_part"].get<std::string>().substr(1)});
    } else {
        EXPECT_FALSE(image.contains("new_part"));
        EXPECT_EQ(image["reason"], test.reason);
    }
}

// New widths are rounded down: 1500 * 300 / 800 = 562.5 gives 562, and 1500 * 600 / 800 gives
// exactly 1125. The lambda makes each case's name the end of its test name, so names must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Settings, ReportOfPhoto,
    testing::Values(PhotoCase{"Standard", {"JobResConversion=ON"}, "reduced", 562, nullptr, "_HIGHSPEED300"},
                    PhotoCase{"HighQuality",
                              {"JobResConversion=ON", "PageOutputQuality=HighQuality"},
                              "reduced",
                              1125,
                              nullptr,
                              "_HIGHSPEED600"},
                    PhotoCase{"Smoothing",
                              {"JobBitmapSmoothing=ON"},
                              "unchanged",
                              0,
                              "image is above the smoothing limit",
                              "_SMOOTHING150"},
                    PhotoCase{"Nothing", {}, "unchanged", 0, "no converter", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One image drawn at the same size on 20 pages: the photo at 800 dpi reduced, the logo at
// 96 dpi smoothed. Either way it is converted once and attached again to the 19 later pages.
struct RepeatedCase {
    const char* name;
    RepeatedImage image;
    const char* setting;
    const char* action;
    // Written with its dot, since it is matched against the end of entry names; the extension
    // inside RepeatedImage has none.
    const char* extension;
};

void PrintTo(const RepeatedCase& test, std::ostream* out) { *out << test.name; }

class SameImageOnEveryPage : public testing::TestWithParam<RepeatedCase> {};

TEST_P(SameImageOnEveryPage, IsConvertedOnce)
{
    const RepeatedCase& test = GetParam();
    TempDir folder;
    WriteRepeatedImageJob(folder / "in.xps", 20, test.image, true);
    const auto report = ConvertWithReport(folder / "in.xps", folder.path(), {test.setting});
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(report["job"]["images"], 20);
    EXPECT_EQ(report["job"]["images_converted"], 1);
    EXPECT_EQ(report["job"]["cache_hits"], 19);
    EXPECT_EQ(report["pages"][0]["images"][0]["action"], test.action);
    // Page 1 must show the real action, so exactly 19 of the 20 pages may say "cached". All of
    // them, page 1 included, must name the same new part.
    unsigned cached = 0;
    for (const auto& page : report["pages"]) {
        cached += page["images"][0]["action"] == "cached" ? 1 : 0;
        EXPECT_EQ(page["images"][0]["new_part"], report["pages"][0]["images"][0]["new_part"]);
    }
    EXPECT_EQ(cached, 19u);
    // The new part is stored once in the package however many pages refer to it.
    EXPECT_EQ(RootEntriesEnding(folder / "out.xps", test.extension).size(), 1u);
}

// The two images lie on either side of the converters' limits: 1500 pixels over 180 units are 800
// dpi, 160 pixels over 160 units are 96 dpi. Each row turns on just the converter that acts on its
// image.
INSTANTIATE_TEST_SUITE_P(Images, SameImageOnEveryPage,
                         testing::Values(RepeatedCase{"Photo",
                                                      {"Resources/Images/photo.jpg", "jpg", 1500, 1000, 180, 120},
                                                      "JobResConversion=ON",
                                                      "reduced",
                                                      ".jpg"},
                                         RepeatedCase{"Logo",
                                                      {"Resources/Images/logo.png", "png", 160, 80, 160, 80},
                                                      "JobBitmapSmoothing=ON",
                                                      "smoothed",
                                                      ".png"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JobReport, ReducedJobComesOutSmallerAndSaysByHowMuch)
{
    TempDir folder;
    // With the same size on every page, one reduced image takes the place of the original for all
    // five, so the output has to come out smaller.
    WriteManyPageJob(folder / "in.xps", 5, PhotoSize::SameOnEveryPage);
    const auto report = ConvertWithReport(folder / "in.xps", folder.path(), {"JobResConversion=ON"});
    ASSERT_FALSE(report.is_null());
    const auto in = fs::file_size(folder / "in.xps");
    const auto out = fs::file_size(folder / "out.xps");
    EXPECT_LT(out, in);
    EXPECT_EQ(report["job"]["bytes_in"], in);
    EXPECT_EQ(report["job"]["bytes_out"], out);
    // The original no sent page draws any more is left out.
    for (const auto& name : ZipEntries(folder / "out.xps")) {
        EXPECT_EQ(name.find("Resources/image.jpg"), std::string::npos) << name;
    }
}

}  // namespace

namespace {

// The logo of page 2 is a StaticResource brush from a sourced dictionary, used twice at the
// same size: the report follows the reference to the image and sees the second use hit the cache.
TEST(JobReport, FollowsResourceBrushesToTheirImages)
{
    TempDir folder;
    const auto report = ConvertWithReport(ExampleJob(), folder.path(), {"JobBitmapSmoothing=ON"});
    ASSERT_FALSE(report.is_null());
    const auto& images = report["pages"][1]["images"];
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]["part"], "/Resources/Images/logo.png");
    EXPECT_EQ(images[0]["container"], "png");
    EXPECT_EQ(images[0]["action"], "smoothed");
    // Smoothing doubles the width here: the logo's 160 pixels become 320.
    EXPECT_EQ(images[0]["new_width"], 2 * images[0]["width"].get<unsigned>());
    EXPECT_EQ(images[1]["action"], "cached");
    EXPECT_EQ(images[1]["new_part"], images[0]["new_part"]);
    // The total covers the whole job, so the second use of the logo on page 2 is the only hit on
    // any page.
    EXPECT_EQ(report["job"]["cache_hits"], 1);
}

}  // namespace

namespace {

// inspect foresees what convert does under the same options: for each setting, every image's
// action and new size on the bundled job match what convert's report says it did.
struct ForecastCase {
    const char* name;
    // Complete command-line arguments, "--set" included, because they are appended unchanged to
    // both commands and may hold other options such as "--pdl".
    std::vector<std::string> options;
    const char* photo;  // the photo's action on page 1
    const char* logo;   // the first logo's action on page 2
};

class InspectForecast : public testing::TestWithParam<ForecastCase> {};

void PrintTo(const ForecastCase& test, std::ostream* out) { *out << test.name; }

TEST_P(InspectForecast, MatchesWhatConvertDoes)
{
    const ForecastCase& test = GetParam();
    TempDir folder;
    std::vector<std::string> inspect = {"inspect", ExampleJob().string(), "--json"};
    std::vector<std::string> convert = {"convert",  ExampleJob().string(),
                                        "-o",       (folder / "out.xps").string(),
                                        "--report", (folder / "report.json").string(),
                                        "--quiet"};
    inspect.insert(inspect.end(), test.options.begin(), test.options.end());
    convert.insert(convert.end(), test.options.begin(), test.options.end());
    const RunResult inspected = RunHost(inspect);
    ASSERT_EQ(inspected.exitCode, 0) << inspected.err;
    ASSERT_EQ(RunHost(convert).exitCode, 0);
    const auto forecast = nlohmann::json::parse(inspected.out);
    const auto report = nlohmann::json::parse(ReadFile(folder / "report.json"));

    // The fixed expectations come first: if inspect and convert agreed on a wrong action, the
    // comparison below would not notice.
    EXPECT_EQ(forecast["pages"][0]["images"][0]["action"], test.photo);
    EXPECT_EQ(forecast["pages"][1]["images"][0]["action"], test.logo);
    // Page and image counts are asserted before the loops index both reports with the same number,
    // as an index past the end of a const array is undefined.
    ASSERT_EQ(forecast["pages"].size(), report["pages"].size());
    for (std::size_t p = 0; p < report["pages"].size(); ++p) {
        const auto& done = report["pages"][p];
        const auto& foreseen = forecast["pages"][p];
        EXPECT_EQ(foreseen["action"], done["action"]) << done["source"];
        ASSERT_EQ(foreseen["images"].size(), done["images"].size()) << done["source"];
        for (std::size_t i = 0; i < done["images"].size(); ++i) {
            const auto& image = done["images"][i];
            const auto& expected = foreseen["images"][i];
            // A forecast has no new part to name, since inspect writes no package.
            EXPECT_FALSE(expected.contains("new_part"));
            EXPECT_EQ(expected["action"], image["action"]) << image["part"];
            // A missing size reads as 0, so an image left alone in both reports compares equal,
            // while a size given in only one of them fails.
            EXPECT_EQ(expected.value("new_width", 0u), image.value("new_width", 0u)) << image["part"];
            EXPECT_EQ(expected.value("new_height", 0u), image.value("new_height", 0u)) << image["part"];
        }
    }
}

// SmoothXps and SmoothPcl differ only in the page description language: the same setting smooths
// the logo for the first and leaves it unchanged for PCL. In "Both", each image is taken by the
// converter that suits its resolution.
INSTANTIATE_TEST_SUITE_P(
    Settings, InspectForecast,
    testing::Values(
        ForecastCase{"Reduce300", {"--set", "JobResConversion=ON"}, "reduced", "unchanged"},
        ForecastCase{"SmoothXps", {"--set", "JobBitmapSmoothing=ON"}, "unchanged", "smoothed"},
        ForecastCase{"SmoothPcl", {"--set", "JobBitmapSmoothing=ON", "--pdl", "PCL"}, "unchanged", "unchanged"},
        ForecastCase{
            "Both", {"--set", "JobResConversion=ON", "--set", "JobBitmapSmoothing=ON"}, "reduced", "smoothed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InspectCommand, TableShowsEveryImage)
{
    const RunResult table = RunHost({"inspect", ExampleJob().string(), "--set", "JobResConversion=ON"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // The match includes the spacing between the columns, so a change to the table's layout fails
    // here too. The new height follows the same scale as the width: 1000 * 300 / 800 = 375.
    EXPECT_NE(table.out.find("image /Resources/Images/photo.jpg  jpeg 24bppBGR 1500x1000  96x96 dpi, 800x800 on the "
                             "page  -> reduced 562x375"),
              std::string::npos)
        << table.out;
}

}  // namespace

namespace {

// Progress is for people at a terminal: a captured standard error stays free of it.
TEST(ConvertProgress, StaysOffWhenStandardErrorIsNoTerminal)
{
    TempDir folder;
    // Unlike the other convert runs, this one does not pass "--quiet", so the silence has to come
    // from the host noticing that its standard error is captured.
    const RunResult result = RunHost(
        {"convert", ExampleJob().string(), "-o", (folder / "out.xps").string(), "--set", "JobResConversion=ON"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("page "), std::string::npos) << result.err;
}

}  // namespace

namespace {

// The converters come from the per-user ticket as written, whatever its prefixes and layout;
// `--set` edits it last.
TEST(InspectCommand, ReadsTheConvertersFromTheGivenTicket)
{
    TempDir folder;
    WriteManyPageJob(folder / "in.xps", 1);
    WriteFile(
        folder / "ticket.xml",
        "<?xml version=\"1.0\"?>\n"
        "<p:PrintTicket xmlns:p=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"\n"
        "    xmlns:k=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">\n"
        "  <p:Feature name=\"k:JobResConversion\">\n    <p:Option name=\"k:ON\"/>\n  </p:Feature>\n"
        "  <p:Feature name=\"k:PageOutputQuality\">\n    <p:Option name=\"k:HighQuality\"/>\n  </p:Feature>\n"
        "</p:PrintTicket>\n");
    // The job's photo is drawn 151 x 100 page units: 953.6 dpi.
    struct Row {
        // Arguments added after "--ticket"; the second row uses them to override the quality the
        // ticket asks for.
        std::vector<std::string> more;
        const char* tag;
        unsigned newWidth;
    } rows[] = {{{}, "_HIGHSPEED600", 943}, {{"--set", "PageOutputQuality=Standard"}, "_HIGHSPEED300", 471}};
    for (const Row& row : rows) {
        std::vector<std::string> arguments = {"inspect", (folder / "in.xps").string(), "--json", "--ticket",
                                              (folder / "ticket.xml").string()};
        arguments.insert(arguments.end(), row.more.begin(), row.more.end());
        const RunResult result = RunHost(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto forecast = nlohmann::json::parse(result.out);
        EXPECT_EQ(forecast["pages"][0]["tag"], row.tag);
        EXPECT_EQ(forecast["pages"][0]["images"][0]["new_width"], row.newWidth);
    }
}

}  // namespace

namespace {

// A job that fails still gets its report: the failure, no output, and no pages.
TEST(JobReport, FailedJobSaysWhyAndNamesNoOutput)
{
    TempDir folder;
    const std::string bytes = ReadFile(ExampleJob());
    // A zip file keeps its central directory at the end, so the first half of the package cannot
    // be opened as an archive.
    WriteFile(folder / "in.xps", bytes.substr(0, bytes.size() / 2));
    const RunResult result = RunHost({"convert", (folder / "in.xps").string(), "-o", (folder / "out.xps").string(),
                                      "--report", (folder / "report.json").string(), "--quiet"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(folder / "out.xps"));
    const auto report = nlohmann::json::parse(ReadFile(folder / "report.json"));
    EXPECT_EQ(report["status"], "failed");
    EXPECT_TRUE(report["output"].is_null());
    ASSERT_TRUE(report["error"].is_object());
    // The code is given as text. A leading 8 means the top bit is set, which marks an HRESULT as a
    // failure.
    EXPECT_EQ(report["error"]["hresult"].get<std::string>().rfind("0x8", 0), 0u) << report["error"];
    EXPECT_FALSE(report["error"]["message"].get<std::string>().empty());
    EXPECT_TRUE(report["pages"].empty());
}

}  // namespace
