/*
 * Runs whole jobs through the render filter against fakes of the print pipeline, and checks which
 * pages are sent on and which HRESULT ends the job. A Job wires the fakes together; a test adds
 * its pages, may change how a fake answers, and then calls Run. The outcome is read from the
 * fakes, which outlive the filter: the consumer's sent pages, the provider's call count and the
 * control's shutdown reasons.
 */
#include <gtest/gtest.h>

#include "FakePipeline.h"
#include "RenderFilter/RenderFilter.h"

namespace {

using namespace qvtest;

constexpr const char* kMinimalTicket =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\"/>";

// One job of pages through a render filter whose converters never apply (the ticket asks
// for no conversion), so every page is either passed as a blank page or declined.
struct Job {
    explicit Job(bool withPdl)
    {
        communicator.Attach(new FakeCommunicator());
        bag.Attach(new FakePropertyBag());
        control.Attach(new FakeManagerControl());
        provider.Attach(new FakeProvider());
        consumer.Attach(new FakeConsumer());
        driverBag.Attach(new FakeDriverBag());
        // Without this entry the filter's lookup of "VP_PDL" fails, which ends a job at its first
        // page that is not blank.
        if (withPdl) {
            driverBag->strings[L"VP_PDL"] = L"XPS";
        }
        communicator->reader_ = static_cast<IXpsDocumentProvider*>(provider.Get());
        communicator->writer_ = static_cast<IXpsDocumentConsumer*>(consumer.Get());
        ComPtr<FakeTicketFactory> factory;
        factory.Attach(new FakeTicketFactory(kMinimalTicket));
        bag->SetObject(L"PerUserPrintTicket", static_cast<IPrintReadStreamFactory*>(factory.Get()));
        bag->SetObject(L"DriverPropertyBag", static_cast<IPrinterPropertyBag*>(driverBag.Get()));
        bag->properties[L"PrinterName"] = CComVariant(L"Quilvane");
        VARIANT token;
        VariantInit(&token);
        token.vt = VT_BYREF;
        bag->properties[L"UserSecurityToken"].Attach(&token);
    }

    // Pages are handed out in the order added. The part stays in the provider's list, so a test
    // can compare it with what the consumer received.
    void AddPage(const wchar_t* name)
    {
        ComPtr<FakePart> part;
        part.Attach(new FakePart(PartKind::Page, name));
        provider->parts.push_back(part);
    }

    // Takes the filter through its required order, InitializeFilter and then StartOperation, and
    // returns the first failure. Pages have to be added before this call.
    HRESULT Run()
    {
        auto* filter = new quilvane::RenderFilter();
        HRESULT hr = filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get());
        if (SUCCEEDED(hr)) {
            hr = filter->StartOperation();
        }
        // Gives up the reference that came with new, on the failure path as well.
        filter->Release();
        return hr;
    }

    ComPtr<FakeCommunicator> communicator;
    ComPtr<FakePropertyBag> bag;
    ComPtr<FakeManagerControl> control;
    ComPtr<FakeProvider> provider;
    ComPtr<FakeConsumer> consumer;
    ComPtr<FakeDriverBag> driverBag;
};

TEST(RenderFilter, DeclinedPagesAreSentAsTheVeryObjectsThatCame)
{
    Job job(true);
    job.AddPage(L"/Documents/1/Pages/1.fpage");
    job.AddPage(L"/Documents/1/Pages/2.fpage");
    ASSERT_EQ(job.Run(), S_OK);
    ASSERT_EQ(job.consumer->sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Compares addresses, not contents: a copy of the page would fail here. The cast gives the
        // same interface pointer type that the consumer recorded.
        EXPECT_EQ(job.consumer->sent[i].part, static_cast<IFixedPage*>(job.provider->parts[i].Get()));
    }
}

TEST(RenderFilter, MissingPdlFailsTheFirstPageThatIsNotBlank)
{
    Job job(false);
    job.AddPage(L"/Documents/1/Pages/BlankPage_1.fpage");
    job.AddPage(L"/Documents/1/Pages/2.fpage");
    job.AddPage(L"/Documents/1/Pages/3.fpage");
    EXPECT_EQ(job.Run(), QvHresult(0x80070490u)) << "the driver bag's own failure";
    ASSERT_EQ(job.consumer->sent.size(), 1u) << "the blank page passed before the failure";
    EXPECT_EQ(job.consumer->sent[0].part, static_cast<IFixedPage*>(job.provider->parts[0].Get()));
    // The pipeline is told to shut down once, with the same code that StartOperation returned.
    EXPECT_EQ(job.control->shutdownReasons, std::vector<HRESULT>{QvHresult(0x80070490u)});
}

struct BlankCase {
    const wchar_t* name;
    bool blank;
};

class BlankPages : public testing::TestWithParam<BlankCase> {};

// Only the exact, case-sensitive text marks a blank page; anything else needs "VP_PDL".
TEST_P(BlankPages, AreKnownByPartName)
{
    Job job(false);
    job.AddPage(GetParam().name);
    const HRESULT hr = job.Run();
    // The job has no "VP_PDL", so success is possible only if the page was recognised as blank
    // before that setting was needed.
    EXPECT_EQ(SUCCEEDED(hr), GetParam().blank) << std::hex << hr;
    EXPECT_EQ(job.consumer->sent.size(), GetParam().blank ? 1u : 0u);
}

// The accepted names contain "/BlankPage_", and the second shows that it may be a folder rather
// than the file name. The refused ones differ in case, lack the underscore, or lack the leading
// slash.
INSTANTIATE_TEST_SUITE_P(Names, BlankPages,
                         testing::Values(BlankCase{L"/Documents/1/Pages/BlankPage_1.fpage", true},
                                         BlankCase{L"/BlankPage_/x.fpage", true},
                                         BlankCase{L"/Documents/1/Pages/blankpage_1.fpage", false},
                                         BlankCase{L"/Documents/1/Pages/BlankPage1.fpage", false},
                                         BlankCase{L"BlankPage_1.fpage", false}));

TEST(RenderFilter, FailedSendOfABlankPageEndsTheJob)
{
    // The PDL is present, so the second page could not end the job for a reason of its own.
    Job job(true);
    job.AddPage(L"/Documents/1/Pages/BlankPage_1.fpage");
    job.AddPage(L"/Documents/1/Pages/2.fpage");
    job.consumer->sendResult = STG_E_MEDIUMFULL;
    EXPECT_EQ(job.Run(), STG_E_MEDIUMFULL);
    EXPECT_EQ(job.provider->calls, 1) << "no page after the one that could not be sent";
}

}  // namespace
