// How the command line answers a command it cannot take: one line that starts with
// "quilvane:", says what was wrong (an unknown option gets the nearest known one), and points
// at --help. The exit status is the usage error's.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace quilvane::host {

// Reports a parse error of `app` for the arguments given; returns the exit status (0 for
// --help and --version, which CLI11 raises as errors too).
int ReportParseError(CLI::App& app, const CLI::ParseError& error, const std::vector<std::string>& arguments,
                     std::ostream& out, std::ostream& err);

// The known option of `command` (or of the commands it falls through to) nearest to an
// unknown one, or "" when none is near.
std::string NearestOption(const CLI::App& command, const std::string& unknown);

}  // namespace quilvane::host
