// The page rewrite: a fixed page, with an image and a resource dictionary part beside it,
// through ResolutionSaxConverter with a converter that acts on every image. The input is
// the page markup, then optionally a NUL byte and the dictionary part's markup.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MarkupFakes.h"
#include "RenderFilter/markup/ResolutionSaxConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qvfuzz::InitializeOnce();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string page = input.substr(0, split);
    const std::string dictionary = split == std::string::npos ? std::string() : input.substr(split + 1);

    markuptest::Job job;
    job.factory.reduce = true;
    job.factory.smooth = true;
    ComPtr<markuptest::FakePage> source = job.AddPage(L"/Documents/1/Pages/1.fpage", page);
    source->AddPart(markuptest::PartKind::Image, L"/Resources/a.png", "png");
    source->AddPart(markuptest::PartKind::Image, L"../Images/b.jpg", "jpeg");
    source->AddPart(markuptest::PartKind::ResourceDictionary, L"/Resources/d.dict", dictionary);

    quilvane::ResolutionSaxConverter converter(source.Get(), markuptest::AnySettings(), &job.consumer, &job.cache,
                                               &job.factory);
    ComPtr<IFixedPage> converted;
    converter.Convert(converted.put(), SysAllocString(L"XPS"));
    return 0;
}
