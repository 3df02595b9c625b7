#include "CupsOptionMap.h"

#include <algorithm>
#include <cctype>

namespace quilvane::cups {

namespace {

// Options of our own take the values CUPS takes for booleans; the PPD offers True and False.
const char* const kTrueWords[] = {"true", "on", "yes"};
const char* const kFalseWords[] = {"false", "off", "no"};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

const std::vector<OptionMapping>& OptionMappings()
{
    // Resolution is the queue's (the PPD's choice unless the job picks another). print-quality
    // is the job's IPP attribute: draft lowers the reduction target to 200 dpi. cupsPrintQuality
    // is the name CUPS gives it in a job's options (one replaces the other).
    static const std::vector<OptionMapping> table = {
        {"Resolution", "300dpi", {"PageResolution=DPI300"}},
        {"Resolution", "600dpi", {"PageResolution=DPI600"}},
        {"Resolution", "1200dpi", {"PageResolution=DPI1200"}},
        {"print-quality", "3", {"PageOutputQuality=Standard", "JobPrintPageMode=ON"}},
        {"print-quality", "4", {"PageOutputQuality=Standard", "JobPrintPageMode=OFF"}},
        {"print-quality", "5", {"PageOutputQuality=HighQuality"}},
        {"cupsPrintQuality", "Draft", {"PageOutputQuality=Standard", "JobPrintPageMode=ON"}},
        {"cupsPrintQuality", "Normal", {"PageOutputQuality=Standard", "JobPrintPageMode=OFF"}},
        {"cupsPrintQuality", "High", {"PageOutputQuality=HighQuality"}},
        {"QuilvaneResConversion", "True", {"JobResConversion=ON"}},
        {"QuilvaneResConversion", "False", {"JobResConversion=OFF"}},
        {"QuilvaneSmoothing", "True", {"JobBitmapSmoothing=ON"}},
        {"QuilvaneSmoothing", "False", {"JobBitmapSmoothing=OFF"}},
    };
    return table;
}

TicketSettings MapCupsOptions(const OptionLookup& lookup)
{
    TicketSettings result;
    const auto& table = OptionMappings();
    for (auto row = table.begin(); row != table.end();) {
        // The rows of one option are adjacent; look it up once.
        const std::string option = row->option;
        auto end = std::find_if(row, table.end(), [&](const OptionMapping& m) { return option != m.option; });
        const std::optional<std::string> value = lookup(option);
        if (value) {
            std::string wanted = Lower(*value);
            // "600x600dpi" is how a PPD writes a square resolution.
            if (option == "Resolution") {
                const auto x = wanted.find('x');
                if (x != std::string::npos &&
                    wanted.compare(x + 1, std::string::npos, wanted.substr(0, x) + "dpi") == 0) {
                    wanted = wanted.substr(0, x) + "dpi";
                }
            }
            for (const char* word : kTrueWords) {
                if (wanted == word) wanted = "true";
            }
            for (const char* word : kFalseWords) {
                if (wanted == word) wanted = "false";
            }
            auto match = std::find_if(row, end, [&](const OptionMapping& m) { return Lower(m.value) == wanted; });
            if (match == end) {
                std::string accepted;
                for (auto it = row; it != end; ++it) {
                    accepted += (accepted.empty() ? "" : ", ") + std::string(it->value);
                }
                result.problem =
                    "unsupported value \"" + *value + "\" of option " + option + " (accepted: " + accepted + ")";
                result.settings.clear();
                return result;
            }
            result.settings.insert(result.settings.end(), match->settings.begin(), match->settings.end());
        }
        row = end;
    }
    return result;
}

}  // namespace quilvane::cups
