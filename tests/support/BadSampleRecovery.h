#pragma once
// The input and the checks of a bad-sample run: a 200 Hz tone at -6 dBFS
// followed by a live -90 dBFS floor, one bad sample on the left inside a
// batch during the tone, and how long the output stays out of the bounds of
// the clean run (the same input without the bad sample) afterwards.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

namespace PevrelTest {

constexpr double kBadSampleToneSeconds = 0.7;
constexpr double kBadSampleFloorSeconds = 0.7;
constexpr double kBadSampleHitSeconds = 0.1;

/// Huge finite samples: each a host may hand on, each overflows a square.
inline const float kHugeSamples[] = {1e30f, 1e38f, FLT_MAX, -FLT_MAX};

/// The frames of a run at iRate, whole batches of 64.
inline int badSampleRunFrames(double iRate)
{
    return static_cast<int>((kBadSampleToneSeconds + kBadSampleFloorSeconds) * iRate) / 64 * 64;
}

/// The frame the bad sample takes: 17 frames into a batch.
inline int badSampleFrame(double iRate)
{
    return static_cast<int>(kBadSampleHitSeconds * iRate) / 64 * 64 + 17;
}

/// Channel iChannel of the tone-then-floor input, the two channels a little
/// apart in phase.
inline std::vector<float> toneThenFloor(double iRate, int iChannel)
{
    const int frames = badSampleRunFrames(iRate);
    const int toneFrames = static_cast<int>(kBadSampleToneSeconds * iRate);
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n)
    {
        const double level = n < toneFrames ? 0.5 : 3.2e-5;
        samples[static_cast<std::size_t>(n)] =
            static_cast<float>(level * std::sin(2.0 * M_PI * 200.0 * n / iRate + iChannel));
    }
    return samples;
}

/// Seconds after the bad sample until which some 10 ms window of iOut lay
/// outside the clean run's bounds: its peak within 0.8 to 1.25 times the
/// clean peak and its mean within a tenth of that peak of the clean mean
/// (a small absolute slack beside: 0.02 in the tone, 2e-6 in the floor).
/// 0 when every window after the first holds. The window across the step
/// from tone to floor is not judged.
inline double outOfBoundsUntil(const std::vector<float>& iClean, const std::vector<float>& iOut, double iRate)
{
    const int frames = static_cast<int>(std::min(iClean.size(), iOut.size()));
    const int toneFrames = static_cast<int>(kBadSampleToneSeconds * iRate);
    const int hit = badSampleFrame(iRate);
    const int window = static_cast<int>(0.01 * iRate);
    auto peakAndMean = [window](const std::vector<float>& iSamples, int iFrom, float& oPeak, double& oMean) {
        oPeak = 0.0f;
        oMean = 0.0;
        for (int n = iFrom; n < iFrom + window; ++n)
        {
            const float x = iSamples[static_cast<std::size_t>(n)];
            oPeak = std::max(oPeak, std::fabs(x));
            oMean += x;
        }
        oMean /= window;
    };
    double last = 0.0;
    for (int from = hit + window; from + window <= frames; from += window)
    {
        if (from < toneFrames && from + window > toneFrames)
            continue;
        float reference = 0.0f;
        float peak = 0.0f;
        double cleanMean = 0.0;
        double mean = 0.0;
        peakAndMean(iClean, from, reference, cleanMean);
        peakAndMean(iOut, from, peak, mean);
        const float slack = from < toneFrames ? 0.02f : 2e-6f;
        if (!(peak <= 1.25f * reference + slack) || !(peak >= 0.8f * reference - slack) ||
            !(std::fabs(mean - cleanMean) <= 0.1 * reference + slack))
            last = (from + window - hit) / iRate;
    }
    return last;
}

} // namespace PevrelTest
