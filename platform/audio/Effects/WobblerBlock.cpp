/*
 * Sweeps a delay tap on each channel and mixes what it reads with the input. processFilter drives
 * everything: it slews the depths, lets takeInput decide whether the batch needs rendering,
 * retunes the LFOs, has computeRamps condense the parameters into one set of batch ramps, and
 * passes those to renderFrames for the sample loop. The ramps start from the fPrevious values,
 * which are saved only after a rendered batch, so that order has to stay. Switching off drops the
 * initialised state, and the next batch that is switched on restarts the limiters, LFOs and noise
 * fade.
 */
#include "Effects/WobblerBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "Effects/ModulationSupport.h"
#include "Model/MetaData.h"

namespace Block {

namespace {

constexpr float kWobblerVizIntervalMs = 1.4512472f;
constexpr int kWobblerVizPeakMode = 2; // the signed value of the largest swing

// iDefault is the curve's raw input while the other three are mapped values: "Rate2" defaults to
// 0.5 although its mapped range is 4 to 16.
std::string wobblerMeta(float iDefault, float iMin, float iMax, float iMid)
{
    return Model::makeMetaString(iDefault, 11, iMin, iMax, iMid, "%f");
}

} // namespace

cWobblerBlock::cWobblerBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    initFeedsFromArguments(iInfo, fFeeds[0], fFeeds[1], kWobblerVizIntervalMs, kWobblerVizPeakMode);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue >= 0.5f; });
    bindMappedParam(fDepth, iInfo, "Depth", wobblerMeta(0.2f, 0.0f, 0.8f, 0.4f));
    // The fast LFO's defaults sit at the middle of the curves' 0..1 input.
    bindMappedParam(fDepth2, iInfo, "Depth2", wobblerMeta(0.5f, 0.0f, 0.2f, 0.1f));
    bindMappedParam(fRate, iInfo, "Rate", wobblerMeta(0.2f, 0.1f, 8.0f, 4.0f));
    bindMappedParam(fRate2, iInfo, "Rate2", wobblerMeta(0.5f, 4.0f, 16.0f, 8.0f));
    bindFloatParam(fLfoNoise, iInfo, "LfoNoise", 0.0f);
    bindFloatParam(fLfoNoiseScaler, iInfo, "LfoNoiseScaler", 0.0f);
    bindFloatParam(fStereoPhase, iInfo, "StereoPhase", 0.0f);
    bindFloatParam(fMix, iInfo, "Mix", 1.0f);
    fViz[0].setChannelCount(1);
    fViz[1].setChannelCount(1);
    fResetId = findOrCreateKey(store, "FX_ResetCounter", 0.0f, false);
    listenToModel(fResetId, 0, this);
}

void cWobblerBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // NaN equals nothing, so the next updateRates recomputes the increments, which depend on the
    // sample rate, even if neither rate moved.
    fLastRate = std::numeric_limits<float>::quiet_NaN();
    fLastRate2 = std::numeric_limits<float>::quiet_NaN();
    fStereoPhase.invalidateCache();
    // At 48000 Hz this gives 2 * 960 + 1 = 1921 samples.
    fDelaySpan = 2 * truncateToInt(iSampleRate * 0.02f) + 1;
    fSamplePeriod = 1.0f / iSampleRate;
    for (int c = 0; c < 2; ++c)
    {
        // Room for the cubic read's outer point beyond the longest delay
        // (span + 1) without wrapping onto the newest samples.
        fRings[c].resize(static_cast<uint32_t>(fDelaySpan + 4));
        fWriteIndex[c] = 0;
    }
    for (cLfo& lfo : fLfos)
    {
        lfo.fShape = lfoSine;
        lfo.fPeriod = fSamplePeriod;
    }
    fDelaySmoothing.setFrequency(10.0f / iSampleRate);
    resetLfos();
    for (cSlewLimiter& limiter : fLimiters)
        prepareSlewLimiter(limiter, iSampleRate, 5e-6f);
    fFeeds[0].prepare(iSampleRate);
    fFeeds[1].prepare(iSampleRate);
    // At least one, because computeRamps divides by this count.
    fHalfSecondBatches = std::max(1, truncateToInt(iSampleRate * 0.5f * kInverseBatchFrames));
}

void cWobblerBlock::resetLfos()
{
    // Phase counts cycles (the increment is Hz times the sample period), so 0.75 is a sine's
    // trough. There (slow + 1) * 0.5 is 0, and the sweep starts from its shortest delay, matching
    // the cleared delay state.
    for (cLfo& lfo : fLfos)
        lfo.fPhase = 0.75f;
    fDelayState[0] = fDelayState[1] = 0.0f;
    fLfos[1].setPhase(fLfos[0].fPhase + fAppliedStereoPhase * 0.5f);
}

