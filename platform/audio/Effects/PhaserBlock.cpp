/*
 * Sweeps a chain of all-pass stages per channel and mixes its output with the dry input, feeding
 * that output back one frame later. Each batch that is switched on brings the cached settings up
 * to date in the order stages, shape, rate, because an earlier step invalidates what a later one
 * has stored, and then runs the samples frame by frame. A stored value of -1 is the signal to
 * derive a setting again. Switching off keeps the stage states but marks the block for a fresh
 * set-up on the next enabled batch.
 */
#include "Effects/PhaserBlock.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "Effects/EffectHelpers.h"

namespace Block {

cPhaserBlock::cPhaserBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fTempoSync(iInfo.fModel)
{
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    // Negating the comparison makes a NaN count as on.
    fadeSwitch(fEnable, [](float iValue) { return !(iValue < 0.5f); });
    bindFloatParam(fStages, iInfo, "Stages", 20.0f);
    bindFloatParam(fPhase, iInfo, "Phase", 0.33f);
    bindFloatParam(fFeedbackParam, iInfo, "Feedback", 0.75f);
    bindFloatParam(fXMod2Feedback, iInfo, "XMod2Feedback", 0.0f);
    bindFloatParam(fModShape, iInfo, "ModShape", 0.0f);
    bindFloatParam(fModShapeInvert, iInfo, "ModShapeInvert", 0.0f);
    bindFloatParam(fModRate, iInfo, "ModRate", 0.5f);
    bindFloatParam(fModDepth, iInfo, "ModDepth", 0.7f);
    glideSetting(fDepthGlide, fModDepth);
    bindFloatParam(fModStereo, iInfo, "ModStereo", 1.0f);
    bindFloatParam(fTempoSyncOn, iInfo, "TempoSync", 0.0f);
    bindFloatParam(fLevel, iInfo, "Level", 1.0f);
    bindFloatParam(fXMod2Level, iInfo, "XMod2Level", 0.0f);
    bindXMod(fXMod, iInfo);
}

void cPhaserBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // The stage count and the LFO increment both depend on the sample rate, so both are made to
    // look changed.
    fStoredStages = -1.0f;
    fStoredRate = -1.0f;
    fShapeSmoother.setFrequency(0.001f * 44100.0f / iSampleRate);
    for (sChannel& channel : fChannels)
    {
        channel.fLfo.fPeriod = 1.0f / iSampleRate;
        channel.fSmoothedP = 0.0f;
    }
    // Both smoothers run once a batch, so their lengths count batches: at 44100 Hz with 64 frames,
    // 68 steps for the level and 34 for the feedback.
    fLevelSmoother.fMaxStep = 0.01f * 44100.0f / iSampleRate;
    fLevelSmoother.fSteps = truncateToInt(iSampleRate * 0.1f * kInverseBatchFrames);
    fFeedbackSmoother.fMaxStep = 0.05f * 44100.0f / iSampleRate;
    fFeedbackSmoother.fSteps = truncateToInt(iSampleRate * 0.05f * kInverseBatchFrames);
    fTempoSync.fSamplePeriod = 1.0 / static_cast<double>(iSampleRate);
}

void cPhaserBlock::reset()
{
    // processFilter sets fInitialised before it calls here, so its own call passes this test. The
    // stage states and LFO phases are left alone; clearSignal empties the stages.
    if (!fInitialised)
        return;
    fLevelSmoother.fPosition = -1;
    fFeedbackSmoother.fPosition = -1;
    fDryGlide.forget();
    fWetGlide.forget();
    fFeedbackGlide.forget();
}

bool cPhaserBlock::clearSignal()
{
    for (sChannel& channel : fChannels)
    {
        // All stages are cleared, not just the active ones: after a switch-on updateStages takes
        // its count without initialising the states, so stale ones could come back.
        std::fill(std::begin(channel.fStages), std::end(channel.fStages), sStage());
        channel.fFeedback = 0.0f;
    }
    fTailCount = 0;
    return true;
}

