// Fails the Nth platform call of each kind while the host converts the example job (three
// pages, a photo and a logo, a resource dictionary, job and page tickets), for every N of
// the rare kinds and a stride of the common ones. Each run must end in a valid output or in
// exit status 1 with a reason and no output; never a crash, a sanitizer report, a leak or a
// thread left impersonating.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "HostileJobs.h"
#include "TestSupport.h"
#include "qv/faultinject.h"

namespace {

namespace fs = std::filesystem;

struct SweptKind {
    QvFault fault;
    long long runs;  // the most runs the sweep makes; the stride follows from the call count
};

void PrintTo(const SweptKind& kind, std::ostream* out) { *out << QvFaultName(kind.fault); }

// FIXME: the host hands the filter no user token, so SetThreadToken is never called on the
// host's path; the print ticket provider's own tests fail it in process.
const SweptKind kKinds[] = {
    {QV_FAULT_ALLOCATION, 48}, {QV_FAULT_COCREATEGUID, 64},  {QV_FAULT_STREAM_READ, 64}, {QV_FAULT_STREAM_WRITE, 64},
    {QV_FAULT_NEW_PART, 64},   {QV_FAULT_SET_PAGE_PART, 64}, {QV_FAULT_CODEC, 48},       {QV_FAULT_MATRIX, 64},
};

const fs::path kJob = fs::path(QV_EXAMPLES_DIR) / "job.xps";

qvtest::RunResult ConvertWithFault(const fs::path& output, const std::string& fault)
{
    fs::remove(output);
    return qvtest::Run("/usr/bin/env",
                       {"QUILVANE_FAULT=" + fault, QV_HOST_PATH, "convert", kJob.string(), "-o", output.string(),
                        "--quiet", "--set", "JobResConversion=ON", "--set", "JobBitmapSmoothing=ON"});
}

long long CallsSeen(const std::string& err, const char* kind)
{
    std::smatch match;
    const std::regex seen(std::string("fault injection: ") + kind + ": ([0-9]+) calls");
    return std::regex_search(err, match, seen) ? std::stoll(match[1].str()) : -1;
}

std::size_t PagesIn(const fs::path& package)
{
    const qvtest::PackageContents contents = qvtest::ReadPackage(package);
    std::size_t pages = 0;
    for (const std::string& name : contents.names) {
        if (name.ends_with(".fdoc")) {
            const std::string& document = contents.bytes.at(name);
            for (std::size_t at = document.find("<PageContent"); at != std::string::npos;
                 at = document.find("<PageContent", at + 1)) {
                ++pages;
            }
        }
    }
    return pages;
}

class FaultSweep : public ::testing::TestWithParam<SweptKind> {};

TEST_P(FaultSweep, EveryFailureEndsCleanly)
{
    const char* kind = QvFaultName(GetParam().fault);
    qvtest::TempDir temp;
    const fs::path output = temp / "out.xps";

    const qvtest::RunResult clean = ConvertWithFault(output, std::string(kind) + ":1000000000000");
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const std::size_t pages = PagesIn(kJob);
    ASSERT_EQ(PagesIn(output), pages);
    const long long calls = CallsSeen(clean.err, kind);
    ASSERT_GT(calls, 0) << "the job makes no call of this kind: " << clean.err;

    const long long stride = std::max(1LL, (calls + GetParam().runs - 1) / GetParam().runs);
    int failed = 0;
    for (long long n = 0; n < calls; n += stride) {
        SCOPED_TRACE(std::string(kind) + " call " + std::to_string(n) + " of " + std::to_string(calls));
        const qvtest::RunResult run = ConvertWithFault(output, std::string(kind) + ":" + std::to_string(n));
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("impersonating"), std::string::npos) << run.err;
        if (run.exitCode == 0) {
            EXPECT_EQ(PagesIn(output), pages);
        } else {
            ++failed;
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_FALSE(fs::exists(output));
            EXPECT_NE(run.err.find("quilvane: "), std::string::npos) << run.err;
        }
        if (HasFailure()) {
            break;
        }
    }
    RecordProperty("failed_runs", failed);
}

INSTANTIATE_TEST_SUITE_P(Host, FaultSweep, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<SweptKind>& info) {
                             std::string name = QvFaultName(info.param.fault);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
