/*
 * Turns the settings into one gain per sample, a batch at a time. processFilter moves the LFO lead
 * on, decides whether the block idles, lets updateWear and updateLfos set up the batch, has
 * startRamps build linear ramps from the last batch's values and renderFrames multiply them in.
 * The fPrevious values join one batch to the next, so they are stored only after the ramps that
 * read them are built. The idle flag and reset decide whether the next ramps start from those
 * values, from an untouched input or at their own targets.
 */
#include "Effects/FlutterBlock.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "Effects/ModulationSupport.h"
#include "Model/MetaData.h"

namespace Block {

namespace {

constexpr float kVizIntervalMs = 11.609978f;
constexpr int kVizPeakMode = 1; // the gain of the deepest dip

} // namespace

cFlutterBlock::cFlutterBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    initFeedsFromArguments(iInfo, fFeeds[0], fFeeds[1], kVizIntervalMs, kVizPeakMode);
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue >= 0.5f; });
    bindFloatParam(fDepth, iInfo, "Depth", 0.5f);
    bindFloatParam(fDepthSteer, iInfo, "DepthSteerSig", 0.5f);
    // The curve's own input runs 0..1: its middle (8 Hz) is the default.
    bindMappedParam(fRate, iInfo, "Rate", Model::makeMetaString(0.5f, 11, 4.0f, 20.0f, 8.0f, "%f"));
    bindFloatParam(fStereoPhase, iInfo, "StereoPhase", 0.0f);
    bindFloatParam(fWearGain, iInfo, "WearGain", 1.0f);
    bindFloatParam(fWearPan, iInfo, "WearPan", 1.0f);
    bindFloatParam(fWearPanEnable, iInfo, "WearPanEnable", 0.0f);
    bindFloatParam(fWearDepth, iInfo, "WearDepth", 1.0f);
    bindFloatParam(fDropOutSteer, iInfo, "DropOutSteerSig", 1.0f);
    bindFloatParam(fDropOutsMax, iInfo, "DropOutsMax", 1.0f);
    bindFloatParam(fDropOutsMin, iInfo, "DropOutsMin", 0.0f);
    bindFloatParam(fDropOutsAmount, iInfo, "DropOutsAmount", 0.0f);
    fViz[0].setChannelCount(1);
    fViz[1].setChannelCount(1);
    fResetId = findOrCreateKey(store, "FX_ResetCounter", 0.0f, false);
    listenToModel(fResetId, 0, this);
    // The batch code reads these four through their glides. The dropout limits go through slew
    // limiters instead, and the switches are read directly.
    glideSetting(fDepthGlide, fDepth);
    glideSetting(fWearGainGlide, fWearGain);
    glideSetting(fWearPanGlide, fWearPan);
    glideSetting(fWearDepthGlide, fWearDepth);
}

namespace {

/// The lead of the second LFO, in cycles, for a "StereoPhase" (half
/// cycles); one that is no number leads by nothing.
float leadOf(float iStereoPhase)
{
    return std::isfinite(iStereoPhase) ? iStereoPhase * 0.5f : 0.0f;
}

} // namespace

float cFlutterBlock::steer(float iMagnitude)
{
    // The curve gives about 0.02 at 0, 0.5 at 0.5 and 0.98 at 1, so a magnitude of 0 still steers
    // a little. Written as a negated comparison so that NaN also returns 1.
    if (!(iMagnitude <= 1.1f))
        return 1.0f;
    const float t = (iMagnitude + 0.1f) / 1.2f;
    return t * t * (3.0f - 2.0f * t);
}

void cFlutterBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    fDepthScale = 1.0f;
    // NaN equals nothing, so the first batch run sets the LFO increments from the new sample
    // period even if "Rate" has not moved.
    fLastRate = std::numeric_limits<float>::quiet_NaN();
    fDepth.invalidateCache();
    fWearGain.invalidateCache();
    fWearPan.invalidateCache();
    fStereoPhase.invalidateCache();
    fSamplePeriod = 1.0f / iSampleRate;
    fLeadGlide.prepare(iSampleRate);
    fLeadGlide.forget();
    // The LFOs start with the lead "StereoPhase" asks for, whatever stood.
    fLeadFor = std::numeric_limits<float>::quiet_NaN();
    fStartLfos = true;
    for (cLfo& lfo : fLfos)
    {
        lfo.fShape = lfoSine;
        lfo.fPeriod = 1.0f / iSampleRate;
        lfo.fPhase = 0.25f;
    }
    fFeeds[0].prepare(iSampleRate);
    fFeeds[1].prepare(iSampleRate);
    for (cSlewLimiter& limiter : fLimiters)
        prepareSlewLimiter(limiter, iSampleRate, 5e-5f);
}

