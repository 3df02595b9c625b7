// One page through the converter: the new part, its name, ticket, parts and markup, and the
// cases that send the source page instead.
#include <gtest/gtest.h>

#include <regex>

#include "MarkupFakes.h"
#include "RenderFilter/markup/ResolutionSaxConverter.h"
#include "exception/HresultError.h"

namespace quilvane {
namespace {

using namespace markuptest;

// Runs fake source pages through the converter and inspects what reached the fake consumer. A test
// sets the failures and converter choices on a Job, then calls Convert, which builds a new
// converter over that Job's consumer, cache and factory. Success is judged by the page the
// consumer made: its name, ticket, parts and written markup. Failure takes two forms, a false
// result with no page or an HresultError, and the tests pin which cause leads to which. The Job's
// settings must be in place before Convert, since the new page is requested during that call.
constexpr const char* kPage =
    R"(<FixedPage Width="96" Height="96"><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="img.png" Viewbox="0,0,96,96" Viewport="0,0,96,96"/></Path.Fill></Path></FixedPage>)";

struct Conversion {
    bool converted = false;
    ComPtr<IFixedPage> page;
};

// The Job is taken by reference, so repeated calls share its consumer and cache and the pages pile
// up in consumer.pages in the order they were made.
Conversion Convert(Job& job, FakePage* source, const wchar_t* pdl = L"XPS")
{
    ResolutionSaxConverter converter(source, AnySettings(), &job.consumer, &job.cache, &job.factory);
    Conversion result;
    result.converted = converter.Convert(result.page.put(), SysAllocString(pdl));
    return result;
}

// The whole name must fit the pattern, so a folder prefix or other suffix fails the test;
// "Resolutionfilter__12.xaml" gives 12. A mismatch is recorded without stopping the caller, which
// then gets 0.
unsigned PartNumber(const std::wstring& name)
{
    std::wsmatch match;
    static const std::wregex pattern(L"Resolutionfilter__([0-9]+)\\.xaml");
    EXPECT_TRUE(std::regex_match(name, match, pattern)) << Narrow(name);
    return match.empty() ? 0 : static_cast<unsigned>(std::stoul(match[1].str()));
}

TEST(ResolutionSaxConverterTests, MakesANewPageWithTicketPartsAndMarkup)
{
    Job job;
    ComPtr<FakePage> source = job.AddPage(L"/Documents/1/Pages/1.fpage", kPage);
    source->AddPart(PartKind::Image, L"img.png", "png");
    source->AddPart(PartKind::Font, L"/Fonts/a.ttf", "font");
    source->AddPart(PartKind::ResourceDictionary, L"/Resources/d.dict", "<ResourceDictionary/>");
    ComPtr<FakePart> ticket;
    ticket.Attach(new FakePart(PartKind::PrintTicket, L"/Documents/1/Metadata/Page1_PT.xml", "<t/>"));
    // FakePart has several interface bases, and the cast picks the one whose address is compared
    // after the conversion.
    source->ticket = static_cast<IPartPrintTicket*>(ticket.Get());

    const Conversion result = Convert(job, source.Get());
    ASSERT_TRUE(result.converted);
    ASSERT_EQ(job.consumer.pages.size(), 1u);
    FakePage* page = job.consumer.pages[0].Get();
    EXPECT_EQ(static_cast<IFixedPage*>(page), result.page.Get());
    // Called for the name check inside it; the number itself depends on what ran earlier.
    PartNumber(page->uri);
    EXPECT_EQ(page->ticket.Get(), static_cast<IPartPrintTicket*>(ticket.Get()));
    EXPECT_TRUE(page->writer->closed);
    // The default reduceScale of 0.5 turns the 96 by 96 Viewbox into 48 by 48, since it is
    // measured in the image, while the Viewport on the page stays as it was. Height now precedes
    // Width and the empty ImageBrush gains an end tag, so the comparison depends on the writer's
    // exact form.
    EXPECT_EQ(
        WithoutGuids(page->writer->bytes),
        R"(<FixedPage Height="96" Width="96"><Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="/NEW.png" Viewbox="0,0,48,48" Viewport="0,0,96,96"></ImageBrush></Path.Fill></Path></FixedPage>)");
    // The source's three parts and the new image.
    ASSERT_EQ(page->parts.size(), 4u);
    // AddPart resolved "img.png" against the source page's folder. The original image is still
    // carried over although the new markup no longer refers to it.
    EXPECT_EQ(page->parts[0]->uri, L"/Documents/1/Pages/img.png");
    EXPECT_EQ(page->parts[1]->uri, L"/Fonts/a.ttf");
    EXPECT_EQ(page->parts[2]->uri, L"/Resources/d.dict");
    EXPECT_EQ(page->parts[3].Get(), job.consumer.images[0].Get());
}

TEST(ResolutionSaxConverterTests, NamesFollowTheProcessWidePartCounter)
{
    Job job;
    ComPtr<FakePage> first = job.AddPage(L"/1.fpage", "<FixedPage/>");
    ComPtr<FakePage> second = job.AddPage(L"/2.fpage", "<FixedPage/>");
    ASSERT_TRUE(Convert(job, first.Get()).converted);

    // A page of a job that needs no conversion makes no part and uses no number.
    Job plain;
    // With smoothing off by default as well, this leaves no converter to run.
    plain.factory.reduce = false;
    ComPtr<FakePage> skipped = plain.AddPage(L"/3.fpage", "<FixedPage/>");
    EXPECT_FALSE(Convert(plain, skipped.Get()).converted);
    EXPECT_TRUE(plain.consumer.pages.empty());

    ASSERT_TRUE(Convert(job, second.Get()).converted);
    ASSERT_EQ(job.consumer.pages.size(), 2u);
    // Other tests in the process advance the same counter, so only the difference is fixed. Had
    // the skipped page taken a number, it would be 2.
    EXPECT_EQ(PartNumber(job.consumer.pages[1]->uri), PartNumber(job.consumer.pages[0]->uri) + 1);
}

TEST(ResolutionSaxConverterTests, PagesWithoutTicketGetNone)
{
    Job job;
    ComPtr<FakePage> source = job.AddPage(L"/1.fpage", "<FixedPage/>");
    ASSERT_TRUE(Convert(job, source.Get()).converted);
    EXPECT_FALSE(job.consumer.pages[0]->ticketSet);
}

TEST(ResolutionSaxConverterTests, DeclinedConversionsSendTheSourcePage)
{
    const struct {
        const char* name;
        const char* markup;
        bool reduce;
        bool smooth;
        const wchar_t* pdl;
        // A value of -1 converts to the largest size_t, meaning no limit; 20 cuts the stream off
        // partway through the markup.
        std::size_t pageFailAfterBytes;
        HRESULT setPagePart;
    } kCases[] = {
        {"no converter", kPage, false, false, L"XPS", std::size_t(-1), S_OK},
        {"smoothing only, for a PCL printer", kPage, false, true, L"PCL", std::size_t(-1), S_OK},
        {"markup that does not parse", "<FixedPage><Canvas>", true, false, L"XPS", std::size_t(-1), S_OK},
        {"a page stream that stops taking bytes", kPage, true, false, L"XPS", 20, S_OK},
        {"parts that cannot be copied", "<FixedPage/>", true, false, L"XPS", std::size_t(-1), E_FAIL},
    };
    for (const auto& c : kCases) {
        // A new Job for each case keeps pages and injected failures from carrying over.
        Job job;
        job.factory.reduce = c.reduce;
        job.factory.smooth = c.smooth;
        job.consumer.pageFailAfterBytes = c.pageFailAfterBytes;
        job.consumer.pageSetPagePartResult = c.setPagePart;
        ComPtr<FakePage> source = job.AddPage(L"/1.fpage", c.markup);
        // The case that fails SetPagePart needs a part to copy, because its markup names none.
        source->AddPart(PartKind::Image, L"img.png", "png");
        const Conversion result = Convert(job, source.Get(), c.pdl);
        EXPECT_FALSE(result.converted) << c.name;
        EXPECT_FALSE(result.page) << c.name;
        // Where the conversion is declined before a page is requested, this loop has nothing to
        // check.
        for (const auto& page : job.consumer.pages) {
            EXPECT_FALSE(page->writer->closed) << c.name << ": a page left behind is never completed";
        }
    }
}

// Failing to create a part or to set the ticket throws with the original HRESULT kept, unlike a
// failing SetPagePart, which just declines.
TEST(ResolutionSaxConverterTests, PartFailuresRaise)
{
    Job job;
    ComPtr<FakePage> source = job.AddPage(L"/1.fpage", kPage);
    job.consumer.newPartResult = E_OUTOFMEMORY;
    try {
        Convert(job, source.Get());
        ADD_FAILURE() << "no exception";
    } catch (const base::exception::HresultError& error) {
        EXPECT_EQ(error.GetHresult(), E_OUTOFMEMORY);
    }

    // A second Job is needed because the first one's consumer still refuses new parts and would
    // fail before the ticket is reached.
    Job ticketJob;
    ticketJob.consumer.pageSetTicketResult = E_ACCESSDENIED;
    ComPtr<FakePart> ticket;
    ticket.Attach(new FakePart(PartKind::PrintTicket, L"/t.xml", "<t/>"));
    // Without a ticket on the source there would be none to set, and the injected failure would
    // not show.
    source->ticket = static_cast<IPartPrintTicket*>(ticket.Get());
    try {
        Convert(ticketJob, source.Get());
        ADD_FAILURE() << "no exception";
    } catch (const base::exception::HresultError& error) {
        EXPECT_EQ(error.GetHresult(), E_ACCESSDENIED);
    }
}

TEST(ResolutionSaxConverterTests, MissingArgumentsDecline)
{
    Job job;
    ComPtr<FakePage> source = job.AddPage(L"/1.fpage", kPage);
    ResolutionSaxConverter noPage(nullptr, AnySettings(), &job.consumer, &job.cache, &job.factory);
    ComPtr<IFixedPage> page;
    EXPECT_FALSE(noPage.Convert(page.put(), SysAllocString(L"XPS")));
    ResolutionSaxConverter noSettings(source.Get(), nullptr, &job.consumer, &job.cache, &job.factory);
    // Both the settings and the pdl string are null here, so this path must cope with a null
    // string too.
    EXPECT_FALSE(noSettings.Convert(page.put(), nullptr));
    ResolutionSaxConverter fine(source.Get(), AnySettings(), &job.consumer, &job.cache, &job.factory);
    EXPECT_FALSE(fine.Convert(nullptr, SysAllocString(L"XPS")));
    // All three calls must decline before asking the consumer for a page.
    EXPECT_TRUE(job.consumer.pages.empty());
}

}  // namespace
}  // namespace quilvane
