// The names the host's reports give image containers and pixel formats.
#pragma once

#include "qv/guid.h"

namespace quilvane::host {

// "jpeg", "png", "tiff", "wdp" or "other".
const char* ContainerName(const GUID& container);
// "24bppBGR", "8bppGray", "32bppBGRA", ... or "other".
const char* PixelFormatName(const GUID& format);

}  // namespace quilvane::host
