// The smoothing converter: doubles images that land on the page at or below the limit,
// worked in the orientation in which they land, and turns the result back upright.
#pragma once

#include <cstdint>

#include "RenderFilter/imaging/ImageTranscoding.h"

namespace quilvane {

// Writes a result of the smoothing engine, held in the working orientation of the code
// (workingWidth x workingHeight pixels of chan bytes, tightly packed), back into the stored
// orientation (sides exchanged for odd codes), tightly packed.
void TurnBack(const std::uint8_t* working, std::uint32_t workingWidth, std::uint32_t workingHeight, std::uint32_t chan,
              std::uint32_t orientation, std::uint8_t* stored);
// The same for the stored rows firstRow .. firstRow + rowCount - 1 alone, into rows.
void TurnBackRows(const std::uint8_t* working, std::uint32_t workingWidth, std::uint32_t workingHeight,
                  std::uint32_t chan, std::uint32_t orientation, std::uint32_t firstRow, std::uint32_t rowCount,
                  std::uint8_t* rows);

// Doubles the image when its effective resolution under the linear part is at most limit
// dpi on both axes. True: *output holds the new image in the source's container. False:
// nothing is written; the outcome says why.
// With extended, images with alpha and 16-bit images are smoothed too.
bool SmoothImage(IWICImagingFactory* factory, IStream* image, UINT limit, const LinearPart& linear, IStream** output,
                 ConversionOutcome& outcome, OutputResolution resolution = OutputResolution::Source,
                 bool extended = false);

class SmoothingImageConverter : public ImageConverter {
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
