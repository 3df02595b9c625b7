// The process-wide SIMD flag of the raster engine and the test switch that forces the scalar
// kernels. The flag is only ever set; the switch is a separate override the kernels consult.
#pragma once

// Whether the compiler may emit SSE2 intrinsics: GCC and clang say so with __SSE2__, MSVC
// always may on x64 and says so for 32-bit x86 with _M_IX86_FP.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QV_HAVE_SSE2 1
#endif

namespace quilvane {

// Sets the flag when the processor reports 16-byte SIMD (SSE2). Never clears it.
void RefreshSimdFlag() noexcept;
bool SimdFlag() noexcept;

enum class SimdPath { Automatic, ForceScalar };

// Test-only: makes every SIMD kernel (row blend, horizontal doubling, sharpening) take its
// scalar path even when the flag is set.
void SetSimdPathForTesting(SimdPath path) noexcept;
SimdPath SimdPathOverride() noexcept;

// True when the SIMD kernels may run: the flag is set and no test forces the scalar path.
inline bool UseSimd() noexcept
{
    return SimdFlag() && SimdPathOverride() == SimdPath::Automatic;
}

}  // namespace quilvane
