// The filter settings through the whole chain: real tickets with the driver's features
// added, handed out by the provider as parts pass, read by PrintTicketSettings.
#include <gtest/gtest.h>

#include "LeakCheck.h"
#include "RenderFilter/imaging/ConversionRules.h"
#include "TicketDocuments.h"
#include "TicketTestParts.h"
#include "exception/HresultError.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace {

using namespace quilvane;
using qvtest::FakeDocument;
using qvtest::FakePage;
using qvtest::FakeSequence;
using qvtest::MakePart;
using qvtest::Text;
using qvtest::WithoutTicket;
using qvtest::WithTicket;

// Sends whole tickets through a provider, in the order in which a job's parts pass, and checks
// what PrintTicketSettings and the functions that take it make of them. RealTicket builds the
// text, Run and Plan open a new provider and pass a sequence, a document and a page, and Decide
// condenses the settings into an Outcome that compares as one value. Settings are created after
// the parts they should answer for have passed. The private namespace prefix is process-wide
// state, which the fixture resets after a test.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

using Features = std::vector<std::pair<std::string, std::string>>;

// A real ticket from another producer with the features put first, so they are the ones
// found. Without the shared corpus, a ticket of our own stands in.
std::string RealTicket(const Features& features)
{
    const std::string real =
        qvtest::ReadFile(qvtest::SharedDir() / "corpus/tickets/aspcpp_printtickets_output3.xps__Metadata_Job_PT.xml");
    if (real.empty()) {
        // This ticket holds just the features passed in, so the expectations in the tables must be
        // true with and without the real ticket's own features.
        return qvtest::Ticket(features);
    }
    std::string added;
    for (const auto& [feature, option] : features) {
        // The added elements declare no namespaces: psf and the prefixes inside the names take
        // their meaning from the root element they are inserted into.
        added += "<psf:Feature name=\"" + feature + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
    }
    std::string ticket = real;
    // The search for the closing bracket starts at the root element, which skips the one that ends
    // an XML declaration before it. The features then land right behind the root's start tag,
    // ahead of its other children.
    const size_t rootEnd = ticket.find('>', ticket.find("<psf:PrintTicket"));
    return ticket.insert(rootEnd + 1, added);
}

// What the image conversion makes of the settings: the converters in order and targets.
struct Outcome {
    std::string converters;
    // Both targets stay 0 when their converter is not chosen, so 0 in an expected row means "not
    // run" and not a resolution.
    UINT reduceTarget = 0;
    UINT smoothTarget = 0;

    // Lets EXPECT_EQ compare converters and targets in one go.
    bool operator==(const Outcome&) const = default;
};

// Found by gtest when a row fails, which then prints for example "reduce 300/0" instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << o.converters << " " << o.reduceTarget << "/" << o.smoothTarget;
}

// Takes the choice of converters from the two job settings and asks for a target resolution just
// for those chosen.
Outcome Decide(const PrintTicketSettings& settings, const std::wstring& pdl)
{
    // The comparison is exact, so "on" in lower case leaves the converter off.
    const bool reduce = Text(settings.GetJobResConversion()) == L"ON";
    // For PCL smoothing is dropped even when the ticket asks for it; reducing does not depend on
    // the page description language.
    const bool smooth = Text(settings.GetJobBitmapSmoothing()) == L"ON" && pdl != L"PCL";
    Outcome outcome;
    // With both flags set the order is fixed: reducing comes first, then smoothing.
    outcome.converters = reduce && smooth ? "reduce+smooth" : reduce ? "reduce" : smooth ? "smooth" : "none";
    outcome.reduceTarget = reduce ? HighSpeedTargetDpi(&settings) : 0;
    outcome.smoothTarget = smooth ? SmoothingTargetDpi(&settings) : 0;
    return outcome;
}

class PrintTicketSettingsTest : public qvtest::LeakCheckedTest {
protected:
    void TearDown() override
    {
        // A prefix left over from one test would change which driver features the next one finds.
        SetPrivateNamespacePrefix(L"");
        LeakCheckedTest::TearDown();
    }

