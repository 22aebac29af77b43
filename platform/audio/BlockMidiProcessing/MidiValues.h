#pragma once
// Conversions of model values (floats that scripts, the GUI and the host
// write) into the integers of the MIDI blocks. Any float may arrive: the
// conversions saturate instead of overflowing, and NaN becomes 0.
#include <cmath>
#include <cstdint>
#include <limits>

namespace Block {

/// Truncates toward zero; NaN gives 0, values beyond the int32 range give
/// its ends.
inline int32_t toIntSaturated(double iValue)
{
    if (std::isnan(iValue))
        return 0;
    if (iValue >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (iValue <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(iValue);
}

/// True for a finite value above 0 (tempos, rates, divisors).
inline bool isPositiveFinite(double iValue)
{
    return std::isfinite(iValue) && iValue > 0.0;
}

} // namespace Block
