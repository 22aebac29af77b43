/*
 * Modulates audio batches in volume, low-pass cutoff and stereo position with two oscillators of
 * one shape, the second at half the pace of the first. For each batch processFilter sets shape and
 * rate, fills a buffer of oscillator values, scales the volume, filters if enabled, then fills the
 * second buffer and pans. Smoothers and the previous depths carry over between batches so that
 * settings glide. The rate is free or follows the host's beat, and the filter's memory is the one
 * part that sounds on after the input stops.
 */
#include "Effects/TremoloBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/EffectHelpers.h"

namespace Block {

namespace {

constexpr float kLn1000 = 6.9077554f;

/// The depth of sample k of a batch ramped from the previous batch's depth.
inline float rampedDepth(float iPrevious, float iDepth, int iFrame)
{
    // Frame 0 has the previous depth, and the new one is reached at frame 0 of the next batch, so
    // neighbouring batches join without a step.
    return iDepth == iPrevious ? iDepth
                               : iPrevious + (iDepth - iPrevious) * static_cast<float>(iFrame) * kInverseBatchFrames;
}

inline float slew(cSlewLimiter& ioLimiter, float iTarget)
{
    ioLimiter.process(&ioLimiter.fValue, iTarget);
    // The limiters work at 16384 times the setting, the scale prepare uses for their steps; the
    // division undoes it.
    return ioLimiter.fValue / 16384.0f;
}

} // namespace

cTremoloBlock::cTremoloBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fTempoSync(iInfo.fModel)
{
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    // Negated so that 0.5 and above count as on, and NaN does too.
    fadeSwitch(fEnable, [](float iValue) { return !(iValue < 0.5f); });
    bindFloatParam(fRate, iInfo, "Rate", 0.4f);
    bindFloatParam(fShape, iInfo, "Shape", 0.0f);
    bindFloatParam(fShapeInvert, iInfo, "ShapeInvert", 0.0f);
    bindFloatParam(fTempoSyncOn, iInfo, "TempoSync", 0.0f);
    bindFloatParam(fDepth, iInfo, "Depth", 0.5f);
    bindFloatParam(fXMod2Depth, iInfo, "XMod2Depth", 0.6f);
    bindFloatParam(fFilterEnable, iInfo, "FilterEnable", 0.0f);
    bindFloatParam(fFilterCutoff, iInfo, "FilterCutoff", 0.46875f);
    bindFloatParam(fFilterDepth, iInfo, "FilterDepth", 0.6f);
    bindFloatParam(fXMod2FilterCutoff, iInfo, "XMod2FilterCutoff", 0.5f);
    bindFloatParam(fXMod2FilterDepth, iInfo, "XMod2FilterDepth", 0.8f);
    bindFloatParam(fPannerDepth, iInfo, "PannerDepth", 0.0f);
    bindFloatParam(fXMod2PannerDepth, iInfo, "XMod2PannerDepth", 0.5f);
    bindXMod(fXMod, iInfo);
}

void cTremoloBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    const float p = 1.0f / iSampleRate;
    // No real frequency is negative, so the next batch recomputes both increments with the new
    // sample period.
    fStoredRate = -1.0f;
    fSamplePeriod = p;
    fLfos[0].fPeriod = p;
    // Half the period at the same frequency gives half the increment: the panner makes one cycle
    // while the tremolo makes two.
    fLfos[1].fPeriod = 1.0f / (2.0f * iSampleRate);
    for (cRampSmoother* smoother : {&fDepthSmoother, &fPannerSmoother})
    {
        smoother->fSteps = truncateToInt(iSampleRate * 0.03f * kInverseBatchFrames);
        smoother->fMaxStep = 2205.0f * p;
    }
    // In order: cutoff, filter depth, swept cutoff, resonance. The depth limiter runs once a batch
    // and the others once a sample, hence its larger step.
    const float steps[4] = {8.82f * p * 16384.0f, 564.48f * p * 16384.0f, 441.0f * p * 16384.0f,
                            441.0f * p * 16384.0f};
    for (int i = 0; i < 4; ++i)
    {
        fLimiters[i].fThreshold = 0.016384f;
        fLimiters[i].fMaxStep = steps[i];
        fLimiters[i].fRate = 1.0f - std::exp(-3.1415927f * 10.0f * steps[i]);
    }
    fLfoStates[0] = fLfoStates[1] = 0.0f;
    fLfoSmoothers[0].setFrequency(88.2f * p);
    fLfoSmoothers[1].setFrequency(44.1f * p);
    fTempoSync.fSamplePeriod = 1.0 / static_cast<double>(iSampleRate);
}

