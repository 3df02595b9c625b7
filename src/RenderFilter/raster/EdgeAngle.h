// Edge orientation in integer angle units.
#pragma once

#include <cstdint>

namespace quilvane {

// The angle of the vector (a, b) in units of 1/65536 of a turn, folded into a half turn
// (0 .. 32768), from an arctangent table of 256 entries. EdgeAngle(0, 0) is 8192.
std::int32_t EdgeAngle(std::int32_t a, std::int32_t b) noexcept;

// floor(atan(i / 256) x 32768 / pi) for i = 0..255.
std::int32_t ArctanTableEntry(int i) noexcept;

}  // namespace quilvane