    // Opens a provider on the per-user ticket and passes a sequence, a document and a page.
    Outcome Run(const Features& job, const Features& page, const wchar_t* pdl)
    {
        PrintTicketProvider provider;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns an Outcome.
        EXPECT_EQ(provider.Open(qvtest::FakeReadStream::Make(RealTicket({})).Get(), CComBSTR(L"Quilvane"), nullptr),
                  S_OK);
        EXPECT_EQ(provider.UpdateForPart(MakePart<FakeSequence>(WithTicket(RealTicket(job))).Get()), S_OK);
        // The document has no ticket of its own, so its scope is filled from the job ticket passed
        // just before.
        EXPECT_EQ(provider.UpdateForPart(MakePart<FakeDocument>(WithoutTicket()).Get()), S_OK);
        EXPECT_EQ(provider.UpdateForPart(MakePart<FakePage>(WithTicket(RealTicket(page))).Get()), S_OK);
        // Declared after the provider it points to, so it is destroyed first, and created after
        // the page has passed, so it answers for that page.
        PrintTicketSettings settings(&provider);
        return Decide(settings, pdl);
    }

    // Walks the same parts as Run, but hands the settings to PlanConverters, with the language
    // fixed to XPS because these rows are not about it.
    ConverterPlan Plan(const Features& job, const Features& page)
    {
        PrintTicketProvider provider;
        EXPECT_EQ(provider.Open(qvtest::FakeReadStream::Make(RealTicket({})).Get(), CComBSTR(L"Quilvane"), nullptr),
                  S_OK);
        EXPECT_EQ(provider.UpdateForPart(MakePart<FakeSequence>(WithTicket(RealTicket(job))).Get()), S_OK);
        EXPECT_EQ(provider.UpdateForPart(MakePart<FakeDocument>(WithoutTicket()).Get()), S_OK);
        EXPECT_EQ(provider.UpdateForPart(MakePart<FakePage>(WithTicket(RealTicket(page))).Get()), S_OK);
        PrintTicketSettings settings(&provider);
        return PlanConverters(&settings, L"XPS");
    }

    qvtest::ComScope m_com;
};

