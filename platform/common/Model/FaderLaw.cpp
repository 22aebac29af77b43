#include "Model/FaderLaw.h"

#include <cmath>

float FaderToGain(float iPosition)
{
    if (iPosition < 0.02f)
        return 0.0f;
    const float decibels = 25.0f * iPosition - 24.0f - 1.0f / iPosition;
    // ln(10) * dB / 20, kept in this order so the result is bit-stable.
    return std::exp(2.30258512f * decibels * 0.05f);
}
