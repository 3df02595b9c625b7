#include "RenderFilter/imaging/ImageConverter.h"

#include <atomic>
#include <cwchar>

#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

namespace {
std::atomic<ImageConverterFactory*> g_defaultFactory{nullptr};
}

ImageConverter::~ImageConverter() = default;
ImageConverterFactory::~ImageConverterFactory() = default;

namespace {
bool IsOn(const CComBSTR& option)
{
    return option.m_str != nullptr && std::wcscmp(option.m_str, L"ON") == 0;
}
}  // namespace

bool ImageConverterFactory::ResConversionOn(PrintTicketSettings* settings)
{
    return settings != nullptr && IsOn(settings->GetJobResConversion());
}

bool ImageConverterFactory::BitmapSmoothingOn(PrintTicketSettings* settings)
{
    return settings != nullptr && IsOn(settings->GetJobBitmapSmoothing());
}

ImageConverterFactory* DefaultImageConverterFactory() noexcept
{
    return g_defaultFactory.load();
}

void SetDefaultImageConverterFactory(ImageConverterFactory* factory) noexcept
{
    g_defaultFactory.store(factory);
}

}  // namespace quilvane
