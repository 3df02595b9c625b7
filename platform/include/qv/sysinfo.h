// Processor features the raster engine asks for before it picks a SIMD path.
#pragma once

#include "qv/base.h"

#define PF_XMMI64_INSTRUCTIONS_AVAILABLE 10
#define PF_SSSE3_INSTRUCTIONS_AVAILABLE 36
#define PF_AVX2_INSTRUCTIONS_AVAILABLE 40

extern "C" QV_API BOOL IsProcessorFeaturePresent(DWORD feature);
