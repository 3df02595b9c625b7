// `quilvane convert`: runs the filter module on a job package as the pipeline manager would.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace quilvane::host {

struct ConvertOptions {
    std::string input;
    std::string output;
    std::string ticket;
    std::vector<std::string> settings;
    std::string pdl = "XPS";
    std::string oemPrefix;
    bool oemPrefixGiven = false;
    std::vector<std::string> driverProperties;
    std::string printer = "Quilvane";
    std::string pipeline;
    std::string report;
    bool quiet = false;
    // Image conversion workers (0: the processors available; 1: convert on the pipeline thread).
    unsigned jobs = 0;
    // Limits of the platform layer (0: its default).
    std::uint64_t maxPartBytes = 0;
    std::uint64_t maxTotalBytes = 0;
    std::uint32_t maxMarkupDepth = 0;
    std::uint64_t maxImagePixels = 0;
    std::uint64_t maxOutputBytes = 0;
};

// Adds the subcommand; the options land in `options`.
CLI::App* AddConvertCommand(CLI::App& app, ConvertOptions& options);

// Runs a parsed convert command; returns the exit status.
int RunConvert(const ConvertOptions& options);

}  // namespace quilvane::host
