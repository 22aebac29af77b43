/*
 * Squares off peaks with a cubic soft clip between two gains derived from a threshold in decibels,
 * and meters the incoming power. Each batch that is switched on first settles its gains, either
 * per frame while the threshold glides or from a cached pair, then shapes the samples. The loudest
 * squared sample drives a follower held across batches, which a silent batch lets decay. prepare
 * sets the follower's decay for the sample rate.
 */
#include "Effects/LimiterBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

cLimiterBlock::cLimiterBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue != 0.0f; });
    // -10 to +10 dB; far beyond, the gains overflow to 0 and infinity.
    bindFloatParam(fThreshold, iInfo, "Threshold", 0.5f, Model::kUnitRange);
    glideSetting(fThresholdGlide, fThreshold);
    bindFloatKey(fSaturation, iInfo, "Saturation", 0.0f, true);
    fGuiWindowIsOpen.bind(iInfo.fModel, findOrCreateKey(store, "GuiWindowIsOpen", 0.0f, false),
                          iInfo.fSecondObserverHandle);
}

void cLimiterBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    fFollower = 0.0f;
    // The follower moves once a batch, so its factor follows the batch's duration: 0.975 at 44100
    // Hz, about 0.987 at 88200 Hz.
    fDecay = static_cast<float>(std::pow(0.975, 44100.0 / static_cast<double>(iSampleRate)));
    fOneMinusDecay = 1.0f - fDecay;
    fBatchCounter = 0;
}

void cLimiterBlock::gainsOfThreshold(float iThreshold, float& oInputGain, float& oOutputGain)
{
    const float a = (iThreshold - 0.5f) * 20.0f;
    // The two gains multiply to 0.72538453 whatever the threshold. For 0.75, a is 5 dB, giving
    // about 0.408 in and 1.778 out.
    oInputGain = static_cast<float>(std::pow(10.0, static_cast<double>(a * -0.05f))) * 0.72538453f;
    oOutputGain = static_cast<float>(std::pow(10.0, static_cast<double>(a * 0.05f)));
}

void cLimiterBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
        return;
    // A threshold that moves has gains of its own at every frame.
    const cSettingGlide& threshold = fThresholdGlide;
    float inputGains[kBatchFrames];
    float outputGains[kBatchFrames];
    if (threshold.movesInBatch())
    {
        for (int k = 0; k < kBatchFrames; ++k)
            gainsOfThreshold(threshold.at(k), inputGains[k], outputGains[k]);
        // The last frame's gains are kept with the threshold, so a still batch at that value needs
        // no new powers.
        fInputGain = inputGains[kBatchFrames - 1];
        fOutputGain = outputGains[kBatchFrames - 1];
        fGainsThreshold = threshold.getValue();
    }
    else
    {
        // Written as a negated equality so the initial NaN, equal to nothing, forces the first
        // computation.
        if (!(threshold.getValue() == fGainsThreshold))
        {
            gainsOfThreshold(threshold.getValue(), fInputGain, fOutputGain);
            fGainsThreshold = threshold.getValue();
        }
        std::fill_n(inputGains, kBatchFrames, fInputGain);
        std::fill_n(outputGains, kBatchFrames, fOutputGain);
    }

    float peak = 0.0f;
    if (!ioBatch.isSilent())
    {
        ioBatch.applyGain();
        const int channels = std::min(fChannelCount, ioBatch.getChannelCount());
        for (int c = 0; c < channels; ++c)
        {
            float* samples = ioBatch.channel(c);
            for (int k = 0; k < kBatchFrames; ++k)
            {
                const float x = samples[k];
                // Squared before the input gain, so the meter shows incoming power whatever the
                // threshold.
                peak = std::max(peak, x * x);
                // Adding and removing 8 rounds to its grid and drops denormals.
                float y = (x * inputGains[k] + 8.0f) - 8.0f;
                y = std::clamp(y, -1.0f, 1.0f);
                samples[k] = (y * y * y * -0.54f + 1.54f * y) * outputGains[k];
            }
        }
    }

    if (peak > fFollower)
        fFollower = peak;
    else
        fFollower = fFollower * fDecay + peak * fOneMinusDecay;

    fBatchCounter = (fBatchCounter + 1) % 16;
    if (fBatchCounter == 0 && fGuiWindowIsOpen.get() != 0.0f)
    {
        // The floor keeps log10 away from zero. A follower of 0.5 is about -3 dB and reads about
        // 0.5.
        const float level = fFollower > 2.5e-10f ? 10.0f * std::log10(fFollower) : -96.0f;
        fSaturation.set(std::clamp(level * 0.16666667f + 1.0f, 0.0f, 1.0f));
    }
}

std::shared_ptr<iBlock> createLimiterBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cLimiterBlock>("Block::createLimiterBlock", iInfo);
}

} // namespace Block
