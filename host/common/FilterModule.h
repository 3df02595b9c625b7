// The filter module as the pipeline manager holds it: loaded through the platform loader,
// asked for its class factory, unloaded once it allows it.
#pragma once

#include <string>

#include "qv/comptr.h"
#include "qv/filterpipeline.h"
#include "qv/pipelinehost.h"

namespace quilvane::host {

class FilterModule {
public:
    FilterModule() = default;
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    // Loads the module named by a pipeline configuration ("Quilvane": Quilvane.so, looked
    // for beside the host first). False with a reason.
    bool Load(const std::string& dll, std::string& problem);
    // A new filter object of the class; false with a reason.
    bool CreateFilter(REFCLSID clsid, ComPtr<IPrintPipelineFilter>& filter, std::string& problem);
    // Frees the module when it says it can be unloaded; every filter must be released first.
    void Unload() noexcept;

private:
    HMODULE m_module = nullptr;
};

// The pipeline a job runs when no --pipeline file is given: the Quilvane module alone, by the
// class identifier its class factory answers to.
qv::pipeline::PipelineConfig DefaultPipelineConfig();

// Where the host looks for a module: beside itself, then in ../lib, then the plain name.
std::string ModulePathFor(const std::string& dll);

}  // namespace quilvane::host
