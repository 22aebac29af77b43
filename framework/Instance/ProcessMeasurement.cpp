/*
 * Nested begin/end pairs collapse through a depth counter into one timed section, whose duration
 * feeds the running maximum that takeReport hands out and resets.
 */
#include "Instance/ProcessMeasurement.h"

#include <algorithm>
#include <chrono>

int64_t cProcessMeasurement::now() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void cProcessMeasurement::setEnabled(bool iEnabled) noexcept
{
    fEnabled = iEnabled;
    fDepth = 0;
    fStart = 0;
}

bool cProcessMeasurement::takeReport(float& oMilliseconds) noexcept
{
    // With 32 sections counted this still returns false and leaves oMilliseconds untouched; the
    // 33rd lets it through.
    if (!fEnabled || fCount < kCallsPerReport)
        return false;
    oMilliseconds = static_cast<float>(static_cast<double>(fMax) * 1e-6);
    fTotal = 0;
    fMax = 0;
    fCount = 0;
    return true;
}

void cProcessMeasurement::beginSection(int64_t iNow) noexcept
{
    if (!fEnabled)
        return;
    if (++fDepth == 1)
        fStart = iNow;
}

void cProcessMeasurement::endSection(int64_t iNow) noexcept
{
    // Switching on mid-section zeroes the depth, so the unmatched end must be dropped here or the
    // depth would go negative.
    if (!fEnabled || fDepth <= 0)
        return;
    if (--fDepth != 0)
        return;
    const int64_t duration = iNow - fStart;
    fTotal += duration;
    ++fCount;
    fMax = std::max(fMax, duration);
    fStart = 0;
}
