/*
 * Checks the BSTR and VARIANT functions at the level of the C interface, where the caller frees or
 * clears everything by hand. The string tests cover the layout in memory, the lengths and the null
 * string. The variant tests follow who owns a string or an object reference through copy and
 * clear. Injected faults show what a failed allocation leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CountedObject.h"
#include "qv/faultinject.h"
#include "qv/oleauto.h"

namespace {

TEST(Bstr, CarriesItsByteLengthBeforeTheCharacters)
{
    BSTR text = SysAllocString(L"abc");
    ASSERT_NE(text, nullptr);
    UINT32 prefix = 0;
    // A BSTR points at its first character, and the 4-byte length sits directly in front of it.
    // The length counts bytes without the terminator.
    std::memcpy(&prefix, reinterpret_cast<char*>(text) - sizeof prefix, sizeof prefix);
    EXPECT_EQ(prefix, 3 * sizeof(wchar_t));
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 3 * sizeof(wchar_t));
    EXPECT_EQ(text[3], L'\0');
    SysFreeString(text);
}

TEST(Bstr, KeepsEmbeddedZerosAndTerminates)
{
    const wchar_t source[] = {L'a', L'\0', L'b'};
    BSTR text = SysAllocStringLen(source, 3);
    ASSERT_NE(text, nullptr);
    // The length comes from the stored count; a search for the first zero would give 1.
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[2], L'b');
    EXPECT_EQ(text[3], L'\0');
    SysFreeString(text);
}

TEST(Bstr, OddByteLengthsRoundDownInCharacters)
{
    BSTR text = SysAllocStringByteLen("hello", 5);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringByteLen(text), 5u);
    // The division drops the remainder: 5 bytes hold 1 whole character where wchar_t has 4 bytes,
    // and 2 where it has 2.
    EXPECT_EQ(SysStringLen(text), 5u / sizeof(wchar_t));
    EXPECT_EQ(std::memcmp(text, "hello", 5), 0);
    SysFreeString(text);
}

TEST(Bstr, NullIsTheEmptyString)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthsThatCannotBeCountedFailCleanly)
{
    // This many characters need more bytes than the 32-bit length can express. In the next call
    // the byte count itself fits, but not once the prefix and terminator are added to it in 32
    // bits.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, InjectedAllocationFailureGivesNull)
{
    QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
    EXPECT_EQ(SysAllocString(L"x"), nullptr);
    BSTR next = SysAllocString(L"x");  // only one failure was asked for
    EXPECT_NE(next, nullptr);
    SysFreeString(next);
}

TEST(Variant, CopyDuplicatesStringsAndReferencesObjects)
{
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"value");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_STREQ(copy.bstrVal, L"value");

    qvtest::CountedObject object;
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &object;
    // The pointer was stored without counting, while VariantClear will release it, so the
    // variant's reference has to be added by hand.
    object.AddRef();
    // Copying over a variant that holds a string frees that string first (ASan checks).
    ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK);
    // One reference belongs to the test's own object, one to unknown and one to copy.
    EXPECT_EQ(object.References(), 3u);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&unknown), S_OK);
    EXPECT_EQ(object.References(), 1u);
    EXPECT_EQ(VariantClear(&text), S_OK);
}

TEST(Variant, CopyOfAStringFailsWithOutOfMemory)
{
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"value");
    VARIANT copy;
    VariantInit(&copy);
    {
        // The source string is allocated before the fault, so the failure hits the copy. The inner
        // scope ends the fault before the cleanup.
        QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
        EXPECT_EQ(VariantCopy(&copy, &text), E_OUTOFMEMORY);
    }
    // A failed copy leaves an empty variant, so there is no half-made string to free.
    EXPECT_EQ(copy.vt, VT_EMPTY);
    VariantClear(&text);
}

TEST(Variant, UnknownTypesAreRefused)
{
    VARIANT odd;
    VariantInit(&odd);
    odd.vt = 0x0FFF;
    VARIANT copy;
    VariantInit(&copy);
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace
