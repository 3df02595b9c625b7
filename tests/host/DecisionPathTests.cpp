// One decision path: for jobs whose tickets sit at different levels and in different forms,
// convert's report says what the output package holds, image by image, and inspect foresees
// exactly that under the same options.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "JobFiles.h"
#include "TestSupport.h"

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

const std::string kPhoto = "/Resources/photo.jpg";

nlohmann::json InspectJson(const fs::path& job, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = {"inspect", job.string(), "--json"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const RunResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.exitCode == 0 ? nlohmann::json::parse(result.out) : nlohmann::json();
}

nlohmann::json ConvertReport(const fs::path& job, const fs::path& output, const std::vector<std::string>& options)
{
    const fs::path report = output.string() + ".json";
    std::vector<std::string> arguments = {"convert",  job.string(),    "-o",     output.string(),
                                          "--report", report.string(), "--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const RunResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.exitCode == 0 ? nlohmann::json::parse(ReadFile(report)) : nlohmann::json();
}

struct PathCase {
    const char* name;
    // Writes the input into the folder and returns it.
    std::function<fs::path(const fs::path& folder)> job;
    std::vector<std::string> options;
    // The first image on each page: its action and new width (0: none); null for a page
    // without images.
    std::vector<std::pair<const char*, unsigned>> photo;
    // The second image (the logo) on the first page, when it matters.
    const char* logo = nullptr;
    // Every image the filter visits on the first page (0: not checked).
    std::size_t imagesOnFirstPage = 0;
    // Why each page went out as it came (only pages that did, when given).
    std::vector<const char*> pageReasons = {};
};

void PrintTo(const PathCase& test, std::ostream* out) { *out << test.name; }

class DecisionPath : public testing::TestWithParam<PathCase> {};

TEST_P(DecisionPath, ReportOutputAndForecastAgree)
{
    const PathCase& test = GetParam();
    TempDir folder;
    const fs::path input = test.job(folder.path());
    const fs::path output = folder / "out.xps";
    std::vector<std::string> options = test.options;
    for (std::string& option : options) {
        option = option == "TICKET" ? (folder / "ticket.xml").string() : option;
    }
    const auto report = ConvertReport(input, output, options);
    const auto forecast = InspectJson(input, options);
    // What the output package holds, read without converting anything.
    const auto held = InspectJson(output, {});
    ASSERT_FALSE(report.is_null() || forecast.is_null() || held.is_null());

    const auto& pages = report["pages"];
    ASSERT_EQ(pages.size(), test.photo.size());
    ASSERT_EQ(forecast["pages"].size(), pages.size());
    ASSERT_EQ(held["pages"].size(), pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& done = pages[p];
        const auto& foreseen = forecast["pages"][p];
        const std::string where = done["source"];
        for (const char* key : {"action", "reason", "tag", "converters", "settings"}) {
            EXPECT_EQ(foreseen[key], done[key]) << where << " " << key;
        }
        const auto& images = done["images"];
        ASSERT_EQ(foreseen["images"].size(), images.size()) << where;
        ASSERT_EQ(held["pages"][p]["images"].size(), images.size()) << where;
        for (std::size_t i = 0; i < images.size(); ++i) {
            const auto& image = images[i];
            const auto& expected = foreseen["images"][i];
            const auto& out = held["pages"][p]["images"][i];
            for (const char* key : {"part", "action", "reason", "width", "height"}) {
                EXPECT_EQ(expected[key], image[key]) << where << " image " << i << " " << key;
            }
            EXPECT_EQ(expected.value("new_width", 0u), image.value("new_width", 0u)) << where << " image " << i;
            EXPECT_EQ(expected.value("new_height", 0u), image.value("new_height", 0u)) << where << " image " << i;
            if (image.contains("new_part")) {
                EXPECT_EQ(out["part"], image["new_part"]) << where << " image " << i;
                EXPECT_EQ(out["width"], image["new_width"]) << where << " image " << i;
                EXPECT_EQ(out["height"], image["new_height"]) << where << " image " << i;
            } else {
                EXPECT_EQ(out["part"], image["part"]) << where << " image " << i;
            }
        }
        if (test.photo[p].first == nullptr) {
            EXPECT_TRUE(images.empty()) << where;
            continue;
        }
        ASSERT_FALSE(images.empty()) << where;
        EXPECT_EQ(images[0]["action"], test.photo[p].first) << where;
        EXPECT_EQ(images[0].value("new_width", 0u), test.photo[p].second) << where;
    }
    for (std::size_t p = 0; p < test.pageReasons.size(); ++p) {
        const auto& page = pages[p];
        EXPECT_EQ(page["reason"], test.pageReasons[p]) << page["source"];
        // A page that went out as it came carries nothing of what its images would have become.
        for (const auto& image : page["images"]) {
            EXPECT_EQ(image["action"], "unchanged") << page["source"];
            EXPECT_FALSE(image.contains("new_width")) << page["source"];
        }
        if (page["reason"] == "parse failed") {
            // The photo, which the filter did reduce before the parse failed.
            ASSERT_FALSE(page["images"].empty());
            EXPECT_EQ(page["images"][0]["reason"], "page passed");
        }
        if (page["reason"] == "blank page") {
            EXPECT_TRUE(page["settings"].is_null());
            EXPECT_TRUE(page["images"].empty());
        }
    }
    if (test.imagesOnFirstPage != 0) {
        EXPECT_EQ(pages[0]["images"].size(), test.imagesOnFirstPage);
    }
    if (test.logo != nullptr) {
        ASSERT_GE(pages[0]["images"].size(), 2u);
        EXPECT_EQ(pages[0]["images"][1]["action"], test.logo);
    }
    for (const char* key : {"pages", "pages_converted", "images", "images_converted", "cache_hits"}) {
        EXPECT_EQ(forecast["job"][key], report["job"][key]) << key;
    }
}

fs::path TicketedJobIn(const fs::path& folder, const TicketedJob& spec)
{
    WriteTicketedJob(folder / "in.xps", spec);
    return folder / "in.xps";
}

fs::path WithTicketFile(const fs::path& folder, const std::string& ticket)
{
    WriteFile(folder / "ticket.xml", ticket);
    return TicketedJobIn(folder, {"", "", {"", ""}, "", "", false});
}

// The features the job and the page read come from their own tickets; a page without a
// ticket reads its document's. The third page draws the photo as the first does: a cache hit.
const TicketedJob kTicketsAtEachLevel = {
    PrintTicket({{"JobResConversion", "ON"}, {"JobBitmapSmoothing", "ON"}}),
    PrintTicket({{"PageOutputQuality", "HighQuality"}}),
    {"", PrintTicket({{"PageOutputQuality", "Standard"}, {"PageResolution", "DPI1200"}}), ""},
    "",
    "",
    false};

// A PageOutputQuality Option that follows a Property child is still the selected option.
const std::string kOptionAfterProperty =
    "<?xml version=\"1.0\"?><psf:PrintTicket "
    "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "version=\"1\"><psf:Feature name=\"psk:JobResConversion\"><psf:Option name=\"psk:ON\"/></psf:Feature>"
    "<psf:Feature name=\"psk:PageOutputQuality\"><psf:Property name=\"psf:SelectionType\">"
    "<psf:Value xsi:type=\"xsd:QName\">psk:PickOne</psf:Value></psf:Property>"
    "<psf:Option name=\"psk:HighQuality\"/></psf:Feature></psf:PrintTicket>";

// The logo again in a VisualBrush resource used by reference and as an OpacityMask, each at a
// size of its own.
const std::string kMaskAndResource =
    "<Canvas><Canvas.Resources><ResourceDictionary><VisualBrush x:Key=\"vb\" Viewbox=\"0,0,160,80\" "
    "ViewboxUnits=\"Absolute\" Viewport=\"0,300,320,160\" ViewportUnits=\"Absolute\"><VisualBrush.Visual>"
    "<Path Data=\"M 0,0 L 160,0 L 160,80 L 0,80 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/logo.png\" "
    "Viewbox=\"0,0,160,80\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,160,80\" ViewportUnits=\"Absolute\"/>"
    "</Path.Fill></Path></VisualBrush.Visual></VisualBrush></ResourceDictionary></Canvas.Resources>"
    "<Path Data=\"M 0,300 L 320,300 L 320,460 L 0,460 Z\" Fill=\"{StaticResource vb}\"/>"
    "<Path Data=\"M 0,500 L 240,500 L 240,620 L 0,620 Z\" Fill=\"#FF000000\"><Path.OpacityMask><ImageBrush "
    "ImageSource=\"/Resources/logo.png\" Viewbox=\"0,0,160,80\" ViewboxUnits=\"Absolute\" "
    "Viewport=\"0,500,240,120\" ViewportUnits=\"Absolute\"/></Path.OpacityMask></Path></Canvas>";

INSTANTIATE_TEST_SUITE_P(
    Jobs, DecisionPath,
    testing::Values(PathCase{"TicketsAtEachLevel",
                             [](const fs::path& f) { return TicketedJobIn(f, kTicketsAtEachLevel); },
                             {},
                             {{"reduced", 1125}, {"reduced", 562}, {"cached", 1125}},
                             "smoothed"},
                    PathCase{"OptionAfterProperty",
                             [](const fs::path& f) { return WithTicketFile(f, kOptionAfterProperty); },
                             {"--ticket", "TICKET"},
                             {{"reduced", 1125}, {"cached", 1125}}},
                    // JobBitmapSmoothing in the driver's private namespace, options as ScoredProperty
                    // values: the photo is above the smoothing limit, the logo below it.
                    PathCase{"ScoredPropertiesWithOemPrefix",
                             [](const fs::path& f) {
                                 return TicketedJobIn(f, {"", "", {"", ""}, "", "", false});
                             },
                             {"--ticket", std::string(QV_TEST_DATA_DIR) + "/tickets/scored_property_options.xml",
                              "--oem-prefix", "ns0000"},
                             {{"unchanged", 0}, {"unchanged", 0}},
                             "smoothed"},
                    PathCase{"BrushesInMasksAndResources",
                             [](const fs::path& f) {
                                 return TicketedJobIn(f, {"", "", {""}, kMaskAndResource, "", false});
                             },
                             {"--set", "JobBitmapSmoothing=ON"},
                             {{"unchanged", 0}},
                             "smoothed",
                             4},
                    // A page whose markup breaks after its images goes out as it came, so its images do
                    // too; a blank page is sent untouched and unread.
                    PathCase{"BrokenAndBlankPages",
                             [](const fs::path& f) {
                                 return TicketedJobIn(f, {"", "", {"", ""}, "", "<Canvas>", true});
                             },
                             {"--set", "JobResConversion=ON"},
                             {{"unchanged", 0}, {nullptr, 0}},
                             nullptr,
                             0,
                             {"parse failed", "blank page"}},
                    // The job's own tickets rule over the per-user one, and they ask for nothing.
                    PathCase{"ExampleWithItsOwnTickets",
                             [](const fs::path& f) {
                                 WriteFile(f / "ticket.xml", kOptionAfterProperty);
                                 return ExampleJob();
                             },
                             {"--ticket", "TICKET"},
                             {{"unchanged", 0}, {"unchanged", 0}, {nullptr, 0}}},
                    // Converted at HighQuality, then again at Standard: the photo shrinks a second time.
                    PathCase{"ConvertedTwice",
                             [](const fs::path& f) {
                                 const fs::path first = TicketedJobIn(f, {"", "", {""}, "", "", false});
                                 const RunResult once = RunHost(
                                     {"convert", first.string(), "-o", (f / "once.xps").string(), "--quiet", "--set",
                                      "JobResConversion=ON", "--set", "PageOutputQuality=HighQuality"});
                                 EXPECT_EQ(once.exitCode, 0) << once.err;
                                 return f / "once.xps";
                             },
                             {"--set", "JobResConversion=ON"},
                             {{"reduced", 562}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A `--set` the filter does not act on is written all the same, and the user hears of it.
TEST(DecisionPathWarnings, SetOfAFeatureOrOptionWithoutEffectIsTold)
{
    TempDir folder;
    const fs::path input = TicketedJobIn(folder.path(), {"", "", {""}, "", "", false});
    const std::vector<std::string> options = {"--set", "JobResConversoin=ON", "--set", "PageOutputQuality=Draft"};
    std::vector<std::string> convert = {
        "convert", input.string(), "-o", (folder / "out.xps").string(), "--report", (folder / "report.json").string()};
    convert.insert(convert.end(), options.begin(), options.end());
    const RunResult converted = RunHost(convert);
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    const auto report = nlohmann::json::parse(ReadFile(folder / "report.json"));
    std::vector<std::string> inspect = {"inspect", input.string(), "--json"};
    inspect.insert(inspect.end(), options.begin(), options.end());
    const RunResult inspected = RunHost(inspect);
    ASSERT_EQ(inspected.exitCode, 0) << inspected.err;
    const auto forecast = nlohmann::json::parse(inspected.out);
    for (const auto& [feature, hint] :
         {std::pair{"JobResConversoin=ON", "JobResConversion, JobBitmapSmoothing"},
          std::pair{"PageOutputQuality=Draft", "HighQuality, Standard, HighResolution"}}) {
        const std::string mention = std::string("--set ") + feature;
        EXPECT_NE(converted.err.find(mention), std::string::npos) << converted.err;
        EXPECT_NE(converted.err.find(hint), std::string::npos) << converted.err;
        EXPECT_NE(inspected.err.find(mention), std::string::npos) << inspected.err;
        EXPECT_NE(report["warnings"].dump().find(mention), std::string::npos) << report["warnings"];
        EXPECT_NE(forecast["warnings"].dump().find(mention), std::string::npos) << forecast["warnings"];
    }
}

}  // namespace