void cFlutterBlock::reset()
{
    // After a jump the LFOs stand anywhere: a lead gliding has no frame to
    // glide from.
    fLeadGlide.forget();
    // A block fed all along would have ramped to the settings since; and
    // what it passed as it was, idle at no depth and no wear, is no more
    // heard than those ramps.
    if (fIdleAtZero && sleptBatches() > 0)
    {
        // Cleared so that processFilter does not take the ramps up from an untouched input. This
        // case must be handled before the fInitialised test, because an idle block has that flag
        // off and would return there.
        fIdleAtZero = false;
        restartRamps(true);
        return;
    }
    if (!fInitialised)
        return;
    restartRamps(sleptBatches() > 0);
}

void cFlutterBlock::restartRamps(bool iFromNow)
{
    for (cSlewLimiter& limiter : fLimiters)
        limiter.fFirstCall = 1;
    fRampsFromNow = iFromNow;
}

void cFlutterBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId != fResetId)
        return;
    fLfos[0].fPhase = 0.25f;
    fLfos[1].fPhase = 0.25f;
    // fLeadFor stays as it is, so followLead sees no move and the lead remains 0. Setting
    // fAppliedLead to match keeps updateLfos from moving the second LFO again.
    fLeadGlide.jump(0.0f);
    fAppliedLead = 0.0f;
}

void cFlutterBlock::followLead()
{
    const float target = fStereoPhase.get();
    // Compares the raw setting, not the glide's position, so a lead dropped by objectChanged is
    // not taken up again. A NaN setting never matches and is followed as a lead of 0 in each
    // batch.
    if (!(target == fLeadFor))
    {
        fLeadFor = target;
        fLeadGlide.follow(leadOf(target));
    }
    fLeadGlide.takeBatch(fLeadGlide.getTarget());
}

bool cFlutterBlock::updateWear(int iChannels)
{
    const float wearDepth = fWearDepthGlide.getValue();
    const float wearSteer = steer(std::fabs(fWearGainGlide.getValue()));
    const bool stereoWear = iChannels == 2 && fWearPanEnable.get() == 1.0f;
    // With gain and depth both 1 the steer is about 0.98, which would leave 0.02, so the floor of
    // 0.031 applies. At depth 0.5 the factor is about 0.51.
    if (!stereoWear)
        fWear[0] = clampTo(1.0f - wearSteer * wearDepth, kWearFloor, 1.0f);
    else
    {
        // At pan 0 both channels take the full loss. Pan 1 spares the first channel and -1 the
        // second; values between scale the loss of the spared side only.
        const float pan = fWearPanGlide.getValue();
        fWear[0] = clampTo(1.0f - (1.0f - clampTo(pan, 0.0f, 1.0f)) * wearSteer * wearDepth, kWearFloor, 1.0f);
        fWear[1] = clampTo(1.0f - (clampTo(pan, -1.0f, 0.0f) + 1.0f) * wearSteer * wearDepth, kWearFloor, 1.0f);
    }
    return stereoWear;
}

void cFlutterBlock::updateLfos()
{
    const float rate = fRate.get();
    if (!(rate == fLastRate))
    {
        fLastRate = rate;
        const float frequency = fRate.getMappedValue();
        for (cLfo& lfo : fLfos)
        {
            lfo.fFrequency = frequency;
            lfo.fIncrement = frequency * fSamplePeriod;
        }
    }
    // Starting takes the lead where it stands now, so the branch below has nothing left to correct
    // in this batch.
    if (std::exchange(fStartLfos, false))
    {
        fLfos[0].setPhase(0.0f);
        fLfos[1].setPhase(fLeadGlide.getValue());
        fAppliedLead = fLeadGlide.getValue();
    }
    else if (!fLeadGlide.movesInBatch() && !(fLeadGlide.getValue() == fAppliedLead))
    {
        // The lead glided on while the block did not run.
        fLfos[1].setPhase(fLfos[0].fPhase + fLeadGlide.getValue());
        fAppliedLead = fLeadGlide.getValue();
    }
}

