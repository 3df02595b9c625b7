#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LazyLibrary.h"

namespace {

std::atomic<int> g_loads{0};
void CountLoad(void* handle)
{
    if (handle != nullptr) {
        ++g_loads;
    }
}

// Many first callers at once: one load, one set-up, and every caller gets the function.
TEST(LazyLibrary, LoadsOnceForConcurrentFirstCalls)
{
    qv::lazy::LazyLibrary library(QV_PROBE_MODULE_PATH, CountLoad);
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (library.Symbol("ProbeObserveDetach") != nullptr) {
                ++found;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1, g_loads.load());
    EXPECT_EQ(8, found.load());
    EXPECT_EQ("", library.LoadError());
}

// What is missing gives null and says what, never a crash; the set-up never runs without a
// library.
TEST(LazyLibrary, TellsWhatIsMissing)
{
    const struct {
        const char* name;
        const char* library;
        const char* symbol;
        const char* told;
    } cases[] = {
        {"library", "libqv-absent.so.0", "anything", "libqv-absent.so.0"},
        {"function", QV_PROBE_MODULE_PATH, "qv_no_such_function", "qv_no_such_function"},
    };
    for (const auto& c : cases) {
        g_loads = 0;
        qv::lazy::LazyLibrary library(c.library, CountLoad);
        EXPECT_EQ(nullptr, library.Symbol(c.symbol)) << c.name;
        EXPECT_NE(std::string::npos, library.LoadError().find(c.told)) << c.name << ": " << library.LoadError();
        EXPECT_STREQ(library.LoadError().c_str(), library.LoadErrorText()) << c.name;
        EXPECT_EQ(std::string(c.name) == "library" ? 0 : 1, g_loads.load()) << c.name;
    }
}

}  // namespace
