/*
 * Checks what Log sends to the trace: one record when a null format is rejected, and the exact
 * text when Trace is called. Each test opens a TraceCapture while the provider is registered,
 * makes the call, and reads the records that Stop returns.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "TraceCapture.h"
#include "logging/Log.h"
#include "logging/TraceProvider.h"

namespace {

using quilvane::Log;

class LogTrace : public ::testing::Test {
protected:
    void SetUp() override { quilvane::RegisterTraceProvider(); }
    void TearDown() override { quilvane::UnregisterTraceProvider(); }
};

TEST_F(LogTrace, NullFormatRaisesAfterOneLogRecord)
{
    for (bool wide : {false, true}) {
        qvtest::TraceCapture capture(quilvane::kTraceControlGuid, quilvane::kTraceFlagFailure);
        // Volatile keeps the compiler from treating the argument as a known null.
        const char* volatile noFormat = nullptr;
        const wchar_t* volatile noWideFormat = nullptr;
        std::string message;
        try {
            if (wide) {
                Log::FormatWide(noWideFormat);
            } else {
                Log::Format(noFormat);
            }
        } catch (const std::invalid_argument& error) {
            // If nothing is thrown, the message stays empty and the size check below fails the
            // test.
            message = error.what();
        }
        const std::string ending = "pMessage is null\n";
        ASSERT_GE(message.size(), ending.size());
        EXPECT_EQ(message.substr(message.size() - ending.size()), ending);
        EXPECT_NE(message.find("Log.cpp("), std::string::npos) << "the Log unit's own file";
        const auto records = capture.Stop();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].messageGuid, quilvane::kLogMessageGuid);
    }
}

TEST_F(LogTrace, SendsTheTextWithItsTerminator)
{
    qvtest::TraceCapture capture(quilvane::kTraceControlGuid, quilvane::kTraceFlagFailure);
    Log::Trace("a(1) : b\r\n\n");
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].number, quilvane::kLogText);
    // Both line feeds are kept as given, and the terminator is part of the argument: 11 characters
    // plus 1.
    EXPECT_EQ(records[0].arguments.at(0), std::string("a(1) : b\r\n\n\0", 12));
}

}  // namespace
