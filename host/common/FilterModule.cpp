/*
 * Finds a filter module on disk, loads it and creates filters through the COM entry points it
 * exports. ModulePathFor turns a configured name into a path for Load, CreateFilter asks the
 * loaded module for a class factory and the factory for a filter, and Unload lets the module go.
 * The module handle is the one piece of state, so Load must succeed before CreateFilter is called.
 */
#include "common/FilterModule.h"

#include <unistd.h>

#include <filesystem>

#include "RenderFilter/FilterClass.h"
#include "common/HostText.h"
#include "qv/loader.h"

namespace quilvane::host {

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT (*)();

// Empty when the link cannot be read; ModulePathFor then skips its folder search.
std::filesystem::path HostFolder()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

qv::pipeline::PipelineConfig DefaultPipelineConfig()
{
    qv::pipeline::PipelineConfig config;
    config.filters.push_back({"Quilvane", CLSID_QuilvaneRenderFilter, "Quilvane resolution filter",
                              IID_IXpsDocumentProvider, IID_IXpsDocumentConsumer});
    return config;
}

std::string ModulePathFor(const std::string& dll)
{
    std::string base = std::filesystem::path(dll).filename().string();
    // The endings are tried in turn on what is left, so "Quilvane.dll" and "Quilvane.so" both
    // become "Quilvane". A name that is nothing but an ending keeps it.
    for (const char* suffix : {".dll", ".DLL", ".so"}) {
        const std::string ending(suffix);
        if (base.size() > ending.size() && base.compare(base.size() - ending.size(), ending.size(), ending) == 0) {
            base.resize(base.size() - ending.size());
        }
    }
    const std::string file = base + ".so";
    const auto folder = HostFolder();
    // Beside the host, the build tree's lib/, and the installed tree's private library folder.
    for (const auto& candidate :
         {folder / file, folder / ".." / "lib" / file, folder / QV_INSTALLED_MODULE_DIR / file}) {
        std::error_code error;
        // With an empty folder the candidates would be relative to the working directory, so they
        // are not considered and the plain name goes to the loader.
        if (!folder.empty() && std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal().string();
        }
    }
    return file;
}

FilterModule::~FilterModule() { Unload(); }

bool FilterModule::Load(const std::string& dll, std::string& problem)
{
    const std::string path = ModulePathFor(dll);
    // Overwrites the handle without freeing an earlier one; call Unload before loading again.
    m_module = LoadLibraryA(path.c_str());
    if (m_module == nullptr) {
        const char* reason = QvLoaderErrorText();
        problem =
            "cannot load the filter module " + path + (reason != nullptr && *reason ? ": " + std::string(reason) : "");
        return false;
    }
    return true;
}

bool FilterModule::CreateFilter(REFCLSID clsid, ComPtr<IPrintPipelineFilter>& filter, std::string& problem)
{
    auto getClassObject = reinterpret_cast<GetClassObjectFunction>(GetProcAddress(m_module, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        problem = "the filter module exports no DllGetClassObject";
        return false;
    }
    // The factory is needed just for this call and is released on return.
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.put_void());
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.put_void());
    }
    if (FAILED(hr)) {
        problem = "cannot create the filter: " + DescribeHresult(hr);
        return false;
    }
    return true;
}

void FilterModule::Unload() noexcept
{
    if (m_module == nullptr) {
        return;
    }
    // The answer is compared with S_OK because S_FALSE, meaning still in use, is a success code
    // too.
    auto canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(GetProcAddress(m_module, "DllCanUnloadNow"));
    // A module that still holds objects stays loaded until the process ends.
    if (canUnloadNow == nullptr || canUnloadNow() == S_OK) {
        FreeLibrary(m_module);
    }
    // Cleared even if the module stays loaded, so a second Unload, such as the destructor's, does
    // nothing.
    m_module = nullptr;
}

}  // namespace quilvane::host
