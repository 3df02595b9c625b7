/*
 * Checks how DriverPropertyAccessor reads strings from the driver's property bag, which it finds
 * as an object inside the pipeline's property bag. The fakes leave out one level at a time: no
 * pipeline bag, no driver bag in it, then no such key.
 */
#include <gtest/gtest.h>

#include "FakePipeline.h"
#include "utility/DriverPropertyAccessor.h"

namespace {

using namespace qvtest;
using quilvane::DriverPropertyAccessor;

TEST(DriverProperties, WithoutABagEveryReadFails)
{
    DriverPropertyAccessor none(nullptr);
    // A marker that is neither null nor a real string, so any write to the output shows. It is
    // only compared, never read through or freed.
    BSTR value = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(none.GetString(L"VP_PDL", &value), E_FAIL);
    EXPECT_EQ(value, reinterpret_cast<BSTR>(0x1)) << "the output is left untouched";

    ComPtr<FakePropertyBag> bag;
    bag.Attach(new FakePropertyBag());
    DriverPropertyAccessor missing(bag.Get());
    // The bag itself reports ERROR_NOT_FOUND for the missing driver bag, yet the caller gets the
    // same E_FAIL as without a bag.
    EXPECT_EQ(missing.GetString(L"VP_PDL", &value), E_FAIL);
}

TEST(DriverProperties, ReadsTheDriversStringUnchangedEachTimeAnew)
{
    ComPtr<FakePropertyBag> bag;
    bag.Attach(new FakePropertyBag());
    ComPtr<FakeDriverBag> driver;
    driver.Attach(new FakeDriverBag());
    // The blanks around the value would reveal any trimming on the way.
    driver->strings[L"VP_PDL"] = L" pcl ";
    bag->SetObject(L"DriverPropertyBag", static_cast<IPrinterPropertyBag*>(driver.Get()));
    DriverPropertyAccessor accessor(bag.Get());

    CComBSTR first;
    CComBSTR second;
    ASSERT_EQ(accessor.GetString(L"VP_PDL", &first), S_OK);
    ASSERT_EQ(accessor.GetString(L"VP_PDL", &second), S_OK);
    EXPECT_STREQ(first.m_str, L" pcl ");
    EXPECT_STREQ(second.m_str, L" pcl ");
    // Both strings are alive at this point, so different addresses mean separate allocations, each
    // with its own owner.
    EXPECT_NE(first.m_str, second.m_str) << "two independent strings";
    // 0x80070490 is HRESULT_FROM_WIN32(ERROR_NOT_FOUND), which FakeDriverBag::GetString returns;
    // unlike a missing bag, it is passed on and not turned into E_FAIL.
    EXPECT_EQ(accessor.GetString(L"VP_OEMNsPrefix", &first), QvHresult(0x80070490u))
        << "a missing key gives the driver's own failure";
}

}  // namespace
