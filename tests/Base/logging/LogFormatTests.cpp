#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

#include "logging/Log.h"

namespace {

using quilvane::Log;

TEST(LogFormat, FillsTheDiagnosticForm)
{
    EXPECT_EQ(Log::Format("%s(%d) : %s\n", "dir\\unit.cpp", 50, "text"), "dir\\unit.cpp(50) : text\n");
    EXPECT_EQ(Log::Format("%08X|%x|%g|%u", 0x80004005u, 0xabcu, 0.5, 7u), "80004005|abc|0.5|7");
    EXPECT_EQ(Log::Format("%s", ""), "");
}

// The formatter reads the format itself, so these must hold with every C library.
TEST(LogFormat, DirectivesReadTheSameEverywhere)
{
    struct Case {
        std::string expected;
        std::string actual;
    };
    const Case cases[] = {
        {"[   42|42   ]", Log::Format("[%*d|%-*d]", 5, 42, -5, 42)},
        {"[ab   ]", Log::Format("[%-5.2s]", "abcdef")},
        {"18446744073709551615|-9000000000", Log::Format("%zu|%lld", static_cast<std::size_t>(-1), -9000000000LL)},
        {"1.5e+06|0.000|+7", Log::Format("%g|%.3f|%+d", 1.5e6, 0.0, 7)},
        {"\xc3\xa9t\xc3\xa9", Log::Format("%ls", L"\u00e9t\u00e9")},
        {"100%", Log::Format("%d%%", 100)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    int written = 0;
    EXPECT_THROW(Log::Format("%n", &written), std::runtime_error);
    const char* volatile unfinished = "unfinished %";
    EXPECT_THROW(Log::Format(unfinished), std::runtime_error);
}

TEST(LogFormat, LongResultsComeBackWhole)
{
    const std::string long_text(100000, 'z');
    EXPECT_EQ(Log::Format("<%s>", long_text.c_str()), "<" + long_text + ">");
    const std::wstring long_wide(100000, L'z');
    EXPECT_EQ(Log::FormatWide(L"<%s>", long_wide.c_str()), L"<" + long_wide + L">");
}

TEST(LogFormat, TheResultEndsAtTheFirstZero)
{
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

}  // namespace
