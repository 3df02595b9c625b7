// Signed 32-bit arithmetic that wraps around like two's-complement hardware. The filters
// are defined with wrap-around on overflow; plain int arithmetic would make that undefined.
#pragma once

#include <cstdint>

namespace quilvane::wrap {

inline std::int32_t Add(std::int32_t a, std::int32_t b) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline std::int32_t Sub(std::int32_t a, std::int32_t b) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

inline std::int32_t Mul(std::int32_t a, std::int32_t b) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Truncating division; the one overflowing case (INT32_MIN / -1) wraps to INT32_MIN.
inline std::int32_t Div(std::int32_t a, std::int32_t b) noexcept
{
    if (b == -1) {
        return Sub(0, a);
    }
    return a / b;
}

inline std::uint8_t ClampToByte(std::int32_t v) noexcept
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace quilvane::wrap
