/*
 * Supplies the default behaviour behind the converter interfaces: the factory's switches read the
 * job settings, and one shared pointer holds the factory used when none is given.
 */
#include "RenderFilter/imaging/ImageConverter.h"

#include <atomic>

#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

namespace {
// Borrowed: replacing it deletes nothing, so whoever registers a factory keeps it alive while it
// is in use.
std::atomic<ImageConverterFactory*> g_defaultFactory{nullptr};
}

ImageConverter::~ImageConverter() = default;
ImageConverterFactory::~ImageConverterFactory() = default;

// Ignores the setting, so a converter without extended formats need not override it.
void ImageConverter::TakeExtendedFormats(bool) {}

bool ImageConverterFactory::ExtendedFormatsOn(PrintTicketSettings* settings)
{
    return JobExtendedImageFormatsOn(settings);
}

bool ImageConverterFactory::KeepSmallerOn(PrintTicketSettings* settings) { return JobKeepSmallerImageOn(settings); }

bool ImageConverterFactory::ResConversionOn(PrintTicketSettings* settings) { return JobResConversionOn(settings); }

bool ImageConverterFactory::BitmapSmoothingOn(PrintTicketSettings* settings) { return JobBitmapSmoothingOn(settings); }

ImageConverterFactory* DefaultImageConverterFactory() noexcept { return g_defaultFactory.load(); }

void SetDefaultImageConverterFactory(ImageConverterFactory* factory) noexcept { g_defaultFactory.store(factory); }

}  // namespace quilvane
