/*
 * Adds sampled noise to the passing audio under an envelope that opens when the input exceeds a
 * threshold or while notes are counted, holds for a while and then decays. Each batch refreshes
 * the values derived from the parameters, then takes noise from the player in pieces, testing each
 * piece for a trigger before mixing it. The envelope and hold counter carry over between batches,
 * so a tail continues after the input falls silent.
 */
#include "Samplers/NoiseBlock.h"

#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "Model/Store.h"
#include "SamplePlayback/SampleDataSupplier.h"
#include "Samplers/SamplerBlock.h"

namespace Block {

float noiseDecayStep(float iDecayTime, float iSampleRate)
{
    // Zero, negative and NaN times all give a step of 1, which ends the decay within a frame or
    // two.
    if (!(iDecayTime > 0.0f))
        return 1.0f;
    // The limit keeps the divisor below positive; it would reach 0 slightly above 1.
    const float d = iDecayTime > 1.0f ? 1.0f : iDecayTime;
    // The decay lasts 1 / step frames: a time of 0.5 gives 0.0012 / 0.5 x 2000 = 4.8 seconds, and
    // a time of 1 gives 2000 seconds.
    return 1.0f / (d * 0.0024f / (1.0f - 0.9952f * d - 0.0024f) * 2000.0f * iSampleRate);
}

// Makes a linear envelope fall evenly in decibels: 1 gives gain 1, 0.5 gives about 0.063 and 0
// about 0.004 (-48 dB). It never reaches 0, so mix has to stop the noise itself.
float noiseEnvelopeGain(float iEnvelope)
{
    // 10^x as e^(x ln 10).
    return std::exp(2.4f * (iEnvelope - 1.0f) * 2.302585093f);
}

cNoiseBlock::cNoiseBlock(const cConstructInfo& iInfo)
    : abcFilter(iInfo), fChoice(iInfo.fGlobals, parseSamplerArguments(iInfo.fArguments).fTypes)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    fadeSwitch(fEnable, [](float iValue) { return !(iValue < 0.5f); });
    bindFloatParam(fNoiseType, iInfo, "NoiseType", 0.0f);
    bindFloatParam(fNoiseLevel, iInfo, "NoiseLevel", 0.75f);
    bindFloatParam(fGateLevel, iInfo, "GateLevel", 0.45f);
    bindFloatParam(fDecayTime, iInfo, "DecayTime", 0.6f);
    bindFloatParam(fMidiTrigger, iInfo, "MidiTrigger", 1.0f);
    fNoteOnCountId = findOrCreateSharedKey(store, "NoteOnCount");
    fTimeStampId = findOrCreateSharedKey(store, "TimeStamp");
    fResetId = findOrCreateSharedKey(store, "FX_ResetCounter");
    listenToModel(fResetId, 0, this);
    listenToModel(fEnable.getId(), 1, this);
}

cNoiseBlock::~cNoiseBlock() = default;

void cNoiseBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // Forces updateDerived to compute the decay step again, since it depends on the sample rate.
    fCachedDecay = -1.0f;
    fEnvelope = 0.0f;
    // An eighth of a second, rounded to whole batches.
    fHoldLength = truncateToInt(iSampleRate * 0.125f * kInverseBatchFrames + 0.5f);
    // A full attack takes 10 ms, which is 480 frames at 48000 Hz.
    fAttackStep = 1.0f / (iSampleRate * 0.01f);
    fPlayer.setOutputRate(iSampleRate);
    fPlayer.unprepare();
    fPlayer.rewind();
    fRamp.fSteps = truncateToInt(iSampleRate * 0.03f * kInverseBatchFrames);
    fRamp.fMaxStep = 2205.0f / iSampleRate;
}

void cNoiseBlock::reset()
{
    fRamp.fPosition = -1;
}

void cNoiseBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fResetId)
    {
        iAESampleDataSupplier* source = fPlayer.getSource();
        if (source != nullptr && source->IsRangeLoaded(0, 1))
            fPlayer.rewind();
        fEnvelope = 0.0f;
        fRamp.fPosition = -1;
    }
    else if (iObjectId == fEnable.getId() && fEnable.get() > 0.5f)
    {
        wake(0, truncateToInt(fInfo.fModel->getFloat(fTimeStampId)));
    }
}

