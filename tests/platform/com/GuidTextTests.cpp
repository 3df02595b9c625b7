/*
 * Checks the conversion between a GUID and its text form in both directions. Writing has one exact
 * form and counts the terminator, while reading takes either letter case and optional braces but
 * nothing looser.
 */
#include <gtest/gtest.h>

#include "qv/guid.h"

namespace {

constexpr GUID kSample = {0x4d47a67c, 0x66cc, 0x4430, {0x85, 0x0e, 0xda, 0xf4, 0x66, 0xfe, 0x5b, 0xc4}};

TEST(GuidText, WritesUpperCaseWithBraces)
{
    wchar_t text[39];
    // 32 digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39. The
    // result counts all 39, so a buffer of 38 is too small and gives 0.
    EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_STREQ(text, L"{4D47A67C-66CC-4430-850E-DAF466FE5BC4}");
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
}

TEST(GuidText, ReadsEitherCaseWithOrWithoutBraces)
{
    for (const wchar_t* text : {L"{4d47a67c-66cc-4430-850e-daf466fe5bc4}", L"4D47A67C-66CC-4430-850E-DAF466FE5BC4"}) {
        GUID parsed{};
        EXPECT_EQ(CLSIDFromString(text, &parsed), S_OK) << text;
        EXPECT_EQ(parsed, kSample);
    }
}

TEST(GuidText, RefusesMalformedText)
{
    // Each text but the empty one has a single flaw, so a failure points at one check in the
    // parser. Braces must come as a pair or not at all.
    const wchar_t* cases[] = {
        L"",
        L"{4d47a67c-66cc-4430-850e-daf466fe5bc4",    // no closing brace
        L"4d47a67c-66cc-4430-850e-daf466fe5bc4}",    // no opening brace
        L"{4d47a67c-66cc-4430-850e-daf466fe5bc}",    // a digit short
        L"{4d47a67c-66cc-4430-850e-daf466fe5bc4}x",  // text after it
        L"{4d47a67c+66cc-4430-850e-daf466fe5bc4}",   // wrong separator
        L"{4d47a67g-66cc-4430-850e-daf466fe5bc4}",   // not a hex digit
    };
    for (const wchar_t* text : cases) {
        GUID parsed{};
        EXPECT_EQ(CLSIDFromString(text, &parsed), CO_E_CLASSSTRING) << static_cast<int>(text[0]);
    }
    GUID parsed{};
    // A null pointer is a bad argument, reported differently from text that cannot be parsed.
    EXPECT_EQ(CLSIDFromString(nullptr, &parsed), E_INVALIDARG);
}

}  // namespace
