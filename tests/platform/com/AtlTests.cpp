/*
 * Checks the string and variant wrappers for ownership, for the values they hold and for what they
 * do when memory runs out. The ownership tests compare raw pointers or reference counts, which
 * tells a copy from a handover. The failure tests inject a fault into the next allocation, so
 * whatever they need beforehand has to be built before the fault is set.
 */
#include <gtest/gtest.h>

#include <exception>

#include "CountedObject.h"
#include "qv/atl.h"
#include "qv/faultinject.h"

namespace {

// Turns a thrown CAtlException into its HRESULT and gives S_OK when nothing was thrown. Exceptions
// of other types pass through. It takes a plain function pointer, so the lambdas given to it
// cannot capture anything.
HRESULT ThrownCode(void (*action)())
{
    try {
        action();
    } catch (const CAtlException& e) {
        return e;
    }
    return S_OK;
}

TEST(CComBSTR, OwnsCopiesAndHandsOver)
{
    CComBSTR text(L"abc");
    EXPECT_EQ(text.Length(), 3u);
    CComBSTR copy(text);
    EXPECT_NE(copy.m_str, text.m_str);
    EXPECT_STREQ(copy, L"abc");

    // Detach and Attach move one string without copying it: the pointer stays the same, and
    // adopted becomes the owner that frees it.
    BSTR raw = copy.Detach();
    EXPECT_EQ(copy.m_str, nullptr);
    CComBSTR adopted;
    adopted.Attach(raw);
    EXPECT_EQ(adopted.m_str, raw);

    ASSERT_EQ(text.Append(L"de"), S_OK);
    ASSERT_EQ(text.Append(adopted), S_OK);
    EXPECT_STREQ(text, L"abcdeabc");
    // 3 characters, then 2 from the literal and 3 from the adopted string.
    EXPECT_EQ(text.Length(), 8u);
}

TEST(CComBSTR, OutParameterAccessFreesTheOldString)
{
    CComBSTR text(L"old");
    // Taking the address empties the wrapper, because a callee that fills an out parameter
    // overwrites the pointer without freeing what was there.
    BSTR* slot = &text;
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(L"new");
    EXPECT_STREQ(text, L"new");
}

TEST(CComBSTR, AppendFailureLeavesTheStringAsItWas)
{
    CComBSTR text(L"abc");
    QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
    EXPECT_EQ(text.Append(L"def"), E_OUTOFMEMORY);
    EXPECT_STREQ(text, L"abc");
}

TEST(AtlWrappers, AllocationFailuresThrowCAtlExceptionWithOutOfMemory)
{
    // A handler for std::exception does not catch this type, so callers have to name it.
    static_assert(!std::is_base_of_v<std::exception, CAtlException>);
    struct Case {
        const char* name;
        void (*action)();
    };
    const Case cases[] = {
        {"CComBSTR from text", [] { CComBSTR text(L"abc"); }},
        {"CComBSTR copy",
         [] {
             static CComBSTR source(L"abc");
             CComBSTR copy(source);
         }},
        {"CComBSTR +=",
         [] {
             CComBSTR text;
             text += L"abc";
         }},
        {"CComVariant from text", [] { CComVariant value(L"abc"); }},
        {"CComVariant copy",
         [] {
             static CComVariant source(CComBSTR(L"abc"));
             CComVariant copy(source);
         }},
    };
    for (const auto& c : cases) {
        // Drops any fault left from the case before, so that the first, unchecked call can
        // succeed.
        QvClearFaults();
        // Build any static source first, then make the next allocation fail.
        (void)ThrownCode(c.action);
        QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
        EXPECT_EQ(ThrownCode(c.action), E_OUTOFMEMORY) << c.name;
    }
}

TEST(CComVariant, HoldsTheBasicTypes)
{
    CComVariant flag(true);
    EXPECT_EQ(flag.vt, VT_BOOL);
    // VARIANT_TRUE is -1, so a bool stored as plain 1 would fail here.
    EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
    CComVariant number(42);
    EXPECT_EQ(number.vt, VT_I4);
    EXPECT_EQ(number.lVal, 42);
    CComVariant text(L"x");
    EXPECT_EQ(text.vt, VT_BSTR);
    EXPECT_STREQ(text.bstrVal, L"x");
}

TEST(CComVariant, ReferencesObjectsAndReleasesThemWhenCleared)
{
    qvtest::CountedObject object;
    {
        CComVariant held(static_cast<IUnknown*>(&object));
        EXPECT_EQ(object.References(), 2u);
        CComVariant copy(held);
        EXPECT_EQ(object.References(), 3u);
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(copy.Detach(&out), S_OK);
        EXPECT_EQ(copy.vt, VT_EMPTY);
        // Detach moves the reference into out, so the count stays at 3. Clearing out and then held
        // brings it down to 2 and 1.
        EXPECT_EQ(object.References(), 3u);
        VariantClear(&out);
        EXPECT_EQ(held.Clear(), S_OK);
        EXPECT_EQ(object.References(), 1u);
    }
    EXPECT_EQ(object.References(), 1u);
}

}  // namespace
