/*
 * Replaces the incoming audio with looped noise whose loudness follows that audio, one batch per
 * tick. tick and process both go through run, which fills fOwn once per tick number, so a second
 * call in the same tick reuses the batch. run pulls the input into fOwn and replaceInput then
 * works in that one buffer: the input is measured first (takePeak, followInput), then overwritten
 * by renderNoise, coloured by applyTone and scaled by the follower's gains and the level ramp.
 * Parameters are read at batch rate, while the reset counter arrives through objectChanged.
 */
#include "Samplers/NoiseFXBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/PortManager.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/MetaData.h"
#include "Model/Store.h"
#include "SamplePlayback/SampleDataSupplier.h"

namespace Block {

namespace {

/// 10^(iDb / 20).
float dbToGain(float iDb)
{
    return std::pow(10.0f, iDb / 20.0f);
}

/// The follower's one-pole coefficient for a time in seconds. A time of 0 is
/// an instant move (the limit of the law), not a frozen follower.
float followerCoefficient(float iSeconds, float iSampleRate)
{
    const float frames = iSeconds * iSampleRate;
    if (!(frames >= 0.000000001f))
        return 1.0f;
    // After iSeconds a step has covered 1 - e^-2, about 86 %, of its way; 1 s at 44100 Hz gives
    // about 0.0000454 per frame.
    return 1.0f - std::exp(-2.0f / frames);
}

/// The bend between the two decay times, 0 at F = 0 and 1 at F = 1 for
/// curves b in 0..1; model values outside that range stay within 0..1.
float decayBend(float iFollow, float iCurve)
{
    // At F = 0.5 the divisor is 0.5 for every b, so the bend equals b: the default curve 0.94 is
    // already 94 % of the way to the second decay time at half follow.
    const float bend = iCurve * iFollow / ((2.0f * iCurve - 1.0f) * iFollow + 1.0f - iCurve);
    return bend >= 0.0f ? std::fmin(bend, 1.0f) : 0.0f; // NaN gives 0
}

/// The follower's gain factor J = C2 / G is kept below 9000 so that
/// 1 / (1 - 0.0001 J) stays finite and positive.
constexpr float kMaxFollowerFactor = 9000.0f;

} // namespace

cNoiseFXBlock::cNoiseFXBlock(const cConstructInfo& iInfo)
    : abcBlock(iInfo), fArguments(parseSamplerArguments(iInfo.fArguments)), fChannels(fArguments.fChannels),
      fChoice(iInfo.fGlobals, fArguments.fTypes)
{
    if (!iInfo.fDriveManager)
        PEVREL_THROW(xKWException("Block::cNoiseFXBlock needs a drive registry: " + iInfo.fPath +
                                  " was created without one"));
    bindKeys(fArguments);
    fPortManager->registerPort(&fInputSlot, "in", 0, fChannels);
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, fChannels);
    fOwn.setChannelCount(fChannels);
    fOwn.setGain(0.0f);
    fInput.setChannelCount(fChannels);
    // Comes last because the audio thread may tick the block from here on, and a tick uses the
    // keys, ports and buffers set up above.
    fDriveId = addDrivenBlock(80, fArguments.fDriverPriority);
}

cNoiseFXBlock::~cNoiseFXBlock()
{
    // The audio thread may tick the block until it left the registry.
    leaveDrive();
    // Must follow leaveDrive, since a tick pulls through the input connection.
    disconnectFromGraph();
}

