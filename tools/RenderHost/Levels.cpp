#include "RenderHost/Levels.h"

#include <algorithm>
#include <cmath>

namespace RenderHost {

void cLevelMeter::add(const float* iSamples, int64_t iCount)
{
    for (int64_t i = 0; i < iCount; ++i)
    {
        const float sample = iSamples[i];
        // What a 24-bit file cannot hold (JUCE limits it to full scale).
        if (!(std::fabs(sample) <= 1.0f))
            ++fBeyondFullScale;
        // Counted as silence, as the plug-in takes it: a level that is no
        // number says nothing of the rest.
        if (!std::isfinite(sample))
        {
            ++fNotFinite;
            continue;
        }
        fPeak = std::max(fPeak, static_cast<double>(std::fabs(sample)));
        fSum += static_cast<double>(sample) * sample;
    }
    fCount += iCount;
}

sLevels cLevelMeter::levels() const
{
    sLevels levels;
    levels.fPeak = fPeak;
    levels.fRms = fCount > 0 ? std::sqrt(fSum / static_cast<double>(fCount)) : 0.0;
    return levels;
}

sLevels sLevels::of(const sAudio& iAudio)
{
    cLevelMeter meter;
    for (const auto& channel : iAudio.fChannels)
        meter.add(channel.data(), static_cast<int64_t>(channel.size()));
    return meter.levels();
}

} // namespace RenderHost
