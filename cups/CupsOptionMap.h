// How a CUPS job's options become the filter's print-ticket settings: one table, read by the
// CUPS filter and documented in the README.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quilvane::cups {

// The value of a CUPS option for this job (the job's own, else the queue's default), or
// nothing when neither names it.
using OptionLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct TicketSettings {
    std::vector<std::string> settings;  // FEATURE=OPTION, as `quilvane convert --set` takes them
    std::string problem;                // empty, or why an option's value cannot be used
};

// The print-ticket features the job's options ask for, in a fixed order. An option the
// table knows with a value it does not fails with a reason rather than printing the job
// with settings nobody asked for.
TicketSettings MapCupsOptions(const OptionLookup& lookup);

// One row of the table, for the README and the tests: the CUPS option, a value, and the
// FEATURE=OPTION settings it gives.
struct OptionMapping {
    const char* option;
    const char* value;
    std::vector<std::string> settings;
};
const std::vector<OptionMapping>& OptionMappings();

// The PPD keyword that names the device's page description language, and its default.
inline constexpr const char* kPdlKeyword = "QuilvanePDL";
inline constexpr const char* kDefaultPdl = "XPS";

}  // namespace quilvane::cups
