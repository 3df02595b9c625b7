// The reducing converter: area-averages images that land on the page at a higher resolution
// than the target, streaming them through in strips.
#pragma once

#include "RenderFilter/imaging/ImageTranscoding.h"

namespace quilvane {

// Reduces the image towards target dpi under the transform's linear part. True: *output
// holds the new image in the source's container. False: nothing is written; the outcome
// says why.
// With extended, the formats beyond grey and colour are reduced too (whole, not in strips).
bool ReduceImage(IWICImagingFactory* factory, IStream* image, UINT target, const LinearPart& linear, IStream** output,
                 ConversionOutcome& outcome, OutputResolution resolution = OutputResolution::Source,
                 bool extended = false);

class HighSpeedImageConverter : public ImageConverter {
public:
    bool Convert(IXpsDocumentConsumer* consumer, IFixedPage* page, PrintTicketSettings* settings, IStream* image,
                 const Matrix& transform, IStream** output, ConvertedImage* converted) override;
    unsigned TargetDpi(PrintTicketSettings* settings) override;
    void TakeExtendedFormats(bool take) override { m_extended = take; }

private:
    ComPtr<IWICImagingFactory> m_factory;
    bool m_extended = false;
};

}  // namespace quilvane
