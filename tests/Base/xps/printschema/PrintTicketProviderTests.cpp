// The ticket provider: opening as the user, the tickets of each scope as parts pass, and
// the inheritance of a scope without a ticket of its own.
#include <gtest/gtest.h>

#include "LeakCheck.h"
#include "TicketDocuments.h"
#include "TicketTestParts.h"
#include "xps/printschema/PrintTicketHandler.h"
#include "xps/printschema/PrintTicketProvider.h"

namespace {

using namespace quilvane;
using qvtest::FakeDocument;
using qvtest::FakePage;
using qvtest::FakeSequence;
using qvtest::MakePart;
using qvtest::Ticket;
using qvtest::WithoutTicket;
using qvtest::WithTicket;

// Drives a PrintTicketProvider through opening, part updates and scope lookups, and recognises
// tickets by a marker feature planted in their text. Open loads the per-user ticket, UpdateForPart
// then takes a sequence, document or page, and the getters hand out the documents that MarkerOf
// reads. The injected failures and the count of open providers live outside the fixture, so SetUp
// takes a baseline of the count and TearDown clears the failures. The tables are cumulative: a
// row's expectation depends on the parts passed before it.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
// A made-up value, not an opened token: the tests just hand it to Open and compare it with the
// token recorded at the open.
HANDLE const kUserToken = reinterpret_cast<HANDLE>(0x5a5a);

// Marked("Doc1") writes the feature psk:Marker with the option psk:Doc1, which MarkerOf reads back
// as L"Doc1", without the prefix.
std::string Marked(const char* marker) { return Ticket({{"psk:Marker", std::string("psk:") + marker}}); }

// The marker feature of a ticket, so a test can tell which ticket a scope holds.
std::wstring MarkerOf(IXMLDOMDocument2* document)
{
    // A missing document and a document without the marker get different texts, so a failed
    // expectation shows which of the two happened.
    if (document == nullptr) {
        return L"(none)";
    }
    PrintTicketHandler handler(document);
    CComBSTR marker;
    // Feature and option are both looked up under the keywords namespace, because Marked writes
    // both with psk.
    if (FAILED(handler.GetFeatureOption(L"Marker", &marker, NamespaceKind::Keywords, NamespaceKind::Keywords))) {
        return L"(no marker)";
    }
    return qvtest::Text(marker);
}

class PrintTicketProviderTest : public qvtest::LeakCheckedTest {
protected:
    void SetUp() override
    {
        LeakCheckedTest::SetUp();
        // Taken as a baseline, so the tests check the change in the count and not an absolute
        // number.
        m_openBefore = QvOpenPTProviderCount();
    }
    void TearDown() override
    {
        // Injected failures would carry over into the next test if an ASSERT left this one early,
        // so they are cleared here and not just in the test body.
        QvInjectSetThreadTokenFailure(FALSE, 0);
        QvInjectPTOpenProviderFailure(S_OK);
        EXPECT_EQ(QvGetThreadToken(), nullptr) << "the thread was left impersonating";
        LeakCheckedTest::TearDown();
    }

    HRESULT Open(PrintTicketProvider& provider, const std::string& perUser = Marked("PerUser"))
    {
        // The temporary stream lives until the end of the full expression, so the raw pointer from
        // Get stays valid throughout the call.
        return provider.Open(qvtest::FakeReadStream::Make(perUser).Get(), CComBSTR(L"Quilvane"), kUserToken);
    }
    std::wstring Scope(PrintTicketProvider& provider, TicketScope scope)
    {
        return MarkerOf(provider.GetTicketDocument(scope));
    }
    // The page, document and job markers after the last update.
    std::vector<std::wstring> Scopes(PrintTicketProvider& provider)
    {
        // The order is page, document, job, which the expected rows of the inheritance table must
        // follow.
        return {Scope(provider, TicketScope::Page), Scope(provider, TicketScope::Document),
                Scope(provider, TicketScope::Job)};
    }

