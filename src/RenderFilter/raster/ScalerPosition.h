// Fixed-point source positions and the per-sample rules shared by both scalers.
#pragma once

#include <cassert>
#include <cstdint>

namespace quilvane {

// One pass maps a source length s onto a target length d. A source pixel is P units long and
// each output pixel advances by step units. The accumulator is kept in 64 bits: inside the
// scalers' range (s <= 3 d) no sum reaches 2^32, so the results equal those of 32-bit
// arithmetic, and larger reductions stay correct instead of wrapping.
struct PassPosition {
    std::uint64_t P;
    std::uint64_t step;

    static PassPosition For(std::uint32_t s, std::uint32_t d) noexcept
    {
        assert(d >= 1);
        const std::uint64_t K = 1073741823u / d;
        return PassPosition{K * d, K * s};
    }
    // Reductions start half an output pixel in: (step - P) / 2.
    std::uint64_t ReductionStart() const noexcept { return (step - P) >> 1; }
    // Enlargements start half a source pixel before pixel 0's centre.
    std::uint64_t EnlargementStart() const noexcept { return P - ((P - step) >> 1); }
};

// Weight of the right (or lower) neighbour, 0..256. The rounding term is 2^15.
inline std::int32_t PositionWeight(std::uint64_t acc) noexcept
{
    return static_cast<std::int32_t>((acc + 32768u) >> 22);
}

// a + floor(((b - a) w + 128) / 256); the shift floors negative values, as the rule asks.
inline std::uint8_t Interpolate(std::int32_t a, std::int32_t b, std::int32_t w) noexcept
{
    return static_cast<std::uint8_t>(a + (((b - a) * w + 128) >> 8));
}

// Nearest-neighbour choice without a branch: all ones when w < 128 (take left), zero when
// w >= 128 (take right), so a tie goes to the right or lower pixel.
inline std::uint8_t SelectMask(std::int32_t w) noexcept { return static_cast<std::uint8_t>((w - 128) >> 9); }

inline std::uint8_t Select(std::uint8_t left, std::uint8_t right, std::uint8_t mask) noexcept
{
    return static_cast<std::uint8_t>((left & mask) | (right & static_cast<std::uint8_t>(~mask)));
}

}  // namespace quilvane
