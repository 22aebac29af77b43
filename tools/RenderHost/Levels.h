#pragma once
// The levels a render's summary gives of its input and its output, gathered
// block by block as the audio streams through, so that no whole signal is
// kept.
//
// Threads: the tool's main thread.
#include "RenderHost/AudioFiles.h"

#include <cstdint>

namespace RenderHost {

/// Peak and RMS of a signal over all its channels (linear).
struct sLevels
{
    double fPeak = 0.0;
    double fRms = 0.0;

    static sLevels of(const sAudio& iAudio);
};

/// Levels gathered block by block, and the samples beyond full scale.
/// Samples that are not finite numbers count as silence in the levels, as
/// the plug-in takes them.
class cLevelMeter
{
public:
    void add(const float* iSamples, int64_t iCount);
    sLevels levels() const;
    /// Samples whose magnitude passes 1 (or that are not numbers).
    int64_t beyondFullScale() const { return fBeyondFullScale; }
    /// Samples that are not finite numbers (NaN or an infinity).
    int64_t notFinite() const { return fNotFinite; }

private:
    double fPeak = 0.0;
    double fSum = 0.0;
    int64_t fCount = 0;
    int64_t fBeyondFullScale = 0;
    int64_t fNotFinite = 0;
};

} // namespace RenderHost
