#include "utility/GdiplusScope.h"

#include <atomic>

#include "qv/gdiplus.h"

namespace quilvane {

namespace {

// The first and the last user start and stop GDI+; they must not race each other.
std::atomic<ULONG> g_gdiplusUsers{0};
ULONG_PTR g_gdiplusToken = 0;

}  // namespace

GdiplusScope::GdiplusScope() noexcept
{
    if (g_gdiplusUsers.fetch_add(1) + 1 == 1) {
        const Gdiplus::GdiplusStartupInput input;  // version 1, no callback, nothing suppressed
        // Not examined: without GDI+ the matrix calls fail and report it themselves.
        (void)Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
    }
}

GdiplusScope::~GdiplusScope()
{
    if (g_gdiplusUsers.fetch_sub(1) - 1 == 0) {
        Gdiplus::GdiplusShutdown(g_gdiplusToken);
        g_gdiplusToken = 0;
    }
}

}  // namespace quilvane
