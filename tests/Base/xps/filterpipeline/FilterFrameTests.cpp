/*
 * Drives a render filter through whole jobs against scripted pipeline objects, from initialisation
 * through the part loop to shutdown. A Pipeline holds the fakes, a TestFilter notes what reaches
 * it and fails or stops at a chosen place, and a FilterRef owns the filter's reference. Each test
 * scripts the fakes, calls InitializeFilter, then StartOperation or ShutdownOperation, and
 * compares what the fakes recorded: order of parts, number of pulls, closes, shutdown reasons and
 * references left. The private namespace prefix is shared beyond a single filter, so tests that
 * depend on it set it themselves.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "FakePipeline.h"
#if !defined(_WIN32)
#include "TraceCapture.h"
#endif
#include "exception/HresultError.h"
#include "logging/TraceProvider.h"
#include "qv/combase.h"
#include "xps/filterpipeline/RenderFilterBase.h"
#include "xps/printschema/PrintSchemaHandler.h"

namespace {

using namespace qvtest;

// A root element without any feature or parameter: enough to be read as a ticket while asking for
// nothing.
constexpr const char* kMinimalTicket =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\"/>";

// What goes wrong, and where: three faults strike while a page is handled, the last one in
// OnShutdown.
enum class Fault { None, ThrowOnPage, BadAllocOnPage, StopDuringPage, ThrowOnShutdown };

// The pass-through filter with hooks for the faults a test wants.
class TestFilter : public quilvane::RenderFilterBase {
public:
    // With the default of 0 the tests pull one part at a time; the ReadAhead tests pass 3.
    explicit TestFilter(Fault fault = Fault::None, std::size_t readAhead = 0) : m_fault(fault)
    {
        SetReadAhead(readAhead);
    }

    // Noted on entry to each handler, so a part whose handler then throws is listed here although
    // it was not sent.
    std::vector<std::string> handled;
    // How many pages were pulled ahead of each page when it was handled.
    std::vector<std::size_t> pagesAhead;
    int endOperations = 0;

protected:
    // Notes the page and the number of pages ahead, then plays the fault. Without a throw the base
    // method still gets the page, even after a stop.
    HRESULT HandleFixedPage(ComPtr<IFixedPage>& page) override
    {
        handled.push_back("page");
        pagesAhead.push_back(PagesAhead().size());
        switch (m_fault) {
        // Raises and does not return, so the case needs no break.
        case Fault::ThrowOnPage: ThrowHresultError(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        case Fault::BadAllocOnPage: throw std::bad_alloc();
        // Stops the filter from inside its own handler, on the same thread. The result is dropped
        // here, so a failing stop does not reach StartOperation through this call.
        case Fault::StopDuringPage: ShutdownOperation(); break;
        default: break;
        }
        return RenderFilterBase::HandleFixedPage(page);
    }
    HRESULT HandleFixedDocument(ComPtr<IFixedDocument>& part) override
    {
        handled.push_back("document");
        return RenderFilterBase::HandleFixedDocument(part);
    }
    HRESULT HandleFixedDocumentSequence(ComPtr<IFixedDocumentSequence>& part) override
    {
        handled.push_back("sequence");
        return RenderFilterBase::HandleFixedDocumentSequence(part);
    }
    HRESULT HandleXpsDocument(ComPtr<IXpsDocument>& part) override
    {
        handled.push_back("xps");
        return RenderFilterBase::HandleXpsDocument(part);
    }
    HRESULT HandleUnknownPart(ComPtr<IUnknown>& part) override
    {
        handled.push_back("unknown");
        return RenderFilterBase::HandleUnknownPart(part);
    }
    // Counted before the base runs, so the count tells that the call came even if the base were to
    // raise.
    void EndOperation() override
    {
        ++endOperations;
        RenderFilterBase::EndOperation();
    }
    // The base does its part of the shutdown first; the exception then tests what the caller does
    // next. A runtime_error carries no HRESULT, so the caller has to choose one.
    void OnShutdown() override
    {
        RenderFilterBase::OnShutdown();
        if (m_fault == Fault::ThrowOnShutdown) {
            throw std::runtime_error("shutdown failed");
        }
    }

private:
    Fault m_fault;
};

// A pipeline around one filter: communicator, bags, manager control, provider, consumer.
struct Pipeline {
    // Builds a complete, working pipeline with no parts. Tests then add parts or take single
    // pieces away, so each failure has one known cause.
    Pipeline()
    {
        communicator.Attach(new FakeCommunicator());
        bag.Attach(new FakePropertyBag());
        control.Attach(new FakeManagerControl());
        provider.Attach(new FakeProvider());
        consumer.Attach(new FakeConsumer());
        driverBag.Attach(new FakeDriverBag());
        communicator->reader_ = static_cast<IXpsDocumentProvider*>(provider.Get());
        communicator->writer_ = static_cast<IXpsDocumentConsumer*>(consumer.Get());
        // The local reference ends with the constructor; from then on the bag's entry keeps the
        // factory alive, and erasing the entry destroys it.
        ComPtr<FakeTicketFactory> factory;
        factory.Attach(new FakeTicketFactory(kMinimalTicket));
        bag->SetObject(L"PerUserPrintTicket", static_cast<IPrintReadStreamFactory*>(factory.Get()));
        bag->SetObject(L"DriverPropertyBag", static_cast<IPrinterPropertyBag*>(driverBag.Get()));
        CComVariant printer(L"Quilvane");
        bag->properties[L"PrinterName"] = printer;
        VARIANT token;
        VariantInit(&token);
        token.vt = VT_BYREF;
        token.byref = nullptr;
        // Attach moves the variant in as it is. An ordinary assignment would go through
        // VariantCopy, which refuses a bare VT_BYREF.
        bag->properties[L"UserSecurityToken"].Attach(&token);
    }

    // The local reference is dropped on return, leaving the one in the provider's list. That is
    // why a count of 1 after a job means that the filter kept nothing.
    void Add(PartKind kind, const wchar_t* name)
    {
        ComPtr<FakePart> part;
        part.Attach(new FakePart(kind, name));
        provider->parts.push_back(part);
    }

    HRESULT Initialize(TestFilter* filter)
    {
        return filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get());
    }

    // Reduces the record to the kinds, in sending order, so that it can be compared with the list
    // of handled parts.
    std::vector<std::string> SentKinds() const
    {
        std::vector<std::string> kinds;
        for (const auto& sent : consumer->sent) {
            kinds.push_back(sent.kind);
        }
        return kinds;
    }

    ComPtr<FakeCommunicator> communicator;
    ComPtr<FakePropertyBag> bag;
    ComPtr<FakeManagerControl> control;
    ComPtr<FakeProvider> provider;
    ComPtr<FakeConsumer> consumer;
    ComPtr<FakeDriverBag> driverBag;
};

// Owns a filter by its COM reference.
struct FilterRef {
    // Takes over the reference the filter was created with and adds none, so it must not be
    // copied: each copy would release that same reference. Tests declare it after the Pipeline, so
    // the filter goes first.
    explicit FilterRef(TestFilter* created) : filter(created) {}
    ~FilterRef() { filter->Release(); }
    TestFilter* operator->() const { return filter; }
    TestFilter* filter;
};

TEST(FilterInitialisation, AnyNullArgumentFailsAndStoresNothing)
{
    Pipeline pipeline;
    FilterRef filter(new TestFilter());
    EXPECT_EQ(filter->InitializeFilter(nullptr, pipeline.bag.Get(), pipeline.control.Get()), E_FAIL);
    EXPECT_EQ(filter->InitializeFilter(pipeline.communicator.Get(), nullptr, pipeline.control.Get()), E_FAIL);
    EXPECT_EQ(filter->InitializeFilter(pipeline.communicator.Get(), pipeline.bag.Get(), nullptr), E_FAIL);
    // Only the Pipeline's own reference is left, so the failed calls took none.
    EXPECT_EQ(pipeline.communicator->refCount, 1u);
    EXPECT_EQ(pipeline.bag->refCount, 1u);
    // Each call had two valid arguments, so a filter that stored them one by one would now hold
    // all three and could run.
    EXPECT_EQ(filter->StartOperation(), E_FAIL) << "nothing was stored, so nothing can run";
    EXPECT_EQ(filter->endOperations, 0);
}

TEST(FilterInitialisation, SecondCallWithTheSameObjectsTakesNoFurtherReferences)
{
    Pipeline pipeline;
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    // Measured after the first call, so the comparison covers just what the second one adds or
    // gives back.
    const ULONG communicatorRefs = pipeline.communicator->refCount;
    const ULONG controlRefs = pipeline.control->refCount;
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(pipeline.communicator->refCount, communicatorRefs);
    EXPECT_EQ(pipeline.control->refCount, controlRefs);
}

// One setup of the bags and the prefix expected from it. A prefix that was found is stored with a
// colon added: "ns0005" becomes "ns0005:".
struct PrefixCase {
    const char* name;
    bool withDriverBag;
    const wchar_t* prefix;  // null: the driver has no VP_OEMNsPrefix
    const wchar_t* stored;
};

class DriverPrefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(DriverPrefix, ReachesThePrintTicketQueries)
{
    const auto& c = GetParam();
    Pipeline pipeline;
    if (!c.withDriverBag) {
        pipeline.bag->properties.erase(L"DriverPropertyBag");
    }
    if (c.prefix != nullptr) {
        pipeline.driverBag->strings[L"VP_OEMNsPrefix"] = c.prefix;
    }
    // Leaves a value from an earlier filter in place. Without it, the cases that expect an empty
    // prefix would pass even if initialisation never wrote one.
    quilvane::SetPrivateNamespacePrefix(L"stale");
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    CComBSTR stored = quilvane::GetPrivateNamespacePrefix();
    // A null BSTR counts as an empty string, so it is replaced before the comparison, which would
    // otherwise tell the two apart.
    EXPECT_STREQ(stored.m_str == nullptr ? L"" : stored.m_str, c.stored);
}

// In NoDriverBag the driver does have a prefix, but its bag cannot be reached through the
// pipeline's, so the result is empty as for a missing key.
INSTANTIATE_TEST_SUITE_P(Bags, DriverPrefix,
                         testing::Values(PrefixCase{"Given", true, L"ns0005", L"ns0005:"},
                                         PrefixCase{"KeyMissing", true, nullptr, L""},
                                         PrefixCase{"NoDriverBag", false, L"ns0005", L""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilterOperation, StartBeforeInitialisationFails)
{
    FilterRef filter(new TestFilter());
    EXPECT_EQ(filter->StartOperation(), E_FAIL);
    EXPECT_EQ(filter->endOperations, 0);
}

// The first pull already returns no part. That is a normal end: the writer is closed and no
// shutdown is requested.
TEST(FilterOperation, EmptyJobClosesTheWriterOnce)
{
    Pipeline pipeline;
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(filter->StartOperation(), S_OK);
    EXPECT_TRUE(filter->handled.empty());
    EXPECT_EQ(pipeline.consumer->closed, 1);
    EXPECT_EQ(filter->endOperations, 1);
    EXPECT_TRUE(pipeline.control->shutdownReasons.empty());
}

TEST(FilterOperation, PartsReachTheirHandlersAndTheWriterInJobOrder)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::XpsDocument, L"/");
    pipeline.Add(PartKind::Sequence, L"/FixedDocumentSequence.fdseq");
    pipeline.Add(PartKind::Document, L"/Documents/1/FixedDocument.fdoc");
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    pipeline.Add(PartKind::Font, L"/Resources/Fonts/1.odttf");
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/2.fpage");
    pipeline.Add(PartKind::DocumentAndPage, L"/Odd");
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    ASSERT_EQ(filter->StartOperation(), S_OK);
    // The font fits no known interface and goes out as unknown. The last part answers as document
    // and as page and is taken as "xps", so the document interface is asked for before the page
    // interface.
    const std::vector<std::string> expected{"xps", "sequence", "document", "page", "unknown", "page", "xps"};
    EXPECT_EQ(filter->handled, expected);
    EXPECT_EQ(pipeline.SentKinds(), expected);
    for (std::size_t i = 0; i < pipeline.provider->parts.size(); ++i) {
        // Comparing identities shows that the consumer got the original object and no replacement.
        EXPECT_EQ(pipeline.consumer->sent[i].part, static_cast<IFixedPage*>(pipeline.provider->parts[i].Get()))
            << "part " << i << " is sent as it came";
        EXPECT_EQ(pipeline.provider->parts[i]->refCount, 1u) << "part " << i << " was released";
    }
}

// One fault, either in a handler or in the provider, and the code it has to be mapped to.
struct FailureCase {
    const char* name;
    Fault fault;
    int providerFailsAt;  // -1: never
    HRESULT providerFailure;
    HRESULT expected;
};

class OperationFailures : public testing::TestWithParam<FailureCase> {};

// A failure ends the operation: EndOperation still runs, the pipeline is asked to shut
// down once with the mapped code, and StartOperation returns it.
TEST_P(OperationFailures, MapToOneShutdownRequest)
{
    const auto& c = GetParam();
    Pipeline pipeline;
    pipeline.Add(PartKind::Sequence, L"/FixedDocumentSequence.fdseq");
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    // With the value 1 the second pull fails, so the sequence has already been handled and sent by
    // then.
    pipeline.provider->failAt = c.providerFailsAt;
    pipeline.provider->failure = c.providerFailure;
    FilterRef filter(new TestFilter(c.fault));
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(filter->StartOperation(), c.expected);
    EXPECT_EQ(filter->endOperations, 1);
    // One entry with the mapped code: the failure is reported once, not again while the operation
    // unwinds.
    EXPECT_EQ(pipeline.control->shutdownReasons, std::vector<HRESULT>{c.expected});
    EXPECT_EQ(pipeline.consumer->closed, 1);
}

// The three rows cover an exception that carries an HRESULT, one that does not, and a failing code
// returned by the provider. The first code is ERROR_NOT_FOUND as an HRESULT, which the filter
// raises on the page.
INSTANTIATE_TEST_SUITE_P(
    Faults, OperationFailures,
    testing::Values(FailureCase{"HresultErrorInHandler", Fault::ThrowOnPage, -1, S_OK, QvHresult(0x80070490u)},
                    FailureCase{"BadAllocInHandler", Fault::BadAllocOnPage, -1, S_OK, E_OUTOFMEMORY},
                    FailureCase{"ProviderOutOfMemory", Fault::None, 1, E_OUTOFMEMORY, E_OUTOFMEMORY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterOperation, FailingSendEndsTheOperationWithItsCode)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/2.fpage");
    pipeline.consumer->sendResult = STG_E_MEDIUMFULL;
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(filter->StartOperation(), STG_E_MEDIUMFULL);
    // The consumer notes a part before it answers, so the failing send itself accounts for the one
    // entry.
    EXPECT_EQ(pipeline.consumer->sent.size(), 1u) << "no part after the failing one";
    EXPECT_EQ(pipeline.provider->calls, 1);
}

TEST(FilterOperation, MissingPerUserTicketFailsBeforeAnyPartIsRead)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    // The job has a page, so the absence of pulls and sends shows that the ticket is fetched
    // before the part loop starts.
    pipeline.bag->properties.erase(L"PerUserPrintTicket");
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    // The bag's own not-found code comes through unchanged.
    EXPECT_EQ(filter->StartOperation(), QvHresult(0x80070490u));
    EXPECT_EQ(pipeline.provider->calls, 0);
    EXPECT_TRUE(pipeline.consumer->sent.empty());
}

TEST(FilterOperation, WriterThatIsNotAConsumerAsksForShutdownOnce)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    ComPtr<FakeStranger> stranger;
    stranger.Attach(new FakeStranger());
    // The stranger can be handed out as the writer, since it does answer IUnknown; it fails only
    // when asked for the consumer interface.
    pipeline.communicator->writer_ = static_cast<IPrintReadStreamFactory*>(stranger.Get());
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(filter->StartOperation(), S_OK);
    // The request carries S_OK and the operation returns S_OK too: an unsuitable writer ends the
    // job without counting as an error.
    EXPECT_EQ(pipeline.control->shutdownReasons, std::vector<HRESULT>{S_OK});
    EXPECT_EQ(pipeline.provider->calls, 0) << "nothing can be sent, so nothing is read";
}

TEST(FilterOperation, StopDuringAPageSendsItAndReadsNoMore)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/2.fpage");
    FilterRef filter(new TestFilter(Fault::StopDuringPage));
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(filter->StartOperation(), S_OK);
    // This consumer still accepts parts after closing, so the page in hand arrives although the
    // stop came before its send.
    EXPECT_EQ(pipeline.SentKinds(), std::vector<std::string>{"page"});
    EXPECT_EQ(pipeline.provider->calls, 1);
    EXPECT_EQ(pipeline.control->finished, 1);
    // At least one close, because the stop and the end of the operation may both close the writer.
    EXPECT_GE(pipeline.consumer->closed, 1);
}

// One job with the expected course of its run. A single list serves for handled and sent parts, so
// a case cannot describe a page that is handled but not sent.
struct ReadAheadCase {
    const char* name;
    std::vector<PartKind> parts;
    Fault fault;
    int providerFailsAt;  // -1: never
    HRESULT expected;
    std::vector<std::string> handled;  // also what is sent, in order
    std::vector<std::size_t> pagesAhead;
    int providerCalls;
};

// GoogleTest calls this to show the parameter in its messages; without it the raw bytes would be
// printed.
void PrintTo(const ReadAheadCase& c, std::ostream* os) { *os << c.name; }

class ReadAhead : public testing::TestWithParam<ReadAheadCase> {};

// Pulling three parts ahead changes nothing of what is handled and sent, or when a stop or a
// failed pull ends the job; the pages ahead end at a part whose ticket could change theirs.
TEST_P(ReadAhead, KeepsTheOrderTheStopAndTheFailures)
{
    const auto& c = GetParam();
    Pipeline pipeline;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        pipeline.Add(c.parts[i], (L"/Part" + std::to_wstring(i)).c_str());
    }
    pipeline.provider->failAt = c.providerFailsAt;
    pipeline.provider->failure = E_OUTOFMEMORY;
    // Up to three further parts may be pulled while one is handled.
    FilterRef filter(new TestFilter(c.fault, 3));
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(filter->StartOperation(), c.expected);
    EXPECT_EQ(filter->handled, c.handled);
    EXPECT_EQ(pipeline.SentKinds(), c.handled);
    EXPECT_EQ(filter->pagesAhead, c.pagesAhead);
    EXPECT_EQ(pipeline.provider->calls, c.providerCalls);
    for (std::size_t i = 0; i < pipeline.provider->parts.size(); ++i) {
        // Holds for the parts that were pulled ahead and never handled as well: dropping them must
        // release them.
        EXPECT_EQ(pipeline.provider->parts[i]->refCount, 1u) << "part " << i << " was released";
    }
}

// Job 1: the first page sees one page before the document, the others none; six parts and the
// empty answer make 7 pulls. Job 2: the first page has three behind it, so 4 pulls are made and
// the stop drops three parts. Job 3: the third pull fails while the first page is handled, yet
// both good pages are sent before the error is raised, and the fourth part is never asked for.
INSTANTIATE_TEST_SUITE_P(Jobs, ReadAhead,
                         testing::Values(ReadAheadCase{"PagesAheadEndAtADocument",
                                                       {PartKind::Sequence, PartKind::Document, PartKind::Page,
                                                        PartKind::Page, PartKind::Document, PartKind::Page},
                                                       Fault::None,
                                                       -1,
                                                       S_OK,
                                                       {"sequence", "document", "page", "page", "document", "page"},
                                                       {1, 0, 0},
                                                       7},
                                         ReadAheadCase{"StopDropsThePartsAhead",
                                                       {PartKind::Page, PartKind::Page, PartKind::Page, PartKind::Page,
                                                        PartKind::Page},
                                                       Fault::StopDuringPage,
                                                       -1,
                                                       S_OK,
                                                       {"page"},
                                                       {3},
                                                       4},
                                         ReadAheadCase{"FailedPullAheadIsRaisedInItsTurn",
                                                       {PartKind::Page, PartKind::Page, PartKind::Page, PartKind::Page},
                                                       Fault::None,
                                                       2,
                                                       E_OUTOFMEMORY,
                                                       {"page", "page"},
                                                       {1, 0},
                                                       3}),
                         [](const auto& info) { return std::string(info.param.name); });

// An exception from OnShutdown becomes E_FAIL, and the manager is still told that the filter has
// finished, so the pipeline is not left waiting for it.
TEST(FilterShutdown, FailingOnShutdownStillFinishes)
{
    Pipeline pipeline;
    FilterRef filter(new TestFilter(Fault::ThrowOnShutdown));
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(filter->ShutdownOperation(), E_FAIL);
    EXPECT_EQ(pipeline.control->finished, 1);
}

// The manager may call for a shutdown when the job is already over; that must succeed and must not
// close the writer again.
TEST(FilterShutdown, AfterAFinishedJobIsHarmless)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    ASSERT_EQ(filter->StartOperation(), S_OK);
    EXPECT_EQ(filter->ShutdownOperation(), S_OK);
    EXPECT_EQ(pipeline.consumer->closed, 1) << "the writer was already closed and dropped";
}

TEST(FilterOperation, SingleThreadedCallerKeepsItsApartment)
{
    Pipeline pipeline;
    FilterRef filter(new TestFilter());
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    // Both start as failures, so a thread that gives up early cannot look like a pass.
    HRESULT startResult = E_FAIL;
    HRESULT afterwards = E_FAIL;
    // COM's threading model belongs to a thread, so a separate one is used and the test's own
    // thread keeps its state.
    std::thread thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        startResult = filter->StartOperation();
        // Still single-threaded: the operation neither changed nor undid the model.
        afterwards = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // One call for each successful initialisation; S_FALSE counts as one and has to be
        // balanced too.
        CoUninitialize();
        CoUninitialize();
    });
    thread.join();
    EXPECT_EQ(startResult, S_OK);
    // S_FALSE means that COM was already initialised in this same model. S_OK would mean that the
    // operation had undone it, and RPC_E_CHANGED_MODE that it had changed it.
    EXPECT_EQ(afterwards, S_FALSE);
}

// The pipeline's own consumer refuses every send once it is closed: a stop that closes it
// while a page is in hand loses that page, which the operation must report, not hide.
TEST(FilterOperation, StopDuringAPageAgainstAConsumerThatRefusesAfterClosing)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/2.fpage");
    pipeline.consumer->refuseAfterClose = true;
    FilterRef filter(new TestFilter(Fault::StopDuringPage));
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    // The same code that FakeConsumer::Record returns after a close.
    const HRESULT refused = HRESULT_FROM_WIN32(5023);
    EXPECT_EQ(filter->StartOperation(), refused);
    EXPECT_TRUE(pipeline.consumer->sent.empty());
    EXPECT_EQ(pipeline.provider->calls, 1) << "no part is read after the stop";
    // The stop alone asks for no shutdown; the single request comes from the refused send. The
    // finished notice below belongs to the stop.
    EXPECT_EQ(pipeline.control->shutdownReasons, std::vector<HRESULT>{refused});
    EXPECT_EQ(pipeline.control->finished, 1);
    EXPECT_EQ(filter->endOperations, 1);
}

// The manager's own calls can fail too; neither failure may leave the job half-ended.
TEST(FilterOperation, AFailingShutdownRequestIsTheResult)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    pipeline.control->shutdownResult = E_ABORT;
    FilterRef filter(new TestFilter(Fault::ThrowOnPage));
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    // The manager's failure takes the place of the page's error as the result, while the request
    // itself still carries the page's code.
    EXPECT_EQ(filter->StartOperation(), E_ABORT);
    EXPECT_EQ(pipeline.control->shutdownReasons, std::vector<HRESULT>{QvHresult(0x80070490u)}) << "asked once";
    EXPECT_EQ(filter->endOperations, 1);
    EXPECT_EQ(pipeline.consumer->closed, 1);
}

TEST(FilterShutdown, AFailingFinishedNoticeFailsTheShutdownAfterClosingTheWriter)
{
    Pipeline pipeline;
    pipeline.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    pipeline.control->finishedResult = E_ABORT;
    FilterRef filter(new TestFilter(Fault::StopDuringPage));
    ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
    EXPECT_EQ(filter->StartOperation(), S_OK) << "the stop's own failure is not the operation's";
    // The finished notice fails with E_ABORT, yet the shutdown reports E_FAIL: the caller gets a
    // general failure, not the manager's code.
    EXPECT_EQ(filter->ShutdownOperation(), E_FAIL);
    // One notice from the stop during the page and one from the call above; the first failure does
    // not keep the second from being sent.
    EXPECT_EQ(pipeline.control->finished, 2);
    EXPECT_GE(pipeline.consumer->closed, 1);
}

// A second initialisation with other objects replaces every stored one: the next operation
// reads, writes and reports through the new ones, and the old ones are let go.
TEST(FilterInitialisation, ASecondCallWithOtherObjectsReplacesThemAll)
{
    Pipeline first;
    Pipeline second;
    first.Add(PartKind::Page, L"/Documents/1/Pages/1.fpage");
    second.Add(PartKind::Page, L"/Documents/2/Pages/1.fpage");
    second.Add(PartKind::Page, L"/Documents/2/Pages/2.fpage");
    first.driverBag->strings[L"VP_OEMNsPrefix"] = L"ns0001";
    second.driverBag->strings[L"VP_OEMNsPrefix"] = L"ns0002";
    // The fault makes the job ask for a shutdown, which shows which of the two manager controls is
    // in use.
    FilterRef filter(new TestFilter(Fault::ThrowOnPage));
    ASSERT_EQ(first.Initialize(filter.filter), S_OK);
    ASSERT_EQ(second.Initialize(filter.filter), S_OK);
    EXPECT_EQ(first.communicator->refCount, 1u);
    EXPECT_EQ(first.bag->refCount, 1u);
    EXPECT_EQ(first.control->refCount, 1u);
    // The prefix is read again from the second driver bag and does not stay at the first one's
    // value.
    EXPECT_EQ(std::wstring(quilvane::GetPrivateNamespacePrefix().m_str), L"ns0002:");
    EXPECT_EQ(filter->StartOperation(), QvHresult(0x80070490u));
    EXPECT_EQ(first.provider->calls, 0);
    // The second page of the new job is not pulled, as the first one fails.
    EXPECT_EQ(second.provider->calls, 1);
    EXPECT_TRUE(first.control->shutdownReasons.empty());
    EXPECT_EQ(second.control->shutdownReasons.size(), 1u);
    EXPECT_EQ(first.consumer->closed, 0);
    EXPECT_EQ(second.consumer->closed, 1);
    // Clears the shared prefix so that later tests do not start with this one's value.
    quilvane::SetPrivateNamespacePrefix(L"");
}

#if !defined(_WIN32)  // reads the failure records through our platform's trace sessions
// Registers the trace provider before each test and takes it away afterwards; without it no
// failure record would reach the capture.
class TicketFailureSites : public ::testing::Test {
protected:
    void SetUp() override { quilvane::RegisterTraceProvider(); }
    void TearDown() override { quilvane::UnregisterTraceProvider(); }
};

// A part whose ticket cannot be taken ends the job, and the trace names the check for that
// kind of part: each raise reports its own line.
TEST_F(TicketFailureSites, EachKindOfPartFailsAtItsOwnLine)
{
    std::vector<std::string> sites;
    for (PartKind kind : {PartKind::Sequence, PartKind::Document, PartKind::Page}) {
        // A new capture for each kind, opened before the job starts, so that it holds the record
        // of this job alone.
        qvtest::TraceCapture capture(quilvane::kTraceControlGuid, quilvane::kTraceFlagFailure);
        Pipeline pipeline;
        pipeline.Add(kind, L"/Part");
        // The code differs from the usual "no ticket of its own", which lets a job go on; this one
        // has to end it.
        pipeline.provider->parts.back()->ticketResult = E_ACCESSDENIED;
        FilterRef filter(new TestFilter());
        ASSERT_EQ(pipeline.Initialize(filter.filter), S_OK);
        EXPECT_EQ(filter->StartOperation(), E_ACCESSDENIED);
        EXPECT_TRUE(pipeline.consumer->sent.empty()) << "a part without its ticket is not sent";
        const auto records = qvtest::RecordsOf(capture.Stop(), quilvane::kLogMessageGuid, quilvane::kLogText);
        ASSERT_EQ(records.size(), 1u);
        const std::string& text = records[0].arguments.at(0);
        const std::size_t open = text.find('(');
        ASSERT_NE(open, std::string::npos) << text;
        EXPECT_NE(text.find("XpsDocumentProviderFilterBase.cpp("), std::string::npos) << text;
        // Cuts the text before the first closing bracket, which leaves the file name and the line
        // number, as in "name.cpp(120". Texts that differ here were raised at different lines.
        sites.push_back(text.substr(0, text.find(')')));
    }
    // All three pairs are compared, since two unequal neighbours would not rule out that the first
    // and the last are the same.
    EXPECT_NE(sites[0], sites[1]);
    EXPECT_NE(sites[1], sites[2]);
    EXPECT_NE(sites[0], sites[2]);
}
#endif

}  // namespace