void cTremoloBlock::reset()
{
    if (!fInitialised)
        return;
    restartSmoothers();
    // Each frequency step of the filter starts from the damping of the one
    // before: after a sleep the steps start afresh, as at the first batch,
    // not from the settings the block slept with. Switched on again, during
    // sound or after a sleep it spent switched off with its filter's tail
    // kept, they go on from where they stood, and so does that tail.
    if (sleptBatches() > 0)
        fFilterCoeffs = cSVFCoeffs();
}

void cTremoloBlock::restartSmoothers()
{
    fDepthSmoother.fPosition = -1;
    fPannerSmoother.fPosition = -1;
    for (cSlewLimiter& limiter : fLimiters)
        limiter.fFirstCall = 1;
}

// Filter memory and tail count go together: a count left behind would ring out a filter that holds
// nothing. Oscillators and smoothers hold no sound and are left alone.
bool cTremoloBlock::clearSignal()
{
    fFilterStates[0] = fFilterStates[1] = cSVFState();
    fTailCount = 0;
    return true;
}

void cTremoloBlock::updateShapeAndRate(tTick iTick)
{
    const float shape = fShape.get();
    const float invert = fShapeInvert.get();
    if (shape != fStoredShape || invert != fStoredInvert)
    {
        fStoredShape = shape;
        fStoredInvert = invert;
        fShapeIndex = truncateToInt(shape);
        // An index outside 0 .. 3 keeps the shape set before.
        if (fShapeIndex >= 0 && fShapeIndex <= 3)
            fLfos[0].fShape = lfoShapeForIndex(fShapeIndex, invert >= 0.5f, lfoRandomHold);
        fLfos[1].fShape = fLfos[0].fShape;
    }

    float frequency = 0.0f;
    if (fTempoSyncOn.get() < 0.5f)
    {
        frequency = fRate.get() * 11.99f + 0.01f;
    }
    else
    {
        const double position = fTempoSync.advanceBatch(iTick);
        // Synced, fRate is the length of a cycle and the phase is set anew each batch, so it
        // cannot drift from the beat. At position 2.75 and a rate of 0.5 there are 5.5 cycles: the
        // phases are 0.5 and, at half pace, 0.75. The minimum keeps the division away from 0.
        const float bars = std::max(fRate.get(), 0.01f);
        const double cycles = position / static_cast<double>(bars);
        fLfos[0].setPhase(static_cast<float>(cycles - std::floor(cycles)));
        const double halfCycles = cycles * 0.5;
        fLfos[1].setPhase(static_cast<float>(halfCycles - std::floor(halfCycles)));
        frequency = static_cast<float>(fTempoSync.fBarRate) / bars;
    }
    if (frequency != fStoredRate)
    {
        fStoredRate = frequency;
        for (cLfo& lfo : fLfos)
        {
            lfo.fFrequency = frequency;
            lfo.fIncrement = frequency * lfo.fPeriod;
        }
    }

    // Woken on the host's beat, a stepped shape's glide stands where it
    // would have stood after the beats slept through.
    if (fTempoSyncOn.get() >= 0.5f && fTempoSync.fMissedBatches > 0 && fShapeIndex != 0 && fShapeIndex != 1)
    {
        // The second LFO is set on the beat at half the clock's rate.
        const double cyclesPerBatch = kBatchFrames * fTempoSync.fSamplePeriod * fTempoSync.fBarRate /
                                      static_cast<double>(std::max(fRate.get(), 0.01f));
        for (int i = 0; i < 2; ++i)
            replaySmoothedLfo(fLfos[i], i == 0 ? cyclesPerBatch : cyclesPerBatch * 0.5, fLfoSmoothers[i],
                              fLfoStates[i], [](float iValue) { return iValue; });
    }
}

