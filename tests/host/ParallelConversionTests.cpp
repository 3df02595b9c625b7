// Images converted on worker threads must give the job the sequential path gives: the same
// parts, made in the same order, with the same bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "JobFiles.h"
#include "TestSupport.h"

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

enum class Job { PhotoSizeByPage, PhotoSameOnEveryPage, Example };

struct ParallelCase {
    const char* name;
    Job job;
    std::vector<std::string> settings;
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

class ParallelConversion : public testing::TestWithParam<ParallelCase> {};

// The two generated jobs are written into the test's folder with 12 pages each. The example job
// comes from its own path, so the folder then receives nothing but the converted outputs.
fs::path MakeJob(const TempDir& folder, Job job)
{
    const fs::path path = folder / "job.xps";
    switch (job) {
    case Job::PhotoSizeByPage: WriteManyPageJob(path, 12, PhotoSize::VariesByPage); return path;
    case Job::PhotoSameOnEveryPage: WriteManyPageJob(path, 12, PhotoSize::SameOnEveryPage); return path;
    case Job::Example: return ExampleJob();
    }
    // Reached just for a value outside the enumerators; without it such a value would run off the
    // end of a function that must return.
    return path;
}

// Runs the host once with the given worker count and boils its report down to a value that two
// runs can compare with ==. A failed run is recorded with EXPECT because ASSERT needs a function
// returning void.
nlohmann::json Convert(const fs::path& job, const fs::path& output, const std::vector<std::string>& settings,
                       const std::string& jobs)
{
    // Named after the output, so two runs in one folder keep separate reports: one.xps.json and
    // eight.xps.json.
    const fs::path report = output.string() + ".json";
    std::vector<std::string> arguments{"convert",  job.string(),    "-o",     output.string(), "--jobs", jobs,
                                       "--report", report.string(), "--quiet"};
    for (const std::string& setting : settings) {
        arguments.insert(arguments.end(), {"--set", setting});
    }
    const RunResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto json = nlohmann::json::parse(ReadFile(report));
    // The counts and what happened to each image; times and new part names differ by run.
    nlohmann::json outcome = json["job"];
    outcome.erase("seconds");
    outcome.erase("bytes_out");  // the new part names compress differently
    // Actions are gathered in page order and then image order, so the comparison covers their
    // sequence as well as their number. A page without an images list adds nothing, and a missing
    // action counts as an empty string.
    for (const auto& page : json["pages"]) {
        for (const auto& image : page.value("images", nlohmann::json::array())) {
            outcome["actions"].push_back(image.value("action", ""));
        }
    }
    return outcome;
}

TEST_P(ParallelConversion, GivesTheSequentialJob)
{
    const ParallelCase& param = GetParam();
    TempDir folder;
    const fs::path job = MakeJob(folder, param.job);
    // One worker gives the reference; the second run differs from it in nothing but the worker
    // count and the output name.
    const nlohmann::json one = Convert(job, folder / "one.xps", param.settings, "1");
    const nlohmann::json eight = Convert(job, folder / "eight.xps", param.settings, "8");

    const auto sequential = NumberedEntries(folder / "one.xps");
    const auto parallel = NumberedEntries(folder / "eight.xps");
    // Two empty lists would compare equal and prove nothing. The size check then has to stop the
    // test on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_FALSE(sequential.empty());
    ASSERT_EQ(sequential.size(), parallel.size());
    for (std::size_t i = 0; i < sequential.size(); ++i) {
        EXPECT_EQ(sequential[i].first, parallel[i].first);
        // Comparing inside EXPECT_TRUE makes a failure print the entry's name instead of both
        // parts' bytes.
        EXPECT_TRUE(sequential[i].second == parallel[i].second) << "entry " << sequential[i].first << " differs";
    }
    // An image converted ahead and used once still counts as converted, not as cached.
    EXPECT_EQ(one, eight);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ParallelConversion,
    testing::Values(ParallelCase{"ReducedPhotoOfAnotherSizeOnEveryPage", Job::PhotoSizeByPage, {"JobResConversion=ON"}},
                    ParallelCase{"OneReductionServesEveryPage", Job::PhotoSameOnEveryPage, {"JobResConversion=ON"}},
                    ParallelCase{"ExampleReducedAndSmoothed",
                                 Job::Example,
                                 {"JobResConversion=ON", "JobBitmapSmoothing=ON", "PageResolution=DPI600"}},
                    ParallelCase{"ExampleWithNothingToConvert", Job::Example, {}}),
    [](const testing::TestParamInfo<ParallelCase>& info) { return std::string(info.param.name); });

}  // namespace
