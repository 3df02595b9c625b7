// `quilvane convert`: runs the filter module on a job package as the pipeline manager would.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "common/JobOptions.h"

namespace quilvane::host {

struct ConvertOptions {
    JobOptions job;
    std::string output;
    std::string report;
    bool quiet = false;
    bool verbose = false;
};

// Adds the subcommand; the options land in `options`.
CLI::App* AddConvertCommand(CLI::App& app, ConvertOptions& options);

// Runs a parsed convert command; returns the exit status.
int RunConvert(const ConvertOptions& options);

}  // namespace quilvane::host
