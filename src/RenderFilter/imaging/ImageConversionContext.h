// The per-page request side of image conversion: which converters apply to the job, finding
// the image part a brush names, running the converters over it, storing the result as a new
// image part attached to the page, and the job-wide cache in front of all that.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RenderFilter/ConversionAccount.h"
#include "RenderFilter/imaging/ConverterChain.h"
#include "RenderFilter/imaging/ImageConversionCache.h"
#include "RenderFilter/imaging/ImageConverter.h"
#include "qv/oleauto.h"
#include "qv/wincodec.h"

namespace quilvane {

class ConversionPool;

class ImageConversionContext {
public:
    // Every pointer is borrowed. pdl points at the page filter's copy of "VP_PDL". With an
    // account, every visit is told to it.
    ImageConversionContext(IXpsDocumentConsumer* consumer, IFixedPage* page, PrintTicketSettings* settings,
                           ImageConversionCache* cache, BSTR* pdl, ImageConverterFactory* factory,
                           IConversionAccount* account = nullptr);
    ImageConversionContext(const ImageConversionContext&) = delete;
    ImageConversionContext& operator=(const ImageConversionContext&) = delete;

    // Chooses the converters on first use; whether any applies to this job.
    bool HasConverters();

    // Converts the image the URI names (as the brush's markup gives it) drawn under the
    // transform. True: result holds the new part, its name and the scale factors. False: the
    // brush keeps its image.
    bool Convert(const std::wstring& uri, const Matrix& transform, ImageConversionResult& result);

    // An image the page draws that is never converted (one inside an opacity mask): only the
    // account hears of it.
    void Pass(const std::wstring& uri, ImageReason reason);

    const std::wstring& ConverterTag() const noexcept { return m_converterTag; }
    // The converters chosen (built on first use).
    const ConverterPlan& Plan();

    // Decide every image without converting any: the account asks for predictions, or the
    // page has no converter and the account still wants its images.
    bool Predicting();

    // Conversions made ahead on worker threads: a request they hold is answered from them
    // instead of converting here. Borrowed; null converts everything here.
    void UseConversionsAhead(ConversionPool* ahead) noexcept { m_ahead = ahead; }

    // While set, Convert converts nothing: it tells the callback which image part each request
    // names and its cache key (null when the request has none), and answers false.
    using RequestCallback = std::function<void(IPartImage* image, const ImageCacheKey* key)>;
    void CollectRequests(RequestCallback callback) { m_requests = std::move(callback); }

private:
    void BuildConverters();
    bool StoreImagePart(IStream* image, const GUID& containerFormat, ImageConversionResult& result);
    bool ReadFacts(IStream* image, ImageRecord& record);
    bool Predict(IStream* image, const Matrix& transform, const ImageCacheKey* key, ImageRecord& record);
    bool Run(IStream* image, const Matrix& transform, ImageConversionResult& result, ImageRecord& record);
    // Stores the converters' outcome as a new part and fills the result and the record.
    bool Finish(ChainOutcome& outcome, ImageConversionResult& result, ImageRecord& record);
    // What CollectRequests asks for: the request's image part and cache key, nothing else.
    bool Survey(const std::wstring& uri, const Matrix& transform);
    void Tell(ImageRecord& record, const Matrix& transform);

    IXpsDocumentConsumer* m_consumer;
    IFixedPage* m_page;
    PrintTicketSettings* m_settings;
    ImageConversionCache* m_cache;
    std::wstring m_converterTag;
    BSTR* m_pdl;
    bool m_convertersBuilt = false;
    ConverterList m_converters;
    ImageConverterFactory* m_factory;
    ConversionPool* m_ahead = nullptr;
    RequestCallback m_requests;
    ConverterPlan m_plan;
    IConversionAccount* m_account;
    // Decodes image headers for predictions; made on first use.
    ComPtr<IWICImagingFactory> m_imaging;
};

// "/" or "\" at the start, or a URI scheme.
bool IsAbsolutePartName(const std::wstring& name);

}  // namespace quilvane
