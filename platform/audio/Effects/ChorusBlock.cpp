#include "Effects/ChorusBlock.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/EffectHelpers.h"

namespace Block {

namespace {

constexpr float kChorusPi = 3.1415927f;

/// The most the sweep's depth moves in a batch, in samples of delay: the
/// depth range at 44.1 kHz (10 ms) over 64 batches, at every rate. While
/// the depth moves, the voices' pitch bends by its speed in samples a frame
/// (441 / 4096 at most): the range over 64 batches at the block's own rate
/// bent it 4.35 times as far at 192 kHz, well beyond the sweep's own bend.
constexpr float kDepthStepPerBatch = 44100.0f * 0.01f * kInverseBatchFrames;

/// The share of an odd voice count's channel weights at a stereo width.
float oddWeightingOfWidth(float iWidth)
{
    return iWidth != 0.0f ? 1.0f : 0.0f;
}

} // namespace

cChorusBlock::cChorusBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    fadeSwitch(fEnable, [](float iValue) { return !(iValue < 0.5f); });
    bindFloatParam(fVoices, iInfo, "Voices", 5.0f);
    bindFloatParam(fRate, iInfo, "Rate", 0.5f);
    bindFloatParam(fDepth, iInfo, "Depth", 0.5f);
    bindFloatParam(fMix, iInfo, "Mix", 0.5f);
    bindFloatParam(fXMod2Mix, iInfo, "XMod2Mix", 0.0f);
    bindFloatParam(fFilterLo, iInfo, "FilterLo", 0.0f);
    bindFloatParam(fFilterHi, iInfo, "FilterHi", 1.0f);
    glideSetting(fFilterLoGlide, fFilterLo);
    glideSetting(fFilterHiGlide, fFilterHi);
    bindFloatParam(fAlternate, iInfo, "Alternate", 0.0f);
    bindFloatParam(fStereoWidth, iInfo, "StereoWidth", 0.5f);
    glideSetting(fStereoWidthGlide, fStereoWidth);
    glideSetting(fOddWeightingGlide, fStereoWidth, oddWeightingOfWidth);
    bindXMod(fXMod, iInfo);
}

void cChorusBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    fStoredRate = -1.0f;
    fStoredDepth = -1.0f;
    fSamplePeriod = 1.0f / iSampleRate;
    fDepthRange = iSampleRate * 0.01f;
    fCentreDelay = iSampleRate * 0.013f;
    // The cubic read reaches two samples past the longest delay.
    const int longest = truncateToInt(iSampleRate * 0.01f + iSampleRate * 0.013f);
    for (sChannel& channel : fChannels)
    {
        channel.fRing.resize(static_cast<uint32_t>(std::max(longest, 0)) + 3u);
        channel.fWrite = 0;
    }
    for (cLfo& lfo : fLfos)
    {
        lfo.fShape = lfoSine;
        lfo.fPeriod = fSamplePeriod;
    }
    fCuts.prepareFades(iSampleRate);
    fGainSmoother.setFrequency(20.0f / (iSampleRate * 0.5f));
    const float step = kDepthStepPerBatch * 16384.0f;
    fDepthLimiter.fMaxStep = step;
    fDepthLimiter.fRate = 1.0f - std::exp(-kChorusPi * 20.0f * step);
    fDepthLimiter.fThreshold = 0.016384f;
}

void cChorusBlock::reset()
{
    if (!fInitialised)
        return;
    fDepthLimiter.fFirstCall = 1;
    fSleptBatches = sleptBatches();
}

float cChorusBlock::depthCurve(float iDepth, float iDepthRange)
{
    return 0.1f * iDepth / (1.0f - 0.8f * iDepth - 0.1f) * iDepthRange;
}

float cChorusBlock::rateCurve(float iRate)
{
    const float hz = 32.0f * (0.0390625f * iRate) / (1.0f - 0.921875f * iRate - 0.0390625f);
    // Past the curve's pole (just above 1) the value is negative or not finite.
    return hz >= 0.1f ? hz : 0.1f;
}

void cChorusBlock::updateVoices()
{
    const bool alternate = fAlternate.get() >= 0.5f;
    if (alternate != fAlternateOn)
    {
        fAlternateOn = alternate;
        fStoredVoices = -1.0f;
    }
    const float voices = fVoices.get();
    if (voices == fStoredVoices)
        return;
    fStoredVoices = voices;
    fVoiceCount = static_cast<unsigned>(std::clamp(truncateToInt(std::clamp(voices + 0.5f, 1.0f, 8.0f)), 1, 8));
    for (sChannel& channel : fChannels)
    {
        std::fill_n(channel.fRing.fStorage, channel.fRing.getSize(), 0.0f);
        channel.fHighPassX1 = 0.0f;
        channel.fHighPassY1 = 0.0f;
    }
    for (unsigned i = 0; i < fVoiceCount; ++i)
        fLfos[i].setPhase(fAlternateOn ? 0.0f : static_cast<float>(i) / static_cast<float>(fVoiceCount));
    fStoredMix = fStoredDepth = fStoredRate = fStoredWidth = -1.0f;
    fCuts.forget();
}

