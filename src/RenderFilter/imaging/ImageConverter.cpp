#include "RenderFilter/imaging/ImageConverter.h"

#include <atomic>

namespace quilvane {

namespace {
std::atomic<ImageConverterFactory*> g_defaultFactory{nullptr};
}

ImageConverter::~ImageConverter() = default;
ImageConverterFactory::~ImageConverterFactory() = default;

ImageConverterFactory* DefaultImageConverterFactory() noexcept
{
    return g_defaultFactory.load();
}

void SetDefaultImageConverterFactory(ImageConverterFactory* factory) noexcept
{
    g_defaultFactory.store(factory);
}

}  // namespace quilvane