void cWobblerBlock::reset()
{
    if (!fInitialised)
        return;
    for (cSlewLimiter& limiter : fLimiters)
        limiter.fFirstCall = 1;
}

void cWobblerBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId != fResetId)
        return;
    // The constructor already registers the listener, so a notification can come before prepare
    // has given the rings storage. The write indices may stay put, since a ring of zeros reads the
    // same from anywhere.
    for (cPow2RingBuffer& ring : fRings)
        if (ring.fStorage != nullptr)
            std::fill_n(ring.fStorage, ring.getSize(), 0.0f);
    resetLfos();
}

void cWobblerBlock::startNoiseFade(bool iActive)
{
    // The sign holds the direction and the magnitude the batches left. With 100 batches, a fade-in
    // counts up from -100 and yields 0, 0.01, 0.02 and so on; a fade-out counts down from 100 and
    // yields 0.99 down to 0.
    fNoiseFade = (iActive ? -1 : 1) * fHalfSecondBatches;
    // While the noise is off, computeRamps still reports it unfaded and processFilter saves it.
    // Without this reset a fade-in would ramp from a level that was never heard.
    if (iActive)
        fPreviousNoise = fPreviousOffset = 0.0f;
}

float cWobblerBlock::readDelayed(int iChannel, float iDelay) const
{
    const cPow2RingBuffer& ring = fRings[iChannel];
    const int i = static_cast<int>(iDelay); // 0 .. span + 1
    const float f = iDelay - static_cast<float>(i);
    // Counts back from the newest sample, so renderFrames must store the current one first. A
    // delay of 2.25 gives i = 2 and f = 0.25: a quarter of the way from the sample two back to the
    // one three back. The mask also wraps negative positions.
    const int32_t at = fWriteIndex[iChannel] - i;
    const float s0 = ring.fStorage[at & ring.fMask];
    const float sm1 = ring.fStorage[(at - 1) & ring.fMask];
    // Below one sample, the cubic's newer neighbour would lie ahead of the write position, in a
    // slot holding old data.
    if (iDelay < 1.0f)
        return s0 + (sm1 - s0) * f;
    const float sp1 = ring.fStorage[(at + 1) & ring.fMask];
    const float sm2 = ring.fStorage[(at - 2) & ring.fMask];
    return interpolateCubic(f, sp1, s0, sm1, sm2);
}

bool cWobblerBlock::takeInput(cAudioBatchBuffer& ioBatch, bool iActive)
{
    if (ioBatch.isSilent())
    {
        // Negative means sound came last, so this is the first silent batch and the tail length is
        // set once.
        if (fTailCount < 0)
            fTailCount = iActive ? fDelaySpan : 0;
        fInputWasSilent = true;
        if (fTailCount == 0)
        {
            fRampsFromNow = true;
            return false;
        }
        fTailCount = std::max(0, fTailCount - kBatchFrames);
        // The sample loop reads the buffer itself, so it needs real zeros to push the tail out of
        // the ring, and unit gain to keep the rendered level.
        ioBatch.clear();
        ioBatch.setGain(1.0f);
        return true;
    }
    if (ioBatch.getGain() != 1.0f)
    {
        ioBatch.scale(ioBatch.getGain());
        ioBatch.setGain(1.0f);
    }
    // Runs for sound that returns during the tail as well as after it.
    if (fInputWasSilent)
    {
        reset();
        startNoiseFade(iActive);
    }
    fInputWasSilent = false;
    // Arms the tail for the next silence.
    fTailCount = -1;
    return true;
}

void cWobblerBlock::updateRates()
{
    const float rate = fRate.get();
    const float rate2 = fRate2.get();
    if (rate == fLastRate && rate2 == fLastRate2)
        return;
    if (!(rate == fLastRate))
    {
        const float hz = fRate.getMappedValue();
        for (int i : {0, 1})
        {
            fLfos[i].fFrequency = hz;
            fLfos[i].fIncrement = hz * fSamplePeriod;
        }
    }
    if (!(rate2 == fLastRate2))
    {
        const float hz = fRate2.getMappedValue();
        for (int i : {2, 3})
        {
            fLfos[i].fFrequency = hz;
            fLfos[i].fIncrement = hz * fSamplePeriod;
        }
    }
    fLastRate = rate;
    fLastRate2 = rate2;
}