void cChorusBlock::updateMixAndWidth()
{
    // The law is defined from dry (0) to wet (1); outside it the gains
    // would not be finite and would stay so in the smoothed states.
    const float mix = std::clamp(applyModulation(fMix.get(), fXMod.get(), fXMod2Mix.get()), 0.0f, 1.0f);
    if (mix != fStoredMix && !std::isnan(mix))
    {
        fStoredMix = mix;
        const float c = std::cos(mix * kChorusPi / 2.0f);
        const float s = std::sin(mix * kChorusPi / 2.0f);
        const float k = std::pow(10.0f, -0.5f * std::log10(c + static_cast<float>(fVoiceCount) * s));
        fDryGain = c * k;
        fWetGain = s * k;
    }

    // A width gliding spreads the voices frame by frame (processSamples),
    // to or from 0 too; the batch after its glide takes the width it stands at.
    const float width = fStereoWidthGlide.getValue();
    const bool moves = widthMoves();
    if (width == fStoredWidth && !moves)
        return;
    fStoredWidth = moves ? -1.0f : width;
    fStereo = (width != 0.0f || moves) && fChannelCount == 2;
    if (fStereo && !moves)
        setVoiceGains(width, fOddWeightingGlide.getValue());
}

void cChorusBlock::setVoiceGains(float iWidth, float iOddWeighting)
{
    const float p = 1.0f - iWidth;
    const float q = 1.0f + 0.35f * iWidth;
    const bool odd = (fVoiceCount & 1u) != 0;
    // Weighted in full (iOddWeighting 1) exactly as ever.
    const float k1 = odd ? std::lerp(1.0f, 1.08f, iOddWeighting) : 1.0f;
    const float k2 = odd ? std::lerp(1.0f, 0.84f, iOddWeighting) : 1.0f;
    for (unsigned j = 0; j < fVoiceCount / 2; ++j)
    {
        fVoiceGains[2 * j][0] = k1 * p;
        fVoiceGains[2 * j][1] = k2 * q;
        fVoiceGains[2 * j + 1][0] = k1 * q;
        fVoiceGains[2 * j + 1][1] = k2 * p;
    }
    if (odd)
    {
        fVoiceGains[fVoiceCount - 1][0] = k1 * p;
        fVoiceGains[fVoiceCount - 1][1] = k2 * q;
    }
}

float cChorusBlock::updateDepthAndRate()
{
    const float depth = fDepth.get();
    if (depth != fStoredDepth)
    {
        fStoredDepth = depth;
        // Kept to the range the ring is sized for, whatever the curve gives.
        const float samples = depthCurve(depth, fDepthRange);
        fDepthInSamples = samples >= 0.0f ? std::min(samples, fDepthRange) : 0.0f;
    }
    fDepthLimiter.process(&fDepthLimiter.fValue, fDepthInSamples);
    const float limited = fDepthLimiter.fValue / 16384.0f;

    const float rate = fRate.get();
    if (rate != fStoredRate)
    {
        fStoredRate = rate;
        const float hz = rateCurve(rate);
        for (unsigned i = 0; i < fVoiceCount; ++i)
        {
            cLfo& lfo = fLfos[i];
            lfo.fFrequency = fAlternateOn ? hz / static_cast<float>(1u << i) : hz;
            lfo.fIncrement = lfo.fFrequency * lfo.fPeriod;
        }
    }
    return limited;
}

float cChorusBlock::filterAndStore(sChannel& ioChannel, float iInput)
{
    // Held within the bound: the voices' sum of a huge sample would
    // overflow to infinity for as long as the ring holds it.
    float y = keptLevel(iInput);
    // A cut that goes on while its position glides starts as if it had
    // passed its input unchanged, not from what it held when it last ran;
    // one that goes off fades out.
    if (fCuts.highRuns())
    {
        if (fCuts.fHighStarts)
            ioChannel.fLowPass = y;
        y = fCuts.fHighFade.passed(y, fCuts.fHighCut.lowPass(y, ioChannel.fLowPass));
    }
    if (fCuts.lowRuns())
    {
        if (fCuts.fLowStarts)
            ioChannel.fHighPassX1 = ioChannel.fHighPassY1 = y;
        y = fCuts.fLowFade.passed(y, fCuts.fLowCut.highPass(y, ioChannel.fHighPassX1, ioChannel.fHighPassY1));
    }
    ioChannel.fWrite = (ioChannel.fWrite + 1) & ioChannel.fRing.fMask;
    ioChannel.fRing.fStorage[ioChannel.fWrite] = y;
    return y;
}

