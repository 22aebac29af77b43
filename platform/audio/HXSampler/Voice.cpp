/*
 * Renders one drum voice in 64-frame batches: it steps the envelopes, resamples a main channel and
 * several stream pairs, runs EQ, drive and filter over them, and mixes the result into the
 * outputs. StartVoice() fills the state from a slot's parameters, and RenderVoice() then goes
 * through the stages in a fixed order, with each channel's played, tail or silent state deciding
 * which later stages it takes. Release() and Choke() set flags that StepEnvelopes() turns into a
 * falling fade. Once that fade is 0, the next batch detaches the streams, and IsSounding() reports
 * the end when the HiLo tails have died away too. The remaining methods report level and time for
 * a caller that compares voices.
 */
#include "HXSampler/Voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BlockSystem/AudioBatchBuffer.h"
#include "SampleStacks/MultiSample.h"

namespace Block {

namespace {

// Magnitude under which the main channel's HiLo tail counts as finished. resampleMainChannel() and
// IsSounding() test against the same value, so a tail that one has ended does not keep the voice
// alive in the other.
constexpr float kTailEnd = 1e-6f;
// A main level or balance closer than this to its target is set to the target, because an
// exponential glide approaches ever more slowly and would otherwise keep stepping for a long time
// with no audible change.
constexpr float kGainSnap = 1e-4f;

// Gives the coefficient of a one-pole glide, 1 - exp(-2 pi 40 / rate). At 44100 that is 1 -
// exp(-0.0057), about 0.0057, and the main channel applies it once per four-frame group.
float smoothCoeffFor(float iRate)
{
    const float rate = iRate > 0.0f ? iRate : 44100.0f;
    // The cap matters for rates below about 80, where it holds the coefficient near 0.957, so a
    // step still falls short of its target.
    const float x = std::min(40.0f / rate, 0.49999f);
    return 1.0f - std::exp(-6.2831855f * x);
}

float clampUnit(float iValue)
{
    // Both comparisons are false for a NaN, so it comes out as 0 and does not reach the envelope
    // time conversion.
    if (iValue >= 1.0f)
        return 1.0f;
    return iValue > 0.0f ? iValue : 0.0f;
}

// An envelope step with the voice's own first phase step (its velocity-
// dependent attack) in place of the definition's.
float stepWithAttack(cAEEnvelope& ioState, const sAEEnvelopeTable& iTable, const float* iSteps)
{
    return ioState.step(iTable.fCount, iTable.fSustainIndex, iTable.fReleaseIndex, iTable.fStepScale, iTable.fLevels,
                        iSteps, iTable.fShapes);
}

void stepsWithAttack(const sAEEnvelopeTable& iTable, float iAttack, float* oSteps)
{
    // The slot's table is shared, so the voice's attack goes into a copy of the whole step array.
    // oSteps must have room for every entry of fSteps, not just the points in use.
    std::memcpy(oSteps, iTable.fSteps, sizeof(iTable.fSteps));
    oSteps[0] = iAttack;
}

// A glide's value at each of iSteps group boundaries: x' = x + (target - x)
// k. A glide whose step leaves its value's bits as they are has settled:
// every later step would too.
void glideValues(float iStart, float iTarget, float iCoeff, int iSteps, float* oValues)
{
    // Writes iSteps + 1 values, since a group needs the value at its start and at its end. From 0
    // toward 1 with a coefficient of 0.5, two steps give 0, 0.5, 0.75.
    oValues[0] = iStart;
    const float next = iStart + (iTarget - iStart) * iCoeff;
    if (std::memcmp(&next, &iStart, sizeof next) == 0)
    {
        std::fill(oValues + 1, oValues + iSteps + 1, iStart);
        return;
    }
    for (int k = 0; k < iSteps; ++k)
        oValues[k + 1] = oValues[k] + (iTarget - oValues[k]) * iCoeff;
}

// No source and HiLo states that are all +0: resampleChannelPair() would
// find it silent and leave every state as it is.
bool isPairIdle(const cAEKPVoicePair& iPair)
{
    if (iPair.fStreamA.fSource != nullptr || iPair.fStreamB.fSource != nullptr)
        return false;
    // The states are compared as bits: the OR is 0 only when every value is +0. A tiny remainder
    // or a -0 makes the pair count as not idle, and it then goes through resampleChannelPair(),
    // which clears tails that are small enough.
    uint32_t bits = 0;
    for (int lane = 0; lane < kKPPairLanes; ++lane)
    {
        uint32_t low;
        uint32_t tail;
        std::memcpy(&low, &iPair.fHiLoLow[lane], sizeof low);
        std::memcpy(&tail, &iPair.fHiLoTail[lane], sizeof tail);
        bits |= low | tail;
    }
    return bits == 0;
}

void clearBatch(float* oBuffer)
{
    std::memset(oBuffer, 0, sizeof(float) * kKPBatchFrames);
}

} // namespace

// --- main channel -------------------------------------------------------------------

void cAEKPMainChannel::ResampleMonoMix(double iRate, const float* iPitch, float iLevelGain, float iBalance,
                                       float* oOutput)
{
    // False makes the pass store its result, so oOutput needs no clearing beforehand.
    mixPass(iRate, iPitch, iLevelGain, iBalance, oOutput, false);
}

void cAEKPMainChannel::ResampleMonoMixReference(double iRate, const float* iPitch, float iLevelGain, float iBalance,
                                                float* oOutput)
{
    alignas(16) float left[kKPBatchFrames];
    alignas(16) float right[kKPBatchFrames];
    // The two channels are resampled into separate buffers first and mixed afterwards, where
    // mixPass() does both in one pass over the stream.
    fStream.ResampleStereoReference(iRate, iPitch, left, right);
    if (std::fabs(fLevelGain - iLevelGain) < kGainSnap)
        fLevelGain = iLevelGain;
    if (std::fabs(fBalance - iBalance) < kGainSnap)
        fBalance = iBalance;
    float g = fLevelGain;
    float b = fBalance;
    const float k = fSmoothCoeff;
    for (int group = 0; group < kKPBatchFrames / 4; ++group)
    {
        const float nextG = g + (iLevelGain - g) * k;
        const float nextB = b + (iBalance - b) * k;
        for (int j = 0; j < 4; ++j)
        {
            // Frames take 0, 1/4, 1/2 and 3/4 of the way to the next group's value, which that
            // group's first frame then has exactly. Gliding from 0.4 to 0.8 gives 0.4, 0.5, 0.6,
            // 0.7, then 0.8.
            const float share = 0.25f * static_cast<float>(j);
            const float gj = g + (nextG - g) * share;
            const float bj = b + (nextB - b) * share;
            const int f = 4 * group + j;
            // A balance of 0 leaves only the left channel and 1 only the right; at 0.25 the mix is
            // 0.75 left + 0.25 right, times the level.
            oOutput[f] = left[f] * (1.0f - bj) * gj + right[f] * bj * gj;
        }
        g = nextG;
        b = nextB;
    }
    fLevelGain = g;
    fBalance = b;
}

void cAEKPMainChannel::AddMonoMix(double iRate, const float* iPitch, float iLevelGain, float iBalance,
                                  float* ioDestination)
{
    mixPass(iRate, iPitch, iLevelGain, iBalance, ioDestination, true);
}

void cAEKPMainChannel::mixPass(double iRate, const float* iPitch, float iLevelGain, float iBalance, float* ioOutput,
                               bool iAdd)
{
    // The batch runs as one pass over the stream; the gains' glide is
    // stepped here as ResampleMonoMixReference() steps it, group by group.
    if (std::fabs(fLevelGain - iLevelGain) < kGainSnap)
        fLevelGain = iLevelGain;
    if (std::fabs(fBalance - iBalance) < kGainSnap)
        fBalance = iBalance;
    constexpr int kGroups = kKPBatchFrames / 4;
    float gains[kGroups + 1];
    float balances[kGroups + 1];
    // 16 groups of four frames need 17 boundary values, because group g glides from entry g to
    // entry g + 1.
    glideValues(fLevelGain, iLevelGain, fSmoothCoeff, kGroups, gains);
    glideValues(fBalance, iBalance, fSmoothCoeff, kGroups, balances);
    fStream.ResampleMonoMixInto(iRate, iPitch, gains, balances, ioOutput, iAdd);
    // The last boundary value is where the next batch starts, so the glide runs on across batches
    // without a step.
    fLevelGain = gains[kGroups];
    fBalance = balances[kGroups];
}

void cAEKPMainChannel::ClearStates()
{
    // Only the EQ and filter histories restart. The HiLo values stay as they are, so a tail still
    // ringing from the voice's previous note is not cut off when a new one starts.
    fEQ = cAEKPEQState();
    fFilter = cAEKPFilterState();
}

// --- voice ----------------------------------------------------------------------------

cAEKPVoice::cAEKPVoice()
{
    // Built here, on the thread that makes the pool, so the audio thread only reads it.
    KitInterpolationTable();
    // The coefficient for the fallback rate serves until SetSampleRate() supplies one for the real
    // rate.
    fMain.fSmoothCoeff = smoothCoeffFor(44100.0f);
}

void cAEKPVoice::detachAll()
{
    fMain.fStream.Detach();
    for (cAEKPVoicePair& pair : fPairs)
    {
        pair.fStreamA.Detach();
        pair.fStreamB.Detach();
    }
}

// Puts the voice back to idle for a new rate. SetOutputRate() detaches each stream, and the null
// fParams makes RenderVoice() return at once until StartVoice() runs again.
void cAEKPVoice::SetSampleRate(float iRate)
{
    const float rate = iRate > 0.0f ? iRate : 44100.0f;
    fMain.fStream.SetOutputRate(iRate);
    fMain.fHiLoLow = 0.0f;
    fMain.fHiLoTail = 0.0f;
    fMain.fSmoothCoeff = smoothCoeffFor(rate);
    for (cAEKPVoicePair& pair : fPairs)
    {
        pair.fStreamA.SetOutputRate(iRate);
        pair.fStreamB.SetOutputRate(iRate);
        pair.ClearStates();
        std::fill(std::begin(pair.fP), std::end(pair.fP), 0.0f);
        std::fill(std::begin(pair.fQ), std::end(pair.fQ), 0.0f);
    }
    // The length of a batch in seconds, which RenderVoice() multiplies by the vibrato rate to get
    // the phase advance per batch.
    fBatchTime = kBatchFramesF / rate;
    fParams = nullptr;
    fSlotIndex = -1;
    fLayer = nullptr;
    fStack.reset();
    fActive = false;
    // With both flags set and the fade at 0, Release() and Choke() return early on an idle voice;
    // StartVoice() clears the flags and sets the fade to 1.
    fReleased = true;
    fChoking = true;
    fFade = 0.0f;
}

void cAEKPVoice::StartVoice(const sAEKPVoiceStart& iStart, const sAEKPEngineFrame& iEngine)
{
    // Without parameters the voice keeps whatever it was doing. The pointer is kept rather than a
    // copy, so the parameters must outlive the voice's use of them, and later edits to the slot
    // are heard while it plays.
    cAEKPSlotParams* p = iStart.fParams;
    if (p == nullptr)
        return;
    fSlotIndex = iStart.fSlotIndex;
    fNote = iStart.fNote;
    fStealGroup = iStart.fStealGroup;
    fGroupKey = iStart.fGroupKey;
    fVelocity = iStart.fVelocity;
    fParams = p;
    fGain = iStart.fGain;
    for (int c = 0; c < kKPVoiceStackChannels; ++c)
        fChannelGains[c] = iStart.fChannelGains != nullptr ? iStart.fChannelGains[c] : 1.0f;
    fBaseRate = iStart.fRate;
    fRate = iStart.fRate;
    fMode = iStart.fMode;
    fReleased = false;
    fChoking = false;
    fChokeSpeed = 1.0f;
    fFade = 1.0f;
    fFixedPitch = iStart.fMode == 3;
    // Mode 3 plays at the given rate, ignoring bend, vibrato, pitch envelope and pitch factors in
    // its base rate. The other modes start at the current bend, while fBaseRate keeps the unbent
    // rate.
    if (!fFixedPitch)
        fRate = iStart.fRate * fBendFactor;
    // Each note away from 60 changes the gain by fKey2Volume - 0.5 decibels. With 0.75 and note 72
    // that is 0.25 * 12 = 3 dB, a factor of about 1.41. At 0.5 the factor would be 1, so the power
    // is skipped.
    if (p->fKey2Volume != 0.5f)
        fGain *= std::pow(10.0f, (p->fKey2Volume - 0.5f) * 0.05f * static_cast<float>(fNote - 60));
    fLayer = iStart.fLayer;
    fStack = iStart.fStack;
    // A voice that starts while NoteOffMode is on plays on until its note-off:
    // only a switch during its life releases it.
    fNoteOffModeSeen = p->fNoteOffMode;

    // The order counts: startEnvelopes() sets fLastPitch, which startStreams() uses for its rates,
    // and startStreams() calls pairTargets(), which reads fParams and the gains assigned above.
    startEnvelopes(iStart, iEngine);
    startStreams(iStart);
    fActive = true;
}

void cAEKPVoice::startEnvelopes(const sAEKPVoiceStart& iStart, const sAEKPEngineFrame& iEngine)
{
    const cAEKPSlotParams& p = *iStart.fParams;
    const cAEKPVoice* follow = iStart.fFollow;
    const int32_t offset = std::max(iStart.fEventTime, 0);
    const float rate = iEngine.fSampleRate > 0.0f ? iEngine.fSampleRate : 44100.0f;
    const int32_t step = ClampFilterUpdateStep(iEngine.fFilterEnvUpdateRate);

    fVibratoRate = iEngine.fVibratoRate;
    // The phase comes from the host position, not from the note's start, so voices started at
    // different moments share one vibrato cycle. At 2.3 seconds and 5 cycles per second the
    // product is 11.5 and the phase 0.5.
    const double phase = iEngine.fHostPositionSeconds * static_cast<double>(iEngine.fVibratoRate);
    fVibratoPhase = wrapPhase(static_cast<float>(phase - std::floor(phase)));
    fLastPitch = follow != nullptr ? follow->fLastPitch : 1.0f;
    // Voices are reused, so every stage is switched off before the early return below; otherwise a
    // slot with its envelopes and filters disabled would keep stages from the voice's previous
    // note.
    fPitchEnvOn = false;
    fEQOn = false;
    fEQSplit = false;
    fEQEnvOn = false;
    fAmpEnvOn = false;
    fFilterEnvAmount = 0.0f;
    fFilterRamp.fFirstUpdate = true;
    if (!p.fEnvFiltersEnable)
        return;

    if (p.fPitchEnvRows.fEnable)
    {
        // A voice that follows another copies its running envelope and takes no delay, so both
        // move together from here on. Where the followed voice has this envelope off, the envelope
        // starts afresh.
        if (follow != nullptr && follow->fPitchEnvOn)
        {
            fPitchEnvState = follow->fPitchEnvState;
            fPitchEnvDepth = follow->fPitchEnvDepth;
            fPitchEnvDelay = 0;
        }
        else
        {
            // The pitch envelope makes one value per 8 frames, so the event offset becomes whole
            // groups: an offset of 20 frames holds the first level for 2 values.
            fPitchEnvDelay = offset >> 3;
            // A negative start level turns the velocity round, so a velocity of 0.2 looks up the
            // depth for 0.8.
            const float v = p.fPitchEnvRows.fStartLevel < 0.0f ? 1.0f - fVelocity : fVelocity;
            fPitchEnvDepth = p.fPitchEnvRows.depth(v);
            fPitchEnvState.start(p.fPitchEnv.fLevels[0]);
        }
        fPitchEnvOn = true;
    }

    if (p.fEQEnable)
    {
        fEQOn = true;
        // Playback rate over output rate, so the design follows both: doubling the playback rate
        // doubles the scale.
        const float scale = static_cast<float>(iStart.fRate) / rate;
        fEQMain.Design(p.fEQBand.data(), fFixedPitch ? scale : scale * p.fPitchFactor);
        // The pairs need a design of their own only when their pitch factor differs from the main
        // channel's. At fixed pitch neither factor applies, and one design serves every lane.
        fEQSplit = !fFixedPitch && p.fRoomPitchFactor != p.fPitchFactor;
        if (fEQSplit)
            fEQPairs.Design(p.fEQBand.data(), scale * p.fRoomPitchFactor);
        if (p.fEQEnvEnable != 0.0f)
        {
            fEQEnvOn = true;
            if (follow != nullptr && follow->fEQEnvOn)
                fEQEnvState = follow->fEQEnvState;
            else
                fEQEnvState.start(p.fEQEnv.fLevels[0]);
        }
    }

    if (p.fAmpEnvRows.fEnable)
    {
        if (follow != nullptr && follow->fAmpEnvOn)
        {
            fAmpEnvState = follow->fAmpEnvState;
            fAmpEnvDelay = 0;
            fAmpReportLevel = follow->fAmpReportLevel;
            fAmpAttackIncrement = follow->fAmpAttackIncrement;
        }
        else
        {
            // Amp values come one per two frames, so an offset of 21 frames gives 10 values of
            // silence before the envelope starts.
            fAmpEnvDelay = offset >> 1;
            fAmpEnvState.start(p.fAmpEnv.fLevels[0]);
            fAmpReportLevel = 1.0f;
            // The step rate is rate / 2 because the envelope advances once per two frames: at
            // 48000 it takes 24000 steps a second.
            fAmpAttackIncrement = envelopeTimeToStep(
                clampUnit(p.fAmpEnvRows.attackKnob(fVelocity)), 0.0f, 7.0f, rate / 2.0f);
        }
        fAmpEnvOn = true;
    }

    if (p.fFilterEnable)
    {
        if (follow != nullptr)
        {
            fFilterEnvState = follow->fFilterEnvState;
            fFilterEnvAmount = follow->fFilterEnvAmount;
        }
        else
        {
            fFilterEnvState.start(p.fFilterEnv.fLevels[0]);
            fFilterEnvAmount = p.fFilterEnvRows.fEnable ? p.fFilterEnvRows.depth(fVelocity) : 0.0f;
        }
        // This envelope makes one value per update step, so the attack is measured at rate / step:
        // 3000 values a second for 48000 and a step of 16. It uses this voice's own velocity even
        // when the state was copied from another voice.
        fFilterAttackIncrement = envelopeTimeToStep(
            clampUnit(p.fFilterEnvRows.attackKnob(fVelocity)), 0.0f, 7.0f,
            rate / static_cast<float>(step));
    }
}

void cAEKPVoice::startStreams(const sAEKPVoiceStart& iStart)
{
    const cAEKPSlotParams& p = *iStart.fParams;
    const int32_t offset = std::max(iStart.fEventTime, 0);
    const double w = fLastPitch;
    // A missing source list or an unused channel gives null, which AttachSource() takes as no
    // source. A pair with one used side can therefore attach both streams without a further test.
    auto source = [&](int iChannel) -> iAESampleDataSupplier* {
        return iStart.fSources != nullptr && p.isStackChannelUsed(iChannel) ? iStart.fSources[iChannel] : nullptr;
    };

    if (p.isStackChannelUsed(0))
    {
        fMain.ClearStates();
        // Level and balance begin at their targets, so the note's first batch does not glide in
        // from the values of the previous note.
        fMain.fLevelGain = fGain * fChannelGains[0] * p.fLevel;
        fMain.fBalance = p.fMicBalance;
        fMain.fStream.AttachSource(source(0), fFixedPitch ? fRate : fRate * w * p.fPitchFactor, offset);
    }
    else
        fMain.fStream.Detach();

    const double pairRate = fFixedPitch ? fRate : fRate * w * p.fRoomPitchFactor;
    for (int i = 0; i < kKPVoicePairs; ++i)
    {
        cAEKPVoicePair& pair = fPairs[i];
        // Channel 0 is the main one and pair i reads channels 2i + 1 and 2i + 2, so pair 1 has
        // channels 3 and 4. The pair is skipped only when neither is used.
        if (!p.isStackChannelUsed(2 * i + 1) && !p.isStackChannelUsed(2 * i + 2))
        {
            pair.fStreamA.Detach();
            pair.fStreamB.Detach();
            continue;
        }
        pair.ClearStates();
        pair.fStreamA.AttachSource(source(2 * i + 1), pairRate, offset);
        pair.fStreamB.AttachSource(source(2 * i + 2), pairRate, offset);
        float targetA[4];
        float targetB[4];
        pairTargets(i, targetA, targetB);
        // As with the main level, the matrices jump to their targets at the start; later changes
        // are glided to by MixPair().
        pair.SnapMatrices(targetA, targetB);
    }
}

// Scales each side's four matrix entries by voice gain, channel gain and slot level: an entry of
// 0.5 with 0.8, 1 and 0.5 gives 0.2. RenderVoice() asks again for each batch, so slot edits become
// new glide targets. fParams must not be null.
void cAEKPVoice::pairTargets(int iPair, float* oTargetA, float* oTargetB) const
{
    const cAEKPSlotParams& p = *fParams;
    const float gainA = fGain * fChannelGains[2 * iPair + 1] * p.fLevel;
    const float gainB = fGain * fChannelGains[2 * iPair + 2] * p.fLevel;
    for (int k = 0; k < 4; ++k)
    {
        oTargetA[k] = p.fMixerA[iPair].fMatrix[k] * gainA;
        oTargetB[k] = p.fMixerB[iPair].fMatrix[k] * gainB;
    }
}

// Fills one batch of pitch, EQ and amp values. It returns false when the fade was already 0 on
// entry, which makes the caller detach the streams. oConstantGain is true only when every amp
// value is exactly 1, so that the multiplication can be left out.
bool cAEKPVoice::StepEnvelopes(float* oPitch, float* oEQ, float* oAmp, bool& oConstantGain)
{
    cAEKPSlotParams& p = *fParams;
    oConstantGain = false;

    for (int k = 0; k < kKPPitchValues; ++k)
    {
        if (!fPitchEnvOn)
        {
            oPitch[k] = 1.0f;
            continue;
        }
        float level;
        if (fPitchEnvDelay > 0)
        {
            --fPitchEnvDelay;
            level = p.fPitchEnv.fLevels[0];
        }
        else
            level = fPitchEnvState.step(p.fPitchEnv);
        // Level times depth is in octaves: 0.5 times 1 gives 2^0.5, about 1.414.
        oPitch[k] = std::exp2(level * fPitchEnvDepth);
    }
    // The last factor is kept for a voice that starts by following this one, which takes it as its
    // starting pitch.
    if (fPitchEnvOn)
        fLastPitch = oPitch[kKPPitchValues - 1];

    for (int k = 0; k < kKPEQGroups; ++k)
        oEQ[k] = fEQEnvOn ? fEQEnvState.step(p.fEQEnv) : 1.0f;

    // A batch in which the fade reaches 0 still returns true below, so its final ramp is heard;
    // this test ends the voice one batch later.
    if (fFade == 0.0f)
    {
        std::fill(oAmp, oAmp + kKPAmpValues, 0.0f);
        return false;
    }
    if (fAmpEnvOn)
    {
        const sAEEnvelopeTable& table = p.fAmpEnv;
        // A negative cache means the peak has not been worked out yet. The search starts at point
        // 4 or the last point and walks back while the earlier level is at least as high. Levels
        // 0, 1, 0.7, 0.5, 0.2 go from 4 down to 1, the point where the attack ends. The result is
        // stored in the slot for its other voices.
        if (p.fAmpSustainCache < 0)
        {
            int peak = std::min(4, table.fCount - 1);
            while (peak > 1 && table.fLevels[peak - 1] >= table.fLevels[peak])
                --peak;
            p.fAmpSustainCache = peak;
        }
        const int peak = p.fAmpSustainCache;
        float steps[kAEEnvelopeMaxPoints];
        stepsWithAttack(table, fAmpAttackIncrement, steps);
        for (int k = 0; k < kKPAmpValues; ++k)
        {
            if (fAmpEnvDelay > 0)
            {
                --fAmpEnvDelay;
                oAmp[k] = 0.0f;
                continue;
            }
            float fade = 1.0f;
            // Release is tested first and falls in a straight line; a choke uses the square of the
            // fade. Both multiply the envelope, and neither advances while the start delay is
            // still running.
            if (fReleased)
            {
                fFade = std::max(fFade - p.fMuteStep, 0.0f);
                fade = fFade;
            }
            else if (fChoking)
            {
                fFade = std::max(fFade - p.fHalfMuteStep * fChokeSpeed, 0.0f);
                fade = fFade * fFade;
            }
            const float e = stepWithAttack(fAmpEnvState, table, steps);
            oAmp[k] = e * fade;
            // Before the peak the level to come is reported instead of the current one, so that
            // VoiceLevelDb() does not take a voice still in its attack for a quiet one.
            fAmpReportLevel = fAmpEnvState.getSegment() < peak ? table.fLevels[peak] : e;
        }
        // A choke that has run out becomes a release, so a later Release() call has nothing left
        // to do.
        if (fChoking && fFade == 0.0f)
            fReleased = true;
        return true;
    }
    if (fReleased)
    {
        for (int k = 0; k < kKPAmpValues; ++k)
        {
            fFade = std::max(fFade - p.fMuteStep, 0.0f);
            oAmp[k] = fFade;
        }
    }
    else if (fChoking)
    {
        for (int k = 0; k < kKPAmpValues; ++k)
        {
            fFade = std::max(fFade - p.fHalfMuteStep * fChokeSpeed, 0.0f);
            oAmp[k] = fFade * fFade;
        }
    }
    else
    {
        std::fill(oAmp, oAmp + kKPAmpValues, 1.0f);
        oConstantGain = true;
    }
    return true;
}

void cAEKPVoice::StepFilterEnvelope(int32_t iStep, float* oValues)
{
    const sAEEnvelopeTable& table = fParams->fFilterEnv;
    float steps[kAEEnvelopeMaxPoints];
    stepsWithAttack(table, fFilterAttackIncrement, steps);
    // One value per update step covers the batch: a step of 16 gives 64 / 16 = 4 values.
    const int count = kKPBatchFrames / ClampFilterUpdateStep(iStep);
    for (int k = 0; k < count; ++k)
        oValues[k] = stepWithAttack(fFilterEnvState, table, steps);
}

cAEKPVoice::eChannelState cAEKPVoice::resampleMainChannel(bool iKeep, double iRate, const float* iPitch,
                                                          float* oBuffer, float* iDirect, bool& oDirectDone)
{
    const cAEKPSlotParams& p = *fParams;
    oDirectDone = false;
    if (!iKeep)
        fMain.fStream.Detach();
    // Read before resampling, because DetachAtEnd() may drop the source right after its last
    // frames are produced, and that batch must still count as played.
    const bool played = fMain.fStream.IsPlaying();
    if (played)
    {
        const float level = fGain * fChannelGains[0] * p.fLevel;
        oDirectDone = iDirect != nullptr;
        if (oDirectDone)
            fMain.AddMonoMix(iRate, iPitch, level, p.fMicBalance, iDirect);
        else
            fMain.ResampleMonoMix(iRate, iPitch, level, p.fMicBalance, oBuffer);
    }
    fMain.fStream.DetachAtEnd();
    if (played)
        return kChannelPlayed;
    // Without a playing stream the state depends on the HiLo tail. A negligible one is zeroed and
    // the channel is silent; otherwise a cleared buffer goes through the later stages so that the
    // filter can ring out on zeros.
    if (std::fabs(fMain.fHiLoTail) < kTailEnd)
    {
        fMain.fHiLoLow = 0.0f;
        fMain.fHiLoTail = 0.0f;
        return kChannelSilent;
    }
    clearBatch(oBuffer);
    return kChannelTail;
}

cAEKPVoice::eChannelState cAEKPVoice::resampleChannelPair(int iPair, bool iKeep, double iRate, const float* iPitch,
                                                          float* const* oLanes)
{
    cAEKPVoicePair& pair = fPairs[iPair];
    if (!iKeep)
    {
        pair.fStreamA.Detach();
        pair.fStreamB.Detach();
    }
    const bool a = pair.fStreamA.IsPlaying();
    const bool b = pair.fStreamB.IsPlaying();
    // With both sides playing, one call reads them at A's position and sets B's to match, which
    // keeps the two in step. A side left alone advances by itself.
    if (a && b)
        cAEKPSampleStream::ResampleStereoPair(pair.fStreamA, pair.fStreamB, iRate, iPitch, oLanes);
    else
    {
        if (a)
            pair.fStreamA.ResampleStereo(iRate, iPitch, oLanes[0], oLanes[1]);
        if (b)
            pair.fStreamB.ResampleStereo(iRate, iPitch, oLanes[2], oLanes[3]);
    }
    pair.fStreamA.DetachAtEnd();
    pair.fStreamB.DetachAtEnd();
    if (a || b)
    {
        // The later stages work on all four lanes of a played pair, so the lanes of a side that
        // did not play must hold zeros, not leftover stack contents.
        if (!a)
        {
            clearBatch(oLanes[0]);
            clearBatch(oLanes[1]);
        }
        if (!b)
        {
            clearBatch(oLanes[2]);
            clearBatch(oLanes[3]);
        }
        return kChannelPlayed;
    }
    if (!pair.HasTail())
    {
        std::fill(std::begin(pair.fHiLoLow), std::end(pair.fHiLoLow), 0.0f);
        std::fill(std::begin(pair.fHiLoTail), std::end(pair.fHiLoTail), 0.0f);
        return kChannelSilent;
    }
    for (int lane = 0; lane < kKPPairLanes; ++lane)
        clearBatch(oLanes[lane]);
    return kChannelTail;
}

void cAEKPVoice::runToneStages(eChannelState iMain, float* ioMain, const eChannelState* iPairs,
                               float* const* ioPairLanes, const float* iEQ)
{
    if (!fEQOn && !fFilterActive)
        return;
    // The main channel takes the stages while it rings; a pair only while it
    // plays. Lanes of one coefficient set run in one call, so a gain that the
    // EQ envelope moves is redesigned once per group for all of them.
    constexpr int kMaxLanes = 1 + kKPVoicePairs * kKPPairLanes;
    float* lanes[kMaxLanes];
    cAEKPEQState* eqStates[kMaxLanes];
    cAEKPFilterState* filterStates[kMaxLanes];
    int count = 0;
    const bool mainRuns = iMain != kChannelSilent;
    if (mainRuns)
    {
        lanes[0] = ioMain;
        eqStates[0] = &fMain.fEQ;
        filterStates[0] = &fMain.fFilter;
        count = 1;
    }
    for (int i = 0; i < kKPVoicePairs; ++i)
    {
        if (iPairs[i] != kChannelPlayed)
            continue;
        for (int lane = 0; lane < kKPPairLanes; ++lane)
        {
            lanes[count] = ioPairLanes[kKPPairLanes * i + lane];
            eqStates[count] = &fPairs[i].fEQ[lane];
            filterStates[count] = &fPairs[i].fFilter[lane];
            ++count;
        }
    }
    if (fEQOn)
    {
        const int mainLanes = mainRuns ? 1 : 0;
        if (!fEQSplit)
            ProcessEQLanes(fEQMain, eqStates, iEQ, lanes, count);
        else
        {
            // The main lane, when present, is first in the arrays, so the pair lanes begin at
            // mainLanes. With main and one pair running, count is 5, split into 1 and 4; with main
            // silent the first call gets no lanes.
            ProcessEQLanes(fEQMain, eqStates, iEQ, lanes, mainLanes);
            ProcessEQLanes(fEQPairs, eqStates + mainLanes, iEQ, lanes + mainLanes, count - mainLanes);
        }
    }
    if (!fFilterActive)
        return;
    // Drive comes before the filter, so the filter also shapes the harmonics that the drive adds.
    const cAEKPDrive drive(fParams->fFilterDrive);
    if (drive.IsActive())
        for (int lane = 0; lane < count; ++lane)
            drive.Apply(lanes[lane]);
    ProcessFilterLanes(fFilterRamp, filterStates, lanes, count);
}

void cAEKPVoice::outputMainChannel(const float* iBuffer, const float* iAmp, bool iConstantGain, float* ioDestination)
{
    const cAEKPSlotParams& p = *fParams;
    // This path needs no constant-gain case: iAmp then holds ones, and the HiLo filter has to run
    // in any event.
    if (IsHiLoActive(p.fHiLoLowPassCoeff, p.fHiLoHighPassCoeff))
    {
        AddWithHiLo(iBuffer, iAmp, p.fHiLoLowPassCoeff, p.fHiLoHighPassCoeff, fMain.fHiLoLow, fMain.fHiLoTail,
                    ioDestination);
        return;
    }
    // A HiLo switched off mid-note leaves no tail to wait for.
    fMain.fHiLoLow = 0.0f;
    fMain.fHiLoTail = 0.0f;
    if (iConstantGain)
        addFloatsAligned(kKPBatchFrames, ioDestination, ioDestination, iBuffer);
    else
        AddWithAmp(iBuffer, iAmp, ioDestination);
}

void cAEKPVoice::RenderVoice(const sAEKPEngineFrame& iEngine, uint32_t* ioSilentBits, float* const* ioOutputs,
                             float* iScratch, float* const* iPairScratch)
{
    if (fParams == nullptr)
        return;
    cAEKPSlotParams& p = *fParams;
    // Acts on the change from off to on during the voice's life, since fNoteOffModeSeen holds the
    // state of the previous batch. It precedes StepEnvelopes() so that the fade begins in this
    // batch.
    if (p.fNoteOffMode && !fNoteOffModeSeen && !fReleased)
        Release();
    fNoteOffModeSeen = p.fNoteOffMode;

    const int32_t step = ClampFilterUpdateStep(iEngine.fFilterEnvUpdateRate);
    float pitch[kKPPitchValues];
    float eq[kKPEQGroups];
    float amp[kKPAmpValues];
    bool constantGain = false;
    const bool keep = StepEnvelopes(pitch, eq, amp, constantGain);

    double rate = fRate;
    if (!fFixedPitch && iEngine.fVibratoDepth != 0.0f)
    {
        fVibratoRate = iEngine.fVibratoRate;
        fVibratoIncrement = fVibratoRate * fBatchTime;
        // One vibrato value serves the whole batch. It is worth value * 2 * depth semitones: a
        // value of 1 at depth 0.5 is one semitone, a factor of about 1.0595. The phase stands
        // still while the depth is 0.
        const float value = lfoSine(fVibratoPhase, nullptr);
        fVibratoPhase = wrapPhase(fVibratoPhase + fVibratoIncrement);
        rate *= std::exp2(static_cast<double>(value * 2.0f * iEngine.fVibratoDepth / 12.0f));
    }

    fFilterActive = p.fEnvFiltersEnable && p.fFilterEnable;
    if (p.fFilterEnable)
    {
        float filterEnv[kKPFilterRampEntries];
        StepFilterEnvelope(step, filterEnv);
        fFilterSettings = FilterSettingsOf(p);
        fFilterRamp.Update(fFilterSettings, step, filterEnv, iEngine.fXMod, fFilterEnvAmount, fNote, fVelocity);
    }

    // Every channel is resampled, then toned, then mixed: the stages see
    // each channel as they would one by one, but run once over all of them.
    alignas(16) float mainBuffer[kKPBatchFrames];
    alignas(16) float pairBuffers[kKPVoicePairs * kKPPairLanes][kKPBatchFrames];
    float* pairLanes[kKPVoicePairs * kKPPairLanes];
    for (int lane = 0; lane < kKPVoicePairs * kKPPairLanes; ++lane)
        pairLanes[lane] = pairBuffers[lane];
    // A main channel at unit gain with no tone stage, HiLo or extra output
    // would only be added into its output after the pairs are resampled,
    // which leaves that output alone: it is added there at once.
    const int32_t mainPrimary = p.fPrimaryOutput[0];
    const int32_t* mainExtras = p.fExtraOutputs[0].data();
    float* direct = nullptr;
    if (constantGain && !fEQOn && !fFilterActive && mainExtras[0] < 0
        && !IsHiLoActive(p.fHiLoLowPassCoeff, p.fHiLoHighPassCoeff))
        direct = SourceDestination(mainPrimary, mainExtras, ioOutputs, iScratch, iPairScratch[0]);
    bool mainDone = false;
    const eChannelState main =
        resampleMainChannel(keep, fFixedPitch ? rate : rate * p.fPitchFactor, pitch, mainBuffer, direct, mainDone);
    eChannelState pairs[kKPVoicePairs];
    const double pairRate = fFixedPitch ? rate : rate * p.fRoomPitchFactor;
    for (int i = 0; i < kKPVoicePairs; ++i)
    {
        if (keep && isPairIdle(fPairs[i]))
            pairs[i] = kChannelSilent;
        else
            pairs[i] = resampleChannelPair(i, keep, pairRate, pitch, pairLanes + kKPPairLanes * i);
    }
    runToneStages(main, mainBuffer, pairs, pairLanes, eq);

    if (mainDone)
    {
        // What outputMainChannel() does besides the add.
        fMain.fHiLoLow = 0.0f;
        fMain.fHiLoTail = 0.0f;
        DistributeSource(mainPrimary, mainExtras, ioOutputs, direct, ioSilentBits);
    }
    else if (main != kChannelSilent)
    {
        float* destination = SourceDestination(mainPrimary, mainExtras, ioOutputs, iScratch, iPairScratch[0]);
        outputMainChannel(mainBuffer, amp, constantGain, destination);
        DistributeSource(mainPrimary, mainExtras, ioOutputs, destination, ioSilentBits);
    }

    for (int i = 0; i < kKPVoicePairs; ++i)
    {
        if (pairs[i] == kChannelSilent)
            continue;
        float* destinations[kKPPairLanes];
        for (int k = 0; k < kKPPairLanes; ++k)
        {
            // Output slot 0 belongs to the main channel and each pair takes the next four, so lane
            // 2 of pair 1 is slot 4 + 1 + 2 = 7.
            const int s = kKPPairLanes * i + 1 + k;
            destinations[k] = SourceDestination(p.fPrimaryOutput[s], p.fExtraOutputs[s].data(), ioOutputs, iScratch,
                                                iPairScratch[k]);
        }
        float targetA[4];
        float targetB[4];
        pairTargets(i, targetA, targetB);
        sAEKPMixArgs args;
        args.fLowPass = p.fHiLoLowPassCoeff;
        args.fHighPass = p.fHiLoHighPassCoeff;
        args.fAmp = amp;
        args.fTargetA = targetA;
        args.fTargetB = targetB;
        args.fSmoothCoeff = p.fMixSmoothCoeff;
        args.fDestinations = destinations;
        args.fLanes = pairLanes + kKPPairLanes * i;
        // Runs for tail pairs as well, whose lanes are zeros, so that their HiLo states decay and
        // the pair can later be found silent.
        MixPair(fPairs[i], args);
        for (int k = 0; k < kKPPairLanes; ++k)
        {
            const int s = kKPPairLanes * i + 1 + k;
            DistributeSource(p.fPrimaryOutput[s], p.fExtraOutputs[s].data(), ioOutputs, destinations[k],
                             ioSilentBits);
        }
    }
}

void cAEKPVoice::Release()
{
    if (fReleased)
        return;
    // A choke sounds at the square of the fade and a release at the fade itself. Squaring it here
    // keeps the gain continuous: a fade of 0.6 sounds at 0.36, and the release goes on from 0.36
    // instead of jumping up to 0.6.
    if (fChoking)
        fFade = fFade * fFade;
    fReleased = true;
}

void cAEKPVoice::Choke(float iSpeed)
{
    // The first choke decides the speed; later calls do not change it.
    if (fChoking)
        return;
    fChokeSpeed = iSpeed;
    fChoking = true;
}

// Moves the running envelopes on to their release points. It leaves fReleased alone, so the fade
// in StepEnvelopes() does not start from here.
void cAEKPVoice::EnterReleaseSegment()
{
    if (fParams == nullptr)
        return;
    if (fAmpEnvOn && fAmpEnvState.isRunning())
        fAmpEnvState.release(fParams->fAmpEnv.fReleaseIndex);
    if (fFilterEnvState.isRunning())
        fFilterEnvState.release(fParams->fFilterEnv.fReleaseIndex);
}

bool cAEKPVoice::IsSounding()
{
    if (!fActive)
        return false;
    if (fMain.fStream.IsPlaying() || std::fabs(fMain.fHiLoTail) >= kTailEnd)
        return true;
    for (const cAEKPVoicePair& pair : fPairs)
        if (pair.IsPairSounding())
            return true;
    // The end is remembered, so later calls return false at once until StartVoice() sets the flag
    // again. This is why the method is not const.
    fActive = false;
    return false;
}

namespace {

float streamLevel(const cAEKPSampleStream& iStream)
{
    if (iStream.fSource == nullptr)
        return 0.0f;
    // Until the stream passes its peak the peak's level is used, so a fresh hit is rated by how
    // loud it will get. With the peak at frame 300, position 100 reads frame 300 and position 5000
    // reads frame 5000.
    return iStream.fSource->GetLevelAt(std::max(iStream.fPosition, iStream.fSource->GetPeakPosition()));
}

} // namespace

float cAEKPVoice::VoiceLevelDb() const
{
    if (fParams == nullptr)
        return -1000.0f;
    const cAEKPSlotParams& p = *fParams;
    // The loudest channel stands for the voice; levels are not summed. The shared factors, slot
    // level, fade and envelope, are applied once afterwards.
    float loudest = streamLevel(fMain.fStream) * fGain * fChannelGains[0];
    for (int i = 0; i < kKPVoicePairs; ++i)
    {
        const float a = streamLevel(fPairs[i].fStreamA) * fGain * fChannelGains[2 * i + 1] * std::fabs(p.fMixerA[i].fGain);
        const float b = streamLevel(fPairs[i].fStreamB) * fGain * fChannelGains[2 * i + 2] * std::fabs(p.fMixerB[i].fGain);
        loudest = std::max(loudest, std::max(a, b));
    }
    float level = loudest * p.fLevel * fFade;
    if (fAmpEnvOn)
        level *= fAmpReportLevel;
    // Levels under 1e-7, which is -140 dB, become -1000, so the logarithm never sees 0. A level of
    // 0.1 gives -20.
    return level < 1e-7f ? -1000.0f : 20.0f * std::log10(level);
}

// Takes the time of the first attached stream with a usable rate, trying the main channel first
// and then the pairs in order. Frame 22050 of a 44100 source gives 0.5 seconds; -1 means no stream
// could tell.
float cAEKPVoice::VoiceTime() const
{
    const cAEKPSampleStream* streams[1 + 2 * kKPVoicePairs] = {&fMain.fStream};
    for (int i = 0; i < kKPVoicePairs; ++i)
    {
        streams[1 + 2 * i] = &fPairs[i].fStreamA;
        streams[2 + 2 * i] = &fPairs[i].fStreamB;
    }
    for (const cAEKPSampleStream* stream : streams)
    {
        if (stream->fSource == nullptr)
            continue;
        const float rate = stream->fSource->GetSampleRate();
        const float time = rate > 0.0f ? static_cast<float>(stream->fPosition) / rate : -1.0f;
        if (time != -1.0f)
            return time;
    }
    return -1.0f;
}

float cAEKPVoice::LayerEnvelopeLevel() const
{
    if (fLayer == nullptr)
        return -90.28511f;
    // The time is at least 0.14 seconds, so the layer's opening moments are not measured, and the
    // -1 of a voice without a stream reads that point too.
    return fLayer->GetEnvelopeLevelAt(std::max(VoiceTime(), 0.14f));
}

float cAEKPVoice::RelativeLayerLevel() const
{
    if (fStack == nullptr)
        return 0.0f;
    const float first = fStack->GetFirstLayerLevel();
    const float last = fStack->GetLastLayerLevel();
    // Equal first and last levels would divide by 0, so they give 0. Otherwise the result is the
    // place between them: -25 between -40 and -10 gives 15 / 30 = 0.5. It is not clamped, so
    // levels outside the span fall below 0 or above 1.
    if (last == first)
        return 0.0f;
    return (LayerEnvelopeLevel() - first) / (last - first);
}

} // namespace Block