    // As a member it is built before SetUp and destroyed after TearDown, so COM is initialised for
    // the whole of both.
    qvtest::ComScope m_com;
    LONG m_openBefore = 0;
};

TEST_F(PrintTicketProviderTest, OpensTheProviderAsTheUserAndLoadsThePerUserTicket)
{
    {
        // The inner block ends the provider's life before the last count is read, so that count
        // shows the destructor's work.
        PrintTicketProvider provider;
        ASSERT_EQ(Open(provider), S_OK);
        EXPECT_EQ(QvOpenPTProviderCount(), m_openBefore + 1);
        IXMLDOMDocument2* base = nullptr;
        ASSERT_EQ(provider.GetBaseTicket(&base), S_OK);
        EXPECT_EQ(MarkerOf(base), L"PerUser");
        // Opening again closes the provider first.
        ASSERT_EQ(Open(provider, Marked("Second")), S_OK);
        EXPECT_EQ(QvOpenPTProviderCount(), m_openBefore + 1);
        // No sequence has passed yet, so the job scope answers with the per-user ticket of the
        // second Open.
        EXPECT_EQ(Scope(provider, TicketScope::Job), L"Second");
    }
    EXPECT_EQ(QvOpenPTProviderCount(), m_openBefore) << "the destructor closes the provider";
}

TEST_F(PrintTicketProviderTest, ImpersonatesOnlyForTheOpen)
{
    PrintTicketProvider provider;
    ASSERT_EQ(Open(provider), S_OK);
    EXPECT_EQ(QvLastPTOpenProviderToken(), kUserToken) << "the provider is opened as the user";
    // Read after Open has returned: together with the recorded token this shows that the user's
    // token was set for the open and taken off again.
    EXPECT_EQ(QvGetThreadToken(), nullptr);
}

TEST_F(PrintTicketProviderTest, OpenFailures)
{
    PrintTicketProvider provider;
    EXPECT_EQ(provider.Open(nullptr, CComBSTR(L"Quilvane"), kUserToken), E_POINTER);
    EXPECT_EQ(provider.Open(qvtest::FakeReadStream::Make(Marked("A")).Get(), CComBSTR(L""), kUserToken), E_INVALIDARG);

    QvInjectSetThreadTokenFailure(TRUE, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(provider), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(QvOpenPTProviderCount(), m_openBefore) << "nothing else happens after a failed impersonation";
    // A failure that leaves no error code is still a failure.
    QvInjectSetThreadTokenFailure(TRUE, ERROR_SUCCESS);
    EXPECT_EQ(Open(provider), E_FAIL);
    QvInjectSetThreadTokenFailure(FALSE, 0);

    // This failure comes when the thread already impersonates, so the null token below shows that
    // the error path reverts too.
    QvInjectPTOpenProviderFailure(E_ACCESSDENIED);
    EXPECT_EQ(Open(provider), E_ACCESSDENIED);
    EXPECT_EQ(QvGetThreadToken(), nullptr);
    QvInjectPTOpenProviderFailure(S_OK);

    // The per-user ticket fails to load after the earlier steps went well. The provider must then
    // answer as if never opened: E_PENDING from GetTicket and null from GetTicketDocument.
    EXPECT_EQ(Open(provider, qvtest::TicketFixture("truncated.xml")), E_FAIL);
    IXMLDOMDocument2* document = nullptr;
    EXPECT_EQ(provider.GetTicket(TicketScope::Page, &document), E_PENDING);
    EXPECT_EQ(provider.GetTicketDocument(TicketScope::Job), nullptr);
}

TEST_F(PrintTicketProviderTest, TicketsBeforeOpenArePending)
{
    PrintTicketProvider provider;
    IXMLDOMDocument2* document = nullptr;
    EXPECT_EQ(provider.GetTicket(TicketScope::Job, &document), E_PENDING);
    // The null out pointer is reported ahead of the unopened state, which would give E_PENDING.
    EXPECT_EQ(provider.GetTicket(TicketScope::Job, nullptr), E_POINTER);
    EXPECT_EQ(provider.UpdateForPart(MakePart<FakePage>(WithoutTicket()).Get()), E_PENDING);
    // Closing a provider that was never opened counts as success.
    EXPECT_EQ(provider.Close(), S_OK);
}

TEST_F(PrintTicketProviderTest, EachScopeTakesItsOwnTicketOrInheritsTheWiderOne)
{
    PrintTicketProvider provider;
    ASSERT_EQ(Open(provider), S_OK);
    using Row = std::vector<std::wstring>;  // page, document, job after the part
    // A part without a ticket takes the next wider scope's ticket, and a document or sequence
    // passes it down to the narrower scopes as well. After the sequence with "Job", Page3 and
    // PerUser still stand; document 3 without a ticket then turns all three scopes to Job.
    const struct {
        const char* part;
        ComPtr<IUnknown> unknown;
        Row expected;
    } job[] = {
        {"sequence without ticket", MakePart<FakeSequence>(WithoutTicket()), {L"PerUser", L"PerUser", L"PerUser"}},
        // A part with a ticket replaces its own scope only; its pages update the page scope.
        {"document 1 with ticket",
         MakePart<FakeDocument>(WithTicket(Marked("Doc1"))),
         {L"PerUser", L"Doc1", L"PerUser"}},
        {"page 1 with ticket", MakePart<FakePage>(WithTicket(Marked("Page1"))), {L"Page1", L"Doc1", L"PerUser"}},
        // The next page inherits the document's ticket, not the previous page's.
        {"page 2 without", MakePart<FakePage>(WithoutTicket()), {L"Doc1", L"Doc1", L"PerUser"}},
        {"document 2 without", MakePart<FakeDocument>(WithoutTicket()), {L"PerUser", L"PerUser", L"PerUser"}},
        {"page 3 with ticket", MakePart<FakePage>(WithTicket(Marked("Page3"))), {L"Page3", L"PerUser", L"PerUser"}},
        {"sequence with ticket", MakePart<FakeSequence>(WithTicket(Marked("Job"))), {L"Page3", L"PerUser", L"Job"}},
        {"document 3 without", MakePart<FakeDocument>(WithoutTicket()), {L"Job", L"Job", L"Job"}},
    };
    for (const auto& step : job) {
        // An ASSERT, because the later rows build on the state this update leaves.
        ASSERT_EQ(provider.UpdateForPart(step.unknown.Get()), S_OK) << step.part;
        EXPECT_EQ(Scopes(provider), step.expected) << step.part;
    }
}

TEST_F(PrintTicketProviderTest, ATicketThatDoesNotParseKeepsThePreviousOne)
{
    PrintTicketProvider provider;
    ASSERT_EQ(Open(provider), S_OK);
    ASSERT_EQ(provider.UpdateForPart(MakePart<FakeDocument>(WithTicket(Marked("Doc1"))).Get()), S_OK);
    EXPECT_EQ(provider.UpdateForPart(MakePart<FakeDocument>(WithTicket(qvtest::TicketFixture("truncated.xml"))).Get()),
              E_FAIL);
    // The failed update must not have cleared or half replaced the document scope.
    EXPECT_EQ(Scope(provider, TicketScope::Document), L"Doc1");
    // This ticket is well-formed XML, but it brings a document type declaration with an entity,
    // and is refused with the same result as broken text.
    EXPECT_EQ(
        provider.UpdateForPart(MakePart<FakePage>(WithTicket("<!DOCTYPE r [<!ENTITY x \"y\">]><r>&x;</r>")).Get()),
        E_FAIL);
}

TEST_F(PrintTicketProviderTest, PartsOfOtherKindsAndFailingTicketLookups)
{
    PrintTicketProvider provider;
    ASSERT_EQ(Open(provider), S_OK);
    // A read stream is a valid COM object but no sequence, document or page, hence E_FAIL, while
    // null gives E_POINTER.
    EXPECT_EQ(provider.UpdateForPart(qvtest::FakeReadStream::Make("").Get()), E_FAIL);
    EXPECT_EQ(provider.UpdateForPart(nullptr), E_POINTER);
    qvtest::TicketSource failing;
    // Only ERROR_NOT_FOUND from the fakes means "no ticket, inherit". Another failure has to reach
    // the caller unchanged, or a read error would pass for a missing ticket.
    failing.failure = STG_E_READFAULT;
    EXPECT_EQ(provider.UpdateForPart(MakePart<FakePage>(failing).Get()), STG_E_READFAULT);
    IXMLDOMDocument2* document = nullptr;
    EXPECT_EQ(provider.GetTicket(static_cast<TicketScope>(3), &document), E_FAIL);
    EXPECT_EQ(document, nullptr);
}

TEST_F(PrintTicketProviderTest, ACopiedTicketAnswersLikeItsSource)
{
    PrintTicketProvider provider;
    ASSERT_EQ(Open(provider, qvtest::TicketFixture("other_prefixes.xml")), S_OK);
    ASSERT_EQ(provider.UpdateForPart(MakePart<FakePage>(WithoutTicket()).Get()), S_OK);
    IXMLDOMDocument2* page = provider.GetTicketDocument(TicketScope::Page);
    IXMLDOMDocument2* base = nullptr;
    ASSERT_EQ(provider.GetBaseTicket(&base), S_OK);
    // The page scope holds a document of its own and not the base pointer, so the lookups below
    // run on the copy.
    ASSERT_NE(page, base);
    PrintTicketHandler handler(page);
    // The prefix comes from the ticket's own declarations, colon included, and must survive the
    // copying; a lookup that assumed psk would find nothing here.
    EXPECT_EQ(qvtest::Text(handler.GetNamespacePrefix(NamespaceKind::Keywords)), L"ns0002:");
    CComBSTR option;
    EXPECT_EQ(handler.GetFeatureOption(L"PageResolution", &option, NamespaceKind::Keywords, NamespaceKind::Keywords),
              S_OK);
    EXPECT_EQ(qvtest::Text(option), L"DPI1200");
    EXPECT_EQ(handler.GetFeatureOption(L"Absent", &option, NamespaceKind::Keywords, NamespaceKind::Keywords),
              kNotFound);
}

}  // namespace

namespace {

// Pages that share one ticket part, or follow each other without tickets, keep the documents
// (and so the settings read from them); any other ticket changes them, and the answers are
// those of the ticket each page has.
TEST_F(PrintTicketProviderTest, GenerationChangesOnlyWithTheTickets)
{
    PrintTicketProvider provider;
    ASSERT_EQ(Open(provider), S_OK);
    // The two "Shared" rows are separate page objects whose ticket parts are made anew from equal
    // bytes, so the unchanged generation does not depend on passing the same objects.
    const struct {
        const char* part;
        ComPtr<IUnknown> unknown;
        bool changes;
        const wchar_t* pageMarker;
    } job[] = {
        {"page with ticket", MakePart<FakePage>(WithTicket(Marked("Shared"))), true, L"Shared"},
        {"page with the same ticket part", MakePart<FakePage>(WithTicket(Marked("Shared"))), false, L"Shared"},
        {"page without", MakePart<FakePage>(WithoutTicket()), true, L"PerUser"},
        {"another page without", MakePart<FakePage>(WithoutTicket()), false, L"PerUser"},
        {"document with ticket", MakePart<FakeDocument>(WithTicket(Marked("Doc"))), true, nullptr},
        {"page without after it", MakePart<FakePage>(WithoutTicket()), true, L"Doc"},
    };
    for (const auto& step : job) {
        const std::uint64_t before = provider.Generation();
        ASSERT_EQ(provider.UpdateForPart(step.unknown.Get()), S_OK) << step.part;
        // The document row has no page marker to check; the null skips that check but not the one
        // on the generation.
        if (step.pageMarker != nullptr) {
            EXPECT_EQ(Scope(provider, TicketScope::Page), step.pageMarker) << step.part;
        }
        // Compares for inequality alone, so the provider may raise the number by more than one in
        // a single update.
        EXPECT_EQ(provider.Generation() != before, step.changes) << step.part;
    }
}

}  // namespace
