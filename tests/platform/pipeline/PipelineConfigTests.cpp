// The pipeline configuration file of a version-4 driver: one filter between the XPS
// document provider and consumer is accepted; anything else is refused with a reason.
#include <gtest/gtest.h>

#include "PipelineFixtures.h"
#include "TestSupport.h"

namespace {

using namespace qv::pipeline;

// The first two are the input and output that an accepted filter must name; they read back as
// IID_IXpsDocumentProvider and IID_IXpsDocumentConsumer. The third is a well-formed GUID that is
// refused as an input.
const std::string kProvider = "{b8cf8530-5562-47c4-ab67-b1f69ecf961e}";
const std::string kConsumer = "{4368d8a2-4181-4a9f-b295-3d9a38bb9ba0}";
const std::string kReadStream = "{4d47a67c-66cc-4430-850e-daf466fe5bc4}";

// The arguments go into the XML without escaping, so they must not hold quotes, ampersands or
// angle brackets.
std::string Filter(const std::string& dll, const std::string& clsid, const std::string& input,
                   const std::string& output)
{
    return "<Filter dll=\"" + dll + "\" clsid=\"" + clsid + "\" name=\"" + dll + " filter\"><Input guid=\"" + input +
           "\" comment=\"in\"/><Output guid=\"" + output + "\" comment=\"out\"/></Filter>";
}

const std::string kGood = Filter("Quilvane.dll", "{0B8B57EE-1715-4E27-8628-BB52F6C59787}", kProvider, kConsumer);
// The same clsid as in kGood, in binary form. The two must change together, or the accepted cases
// fail on the comparison.
constexpr CLSID kGoodClsid = {0x0b8b57ee, 0x1715, 0x4e27, {0x86, 0x28, 0xbb, 0x52, 0xf6, 0xc5, 0x97, 0x87}};

struct ConfigCase {
    const char* name;
    std::string xml;
    const char* reason;  // empty: accepted
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in place
// of the raw bytes of the struct.
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

// The tests further down use the first three entries by index (0 and 1 accepted, 2 refused), so
// new cases belong after them.
const ConfigCase kCases[] = {
    {"OneFilter", "<Filters>" + kGood + "</Filters>", ""},
    {"WithOptions",
     "<Filters><Interleaving mode=\"ResourcesFirst\"/><FilterServiceProvider dll=\"Svc.dll\"/>"
     "<Archive enabled=\"true\"/>" +
         kGood + "</Filters>",
     ""},
    {"TwoFilters",
     "<Filters>" + kGood + Filter("Other.dll", "{00000000-0000-0000-0000-000000000002}", kProvider, kConsumer) +
         "</Filters>",
     "only a pipeline of one filter"},
    {"NoFilter", "<Filters/>", "no filter"},
    {"BadClsid", "<Filters>" + Filter("Quilvane.dll", "{not-a-guid}", kProvider, kConsumer) + "</Filters>", "clsid"},
    {"StreamInput",
     "<Filters>" + Filter("Quilvane.dll", "{00000000-0000-0000-0000-000000000002}", kReadStream, kConsumer) +
         "</Filters>",
     "must read from"},
    {"DllWithPath",
     "<Filters>" + Filter("../evil.dll", "{00000000-0000-0000-0000-000000000002}", kProvider, kConsumer) + "</Filters>",
     "plain dll name"},
    {"UnknownInterleaving", "<Filters><Interleaving mode=\"Sideways\"/>" + kGood + "</Filters>", "Sideways"},
    {"NotXml", "<Filters><Filter", "does not parse"},
    {"Entities", "<!DOCTYPE f [<!ENTITY e \"x\">]><Filters>&e;</Filters>", "DTD"},
};

class ConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigTest, AcceptsOneProviderToConsumerFilter)
{
    const ConfigCase& c = GetParam();
    PipelineConfig config;
    qv::Status status = ParsePipelineConfig(c.xml, &config);
    // Each accepted case must hold kGood as its single filter, because the values below are
    // compared for all of them.
    if (std::string(c.reason).empty()) {
        ASSERT_TRUE(status.ok()) << status.message;
        ASSERT_EQ(config.filters.size(), 1u);
        // The extension is dropped on reading: "Quilvane.dll" becomes "Quilvane".
        EXPECT_EQ(config.filters[0].dll, "Quilvane");
        EXPECT_EQ(config.filters[0].clsid, kGoodClsid);
        EXPECT_EQ(config.filters[0].input, IID_IXpsDocumentProvider);
        EXPECT_EQ(config.filters[0].output, IID_IXpsDocumentConsumer);
        return;
    }
    EXPECT_FALSE(status.ok());
    // The reason has to appear in the message, so a file refused on some other ground still fails
    // the test.
    EXPECT_NE(status.message.find(c.reason), std::string::npos) << status.message;
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Files, ConfigTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(PipelineConfig, OptionsAreRead)
{
    PipelineConfig config;
    ASSERT_TRUE(ParsePipelineConfig(kCases[1].xml, &config).ok());
    EXPECT_EQ(config.interleaving, "ResourcesFirst");
    // Unlike a filter's dll, this name keeps its extension.
    EXPECT_EQ(config.filterServiceProvider, "Svc.dll");
    EXPECT_TRUE(config.archive);
}

TEST(PipelineConfig, ReadsAFileAndNamesItInErrors)
{
    qvtest::TempDir temp;
    PipelineConfig config;
    qvtest::WriteFile(temp / "good-pipelineconfig.xml", kCases[0].xml);
    EXPECT_TRUE(ReadPipelineConfig((temp / "good-pipelineconfig.xml").string(), &config).ok());
    // This is the case of two filters: the file can be read, so the error comes from its content
    // and must still carry the file's name.
    qvtest::WriteFile(temp / "bad-pipelineconfig.xml", kCases[2].xml);
    qv::Status bad = ReadPipelineConfig((temp / "bad-pipelineconfig.xml").string(), &config);
    EXPECT_NE(bad.message.find("bad-pipelineconfig.xml"), std::string::npos);
    EXPECT_FALSE(ReadPipelineConfig((temp / "none.xml").string(), &config).ok());
}

}  // namespace
