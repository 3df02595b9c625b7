// Which converters a page's settings choose, and running them over one image: shared by the
// conversion front and by conversions made ahead on worker threads, so both give the same bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RenderFilter/imaging/ImageConverter.h"
#include "qv/comptr.h"
#include "qv/oleauto.h"

namespace quilvane {

using ConverterList = std::vector<std::unique_ptr<ImageConverter>>;

// The reducing converter when "JobResConversion" is on, then the smoothing converter when
// "JobBitmapSmoothing" is on and the device's language (pdl, may be null) is not "PCL". The tag
// names the choice and the targets: "_HIGHSPEED300", "_SMOOTHING150", both, or empty.
ConverterList ChooseConverters(ImageConverterFactory* factory, PrintTicketSettings* settings, const BSTR* pdl,
                               std::wstring& tag);

struct ChainOutcome {
    // The image after the last converter that acted; empty when none acted.
    ComPtr<IStream> image;
    GUID containerFormat = GUID_NULL;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    bool acted = false;
};

// Offers the image to every converter in list order, each one getting the output of the last
// converter that acted. False when a stream cannot be rewound (nothing usable came out).
bool RunConverterChain(const ConverterList& converters, IXpsDocumentConsumer* consumer, IFixedPage* page,
                       PrintTicketSettings* settings, ComPtr<IStream> image, const Matrix& transform,
                       ChainOutcome& outcome);

}  // namespace quilvane
