// GDI+: start-up and shut-down. The flat matrix API joins this header with the matrix work.
#pragma once

#include "qv/base.h"

namespace Gdiplus {

enum Status : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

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
