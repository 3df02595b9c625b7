/*
 * Checks the COM runtime calls from the caller's side: initialisation per thread, object creation
 * through a registered function or factory, GUID creation, the current file time and task memory.
 * The fixture counts successful initialisations and undoes them in teardown, then revokes the
 * class identifier that the creation tests share. Those tests hand out objects that only count
 * their references, so an AddRef or Release made by the runtime shows up as a number.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CountedObject.h"
#include "qv/combase.h"
#include "qv/faultinject.h"

namespace {

constexpr CLSID kTestClass = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};

// Undoes every CoInitializeEx a test made on its thread.
class ComTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int i = 0; i < m_inits; ++i) {
            CoUninitialize();
        }
        QvRevokeClass(kTestClass);
    }
    HRESULT Init(DWORD model)
    {
        HRESULT hr = CoInitializeEx(nullptr, model);
        // S_FALSE passes SUCCEEDED, so a repeated initialisation is counted and undone too, while
        // RPC_E_CHANGED_MODE is not. Two successes and one refusal leave m_inits at 2.
        if (SUCCEEDED(hr)) {
            ++m_inits;
        }
        return hr;
    }
    int m_inits = 0;
};

TEST_F(ComTest, InitialisationIsCountedPerThreadAndKeepsItsModel)
{
    EXPECT_EQ(Init(COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(Init(COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(Init(COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    HRESULT other = E_FAIL;
    std::thread([&] {
        // The new thread has no initialisation of its own, so it may pick the model just refused
        // on the test's thread. It must undo the call itself, because TearDown runs on the other
        // thread.
        other = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);
}

TEST_F(ComTest, ModelMayChangeOnceEveryInitialisationIsUndone)
{
    // Called directly, since Init would count a call that is undone right below and TearDown would
    // then uninitialise once too often.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    EXPECT_EQ(Init(COINIT_APARTMENTTHREADED), S_OK);
}

TEST_F(ComTest, CreateInstanceChecksItsCallerFirst)
{
    // A non-null start value proves that the failed call cleared the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(Init(COINIT_MULTITHREADED), S_OK);
    // The class is not registered, so E_POINTER here and CLASS_E_NOAGGREGATION below show that
    // both checks come before the class lookup.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    qvtest::CountedObject outer;
    EXPECT_EQ(CoCreateInstance(kTestClass, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
}

// Lives at namespace scope because MakeObject is a plain function without a context argument.
qvtest::CountedObject g_made;

HRESULT MakeObject(REFIID riid, void** ppv) { return g_made.QueryInterface(riid, ppv); }

TEST_F(ComTest, RegisteredFunctionCreatesObjects)
{
    ASSERT_EQ(Init(COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(QvRegisterClassFunction(kTestClass, MakeObject), S_OK);
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(object, &g_made);
    object->Release();
    // The class is still registered, but it serves in-process requests, so asking for a local
    // server alone finds nothing.
    EXPECT_EQ(
        CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(QvRevokeClass(kTestClass), S_OK);
    EXPECT_EQ(QvRevokeClass(kTestClass), REGDB_E_CLASSNOTREG);
}

// The count starts at 1 for the test's own reference, so 2 means the registration holds one.
// Release never deletes, which lets a test keep factories on the stack.
class CountingFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override
    {
        ++created;
        return product.QueryInterface(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    ULONG refs = 1;
    int created = 0;
    qvtest::CountedObject product;
};

TEST_F(ComTest, RegisteredFactoryIsHeldUntilRevokedOrReplaced)
{
    ASSERT_EQ(Init(COINIT_MULTITHREADED), S_OK);
    CountingFactory first;
    CountingFactory second;
    ASSERT_EQ(QvRegisterClassFactory(kTestClass, &first), S_OK);
    EXPECT_EQ(first.refs, 2u);
    ASSERT_EQ(QvRegisterClassFactory(kTestClass, &second), S_OK);
    EXPECT_EQ(first.refs, 1u);
    IUnknown* object = nullptr;
    ASSERT_EQ(
        CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
        S_OK);
    EXPECT_EQ(second.created, 1);
    EXPECT_EQ(second.refs, 2u);  // the factory reference taken for the call was given back
    object->Release();
    // Revoke while the factory is alive: TearDown runs after the test's locals are destroyed, too
    // late to release them.
    EXPECT_EQ(QvRevokeClass(kTestClass), S_OK);
    EXPECT_EQ(second.refs, 1u);
}

TEST(CoCreateGuid, GivesDistinctRandomIdentifiers)
{
    // The set leaves out Data4, so the first eight bytes alone must differ in all 100 rounds.
    std::set<std::tuple<DWORD, WORD, WORD>> seen;
    for (int i = 0; i < 100; ++i) {
        GUID guid{};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        EXPECT_EQ(guid.Data3 >> 12, 4) << "version 4";
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80) << "RFC 4122 variant";
        seen.insert({guid.Data1, guid.Data2, guid.Data3});
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
    QvFaultScope fault(QV_FAULT_COCREATEGUID, 0, 1);
    GUID guid{};
    EXPECT_EQ(CoCreateGuid(&guid), E_FAIL);
}

TEST(CoFileTimeNow, CountsFromSixteenHundredOne)
{
    FILETIME now{};
    CoFileTimeNow(&now);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    // File time counts 100-nanosecond ticks, 10,000,000 to a second, and 11,644,473,600 seconds
    // lie between 1601 and 1970.
    const ULONGLONG unixSeconds = ticks / 10000000ULL - 11644473600ULL;
    EXPECT_NEAR(static_cast<double>(unixSeconds), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(CoTaskMem, AllocatesAndFailsOnRequest)
{
    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    block = CoTaskMemRealloc(block, 64);
    ASSERT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
    QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
}

}  // namespace
