/*
 * Sends fixed pages on, converted where the resolution converter produces a new page and unchanged
 * otherwise. DoOperation prepares the worker pool and the read-ahead before the base class runs
 * the job; HandleFixedPage then surveys, converts, sends and reports one page at a time. Print
 * settings, the image cache and the host's account are kept across pages. In predict-only mode the
 * survey is skipped and the account's records name no sent page.
 */
#include "RenderFilter/RenderFilter.h"

#include "RenderFilter/ModuleLock.h"
#include "RenderFilter/PagePrepass.h"
#include "RenderFilter/imaging/ConversionRules.h"
#include "RenderFilter/markup/ResolutionSaxConverter.h"
#include "exception/HresultError.h"
#include "qv/atl.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

RenderFilter::RenderFilter(ImageConverterFactory* factory) : m_factory(factory) { ModuleLockIncrement(); }

RenderFilter::~RenderFilter()
{
    // Ends the workers while the module lock is still held. Left to member destruction, the pool
    // would go after the decrement below, when the module could already report itself unloadable
    // with its code still running on those threads.
    m_prepass.reset();
    ModuleLockDecrement();
}

void RenderFilter::DoOperation()
{
    const unsigned workers = ConversionWorkersOf(PropertyBag());
    if (workers > 1) {
        // A pool with the right worker count is kept from one operation to the next. Otherwise the
        // old one is destroyed before its successor is built, so two pools never run side by side.
        if (!m_prepass || m_prepass->Workers() != workers) {
            m_prepass.reset();
            m_prepass = std::make_unique<PagePrepass>(
                workers, &m_imageCache, m_factory != nullptr ? m_factory : DefaultImageConverterFactory());
        }
        // Enough pages ahead to keep every worker busy while a page is written.
        SetReadAhead(std::size_t{workers} * 2);
    } else {
        m_prepass.reset();
        SetReadAhead(0);
    }
    // Drops the surveyed pages and queued conversions on the way out, also when the base class
    // throws; the PagePrepass itself stays for the next operation.
    struct ClearAhead {
        PagePrepass* prepass;
        ~ClearAhead()
        {
            if (prepass != nullptr) {
                prepass->Clear();
            }
        }
    } clear{m_prepass.get()};
    RenderFilterBase::DoOperation();
}

bool RenderFilter::IsBlankPage(IFixedPage* page)
{
    CComBSTR uri;
    const HRESULT hr = page->GetUri(&uri);
    ThrowIfFailed(hr);
    return IsBlankPageName(uri.m_str);
}

IConversionAccount* RenderFilter::Account()
{
    // The flag is set before the lookup, so a property bag without an account is asked once and
    // not again for later pages.
    if (!m_accountLooked) {
        m_accountLooked = true;
        VARIANT value;
        VariantInit(&value);
        if (PropertyBag() != nullptr && SUCCEEDED(PropertyBag()->GetProperty(kConversionAccountProperty, &value)) &&
            value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
            value.punkVal->QueryInterface(IID_IConversionAccount, m_account.put_void());
        }
        // Releases the reference held by the VARIANT; m_account keeps the one it got from
        // QueryInterface.
        VariantClear(&value);
    }
    return m_account.Get();
}

