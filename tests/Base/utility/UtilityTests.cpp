/*
 * Exercises the small helpers under utility: text conversion, GUID text and its fallback, part
 * numbering, the GDI+ startup scope and the global memory wrappers. Failure paths are reached by
 * opening a QvFaultScope around the call, and ownership is checked from outside by asking the
 * system about a raw handle after its wrapper has gone.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <set>

#include "exception/HresultError.h"
#include "qv/comptr.h"
#include "qv/faultinject.h"
#include "qv/gdiplus.h"
#include "qv/text.h"
#include "utility/GdiplusScope.h"
#include "utility/HGlobalLock.h"
#include "utility/SafeHGlobal.h"
#include "utility/StringUtility.h"
#include "utility/UniqueName.h"

namespace {

using namespace quilvane;

TEST(ToUtf8, EncodesWideTextUpToItsZero)
{
    EXPECT_EQ(ToUtf8(L"abc"), "abc");
    // One character each of two, three and four UTF-8 bytes; where wchar_t has 16 bits the last
    // one arrives as a surrogate pair.
    EXPECT_EQ(ToUtf8(L"\u00e9\u20ac\U0001F600"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(ToUtf8(L""), "");
    // The string holds five units with a zero at index 2, so only "ab" is converted even though
    // size() says 5.
    EXPECT_EQ(ToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
}

// Expects 32 digits in groups of 8-4-4-4-12 plus four dashes, so 36 characters without braces.
// Lower-case hex digits fail.
bool HasGuidShape(const std::wstring& text)
{
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != L'-' : !(std::iswdigit(text[i]) || (text[i] >= L'A' && text[i] <= L'F'))) {
            return false;
        }
    }
    return true;
}

TEST(NewGuidText, IsUpperCaseHexInTheGuidShape)
{
    std::set<std::wstring> seen;
    for (int i = 0; i < 20; ++i) {
        const std::wstring text = NewGuidText();
        EXPECT_TRUE(HasGuidShape(text)) << ToUtf8(text);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(NewGuidText, FallsBackToRandomDigitsOfTheSameShape)
{
    // Both texts are made under the fault, so their difference shows that the fallback is not one
    // fixed text.
    QvFaultScope fault(QV_FAULT_COCREATEGUID, 0, 2);
    const std::wstring first = NewGuidText();
    const std::wstring second = NewGuidText();
    EXPECT_TRUE(HasGuidShape(first)) << ToUtf8(first);
    EXPECT_NE(first, second);
}

TEST(NextPartNumber, CountsFromOne)
{
    // The values are absolute, so no earlier test in the same process may have drawn a number.
    EXPECT_EQ(NextPartNumber(), 1u);
    EXPECT_EQ(NextPartNumber(), 2u);
    EXPECT_EQ(NextPartNumber(), 3u);
}

TEST(GdiplusScope, StartsOnceAndShutsDownWithTheLastScope)
{
    // Compared with a starting count, not zero, so startups held elsewhere do not disturb the
    // test.
    const LONG before = QvGdiplusActiveStartups();
    {
        GdiplusScope first;
        EXPECT_EQ(QvGdiplusActiveStartups(), before + 1);
        {
            GdiplusScope second;
            EXPECT_EQ(QvGdiplusActiveStartups(), before + 1);
        }
        EXPECT_EQ(QvGdiplusActiveStartups(), before + 1);
    }
    EXPECT_EQ(QvGdiplusActiveStartups(), before);
}

TEST(SafeHGlobal, FreesItsBlockUnlessAStreamTookIt)
{
    // The raw handle outlives its wrapper only to be passed to GlobalSize; the memory behind it is
    // not touched.
    HGLOBAL kept = nullptr;
    {
        SafeHGlobal block(GMEM_FIXED, 16);
        kept = block.Get();
        EXPECT_EQ(GlobalSize(kept), 16u);
    }
    EXPECT_EQ(GlobalSize(kept), 0u) << "freed";
    ComPtr<IStream> stream;
    {
        SafeHGlobal block(GMEM_FIXED, 4);
        kept = block.Get();
        block.CreateStream(stream.put());
        EXPECT_EQ(block.Get(), nullptr);
    }
    EXPECT_EQ(GlobalSize(kept), 4u) << "the stream owns it now";
    // Releasing the last reference to the stream frees the block it took over.
    stream.Reset();
    EXPECT_EQ(GlobalSize(kept), 0u);
}

TEST(SafeHGlobal, AllocationFailureRaisesOutOfMemory)
{
    QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
    try {
        SafeHGlobal block(GMEM_FIXED, 16);
        FAIL() << "no exception";
    } catch (const base::exception::HresultError& error) {
        EXPECT_EQ(error.GetHresult(), E_OUTOFMEMORY);
    }
}

TEST(HGlobalLock, LocksForItsLifetimeAndRaisesForBadHandles)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
    {
        HGlobalLock lock(block);
        EXPECT_NE(lock.Get(), nullptr);
    }
    // GlobalUnlock returns FALSE both when it drops the last lock and when there was none; the
    // error code read next tells the two apart.
    EXPECT_EQ(GlobalUnlock(block), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED) << "the lock was given back";
    GlobalFree(block);
    try {
        HGlobalLock lock(block);  // freed: not a block any more
        FAIL() << "no exception";
    } catch (const base::exception::HresultError& error) {
        EXPECT_EQ(error.GetHresult(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    }
}

}  // namespace