void cNoiseFXBlock::bindKeys(const sSamplerArguments& iArguments)
{
    Model::iStore& store = requireModel(fInfo);
    bindFloatParam(fEnable, fInfo, "Enable", 0.0f);
    bindFloatParam(fNoiseType, fInfo, "NoiseType", 0.0f);
    // The middle lies inside the range: the skew curve has a pole otherwise.
    bindMappedParam(fNoiseLevel, fInfo, "NoiseLevel", Model::makeMetaString(0.0f, 11, -78.0f, -12.0f, -45.0f));
    bindFloatParam(fGateLevel, fInfo, "GateLevel", 0.45f);
    bindFloatParam(fDecayTime, fInfo, "DecayTime", 0.6f);
    bindFloatKey(fRandomSeek, fInfo, "RandomSeekEnable", 1.0f, false);
    bindFloatParam(fTone, fInfo, "Tone", 0.5f);
    bindMappedParam(fFollow, fInfo, "Follow", Model::makeMetaString(0.25f, 24, 0.0f, 1.0f, 0.5f));
    bindMappedParam(fFollowThreshold, fInfo, "FollowThreshold", Model::makeMetaString(0.5f, 24, 0.0f, 1.0f, 0.5f));
    bindMappedParam(fFollowGainComp, fInfo, "FollowGainComp", Model::makeSkewMetaString(1.0f, 3.0f, 50.0f, 0.5f));
    bindMappedParam(fFollowAttack, fInfo, "FollowAttack", Model::makeSkewMetaString(0.0f, 0.01f, 2.0f, 0.5f));
    bindMappedParam(fFollowDecay0, fInfo, "FollowDecay0", Model::makeSkewMetaString(0.0f, 1.0f, 2000.0f, 0.75f));
    bindMappedParam(fFollowDecay1, fInfo, "FollowDecay1", Model::makeSkewMetaString(0.0f, 1.0f, 2000.0f, 0.015f));
    bindMappedParam(fFollowDecayCurve, fInfo, "FollowDecayCurve",
                    Model::makeMetaString(0.94f, 24, 0.0f, 1.0f, 0.5f));
    bindMappedParam(fPreFilterFrequency, fInfo, "fFollowPreFilter",
                    Model::makeSkewMetaString(10.0f, 80.0f, 2000.0f, 0.5f));
    // This id and fNumInChannelsId may stay below 0; their readers test for that before asking the
    // model.
    fHostIsPlayingId = lookUpSharedKey(store, "HostIsPlaying");
    fResetId = findOrCreateSharedKey(store, "FX_ResetCounter");
    if (iArguments.fChannelsFollowInput)
        fNumInChannelsId = lookUpSharedKey(store, "NumInChannels");
    listenToModel(fResetId, 0, this);
    if (iArguments.fWindowSize > 0)
    {
        fHistoryOn = true;
        bindFloatParam(fPeakMsPerPoint, fInfo, "AudioPeakBufMsPP", 8.333333f);
        bindFloatKey(fNonSilenceTick, fInfo, "NonSilenceTick", 1.0f, true);
        fHistory.init(fInfo.fModel, fInfo.fParamPrefix + "AudioPeakBufL",
                      std::min(iArguments.fWindowSize, kMaxNoiseHistory), 0.0f, false);
    }
}

