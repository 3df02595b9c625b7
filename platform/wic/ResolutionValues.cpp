/*
 * Converts a resolution in dots per inch into the forms a file can store (a whole count, a float,
 * a 32-bit fraction) and tests a candidate by redoing the reader's arithmetic in double and
 * comparing with ==. WholeUnits and FloatUnits return nothing when no candidate reproduces the
 * input, so a caller can try another unit. RationalOf returns a fraction in every case and reports
 * a match through its exact flag. The functions share no state.
 */
#include "ResolutionValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::wic {

std::optional<std::uint32_t> WholeUnits(double dpi, double unitDpi, std::uint32_t largest) noexcept
{
    // The negated comparisons also reject a NaN unitDpi, since a comparison with NaN is false.
    if (!std::isfinite(dpi) || !(dpi > 0.0) || !(unitDpi > 0.0)) {
        return std::nullopt;
    }
    const double units = std::round(dpi / unitDpi);
    // The range is tested on the double because casting one that does not fit in 32 bits is
    // undefined behaviour.
    if (units < 1.0 || units > largest) {
        return std::nullopt;
    }
    const auto whole = static_cast<std::uint32_t>(units);
    // Rounding hides a remainder, so the product decides: 96 dpi with a unit of 0.0254 rounds to
    // 3780, which gives back about 96.012, and the result is nullopt.
    if (static_cast<double>(whole) * unitDpi != dpi) {
        return std::nullopt;
    }
    return whole;
}

std::optional<float> FloatUnits(double dpi, double unitDpi) noexcept
{
    if (!std::isfinite(dpi) || !(dpi > 0.0) || !(unitDpi > 0.0)) {
        return std::nullopt;
    }
    const double wanted = dpi / unitDpi;
    if (wanted > std::numeric_limits<float>::max()) {
        return std::nullopt;
    }
    // The nearest float and its neighbours: the product may round either way.
    const auto nearest = static_cast<float>(wanted);
    const float candidates[] = {nearest, std::nextafter(nearest, 0.0f),
                                std::nextafter(nearest, std::numeric_limits<float>::max())};
    for (float candidate : candidates) {
        // A tiny quotient can become 0 as a float, hence the test for a positive candidate.
        if (candidate > 0.0f && static_cast<double>(candidate) * unitDpi == dpi) {
            return candidate;
        }
    }
    return std::nullopt;
}

Rational RationalOf(double value) noexcept
{
    constexpr double kLargest = 4294967295.0;
    Rational best;
    if (!std::isfinite(value) || !(value > 0.0) || value > kLargest) {
        return best;
    }
    // Continued-fraction convergents, the best approximations for their denominator size;
    // every decimal of a few digits and every float of this range is one of them exactly.
    double p0 = 1.0, q0 = 0.0;
    double p1 = std::floor(value), q1 = 1.0;
    double rest = value - p1;
    best = {static_cast<std::uint32_t>(std::max(p1, 1.0)), 1, false};
    for (int step = 0; step < 64; ++step) {
        // For 72.5 the first convergent is 72/1 with rest 0.5; the next term is 2, giving (2 * 72
        // + 1) / (2 * 1 + 0) = 145/2, which divides back to 72.5 and is returned as exact.
        if (p1 >= 1.0 && p1 / q1 == value) {
            return {static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(q1), true};
        }
        if (p1 >= 1.0) {
            best = {static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(q1), false};
        }
        if (rest <= 0.0) {
            break;
        }
        const double inverse = 1.0 / rest;
        const double term = std::floor(inverse);
        rest = inverse - term;
        const double p2 = term * p1 + p0;
        const double q2 = term * q1 + q0;
        // Stopping before the shift leaves best at the last convergent whose two parts fit in 32
        // bits.
        if (p2 > kLargest || q2 > kLargest) {
            break;
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
    }
    // A float's value is a fraction over a power of two.
    for (double denominator = 1.0; denominator <= 2147483648.0; denominator *= 2.0) {
        const double numerator = value * denominator;
        if (numerator > kLargest) {
            break;
        }
        // Scaling by a power of two loses no bits here, so a whole numerator means the fraction
        // has been captured completely.
        if (numerator >= 1.0 && numerator == std::floor(numerator) && numerator / denominator == value) {
            return {static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator), true};
        }
    }
    // Decimal denominators catch values the floating-point remainders above drifted from.
    for (double denominator = 10.0; denominator <= 1e9; denominator *= 10.0) {
        const double numerator = std::round(value * denominator);
        if (numerator > kLargest) {
            break;
        }
        if (numerator >= 1.0 && numerator / denominator == value) {
            return {static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator), true};
        }
    }
    return best;
}

}  // namespace qv::wic
