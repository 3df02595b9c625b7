// `quilvane inspect`: what a job holds (documents, pages, sizes, print tickets, every
// ImageBrush's image) and what convert would do to each image under the same settings.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "common/JobOptions.h"

namespace quilvane::host {

struct InspectOptions {
    JobOptions job;
    bool json = false;
};

CLI::App* AddInspectCommand(CLI::App& app, InspectOptions& options);
int RunInspect(const InspectOptions& options);

}  // namespace quilvane::host
