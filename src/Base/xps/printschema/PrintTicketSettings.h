// The driver features of one page, read from the page's job, document and page tickets at the
// first question and kept (the tickets are not changed while a page is converted), and the two
// target resolutions they imply. The answers may be asked for from any thread.
#pragma once

#include <mutex>

#include "qv/atl.h"
#include "xps/printschema/PrintTicketHandler.h"
#include "xps/printschema/PrintTicketProvider.h"

namespace quilvane {

class PrintTicketSettings {
public:
    // Wraps the provider's three tickets for the current page; raises HresultError when one
    // is missing (E_PENDING) or cannot be wrapped.
    explicit PrintTicketSettings(PrintTicketProvider* provider);
    virtual ~PrintTicketSettings() = default;
    PrintTicketSettings(const PrintTicketSettings&) = delete;
    PrintTicketSettings& operator=(const PrintTicketSettings&) = delete;

    // The feature's option from the ticket its name belongs to ("Page..." the page ticket,
    // "Document..." the document ticket, the rest the job ticket), looked up in the keywords
    // namespace and then in the driver's private one.
    HRESULT GetFeatureOption(const wchar_t* featureName, BSTR* option) const;

    // Option values, or the default when the ticket does not say.
    CComBSTR GetJobResConversion() const;    // "OFF"
    CComBSTR GetJobBitmapSmoothing() const;  // "OFF"
    CComBSTR GetPageOutputQuality() const;   // "Standard"
    CComBSTR GetJobPrintPageMode() const;    // "OFF"; always "OFF" for high qualities
    UINT GetPageResolution() const;          // 300, 600 or 1200; 600 otherwise
    // "OFF", also when the ticket cannot be asked.
    CComBSTR GetJobExtendedImageFormats() const;
    CComBSTR GetJobKeepSmallerImage() const;

private:
    struct Answers {
        CComBSTR resConversion;
        CComBSTR bitmapSmoothing;
        CComBSTR outputQuality;
        CComBSTR printPageMode;
        UINT resolution = 600;
    };
    const Answers& Resolved() const;
    CComBSTR OptionOr(const wchar_t* featureName, const wchar_t* fallback) const;
    CComBSTR OptionalOption(const wchar_t* featureName) const;

    PrintTicketHandler m_jobHandler;
    PrintTicketHandler m_documentHandler;
    PrintTicketHandler m_pageHandler;
    mutable std::once_flag m_resolved;
    mutable Answers m_answers;
};

// Target resolution of the reducing converter: 600, 300 or 200; 0 without settings.
UINT HighSpeedTargetDpi(const PrintTicketSettings* settings);
// Target (and limit) of the smoothing converter: a quarter of the page resolution; 0
// without settings.
UINT SmoothingTargetDpi(const PrintTicketSettings* settings);

}  // namespace quilvane
