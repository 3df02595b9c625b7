// The process-wide SIMD flag of the raster engine and the test switch that forces the scalar
// kernels. The flag is only ever set; the switch is a separate override the kernels consult.
#pragma once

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
