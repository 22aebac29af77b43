/*
 * Degrades audio in two ways: it rounds samples to a coarse grid, and it holds each taken sample
 * for a number of frames to imitate a lower sample rate. For each sounding batch, processFilter
 * takes the base scale and hold period from baseSettings, lets modulate bend both by an LFO and a
 * transient detector, and hands the result to renderFrames. Modulation is worked out once per
 * batch, while the hold counter, held samples, filter states and envelopes carry over between
 * batches. A pause, silent or switched off, marks that state stale, and the next sounding batch
 * clears it before use. prepare must run first, as it derives the coefficients from the sample
 * rate.
 */
#include "Effects/SampleDegraderBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"

namespace Block {

namespace {

// Lets exp compute powers of two: exp(x * kLn2) is 2^x.
constexpr float kLn2 = 0.6931472f;
/// Ratios of envelopes are floored here before their logarithm.
constexpr float kTinyRatio = 1.0e-30f;

/// One detector filter pass (no oversampling); returns the high-pass output.
float detectorStep(const cSVFCoeffs& iCoeffs, cSVFState& ioState, float iInput)
{
    // The order matters: low takes the band of the previous frame, high needs the new low, and
    // band is updated last from the new high.
    ioState.fLow = ioState.fLow + iCoeffs.fF * ioState.fBand;
    ioState.fNotch = iInput - iCoeffs.fQ * ioState.fBand;
    ioState.fHigh = ioState.fNotch - ioState.fLow;
    // Adding and subtracting 0.0001 rounds a vanishing band value to zero, so the decaying filter
    // does not linger in denormal numbers.
    ioState.fBand = ((iCoeffs.fF * ioState.fHigh + ioState.fBand) + 0.0001f) - 0.0001f;
    return ioState.fHigh;
}

// Written so that a NaN period fails the comparison and also yields the maximum.
float limitHold(float iPeriod)
{
    return iPeriod < cSampleDegraderBlock::kMaxHoldFrames ? iPeriod : cSampleDegraderBlock::kMaxHoldFrames;
}

/// s x trunc(w x x), saturating.
float reduce(float iSample, float iScale, float iStep)
{
    // Truncation goes toward zero, so inputs smaller than one grid unit become 0. With scale 128
    // and step 1/128, 0.3 gives 38.4, then 38, then 0.296875.
    return iStep * static_cast<float>(truncateToInt(iScale * iSample));
}

} // namespace

cSampleDegraderBlock::cSampleDegraderBlock(const cConstructInfo& iInfo)
    : abcFilter(iInfo), fModel(iInfo.fModel), fTempo(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    const std::vector<std::string> cells = argumentCells(iInfo.fArguments);
    for (std::size_t i = 0; i + 1 < cells.size(); ++i)
    {
        if (cells[i] != "ch")
            continue;
        // "ch" followed by "in" defers the channel count to the model, where prepare reads it;
        // another cell is taken as the number itself.
        if (cells[i + 1] == "in")
            fNumInChannelsId = store.nameToId("NumInChannels");
        else
            fDetectorChannels = cellToInt(cells[i + 1]);
    }
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue >= 0.5f; });
    bindFloatParam(fBitDepthEnable, iInfo, "BitDepthEnable", 1.0f);
    bindFloatParam(fSampleRateEnable, iInfo, "SampleRateEnable", 1.0f);
    bindFloatParam(fBitDepth, iInfo, "BitDepth", 0.5f);
    bindFloatParam(fHoldRate, iInfo, "SampleRate", 0.5f);
    bindFloatParam(fLfoRate, iInfo, "LfoRate", 0.4f);
    bindFloatParam(fLfoShape, iInfo, "LfoShape", 0.0f);
    bindFloatParam(fLfoShapeInvert, iInfo, "LfoShapeInvert", 0.0f);
    bindFloatParam(fLfoTempoSync, iInfo, "LfoTempoSync", 0.0f);
    bindFloatParam(fLfoDepth, iInfo, "LfoDepth", 0.0f);
    bindFloatParam(fAttackDepth, iInfo, "AttackDepth", 0.5f);
    bindFloatParam(fDecayDepth, iInfo, "DecayDepth", 0.5f);
    fDetectorFilter.fMaxFrequency = 0.45f;
    fDetectorFilter.fDamping = 1.0f;
}

void cSampleDegraderBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    fHeld[0] = fHeld[1] = 0.0f;
    fHoldCounter = 0.0f;
    // No cached base value survives a prepare: the hold period is counted in frames, so it depends
    // on the sample rate.
    fLastBitDepth = -1.0f;
    fLastSampleRate = -1.0f;
    if (fNumInChannelsId >= 0)
        fDetectorChannels = truncateToInt(fModel->getFloat(fNumInChannelsId));
    // The LFO ticks once per batch, so its period is a batch's duration. Its smoother also runs
    // once per batch: with 64 frames, 5644.8 / rate amounts to a cutoff of 88.2 Hz at any sample
    // rate.
    fLfo.fPeriod = kBatchFramesF / iSampleRate;
    fLfoSmoothed = 0.0f;
    fLfoSmoother.setFrequency(5644.8f / iSampleRate);
    fTempo.fSamplePeriod = 1.0 / static_cast<double>(iSampleRate);
    // Per-frame follower coefficients with time constants of 1 s, 1/30 s and 0.8 ms. runDetector
    // compares these speeds with each other.
    fSlowCoeff = std::exp(-1.0f / iSampleRate);
    fMediumCoeff = std::exp(-30.0f / iSampleRate);
    fFastCoeff = std::exp(-1250.0f / iSampleRate);
    fDetectorFilter.setFrequency(3840.0f / iSampleRate);
}

void cSampleDegraderBlock::updateLfo(tTick iTick)
{
    const float shape = fLfoShape.get();
    const float invert = fLfoShapeInvert.get();
    if (shape != fLastShape || invert != fLastInvert)
    {
        fLastShape = shape;
        fLastInvert = invert;
        fShapeIndex = truncateToInt(shape);
        // An index outside 0 to 7 leaves the previous waveform in place.
        if (fShapeIndex >= 0 && fShapeIndex <= 7)
            fLfo.fShape = lfoShapeForIndex(fShapeIndex, invert >= 0.5f, lfoRandomHold);
    }

    float frequency;
    if (fLfoTempoSync.get() >= 0.5f)
    {
        const double bars = fTempo.advanceBatch(iTick);
        float v = fLfoRate.get();
        // The rate serves as bars per cycle here and is a divisor below; the negated test also
        // catches NaN.
        if (!(v > 0.01f))
            v = 0.01f;
        const double t = bars / static_cast<double>(v);
        // The phase is set from the song position in each synced batch, so the LFO cannot drift
        // from the tempo. At bar 3.25 with v = 0.5, t is 6.5 and the phase 0.5.
        fLfo.setPhase(static_cast<float>(t - std::floor(t)));
        frequency = static_cast<float>(fTempo.fBarRate) / v;
    }
    else
        frequency = 11.99f * fLfoRate.get() + 0.01f;
    if (frequency != fLastRate)
    {
        fLastRate = frequency;
        fLfo.fFrequency = frequency;
        // Cycles per batch, not per frame, to match one oscillator tick per batch.
        fLfo.fIncrement = frequency * kBatchFramesF / fSampleRate;
    }
}

// Returns one factor for the whole batch, attackRatio^iAttack * decayRatio^iDecay, computed
// through logarithms. A peak attack ratio of 4 with iAttack 0.5 and iDecay 0 gives 2. Negative
// depths invert the effect.
float cSampleDegraderBlock::runDetector(const cAudioBatchBuffer& iBatch, float iAttack, float iDecay)
{
    const bool both = fDetectorChannels == 2 && fChannelCount >= 2 && iBatch.getChannelCount() >= 2;
    const float* left = iBatch.channel(0);
    const float* right = both ? iBatch.channel(1) : nullptr;
    float attackRatio = 0.0f;
    float decayRatio = 0.0f;
    for (int k = 0; k < kBatchFrames; ++k)
    {
        // The detector's filter and followers keep what they are fed.
        float r = detectorStep(fDetectorFilter, fDetectorState[0], std::fabs(keptLevel(left[k])));
        if (both)
            r = std::max(r, detectorStep(fDetectorFilter, fDetectorState[1], std::fabs(keptLevel(right[k]))));
        // The small offset keeps the envelopes off zero: when the filter puts out nothing, all
        // three settle toward the same value and the ratios toward 1.
        const float u = r + 0.00001f;
        fFast = (1.0f - fFastCoeff) * u + fFastCoeff * fFast;
        fMedium = (1.0f - fMediumCoeff) * u + fMediumCoeff * fMedium;
        fSlow = (1.0f - fSlowCoeff) * u + fSlowCoeff * fSlow;
        // The fast envelope outruns the medium one on an onset, and falls below the slow one as a
        // sound fades. The batch's peak ratios count, so a short transient anywhere in it is
        // noticed.
        attackRatio = std::max(attackRatio, fFast / fMedium);
        decayRatio = std::max(decayRatio, fSlow / fFast);
    }
    // A batch without a positive ratio (envelopes at or below zero after
    // the high-pass) would give log(0) and an infinite factor.
    float exponent = 0.0f;
    if (iDecay != 0.0f)
        exponent += iDecay * std::log(std::max(decayRatio, kTinyRatio));
    if (iAttack != 0.0f)
        exponent += iAttack * std::log(std::max(attackRatio, kTinyRatio));
    const float factor = std::exp(exponent);
    // The negated comparison sends NaN to the lower limit as well.
    if (!(factor >= 1.0f / kMaxDetectorFactor))
        return 1.0f / kMaxDetectorFactor;
    return factor < kMaxDetectorFactor ? factor : kMaxDetectorFactor;
}