void cNoiseFXBlock::prepare(float iSampleRate)
{
    fSampleRate = iSampleRate;
    fSwitchFade.prepare(iSampleRate);
    fPlayer.setOutputRate(iSampleRate);
    fPlayer.unprepare();
    fPlayer.setLoop(true);
    fPlayer.rewind();
    fReseek = true;
    // The level ramp is counted in batches, not frames: 48000 Hz gives 48000 x 0.03 / 64 = 22.5,
    // cut to 22 steps.
    fRamp.fSteps = truncateToInt(iSampleRate * 0.03f * kInverseBatchFrames);
    fRamp.fMaxStep = 2205.0f / iSampleRate;
    const float m = iSampleRate * 0.0000200f * kInverseBatchFrames * 16384.0f;
    fToneSlew.fThreshold = 0.016384f;
    fToneSlew.fMaxStep = m;
    fToneSlew.fRate = 1.0f - std::exp(-1000.0f * 3.14159265f * m);
    CalcBiquadCoefs(fToneCoefs, kBiquadHighShelf, 800.0 / static_cast<double>(iSampleRate), 0.5, 0.0);
    // No tone in 0..1 equals -1, so the next updateTone computes the shelf and its gain afresh.
    fToneLast = -1.0f;
    fLevelKnown = false;
    if (fArguments.fChannelsFollowInput && fNumInChannelsId >= 0)
    {
        fChannels = std::clamp(truncateToInt(fInfo.fModel->getFloat(fNumInChannelsId)), 1, kMaxSamplerChannels);
        fOwn.setChannelCount(fChannels);
        fInput.setChannelCount(fChannels);
    }
    if (fHistoryOn)
    {
        fPeakMsUsed = fPeakMsPerPoint.get();
        // Frames per history point: 8.333333 ms at 48000 Hz gives 400.
        fHistoryInterval = std::max(1, truncateToInt(fPeakMsUsed * 0.001f * iSampleRate + 0.5f));
        fHistoryCountdown = fHistoryInterval;
        // Batches between two NonSilenceTick writes: at 48000 Hz 12.5 is cut to 12, and a third of
        // it is 4. The minimum of 1 keeps the modulo in replaceInput from dividing by 0.
        fNonSilenceInterval = std::max(1, truncateToInt(iSampleRate * kInverseBatchFrames / 60.0f) / 3);
    }
}

void cNoiseFXBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId != fResetId)
        return;
    iAESampleDataSupplier* source = fPlayer.getSource();
    if (source != nullptr && source->IsRangeLoaded(0, 1))
    {
        fPlayer.rewind();
        fReseek = true;
    }
    fRamp.fPosition = -1;
}

void cNoiseFXBlock::tick(tTick iTick)
{
    run(iTick);
    if (!fOwn.isSilent())
        wakeOutput(fOutputSlot, iTick);
}

void cNoiseFXBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    run(ioBatch.getTick());
    ioBatch.copyFrom(fOwn);
}

void cNoiseFXBlock::run(tTick iTick)
{
    // Whichever of tick and process comes first in a tick makes the batch; the other finds the
    // number unchanged and leaves fOwn as it is.
    if (iTick == fLastTick)
    {
        if (fRunning)
        {
            // The input pull came back into this block: a feedback loop.
            fOwn.clear();
            fOwn.setGain(1.0f);
        }
        return;
    }
    if (startsAfterAGap(fLastTick, iTick))
    {
        fRamp.fPosition = -1;
        fToneSlew.fFirstCall = 1;
        fSwitchFade.heard(false);
    }
    // Both marks must be set before the pull, because a loop in the graph re-enters run with the
    // same tick and is recognised by them.
    fLastTick = iTick;
    fRunning = true;
    fOwn.setTick(iTick);
    pullAudioInput(*fInputSlot, fOwn);
    fRunning = false;
    fGainsMade = false;

    // Measured now, while fOwn still holds the input.
    const bool heardSound = cSwitchFade::sounds(fOwn, fChannels);
    // follow comes before heard, so it meets the state left at the end of the previous batch,
    // which covers input and noise alike. The negated test makes 0.5 and NaN count as on.
    fSwitchFade.follow(!(fEnable.get() < 0.5f));
    fSwitchFade.heard(heardSound);
    if (!fSwitchFade.runsOn())
        return;
    if (!fSwitchFade.isFading())
        replaceInput();
    else
    {
        // Switched off, the block passes its input.
        float shares[kBatchFrames];
        fSwitchFade.shares(shares, kBatchFrames);
        // The copy has to be taken before replaceInput, which overwrites fOwn.
        fInput.copyFrom(fOwn);
        replaceInput();
        cSwitchFade::blend(fOwn, fInput, shares, fChannels);
    }
    fSwitchFade.heard(heardSound || cSwitchFade::sounds(fOwn, fChannels));
}

