// The module entry, class factory and module lock count, through the real loader on the
// built module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "RenderFilter/FilterClass.h"
#include "TraceCapture.h"
#include "logging/TraceMessages.h"
#include "qv/comptr.h"
#include "qv/filterpipeline.h"
#include "qv/loader.h"

namespace {

using namespace quilvane;

// Allocation failures on demand: this program's allocation functions, which the loaded module
// uses too, fail once `g_allocationsLeft` more allocations on this thread have succeeded.
thread_local long g_allocationsLeft = -1;

// Counts down the allocations this thread may still make, then fails exactly one and disarms
// itself. With the counter at 2, two calls succeed (2 to 1, 1 to 0), the third returns null and
// sets -1, and later calls succeed again. A test can therefore read -1 after arming the counter as
// proof that the failure really happened.
void* Allocate(std::size_t size) noexcept
{
    if (g_allocationsLeft == 0) {
        g_allocationsLeft = -1;
        return nullptr;
    }
    if (g_allocationsLeft > 0) {
        --g_allocationsLeft;
    }
    // malloc(0) may return null, which operator new would take for a failure, so an empty request
    // asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// These functions are the pair of each other: memory from malloc goes back with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (void* p = Allocate(size)) {
        return p;
    }
    // The throwing form must not return null, so both a forced failure and a real one become
    // bad_alloc here.
    throw std::bad_alloc();
}
// Goes through the single-object form, so array allocations use up the same countdown and throw in
// the same way.
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms hand the null from Allocate straight to the caller, so code under test sees a
// forced failure in whichever way it allocates.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT (*)();

// A class id the module does not serve; requests for it must end in CLASS_E_CLASSNOTAVAILABLE.
constexpr CLSID kOtherClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Loads the module before each test and frees it afterwards. The trace tests call Free and Load
// themselves, to place the module's attach and detach inside a capture. Interface pointers into
// the module must be released before it is freed, because their Release code lives there.
class DllEntry : public ::testing::Test {
protected:
    void SetUp() override { Load(); }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, and a test may already have called Free; in
        // both cases the handle is null and there is nothing to free.
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }
    void Load()
    {
        m_module = LoadLibraryA(QV_MODULE_PATH);
        ASSERT_NE(m_module, nullptr) << QvLoaderErrorText();
        // Looked up again on each load, because addresses from an earlier load are not valid once
        // the module has been unloaded.
        m_getClassObject = reinterpret_cast<GetClassObjectFunction>(GetProcAddress(m_module, "DllGetClassObject"));
        m_canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(GetProcAddress(m_module, "DllCanUnloadNow"));
        ASSERT_NE(m_getClassObject, nullptr);
        ASSERT_NE(m_canUnloadNow, nullptr);
    }
    void Free()
    {
        ASSERT_TRUE(FreeLibrary(m_module));
        // Cleared so that TearDown does not free the module a second time. The two function
        // pointers keep their old values, so they must not be called until Load has run again.
        m_module = nullptr;
    }
    ComPtr<IClassFactory> Factory()
    {
        ComPtr<IClassFactory> factory;
        // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void;
        // after a failure the test goes on with whatever pointer came back.
        EXPECT_EQ(m_getClassObject(CLSID_QuilvaneRenderFilter, IID_IClassFactory, factory.put_void()), S_OK);
        return factory;
    }

    HMODULE m_module = nullptr;
    GetClassObjectFunction m_getClassObject = nullptr;
    CanUnloadNowFunction m_canUnloadNow = nullptr;
};