void cPhaserBlock::updateStages()
{
    const float stages = fStages.get();
    if (stages != fStoredStages)
    {
        fStoredStages = stages;
        // At least one stage: the phase base divides by the count.
        fRoundedStages = std::max(1, truncateToInt(stages + 0.5f));
        // The count grows with the sample rate: 20 stages stay 20 at 44100 Hz and become 44 at
        // 96000 Hz, up to kMaxStages.
        int wanted = truncateToInt(fSampleRate * 2.26705961e-05f * static_cast<float>(fRoundedStages) + 0.5f);
        wanted = std::clamp(wanted, 1, kMaxStages);
        // A count of -1 marks a fresh switch-on, where the states are kept as they stand. Only a
        // chain that grows while running has to seed its new stages.
        if (fActiveStages >= 0 && fActiveStages < wanted)
        {
            for (sChannel& channel : fChannels)
            {
                int first = fActiveStages;
                if (first == 0)
                {
                    channel.fStages[0] = sStage();
                    channel.fFeedback = 0.0f;
                    first = 1;
                }
                // New stages start where the last active one stands.
                for (int s = first; s < wanted; ++s)
                    channel.fStages[s] = channel.fStages[s - 1];
            }
            fActiveStages = wanted;
            // Makes updateShape run its change branch, which in turn makes updateRate set the
            // phases and increments again.
            fStoredShape = -1.0f;
        }
        else
        {
            fActiveStages = wanted;
        }
        // The phase base depends on the rounded stage count, so it must be derived again even if
        // "Phase" stands still.
        fStoredPhase = -1.0f;
    }
    const float phase = fPhase.get();
    if (phase != fStoredPhase)
    {
        fStoredPhase = phase;
        // Divides by the rounded setting rather than the active count, so the base does not move
        // with the sample rate. A phase of 0.33 over 20 stages gives 0.528.
        fPhaseBase = std::max(phase * 32.0f / static_cast<float>(fRoundedStages), 0.01f);
    }
}

void cPhaserBlock::updateShape()
{
    const float shape = fModShape.get();
    const float invert = fModShapeInvert.get();
    if (shape != fStoredShape || invert != fStoredInvert)
    {
        fStoredShape = shape;
        fStoredInvert = invert;
        fShapeIndex = truncateToInt(shape);
        // An index outside 0 to 7 leaves the LFO with the shape it had.
        if (fShapeIndex >= 0 && fShapeIndex <= 7)
            fChannels[0].fLfo.fShape = lfoShapeForIndex(fShapeIndex, invert >= 0.5f, lfoRandomHold);
        fChannels[1].fLfo.fShape = fChannels[0].fLfo.fShape;
        fChannels[1].fSmoothedP = 0.0f;
        // Invalidating these two makes updateRate restart both phases and assign the increments in
        // the same batch, since the stereo offset and the rate depend on the shape.
        fStoredStereo = -1.0f;
        fStoredRate = -1.0f;
    }
    const float depth = fDepthGlide.getValue();
    if (depth != fStoredDepth)
    {
        fStoredDepth = depth;
        // The sweep adds 1 to the LFO's value before scaling, so for a value of 1 a depth of 0.7
        // puts the coefficient parameter 2.8 above the phase base.
        fDepthTimesTwo = depth * 2.0f;
    }
}

void cPhaserBlock::setChannelPhases(float iStartPhase)
{
    // Shapes up to 2 and shape 5 set the channels a quarter cycle apart, the others half a cycle.
    const float offset = fShapeIndex < 3 || fShapeIndex == 5 ? 0.25f : 0.5f;
    fChannels[0].fLfo.setPhase(iStartPhase);
    fChannels[1].fLfo.setPhase(fStereo ? iStartPhase + offset : iStartPhase);
}

