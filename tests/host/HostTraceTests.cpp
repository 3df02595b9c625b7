/*
 * Checks the host's trace command and the two ways to ask for a trace, the --trace option and the
 * QUILVANE_TRACE variable. The decoding tests open a TraceCapture, register the provider, emit
 * records in this process, unregister, stop the capture and then let a separate host run print the
 * log. Records come out in the order they were written, so tests find them by line index. Exit
 * code 1 stands for a failed run and 2 for a refused request, and the option tests use this to
 * tell the two apart.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "TestSupport.h"
#include "TraceCapture.h"
#include "exception/HresultError.h"
#include "logging/TraceProvider.h"

namespace {

using namespace quilvane;

// A final newline gives no extra empty element and empty text gives no lines, so the size equals
// the number of printed records. Carriage returns are kept, which lets a test look for them.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

constexpr GUID kStrangerGuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// A log with one record of every catalogue form plus records the catalogue does not know.
std::string WriteSampleLog(qvtest::TraceCapture& capture)
{
    // The order of the calls below fixes the line indexes the tests use: flow, failure, thrown
    // error, unknown GUID, known GUID with unknown number 99. The capture must already exist, and
    // it is stopped before the path is handed out for reading.
    RegisterTraceProvider();
    TraceFlow(kEntryFlowMessageGuid, kEntryProcessAttach);
    TraceFailure(CLASS_E_CLASSNOTAVAILABLE, "src/RenderFilter/dllentry.cpp", 61, L"");
    try {
        ThrowHresultError(E_OUTOFMEMORY);
    } catch (const std::exception&) {}
    TraceControlBlock& block = ModuleTraceControlBlock();
    // Arguments are pointer and size pairs ended by a null pointer. The size 2 leaves out the
    // literal's terminator, so the raw dump reads 01ff.
    TraceMessage(block.loggerHandle, 0x2B, &kStrangerGuid, 3, static_cast<const void*>("\x01\xff"), SIZE_T{2}, nullptr);
    TraceMessage(block.loggerHandle, 0x2B, &kEntryFlowMessageGuid, 99, nullptr);
    UnregisterTraceProvider();
    capture.Stop();
    return capture.LogPath().string();
}

TEST(HostTrace, PrintsOneLinePerRecordWithTheCatalogueTexts)
{
    qvtest::TraceCapture capture(kTraceControlGuid, 0x5);
    const std::string log = WriteSampleLog(capture);
    const auto result = qvtest::RunHost({"trace", log});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    EXPECT_NE(lines[0].find("Entry 12: Module attached; trace provider registered"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Entry 10: Entry point returns 0x80040111 at src/RenderFilter/dllentry.cpp(61) <NULL>"),
              std::string::npos)
        << lines[1];
    // The search text stops at the opening parenthesis because the number after it moves whenever
    // this file is edited.
    EXPECT_NE(lines[2].find("Log 10: tests/host/HostTraceTests.cpp("), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(") : There is not enough memory to finish the operation."), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find('\r'), std::string::npos);
    EXPECT_NE(lines[3].find("{01020304-0506-0708-090a-0b0c0d0e0f10} 3: unknown message, 1 arguments: 01ff"),
              std::string::npos)
        << lines[3];
    EXPECT_NE(lines[4].find("{f4ff74e5-ea8c-4edd-ae03-821620ebed0b} 99: unknown message, 0 arguments:"),
              std::string::npos)
        << lines[4];
    // Sequence, time stamp and thread lead every line.
    EXPECT_EQ(lines[0].rfind("1 20", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("Z thread "), std::string::npos) << lines[0];
}

TEST(HostTrace, DamagedLogPrintsWhatItCanAndFails)
{
    qvtest::TraceCapture capture(kTraceControlGuid, 0x5);
    const std::string log = WriteSampleLog(capture);
    const std::string bytes = qvtest::ReadFile(log);
    // Two missing bytes damage just the fifth record, so four lines still print before the error.
    qvtest::WriteFile(log, bytes.substr(0, bytes.size() - 2));
    const auto result = qvtest::RunHost({"trace", log});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(Lines(result.out).size(), 4u);
    EXPECT_NE(result.err.find("record cut short"), std::string::npos) << result.err;
}

TEST(HostTrace, MissingLogFails)
{
    const auto result = qvtest::RunHost({"trace", "no-such.qvlog"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot open"), std::string::npos);
}

TEST(HostTraceOption, StartsALogOrRefusesBadValues)
{
    qvtest::TempDir dir;
    const std::string log = (dir / "host.qvlog").string();
    // A job that fails at once: the log is written whatever became of the job.
    const std::vector<std::string> job{"convert", (dir / "absent.xps").string(), "-o", (dir / "out.xps").string()};
    struct Case {
        std::string trace;
        int exitCode;
    };
    // The first request is accepted, so the run gets as far as the absent input and returns 1. The
    // others lack a path, a number or both, or hold 4294967296, one more than 32 bits can carry.
    const Case cases[] = {
        {"0x5:" + log, 1}, {"5", 2}, {"five:" + log, 2}, {"4294967296:" + log, 2}, {":" + log, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--trace", c.trace};
        arguments.insert(arguments.end(), job.begin(), job.end());
        EXPECT_EQ(qvtest::RunHost(arguments).exitCode, c.exitCode) << c.trace;
    }
    // Decoding after the loop also shows that the refused requests, which mostly name the same
    // path, left the first run's log readable.
    const auto decoded = qvtest::RunHost({"trace", log});
    EXPECT_EQ(decoded.exitCode, 0) << "the host wrote a valid, empty log";
    EXPECT_EQ(decoded.out, "");
}

TEST(HostTrace, RecordsWhoseArgumentsDoNotFitTheCatalogueArePrintedRaw)
{
    qvtest::TraceCapture capture(kTraceControlGuid, 0x5);
    RegisterTraceProvider();
    TraceControlBlock& block = ModuleTraceControlBlock();
    // A failure record with a 2-byte code, an unterminated file name and no more arguments.
    TraceMessage(block.loggerHandle, 0x2B, &kEntryFailureMessageGuid, kEntryFailure,
                 static_cast<const void*>("\x01\x02"), SIZE_T{2}, static_cast<const void*>("abc"), SIZE_T{3}, nullptr);
    // A Log record with an extra argument and a text of control characters.
    TraceMessage(block.loggerHandle, 0x2B, &kLogMessageGuid, kLogText, static_cast<const void*>("a\tb\nc\r\n"),
                 SIZE_T{8}, static_cast<const void*>("\xff"), SIZE_T{1}, nullptr);
    UnregisterTraceProvider();
    capture.Stop();
    const auto result = qvtest::RunHost({"trace", capture.LogPath().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    // The two code bytes 01 02 print in stored order as 0x0102, not as a little-endian number, and
    // each absent argument gets its own placeholder.
    EXPECT_NE(lines[0].find("Entry point returns 0x0102 at abc(<missing>) <missing>"), std::string::npos) << lines[0];
    // The size 8 counts seven characters and the terminator. The tab becomes \x09, the inner
    // newline \n, and the trailing line break is dropped.
    EXPECT_NE(lines[1].find("Log 10: a\\x09b\\nc [more: ff]"), std::string::npos) << lines[1];
}

// Sets an environment variable for the host runs of one test.
class ScopedEnvironment {
public:
    // Keeps the name pointer without copying it, so the name must outlive the object; string
    // literals do. An earlier value is overwritten, and the destructor removes the variable
    // instead of restoring it.
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnvironment() { unsetenv(m_name); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
};

TEST(HostTraceOption, EnvironmentVariableStartsALogAndBadValuesAreUsageErrors)
{
    qvtest::TempDir dir;
    const std::string log = (dir / "env.qvlog").string();
    const std::vector<std::string> job{"convert", (dir / "absent.xps").string(), "-o", (dir / "out.xps").string()};
    {
        ScopedEnvironment trace("QUILVANE_TRACE", "4:" + log);
        // Code 1 comes from the absent input, which means that the request itself, with a plain
        // decimal 4, was accepted.
        EXPECT_EQ(qvtest::RunHost(job).exitCode, 1);
    }
    EXPECT_TRUE(std::filesystem::exists(log));
    ScopedEnvironment trace("QUILVANE_TRACE", "not-a-request");
    const auto result = qvtest::RunHost(job);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("QUILVANE_TRACE"), std::string::npos) << result.err;
}

TEST(HostTraceOption, TheTraceCommandNeverTracesItself)
{
    qvtest::TraceCapture capture(kTraceControlGuid, 0x5);
    const std::string log = WriteSampleLog(capture);
    const std::string before = qvtest::ReadFile(log);
    // The variable points at the very log being read, so a host that honoured it here would change
    // the file under its own reader.
    ScopedEnvironment trace("QUILVANE_TRACE", "5:" + log);
    const auto result = qvtest::RunHost({"trace", log});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(qvtest::ReadFile(log), before) << "the log being read was not overwritten";
}

}  // namespace
