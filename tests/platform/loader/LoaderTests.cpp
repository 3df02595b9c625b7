/*
 * Checks the Windows-style loader calls against a small probe module that records how its entry
 * point was called. The tests read the probe's exported counters and hook its detach through
 * GetProcAddress, then compare return values and GetLastError codes. Loads are counted, so each
 * test must free as often as it loads; a reference left over would keep the next test from seeing
 * a fresh attach.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qv/loader.h"
#include "qv/text.h"

namespace {

const std::string kProbe = QV_PROBE_MODULE_PATH;

// The probe takes a plain function pointer, which cannot carry state, so the count lives in a
// global that the test resets before use.
int g_detaches = 0;
void CountDetach(HMODULE) { ++g_detaches; }

// T may be a data type or a function type: Symbol<int> gives a pointer to an exported variable,
// Symbol<void(...)> one that can be called directly.
template <class T>
T* Symbol(HMODULE module, const char* name)
{
    return reinterpret_cast<T*>(GetProcAddress(module, name));
}

TEST(Loader, AttachesOnceAfterStaticInitialisationAndDetachesOnTheLastFree)
{
    HMODULE first = LoadLibraryA(kProbe.c_str());
    ASSERT_NE(first, nullptr) << QvLoaderErrorText();
    HMODULE second = LoadLibraryA(kProbe.c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(*Symbol<int>(first, "g_probeAttaches"), 1);
    EXPECT_EQ(*Symbol<int>(first, "g_probeStaticBuiltAtAttach"), 1);
    // The probe made this call from inside its own DllMain, so the module's handle must already be
    // valid while the attach is still running.
    EXPECT_EQ(*Symbol<int>(first, "g_probeDisableResult"), TRUE);
    g_detaches = 0;
    Symbol<void(void (*)(HMODULE))>(first, "ProbeObserveDetach")(CountDetach);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(g_detaches, 0);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(g_detaches, 1);
    EXPECT_FALSE(FreeLibrary(first)) << "no longer loaded";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Loader, DllNamesLoadTheSharedObjectOfTheSameBaseName)
{
    // Cuts the three-character ending and puts the Windows one in its place, in capitals, so the
    // match must not depend on the case of the extension.
    std::string dllName = kProbe.substr(0, kProbe.size() - 3) + ".DLL";
    HMODULE module = LoadLibraryA(dllName.c_str());
    ASSERT_NE(module, nullptr) << QvLoaderErrorText();
    // Widens byte by byte, which is right only for an ASCII path.
    HMODULE again = LoadLibraryW(std::wstring(kProbe.begin(), kProbe.end()).c_str());
    EXPECT_EQ(again, module);
    FreeLibrary(again);
    FreeLibrary(module);
}

TEST(Loader, RefusedAttachFailsTheLoad)
{
    setenv("QV_PROBE_REFUSE_ATTACH", "1", 1);
    HMODULE module = LoadLibraryA(kProbe.c_str());
    // Cleared straight after the load, because the probe looks at the environment on each attach
    // and the later load has to succeed.
    unsetenv("QV_PROBE_REFUSE_ATTACH");
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    HMODULE later = LoadLibraryA(kProbe.c_str());
    ASSERT_NE(later, nullptr) << "a later load attaches afresh";
    FreeLibrary(later);
}

TEST(Loader, MissingModulesAndProceduresAreReported)
{
    EXPECT_EQ(LoadLibraryA("no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_NE(std::string(QvLoaderErrorText()), "");
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    HMODULE module = LoadLibraryA(kProbe.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "NoSuchProcedure"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // On Windows a small integer in place of the name pointer asks for an ordinal, so the value
    // must not be read as a string.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr) << "ordinals do not exist here";
    // The address of a local variable stands for a handle that the loader never gave out.
    int notAModule = 0;
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "DllMain"), nullptr);
    EXPECT_FALSE(DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(&notAModule)));
    FreeLibrary(module);
}

}  // namespace