void RenderFilter::TellPage(IFixedPage* source, IFixedPage* sent, PageReason reason,
                            const PrintTicketSettings* settings, BSTR pdl, const ConverterPlan& plan)
{
    IConversionAccount* account = Account();
    if (account == nullptr) {
        return;
    }
    CComBSTR sourceName;
    CComBSTR sentName;
    source->GetUri(&sourceName);
    if (sent != nullptr) {
        sent->GetUri(&sentName);
    }
    PageRecord record;
    record.source = sourceName.m_str;
    record.sent = sent != nullptr ? sentName.m_str : nullptr;
    record.reason = reason;
    record.plan = plan;
    // Declared outside the block below so that the strings the record points to live until
    // PageDone has returned.
    CComBSTR resConversion;
    CComBSTR smoothing;
    CComBSTR quality;
    CComBSTR pageMode;
    CComBSTR extendedFormats;
    CComBSTR keepSmaller;
    if (settings != nullptr) {
        resConversion = settings->GetJobResConversion();
        smoothing = settings->GetJobBitmapSmoothing();
        quality = settings->GetPageOutputQuality();
        pageMode = settings->GetJobPrintPageMode();
        record.settingsRead = true;
        record.jobResConversion = resConversion.m_str;
        record.jobBitmapSmoothing = smoothing.m_str;
        record.pageOutputQuality = quality.m_str;
        record.jobPrintPageMode = pageMode.m_str;
        record.pageResolution = settings->GetPageResolution();
        record.pdl = pdl;
        extendedFormats = settings->GetJobExtendedImageFormats();
        keepSmaller = settings->GetJobKeepSmallerImage();
        record.jobExtendedImageFormats = extendedFormats.m_str;
        record.jobKeepSmallerImage = keepSmaller.m_str;
    }
    account->PageDone(&record);
}

HRESULT RenderFilter::HandleFixedPage(ComPtr<IFixedPage>& pFixedPage)
{
    if (!pFixedPage) {
        ThrowInvalidArgument("pFixedPage is null.");
    }
    // A blank page whose send fails is not dropped silently: like any failed send, it ends
    // the operation, so the job never comes out a page short.
    if (IsBlankPage(pFixedPage.Get())) {
        const HRESULT hr = Writer()->SendFixedPage(pFixedPage.Get());
        ThrowIfFailed(hr);
        TellPage(pFixedPage.Get(), Predicts() ? nullptr : pFixedPage.Get(), PageReason::BlankPage, nullptr, nullptr,
                 {});
        return hr;
    }

    // Reading the settings costs more than a small page: they are read again only when a
    // ticket changed.
    if (!m_settings || TicketProvider().Generation() != m_settingsGeneration) {
        // Emptied first: if reading the new settings throws, no outdated ones remain, and the next
        // call reads them again.
        m_settings.reset();
        m_settings = std::make_shared<PrintTicketSettings>(&TicketProvider());
        m_settingsGeneration = TicketProvider().Generation();
    }
    // Shares ownership with the surveys, which may still hold these settings for pages ahead after
    // m_settings has been replaced. The converter gets a bare pointer, so this local must outlive
    // it.
    const std::shared_ptr<PrintTicketSettings> settings = m_settings;
    ResolutionSaxConverter converter(pFixedPage.Get(), settings.get(), Writer(), &m_imageCache, m_factory, Account());

    CComBSTR pdl;
    HRESULT hr = DriverProperties() != nullptr ? DriverProperties()->GetString(L"VP_PDL", &pdl) : E_FAIL;
    ThrowIfFailed(hr);
    // Makes AfterPage run however the page ends. It is set up before BeforePage, so a survey that
    // throws halfway is tidied up too, and as it is declared after the converter, it runs before
    // the converter is destroyed.
    struct PageAhead {
        PagePrepass* prepass;
        ~PageAhead()
        {
            if (prepass != nullptr) {
                prepass->AfterPage();
            }
        }
    } ahead{Predicts() ? nullptr : m_prepass.get()};
    if (m_prepass && !Predicts()) {
        m_prepass->BeforePage(pFixedPage.Get(), PagesAhead(), settings, pdl, Writer());
        converter.UseConversionsAhead(&m_prepass->Pool());
    }
    CComBSTR copy(pdl);  // the converter takes this one over and frees it
    ComPtr<IFixedPage> newPage;
    const bool converted = converter.Convert(newPage.put(), copy.Detach());

    IFixedPage* sent = converted ? newPage.Get() : pFixedPage.Get();
    hr = Writer()->SendFixedPage(sent);
    ThrowIfFailed(hr);
    // Reported after the send has succeeded, so a page whose send failed leaves no record.
    TellPage(pFixedPage.Get(), Predicts() ? nullptr : sent, converter.Reason(), settings.get(), pdl, converter.Plan());
    return hr;
}

}  // namespace quilvane
