/*
 * Covers a switch made elsewhere with one batch of ramp and a fade-in, steered by two flags.
 * objectChanged only raises fPending; the next processFilter call turns it into the ramp and hands
 * over to fFadingIn. Later batches of sound scale the input up and record what the next trigger
 * needs: the last output sample of each channel and a peak level published at intervals. Silence
 * ends the fade and clears the level, so a trigger during silence does nothing.
 */
#include "BlockSystem/Blocks/ClickFixBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

cClickFixBlock::cClickFixBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    const std::string key = iInfo.fArguments.empty() ? std::string("GlobalClickFix") : iInfo.fArguments;
    fTriggerId = findOrCreateKey(store, key, 0.0f, false);
    listenToModel(fTriggerId, 0, this);
}

void cClickFixBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // Gain added per frame: at 48000 Hz it is 1 / 4800, so the fade takes about 4800 frames.
    fFadeInStep = 1.0f / (iSampleRate * 0.1f);
    std::fill_n(fLastOutput, kMaxChannels, 0.0f);
    fIntervalFrames = truncateToInt(iSampleRate * 27.0f * 0.001f);
}

void cClickFixBlock::objectChanged(int32_t iObjectId, int32_t)
{
    // A change during the fade-in is ignored, so repeated triggers cannot restart the ramp; at a
    // published peak of 0.001 or less there is too little sound to cover.
    if (iObjectId == fTriggerId && !fFadingIn && fPublishedPeak > 0.001f)
        fPending = true;
}

void cClickFixBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    const int channels = std::min(ioBatch.getChannelCount(), kMaxChannels);
    if (fPending)
    {
        // The input of this batch is dropped: a straight ramp from the last
        // sample heard towards 0 takes its place.
        for (int c = 0; c < channels; ++c)
        {
            float* samples = ioBatch.channel(c);
            const float last = fLastOutput[c];
            // Frame 0 repeats the last sample in full, and the final frame ends one step above 0.
            for (int k = 0; k < kBatchFrames; ++k)
                samples[k] = static_cast<float>(kBatchFrames - k) * last * kInverseBatchFrames;
        }
        // fLastOutput already includes the lazy gain, so the ramp goes out at unity.
        ioBatch.setGain(1.0f);
        fFadeInGain = 0.0f;
        fPending = false;
        fFadingIn = true;
        return;
    }
    if (ioBatch.isSilent())
    {
        fFadingIn = false;
        fRunningPeak = 0.0f;
        fPublishedPeak = 0.0f;
        fFrameCounter = 0;
        return;
    }
    if (fFadingIn)
    {
        // The ramp's steps first, up to the frame that reaches full gain;
        // then every channel is scaled by them.
        float gains[kBatchFrames];
        int frames = 0;
        while (frames < kBatchFrames)
        {
            gains[frames++] = fFadeInGain;
            fFadeInGain += fFadeInStep;
            if (fFadeInGain >= 1.0f)
            {
                fFadingIn = false;
                break;
            }
        }
        for (int c = 0; c < channels; ++c)
        {
            float* samples = ioBatch.channel(c);
            for (int k = 0; k < frames; ++k)
                samples[k] *= gains[k];
        }
    }

    const float gain = ioBatch.getGain();
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* samples = ioBatch.channel(c);
        // Read after the fade-in scaling and with the lazy gain applied, so a later ramp starts at
        // the level that was passed on.
        fLastOutput[c] = gain * samples[kBatchFrames - 1];
        for (int k = 0; k < kBatchFrames - 4; k += 4)
            peak = std::max(peak, std::fabs(samples[k]));
    }
    // A negative lazy gain is a polarity flip, not a lower level.
    const float level = peak * std::fabs(gain);
    if (level > fRunningPeak)
        fRunningPeak = level;
    fFrameCounter += kBatchFrames;
    // Published only once the count passes the interval (about 1296 frames at 48000 Hz), so a
    // trigger is judged by the last finished window.
    if (fFrameCounter > fIntervalFrames)
    {
        fPublishedPeak = fRunningPeak;
        fRunningPeak = 0.0f;
        fFrameCounter = 0;
    }
}

std::shared_ptr<iBlock> createClickFixBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cClickFixBlock>("Block::createClickFixBlock", iInfo);
}

} // namespace Block
