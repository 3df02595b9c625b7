// The hand-written matchers against std::wregex on short inputs, where the library's engine
// is safe, and on one long input where it is not.
#include <gtest/gtest.h>

#include <regex>

#include "RenderFilter/markup/MarkupPatterns.h"

namespace quilvane {
namespace {

// Holds three hand-written matchers to the answers of std::wregex patterns. The three comparison
// tests walk this one table, so an input meant for one matcher also serves as a near miss for the
// others, and a new entry extends all three. Each computes its expected result at run time, so
// nothing here says which inputs match. The last test leaves the regex out and feeds the matchers
// very long strings.
const wchar_t* const kInputs[] = {
    L"",
    L"{ColorConvertedBitmap a b}",
    L"{ColorConvertedBitmap a b }",
    L"{ColorConvertedBitmap  /img.png   /p.icc  }",
    L"{ColorConvertedBitmap\t/img.png\n/p.icc\r}",
    L"{ColorConvertedBitmap a b}}",
    L"{ColorConvertedBitmap a }",
    L"{ColorConvertedBitmap a}",
    L"{ColorConvertedBitmap a b c}",
    L"{ColorConvertedBitmap a b",
    L"{ColorConvertedBitmapa b}",
    L"{ColorConvertedBitmap a b} ",
    L" {ColorConvertedBitmap a b}",
    L"{colorconvertedbitmap a b}",
    L"{ColorConvertedBitmap a bb}x}",
    L"{ColorConvertedBitmap a }}",
    L"{ColorConvertedBitmap a b\u00a0}",
    L"{ColorConvertedBitmap\u3000a b}",
    L"ContextColor /p.icc 1,0,0,0",
    L"ContextColor   /p.icc  1,0",
    L"ContextColor /p.icc",
    L"ContextColor /p.icc ",
    L"ContextColor /p.icc x\ny",
    L"ContextColor /p.icc x\u2028",
    L"ContextColor\t/p.icc 1",
    L"ContextColor /p.icc\t1",
    L"ContextColor/p.icc 1",
    L"contextColor /p.icc 1",
    L"ContextColor  ",
    L"http://host/a.png",
    L"pack://a",
    L"a:",
    L"a+b.c-d:rest",
    L"1a:b",
    L"/abs.png",
    L"\\abs.png",
    L"rel/img.png",
    L"C:\\x",
    L"a_b:c",
    L"\u00e9:x",
    L":x",
};

TEST(MarkupPatternsTests, ColorConvertedBitmapEqualsRegex)
{
    // Greedy groups give back only what the closing brace needs: "{ColorConvertedBitmap a b}}"
    // yields "b}" as the fourth group and "}" as the fifth. "{ColorConvertedBitmap a }" fails,
    // because its one brace cannot serve both groups.
    const std::wregex pattern(L"(\\{ColorConvertedBitmap\\s+)(\\S+)(\\s+)(\\S+)(\\s*\\})",
                              std::regex_constants::ECMAScript);
    for (const wchar_t* input : kInputs) {
        std::wsmatch expected;
        // The match results hold iterators into this string, so it must be a named object that
        // outlives them.
        const std::wstring text(input);
        const bool matches = std::regex_match(text, expected, pattern);
        std::array<std::wstring, 5> groups;
        ASSERT_EQ(MatchColorConvertedBitmap(text, groups), matches) << testing::PrintToString(text);
        // Groups are compared only after a match; index 0 of the regex result is the whole text,
        // hence the offset of one.
        for (std::size_t i = 0; matches && i < groups.size(); ++i) {
            EXPECT_EQ(groups[i], expected[i + 1].str()) << testing::PrintToString(text) << " group " << i + 1;
        }
    }
}

TEST(MarkupPatternsTests, ContextColorEqualsRegex)
{
    // Only spaces separate here, so a tab fails. The third group keeps its leading spaces:
    // "ContextColor   /p.icc  1,0" ends in "  1,0".
    const std::wregex pattern(L"(ContextColor +)(\\S+)( .+)", std::regex_constants::ECMAScript);
    for (const wchar_t* input : kInputs) {
        std::wsmatch expected;
        const std::wstring text(input);
        const bool matches = std::regex_match(text, expected, pattern);
        std::array<std::wstring, 3> groups;
        ASSERT_EQ(MatchContextColor(text, groups), matches) << testing::PrintToString(text);
        for (std::size_t i = 0; matches && i < groups.size(); ++i) {
            EXPECT_EQ(groups[i], expected[i + 1].str()) << testing::PrintToString(text) << " group " << i + 1;
        }
    }
}

TEST(MarkupPatternsTests, SchemeEqualsRegex)
{
    // A search anchored at the start leaves the text after the colon free, so "C:\x" counts as
    // having a scheme while "1a:b" and "a_b:c" do not.
    const std::wregex pattern(L"^[a-zA-Z][a-zA-Z0-9+.-]*:", std::regex_constants::ECMAScript);
    for (const wchar_t* input : kInputs) {
        const std::wstring text(input);
        EXPECT_EQ(HasUriScheme(text), std::regex_search(text, pattern)) << testing::PrintToString(text);
    }
}

// Attribute values of a megabyte are ordinary bad input; std::regex would overflow the stack.
TEST(MarkupPatternsTests, LongValuesNeedNoStack)
{
    // All letters and no colon, so the scheme check finds no reason to stop early and must still
    // answer no.
    const std::wstring image(1 << 20, L'a');
    std::array<std::wstring, 5> groups;
    ASSERT_TRUE(MatchColorConvertedBitmap(L"{ColorConvertedBitmap " + image + L" " + image + L"}", groups));
    EXPECT_EQ(groups[1].size(), image.size());
    std::array<std::wstring, 3> colour;
    EXPECT_TRUE(MatchContextColor(L"ContextColor " + image + L" " + image, colour));
    EXPECT_FALSE(HasUriScheme(image));
}

}  // namespace
}  // namespace quilvane