// Moves the oscillator on by a whole batch, so it must run once per batch for each, even when the
// stage that uses the values is at depth 0.
void cTremoloBlock::fillLfoValues(cLfo& ioLfo, float& ioState, const cOnePoleCoeffs& iSmoother, float* oValues)
{
    if (fShapeIndex == 0 || fShapeIndex == 1)
    {
        for (int k = 0; k < kBatchFrames; ++k)
            oValues[k] = oscillatorTick(ioLfo);
        return;
    }
    // Stepped shapes are rounded off so their jumps do not click.
    for (int k = 0; k < kBatchFrames; ++k)
        oValues[k] = iSmoother.lowPass(oscillatorTick(ioLfo), ioState);
}

void cTremoloBlock::applyTremolo(cAudioBatchBuffer& ioBatch, int iChannels, float iXMod)
{
    float depth = 0.0f;
    // Halved because the gain is 1 - d + d * value: at full depth d is 0.5, and a value of 1 gives
    // gain 1 while -1 gives silence.
    fDepthSmoother.process(&depth, applyModulation(fDepth.get(), iXMod, fXMod2Depth.get()) * 0.5f);
    // The previous depth is tested too, so that a depth just gone to 0 still gets one batch to
    // ramp down.
    if (!(depth > 0.0f || fPreviousDepth > 0.0f))
    {
        fPreviousDepth = 0.0f;
        return;
    }
    const float* values = fLfoValues[0];
    for (int k = 0; k < kBatchFrames; ++k)
    {
        const float d = rampedDepth(fPreviousDepth, depth, k);
        const float g = d * values[k] + (1.0f - d);
        for (int c = 0; c < iChannels; ++c)
            ioBatch.channel(c)[k] *= g;
    }
    fPreviousDepth = depth;
}

void cTremoloBlock::applyFilter(cAudioBatchBuffer& ioBatch, int iChannels, float iXMod)
{
    const float cutoff = applyModulation(fFilterCutoff.get(), iXMod, fXMod2FilterCutoff.get());
    const float filterDepth = slew(fLimiters[1], applyModulation(fFilterDepth.get(), iXMod, fXMod2FilterDepth.get()));
    // Depths up to 0.375 give a resonance argument of 1.1, from 0.625 on 0.15, with a straight
    // line between. The sweep is 0 in that middle range and grows to 0.5 at depths 0 and 1; at
    // 0.25, t is 0.5, u is 1/3 and the sweep 0.056.
    const float q = std::clamp((filterDepth - 0.5f) * 4.0f + 0.5f, 0.0f, 1.0f);
    const float resonance = 1.1f - q * 0.95000005f;
    const float t = filterDepth >= 0.5f ? 1.0f - (filterDepth - 0.5f) * 2.0f : filterDepth * 2.0f;
    const float u = std::clamp(1.0f - t * 1.3333334f, 0.0f, 1.0f);
    const float sweep = u * u * 0.5f;
    const float* values = fLfoValues[0];
    for (int k = 0; k < kBatchFrames; ++k)
    {
        const float k0 = slew(fLimiters[0], cutoff);
        // A value of 1 leaves the cutoff alone; -1 at the full sweep of 0.5 takes it to 0. The
        // next line maps 0 .. 1 to 20 Hz .. 20 kHz, 0.5 giving about 632 Hz, in cycles per sample.
        const float km = slew(fLimiters[2], (1.0f - (1.0f - values[k]) * sweep) * k0);
        const float frequency = 20.0f * std::exp(km * kLn1000) * fSamplePeriod;
        fFilterCoeffs.setFrequencyAndQ(frequency, slew(fLimiters[3], resonance));
        // The filter's memory keeps its input held within the bound: a huge
        // sample kept it far out of range for seconds, or overflowed it.
        for (int c = 0; c < iChannels; ++c)
        {
            float& sample = ioBatch.channel(c)[k];
            sample = fFilterStates[c].processLowPass(fFilterCoeffs, keptLevel(sample));
        }
    }
}