void cPhaserBlock::updateRate(tTick iTick)
{
    float frequency = 0.0f;
    float startPhase = 0.0f;
    const float rate = fModRate.get();
    if (fTempoSyncOn.get() < 0.5f)
    {
        // A rate of 0 falls to the floor of 0.01 Hz, 0.5 gives 0.9 Hz and 1 gives 12 Hz. The
        // divisor stays positive over that range, reaching 0.075 at a rate of 1.
        frequency = std::max(12.0f * (0.075f * rate) / (1.0f - 0.85f * rate - 0.075f), 0.01f);
    }
    else
    {
        // Synced, the rate is a cycle's length in bars: position 3.25 at a rate of 0.5 is 6.5
        // cycles, hence phase 0.5. Setting the phases every batch ties the LFOs to the host's
        // position instead of letting them drift.
        const double position = fTempoSync.advanceBatch(iTick);
        const float bars = std::max(rate, 0.01f);
        const double cycles = position / static_cast<double>(bars);
        startPhase = wrapPhase(static_cast<float>(cycles - std::floor(cycles)));
        frequency = static_cast<float>(fTempoSync.fBarRate) / bars;
        setChannelPhases(startPhase);
    }

    const float stereo = fModStereo.get();
    // Runs after the synced phases were set with the old fStereo, so they are set again here.
    // Running free, startPhase is 0 and the LFOs restart.
    if (stereo != fStoredStereo)
    {
        fStoredStereo = stereo;
        fStereo = stereo >= 0.5f;
        setChannelPhases(startPhase);
        for (sChannel& channel : fChannels)
            channel.fSmoothedP = 0.0f;
        fStoredRate = -1.0f;
    }

    if (frequency != fStoredRate)
    {
        // The rate is stored before the halving below, so a change of shape or stereo alone would
        // go unnoticed. That is why both of those set fStoredRate to -1.
        fStoredRate = frequency;
        if (fStereo && fShapeIndex >= 2 && fShapeIndex <= 4)
            frequency *= 0.5f;
        for (sChannel& channel : fChannels)
        {
            channel.fLfo.fFrequency = frequency;
            channel.fLfo.fIncrement = frequency * channel.fLfo.fPeriod;
        }
    }

    // Woken on the host's beat, a stepped shape's glide stands where it
    // would have stood after the beats slept through.
    if (fTempoSyncOn.get() >= 0.5f && fTempoSync.fMissedBatches > 0 && fShapeIndex > 1)
    {
        // Both channels are set on the beat at the clock's rate, whatever
        // rate their LFOs run at within a batch.
        const double cyclesPerBatch = kBatchFrames * fTempoSync.fSamplePeriod * fTempoSync.fBarRate /
                                      static_cast<double>(std::max(rate, 0.01f));
        // In mono only the first LFO runs, as processSamples shares its sweep. The lambda must
        // match the sweep formula there, or the glide would resume at a different value.
        for (int c = 0; c < (fStereo ? 2 : 1); ++c)
            replaySmoothedLfo(fChannels[c].fLfo, cyclesPerBatch, fShapeSmoother, fChannels[c].fSmoothedP,
                              [this](float iValue) { return (iValue + 1.0f) * fDepthTimesTwo + fPhaseBase; });
    }
}

namespace {

/// One sample through a chain of first-order all-pass stages.
inline float allPassChain(float iInput, float iA, cPhaserBlock::sStage* ioStages, int iCount)
{
    float v = iInput;
    for (int s = 0; s < iCount; ++s)
    {
        cPhaserBlock::sStage& stage = ioStages[s];
        // Adding 0.0001 and taking it off again rounds to that number's float grid, so a decaying
        // tail ends in zero rather than denormals. The two steps must stay separate; folding them
        // together would lose this.
        const float y = (v - stage.fY1) * iA + stage.fX1 + 0.0001f;
        stage.fX1 = v;
        v = y - 0.0001f;
        stage.fY1 = v;
    }
    return v;
}

/// Two channels' chains stage by stage: the two dependency chains overlap.
inline void allPassChains(float& ioV0, float iA0, cPhaserBlock::sStage* ioStages0, float& ioV1, float iA1,
                          cPhaserBlock::sStage* ioStages1, int iCount)
{
    float v0 = ioV0;
    float v1 = ioV1;
    for (int s = 0; s < iCount; ++s)
    {
        cPhaserBlock::sStage& stage0 = ioStages0[s];
        cPhaserBlock::sStage& stage1 = ioStages1[s];
        // The arithmetic must stay the same as in allPassChain, or a channel would sound different
        // in mono and stereo batches.
        const float y0 = (v0 - stage0.fY1) * iA0 + stage0.fX1 + 0.0001f;
        const float y1 = (v1 - stage1.fY1) * iA1 + stage1.fX1 + 0.0001f;
        stage0.fX1 = v0;
        stage1.fX1 = v1;
        v0 = y0 - 0.0001f;
        v1 = y1 - 0.0001f;
        stage0.fY1 = v0;
        stage1.fY1 = v1;
    }
    ioV0 = v0;
    ioV1 = v1;
}

} // namespace

