// Which converters a page's settings choose, and running them over one image: shared by the
// conversion front and by conversions made ahead on worker threads, so both give the same bytes
// and the same account.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RenderFilter/imaging/ConversionRules.h"
#include "RenderFilter/imaging/ImageConverter.h"
#include "qv/comptr.h"
#include "qv/oleauto.h"

namespace quilvane {

using ConverterList = std::vector<std::unique_ptr<ImageConverter>>;

// The reducing converter when "JobResConversion" is on, then the smoothing converter when
// "JobBitmapSmoothing" is on and the device (pdl, may be null) takes smoothing; the plan holds
// their targets.
ConverterList ChooseConverters(ImageConverterFactory* factory, PrintTicketSettings* settings, const BSTR* pdl,
                               ConverterPlan& plan);

struct ChainOutcome {
    // The image after the last converter that acted; empty when none acted.
    ComPtr<IStream> image;
    GUID containerFormat = GUID_NULL;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    bool acted = false;
    // A stream could not be rewound: nothing usable came out.
    bool unreadable = false;
    // The source's size in bytes.
    ULONGLONG sourceBytes = 0;
    // What each converter said, in list order.
    std::size_t steps = 0;
    bool stepActed[2] = {false, false};
    ConvertedImage converted[2];
};

// Offers the image to every converter in list order, each one getting the output of the last
// converter that acted.
void RunConverterChain(const ConverterList& converters, IXpsDocumentConsumer* consumer, IFixedPage* page,
                       PrintTicketSettings* settings, ComPtr<IStream> image, const Matrix& transform,
                       ChainOutcome& outcome);

}  // namespace quilvane
