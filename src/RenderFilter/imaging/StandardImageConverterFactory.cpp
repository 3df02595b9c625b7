#include "RenderFilter/imaging/StandardImageConverterFactory.h"

#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "RenderFilter/imaging/SmoothingImageConverter.h"

namespace quilvane {

std::unique_ptr<ImageConverter> StandardImageConverterFactory::CreateReducing()
{
    return std::make_unique<HighSpeedImageConverter>();
}

std::unique_ptr<ImageConverter> StandardImageConverterFactory::CreateSmoothing()
{
    return std::make_unique<SmoothingImageConverter>();
}

void InstallStandardImageConverterFactory() noexcept
{
    // Stateless, and destroyed with the module: a module that is unloaded leaves nothing
    // of its own behind in the process.
    static StandardImageConverterFactory factory;
    SetDefaultImageConverterFactory(&factory);
}

}  // namespace quilvane
