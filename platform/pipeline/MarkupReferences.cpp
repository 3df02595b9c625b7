#include "MarkupReferences.h"

#include "PartName.h"

namespace qv::pipeline {
namespace {

// Attributes that hold geometry or text, never a part name: skipping them keeps the scan of
// large pages cheap.
bool CarriesNoReference(const std::string& name)
{
    return name == "Data" || name == "Indices" || name == "UnicodeString" || name == "RenderTransform" ||
           name == "Transform" || name == "Viewbox" || name == "Viewport" || name == "Points" ||
           name.rfind("xmlns", 0) == 0;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '}' || c == ','; }

void AddTokens(const std::string& value, const std::string& baseName, std::unordered_set<std::string>* keys)
{
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && IsSeparator(value[i])) {
            ++i;
        }
        std::size_t start = i;
        while (i < value.size() && !IsSeparator(value[i])) {
            ++i;
        }
        if (i == start) {
            break;
        }
        char first = value[start];
        // Numbers and colours ("#FF000000") are the bulk of attribute values.
        if ((first >= '0' && first <= '9') || first == '#' || first == '-' || first == '+') {
            continue;
        }
        if (auto name = ResolvePartReference(baseName, std::string_view(value).substr(start, i - start))) {
            keys->insert(PartKey(*name));
        }
    }
}

}  // namespace

Status CollectReferences(ByteSource& markup, const std::string& baseName, std::uint32_t maxDepth,
                         std::unordered_set<std::string>* keys)
{
    MarkupReader reader(markup, maxDepth);
    while (reader.NextElement()) {
        for (const auto& attribute : reader.Attributes()) {
            if (!CarriesNoReference(attribute.name)) {
                AddTokens(attribute.value, baseName, keys);
            }
        }
    }
    if (reader.Failed()) {
        // A read failure already names the part.
        if (reader.SourceFailed()) {
            return {STG_E_READFAULT, reader.Error()};
        }
        return {E_FAIL, baseName + ": " + reader.Error()};
    }
    return {};
}

}  // namespace qv::pipeline
