/*
 * Checks printf-style formatting into narrow and wide strings, and the record that Log sends to
 * the trace. The formatting tests compare returned strings only. The trace tests need the LogTrace
 * fixture, which registers the provider, and a TraceCapture that enables failure records before
 * the call under test.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "TraceCapture.h"
#include "logging/Log.h"
#include "logging/TraceProvider.h"

namespace {

using quilvane::Log;

TEST(LogFormat, FillsTheDiagnosticForm)
{
    EXPECT_EQ(Log::Format("%s(%d) : %s\n", "dir\\unit.cpp", 50, "text"), "dir\\unit.cpp(50) : text\n");
    EXPECT_EQ(Log::Format("%08X|%x|%g|%u", 0x80004005u, 0xabcu, 0.5, 7u), "80004005|abc|0.5|7");
    EXPECT_EQ(Log::Format("%s", ""), "");
}

TEST(LogFormat, LongResultsComeBackWhole)
{
    // The text is far longer than a typical fixed buffer, so a truncated result would show up in
    // the comparison.
    const std::string long_text(100000, 'z');
    EXPECT_EQ(Log::Format("<%s>", long_text.c_str()), "<" + long_text + ">");
    const std::wstring long_wide(100000, L'z');
    EXPECT_EQ(Log::FormatWide(L"<%s>", long_wide.c_str()), L"<" + long_wide + L">");
}

TEST(LogFormat, TheResultEndsAtTheFirstZero)
{
    // The zero character is formatted into the middle of the text and the result is cut there, so
    // "def" is lost.
    EXPECT_EQ(Log::Format("ab%cdef", 0), "ab");
    EXPECT_EQ(Log::Format("%c", 0), "");
    EXPECT_EQ(Log::FormatWide(L"ab%cdef", L'\0'), L"ab");
    EXPECT_EQ(Log::FormatWide(L"%c", L'\0'), L"");
}

TEST(LogFormatWide, PercentSTakesWideTextAndTheNarrowFormsStayNarrow)
{
    struct Case {
        std::wstring expected;
        std::wstring actual;
    };
    // In wide formats %s and %ls take wide text, while %S and %hs take narrow text, which is read
    // as UTF-8: the bytes C3 A9 become one character. Width and precision count characters, so %5s
    // pads "abc" with two blanks and %.2s keeps "ab".
    const Case cases[] = {
        {L"/%s_%u.xaml", Log::FormatWide(L"/%%s_%%u.xaml")},
        {L"Resolutionfilter__7.xaml", Log::FormatWide(L"%s_%u.xaml", L"Resolutionfilter_", 7u)},
        {L"[  abc]", Log::FormatWide(L"[%5s]", L"abc")},
        {L"[ab]", Log::FormatWide(L"[%.2s]", L"abcdef")},
        {L"x=Z", Log::FormatWide(L"x=%c", L'Z')},
        {L"wide", Log::FormatWide(L"%ls", L"wide")},
        {L"narrow", Log::FormatWide(L"%S", "narrow")},
        {L"narrow", Log::FormatWide(L"%hs", "narrow")},
        {L"\u00e9t\u00e9", Log::FormatWide(L"%S", "\xc3\xa9t\xc3\xa9")},
        {L"xmlns:psk='http://x'", Log::FormatWide(L"xmlns:%s='%s'", L"psk", L"http://x")},
        {L"-3|0.25|ff", Log::FormatWide(L"%d|%g|%x", -3, 0.25, 255)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

class LogTrace : public ::testing::Test {
protected:
    void SetUp() override { quilvane::RegisterTraceProvider(); }
    void TearDown() override { quilvane::UnregisterTraceProvider(); }
};

TEST_F(LogTrace, NullFormatRaisesAfterOneLogRecord)
{
    for (bool wide : {false, true}) {
        qvtest::TraceCapture capture(quilvane::kTraceControlGuid, quilvane::kTraceFlagFailure);
        // Reading the pointer through volatile makes the null a run-time value, not a constant the
        // compiler can see at the call.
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
            message = error.what();
        }
        const std::string ending = "pMessage is null\n";
        // Has to come before substr: with a shorter message the subtraction would wrap round and
        // substr would throw.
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
    // The length is given because a plain literal would stop at the zero. The text has 8 + 3
    // characters and the terminator makes 12.
    EXPECT_EQ(records[0].arguments.at(0), std::string("a(1) : b\r\n\n\0", 12));
}

}  // namespace