void cNoiseBlock::updateDerived()
{
    const float level = fNoiseLevel.get();
    if (!fLevelKnown || level != fCachedLevel)
    {
        // The target includes the stack gain of the chosen noise, so processFilter clears this
        // flag when the choice changes, even if the level itself did not.
        fLevelKnown = true;
        fCachedLevel = level;
        // A level of 1 is -30 dB and 0.75 is -42 dB, before the stack gain.
        fLevelTarget = level > 0.0f
                           ? std::pow(10.0f, (48.0f * (level - 1.0f) - 30.0f) / 20.0f) * fChoice.getStackGain()
                           : 0.0f;
    }
    const float gate = fGateLevel.get();
    if (gate != fCachedGate)
    {
        fCachedGate = gate;
        // A gate of 1 needs a sample above 1.0 and a gate of 0.5 one above about 0.004; at 0 any
        // nonzero sample triggers.
        fThreshold = gate > 0.0f ? std::pow(10.0f, 4.8f * (gate - 1.0f)) : 0.0f;
    }
    const float decay = fDecayTime.get();
    if (decay != fCachedDecay)
    {
        fCachedDecay = decay;
        fDecayStep = noiseDecayStep(decay, fSampleRate);
    }
}

bool cNoiseBlock::triggered(const cAudioBatchBuffer& iBatch, int iFrom, int iCount) const
{
    for (int c = 0; c < iBatch.getChannelCount(); ++c)
    {
        const float* samples = iBatch.channel(c);
        for (int k = iFrom; k < iFrom + iCount; ++k)
            if (std::fabs(samples[k]) > fThreshold)
                return true;
    }
    return false;
}

void cNoiseBlock::mix(cAudioBatchBuffer& ioBatch, int iFrom, int iCount, float iLevel)
{
    const bool stereo = ioBatch.getChannelCount() == 2;
    float* left = ioBatch.channel(0) + iFrom;
    float* right = stereo ? ioBatch.channel(1) + iFrom : nullptr;
    if (fHoldCounter > 0)
    {
        // Counted once per call, not per frame, so a batch rendered in several pieces uses up
        // several counts.
        --fHoldCounter;
        for (int k = 0; k < iCount; ++k)
        {
            float gain = iLevel;
            if (fEnvelope < 1.0f)
            {
                // The attack continues from the current envelope, so a trigger during the decay
                // rises from there instead of dropping to silence first.
                fEnvelope = std::fmin(fEnvelope + fAttackStep, 1.0f);
                gain = iLevel * noiseEnvelopeGain(fEnvelope);
            }
            left[k] += gain * fNoise[0][k];
            if (right)
                right[k] += gain * fNoise[1][k];
        }
        return;
    }
    for (int k = 0; k < iCount && fEnvelope > 0.0f; ++k)
    {
        fEnvelope -= fDecayStep;
        if (fEnvelope < 0.0f)
        {
            fEnvelope = 0.0f;
            break;
        }
        const float gain = iLevel * noiseEnvelopeGain(fEnvelope);
        left[k] += gain * fNoise[0][k];
        if (right)
            right[k] += gain * fNoise[1][k];
    }
}

void cNoiseBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
        return;
    const bool silentInput = ioBatch.isSilent();
    if (silentInput)
    {
        // Without an open envelope a silent batch returns before the trigger test, so new noise
        // starts only on a batch with audible input.
        if (fNoiseLevel.get() <= 0.0f || fEnvelope <= 0.0f)
        {
            fEnvelope = 0.0f;
            return;
        }
        // The stored samples are zeroed before the gain is raised, so that only the noise is
        // heard.
        ioBatch.clear();
        ioBatch.setGain(1.0f);
    }
    else
    {
        // The noise is added to the samples as heard.
        ioBatch.applyGain();
    }
    if (fChoice.update(fNoiseType.get(), fPlayer))
    {
        // The new noise starts from a closed envelope and waits for the next trigger.
        fEnvelope = 0.0f;
        fLevelKnown = false;
    }
    iAESampleDataSupplier* source = fPlayer.getSource();
    if (source == nullptr || !source->IsRangeLoaded(0, 1))
    {
        // Undoes the gain of 1 set above, as no noise will be added.
        if (silentInput)
            ioBatch.setGain(0.0f);
        return;
    }
    updateDerived();
    float level = 0.0f;
    fRamp.process(&level, fLevelTarget);
    // While the note count stays positive the hold is refilled for every piece, so the decay
    // begins only after the count drops and the hold runs out.
    const bool retrigger = fMidiTrigger.get() > 0.5f && fInfo.fModel->getFloat(fNoteOnCountId) > 0.0f;
    for (int done = 0; done < kBatchFrames;)
    {
        // The player may return fewer frames than asked for; 0 ends the loop and leaves the
        // remaining frames as they are.
        const int n = fPlayer.render(kBatchFrames - done, fNoise[0], fNoise[1]);
        if (n == 0)
            break;
        // Tested before mix adds to these frames, so the noise cannot trigger itself.
        if (retrigger || (!silentInput && triggered(ioBatch, done, n)))
            fHoldCounter = fHoldLength;
        mix(ioBatch, done, n, level);
        done += n;
    }
}

std::shared_ptr<iBlock> createNoiseBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cNoiseBlock>("Block::createNoiseBlock", iInfo);
}

} // namespace Block
