/*
 * Runs the host as a process and checks its exit codes: 0 with a version line, 2 for an unknown
 * option.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

TEST(HostCommandLine, VersionNamesTheTool)
{
    auto result = qvtest::RunHost({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("quilvane ", 0), 0u) << result.out;
}

TEST(HostCommandLine, UnknownOptionIsAUsageError)
{
    auto result = qvtest::RunHost({"--no-such-option"});
    EXPECT_EQ(result.exitCode, 2);
}

}  // namespace
