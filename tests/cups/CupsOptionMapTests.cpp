// The CUPS options a job or its queue sets become print-ticket settings; a value the table
// does not know fails the job with a reason instead of printing with settings nobody chose.
#include <gtest/gtest.h>

#include <map>

#include "CupsOptionMap.h"

namespace {

using quilvane::cups::MapCupsOptions;
using Options = std::map<std::string, std::string>;

// One set of options and what must come of it: either the settings or a problem, since the cases
// that expect a problem expect no settings.
struct MapCase {
    // Also becomes the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    Options options;
    std::vector<std::string> settings;
    const char* problem;  // a piece of the reason, or empty when the options are accepted
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of its raw
// bytes.
void PrintTo(const MapCase& c, std::ostream* out) { *out << c.name; }

// Settings are expected in the mapper's own order. In AllInTableOrder the map sorts
// QuilvaneResConversion first, yet PageResolution must lead the result. NotABoolean has a good
// Resolution beside the bad value and still expects no settings at all.
const MapCase kCases[] = {
    {"Nothing", {}, {}, ""},
    {"OtherOptionsIgnored", {{"media", "A4"}, {"sides", "two-sided-long-edge"}}, {}, ""},
    {"Resolutions", {{"Resolution", "1200dpi"}}, {"PageResolution=DPI1200"}, ""},
    {"SquareResolution", {{"Resolution", "300x300dpi"}}, {"PageResolution=DPI300"}, ""},
    {"DraftLowersTheTarget", {{"print-quality", "3"}}, {"PageOutputQuality=Standard", "JobPrintPageMode=ON"}, ""},
    {"Normal", {{"print-quality", "4"}}, {"PageOutputQuality=Standard", "JobPrintPageMode=OFF"}, ""},
    {"High", {{"print-quality", "5"}}, {"PageOutputQuality=HighQuality"}, ""},
    // cupsd passes print-quality on under this name.
    {"CupsDraft", {{"cupsPrintQuality", "Draft"}}, {"PageOutputQuality=Standard", "JobPrintPageMode=ON"}, ""},
    {"CupsHigh", {{"cupsPrintQuality", "high"}}, {"PageOutputQuality=HighQuality"}, ""},
    {"OwnOptionsTakeCupsBooleans",
     {{"QuilvaneResConversion", "yes"}, {"QuilvaneSmoothing", "off"}},
     {"JobResConversion=ON", "JobBitmapSmoothing=OFF"},
     ""},
    {"AllInTableOrder",
     {{"QuilvaneSmoothing", "True"},
      {"print-quality", "5"},
      {"Resolution", "600dpi"},
      {"QuilvaneResConversion", "False"}},
     {"PageResolution=DPI600", "PageOutputQuality=HighQuality", "JobResConversion=OFF", "JobBitmapSmoothing=ON"},
     ""},
    {"UnknownResolution",
     {{"Resolution", "2400dpi"}},
     {},
     "\"2400dpi\" of option Resolution (accepted: 300dpi, 600dpi, 1200dpi)"},
    {"NonSquareResolution", {{"Resolution", "600x1200dpi"}}, {}, "option Resolution"},
    {"UnknownQuality", {{"print-quality", "7"}}, {}, "option print-quality"},
    {"UnknownCupsQuality",
     {{"cupsPrintQuality", "Best"}},
     {},
     "option cupsPrintQuality (accepted: Draft, Normal, High)"},
    {"NotABoolean", {{"Resolution", "600dpi"}, {"QuilvaneSmoothing", "maybe"}}, {}, "option QuilvaneSmoothing"},
};

class CupsOptionMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(CupsOptionMapTest, MapsOptions)
{
    const MapCase& c = GetParam();
    // The mapper asks for options by name, and nullopt tells it that an option was not set, which
    // differs from one set to an empty value.
    const auto result = MapCupsOptions([&](const std::string& name) -> std::optional<std::string> {
        auto found = c.options.find(name);
        return found == c.options.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    // The vectors are compared element by element, so a wrong order fails as well as a wrong
    // setting.
    EXPECT_EQ(result.settings, c.settings);
    // The empty case needs an exact comparison, because a search for an empty string succeeds in
    // any text and would let an unexpected problem through.
    if (*c.problem == '\0') {
        EXPECT_EQ(result.problem, "");
    } else {
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, CupsOptionMapTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MapCase>& info) { return info.param.name; });

}  // namespace
