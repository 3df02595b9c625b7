#include "RenderFilter/imaging/ConverterChain.h"

#include <cwchar>

namespace quilvane {

ConverterList ChooseConverters(ImageConverterFactory* factory, PrintTicketSettings* settings, const BSTR* pdl,
                               std::wstring& tag)
{
    ConverterList converters;
    if (factory == nullptr || settings == nullptr) {
        return converters;
    }
    if (factory->ResConversionOn(settings)) {
        if (auto converter = factory->CreateReducing()) {
            tag += L"_HIGHSPEED" + std::to_wstring(converter->TargetDpi(settings));
            converters.push_back(std::move(converter));
        }
    }
    const bool pcl = pdl != nullptr && *pdl != nullptr && std::wcscmp(*pdl, L"PCL") == 0;
    if (factory->BitmapSmoothingOn(settings) && !pcl) {
        if (auto converter = factory->CreateSmoothing()) {
            tag += L"_SMOOTHING" + std::to_wstring(converter->TargetDpi(settings));
            converters.push_back(std::move(converter));
        }
    }
    return converters;
}

bool RunConverterChain(const ConverterList& converters, IXpsDocumentConsumer* consumer, IFixedPage* page,
                       PrintTicketSettings* settings, ComPtr<IStream> image, const Matrix& transform,
                       ChainOutcome& outcome)
{
    outcome = ChainOutcome{};
    ComPtr<IStream> current = std::move(image);
    for (const auto& converter : converters) {
        LARGE_INTEGER start{};
        if (!current || FAILED(current->Seek(start, STREAM_SEEK_SET, nullptr))) {
            return false;
        }
        ComPtr<IStream> output;
        ConvertedImage converted;
        if (converter->Convert(consumer, page, settings, current.Get(), transform, output.put(), &converted) &&
            output) {
            outcome.scaleX *= converted.scaleX;
            outcome.scaleY *= converted.scaleY;
            outcome.containerFormat = converted.containerFormat;
            current = std::move(output);
            outcome.acted = true;
        }
    }
    if (outcome.acted) {
        outcome.image = std::move(current);
    }
    return true;
}

}  // namespace quilvane
