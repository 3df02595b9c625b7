// LoadLibrary and friends over dlopen.
//
// The loader keeps one record per loaded module (an HMODULE is its address) and calls the
// module entry with process attach on the first load and process detach on the last free,
// under one lock, as the Windows loader does. Modules still loaded at exit get no detach:
// by then their static objects may already be gone.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "qv/loader.h"
#include "qv/text.h"

struct QvModule {
    void* library = nullptr;
    unsigned loads = 0;
    bool threadCallsDisabled = false;
    QvDllEntry entry = nullptr;
};

namespace {

struct LoaderState {
    // Recursive: a module entry may itself load or free modules.
    std::recursive_mutex lock;
    std::vector<QvModule*> modules;
};

LoaderState& Loader()
{
    static auto* state = new LoaderState;
    return *state;
}

thread_local std::string t_loaderError;

QvModule* FindByLibrary(LoaderState& loader, void* library)
{
    for (QvModule* module : loader.modules) {
        if (module->library == library) {
            return module;
        }
    }
    return nullptr;
}

bool IsLoaded(LoaderState& loader, HMODULE module)
{
    return std::find(loader.modules.begin(), loader.modules.end(), module) != loader.modules.end();
}

std::string SharedObjectName(std::string name)
{
    const std::size_t n = name.size();
    if (n >= 4 && name[n - 4] == '.' && std::tolower(static_cast<unsigned char>(name[n - 3])) == 'd' &&
        std::tolower(static_cast<unsigned char>(name[n - 2])) == 'l' &&
        std::tolower(static_cast<unsigned char>(name[n - 1])) == 'l') {
        name.replace(n - 4, 4, ".so");
    }
    return name;
}

void Forget(LoaderState& loader, QvModule* module)
{
    std::erase(loader.modules, module);
    dlclose(module->library);
    delete module;
}

}  // namespace

extern "C" HMODULE LoadLibraryA(LPCSTR fileName)
{
    t_loaderError.clear();
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LoaderState& loader = Loader();
    std::lock_guard guard(loader.lock);
    void* library = dlopen(SharedObjectName(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        t_loaderError = why != nullptr ? why : "";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (QvModule* known = FindByLibrary(loader, library)) {
        ++known->loads;  // each load holds one dlopen reference, given back by its FreeLibrary
        return known;
    }
    auto* module = new (std::nothrow) QvModule;
    if (module == nullptr) {
        dlclose(library);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    module->library = library;
    module->loads = 1;
    module->entry = reinterpret_cast<QvDllEntry>(dlsym(library, "DllMain"));
    try {
        loader.modules.push_back(module);
    } catch (...) {
        dlclose(library);
        delete module;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (module->entry != nullptr && !module->entry(module, DLL_PROCESS_ATTACH, nullptr)) {
        // A module that refuses to attach is told to detach and unloaded again.
        module->entry(module, DLL_PROCESS_DETACH, nullptr);
        Forget(loader, module);
        t_loaderError = "the module entry refused the process attach";
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return module;
}

extern "C" HMODULE LoadLibraryW(LPCWSTR fileName)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, fileName, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return nullptr;
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, fileName, -1, narrow.data(), size, nullptr, nullptr);
    return LoadLibraryA(narrow.c_str());
}

extern "C" BOOL FreeLibrary(HMODULE module)
{
    LoaderState& loader = Loader();
    std::lock_guard guard(loader.lock);
    if (!IsLoaded(loader, module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--module->loads > 0) {
        dlclose(module->library);
        return TRUE;
    }
    if (module->entry != nullptr) {
        module->entry(module, DLL_PROCESS_DETACH, nullptr);
    }
    Forget(loader, module);
    return TRUE;
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    LoaderState& loader = Loader();
    std::lock_guard guard(loader.lock);
    // Names only: small values would be export ordinals, which shared objects do not have.
    if (!IsLoaded(loader, module) || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
        SetLastError(IsLoaded(loader, module) ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = dlsym(module->library, procName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" BOOL DisableThreadLibraryCalls(HMODULE module)
{
    LoaderState& loader = Loader();
    std::lock_guard guard(loader.lock);
    if (!IsLoaded(loader, module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    module->threadCallsDisabled = true;
    return TRUE;
}

extern "C" const char* QvLoaderErrorText() { return t_loaderError.c_str(); }