void cSampleDegraderBlock::restartDetector()
{
    // The hold restarts with the sound: a count left from before the pause
    // held the zeros of the restart over the first frames of the new sound.
    fHoldCounter = 0.0f;
    fHeld[0] = fHeld[1] = 0.0f;
    fDetectorState[0] = cSVFState();
    fDetectorState[1] = cSVFState();
    // From zero, the first frame reads as a strong attack whatever its level: at 48000 Hz the fast
    // to medium ratio starts near 41.
    fSlow = fMedium = fFast = 0.0f;
    fPaused = false;
}

cSampleDegraderBlock::sDegradeSettings cSampleDegraderBlock::baseSettings()
{
    sDegradeSettings settings;
    settings.fBitsOn = fBitDepthEnable.get() > 0.0f;
    const float bitDepth = fBitDepth.get();
    if (settings.fBitsOn && bitDepth != fLastBitDepth)
    {
        fLastBitDepth = bitDepth;
        // The scale runs from 2^3 = 8 at depth 0 to 2^11 = 2048 at depth 1; 0.5 gives 128.
        fBaseBitScale = std::exp((8.0f * bitDepth + 4.0f - 1.0f) * kLn2);
    }
    settings.fRateOn = fSampleRateEnable.get() > 0.0f;
    const float sampleRate = fHoldRate.get();
    if (settings.fRateOn && sampleRate != fLastSampleRate)
    {
        fLastSampleRate = sampleRate;
        // The hold rate is 750 Hz * 64^sampleRate. A setting of 0.5 gives 6000 Hz, which at 48000
        // Hz is a hold of 8 frames.
        fBaseHoldPeriod = limitHold(fSampleRate / (std::exp(std::log(64.0f) * sampleRate) * 750.0f));
        settings.fRateOn = fBaseHoldPeriod > 1.0f;
    }
    return settings;
}

void cSampleDegraderBlock::modulate(const cAudioBatchBuffer& iBatch, sDegradeSettings& ioSettings)
{
    // Runs even at LFO depth 0, so the tempo position keeps advancing batch by batch.
    updateLfo(iBatch.getTick());
    float w = fBaseBitScale;
    float period = fBaseHoldPeriod;
    const float depth = fLfoDepth.get();
    if (depth != 0.0f)
    {
        float m = depth * oscillatorTick(fLfo);
        // Shapes 0 and 1 go unsmoothed; the others pass the low-pass so that their jumps between
        // batches are softened.
        if (fShapeIndex != 0 && fShapeIndex != 1)
            m = fLfoSmoother.lowPass(m, fLfoSmoothed);
        // Up to four octaves for a modulation of 1: m = 0.25 doubles both scale and period, so a
        // finer grid comes with a longer hold. The scale never drops below 4.
        const float octaves = std::exp(4.0f * m * kLn2);
        if (ioSettings.fBitsOn)
            w = std::max(w * octaves, 4.0f);
        if (ioSettings.fRateOn)
        {
            period = limitHold(period * octaves);
            ioSettings.fRateOn = period > 1.0f;
        }
    }
    // The quantiser's step follows the LFO but not the detector.
    ioSettings.fStep = 1.0f / w;

    // Maps the settings from 0..1 to -1..1, so 0.5 is neutral; with both neutral the detector is
    // skipped and its envelopes stand still.
    const float attack = 2.0f * (fAttackDepth.get() - 0.5f);
    const float decay = 2.0f * (fDecayDepth.get() - 0.5f);
    fDetectorFactor = 1.0f;
    if (attack != 0.0f || decay != 0.0f)
    {
        fDetectorFactor = runDetector(iBatch, attack, decay);
        // As fStep is already fixed, the factor also changes the level: at scale 128 and factor 2,
        // 0.3 becomes trunc(76.8) / 128 = 0.59375.
        if (ioSettings.fBitsOn)
            w = std::max(w * fDetectorFactor, 4.0f);
        // A hold the LFO has just switched off stays off for this batch, whatever the detector's
        // factor.
        if (ioSettings.fRateOn)
        {
            period = limitHold(period * fDetectorFactor);
            ioSettings.fRateOn = period > 1.0f;
        }
    }
    fBitScale = ioSettings.fBitScale = w;
    fHoldPeriod = ioSettings.fPeriod = period;
}

