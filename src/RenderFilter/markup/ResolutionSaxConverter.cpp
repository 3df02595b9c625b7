/*
 * Makes a replacement for a fixed page, or just works out what would happen to its images. Convert
 * sets up the conversion context, then either runs the markup through a handler that writes
 * nowhere, for an account that predicts, or lets ConvertPage create a part, set its ticket, stream
 * the rewritten markup into it and copy the page's parts. The caller's pointer is set after those
 * steps have succeeded, and m_reason follows the outcome.
 */
#include "RenderFilter/markup/ResolutionSaxConverter.h"

#include <ostream>
#include <streambuf>

#include "RenderFilter/markup/ResolutionSaxHandler.h"
#include "RenderFilter/markup/SaxParse.h"
#include "exception/HresultError.h"
#include "io/PrintOutputStream.h"
#include "qv/atl.h"
#include "qv/comptr.h"
#include "xps/XpsUtility.h"

namespace quilvane {
namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Takes every write and keeps nothing: a walk for the account writes no page.
class NowhereBuffer final : public std::streambuf {
protected:
    // not_eof maps an eof argument to another value, so the call never looks like a failure and
    // the stream stays good.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

}  // namespace

ResolutionSaxConverter::ResolutionSaxConverter(IFixedPage* sourcePage, PrintTicketSettings* settings,
                                               IXpsDocumentConsumer* consumer, ImageConversionCache* imageCache,
                                               ImageConverterFactory* factory, IConversionAccount* account)
    : m_sourcePage(sourcePage), m_settings(settings), m_consumer(consumer), m_imageCache(imageCache),
      m_factory(factory != nullptr ? factory : DefaultImageConverterFactory()), m_account(account)
{}

ResolutionSaxConverter::~ResolutionSaxConverter() = default;

bool ResolutionSaxConverter::Convert(IFixedPage** newPage, BSTR pdl)
{
    // The page filter's copy of the property is freed however the conversion ends.
    CComBSTR owned;
    owned.Attach(pdl);
    // Set ahead of the argument check so that its early exit already carries a reason.
    m_reason = PageReason::NoConverter;
    if (m_sourcePage == nullptr || m_settings == nullptr || m_consumer == nullptr || newPage == nullptr) {
        return false;
    }
    ImageConversionContext context(m_consumer, m_sourcePage, m_settings, m_imageCache, &pdl, m_factory, m_account);
    context.UseConversionsAhead(m_ahead);
    m_plan = context.Plan();
    if (context.Predicting()) {
        const bool walked = WalkPage(m_sourcePage, &context);
        // Missing converters take precedence: a page without them is reported as NoConverter even
        // when its walk failed too. The result is false in each case, as prediction makes no page.
        m_reason = !context.HasConverters() ? PageReason::NoConverter
                   : walked                 ? PageReason::None
                                            : PageReason::ParseFailed;
        return false;
    }
    ComPtr<IFixedPage> page;
    if (!ConvertPage(m_sourcePage, &context, page.put())) {
        // ConvertPage clears the reason before its work and names missing converters and parse
        // failures itself. A false with None still in place therefore comes from creating the
        // part, opening the source, writing or copying.
        if (m_reason == PageReason::None) {
            m_reason = PageReason::WriteFailed;
        }
        return false;
    }
    m_reason = PageReason::None;
    *newPage = page.Detach();
    return true;
}

bool ResolutionSaxConverter::WalkPage(IFixedPage* sourcePage, ImageConversionContext* context)
{
    NowhereBuffer buffer;
    std::ostream nowhere(&buffer);
    ComPtr<ResolutionSaxHandler> handler;
    handler.Attach(new ResolutionSaxHandler(sourcePage, nowhere, context));
    ComPtr<IPrintReadStream> readStream;
    if (FAILED(sourcePage->GetStream(readStream.put())) || !readStream) {
        return false;
    }
    // Success codes other than S_OK, such as S_FALSE, count as a failed walk as well.
    return ParseMarkup(readStream.Get(), handler.Get()) == S_OK;
}

bool ResolutionSaxConverter::ConvertPage(IFixedPage* sourcePage, ImageConversionContext* context, IFixedPage** newPage)
{
    if (newPage == nullptr || context == nullptr || sourcePage == nullptr || !context->HasConverters()) {
        m_reason = PageReason::NoConverter;
        return false;
    }
    m_reason = PageReason::None;
    ComPtr<IFixedPage> page;
    ComPtr<IPrintWriteStream> writeStream;
    XpsUtility::CreateFixedPagePart(m_consumer, L"Resolutionfilter_", page.put(), writeStream.put());
    if (!page || !writeStream) {
        return false;
    }

    ComPtr<IPartPrintTicket> ticket;
    const HRESULT ticketResult = sourcePage->GetPrintTicket(ticket.put());
    // A page without a ticket skips this block. A ticket that cannot be read is replaced by null,
    // and one that was read is passed on. If setting it fails, the exception leaves Convert
    // instead of turning into a false result.
    if (ticketResult != kNotFound) {
        if (FAILED(ticketResult)) {
            ticket.Reset();
        }
        const HRESULT hr = page->SetPrintTicket(ticket.Get());
        ThrowIfFailed(hr);
    }

    PrintOutputStream output(writeStream.Get());
    ComPtr<ResolutionSaxHandler> handler;
    handler.Attach(new ResolutionSaxHandler(sourcePage, output.Stream(), context));

    ComPtr<IPrintReadStream> readStream;
    if (FAILED(sourcePage->GetStream(readStream.put())) || !readStream) {
        return false;
    }
    if (ParseMarkup(readStream.Get(), handler.Get()) != S_OK) {
        m_reason = PageReason::ParseFailed;
        return false;
    }
    // A page the stream did not take whole is not sent.
    if (!output.Stream()) {
        return false;
    }
    if (XpsUtility::CopyPageParts(sourcePage, page.Get()) != S_OK) {
        return false;
    }
    // Reached once markup and parts are both in place; the failing exits above return without this
    // call.
    writeStream->Close();
    *newPage = page.Detach();
    return true;
}

}  // namespace quilvane