void cWobblerBlock::updateStereoPhase()
{
    const float stereoPhase = slewTo(fLimiters[2], fStereoPhase.get());
    if (stereoPhase == fAppliedStereoPhase)
        return;
    // Only the change is added, at half a cycle per unit: going from 0.2 to 0.6 moves the right
    // LFO by 0.2 cycles. At zero the left phase is copied instead, which removes any accumulated
    // error.
    const float phase = stereoPhase == 0.0f ? fLfos[0].fPhase
                                            : fLfos[1].fPhase + (stereoPhase - fAppliedStereoPhase) * 0.5f;
    fLfos[1].setPhase(phase);
    fAppliedStereoPhase = stereoPhase;
}

cWobblerBlock::sBatchRamps cWobblerBlock::computeRamps(float iDepth, float iDepth2, float iNoiseScale, bool iActive)
{
    sBatchRamps ramps;
    ramps.fDepth = iDepth;
    ramps.fDepth2 = iDepth2;
    ramps.fMaxDepth = fDepth.getMax();
    float noise = fLfoNoise.get() * iNoiseScale;
    float fade = 1.0f;
    const float halfSecond = static_cast<float>(fHalfSecondBatches);
    if (fNoiseFade < 0)
    {
        fade = static_cast<float>(fNoiseFade + fHalfSecondBatches) / halfSecond;
        ++fNoiseFade;
    }
    else if (fNoiseFade > 0)
    {
        --fNoiseFade;
        fade = static_cast<float>(fNoiseFade) / halfSecond;
    }
    noise = noise * fade;
    const float batchStep = kInverseBatchFrames;
    ramps.fNoise = noise;
    // Centres the slow sweep in its range. With maximum 0.8, depth 0.2 and full scale and fade,
    // the offset is 0.3, so the sweep covers 0.3 to 0.5 around 0.4.
    ramps.fOffset = (ramps.fMaxDepth - iDepth) * 0.5f * fade * iNoiseScale;
    // Steps point backwards from this batch's value, because renderFrames multiplies them by the
    // frames still to come. The last frame therefore lands exactly on the new value.
    ramps.fNoiseStep = (fPreviousNoise - noise) * batchStep;
    ramps.fOffsetStep = (fPreviousOffset - ramps.fOffset) * batchStep;

    ramps.fMix = slewTo(fLimiters[4], fMix.get());
    ramps.fMixStep = (fPreviousMix - ramps.fMix) * batchStep;

    const float gate = slewTo(fLimiters[5], iDepth + iDepth2 > 0.0f ? 1.0f : 0.0f);
    const float mix = ramps.fMix;
    // The lift peaks at an even mix and vanishes at both ends: with the gate at 1, a mix of 0.25
    // gives 1.5 dB, 0.5 gives 3 dB and 1 gives 0 dB.
    const float lift = mix >= 0.5f ? gate * fCompensationDb * (2.0f - 2.0f * mix) : gate * fCompensationDb * 2.0f * mix;
    ramps.fOutputGain = std::pow(10.0f, lift / 20.0f);
    ramps.fGainStep = (fPreviousOutputGain - ramps.fOutputGain) * batchStep;
    if (std::exchange(fRampsFromNow, false))
    {
        // The values before the silence are no more heard than a ramp from
        // them: a mix moved in a pause played the sound's first batch
        // ramping from the old mix.
        ramps.fMixStep = 0.0f;
        ramps.fGainStep = 0.0f;
    }
    // One extra sample of delay keeps a settled, modulated read in the cubic range of readDelayed.
    ramps.fModulatedDelay = iDepth != 0.0f || iDepth2 != 0.0f ? 1.0f : 0.0f;
    ramps.fNoiseOn = (iNoiseScale != 0.0f || fNoiseFade != 0) && (iActive || fNoiseFade != 0);
    return ramps;
}

