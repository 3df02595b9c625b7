/*
 * Runs the host on the bundled job, on jobs written for a test and on damaged input, and judges it
 * by what it leaves: exit status, standard error, output package and JSON report. Each test makes
 * its own temporary folder, builds the arguments and calls RunHost, so tests share no state and
 * can run in any order. Tables drive the settings, the failing jobs and the wrong command lines.
 * For failing jobs the order matters: the input is arranged first, then the folder is recorded,
 * then the host runs. Page comparison needs mutool and one test needs the shared corpus; without
 * them these parts are skipped.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "JobFiles.h"
#include "TestSupport.h"

extern char** environ;

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

// Tells whether an entry at the package root has the given ending. Converted images are put there,
// so "a.jpg" counts and "Documents/1/a.jpg" does not, which keeps images in the source's folders
// from being taken for new ones.
bool HasEntryEnding(const fs::path& zip, const std::string& ending)
{
    for (const auto& name : ZipEntries(zip)) {
        // The length test must come first. For a name of 3 characters and the ending ".jpg", 3 - 4
        // would wrap around to a huge position and compare would throw.
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0 &&
            name.find('/') == std::string::npos) {
            return true;
        }
    }
    return false;
}

// Files in a folder besides the given ones: a failed job leaves nothing behind.
std::vector<std::string> Leftovers(const fs::path& folder, const std::vector<std::string>& expected)
{
    std::vector<std::string> extra;
    // Looks at the top level only and compares names, not contents. A new folder is reported like
    // a new file; a file changed in place is not, so callers check that separately.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            extra.push_back(name);
        }
    }
    return extra;
}

// One set of options with the result expected from it. The two flags are compared for equality, so
// a case also fails when an image appears that it did not ask for.
struct SettingCase {
    const char* name;
    std::vector<std::string> options;
    bool newJpeg;  // a reduced photo at the package root
    bool newPng;   // a smoothed logo at the package root
    // Lowest PSNR in decibels allowed between a source page and its converted page. INFINITY
    // accepts only an infinite PSNR, which means that no pixel differs.
    double minimumPsnr;
};

class BundledJob : public testing::TestWithParam<SettingCase> {};

// The bundled job under each setting: what is converted, and that every page still looks
// like its source when rendered.
TEST_P(BundledJob, ConvertsWhatTheTicketAsksFor)
{
    const auto& c = GetParam();
    TempDir folder;
    const fs::path output = folder / "out.xps";
    std::vector<std::string> arguments{"convert", ExampleJob().string(), "-o", output.string(), "--quiet"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult result = RunHost(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(HasEntryEnding(output, ".jpg"), c.newJpeg);
    EXPECT_EQ(HasEntryEnding(output, ".png"), c.newPng);
    // The skip comes after the checks of the package entries, so those still count on a machine
    // without mutool.
    if (!HaveMutool()) {
        GTEST_SKIP() << "mutool is not installed";
    }
    const auto before = RenderPages(ExampleJob(), folder / "before", 48);
    const auto after = RenderPages(output, folder / "after", 48);
    ASSERT_EQ(before.size(), 3u);
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t page = 0; page < before.size(); ++page) {
        EXPECT_GE(Psnr(before[page], after[page]), c.minimumPsnr) << "page " << page + 1;
    }
}

// Reduction alone must reach 30 dB, and the cases that smooth get 25 because smoothing alters
// pixels on purpose. With --pdl PCL the smoothing request yields no new image, so the pages must
// match exactly, as they do with no conversion at all.
INSTANTIATE_TEST_SUITE_P(
    Settings, BundledJob,
    testing::Values(
        SettingCase{"NoConversion", {}, false, false, INFINITY},
        SettingCase{"Reduce", {"--set", "JobResConversion=ON"}, true, false, 30},
        SettingCase{"ReduceHighQuality",
                    {"--set", "JobResConversion=ON", "--set", "PageOutputQuality=HighQuality"},
                    true,
                    false,
                    30},
        SettingCase{"Smooth", {"--set", "JobBitmapSmoothing=ON", "--set", "PageResolution=DPI600"}, false, true, 25},
        SettingCase{
            "SmoothingRefusedForPcl", {"--set", "JobBitmapSmoothing=ON", "--pdl", "PCL"}, false, false, INFINITY},
        SettingCase{"Both", {"--set", "JobResConversion=ON", "--set", "JobBitmapSmoothing=ON"}, true, true, 25}),
    [](const auto& info) { return std::string(info.param.name); });

// The two job options, asked OFF, leave every byte of every job as it comes without them.
TEST(ConvertCommand, JobOptionsOffChangeNothing)
{
    TempDir folder;
    const fs::path manyPages = folder / "many.xps";
    WriteManyPageJob(manyPages, 3);
    const fs::path samePhoto = folder / "same.xps";
    WriteManyPageJob(samePhoto, 2, PhotoSize::SameOnEveryPage);
    const std::vector<std::vector<std::string>> settings = {
        {"--set", "JobResConversion=ON"},
        {"--set", "JobBitmapSmoothing=ON", "--set", "PageResolution=DPI600"},
        {"--set", "JobResConversion=ON", "--set", "JobBitmapSmoothing=ON", "--set", "PageOutputQuality=HighQuality"},
    };
    const std::vector<std::string> off = {"--set", "JobExtendedImageFormats=OFF", "--set", "JobKeepSmallerImage=OFF"};
    // Counts over all jobs and settings, so each output gets its own name: 3 jobs, 3 settings and
    // 2 runs each give out1.xps to out18.xps.
    int run = 0;
    for (const fs::path& job : {ExampleJob(), manyPages, samePhoto}) {
        for (const auto& setting : settings) {
            // Converts the current job under the current setting, with or without the two options
            // set OFF, and returns the package contents ready for comparison.
            const auto convert = [&](bool withOff) {
                const fs::path output = folder / ("out" + std::to_string(++run) + ".xps");
                std::vector<std::string> arguments{"convert", job.string(), "-o", output.string(), "--quiet"};
                arguments.insert(arguments.end(), setting.begin(), setting.end());
                if (withOff) {
                    arguments.insert(arguments.end(), off.begin(), off.end());
                }
                const RunResult result = RunHost(arguments);
                // Cannot be an ASSERT: that macro returns without a value, and this lambda returns
                // the contents.
                EXPECT_EQ(result.exitCode, 0) << result.err;
                // The tickets carry what --set wrote; everything else must be as it was.
                static const std::regex asked("<psf:Feature name=\"psk:(JobExtendedImageFormats|JobKeepSmallerImage)\">"
                                              "<psf:Option name=\"psk:OFF\"/></psf:Feature>");
                auto contents = ZipContentsWithoutGuids(output);
                // The pattern is removed from each entry of both runs, so both sides are treated
                // alike. It matches only these two features with the value OFF, so another value
                // would remain and show up as a difference.
                for (auto& entry : contents) {
                    entry.second = std::regex_replace(entry.second, asked, "");
                }
                return contents;
            };
            const auto today = convert(false);
            // Two empty results would be equal and pass without having compared anything, so the
            // first must have contents.
            ASSERT_FALSE(today.empty()) << job.filename();
            EXPECT_TRUE(today == convert(true)) << job.filename() << " " << setting[1];
        }
    }
}

// Checks the report against facts known from the run: the output path as it was given, the 3 pages
// of the bundled job, and an output smaller than its input.
TEST(ConvertCommand, ReportTellsTheOutcome)
{
    TempDir folder;
    const fs::path output = folder / "out.xps";
    const fs::path report = folder / "report.json";
    const RunResult result = RunHost({"convert", ExampleJob().string(), "-o", output.string(), "--set",
                                      "JobResConversion=ON", "--report", report.string(), "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto json = nlohmann::json::parse(ReadFile(report));
    EXPECT_EQ(json["status"], "ok");
    EXPECT_EQ(json["output"], output.string());
    EXPECT_EQ(json["job"]["pages"], 3);
    EXPECT_LT(json["job"]["bytes_out"].get<double>(), json["job"]["bytes_in"].get<double>())
        << "the reduced photo is smaller and the original is left out";
}

// Every page is converted for the ticket in force for it: its own, else its document's, else
// the job's; never a mixture, and never the previous page's.
TEST(ConvertCommand, EachPageIsConvertedForItsOwnTicket)
{
    TempDir folder;
    WriteScopedTicketsJob(folder / "job.xps");
    const fs::path report = folder / "report.json";
    // No --set is given, so the settings that tell the pages apart can come only from the tickets
    // inside the job.
    const RunResult result = RunHost({"convert", (folder / "job.xps").string(), "-o", (folder / "out.xps").string(),
                                      "--report", report.string(), "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto json = nlohmann::json::parse(ReadFile(report));
    // 1500 pixels drawn at 800 dpi, reduced to 200 or 600 dpi; a page at a target an earlier
    // page had reuses that page's image, never one made for another target.
    const int kWidths[] = {1125, 375, 375, 1125};
    // The widths follow from the drawn resolution: 1500 * 600 / 800 = 1125 and 1500 * 200 / 800 =
    // 375. The count must be right before the loop indexes the pages.
    ASSERT_EQ(json["pages"].size(), std::size(kWidths));
    for (std::size_t i = 0; i < std::size(kWidths); ++i) {
        const auto& images = json["pages"][i]["images"];
        ASSERT_EQ(images.size(), 1u) << "page " << i + 1;
        // Pages 1 and 2 are the first at 600 and 200 dpi, so their images are made. Page 3 then
        // takes the 375 pixel image of page 2, and page 4 the 1125 pixel image of page 1. The
        // width check allows one pixel for rounding.
        EXPECT_EQ(images[0]["action"], i < 2 ? "reduced" : "cached") << "page " << i + 1;
        EXPECT_NEAR(images[0]["new_width"].get<int>(), kWidths[i], 1) << "page " << i + 1;
    }
}

// One job that must fail. The input is made by a function called inside the test, because the
// temporary folder does not exist yet when the table is built.
struct BadJobCase {
    const char* name;
    // Makes the input in the folder and returns the arguments after "convert".
    std::vector<std::string> (*arrange)(const fs::path& folder);
    const char* reasonPart;  // text the one-line reason contains
};

std::vector<std::string> NotAZip(const fs::path& folder)
{
    WriteFile(folder / "in.xps", "this is not a zip archive\n");
    return {(folder / "in.xps").string(), "-o", (folder / "out.xps").string()};
}

// Writes nothing, so the folder starts empty and there is no in.xps whose bytes could be compared
// afterwards.
std::vector<std::string> Missing(const fs::path& folder)
{
    return {(folder / "absent.xps").string(), "-o", (folder / "out.xps").string()};
}

// Keeps the first half of a good package. A zip file has its central directory at the end, so the
// beginning still looks like a zip but the list of its entries is gone.
std::vector<std::string> Truncated(const fs::path& folder)
{
    const std::string bytes = ReadFile(ExampleJob());
    WriteFile(folder / "in.xps", bytes.substr(0, bytes.size() / 2));
    return {(folder / "in.xps").string(), "-o", (folder / "out.xps").string()};
}

// Names one path as both input and output. It works on a copy, so the bundled job stays intact
// whatever the host does, and the test compares the copy's bytes after the run.
std::vector<std::string> OutputIsInput(const fs::path& folder)
{
    fs::copy_file(ExampleJob(), folder / "in.xps");
    return {(folder / "in.xps").string(), "-o", (folder / "in.xps").string()};
}

// The output's folder does not exist. The host must not create it either, since a new "absent"
// folder would be reported among the leftovers.
std::vector<std::string> NoSuchFolder(const fs::path& folder)
{
    fs::copy_file(ExampleJob(), folder / "in.xps");
    return {(folder / "in.xps").string(), "-o", (folder / "absent" / "out.xps").string()};
}

// The ticket ends inside its first start tag, so it is not well-formed XML. The job itself is
// good, and the failure has to come from the ticket.
std::vector<std::string> BrokenTicket(const fs::path& folder)
{
    fs::copy_file(ExampleJob(), folder / "in.xps");
    WriteFile(folder / "ticket.xml", "<psf:PrintTicket");
    return {(folder / "in.xps").string(),     "-o",    (folder / "out.xps").string(), "--ticket",
            (folder / "ticket.xml").string(), "--set", "JobResConversion=ON"};
}

// A good job with a limit of 1000 bytes, given without a suffix, which its output exceeds.
std::vector<std::string> OutputPastLimit(const fs::path& folder)
{
    fs::copy_file(ExampleJob(), folder / "in.xps");
    return {(folder / "in.xps").string(), "-o", (folder / "out.xps").string(), "--max-output-bytes", "1000"};
}

class BadJobs : public testing::TestWithParam<BadJobCase> {};

// Each fails with status 1 and one line that says why, and leaves the folder as it was.
TEST_P(BadJobs, FailCleanly)
{
    const auto& c = GetParam();
    TempDir folder;
    std::vector<std::string> arguments{"convert"};
    const auto rest = c.arrange(folder.path());
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    // Recorded after the input is arranged and before the host runs, so the files of the case
    // itself are not counted as leftovers.
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        before.push_back(entry.path().filename().string());
    }
    // Stays empty when the case has no in.xps, and the comparison at the end is then left out.
    const std::string inputBytes = fs::exists(folder / "in.xps") ? ReadFile(folder / "in.xps") : "";

    const RunResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err.rfind("quilvane: ", 0), 0u) << result.err;
    // Exactly one line break means exactly one line: no second message and no hint to --help,
    // which belongs to wrong command lines.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.reasonPart), std::string::npos) << result.err;
    EXPECT_TRUE(Leftovers(folder.path(), before).empty());
    if (!inputBytes.empty()) {
        EXPECT_EQ(ReadFile(folder / "in.xps"), inputBytes) << "the input is never changed";
    }
}

// The last value of each case is a piece of the reason. Most are names from the paths in use, so
// the message has to say which file or folder it is about and not just that something failed.
INSTANTIATE_TEST_SUITE_P(Inputs, BadJobs,
                         testing::Values(BadJobCase{"NotAZip", NotAZip, "in.xps"},
                                         BadJobCase{"Missing", Missing, "absent.xps"},
                                         BadJobCase{"Truncated", Truncated, "in.xps"},
                                         BadJobCase{"OutputIsInput", OutputIsInput, "the same file as the input"},
                                         BadJobCase{"NoSuchFolder", NoSuchFolder, "absent"},
                                         BadJobCase{"BrokenPerUserTicket", BrokenTicket, "ticket"},
                                         BadJobCase{"OutputPastLimit", OutputPastLimit, "past the limit"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses a truncated file from the shared corpus and is skipped where that is not present. Only the
// status and the absence of an output are checked here, not the wording.
TEST(ConvertCommand, TruncatedSpoolFileOfTheCorpusFailsCleanly)
{
    const fs::path truncated = SharedDir() / "corpus" / "packages" / "asppdf_print_35925_1_3_truncated.xps";
    if (!fs::exists(truncated)) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    TempDir folder;
    const RunResult result = RunHost({"convert", truncated.string(), "-o", (folder / "out.xps").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(folder / "out.xps"));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Wrong command lines must end with status 2, as distinct from 1 for a job that fails, and must be
// refused before an output file appears.
TEST_P(UsageErrors, ExitWithTwo)
{
    TempDir folder;
    std::vector<std::string> arguments = GetParam().arguments;
    // The words are replaced only when they are the whole argument, so OUT or IN inside a longer
    // argument stays as it is.
    for (auto& argument : arguments) {
        if (argument == "OUT") {
            argument = (folder / "out.xps").string();
        } else if (argument == "IN") {
            argument = ExampleJob().string();
        }
    }
    EXPECT_EQ(RunHost(arguments).exitCode, 2);
    EXPECT_FALSE(fs::exists(folder / "out.xps"));
}

// Covers a missing input or output, a --set and a --driver-property without "=value", an unknown
// option, and a worker count of 0, which is refused as a wrong command line and not taken as a
// default.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    testing::Values(UsageCase{"NoOutput", {"convert", "IN"}}, UsageCase{"NoInput", {"convert", "-o", "OUT"}},
                    UsageCase{"SetWithoutOption", {"convert", "IN", "-o", "OUT", "--set", "JobResConversion"}},
                    UsageCase{"DriverPropertyWithoutValue",
                              {"convert", "IN", "-o", "OUT", "--driver-property", "VP_PDL"}},
                    UsageCase{"UnknownOption", {"convert", "IN", "-o", "OUT", "--colour"}},
                    UsageCase{"NoWorkers", {"convert", "IN", "-o", "OUT", "--jobs", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks both forms of the listing, the table for people and the JSON for programs, against the
// bundled job.
TEST(InspectCommand, ListsDocumentsPagesAndTickets)
{
    const RunResult table = RunHost({"inspect", ExampleJob().string()});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // The page size is in units of 1/96 inch: 816 / 96 = 8.5 and 1056 / 96 = 11 inches. The search
    // text includes the two spaces before the size, so it depends on the table's layout.
    EXPECT_NE(table.out.find("page 3 /Documents/1/Pages/3.fpage  816 x 1056"), std::string::npos) << table.out;

    const RunResult json = RunHost({"inspect", ExampleJob().string(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto report = nlohmann::json::parse(json.out);
    ASSERT_EQ(report["pages"].size(), 3u);
    // In the bundled job the first page has a ticket of its own and the second has none, while the
    // sequence has one. Both values are checked so that a constant answer for pages would fail.
    EXPECT_EQ(report["pages"][0]["ticket"], true);
    EXPECT_EQ(report["pages"][1]["ticket"], false);
    EXPECT_EQ(report["sequence"]["ticket"], true);
}

}  // namespace