TEST_F(DllEntry, FactoryStartsWithOneReferenceAndHoldsTheModule)
{
    EXPECT_EQ(m_canUnloadNow(), S_OK);
    // A raw pointer, so that the test makes each AddRef and Release itself and can check the exact
    // counts they return.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(m_getClassObject(CLSID_QuilvaneRenderFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    // The reference taken by QueryInterface has to go first; otherwise the Release below would
    // return 1 instead of 0.
    unknown.Reset();
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(DllEntry, ClassObjectRequestsThatFailLeaveNothingBehind)
{
    // Starts as a non-null marker, so the null checks below prove that the failing call cleared
    // the output itself.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_getClassObject(CLSID_QuilvaneRenderFilter, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(m_getClassObject(kOtherClass, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // The previous call has set it to null, so the marker is needed again for the next check.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_getClassObject(CLSID_QuilvaneRenderFilter, IID_IStream, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(m_canUnloadNow(), S_OK) << "no factory was left alive";
}

TEST_F(DllEntry, LockServerCountsOneModuleLockPerFactory)
{
    {
        auto factory = Factory();
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        // One of the two locks is still held, but so is the factory. The balance of the locks
        // shows only after the scope, when the factory's own hold on the module is gone.
        EXPECT_EQ(m_canUnloadNow(), S_FALSE);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    }
    EXPECT_EQ(m_canUnloadNow(), S_OK) << "both locks given back and the factory released";
    {
        auto factory = Factory();
        // Two locks and one unlock leave a count of one when the factory goes. TearDown can still
        // free the module, because FreeLibrary does not ask DllCanUnloadNow.
        factory->LockServer(TRUE);
        factory->LockServer(TRUE);
        factory->LockServer(FALSE);
    }
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "a server lock outlives its factory";
}

TEST_F(DllEntry, CreatedFiltersHoldTheModuleUntilTheirLastRelease)
{
    auto factory = Factory();
    for (const IID* iid : {&IID_IUnknown, &IID_IPrintPipelineFilter}) {
        ComPtr<IUnknown> filter;
        ASSERT_EQ(factory->CreateInstance(nullptr, *iid, filter.put_void()), S_OK);
        ASSERT_NE(filter, nullptr);
        // With the factory gone, only the filter can be what keeps the module from unloading.
        factory.Reset();
        EXPECT_EQ(m_canUnloadNow(), S_FALSE);
        ComPtr<IPrintPipelineFilter> pipelineFilter;
        ASSERT_EQ(filter.As(&pipelineFilter), S_OK);
        EXPECT_EQ(pipelineFilter->StartOperation(), E_FAIL) << "a render filter that was never initialised";
        // The filter now has two references, this one and the one As took for pipelineFilter; both
        // must go before the module may unload.
        filter.Reset();
        pipelineFilter.Reset();
        EXPECT_EQ(m_canUnloadNow(), S_OK);
        // A new factory for the next interface id. The last one is released when the test body
        // ends, before TearDown frees the module.
        factory = Factory();
    }
}

TEST_F(DllEntry, CreateInstanceRefusals)
{
    auto factory = Factory();
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Asks for IUnknown, which creation does support, so the non-null outer object is the only
    // reason for a refusal.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // Releases the factory's own hold, so S_OK below means no refused object still counts.
    factory.Reset();
    EXPECT_EQ(m_canUnloadNow(), S_OK) << "the refused filter was destroyed";
}

// Every allocation of a filter's creation failing in turn: each gives E_OUTOFMEMORY, and none
// leaves the module held (a lock taken by a half-built object would keep it loaded for ever).
TEST_F(DllEntry, AllocationFailuresInCreationLeaveNothingBehind)
{
    void* object = reinterpret_cast<void*>(1);
    // Zero lets nothing through, so the first allocation inside DllGetClassObject fails.
    g_allocationsLeft = 0;
    EXPECT_EQ(m_getClassObject(CLSID_QuilvaneRenderFilter, IID_IClassFactory, &object), E_OUTOFMEMORY);
    // Already -1 if the failure happened; if the call allocated nothing, this keeps the failure
    // from hitting the test's own next allocation.
    g_allocationsLeft = -1;
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(m_canUnloadNow(), S_OK);

    auto factory = Factory();
    bool created = false;
    // Each round lets one more allocation succeed before the failure. If creation made three
    // allocations, rounds 0, 1 and 2 would fail and round 3 would end with the counter at 0, which
    // shows that no failure was forced. The upper bound stops the loop if creation never gets
    // through.
    for (long skip = 0; !created && skip < 10000; ++skip) {
        ComPtr<IUnknown> filter;
        g_allocationsLeft = skip;
        const HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, filter.put_void());
        // Has to be read before the counter is disarmed below, since -1 here means that the forced
        // failure was used up.
        created = g_allocationsLeft != -1;
        // Disarmed before the checks, which may allocate memory themselves.
        g_allocationsLeft = -1;
        if (created) {
            EXPECT_EQ(hr, S_OK);
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << skip;
        EXPECT_EQ(filter, nullptr);
        // Only a lock left by the half-built filter could now hold the module.
        factory.Reset();
        EXPECT_EQ(m_canUnloadNow(), S_OK) << "allocation " << skip;
        factory = Factory();
    }
    EXPECT_TRUE(created);
}

// Eight threads make 200 rounds each, 1600 in all, of obtaining a factory, locking, creating a
// filter and unlocking. A lost or doubled update of a count would leave the final answer wrong.
TEST_F(DllEntry, CountsStayExactWhenThreadsCreateAndReleaseAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ComPtr<IClassFactory> factory;
                ComPtr<IUnknown> filter;
                // The chain stops at the first failure, so the factory is used only once it has
                // been obtained. Both pointers release their objects at the end of each round.
                if (FAILED(m_getClassObject(CLSID_QuilvaneRenderFilter, IID_IClassFactory, factory.put_void())) ||
                    FAILED(factory->LockServer(TRUE)) ||
                    FAILED(factory->CreateInstance(nullptr, IID_IUnknown, filter.put_void())) ||
                    FAILED(factory->LockServer(FALSE))) {
                    ++failures;
                }
            }
        });
    }
    // All threads must have finished, and so released their objects, before the module's count
    // means anything.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