float cChorusBlock::readVoice(sChannel& ioChannel, float iDelay)
{
    const int whole = static_cast<int>(iDelay);
    const float fraction = iDelay - static_cast<float>(whole);
    const int32_t at = ioChannel.fWrite - whole;
    cPow2RingBuffer& ring = ioChannel.fRing;
    return interpolateCubic(fraction, ring.at(at + 1), ring.at(at), ring.at(at - 1), ring.at(at - 2));
}

void cChorusBlock::processSamples(cAudioBatchBuffer& ioBatch, int iChannels, float iDepth)
{
    const float depthStep = (fPreviousDepth - iDepth) * kInverseBatchFrames;
    const bool stereo = fStereo && iChannels == 2;
    const bool widthMoving = widthMoves();
    float rampedDepth = iDepth;
    const bool cutsMove = fFilterLoGlide.movesInBatch() || fFilterHiGlide.movesInBatch();
    for (int k = 0; k < kBatchFrames; ++k)
    {
        if (cutsMove)
            fCuts.glide(fFilterLoGlide.at(k), fFilterHiGlide.at(k), fSampleRate);
        fCuts.startFrame();
        const int r = kBatchFrames - 1 - k;
        if ((r & 1) != 0)
        {
            // Gains and depth move at half the sample rate.
            rampedDepth = iDepth + static_cast<float>(r) * depthStep;
            fWetState = fGainSmoother.lowPass(fWetGain, fWetState);
            fDryState = fGainSmoother.lowPass(fDryGain, fDryState);
        }
        for (unsigned i = 0; i < fVoiceCount; ++i)
            fDelays[i] = oscillatorTick(fLfos[i]) * rampedDepth + fCentreDelay;

        if (stereo)
        {
            if (widthMoving)
                setVoiceGains(fStereoWidthGlide.at(k), fOddWeightingGlide.at(k));
            float* left = ioBatch.channel(0);
            float* right = ioBatch.channel(1);
            filterAndStore(fChannels[0], left[k]);
            filterAndStore(fChannels[1], right[k]);
            fCuts.endFrame();
            float wetLeft = 0.0f;
            float wetRight = 0.0f;
            for (unsigned i = 0; i < fVoiceCount; ++i)
            {
                wetLeft += readVoice(fChannels[0], fDelays[i]) * fVoiceGains[i][0];
                wetRight += readVoice(fChannels[1], fDelays[i]) * fVoiceGains[i][1];
            }
            left[k] = wetLeft * fWetState + left[k] * fDryState;
            right[k] = wetRight * fWetState + right[k] * fDryState;
            continue;
        }
        for (int c = 0; c < iChannels; ++c)
        {
            float& sample = ioBatch.channel(c)[k];
            const float x = sample;
            filterAndStore(fChannels[c], x);
            float wet = 0.0f;
            for (unsigned i = 0; i < fVoiceCount; ++i)
                wet += readVoice(fChannels[c], fDelays[i]);
            sample = x * fDryState + wet * fWetState;
        }
        fCuts.endFrame();
    }
}

void cChorusBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
    {
        fInitialised = false;
        fSleptBatches = 0;
        return;
    }
    if (!fInitialised)
    {
        fInitialised = true;
        reset();
        // The gains did not move while the block was off.
        fSleptBatches = 0;
        fStoredVoices = -1.0f;
    }
    // Before the depth was ever applied nothing rings on.
    if (!startBatchOrRingOut(ioBatch, fTailCount, false, [this] {
            return fStoredDepth < 0.0f ? 0 : truncateToInt(fDepthInSamples + fCentreDelay);
        }))
        return;
    updateVoices();
    updateMixAndWidth();
    // A block fed all along would have smoothed a mix changed in the tail
    // or during the sleep since (its gains move at half the sample rate).
    if (const int64_t slept = std::exchange(fSleptBatches, 0); slept > 0)
    {
        fGainSmoother.catchUp(fWetGain, fWetState, slept * (kBatchFrames / 2));
        fGainSmoother.catchUp(fDryGain, fDryState, slept * (kBatchFrames / 2));
    }
    const float depth = updateDepthAndRate();
    if (!fFilterLoGlide.movesInBatch() && !fFilterHiGlide.movesInBatch())
        fCuts.update(fFilterLoGlide.getValue(), fFilterHiGlide.getValue(), fSampleRate);
    processSamples(ioBatch, std::min(fChannelCount, ioBatch.getChannelCount()), depth);
    fPreviousDepth = depth;
}

std::shared_ptr<iBlock> createChorusBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cChorusBlock>("Block::createChorusBlock", iInfo);
}

} // namespace Block
