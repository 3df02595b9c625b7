// `quilvane inspect`: what a job holds (documents, pages, sizes, print tickets).
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace quilvane::host {

struct InspectOptions {
    std::string input;
    bool json = false;
};

CLI::App* AddInspectCommand(CLI::App& app, InspectOptions& options);
int RunInspect(const InspectOptions& options);

}  // namespace quilvane::host
