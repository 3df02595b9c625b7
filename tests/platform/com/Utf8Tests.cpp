/*
 * Checks the conversion between wide text and UTF-8, including bad input and bad arguments. Two
 * helpers make the usual pair of calls, one to measure and one to convert, and return an empty
 * string when measuring gives 0. Tests of errors and of the terminator call the functions
 * directly, since the helpers always pass an explicit length.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv/text.h"

namespace {

std::string ToUtf8(const std::wstring& wide, DWORD flags = 0)
{
    // A null buffer of size 0 asks for the length only. The result excludes a terminator because
    // the input length is explicit.
    const int size =
        WideCharToMultiByte(CP_UTF8, flags, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, flags, wide.c_str(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                            nullptr);
    }
    return out;
}

std::wstring FromUtf8(const std::string& bytes, DWORD flags = 0)
{
    const int size = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), size);
    }
    return out;
}

TEST(Utf8, EncodesAndDecodesEveryLength)
{
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    // The first four cases need one, two, three and four bytes, and the last mixes them to show
    // that each character ends where the next begins.
    const Case cases[] = {
        {L"A", "A"},
        {L"\u00e9", "\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
        {L"x\u00e9\u20ac\U0001F600y", "x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(c.wide), c.utf8);
        EXPECT_EQ(FromUtf8(c.utf8), c.wide);
    }
}

TEST(Utf8, InvalidInputBecomesReplacementOrFailsOnRequest)
{
    const std::string invalid[] = {"\xc0\xaf", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80", "\xe2\x82", "\x80"};
    for (const auto& bytes : invalid) {
        const std::wstring decoded = FromUtf8(bytes);
        ASSERT_FALSE(decoded.empty());
        // Only the first character is compared, because a malformed sequence may give more than
        // one replacement.
        EXPECT_EQ(decoded[0], L'\uFFFD');
        // The same bytes fail once 0x08 is set in the flags, even though this call only measures.
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x08, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
    // Half of a surrogate pair, built from its number because a literal cannot name it. By default
    // it becomes U+FFFD, whose UTF-8 form is the three bytes below.
    const std::wstring lone(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(ToUtf8(lone), "\xef\xbf\xbd");
    EXPECT_EQ(ToUtf8(lone, 0x80), "");
}

TEST(Utf8, UtfSixteenPairsCombine)
{
    // The halves combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so they give the same four
    // bytes as the single character.
    const std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(ToUtf8(pair), "\xf0\x9f\x98\x80");
}

TEST(Utf8, ZeroTerminatedInputCountsTheTerminator)
{
    // A length of -1 means the input ends at its zero, which is converted too: two letters and the
    // terminator make 3. A buffer of 2 is therefore too small.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"ab", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
    char small[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"ab", -1, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Utf8, BadArgumentsAreRefused)
{
    // Refused in turn: another code page, a null input, a length of 0, a negative length other
    // than -1, and a request to report default characters, which UTF-8 conversion does not allow.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, L"a", 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -2, nullptr, 0, nullptr, nullptr), 0);
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 1, nullptr, 0, nullptr, &usedDefault), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