TEST_F(PrintTicketSettingsTest, TheDecisionTable)
{
    // The rows show two rules. The reducing target is 600 for HighQuality and otherwise 300,
    // falling to 200 in print page mode when the quality is Standard or not given. The smoothing
    // target is a quarter of the page resolution: 1200 gives 300, 600 gives 150 and 300 gives 75,
    // and an unrecognised resolution such as 2400 counts as 600, giving 150. The prefixes psk and
    // ns0000 are mixed on purpose, since either is accepted for these features.
    const struct {
        const char* what;
        Features job;
        Features page;
        const wchar_t* pdl;
        // Written as converters, reducing target, smoothing target.
        Outcome expected;
    } rows[] = {
        {"reducing only", {{"psk:JobResConversion", "psk:ON"}}, {}, L"XPS", {"reduce", 300, 0}},
        {"reducing for high quality",
         {{"psk:JobResConversion", "psk:ON"}},
         {{"psk:PageOutputQuality", "psk:HighQuality"}},
         L"XPS",
         {"reduce", 600, 0}},
        {"reducing, standard quality in print page mode",
         {{"psk:JobResConversion", "psk:ON"}, {"psk:JobPrintPageMode", "psk:ON"}},
         {{"psk:PageOutputQuality", "psk:Standard"}},
         L"XPS",
         {"reduce", 200, 0}},
        {"reducing, print page mode without a quality",
         {{"psk:JobResConversion", "psk:ON"}, {"ns0000:JobPrintPageMode", "ns0000:ON"}},
         {},
         L"XPS",
         {"reduce", 200, 0}},
        {"reducing, high resolution ignores print page mode",
         {{"psk:JobResConversion", "psk:ON"}, {"psk:JobPrintPageMode", "psk:ON"}},
         {{"psk:PageOutputQuality", "ns0000:HighResolution"}},
         L"XPS",
         {"reduce", 300, 0}},
        {"reducing, high quality ignores print page mode",
         {{"psk:JobResConversion", "psk:ON"}, {"psk:JobPrintPageMode", "psk:ON"}},
         {{"psk:PageOutputQuality", "psk:HighQuality"}},
         L"XPS",
         {"reduce", 600, 0}},
        {"reducing, print page mode OFF",
         {{"psk:JobResConversion", "psk:ON"}, {"psk:JobPrintPageMode", "psk:OFF"}},
         {{"psk:PageOutputQuality", "psk:Standard"}},
         L"XPS",
         {"reduce", 300, 0}},
        {"reducing, an unknown quality",
         {{"psk:JobResConversion", "psk:ON"}},
         {{"psk:PageOutputQuality", "psk:Draft"}},
         L"XPS",
         {"reduce", 300, 0}},
        {"smoothing at 1200 dpi",
         {{"ns0000:JobBitmapSmoothing", "ns0000:ON"}},
         {{"psk:PageResolution", "ns0000:DPI1200"}},
         L"XPS",
         {"smooth", 0, 300}},
        {"smoothing at 300 dpi",
         {{"ns0000:JobBitmapSmoothing", "ns0000:ON"}},
         {{"psk:PageResolution", "psk:DPI300"}},
         L"XPS",
         {"smooth", 0, 75}},
        {"smoothing at 600 dpi",
         {{"ns0000:JobBitmapSmoothing", "ns0000:ON"}},
         {{"psk:PageResolution", "psk:DPI600"}},
         L"XPS",
         {"smooth", 0, 150}},
        // The real ticket's own PageResolution (an option named Option1) counts as 600.
        {"smoothing, no recognised resolution",
         {{"ns0000:JobBitmapSmoothing", "ns0000:ON"}},
         {},
         L"XPS",
         {"smooth", 0, 150}},
        {"smoothing, 2400 dpi is not an option",
         {{"ns0000:JobBitmapSmoothing", "ns0000:ON"}},
         {{"psk:PageResolution", "psk:DPI2400"}},
         L"XPS",
         {"smooth", 0, 150}},
        {"both",
         {{"psk:JobResConversion", "psk:ON"}, {"psk:JobBitmapSmoothing", "psk:ON"}},
         {{"psk:PageResolution", "psk:DPI1200"}, {"psk:PageOutputQuality", "psk:HighQuality"}},
         L"XPS",
         {"reduce+smooth", 600, 300}},
        {"both, PCL keeps only reducing",
         {{"psk:JobResConversion", "psk:ON"}, {"psk:JobBitmapSmoothing", "psk:ON"}},
         {},
         L"PCL",
         {"reduce", 300, 0}},
        {"smoothing, PCL", {{"psk:JobBitmapSmoothing", "psk:ON"}}, {}, L"PCL", {"none", 0, 0}},
        {"neither", {}, {}, L"XPS", {"none", 0, 0}},
        {"both OFF",
         {{"psk:JobResConversion", "psk:OFF"}, {"psk:JobBitmapSmoothing", "psk:OFF"}},
         {},
         L"XPS",
         {"none", 0, 0}},
        {"lower-case on does not count",
         {{"psk:JobResConversion", "psk:on"}, {"ns0000:JobBitmapSmoothing", "ns0000:on"}},
         {},
         L"XPS",
         {"none", 0, 0}},
        // Job features are read from the job ticket only, page features from the page ticket only.
        {"job feature on the page ticket", {}, {{"psk:JobResConversion", "psk:ON"}}, L"XPS", {"none", 0, 0}},
        {"page feature on the job ticket",
         {{"psk:JobResConversion", "psk:ON"}, {"psk:PageOutputQuality", "psk:HighQuality"}},
         {},
         L"XPS",
         {"reduce", 300, 0}},
    };
    for (const auto& row : rows) {
        // A new provider is opened for the row, so no ticket carries over from the row before.
        EXPECT_EQ(Run(row.job, row.page, row.pdl), row.expected) << row.what;
    }
}

