// Whether this build compiles the SSE2 kernels: GCC and Clang say so with __SSE2__, MSVC with
// _M_X64 (always SSE2) or _M_IX86_FP >= 2 on 32-bit x86.
//
// The SSSE3 kernels come with them: their functions alone are compiled for SSSE3 (GCC and
// Clang through a target attribute; MSVC takes the instructions anywhere), and the table uses
// them only where the processor has SSSE3.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QV_RASTER_SSE2 1
#define QV_RASTER_SSSE3 1
#include <emmintrin.h>
#if defined(__GNUC__)
#define QV_SSSE3_FUNCTION __attribute__((target("ssse3")))
#else
#define QV_SSSE3_FUNCTION
#endif
#else
#define QV_RASTER_SSE2 0
#define QV_RASTER_SSSE3 0
#endif

// The AVX2 kernels likewise, with their functions compiled for AVX2. Not with MinGW's GCC,
// which spills 32-byte registers to a stack it aligns to 16 bytes only.
#if QV_RASTER_SSE2 && !defined(__MINGW32__)
#define QV_RASTER_AVX2 1
#if defined(__GNUC__)
#define QV_AVX2_FUNCTION __attribute__((target("avx2")))
#else
#define QV_AVX2_FUNCTION
#endif
#else
#define QV_RASTER_AVX2 0
#endif
