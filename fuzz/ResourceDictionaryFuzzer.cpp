// A resource dictionary part: the input is the part's markup, used by a page that pulls it
// in and draws three of its keys, so entries are recorded, resolved and inlined.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MarkupFakes.h"
#include "RenderFilter/markup/ResolutionSaxConverter.h"

namespace {

constexpr const char* kPage =
    R"(<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="96" Height="96">)"
    R"(<FixedPage.Resources><ResourceDictionary Source="../Resources/d.dict"/></FixedPage.Resources>)"
    R"(<Path Data="M0,0 L9,9" Fill="{StaticResource a}"/><Canvas RenderTransform="2,0,0,2,0,0">)"
    R"(<Path Data="M0,0 L9,9" Fill="{StaticResource b}" Stroke="{StaticResource a}"/>)"
    R"(<Glyphs Fill="{StaticResource c}" UnicodeString="x" FontUri="/f.ttf" OriginX="0" OriginY="0" FontRenderingEmSize="9"/>)"
    R"(</Canvas></FixedPage>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qvfuzz::InitializeOnce();
    markuptest::Job job;
    ComPtr<markuptest::FakePage> source = job.AddPage(L"/Documents/1/Pages/1.fpage", kPage);
    source->AddPart(markuptest::PartKind::ResourceDictionary, L"../Resources/d.dict",
                    std::string(reinterpret_cast<const char*>(data), size));
    source->AddPart(markuptest::PartKind::Image, L"/Documents/1/Resources/a.png", "png");
    source->AddPart(markuptest::PartKind::Image, L"/Images/b.png", "png");

    quilvane::ResolutionSaxConverter converter(source.Get(), markuptest::AnySettings(), &job.consumer, &job.cache,
                                               &job.factory);
    ComPtr<IFixedPage> converted;
    converter.Convert(converted.put(), SysAllocString(L"XPS"));
    return 0;
}