// A failure record's code and file name.
std::pair<HRESULT, std::string> FailureOf(const qv::TraceRecord& record)
{
    HRESULT hr = 0;
    // Copied as bytes, because the argument's storage need not be aligned for an HRESULT. The at
    // calls throw if a record has too few arguments.
    std::memcpy(&hr, record.arguments.at(0).data(), sizeof hr);
    return {hr, record.arguments.at(1).c_str()};
}

TEST_F(DllEntry, EntryPointsTraceFlowAndFailuresThroughTheRealModule)
{
    // SetUp has already loaded the module; it is unloaded here so that it attaches again while the
    // capture is running.
    Free();
    qvtest::TraceCapture capture(kTraceControlGuid, kTraceFlagFailure | kTraceFlagFlow);
    Load();
    void* object = nullptr;
    // A refused class leaves a failure record and no DllGetClassObject flow record, as the second
    // and third expected entries show.
    m_getClassObject(kOtherClass, IID_IClassFactory, &object);
    {
        auto factory = Factory();
        ComPtr<IUnknown> filter;
        factory->CreateInstance(nullptr, IID_IUnknown, filter.put_void());
        factory->CreateInstance(nullptr, IID_IStream, &object);
    }
    // Freed before the capture stops, so that the detach record is part of the log. The scope
    // above has released the factory and the filter by then.
    Free();
    const auto records = capture.Stop();
    struct Expected {
        const GUID* guid;
        USHORT number;
        HRESULT hr;  // failure records only
    };
    // In the order written. CreateInstance records its flow before its outcome is known, so the
    // refused IStream request gives a flow record followed by a failure record.
    const Expected expected[] = {
        {&kEntryFlowMessageGuid, kEntryProcessAttach, S_OK},
        {&kEntryFailureMessageGuid, kEntryFailure, CLASS_E_CLASSNOTAVAILABLE},
        {&kEntryFlowMessageGuid, kEntryGetClassObject, S_OK},
        {&kEntryFlowMessageGuid, kEntryCreateInstance, S_OK},
        {&kEntryFlowMessageGuid, kEntryCreateInstance, S_OK},
        {&kEntryFailureMessageGuid, kEntryFailure, E_NOINTERFACE},
        {&kEntryFlowMessageGuid, kEntryProcessDetach, S_OK},
    };
    // Fatal on a mismatch, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].messageGuid, *expected[i].guid) << i;
        EXPECT_EQ(records[i].number, expected[i].number) << i;
        if (*expected[i].guid == kEntryFailureMessageGuid) {
            EXPECT_EQ(FailureOf(records[i]),
                      std::make_pair(expected[i].hr, std::string("src/RenderFilter/dllentry.cpp")))
                << i;
        }
    }

    // The same log, decoded by the host: one line per record, with the catalogue's texts.
    const auto decoded = qvtest::RunHost({"trace", capture.LogPath().string()});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(std::count(decoded.out.begin(), decoded.out.end(), '\n'), static_cast<long>(std::size(expected)));
    // The two codes are CLASS_E_CLASSNOTAVAILABLE and E_NOINTERFACE. The first text stops at the
    // opening bracket, so the source line that follows it may change freely.
    for (const char* text : {"Entry 12: Module attached",
                             "Entry 10: Entry point returns 0x80040111 at "
                             "src/RenderFilter/dllentry.cpp(",
                             "Entry 11: DllGetClassObject", "Entry 10: Entry point returns 0x80004002", "Entry 13"}) {
        EXPECT_NE(decoded.out.find(text), std::string::npos) << text << "\n" << decoded.out;
    }
}

TEST_F(DllEntry, FailureRecordsOnlyWithBitZero)
{
    Free();
    qvtest::TraceCapture capture(kTraceControlGuid, kTraceFlagFailure);
    Load();
    void* object = nullptr;
    m_getClassObject(kOtherClass, IID_IClassFactory, &object);
    // The temporary factory is released at the end of this statement, before Free. Its success is
    // a flow event and must leave no record under this flag.
    Factory();
    Free();
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].messageGuid, kEntryFailureMessageGuid);
}

TEST(ModuleExports, OnlyTheEntryPoints)
{
    const auto result = qvtest::Run(QV_NM_PATH, {"-D", "--defined-only", QV_MODULE_PATH});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // The symbol name is the last column of an nm line. On a line without a space, rfind gives
        // npos, and adding 1 wraps to 0, which keeps the whole line.
        names.push_back(line.substr(line.rfind(' ') + 1));
    }
    // Sorted so that the comparison does not depend on the order in which nm lists the symbols.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllMain"})) << result.out;
}

}  // namespace
