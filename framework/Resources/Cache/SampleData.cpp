/*
 * Turns interleaved audio into one block per channel, scaled to a common peak, and makes edited
 * copies of it. The cache's creator parses the file, builds the object and reports its size. The
 * channel bounds point into the object's own sample vector, which therefore must not be resized
 * once they are set.
 */
#include "Resources/Cache/SampleData.h"

#include "Resources/Utils/ResourceUtils.h"
#include "TakAudioFiles/TakAudioFiles.h"

#include <algorithm>
#include <cmath>

cPevrelSampleData::cPevrelSampleData(const float* iInterleaved, size_t iSampleCount, int iChannels, int iSampleRate)
    : fNumChannels(iChannels > 0 ? iChannels : 0), fSampleRate(iSampleRate)
{
    const size_t channels = static_cast<size_t>(fNumChannels);
    // Seven samples in two channels give 3 frames; the seventh is dropped. Without channels there
    // are no frames, which also avoids a division by zero.
    const size_t frames = channels > 0 ? iSampleCount / channels : 0;
    fNumFrames = static_cast<int>(frames);

    fSamples.resize(frames * channels);
    fChannelBounds.resize(channels * 2);
    for (size_t c = 0; c < channels; ++c)
    {
        // Channel c starts after c whole blocks: with 3 frames, channel 1 begins at index 3.
        float* out = fSamples.data() + c * frames;
        fChannelBounds[c * 2] = out;
        fChannelBounds[c * 2 + 1] = out + frames;
        for (size_t f = 0; f < frames; ++f)
            out[f] = iInterleaved[f * channels + c];
    }

    // Normalise by the largest magnitude. Silence (or no samples) stays as it
    // is: dividing by a zero peak would fill the data with inf and NaN.
    float peak = 0.0f;
    for (const float sample : fSamples)
        peak = std::max(peak, std::fabs(sample));
    if (peak > 0.0f)
    {
        // One gain for all channels keeps their balance. Quiet data is raised too: a peak of 0.379
        // gives a gain of 2.
        const float gain = kSampleDataPeak / peak;
        for (float& sample : fSamples)
            sample *= gain;
    }
}

std::shared_ptr<cPevrelSampleData> cPevrelSampleData::makeEdited(const cPevrelSampleData& iSource,
                                                                 const tEdit& iEdit)
{
    std::shared_ptr<cPevrelSampleData> copy(new cPevrelSampleData());
    copy->fSamples = iSource.fSamples;
    copy->fNumFrames = iSource.fNumFrames;
    copy->fNumChannels = iSource.fNumChannels;
    copy->fSampleRate = iSource.fSampleRate;
    const size_t frames = static_cast<size_t>(copy->fNumFrames);
    // The bounds are computed anew, since copied pointers would lead into the source's samples.
    copy->fChannelBounds.resize(static_cast<size_t>(copy->fNumChannels) * 2);
    for (int c = 0; c < copy->fNumChannels; ++c)
    {
        float* samples = copy->fSamples.data() + static_cast<size_t>(c) * frames;
        copy->fChannelBounds[static_cast<size_t>(c) * 2] = samples;
        copy->fChannelBounds[static_cast<size_t>(c) * 2 + 1] = samples + frames;
        // Without an edit the result is a plain copy, and the samples are not checked.
        if (iEdit)
        {
            iEdit(c, samples, copy->fNumFrames);
            // Edited data is played as loaded data is, and held to the same
            // rule: what is no finite number becomes 0.
            TakAudioFiles::zeroNonFiniteSamples(samples, frames);
        }
    }
    return copy;
}

const float* cPevrelSampleData::getChannelBegin(int iChannel) const
{
    // Guards the index into the bounds; with no channels, every index gives null.
    if (iChannel < 0 || iChannel >= fNumChannels)
        return nullptr;
    return fChannelBounds[static_cast<size_t>(iChannel) * 2];
}

const float* cPevrelSampleData::getChannelEnd(int iChannel) const
{
    if (iChannel < 0 || iChannel >= fNumChannels)
        return nullptr;
    return fChannelBounds[static_cast<size_t>(iChannel) * 2 + 1];
}

std::shared_ptr<iUserResourceBase> createSampleDataResource(size_t iSize, const uint8_t* iData, const std::string&,
                                                            const std::string&, int64_t& oBytes)
{
    std::vector<float> interleaved;
    int channels = 0;
    int sampleRate = 0;
    parseWav(iSize, iData, interleaved, &channels, &sampleRate);

    auto data = std::make_shared<cPevrelSampleData>(interleaved.data(), interleaved.size(), channels, sampleRate);
    // Set only after parsing and building have succeeded. Three stereo frames count as 24 bytes.
    oBytes = data->getSampleBytes();
    return data;
}
