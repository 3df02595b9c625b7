// Loading modules: LoadLibrary over dlopen, with the module entry called at attach and detach.
#pragma once

#include "qv/base.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

// The module entry a loaded module may export as "DllMain".
using QvDllEntry = BOOL (*)(HINSTANCE module, DWORD reason, LPVOID reserved);

extern "C" {
// A name ending in ".dll" loads the shared object of the same base name (".so"). The first
// load of a module calls its entry with DLL_PROCESS_ATTACH after the module's static
// initialisation; an entry that returns FALSE fails the load (ERROR_DLL_INIT_FAILED).
// Loading a module again only counts.
QV_API HMODULE LoadLibraryA(LPCSTR fileName);
QV_API HMODULE LoadLibraryW(LPCWSTR fileName);
// The last load calls the entry with DLL_PROCESS_DETACH before the module is unloaded.
QV_API BOOL FreeLibrary(HMODULE module);
QV_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Thread notifications are never sent here; the call is checked and recorded.
QV_API BOOL DisableThreadLibraryCalls(HMODULE module);
// Why the last load on this thread failed, as the dynamic linker said it (empty if none).
QV_API const char* QvLoaderErrorText();
}
