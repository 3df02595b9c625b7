// The resolution render filter: passes every part on, except fixed pages, which it hands to
// the resolution converter and replaces by the converted page when there is one.
#pragma once

#include <cstdint>
#include <memory>

#include "RenderFilter/ConversionAccount.h"
#include "RenderFilter/imaging/ImageConversionCache.h"
#include "qv/oleauto.h"
#include "xps/filterpipeline/RenderFilterBase.h"

namespace quilvane {

class ImageConverterFactory;
class PagePrepass;
class PrintTicketSettings;

class RenderFilter : public RenderFilterBase {
public:
    // The reference count starts at 1; the module lock count is held while the filter lives.
    // Without a factory the page converter uses the process default.
    explicit RenderFilter(ImageConverterFactory* factory = nullptr);

    // Pages whose part name holds "/BlankPage_" pass untouched, settings and all.
    static bool IsBlankPage(IFixedPage* page);

protected:
    ~RenderFilter() override;

    // Sets up the conversion workers the pipeline's property bag asks for, then runs the job.
    void DoOperation() override;
    HRESULT HandleFixedPage(ComPtr<IFixedPage>& pFixedPage) override;

private:
    // The host's account sink from the pipeline property bag, looked for once; null without.
    IConversionAccount* Account();
    bool Predicts() { return Account() != nullptr && Account()->PredictOnly(); }
    void TellPage(IFixedPage* source, IFixedPage* sent, PageReason reason, const PrintTicketSettings* settings,
                  BSTR pdl, const ConverterPlan& plan);

    ImageConverterFactory* m_factory;
    ImageConversionCache m_imageCache;
    // The page settings, kept while the ticket provider's documents stay the same.
    std::shared_ptr<PrintTicketSettings> m_settings;
    std::uint64_t m_settingsGeneration = 0;
    // With more than one worker: the survey that converts images ahead of their pages. After
    // the cache, so it goes first.
    std::unique_ptr<PagePrepass> m_prepass;
    ComPtr<IConversionAccount> m_account;
    bool m_accountLooked = false;
};

}  // namespace quilvane
