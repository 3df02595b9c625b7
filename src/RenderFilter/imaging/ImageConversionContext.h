// The per-page request side of image conversion: which converters apply to the job, finding
// the image part a brush names, running the converters over it, storing the result as a new
// image part attached to the page, and the job-wide cache in front of all that.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RenderFilter/imaging/ImageConversionCache.h"
#include "RenderFilter/imaging/ConverterChain.h"
#include "RenderFilter/imaging/ImageConverter.h"
#include "qv/oleauto.h"

namespace quilvane {

class ConversionPool;

class ImageConversionContext {
public:
    // Every pointer is borrowed. pdl points at the page filter's copy of "VP_PDL".
    ImageConversionContext(IXpsDocumentConsumer* consumer, IFixedPage* page, PrintTicketSettings* settings,
                           ImageConversionCache* cache, BSTR* pdl, ImageConverterFactory* factory);
    ImageConversionContext(const ImageConversionContext&) = delete;
    ImageConversionContext& operator=(const ImageConversionContext&) = delete;

    // Chooses the converters on first use; whether any applies to this job.
    bool HasConverters();

    // Converts the image the URI names (as the brush's markup gives it) drawn under the
    // transform. True: result holds the new part, its name and the scale factors. False: the
    // brush keeps its image.
    bool Convert(const std::wstring& uri, const Matrix& transform, ImageConversionResult& result);

    const std::wstring& ConverterTag() const noexcept { return m_converterTag; }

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
};

// "/" or "\" at the start, or a URI scheme.
bool IsAbsolutePartName(const std::wstring& name);

}  // namespace quilvane
