// Processor features the raster engine asks for before it picks a SIMD path.
#pragma once

#include "qv/base.h"

#define PF_XMMI64_INSTRUCTIONS_AVAILABLE 10

extern "C" QV_API BOOL IsProcessorFeaturePresent(DWORD feature);
