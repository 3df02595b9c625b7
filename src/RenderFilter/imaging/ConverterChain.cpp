/*
 * Picks the converters for a page from its settings and the device's language, then runs one image
 * through them. ChooseConverters returns the list in running order, reducer first, and fills a
 * plan with the targets. RunConverterChain takes that list and hands each converter the latest
 * image made, starting from the source. What each step did goes into the caller's ChainOutcome,
 * which is reset at the start.
 */
#include "RenderFilter/imaging/ConverterChain.h"

namespace quilvane {

ConverterList ChooseConverters(ImageConverterFactory* factory, PrintTicketSettings* settings, const BSTR* pdl,
                               ConverterPlan& plan)
{
    ConverterList converters;
    plan = ConverterPlan{};
    if (factory == nullptr || settings == nullptr) {
        return converters;
    }
    if (factory->ResConversionOn(settings)) {
        if (auto converter = factory->CreateReducing()) {
            plan.reduceDpi = converter->TargetDpi(settings);
            converters.push_back(std::move(converter));
        }
    }
    if (factory->BitmapSmoothingOn(settings) && DeviceTakesSmoothing(pdl != nullptr ? *pdl : nullptr)) {
        if (auto converter = factory->CreateSmoothing()) {
            plan.smoothDpi = converter->TargetDpi(settings);
            converters.push_back(std::move(converter));
        }
    }
    // The two job options are read only when a converter has a target, so a plan that runs nothing
    // keeps both false.
    if (plan.Any()) {
        plan.extendedFormats = factory->ExtendedFormatsOn(settings);
        plan.keepSmaller = factory->KeepSmallerOn(settings);
        for (const auto& converter : converters) {
            converter->TakeExtendedFormats(plan.extendedFormats);
        }
    }
    return converters;
}

void RunConverterChain(const ConverterList& converters, IXpsDocumentConsumer* consumer, IFixedPage* page,
                       PrintTicketSettings* settings, ComPtr<IStream> image, const Matrix& transform,
                       ChainOutcome& outcome)
{
    outcome = ChainOutcome{};
    ComPtr<IStream> current = std::move(image);
    STATSTG stat{};
    outcome.sourceBytes = current && SUCCEEDED(current->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
    for (std::size_t i = 0; i < converters.size() && i < 2; ++i) {
        LARGE_INTEGER start{};
        // An earlier converter may have read the stream through, even if it then declined, so it
        // is rewound before each attempt.
        if (!current || FAILED(current->Seek(start, STREAM_SEEK_SET, nullptr))) {
            outcome.unreadable = true;
            return;
        }
        ComPtr<IStream> output;
        ConvertedImage& converted = outcome.converted[i];
        const bool acts =
            converters[i]->Convert(consumer, page, settings, current.Get(), transform, output.put(), &converted) &&
            output;
        outcome.stepActed[i] = acts;
        outcome.steps = i + 1;
        if (acts) {
            // Scales multiply over the steps: halving and then doubling gives 0.5 * 2 = 1.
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
}

}  // namespace quilvane
