// The options that say how a job is run and what the filter decides: convert and inspect
// register the same set, so every option that changes a decision means the same in both.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quilvane::host {

struct JobOptions {
    std::string input;
    std::string ticket;
    std::vector<std::string> settings;
    std::string pdl = "XPS";
    std::string oemPrefix;
    bool oemPrefixGiven = false;
    std::vector<std::string> driverProperties;
    std::string printer = "Quilvane";
    std::string pipeline;
    // Limits of the platform layer (0: its default).
    std::uint64_t maxPartBytes = 0;
    std::uint64_t maxTotalBytes = 0;
    std::uint32_t maxMarkupDepth = 0;
    std::uint64_t maxImagePixels = 0;
    std::uint64_t maxOutputBytes = 0;
};

// Adds IN and every job option to a subcommand; the values land in `options`.
void AddJobOptions(CLI::App& command, JobOptions& options);

}  // namespace quilvane::host
