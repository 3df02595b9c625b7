#include "RenderFilter/imaging/StandardImageConverterFactory.h"

#include <cwchar>

#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "RenderFilter/imaging/SmoothingImageConverter.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

namespace {

bool IsOn(const CComBSTR& option)
{
    const BSTR text = option;
    return text != nullptr && std::wcscmp(text, L"ON") == 0;
}

}  // namespace

bool StandardImageConverterFactory::ResConversionOn(PrintTicketSettings* settings)
{
    return settings != nullptr && IsOn(settings->GetJobResConversion());
}

bool StandardImageConverterFactory::BitmapSmoothingOn(PrintTicketSettings* settings)
{
    return settings != nullptr && IsOn(settings->GetJobBitmapSmoothing());
}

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