void cSampleDegraderBlock::renderFrames(cAudioBatchBuffer& ioBatch, sDegradeSettings iSettings)
{
    const float w = iSettings.fBitScale;
    const float step = iSettings.fStep;
    const int channels = fChannelCount >= 2 && ioBatch.getChannelCount() >= 2 ? 2 : 1;
    if (iSettings.fRateOn)
    {
        for (int k = 0; k < kBatchFrames; ++k)
        {
            for (int c = 0; c < channels; ++c)
            {
                float& sample = ioBatch.channel(c)[k];
                // The counter moves only after the channel loop, so both channels take their
                // samples at the same frame.
                if (fHoldCounter <= 0.0f)
                    fHeld[c] = iSettings.fBitsOn ? reduce(sample, w, step) : sample;
                sample = fHeld[c];
            }
            if (fHoldCounter <= 0.0f)
                fHoldCounter += iSettings.fPeriod;
            fHoldCounter -= 1.0f;
        }
    }
    else if (iSettings.fBitsOn)
    {
        for (int c = 0; c < channels; ++c)
        {
            float* samples = ioBatch.channel(c);
            for (int k = 0; k < kBatchFrames; ++k)
                samples[k] = reduce(samples[k], w, step);
        }
    }
}

bool cSampleDegraderBlock::holdsASample() const
{
    return fLastSettings.fRateOn && fHoldCounter > 0.0f && (fHeld[0] != 0.0f || fHeld[1] != 0.0f);
}

void cSampleDegraderBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    const bool enabled = switchedOn();
    if (enabled && ioBatch.isSilent() && !fPaused && holdsASample())
    {
        // The sample taken last still stands for the rest of its hold, as it
        // does over a quiet input; dropped, the output would step to zero.
        // The next sample taken is 0, and the batch after goes out silent.
        ioBatch.clear();
        // The held values already contain the gain of the batch they came from, so they must go
        // out at gain 1.
        ioBatch.setGain(1.0f);
        renderFrames(ioBatch, fLastSettings);
        return;
    }
    if (!enabled || ioBatch.isSilent())
    {
        fPaused = true;
        return;
    }
    if (fPaused)
        restartDetector();
    sDegradeSettings settings = baseSettings();
    if (settings.fBitsOn || settings.fRateOn)
    {
        // Grid and detector depend on level, so the pending gain must be in the samples first.
        // With both effects off it stays pending.
        if (ioBatch.getGain() != 1.0f)
        {
            ioBatch.scale(ioBatch.getGain());
            ioBatch.setGain(1.0f);
        }
        modulate(ioBatch, settings);
        renderFrames(ioBatch, settings);
    }
    // A batch without the hold lets go of the sample held: a hold that
    // comes back takes a new one at its first frame. Kept counting, it
    // played the old one for the rest of its count (a step of up to the
    // input's move over a whole hold, after a batch of the input itself).
    if (!settings.fRateOn)
        fHoldCounter = 0.0f;
    // Stored after modulate, so holdsASample sees whether the hold really ran, and a tail over
    // silence keeps this batch's period.
    fLastSettings = settings;
}

std::shared_ptr<iBlock> createSampleDegraderBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cSampleDegraderBlock>("Block::createSampleDegraderBlock", iInfo);
}

} // namespace Block
