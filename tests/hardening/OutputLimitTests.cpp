// The largest output: what the consumer spools for a job (new pages, new images, the markup
// it generates) past the limit fails the job with a reason and leaves no output.
#include <gtest/gtest.h>

#include "HostileJobs.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

class OutputLimit : public ::testing::Test {
protected:
    void SetUp() override { m_saved = qv::pipeline::GetLimits(); }
    void TearDown() override { qv::pipeline::SetLimits(m_saved); }

private:
    qv::pipeline::Limits m_saved;
};

TEST_F(OutputLimit, APassPastTheLimitFailsWithNoOutput)
{
    qvtest::TempDir temp;
    qvtest::ExamplePackage().Write(temp / "in.xps");
    struct Case {
        std::uint64_t limit;
        bool fits;
    };
    for (const Case c : {Case{100, false}, Case{std::uint64_t{1} << 20, true}}) {
        SCOPED_TRACE(c.limit);
        qv::pipeline::Limits limits = qv::pipeline::GetLimits();
        limits.maxOutputBytes = c.limit;
        ASSERT_EQ(qv::pipeline::SetLimits(limits), S_OK);
        const fs::path output = temp / "out.xps";
        fs::remove(output);

        const qvtest::PassResult result = qvtest::PassThrough(temp / "in.xps", output);

        EXPECT_EQ(result.status.ok(), c.fits) << result.status.message;
        EXPECT_EQ(fs::exists(output), c.fits);
        if (!c.fits) {
            EXPECT_NE(result.status.message.find("past the limit"), std::string::npos) << result.status.message;
        }
    }
}

TEST_F(OutputLimit, ZeroIsRefused)
{
    qv::pipeline::Limits limits = qv::pipeline::GetLimits();
    limits.maxOutputBytes = 0;
    EXPECT_EQ(qv::pipeline::SetLimits(limits), E_INVALIDARG);
}

}  // namespace
