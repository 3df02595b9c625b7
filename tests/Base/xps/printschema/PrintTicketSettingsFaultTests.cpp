// The filter settings chain under injected allocation failures (our platform's fault
// injection and thread-token query).
#include <gtest/gtest.h>

#include <string>

#include "LeakCheck.h"
#include "TicketDocuments.h"
#include "TicketTestParts.h"
#include "exception/HresultError.h"
#include "qv/faultinject.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace {

using namespace quilvane;

class PrintTicketChainFaultTest : public qvtest::LeakCheckedTest {
protected:
    qvtest::ComScope m_com;
};

// Every string and variant allocation of the chain, failed one at a time: each failure
// ends in an error result or a raised error, never a crash, a leak or a thread left
// impersonating, and the run without failures still answers.
TEST_F(PrintTicketChainFaultTest, AllocationFailuresAnywhereFailCleanly)
{
    const std::string job =
        qvtest::Ticket({{"psk:JobResConversion", "psk:ON"}, {"ns0000:JobBitmapSmoothing", "ns0000:ON"}});
    const std::string page = qvtest::Ticket({{"psk:PageResolution", "psk:DPI1200"}});
    const auto run = [&]() -> std::string {
        PrintTicketProvider provider;
        HRESULT hr =
            provider.Open(qvtest::FakeReadStream::Make(qvtest::Ticket({})).Get(), CComBSTR(L"Quilvane"), nullptr);
        if (SUCCEEDED(hr)) {
            hr = provider.UpdateForPart(qvtest::MakePart<qvtest::FakeSequence>(qvtest::WithTicket(job)).Get());
        }
        if (SUCCEEDED(hr)) {
            hr = provider.UpdateForPart(qvtest::MakePart<qvtest::FakeDocument>(qvtest::WithoutTicket()).Get());
        }
        if (SUCCEEDED(hr)) {
            hr = provider.UpdateForPart(qvtest::MakePart<qvtest::FakePage>(qvtest::WithTicket(page)).Get());
        }
        if (FAILED(hr)) {
            return "failed";
        }
        PrintTicketSettings settings(&provider);
        return qvtest::Narrow(qvtest::Text(settings.GetJobResConversion())) +
               qvtest::Narrow(qvtest::Text(settings.GetJobBitmapSmoothing())) +
               std::to_string(SmoothingTargetDpi(&settings));
    };
    int failures = 0;
    for (int skip = 0; skip < 400; ++skip) {
        QvFaultScope fault(QV_FAULT_ALLOCATION, skip, 1);
        try {
            if (run() == "failed") {
                ++failures;
            }
        } catch (const CAtlException&) {
            ++failures;
        } catch (const base::exception::HresultError&) {
            ++failures;
        }
        EXPECT_EQ(QvGetThreadToken(), nullptr) << skip;
    }
    // Some runs failed, and the last ones did not: the sweep passed every allocation.
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, 400);
    EXPECT_EQ(run(), "ONON300");
}

}  // namespace