// Needs the values the update methods leave behind, and iChannels of at most 2, the size of the
// local arrays and of fChannels.
void cPhaserBlock::processSamples(cAudioBatchBuffer& ioBatch, int iChannels)
{
    // Bounds what enters the chain, feedback included: a phase of 0.33 allows +-1.83.
    const float limit = fStoredPhase + 1.5f;
    const bool smoothed = fShapeIndex > 1;
    const int stages = fActiveStages;
    const bool depthMoves = fDepthGlide.movesInBatch();
    float depthTimesTwo = fDepthTimesTwo;
    for (int k = 0; k < kBatchFrames; ++k)
    {
        if (depthMoves)
            depthTimesTwo = fDepthGlide.at(k) * 2.0f;
        // Lives for one frame. Without stereo, channel 1 takes the value channel 0 has just
        // computed, so the channels must run in this order.
        float sharedP = 0.0f;
        float inputs[2] = {};
        float chained[2] = {};
        for (int c = 0; c < iChannels; ++c)
        {
            sChannel& channel = fChannels[c];
            if (fStereo || c == 0)
            {
                float p = (oscillatorTick(channel.fLfo) + 1.0f) * depthTimesTwo + fPhaseBase;
                if (smoothed)
                    p = fShapeSmoother.lowPass(p, channel.fSmoothedP);
                // A parameter of at least 0 keeps the coefficient below within -1 to 1, where a
                // stage is stable.
                sharedP = std::max(p, 0.0f);
            }
            // The division is skipped while the sweep stands still. A parameter of 0 gives the
            // coefficient 1, and a parameter of 1 gives 0.
            if (sharedP != channel.fLastP)
            {
                channel.fLastP = sharedP;
                channel.fA = (1.0f - sharedP) / (1.0f + sharedP);
            }
            inputs[c] = ioBatch.channel(c)[k];
            const float v = inputs[c] + fFeedbackGlide.at(k) * channel.fFeedback;
            chained[c] = std::min(std::max(v, -limit), limit);
        }
        if (iChannels == 2)
            allPassChains(chained[0], fChannels[0].fA, fChannels[0].fStages, chained[1], fChannels[1].fA,
                          fChannels[1].fStages, stages);
        else
            chained[0] = allPassChain(chained[0], fChannels[0].fA, fChannels[0].fStages, stages);
        for (int c = 0; c < iChannels; ++c)
        {
            // Kept without the feedback gain, which is applied when the next frame reads it, so a
            // gliding gain acts at once.
            fChannels[c].fFeedback = chained[c];
            ioBatch.channel(c)[k] = inputs[c] * fDryGlide.at(k) + chained[c] * fWetGlide.at(k);
        }
    }
}

void cPhaserBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
    {
        // The next enabled batch then takes the set-up path below.
        fInitialised = false;
        return;
    }
    if (!fInitialised)
    {
        fInitialised = true;
        // With these at -1, updateStages takes its count afresh and updateRate restarts the
        // phases, even if no setting has changed.
        fStoredStages = -1.0f;
        fStoredStereo = -1.0f;
        fActiveStages = -1;
        reset();
    }
    // Before any stage ran nothing rings on; after, at least a batch, and
    // on while the output sounds (below). Switched on again, the chain rings
    // with the stages it kept, which the re-initialisation has not counted
    // yet.
    if (!startBatchOrRingOut(ioBatch, fTailCount, false, [this] {
            const float phase = fPhase.get();
            return fRanStages < 0 || phase < 0.0f
                       ? 0
                       : std::max(kBatchFrames, truncateToInt(phase * static_cast<float>(fRanStages) + 0.99f));
        }))
        return;

    updateStages();
    // Recorded separately because a switch-off and on sets fActiveStages to -1, while the ring-out
    // still needs the length of the chain.
    fRanStages = fActiveStages;
    const float xMod = fXMod.get();
    // All-pass stages pass every frequency at unit gain, so a feedback below 1 is what makes the
    // loop die away.
    const float feedbackTarget =
        std::clamp(applyModulation(fFeedbackParam.get(), xMod, fXMod2Feedback.get()), 0.01f, 0.97f);
    float feedback = 0.0f;
    fFeedbackSmoother.process(&feedback, feedbackTarget);
    updateShape();
    updateRate(ioBatch.getTick());

    float level = 0.0f;
    fLevelSmoother.process(&level, applyModulation(fLevel.get(), xMod, fXMod2Level.get()));
    // Both square roots below need a level within 0 to 1; modulation may push it outside.
    level = std::clamp(level, 0.0f, 1.0f);
    // Equals (1 + level x feedback) to the power -0.2 and turns the output down as the feedback
    // builds up: level 1 with feedback 0.75 gives about 0.894. The squares of the dry and wet
    // gains add up to k squared.
    const float k = std::pow(10.0f, -0.2f * std::log10(1.0f + level * feedback));
    fDryGain = std::sqrt(1.0f - level) * k;
    fWetGain = std::sqrt(level) * k;
    for (cSettingGlide* glide : {&fDryGlide, &fWetGlide, &fFeedbackGlide})
        glide->prepare(fSampleRate);
    fDryGlide.takeBatch(fDryGain);
    fWetGlide.takeBatch(fWetGain);
    fFeedbackGlide.takeBatch(feedback);

    const int channels = std::min(fChannelCount, ioBatch.getChannelCount());
    processSamples(ioBatch, channels);
    // The stages ring out for as long as the feedback keeps them sounding.
    ringOnWhileAudible(ioBatch, channels, fTailCount);
}

std::shared_ptr<iBlock> createPhaserBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cPhaserBlock>("Block::createPhaserBlock", iInfo);
}

} // namespace Block
