/*
 * Checks that raising an exception through the helpers also leaves one trace record, and only when
 * the failure flag is enabled. The fixture registers the provider around each test, a TraceCapture
 * plays the session that turns flags on, and RaiseAndCatch returns the exception's text for
 * comparison with what was logged.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "TraceCapture.h"
#include "exception/HresultError.h"
#include "logging/TraceProvider.h"

namespace {

using quilvane::kLogMessageGuid;
using quilvane::kLogText;

class ThrowSiteTrace : public ::testing::Test {
protected:
    void SetUp() override { quilvane::RegisterTraceProvider(); }
    void TearDown() override { quilvane::UnregisterTraceProvider(); }
};

std::string RaiseAndCatch(bool hresultError)
{
    try {
        if (hresultError) {
            ThrowHresultError(E_OUTOFMEMORY);
        }
        // Reached only for false, since the helper above has already thrown otherwise.
        ThrowInvalidArgument("ppStream is null.");
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

TEST_F(ThrowSiteTrace, EachRaiseEmitsOneLogRecordWhenFailureRecordsAreOn)
{
    for (bool hresultError : {true, false}) {
        // A new capture for each kind of exception keeps the count of one record per raise exact.
        qvtest::TraceCapture capture(quilvane::kTraceControlGuid, quilvane::kTraceFlagFailure);
        const std::string message = RaiseAndCatch(hresultError);
        const auto records = capture.Stop();
        ASSERT_EQ(records.size(), 1u);
        const auto logged = qvtest::RecordsOf(records, kLogMessageGuid, kLogText);
        ASSERT_EQ(logged.size(), 1u);
        ASSERT_EQ(logged[0].arguments.size(), 1u);
        // The text exactly as raised, with its terminating zero.
        EXPECT_EQ(logged[0].arguments[0], message + std::string(1, '\0'));
        EXPECT_EQ(logged[0].messageFlags, 0x2B);
    }
}

TEST_F(ThrowSiteTrace, RaisesAreSilentWithoutTheFailureBit)
{
    // No value here contains the failure bit; 0x4 selects flow records instead.
    for (ULONG flags : {0x0u, 0x4u, 0x2u}) {
        qvtest::TraceCapture capture(quilvane::kTraceControlGuid, flags);
        EXPECT_FALSE(RaiseAndCatch(true).empty()) << "the exception is thrown either way";
        EXPECT_TRUE(capture.Stop().empty()) << "flags " << flags;
    }
}

TEST_F(ThrowSiteTrace, NoTraceCallIsMadeWhileNoSessionEnablesTheProvider)
{
    // Comparing with an earlier reading keeps calls made by previous tests out of the result.
    const ULONG64 before = QvTraceMessageCallCount();
    RaiseAndCatch(true);
    RaiseAndCatch(false);
    EXPECT_EQ(QvTraceMessageCallCount(), before);
}

}  // namespace