void cNoiseFXBlock::replaceInput()
{
    const bool silentInput = fOwn.isSilent();
    if (silentInput)
    {
        // With the level at 0 and no input there is nothing to make. At any other level silence is
        // still processed, so that the follower can decay and the noise can ring out.
        if (fNoiseLevel.get() <= 0.0f)
            return;
        fOwn.clear();
        fOwn.setGain(1.0f);
    }
    else
    {
        // Puts the batch gain into the samples, because the follower and the peak read them
        // directly.
        fOwn.applyGain();
    }
    if (fHistoryOn && ++fBatchCounter % fNonSilenceInterval == 0)
        fNonSilenceTick.set(static_cast<float>(fBatchCounter));
    // Runs before the level is computed, since a new stack brings its own gain into fLevelTarget;
    // the new source also needs a new start position.
    if (fChoice.update(fNoiseType.get(), fPlayer))
    {
        fReseek = true;
        fLevelKnown = false;
    }
    const float level = fNoiseLevel.get();
    if (!fLevelKnown || level != fCachedLevel)
    {
        fLevelKnown = true;
        fCachedLevel = level;
        // Level 0 gives a gain of exactly 0 rather than the gain of the decibel value it maps to.
        fLevelTarget = level > 0.0f ? dbToGain(fNoiseLevel.getMappedValue()) * fChoice.getStackGain() : 0.0f;
    }
    iAESampleDataSupplier* source = fPlayer.getSource();
    // Without loaded noise a sounding input stays in fOwn and is passed on; a silent one gets back
    // the gain of 0 that was raised above.
    if (source == nullptr || !source->IsRangeLoaded(0, 1))
    {
        if (silentInput)
            fOwn.setGain(0.0f);
        return;
    }
    // The request stays pending while random seeking is off, so switching it on later moves the
    // player then.
    if (fReseek && fRandomSeek.get() == 1.0f)
    {
        const double length = fPlayer.prepare();
        const double q = randomUniformInt();
        // Rounds down to a multiple of 64 frames: length 64000 and q = 16383 give 499.98, cut to
        // 499, hence frame 31936.
        fPlayer.seek(static_cast<int32_t>(std::trunc(length * q / 32767.0 / 64.0)) * 64);
        fReseek = false;
    }
    float k = 0.0f;
    // One ramp step per batch; k holds for all its frames.
    fRamp.process(&k, fLevelTarget);
    updateTone();
    if (fHistoryOn)
        takePeak();
    // Like takePeak it needs the input, so both must run before renderNoise writes over it.
    followInput();
    renderNoise();
    applyTone();
    // No gains were made when the follower was bypassed; the noise then plays at the level alone.
    // If every gain is 0 the batch is marked silent instead of being multiplied.
    if (fGainsMade)
    {
        bool any = false;
        for (float g : fGains)
            any = any || g != 0.0f;
        if (any)
            fOwn.multiply(fGains);
        else
            fOwn.setGain(0.0f);
    }
    if (!fOwn.isSilent())
    {
        if (k == 0.0f)
            fOwn.setGain(0.0f);
        else
        {
            if (k != 1.0f)
                fOwn.scale(k);
            fOwn.setGain(1.0f);
        }
    }
    // The early returns above skip this as well as takePeak, so the history stands still during
    // those batches.
    if (fHistoryOn)
        pushHistory();
}

void cNoiseFXBlock::updateTone()
{
    fToneSlew.process(&fToneSlew.fValue, fTone.get());
    const float t = fToneSlew.fValue / 16384.0f;
    if (t == fToneLast)
        return;
    fToneLast = t;
    const float m = (t - 0.5f) * 48.0f;
    // The centre is a flat shelf, not an absent one: a Tone automated
    // through it keeps the shelf's memory (applyTone).
    fToneActive = m != 0.0f;
    UpdateBiquadGain(fToneCoefs, kBiquadHighShelf, m);
    // Takes half the shelf's gain off the whole signal, which turns the shelf into a tilt: Tone
    // 0.75 gives m = 12 dB and a factor of about 0.5, so lows fall by 6 dB and highs rise by 6 dB.
    fToneGain = std::pow(10.0f, -m / 40.0f);
}

