// The work behind the image tools, on image bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RenderFilter/imaging/ImageTranscoding.h"

namespace quilvane::host {

using ImageBytes = std::vector<std::uint8_t>;

struct ToolResult {
    ConversionOutcome outcome;
    ImageBytes output;  // empty unless converted
    std::string json;   // analyse only
};

enum class ScaleMethod { Linear, Nearest };

ToolResult ReduceImageBytes(const ImageBytes& input, unsigned targetDpi, const LinearPart& linear);
ToolResult SmoothImageBytes(const ImageBytes& input, unsigned limitDpi, const LinearPart& linear);
ToolResult ScaleImageBytes(const ImageBytes& input, unsigned width, unsigned height, ScaleMethod method);
ToolResult AnalyseImageBytes(const ImageBytes& input, const std::string& name);
ToolResult DeblockImageBytes(const ImageBytes& input);

// "M11,M12,M21,M22"; false for anything else (locale-independent numbers).
bool ParseLinearPart(const std::string& text, LinearPart& linear);
// "WxH" with both sides in 1..32767.
bool ParseSize(const std::string& text, unsigned& width, unsigned& height);

}  // namespace quilvane::host
