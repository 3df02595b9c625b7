// The print tickets the host hands the filter: the minimal per-user ticket and the features
// of `--set FEATURE=OPTION` written into a ticket.
#pragma once

#include <string>
#include <vector>

namespace quilvane::host {

struct FeatureSetting {
    // With a prefix ("ns0000:JobResConversion") as given; without one, in the keywords
    // namespace under whatever prefix the ticket declares for it.
    std::string feature;
    std::string option;
};

// "FEATURE=OPTION"; false with a reason.
bool ParseFeatureSetting(const std::string& text, FeatureSetting& setting, std::string& problem);

// A valid ticket without features that declares the psf, psk, xsi and xsd prefixes.
std::string MinimalPrintTicket();

// The ticket with every setting applied: an existing feature of that name gets the option,
// others are added at the end of the root. False with a reason when the ticket does not
// parse or is not a print ticket, or a setting's prefix is not declared in it.
bool ApplyFeatureSettings(const std::string& ticket, const std::vector<FeatureSetting>& settings, std::string& edited,
                          std::string& problem);

}  // namespace quilvane::host
