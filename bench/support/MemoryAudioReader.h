#pragma once
// Serves a float sample held in memory to JUCE's sampler classes, so the
// sampler benchmarks can set juce::SamplerVoice beside our voices on the same
// data. Channels past the second read the second.
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace PevrelBench {

class cMemoryAudioReader : public juce::AudioFormatReader
{
public:
    /// The channels must outlive the reader.
    cMemoryAudioReader(const std::vector<std::vector<float>>& iChannels, double iRate)
        : AudioFormatReader(nullptr, "memory"), fChannels(iChannels)
    {
        sampleRate = iRate;
        bitsPerSample = 32;
        lengthInSamples = static_cast<juce::int64>(iChannels[0].size());
        numChannels = static_cast<unsigned int>(iChannels.size());
        usesFloatingPointData = true;
    }
    bool readSamples(int* const* oDest, int iDestChannels, int iStartInDest, juce::int64 iStart,
                     int iCount) override
    {
        for (int c = 0; c < iDestChannels; ++c)
        {
            if (oDest[c] == nullptr)
                continue;
            float* dest = reinterpret_cast<float*>(oDest[c]) + iStartInDest;
            const std::vector<float>& source = fChannels[static_cast<std::size_t>(std::min(c, 1))];
            for (int n = 0; n < iCount; ++n)
            {
                const juce::int64 at = iStart + n;
                dest[n] = at >= 0 && at < lengthInSamples ? source[static_cast<std::size_t>(at)] : 0.0f;
            }
        }
        return true;
    }

private:
    const std::vector<std::vector<float>>& fChannels;
};

} // namespace PevrelBench
