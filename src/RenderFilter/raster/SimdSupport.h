// The process-wide SIMD flag of the linear scaler and the test switch that forces its scalar
// row blend. The flag is only ever set; the switch is a separate override the blend consults.
#pragma once

namespace quilvane {

// Sets the flag when the processor reports 16-byte SIMD (SSE2). Never clears it.
void RefreshSimdFlag() noexcept;
bool SimdFlag() noexcept;

enum class BlendPath { Automatic, ForceScalar };

// Test-only: makes the row blend take the scalar path even when the flag is set.
void SetBlendPathForTesting(BlendPath path) noexcept;
BlendPath BlendPathOverride() noexcept;

}  // namespace quilvane
