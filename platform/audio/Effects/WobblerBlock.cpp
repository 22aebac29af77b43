#include "Effects/WobblerBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "Effects/ModulationSupport.h"
#include "Model/MetaData.h"

namespace Block {

namespace {

constexpr float kVizIntervalMs = 1.4512472f;
constexpr int kVizPeakMode = 2; // the signed value of the largest swing

std::string meta(float iDefault, float iMin, float iMax, float iMid)
{
    return Model::makeMetaString(iDefault, 11, iMin, iMax, iMid, "%f");
}

} // namespace

cWobblerBlock::cWobblerBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    initFeedsFromArguments(iInfo, fFeeds[0], fFeeds[1], kVizIntervalMs, kVizPeakMode);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    bindMappedParam(fDepth, iInfo, "Depth", meta(0.2f, 0.0f, 0.8f, 0.4f));
    // The fast LFO's defaults sit at the middle of the curves' 0..1 input.
    bindMappedParam(fDepth2, iInfo, "Depth2", meta(0.5f, 0.0f, 0.2f, 0.1f));
    bindMappedParam(fRate, iInfo, "Rate", meta(0.2f, 0.1f, 8.0f, 4.0f));
    bindMappedParam(fRate2, iInfo, "Rate2", meta(0.5f, 4.0f, 16.0f, 8.0f));
    bindFloatParam(fLfoNoise, iInfo, "LfoNoise", 0.0f);
    bindFloatParam(fLfoNoiseScaler, iInfo, "LfoNoiseScaler", 0.0f);
    bindFloatParam(fStereoPhase, iInfo, "StereoPhase", 0.0f);
    bindFloatParam(fMix, iInfo, "Mix", 1.0f);
    fEnable.get();
    fViz[0].setChannelCount(1);
    fViz[1].setChannelCount(1);
    fResetId = findOrCreateKey(store, "FX_ResetCounter", 0.0f, false);
    listenToModel(fResetId, 0, this);
}

void cWobblerBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    fLastRate = std::numeric_limits<float>::quiet_NaN();
    fLastRate2 = std::numeric_limits<float>::quiet_NaN();
    fStereoPhase.invalidateCache();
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
    fHalfSecondBatches = std::max(1, truncateToInt(iSampleRate * 0.5f / 64.0f));
}

void cWobblerBlock::resetLfos()
{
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
    for (cPow2RingBuffer& ring : fRings)
        if (ring.fStorage != nullptr)
            std::fill_n(ring.fStorage, ring.getSize(), 0.0f);
    resetLfos();
}

void cWobblerBlock::startNoiseFade(bool iActive)
{
    fNoiseFade = (iActive ? -1 : 1) * fHalfSecondBatches;
    if (iActive)
        fPreviousNoise = fPreviousOffset = 0.0f;
}

float cWobblerBlock::readDelayed(int iChannel, float iDelay, bool iLinear) const
{
    const cPow2RingBuffer& ring = fRings[iChannel];
    const int i = static_cast<int>(iDelay); // 0 .. span + 1
    const float f = iDelay - static_cast<float>(i);
    const int32_t at = fWriteIndex[iChannel] - i;
    const float s0 = ring.fStorage[at & ring.fMask];
    const float sm1 = ring.fStorage[(at - 1) & ring.fMask];
    if (iLinear || iDelay < 1.0f)
        return s0 + (sm1 - s0) * f;
    const float sp1 = ring.fStorage[(at + 1) & ring.fMask];
    const float sm2 = ring.fStorage[(at - 2) & ring.fMask];
    return interpolateCubic(f, sp1, s0, sm1, sm2);
}

void cWobblerBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!fEnable.isCacheValid())
        fDisableCountdown = fEnable.get() >= 0.5f ? 0 : kDisableFadeBatches;
    if (!(fEnable.get() >= 0.5f) && fDisableCountdown <= 0)
    {
        fInitialised = false;
        return;
    }
    if (fRings[0].fStorage == nullptr)
        return; // not prepared

    const float d1 = clampTo(slewTo(fLimiters[0], fDepth.getMappedValue()), 0.0f, 1.0f);
    const float d2 = clampTo(slewTo(fLimiters[1], fDepth2.getMappedValue()), 0.0f, 1.0f);
    const float ns = slewTo(fLimiters[3], fLfoNoiseScaler.get());
    const bool active = d1 != 0.0f;

    if (!fInitialised)
    {
        fInitialised = true;
        reset();
        resetLfos();
        startNoiseFade(active);
    }
    if (active != fPreviousActive && fNoiseFade == 0)
        startNoiseFade(active);

    if (ioBatch.isSilent())
    {
        if (fTailCount < 0)
            fTailCount = active ? fDelaySpan : 0;
        fInputWasSilent = true;
        if (fTailCount == 0)
            return;
        fTailCount = std::max(0, fTailCount - kBatchFrames);
        ioBatch.clear();
        ioBatch.setGain(1.0f);
    }
    else
    {
        if (ioBatch.getGain() != 1.0f)
        {
            ioBatch.scale(ioBatch.getGain());
            ioBatch.setGain(1.0f);
        }
        if (fInputWasSilent)
        {
            reset();
            startNoiseFade(active);
        }
        fInputWasSilent = false;
        fTailCount = -1;
    }

    const float rate = fRate.get();
    const float rate2 = fRate2.get();
    if (!(rate == fLastRate) || !(rate2 == fLastRate2))
    {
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

    const float stereoPhase = slewTo(fLimiters[2], fStereoPhase.get());
    if (stereoPhase != fAppliedStereoPhase)
    {
        const float phase = stereoPhase == 0.0f ? fLfos[0].fPhase
                                                : fLfos[1].fPhase + (stereoPhase - fAppliedStereoPhase) * 0.5f;
        fLfos[1].setPhase(phase);
        fAppliedStereoPhase = stereoPhase;
    }

    const float dmax = fDepth.getMax();
    float noise = fLfoNoise.get() * ns;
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
    const float batchStep = 1.0f / 64.0f;
    const float offset = (dmax - d1) * 0.5f * fade * ns;
    const float noiseStep = (fPreviousNoise - noise) * batchStep;
    const float offsetStep = (fPreviousOffset - offset) * batchStep;

    const float mix = slewTo(fLimiters[4], fMix.get());
    const float mixStep = (fPreviousMix - mix) * batchStep;

    const float gate = slewTo(fLimiters[5], d1 + d2 > 0.0f ? 1.0f : 0.0f);
    const float lift = mix >= 0.5f ? gate * fCompensationDb * (2.0f - 2.0f * mix) : gate * fCompensationDb * 2.0f * mix;
    const float outputGain = std::pow(10.0f, lift / 20.0f);
    const float gainStep = (fPreviousOutputGain - outputGain) * batchStep;
    const float modulatedDelay = d1 != 0.0f || d2 != 0.0f ? 1.0f : 0.0f;

    const int channels = fChannelCount >= 2 && ioBatch.getChannelCount() >= 2 ? 2 : 1;
    const bool fading = fDisableCountdown >= 1;
    const float fadeLength = static_cast<float>(kDisableFadeBatches);
    const bool noiseOn = (ns != 0.0f || fNoiseFade != 0) && (active || fNoiseFade != 0);
    const float span = static_cast<float>(fDelaySpan);
    float* viz[2] = {fViz[0].channel(0), fViz[1].channel(0)};

    for (int k = 0; k < kBatchFrames; ++k)
    {
        const int r = kBatchFrames - 1 - k;
        const float rf = static_cast<float>(r);
        float nz = 0.0f;
        float off = 0.0f;
        if (noiseOn)
        {
            nz = noise + rf * noiseStep;
            off = offset + rf * offsetStep + nz * (dmax + d1);
        }
        float slow[2];
        float fast[2];
        for (int c = 0; c < channels; ++c)
        {
            slow[c] = oscillatorTick(fLfos[c]);
            fast[c] = oscillatorTick(fLfos[c + 2]);
            float m = clampTo((slow[c] + 1.0f) * 0.5f * d1 + off, 0.0f, dmax);
            m = clampTo((fast[c] + 1.0f) * 0.5f * d2 + m, 0.0f, 1.0f);
            const float target = m * span + modulatedDelay;
            float y = target * fDelaySmoothing.fOneMinusC + fDelayState[c] * fDelaySmoothing.fC + 1e-4f;
            fDelayState[c] = y - 1e-4f;
        }
        for (int c = 0; c < channels; ++c)
        {
            float* samples = ioBatch.channel(c);
            const float x = samples[k];
            fWriteIndex[c] = (fWriteIndex[c] + 1) & fRings[c].fMask;
            fRings[c].fStorage[fWriteIndex[c]] = x;
            float v = clampTo(d1 * slow[c] + nz, -dmax, dmax);
            v = clampTo(d2 * fast[c] + v, -1.0f, 1.0f);
            viz[c][k] = v;

            const float w = readDelayed(c, fDelayState[c], fading);
            float out;
            if (fading)
            {
                const float n = static_cast<float>(fDisableCountdown);
                const float wet = ((n - 1.0f) / fadeLength + (1.0f / fadeLength) * (rf + 1.0f) / 64.0f) * fPreviousMix;
                out = (w * wet + x * (1.0f - wet)) * (outputGain + rf * gainStep);
            }
            else if (mixStep == 0.0f)
                out = (w * mix + x * (1.0f - mix)) * outputGain;
            else
            {
                const float mr = mix + rf * mixStep;
                out = (w * mr + x * (1.0f - mr)) * (outputGain + rf * gainStep);
            }
            samples[k] = out;
        }
    }

    if (fDisableCountdown > 0)
        --fDisableCountdown;
    if (fFeeds[0].isActive())
        fFeeds[0].processBatch(fViz[0]);
    if (fFeeds[1].isActive())
        fFeeds[1].processBatch(fViz[channels == 2 ? 1 : 0]);
    fPreviousActive = active;
    fPreviousMix = mix;
    fPreviousNoise = noise;
    fPreviousOutputGain = outputGain;
    fPreviousOffset = offset;
}

std::shared_ptr<iBlock> createWobblerBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cWobblerBlock>("Block::createWobblerBlock", iInfo);
}

} // namespace Block
