// A module for the loader tests: records how its entry was called and whether its static
// objects were built first; refuses to attach when QV_PROBE_REFUSE_ATTACH is set.
#include <cstdlib>

#include "qv/loader.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct StaticProbe {
    StaticProbe() : built(true) {}
    bool built;
};
StaticProbe g_static;

void (*g_detachObserver)(HMODULE) = nullptr;

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int g_probeAttaches = 0;
__attribute__((visibility("default"))) int g_probeStaticBuiltAtAttach = 0;
__attribute__((visibility("default"))) int g_probeDisableResult = -1;
}

PROBE_EXPORT void ProbeObserveDetach(void (*observer)(HMODULE)) { g_detachObserver = observer; }

PROBE_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ++g_probeAttaches;
        g_probeStaticBuiltAtAttach = g_static.built ? 1 : 0;
        g_probeDisableResult = DisableThreadLibraryCalls(module);
        return std::getenv("QV_PROBE_REFUSE_ATTACH") == nullptr ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH && g_detachObserver != nullptr) {
        g_detachObserver(module);
    }
    return TRUE;
}
