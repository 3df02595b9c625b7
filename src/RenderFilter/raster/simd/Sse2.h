// Whether this build compiles the SSE2 kernels: GCC and Clang say so with __SSE2__, MSVC with
// _M_X64 (always SSE2) or _M_IX86_FP >= 2 on 32-bit x86.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QV_RASTER_SSE2 1
#include <emmintrin.h>
#else
#define QV_RASTER_SSE2 0
#endif