void cNoiseFXBlock::takePeak()
{
    float mx = 0.0f;
    float mn = 1.0f;
    if (!fOwn.isSilent())
        for (int k = 0; k < kBatchFrames; ++k)
        {
            mx = std::fmax(mx, fOwn.channel(0)[k]);
            mn = std::fmin(mn, fOwn.channel(0)[k]);
        }
    const float candidate = std::fabs(mx) > std::fabs(mn) ? mx : -mn;
    // Keeps the larger magnitude since the last published point; the negated test also lets a new
    // value replace a NaN.
    if (!(std::fabs(fPeak) > std::fabs(candidate)))
        fPeak = candidate;
}

void cNoiseFXBlock::followInput()
{
    const float follow = fFollow.get();
    if (follow == 0.0f && fHostIsPlayingId >= 0 && fInfo.fModel->getFloat(fHostIsPlayingId) > 0.5f)
    {
        // 1.0001 is the envelope value that the law below turns into a gain of 1, whatever j is,
        // so following resumes from full noise without a jump.
        fEnv1 = 1.0001f;
        fEnv2 = 1.0001f;
        return;
    }
    // The follow amount reaches its full effect on threshold and compensation at 0.5; above that
    // only the decay time still changes.
    const float s = follow < 0.0f ? 0.0f : (follow > 0.5f ? 1.0f : 2.0f * follow);
    const float w = s * s;
    const float d0 = fFollowDecay0.getMappedValue();
    const float d1 = fFollowDecay1.getMappedValue();
    const float decay = follow == 0.0f ? 1.0f : d0 + (d1 - d0) * decayBend(follow, fFollowDecayCurve.get());
    const float attackCoefficient = followerCoefficient(fFollowAttack.getMappedValue(), fSampleRate);
    const float decayCoefficient = followerCoefficient(decay, fSampleRate);
    // The input level that gives full noise, sliding from 0.0003162 (-70 dB) up to the threshold
    // key: follow 0.25 gives w = 0.25 and, with a threshold of 0.5, g of about 0.125.
    const float g = std::fmax(w * (fFollowThreshold.get() - 0.0003162f) + 0.0003162f, 0.0f);
    const float c2 = 1.0f + w * w * (fFollowGainComp.getMappedValue() - 1.0f);
    const float j = g > 0.0f ? std::fmin(c2 / g, kMaxFollowerFactor) : kMaxFollowerFactor;
    // lo is the envelope for an input of 0.0001 (-80 dB), so that level and anything below it map
    // to a gain of 0.
    const float lo = 0.0001f * j + 0.0001f;
    const float inv = 1.0f / (1.0f - 0.0001f * j);
    CalcBiquadCoefs(fPreCoefs, kBiquadHighPass,
                    static_cast<double>(fPreFilterFrequency.getMappedValue()) / static_cast<double>(fSampleRate), 0.707,
                    0.0);
    const bool stereo = fChannels >= 2;
    for (int k = 0; k < kBatchFrames; ++k)
    {
        const float x = stereo ? (fOwn.channel(0)[k] + fOwn.channel(1)[k]) * 0.5f : fOwn.channel(0)[k];
        const float y = fPreState.process(fPreCoefs, x);
        // The cap just above g keeps louder input from lifting the envelope further, which would
        // delay the fall after it.
        const float a = std::fmin(std::fabs(y), 1.05f * g);
        const float target = a * j + 0.0001f;
        if (target >= fEnv1)
            fEnv1 += (target - fEnv1) * attackCoefficient;
        else
            fEnv1 += (1.4f * target - fEnv1) * decayCoefficient;
        // The second stage takes over rises at once and smooths falls once more, which rounds the
        // decay.
        if (fEnv1 >= fEnv2)
            fEnv2 = fEnv1;
        else
            fEnv2 += (1.4f * fEnv1 - fEnv2) * decayCoefficient;
        fGains[k] = std::clamp((fEnv2 - lo) * inv, 0.0f, c2);
    }
    fGainsMade = true;
}