void cWobblerBlock::renderFrames(cAudioBatchBuffer& ioBatch, int iChannels, sBatchRamps iRamps)
{
    const float span = static_cast<float>(fDelaySpan);
    float* viz[2] = {fViz[0].channel(0), fViz[1].channel(0)};

    for (int k = 0; k < kBatchFrames; ++k)
    {
        const float rf = static_cast<float>(kBatchFrames - 1 - k);
        float nz = 0.0f;
        float off = 0.0f;
        if (iRamps.fNoiseOn)
        {
            nz = iRamps.fNoise + rf * iRamps.fNoiseStep;
            off = iRamps.fOffset + rf * iRamps.fOffsetStep + nz * (iRamps.fMaxDepth + iRamps.fDepth);
        }
        float slow[2];
        float fast[2];
        for (int c = 0; c < iChannels; ++c)
        {
            slow[c] = oscillatorTick(fLfos[c]);
            fast[c] = oscillatorTick(fLfos[c + 2]);
            // With depths 0.2 and 0.1, slow at 1, fast at 0 and no noise, m is 0.2 and then 0.25.
            // A span of 1921 turns that into 480.25 samples, plus the one extra.
            float m = clampTo((slow[c] + 1.0f) * 0.5f * iRamps.fDepth + off, 0.0f, iRamps.fMaxDepth);
            m = clampTo((fast[c] + 1.0f) * 0.5f * iRamps.fDepth2 + m, 0.0f, 1.0f);
            const float target = m * span + iRamps.fModulatedDelay;
            // The one-pole turns jumps and clamped corners of the target into glides. Adding and
            // then removing 1e-4 rounds vanishing remainders to zero, so the state can't decay
            // into slow denormal numbers.
            float y = target * fDelaySmoothing.fOneMinusC + fDelayState[c] * fDelaySmoothing.fC + 1e-4f;
            fDelayState[c] = y - 1e-4f;
        }
        for (int c = 0; c < iChannels; ++c)
        {
            float* samples = ioBatch.channel(c);
            const float x = samples[k];
            fWriteIndex[c] = (fWriteIndex[c] + 1) & fRings[c].fMask;
            fRings[c].fStorage[fWriteIndex[c]] = x;
            // The display value stays signed around zero, unlike m above, and leaves out the
            // centring offset.
            float v = clampTo(iRamps.fDepth * slow[c] + nz, -iRamps.fMaxDepth, iRamps.fMaxDepth);
            v = clampTo(iRamps.fDepth2 * fast[c] + v, -1.0f, 1.0f);
            viz[c][k] = v;

            const float w = readDelayed(c, fDelayState[c]);
            float out;
            if (iRamps.fMixStep == 0.0f)
                out = (w * iRamps.fMix + x * (1.0f - iRamps.fMix)) * iRamps.fOutputGain;
            else
            {
                const float mr = iRamps.fMix + rf * iRamps.fMixStep;
                out = (w * mr + x * (1.0f - mr)) * (iRamps.fOutputGain + rf * iRamps.fGainStep);
            }
            samples[k] = out;
        }
    }
}

void cWobblerBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
    {
        fInitialised = false;
        return;
    }
    if (fRings[0].fStorage == nullptr)
        return; // not prepared

    // These slews run ahead of takeInput, so the depths keep moving through silent batches too.
    const float d1 = clampTo(slewTo(fLimiters[0], fDepth.getMappedValue()), 0.0f, 1.0f);
    const float d2 = clampTo(slewTo(fLimiters[1], fDepth2.getMappedValue()), 0.0f, 1.0f);
    const float ns = slewTo(fLimiters[3], fLfoNoiseScaler.get());
    const bool active = d1 != 0.0f;

    if (!fInitialised)
    {
        // Must be set before reset(), which returns at once while the block is uninitialised.
        fInitialised = true;
        reset();
        resetLfos();
        startNoiseFade(active);
    }
    // A fade already under way is left to finish.
    if (active != fPreviousActive && fNoiseFade == 0)
        startNoiseFade(active);
    if (!takeInput(ioBatch, active))
        return;

    updateRates();
    updateStereoPhase();
    const sBatchRamps ramps = computeRamps(d1, d2, ns, active);
    const int channels = fChannelCount >= 2 && ioBatch.getChannelCount() >= 2 ? 2 : 1;
    renderFrames(ioBatch, channels, ramps);

    if (fFeeds[0].isActive())
        fFeeds[0].processBatch(fViz[0]);
    // With one channel rendered, the second feed repeats the first signal, as fViz[1] was not
    // written.
    if (fFeeds[1].isActive())
        fFeeds[1].processBatch(fViz[channels == 2 ? 1 : 0]);
    // Saved last, since the code above compares and ramps against the previous batch. A batch
    // stopped by takeInput leaves these values alone.
    fPreviousActive = active;
    fPreviousMix = ramps.fMix;
    fPreviousNoise = ramps.fNoise;
    fPreviousOutputGain = ramps.fOutputGain;
    fPreviousOffset = ramps.fOffset;
}

std::shared_ptr<iBlock> createWobblerBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cWobblerBlock>("Block::createWobblerBlock", iInfo);
}

} // namespace Block
