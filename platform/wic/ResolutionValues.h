// Resolution values as the containers store them. A decoder turns a stored value into dots
// per inch as a double; the encoders pick the stored form whose decoded value is that same
// double, so an image keeps its resolution exactly through a decode and an encode (the page's
// Viewbox arithmetic depends on it).
#pragma once

#include <cstdint>
#include <optional>

namespace qv::wic {

constexpr double kCentimetresPerInch = 2.54;

// The whole number n in 1..largest with n * unitDpi == dpi exactly, computed as the decoders
// compute it.
std::optional<std::uint32_t> WholeUnits(double dpi, double unitDpi, std::uint32_t largest) noexcept;

// The float v with v * unitDpi == dpi exactly (float promoted to double), as TIFF and JPEG XR
// readers compute it.
std::optional<float> FloatUnits(double dpi, double unitDpi) noexcept;

struct Rational {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
    bool exact = false;  // numerator / denominator, divided in double, gives the value itself
};

// The 32-bit rational nearest value; exact when one divides to the value itself.
Rational RationalOf(double value) noexcept;

}  // namespace qv::wic
