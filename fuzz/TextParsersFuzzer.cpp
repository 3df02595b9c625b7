// The markup text parsers: number lists, matrices, rectangles, static resource references
// URI schemes and the colour-converted bitmap and context colour patterns. The first byte picks the parser; the rest is the text as UTF-8.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "RenderFilter/geometry/Matrix.h"
#include "RenderFilter/markup/MarkupPatterns.h"
#include "RenderFilter/markup/ResourceEntry.h"
#include "utility/GdiplusScope.h"

namespace {

std::wstring WideOf(const std::uint8_t* data, std::size_t size)
{
    // Byte by byte keeps every code unit reachable, including ones no UTF-8 decoder makes.
    std::wstring text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(static_cast<wchar_t>(data[i]));
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quilvane::GdiplusScope gdiplus;
    if (size == 0) {
        return 0;
    }
    const std::wstring text = WideOf(data + 1, size - 1);
    switch (data[0] % 7) {
    case 0: {
        std::vector<float> numbers;
        quilvane::ParseNumberList(text, numbers);
        break;
    }
    case 1: {
        quilvane::Matrix matrix;
        quilvane::ParseMatrix(text, matrix);
        break;
    }
    case 2: {
        quilvane::RectValue rect;
        if (quilvane::ParseRect(text, rect)) {
            quilvane::FormatScaledRect(rect, 0.5f, 3.0f);
        }
        break;
    }
    case 3: quilvane::StaticResourceKey(text); break;
    case 4: quilvane::HasUriScheme(text); break;
    case 5: {
        std::array<std::wstring, 5> groups;
        quilvane::MatchColorConvertedBitmap(text, groups);
        break;
    }
    case 6: {
        std::array<std::wstring, 3> groups;
        quilvane::MatchContextColor(text, groups);
        break;
    }
    }
    return 0;
}
