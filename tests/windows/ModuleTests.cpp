// Quilvane.dll as the pipeline manager meets it: the exports, the class object, a filter
// created and released, and the module unloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RenderFilter/FilterClass.h"
#include "qv/comptr.h"
#include "qv/filterpipeline.h"

namespace {

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// The module's export names, read from its export directory.
std::vector<std::string> ExportNames(HMODULE module)
{
    // A module handle is the address where the image is loaded, so the relative addresses in its
    // headers can be added to it directly.
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // An address of zero means the image has no export directory; reading on would take the DOS
    // header for one.
    if (entry.VirtualAddress == 0) {
        return names;
    }
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(base + nameOffsets[i]));
    }
    // Sorted so that the caller can compare with a fixed alphabetical list.
    std::sort(names.begin(), names.end());
    // Entries without names would be reachable by ordinal only; there must be none.
    EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames);
    return names;
}

// Loads the module anew for each test and frees it afterwards. A failed load ends SetUp fatally,
// so the test body is skipped, but TearDown still runs and therefore checks the handle. Interface
// pointers held by a test are locals, released before TearDown can unload the code their Release
// calls run.
class Module : public testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadLibraryW(QV_MODULE_PATH);
        ASSERT_NE(m_module, nullptr) << "LoadLibrary failed with error " << GetLastError();
    }
    void TearDown() override
    {
        if (m_module != nullptr) {
            EXPECT_TRUE(FreeLibrary(m_module));
        }
    }
    template <class Function>
    Function Entry(const char* name)
    {
        // A missing export gives a null pointer, which callers must check before calling. The step
        // through void* avoids compiler warnings about casting between unlike function types.
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }

    HMODULE m_module = nullptr;
};

TEST_F(Module, ExportsOnlyTheClassObjectEntryPoints)
{
    EXPECT_EQ(ExportNames(m_module), (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
}

TEST_F(Module, CreatesTheFilterAndUnloadsWhenNothingIsLeft)
{
    const auto getClassObject = Entry<GetClassObject>("DllGetClassObject");
    const auto canUnloadNow = Entry<CanUnloadNow>("DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    // The starting point: with no object created yet, the module must agree to be unloaded.
    EXPECT_EQ(canUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(quilvane::CLSID_QuilvaneRenderFilter, IID_IClassFactory, factory.put_void()), S_OK);
    // The factory alone must already hold the module.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ComPtr<IPrintPipelineFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.put_void()), S_OK);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(filter->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    // This reference has to go before the last check, or it would keep the filter alive after
    // filter.Reset() and the answer would stay S_FALSE.
    unknown.Reset();
    EXPECT_EQ(filter->StartOperation(), E_FAIL) << "not initialised";
    // Releasing the factory first leaves the filter as the only holder, so the next answer depends
    // on the filter's own count.
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the filter keeps the module";
    filter.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);

    ComPtr<IClassFactory> other;
    // An interface ID stands in as a class ID the module does not serve; the call must fail and
    // leave the out pointer null.
    EXPECT_EQ(getClassObject(IID_IClassFactory, IID_IClassFactory, other.put_void()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(other, nullptr);
}

}  // namespace
