#pragma once
// Script numbers (doubles) on their way into the model.
#include "Model/Store.h"
#include "Model/ValueRange.h"

#include <cmath>
#include <cstdint>
#include <limits>

/// The number as a 32-bit float. A double beyond the float range becomes
/// the infinity of its sign, as the hardware conversion gives it, without the
/// undefined behaviour of an out-of-range conversion in C++.
inline float toModelFloat(double iValue)
{
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    if (iValue > kMax || iValue < -kMax)
    {
        // Values that round down to the largest float still do so.
        const double magnitude = std::fabs(iValue);
        const double halfUlp = std::ldexp(1.0, 127 - 24);
        if (magnitude < kMax + halfUlp)
            return iValue > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
        return iValue > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(iValue);
}

/// Sets the float object to a script's value held to its range in force
/// (Model::holdToRange, "... gets V from a script, ..."). Throws what the
/// store's listeners throw; allocates nothing on an audio thread.
inline void setScriptFloat(Model::iStore& ioStore, int32_t iId, float iValue)
{
    ioStore.setFloat(iId, Model::holdToRange(ioStore, iId, iValue, "a script"));
}