TEST_F(PrintTicketSettingsTest, AJobOfTwoDocumentsInheritsTicketsPageByPage)
{
    PrintTicketProvider provider;
    ASSERT_EQ(provider.Open(qvtest::FakeReadStream::Make(RealTicket({})).Get(), CComBSTR(L"Quilvane"), nullptr), S_OK);
    // The page quality is placed in the job ticket so that pages of a document without a ticket
    // can inherit it.
    const std::string job =
        RealTicket({{"psk:JobResConversion", "psk:ON"}, {"psk:PageOutputQuality", "psk:HighQuality"}});
    // DocumentNUp is in this ticket alone, which makes it the sign of whether document 1's ticket
    // is still in the document scope.
    const std::string document1 =
        RealTicket({{"psk:PageOutputQuality", "psk:HighQuality"}, {"psk:DocumentNUp", "psk:TwoUp"}});
    // Differs from the inherited values in both settings, so a page reading the wrong ticket shows
    // up: Standard against HighQuality, and 300 against 600.
    const std::string page =
        RealTicket({{"psk:PageOutputQuality", "psk:Standard"}, {"psk:PageResolution", "psk:DPI300"}});
    const struct {
        const char* part;
        ComPtr<IUnknown> unknown;
        bool isPage;
        const wchar_t* quality;  // for pages: what the page reads
        // The inherited tickets name no recognised resolution, hence 600 for the pages without a
        // ticket.
        UINT resolution;
        // Page 2 has a ticket without DocumentNUp and still gets S_OK, so the lookup goes to the
        // document scope. From document 2 on that scope holds a copy of the job ticket, and the
        // result is ERROR_NOT_FOUND.
        HRESULT documentFeature;  // the lookup of document 1's own feature
    } steps[] = {
        {"sequence", MakePart<FakeSequence>(WithTicket(job)), false, nullptr, 0, S_OK},
        {"document 1", MakePart<FakeDocument>(WithTicket(document1)), false, nullptr, 0, S_OK},
        {"page 1 without ticket", MakePart<FakePage>(WithoutTicket()), true, L"HighQuality", 600, S_OK},
        {"page 2 with ticket", MakePart<FakePage>(WithTicket(page)), true, L"Standard", 300, S_OK},
        // The page ticket counts for its page only.
        {"page 3 without ticket", MakePart<FakePage>(WithoutTicket()), true, L"HighQuality", 600, S_OK},
        // The second document has no ticket: it and its pages read copies of the job's.
        {"document 2", MakePart<FakeDocument>(WithoutTicket()), false, nullptr, 0, S_OK},
        {"page 4 without ticket", MakePart<FakePage>(WithoutTicket()), true, L"HighQuality", 600, kNotFound},
        {"page 5 with ticket", MakePart<FakePage>(WithTicket(page)), true, L"Standard", 300, kNotFound},
    };
    for (const auto& step : steps) {
        // An ASSERT, since a failed update would make the results of the following pages
        // meaningless.
        ASSERT_EQ(provider.UpdateForPart(step.unknown.Get()), S_OK) << step.part;
        // Sequences and documents only move the scopes here; what they changed is read at the next
        // page.
        if (!step.isPage) {
            continue;
        }
        // New settings for the page, so nothing read for an earlier page can answer for this one.
        PrintTicketSettings settings(&provider);
        EXPECT_EQ(Text(settings.GetPageOutputQuality()), step.quality) << step.part;
        EXPECT_EQ(settings.GetPageResolution(), step.resolution) << step.part;
        EXPECT_EQ(Text(settings.GetJobResConversion()), L"ON") << step.part;
        CComBSTR nUp;
        EXPECT_EQ(settings.GetFeatureOption(L"DocumentNUp", &nUp), step.documentFeature) << step.part;
    }
}

