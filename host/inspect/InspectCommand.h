// `quilvane inspect`: what a job holds (documents, pages, sizes, print tickets, every
// ImageBrush's image) and what convert would do to each image under the same settings.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace quilvane::host {

struct InspectOptions {
    std::string input;
    bool json = false;
    std::string ticket;
    std::vector<std::string> settings;
    std::string pdl = "XPS";
};

CLI::App* AddInspectCommand(CLI::App& app, InspectOptions& options);
int RunInspect(const InspectOptions& options);

}  // namespace quilvane::host
