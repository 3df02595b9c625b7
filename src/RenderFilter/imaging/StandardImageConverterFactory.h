// The filter's image converters behind the conversion front's seam.
#pragma once

#include "RenderFilter/imaging/ImageConverter.h"

namespace quilvane {

// Makes the reducing and the smoothing converter; the base decides by the tickets.
class StandardImageConverterFactory : public ImageConverterFactory {
public:
    std::unique_ptr<ImageConverter> CreateReducing() override;
    std::unique_ptr<ImageConverter> CreateSmoothing() override;
};

// Makes the standard factory the default of page conversions. The factory is a static of the
// module and goes away with it; calling this again installs the same object.
void InstallStandardImageConverterFactory() noexcept;

}  // namespace quilvane