TEST_F(PrintTicketSettingsTest, DefaultsAndMissingSettings)
{
    PrintTicketProvider provider;
    ASSERT_EQ(provider.Open(qvtest::FakeReadStream::Make(qvtest::TicketFixture("per_user_minimal.xml")).Get(),
                            CComBSTR(L"Quilvane"), nullptr),
              S_OK);
    // No sequence or document has passed, so the per-user ticket answers for the job and document
    // scopes and, as this page has no ticket, for the page too.
    ASSERT_EQ(provider.UpdateForPart(MakePart<FakePage>(WithoutTicket()).Get()), S_OK);
    PrintTicketSettings settings(&provider);
    EXPECT_EQ(Text(settings.GetJobResConversion()), L"OFF");
    EXPECT_EQ(Text(settings.GetJobBitmapSmoothing()), L"OFF");
    EXPECT_EQ(Text(settings.GetPageOutputQuality()), L"Standard");
    EXPECT_EQ(Text(settings.GetJobPrintPageMode()), L"OFF");
    // A missing resolution counts as 600, from which the smoothing target below follows as 600 / 4
    // = 150. The 300 for reducing goes with the default quality, Standard, and print page mode
    // OFF.
    EXPECT_EQ(settings.GetPageResolution(), 600u);
    EXPECT_EQ(HighSpeedTargetDpi(&settings), 300u);
    EXPECT_EQ(SmoothingTargetDpi(&settings), 150u);
    // Without settings the target functions return 0 instead of raising an error.
    EXPECT_EQ(HighSpeedTargetDpi(nullptr), 0u);
    EXPECT_EQ(SmoothingTargetDpi(nullptr), 0u);
    CComBSTR option;
    // Bad arguments come back as results here, unlike the named getters, which raise an error when
    // a lookup cannot be made.
    EXPECT_EQ(settings.GetFeatureOption(L"", &option), E_INVALIDARG);
    EXPECT_EQ(settings.GetFeatureOption(L"PageResolution", nullptr), E_POINTER);
}

TEST_F(PrintTicketSettingsTest, ScoredPropertyOptionsAndTheDriversPrefix)
{
    PrintTicketProvider provider;
    ASSERT_EQ(provider.Open(qvtest::FakeReadStream::Make(qvtest::TicketFixture("scored_property_options.xml")).Get(),
                            CComBSTR(L"Quilvane"), nullptr),
              S_OK);
    {
        // No part has passed; the per-user ticket alone answers in all scopes. The block ends
        // these settings before the provider is opened again with another ticket.
        PrintTicketSettings settings(&provider);
        EXPECT_EQ(Text(settings.GetJobBitmapSmoothing()), L"ON");
        EXPECT_EQ(Text(settings.GetPageOutputQuality()), L"HighResolution");
        EXPECT_EQ(Text(settings.GetJobPrintPageMode()), L"OFF");
    }
    // Set before the settings below are created and read, and kept until the test ends, because
    // driver features are looked up under this prefix.
    qvtest::PrivatePrefixScope prefix(L"ns0005");
    ASSERT_EQ(provider.Open(qvtest::FakeReadStream::Make(qvtest::TicketFixture("private_prefix_ns0005.xml")).Get(),
                            CComBSTR(L"Quilvane"), nullptr),
              S_OK);
    PrintTicketSettings settings(&provider);
    EXPECT_EQ(Text(settings.GetJobResConversion()), L"ON");
    EXPECT_EQ(Text(settings.GetJobBitmapSmoothing()), L"OFF") << "ns0000 is not the driver's prefix here";
    // 600 is the target that goes with high quality, so the page quality was read from this ticket
    // as well.
    EXPECT_EQ(HighSpeedTargetDpi(&settings), 600u);
}

