// GDI+: start-up and shut-down, and the flat matrix API (qv/gdiplusmatrix.h), with one status
// vocabulary for both.
#pragma once

#include "qv/gdiplusmatrix.h"

namespace Gdiplus {

using Status = ::GpStatus;

struct GdiplusStartupInput {
    UINT32 GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
    void* NotificationHook;
    void* NotificationUnhook;
};

extern "C" {
// Each successful start-up hands out its own token, which one shut-down gives back.
QV_API Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
QV_API void GdiplusShutdown(ULONG_PTR token);
}

}  // namespace Gdiplus

// How many start-ups have not been shut down yet (tests check start-up pairing).
extern "C" QV_API LONG QvGdiplusActiveStartups();
