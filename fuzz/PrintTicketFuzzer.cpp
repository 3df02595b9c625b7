// Print ticket loading: the input is the per-user ticket; the provider opens with it as a
// user and every feature query of PrintTicketSettings reads the result.
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "MarkupFakes.h"
#include "qv/printticket.h"
#include "xps/printschema/PrintTicketProvider.h"
#include "xps/printschema/PrintTicketSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qvfuzz::InitializeOnce();
    ComPtr<markuptest::FakeReadStream> ticket;
    ticket.Attach(new markuptest::FakeReadStream(std::string(reinterpret_cast<const char*>(data), size)));
    quilvane::PrintTicketProvider provider;
    static int userToken = 0;
    BSTR printer = SysAllocString(L"Quilvane");
    const HRESULT opened = provider.Open(ticket.Get(), printer, &userToken);
    SysFreeString(printer);
    if (QvGetThreadToken() != nullptr) {
        __builtin_trap();  // Open must never leave the thread impersonating
    }
    // Inside the filter, failures are exceptions that the COM entry points map to HRESULTs;
    // only an escape past that mapping, or a crash, is a finding.
    if (SUCCEEDED(opened)) try {
            quilvane::PrintTicketSettings settings(&provider);
            settings.GetJobResConversion();
            settings.GetJobBitmapSmoothing();
            settings.GetPageOutputQuality();
            settings.GetJobPrintPageMode();
            settings.GetPageResolution();
            BSTR option = nullptr;
            settings.GetFeatureOption(L"psk:PageMediaSize", &option);
            SysFreeString(option);
        } catch (const std::exception&) {}
    provider.Close();
    return 0;
}
