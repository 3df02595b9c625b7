// Walks one fixed page with the module's markup handler base and learns every ImageBrush:
// its image part, what the image is, and the resolution it is drawn at on the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/xpsparts.h"

namespace quilvane::host {

struct SurveyedImage {
    std::string source;       // the ImageSource as the markup gives it
    std::string part;         // the part it names ("" when the page does not carry it)
    std::string container;    // "jpeg", "png", "tiff", "wdp" or "other"
    std::string pixelFormat;  // "24bppBGR", ... ("" when the image does not decode)
    unsigned width = 0;
    unsigned height = 0;
    double dpiX = 0.0;
    double dpiY = 0.0;
    std::uint64_t bytes = 0;
    // The brush's transform from the image's own units to the page.
    double m11 = 0.0, m12 = 0.0, m21 = 0.0, m22 = 0.0;
    bool transformKnown = false;
    std::string problem;  // why the image could not be read, if it could not
};

// The pixel density along the image's own axes on the page, or false when the transform is
// not axis-aligned or a quarter turn, or the image has no usable resolution.
bool EffectiveDpi(const SurveyedImage& image, double& x, double& y);

struct SurveyedPage {
    std::string name;
    bool parsed = false;
    std::vector<SurveyedImage> images;  // in markup order
};

// Reads the page's markup (and the resource dictionaries it sources); never writes anything.
SurveyedPage SurveyPage(IFixedPage* page);

}  // namespace quilvane::host