void cTremoloBlock::applyPanner(cAudioBatchBuffer& ioBatch, int iChannels, float iXMod)
{
    float depth = 0.0f;
    fPannerSmoother.process(&depth, applyModulation(fPannerDepth.get(), iXMod, fXMod2PannerDepth.get()));
    if (!(depth > 0.0f || fPreviousPanDepth > 0.0f))
    {
        fPreviousPanDepth = 0.0f;
        return;
    }
    // Without two channels nothing is panned, yet the depth below is still kept for the next ramp.
    if (iChannels == 2)
    {
        const float* values = fLfoValues[1];
        float* left = ioBatch.channel(0);
        float* right = ioBatch.channel(1);
        for (int k = 0; k < kBatchFrames; ++k)
        {
            const float w = rampedDepth(fPreviousPanDepth, depth, k) * values[k];
            // At w = 0 both gains are 1; at w = 1 the left is 0 and the right 4/3, and at -1 the
            // reverse.
            left[k] *= 1.3333334f - (1.0f + w) * (1.0f + w) * 0.33333334f;
            right[k] *= 1.3333334f - (1.0f - w) * (1.0f - w) * 0.33333334f;
        }
    }
    fPreviousPanDepth = depth;
}

void cTremoloBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
    {
        // Makes the next batch after switching on start from phase 0 with fresh smoothers.
        fInitialised = false;
        return;
    }
    if (!fInitialised)
    {
        fInitialised = true;
        for (int i = 0; i < 2; ++i)
        {
            fLfos[i].fPhase = 0.0f;
            fLfoStates[i] = 0.0f;
        }
        restartSmoothers();
    }
    // The filter's memory rings out over silence: at least a batch, then on
    // while the output sounds. The other stages only scale the input.
    if (!startBatchOrRingOut(ioBatch, fTailCount, false,
                             [this] { return fFilterEnable.get() > 0.5f ? kBatchFrames : 0; }))
    {
        // Over silence the phases stay at 0, so with a free rate the next sound meets the start of
        // a cycle.
        fLfos[0].fPhase = 0.0f;
        fLfos[1].fPhase = 0.0f;
        return;
    }
    const int channels = std::min(fChannelCount, ioBatch.getChannelCount());

    // Has to come before the values are filled, as it sets the phases and increments they are made
    // from.
    updateShapeAndRate(ioBatch.getTick());
    const float xMod = fXMod.get();
    fillLfoValues(fLfos[0], fLfoStates[0], fLfoSmoothers[0], fLfoValues[0]);
    applyTremolo(ioBatch, channels, xMod);
    const bool filtered = fFilterEnable.get() > 0.5f;
    if (filtered)
        applyFilter(ioBatch, channels, xMod);
    fillLfoValues(fLfos[1], fLfoStates[1], fLfoSmoothers[1], fLfoValues[1]);
    applyPanner(ioBatch, channels, xMod);
    if (filtered)
        ringOnWhileAudible(ioBatch, channels, fTailCount);
}

std::shared_ptr<iBlock> createTremoloBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cTremoloBlock>("Block::createTremoloBlock", iInfo);
}

} // namespace Block