TEST_F(PrintTicketSettingsTest, ConstructionNeedsEveryTicket)
{
    // Turns the outcome of construction into one HRESULT, so that success and both kinds of
    // exception can be compared in the same way.
    const auto raised = [](PrintTicketProvider* provider) {
        try {
            PrintTicketSettings settings(provider);
        } catch (const base::exception::HresultError& error) {
            return error.GetHresult();
        } catch (const std::invalid_argument&) {
            // This exception carries no HRESULT; E_POINTER stands for it, as the null provider
            // case expects.
            return E_POINTER;
        }
        return S_OK;
    };
    PrintTicketProvider unopened;
    EXPECT_EQ(raised(&unopened), E_PENDING);
    EXPECT_EQ(raised(nullptr), E_POINTER);

    PrintTicketProvider provider;
    ASSERT_EQ(provider.Open(qvtest::FakeReadStream::Make(qvtest::TicketFixture("no_keywords_namespace.xml")).Get(),
                            CComBSTR(L"Quilvane"), nullptr),
              S_OK);
    // Construction needs the tickets to be there but does not look anything up, so the missing
    // namespace goes unnoticed until the first getter.
    EXPECT_EQ(raised(&provider), S_OK);
    // The ticket wraps, but no lookup can be answered without the keywords prefix.
    PrintTicketSettings settings(&provider);
    try {
        settings.GetJobResConversion();
        // Without this line a getter that returned normally would let the test pass.
        ADD_FAILURE() << "expected E_UNEXPECTED";
    } catch (const base::exception::HresultError& error) {
        EXPECT_EQ(error.GetHresult(), E_UNEXPECTED);
    }
}

}  // namespace

// The two job options: read like the five (either namespace, job ticket only, exact "ON"),
// and only where a converter runs, so a job converting nothing is named as before.
TEST_F(PrintTicketSettingsTest, JobOptionsForExtendedFormatsAndSmallerImages)
{
    // The base of most rows: the two options count only where a converter runs, and reducing is
    // the one switched on here.
    const Features reduce{{"psk:JobResConversion", "psk:ON"}};
    // Copies the base and appends to the copy, so no row changes the features another row starts
    // from.
    const auto with = [&](Features more) {
        Features all = reduce;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const struct {
        const char* what;
        Features job;
        Features page;
        bool extended;
        bool keepSmaller;
        // The tag is built in a fixed order: the converter with its target, then _EXTENDED, then
        // _KEEPSMALLER. Reducing at the default 300 with both options gives
        // _HIGHSPEED300_EXTENDED_KEEPSMALLER; with no converter it is empty.
        const wchar_t* tag;
    } rows[] = {
        {"neither asked", reduce, {}, false, false, L"_HIGHSPEED300"},
        {"both OFF",
         with({{"psk:JobExtendedImageFormats", "psk:OFF"}, {"psk:JobKeepSmallerImage", "psk:OFF"}}),
         {},
         false,
         false,
         L"_HIGHSPEED300"},
        {"extended formats",
         with({{"psk:JobExtendedImageFormats", "psk:ON"}}),
         {},
         true,
         false,
         L"_HIGHSPEED300_EXTENDED"},
        {"keep smaller, driver namespace",
         with({{"ns0000:JobKeepSmallerImage", "ns0000:ON"}}),
         {},
         false,
         true,
         L"_HIGHSPEED300_KEEPSMALLER"},
        {"both",
         with({{"psk:JobExtendedImageFormats", "psk:ON"}, {"ns0000:JobKeepSmallerImage", "psk:ON"}}),
         {},
         true,
         true,
         L"_HIGHSPEED300_EXTENDED_KEEPSMALLER"},
        {"lower-case on does not count",
         with({{"psk:JobExtendedImageFormats", "psk:on"}}),
         {},
         false,
         false,
         L"_HIGHSPEED300"},
        {"on the page ticket does not count",
         reduce,
         {{"psk:JobExtendedImageFormats", "psk:ON"}, {"psk:JobKeepSmallerImage", "psk:ON"}},
         false,
         false,
         L"_HIGHSPEED300"},
        {"no converter",
         {{"psk:JobExtendedImageFormats", "psk:ON"}, {"psk:JobKeepSmallerImage", "psk:ON"}},
         {},
         false,
         false,
         L""},
    };
    for (const auto& row : rows) {
        const ConverterPlan plan = Plan(row.job, row.page);
        // In the last row the ticket asks for both options, yet the flags themselves must be
        // false, not just missing from the tag.
        EXPECT_EQ(plan.extendedFormats, row.extended) << row.what;
        EXPECT_EQ(plan.keepSmaller, row.keepSmaller) << row.what;
        EXPECT_EQ(plan.Tag(), row.tag) << row.what;
    }
}