cFlutterBlock::sFrameRamps cFlutterBlock::startRamps(float iDepth, bool iStereoWear)
{
    // A ramp holds its end value and a step back towards the old one. Going from 1 to 0 the step
    // is 1/64: the first frame gets 63/64 and the last exactly 0, so the next batch joins on
    // without a jump.
    const float batchStep = kInverseBatchFrames;
    sFrameRamps ramps;
    ramps.fStereoWear = iStereoWear;
    // Tests the ramp one frame before its end, so a depth that has just reached 0 still plays its
    // way down: from 0.5 to 0 this is 0.5/64, above 0.
    ramps.fLfoOn = (fPreviousDepth - iDepth) * batchStep + iDepth > 0.0f;
    ramps.fLift = 1.0f + 0.41253754f * iDepth;
    // The last batch of a glide to no wear still ramps to it.
    ramps.fWearOn = fWearDepthGlide.getValue() != 0.0f || fWearDepthGlide.movesInBatch();
    const float steerValue = clampTo(fDropOutSteer.get(), 0.0f, 1.0f);
    const float maximum = slewTo(fLimiters[2], fDropOutsMax.get());
    const float minimum = slewTo(fLimiters[1], fDropOutsMin.get());
    // The slope of the dropout factor. It is infinite when both limits are equal, which the sample
    // loop catches.
    const float window = 1.0f / (maximum - minimum);
    const float pan = clampTo(fWearPanGlide.getValue() * 0.5f, -1.0f, 1.0f);
    // Acts as a switch only: any value but 0 turns the dropouts on, and its size is not used.
    ramps.fDropoutsOn = fDropOutsAmount.get() != 0.0f;

    ramps.fDepth = {iDepth, (fPreviousDepth - iDepth) * batchStep};
    ramps.fWear[0] = {fWear[0], (fPreviousWear[0] - fWear[0]) * batchStep};
    ramps.fWear[1] = {fWear[1], (fPreviousWear[1] - fWear[1]) * batchStep};
    ramps.fSteer = {steerValue, (fPreviousSteer - steerValue) * batchStep};
    ramps.fMax = {maximum, (fPreviousMax - maximum) * batchStep};
    ramps.fMin = {minimum, (fPreviousMin - minimum) * batchStep};
    ramps.fWindow = {window, (fPreviousWindow - window) * batchStep};
    ramps.fPan = {pan, (fPreviousPan - pan) * batchStep};
    if (fRampsFromNow)
    {
        // After a sleep: a block fed all along would have ramped to these
        // values long since.
        fRampsFromNow = false;
        for (sRamp* ramp : {&ramps.fDepth, &ramps.fWear[0], &ramps.fWear[1], &ramps.fSteer, &ramps.fMax, &ramps.fMin,
                            &ramps.fWindow, &ramps.fPan})
            ramp->fStep = 0.0f;
        // With the steps at 0 there is no ramp down left to play, so the depth alone decides.
        ramps.fLfoOn = iDepth > 0.0f;
    }
    return ramps;
}

void cFlutterBlock::renderFrames(cAudioBatchBuffer& ioBatch, int iChannels, sFrameRamps iRamps)
{
    float* viz[2] = {fViz[0].channel(0), fViz[1].channel(0)};
    const bool leadMoves = fLeadGlide.movesInBatch();
    for (int k = 0; k < kBatchFrames; ++k)
    {
        // Frames left after this one: 63 at the first, 0 at the last, where the ramps reach their
        // new values.
        const int r = kBatchFrames - 1 - k;
        // Has to precede this frame's ticks: the first LFO's phase must still be the one both
        // channels start the frame from.
        if (leadMoves)
            fLfos[1].setPhase(fLfos[0].fPhase + fLeadGlide.at(k));
        float smallest = 1.0f;
        for (int c = 0; c < iChannels; ++c)
        {
            float g = 1.0f;
            if (iRamps.fLfoOn)
            {
                const float l = oscillatorTick(fLfos[c]);
                // An LFO value of 1 gives the lift alone, and -1 gives the lift times (1 - depth).
                // At depth 0.5 the lift is about 1.21 and the lowest gain about 0.60.
                g = (1.0f + (l - 1.0f) * 0.5f * iRamps.fDepth.at(r)) * iRamps.fLift;
            }
            if (iRamps.fWearOn)
                g = g * clampTo(iRamps.fWear[iRamps.fStereoWear && c == 1 ? 1 : 0].at(r), 0.0f, 1.0f);
            if (iRamps.fDropoutsOn)
            {
                const float lo = iRamps.fMin.at(r);
                const float hi = iRamps.fMax.at(r);
                const float d = iRamps.fSteer.at(r);
                // Held inside the window, the steer maps to 0 at the minimum and 1 at the maximum.
                // With limits 0.2 and 0.8, a steer of 0.35 gives x = 0.25, and 0.2 or less mutes
                // the sample.
                const float t = d < lo ? lo : (d > hi ? hi : d);
                float x = iRamps.fWindow.at(r) * (t - lo);
                // An empty window (max = min) has no slope: no dropout then.
                if (!std::isfinite(x))
                    x = 1.0f;
                if (!iRamps.fStereoWear)
                    g = g * x;
                else
                {
                    // The pan was halved in startRamps and leans the opposite way to the wear.
                    // "WearPan" at 1 gives q = 0.5: for x = 0.2 the first channel gets 0.2 and the
                    // second 0.6.
                    const float q = iRamps.fPan.at(r);
                    const float y = c == 0 ? 1.0f - (clampTo(q, -1.0f, 0.0f) + 1.0f) * (1.0f - x)
                                           : 1.0f - (1.0f - clampTo(q, 0.0f, 1.0f)) * (1.0f - x);
                    g = g * clampTo(y, 0.0f, 1.0f);
                }
            }
            ioBatch.channel(c)[k] *= g;
            if (iRamps.fStereoWear)
                viz[c][k] = g;
            else
                smallest = std::min(smallest, g);
        }
        // Without panned wear one history serves both channels and keeps the lower gain. It starts
        // from 1, so gains lifted above 1 are stored as 1.
        if (!iRamps.fStereoWear)
            viz[0][k] = smallest;
    }
    // Records where the loop left the second LFO, so that updateLfos does not set its phase again
    // once the glide has ended.
    if (leadMoves)
        fAppliedLead = fLeadGlide.getValue();
}

void cFlutterBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    // Comes before the early returns so that the lead keeps gliding while the block is off, idle
    // or fed silence.
    followLead();
    fScaledDepth = fDepthGlide.getValue() * fDepthScale;
    // Gliding to no depth and no wear, the block plays on until both stand
    // at 0.
    if (!switchedOn() || (fDepthGlide.getValue() == 0.0f && !fDepthGlide.movesInBatch() &&
                          fWearDepthGlide.getValue() == 0.0f && !fWearDepthGlide.movesInBatch()))
    {
        fInitialised = false;
        // Idle at no depth and no wear the block plays its input as it is:
        // what a glide out of it ramps from.
        fIdleAtZero = switchedOn();
        return;
    }
    fInitialised = true;
    if (std::exchange(fIdleAtZero, false))
    {
        // The idle block passed a gain of 1, which is depth 0 and wear 1. Ramping from older
        // values would make the level jump.
        fPreviousDepth = 0.0f;
        fPreviousWear[0] = fPreviousWear[1] = 1.0f;
    }
    // Leaves before the limiters, LFOs and previous values move, so they all hold through silence
    // and the next audible batch goes on from them.
    if (ioBatch.isSilent())
        return;

    // A stronger steer makes the dip shallower: depth 0.5 with a steer setting of 0.5 gives 0.25,
    // and a setting above 1.1 gives 0.
    const float depth = slewTo(fLimiters[0], fScaledDepth * (1.0f - steer(std::fabs(fDepthSteer.get()))));
    const int channels = fChannelCount >= 2 && ioBatch.getChannelCount() >= 2 ? 2 : 1;
    const bool stereoWear = updateWear(channels);
    updateLfos();
    const sFrameRamps ramps = startRamps(depth, stereoWear);
    renderFrames(ioBatch, channels, ramps);

    // These are the values the ramps ended on, not the raw settings. Storing anything else would
    // put a step at the next batch's first frame.
    fPreviousDepth = depth;
    fPreviousSteer = ramps.fSteer.fNew;
    fPreviousWear[0] = fWear[0];
    fPreviousWear[1] = fWear[1];
    fPreviousMax = ramps.fMax.fNew;
    fPreviousMin = ramps.fMin.fNew;
    fPreviousWindow = ramps.fWindow.fNew;
    fPreviousPan = ramps.fPan.fNew;

    if (fFeeds[0].isActive())
        fFeeds[0].processBatch(fViz[0]);
    // renderFrames fills the second history only when the wear is panned. Otherwise it holds old
    // gains, so both feeds take the first.
    if (fFeeds[1].isActive())
        fFeeds[1].processBatch(stereoWear ? fViz[1] : fViz[0]);
}

std::shared_ptr<iBlock> createFlutterBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cFlutterBlock>("Block::createFlutterBlock", iInfo);
}

} // namespace Block
