// Turns one fixed page into a new page part whose markup is rewritten for the target
// resolution, with the page's print ticket and parts carried over.
#pragma once

#include "RenderFilter/imaging/ImageConversionContext.h"
#include "qv/oleauto.h"
#include "qv/xpsparts.h"

namespace quilvane {

class ResolutionSaxConverter {
public:
    // None of the references is owned. Without a factory the process default is used.
    ResolutionSaxConverter(IFixedPage* sourcePage, PrintTicketSettings* settings, IXpsDocumentConsumer* consumer,
                           ImageConversionCache* imageCache, ImageConverterFactory* factory = nullptr,
                           IConversionAccount* account = nullptr);
    virtual ~ResolutionSaxConverter();

    // True: *newPage holds the new page (one reference for the caller). False: no page was
    // made and the caller sends the source page. pdl is freed on every path.
    virtual bool Convert(IFixedPage** newPage, BSTR pdl);

    // Images converted ahead on worker threads answer the page's requests they hold.
    void UseConversionsAhead(ConversionPool* ahead) noexcept { m_ahead = ahead; }

    // After Convert: the converters the page's settings chose, and why no page was made (or
    // would have been, for an account that predicts).
    const ConverterPlan& Plan() const noexcept { return m_plan; }
    PageReason Reason() const noexcept { return m_reason; }

protected:
    virtual bool ConvertPage(IFixedPage* sourcePage, ImageConversionContext* context, IFixedPage** newPage);

private:
    IFixedPage* m_sourcePage;
    PrintTicketSettings* m_settings;
    IXpsDocumentConsumer* m_consumer;
    ImageConversionCache* m_imageCache;
    ImageConverterFactory* m_factory;
    ConversionPool* m_ahead = nullptr;
    IConversionAccount* m_account;
    ConverterPlan m_plan;
    PageReason m_reason = PageReason::None;

    // Walks the page for the account only: images decided, nothing written.
    bool WalkPage(IFixedPage* sourcePage, ImageConversionContext* context);
};

}  // namespace quilvane