void cNoiseFXBlock::renderNoise()
{
    float* left = fOwn.channel(0);
    float* right = fChannels >= 2 ? fOwn.channel(1) : nullptr;
    int done = 0;
    while (done < kBatchFrames)
    {
        // The player may deliver fewer frames than asked, so it is called until the batch is full
        // or it returns 0.
        const int n = fPlayer.render(kBatchFrames - done, left + done, right ? right + done : nullptr);
        if (n == 0)
            break;
        done += n;
    }
    // Frames the player could not fill still hold the input and would be heard without this.
    if (done < kBatchFrames)
        for (int c = 0; c < fChannels; ++c)
            std::fill(fOwn.channel(c) + done, fOwn.channel(c) + kBatchFrames, 0.0f);
}

bool cNoiseFXBlock::toneIsFlat() const
{
    // The gain ramp back to 1 must have ended too; skipping its last batch would make a step.
    if (fToneActive || fPreviousToneGain != fToneGain)
        return false;
    // A memory that holds its input as its output is what the flat shelf
    // settles to; one left by a tilt still rings it out.
    for (int c = 0; c < fChannels; ++c)
    {
        const cPreciseBiquadState& state = fToneStates[c];
        if (std::fabs(state.fY1 - state.fX1) > kRingOutLevel || std::fabs(state.fY2 - state.fX2) > kRingOutLevel)
            return false;
    }
    return true;
}

void cNoiseFXBlock::applyTone()
{
    if (toneIsFlat())
    {
        // Passed as it is (a held centre is its input to the bit), with the
        // memory the flat shelf would leave: a Tone moved away from the
        // centre starts from the sound that played.
        for (int c = 0; c < fChannels; ++c)
        {
            const float* samples = fOwn.channel(c);
            cPreciseBiquadState& state = fToneStates[c];
            state.fX2 = state.fY2 = samples[kBatchFrames - 2];
            state.fX1 = state.fY1 = samples[kBatchFrames - 1];
        }
        return;
    }
    for (int c = 0; c < fChannels; ++c)
    {
        float* samples = fOwn.channel(c);
        for (int k = 0; k < kBatchFrames; ++k)
        {
            // Glides from the previous gain to the new one: 63/64 of the difference is left at k =
            // 0 and none at k = 63.
            const float ramp =
                fToneGain + (fPreviousToneGain - fToneGain) * static_cast<float>(63 - k) * kInverseBatchFrames;
            samples[k] = fToneStates[c].process(fToneCoefs, samples[k]) * ramp;
        }
    }
    // Updated after the loop because every channel ramps from the same old gain.
    fPreviousToneGain = fToneGain;
}

void cNoiseFXBlock::pushHistory()
{
    fHistoryCountdown -= kBatchFrames;
    if (fHistoryCountdown > 0)
        return;
    fHistory.push(std::clamp(fPeak, -1.05f, 1.05f));
    const float msPerPoint = fPeakMsPerPoint.get();
    if (msPerPoint != fPeakMsUsed)
    {
        fPeakMsUsed = msPerPoint;
        fHistoryInterval = std::max(1, truncateToInt(msPerPoint * 0.001f * fSampleRate + 0.5f));
    }
    fPeak = 0.0f;
    // Adds to the remainder instead of restarting, so the average spacing holds: with 400 frames
    // the first point comes after 7 batches at -48, the next after 6.
    fHistoryCountdown += fHistoryInterval;
}

std::shared_ptr<iBlock> createNoiseFXBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cNoiseFXBlock>("Block::createNoiseFXBlock", iInfo);
}

} // namespace Block
