// The filter's image converters behind the conversion front's seam.
#pragma once

#include "RenderFilter/imaging/ImageConverter.h"

namespace quilvane {

// Decides by "JobResConversion" and "JobBitmapSmoothing" and makes the reducing and the
// smoothing converter.
class StandardImageConverterFactory : public ImageConverterFactory {
public:
    bool ResConversionOn(PrintTicketSettings* settings) override;
    bool BitmapSmoothingOn(PrintTicketSettings* settings) override;
    std::unique_ptr<ImageConverter> CreateReducing() override;
    std::unique_ptr<ImageConverter> CreateSmoothing() override;
};

// Makes the standard factory the default of page conversions. The factory is a static of the
// module and goes away with it; calling this again installs the same object.
void InstallStandardImageConverterFactory() noexcept;

}  // namespace quilvane
