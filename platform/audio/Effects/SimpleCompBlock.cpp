/*
 * Compresses a batch in place: the level of the batch, or of the side chain, becomes decibels
 * above the threshold, an envelope follows that overshoot, and envelope times slope plus make-up
 * gives one gain for both channels. Construction binds the settings and attaches the glides;
 * prepare has to come before the first batch, as it sets the RMS coefficient and the side chain's
 * high-pass. Envelope, RMS state and meter value carry over between batches until an off or silent
 * batch resets them. Curve and time coefficients are worked out per batch while their settings
 * rest and per frame while they glide.
 */
#include "Effects/SimpleCompBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"

namespace Block {

namespace {

// The square roots of the time range ends, in single precision.
const float kAttackLow = std::sqrt(0.0005f);
const float kAttackHigh = std::sqrt(0.5f);
const float kReleaseLow = std::sqrt(0.01f);
const float kReleaseHigh = std::sqrt(2.0f);
// Keeps the logarithm finite at zero level (about -500 dB) and lets the followers settle on a
// small normal number instead of sinking into denormals.
constexpr float kTiny = 1e-25f;

// Per-frame factor of a one-pole follower, from the square root of its time in seconds. A root of
// 0.1 at 48 kHz means 0.01 s or 480 frames, so the factor is exp(-1/480), about 0.9979.
float timeCoefficient(float iRoot, float iSampleRate)
{
    return std::exp(-1.0f / (std::fabs(iRoot) * iRoot * iSampleRate));
}

} // namespace

cSimpleCompBlock::cSimpleCompBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue == 1.0f; });
    bindFloatParam(fThreshold, iInfo, "Threshold", 0.0f);
    glideSetting(fThresholdGlide, fThreshold);
    bindFloatParam(fRatio, iInfo, "Ratio", 0.5f);
    glideSetting(fRatioGlide, fRatio);
    // The values that give 10 ms and 100 ms.
    bindFloatParam(fAttack, iInfo, "Attack", (std::sqrt(0.01f) - kAttackLow) / (kAttackHigh - kAttackLow));
    glideSetting(fAttackGlide, fAttack);
    bindFloatParam(fRelease, iInfo, "Release", (std::sqrt(0.1f) - kReleaseLow) / (kReleaseHigh - kReleaseLow));
    glideSetting(fReleaseGlide, fRelease);
    bindFloatParam(fAveraging, iInfo, "Averaging", 1.0f);
    bindFloatParam(fGainComp, iInfo, "GainComp", 1.0f);
    bindFloatParam(fHiPassSideChain, iInfo, "HiPassSidechain", 0.0f);
    fGuiFeedback.bind(iInfo.fModel, findOrCreateKey(store, iInfo.fParamPrefix + "GuiFeedback", 0.5f, true));
    // The key has no parameter prefix, unlike the feedback key, so it is one window state for the
    // whole store.
    fGuiWindowIsOpen.bind(iInfo.fModel, findOrCreateKey(store, "GuiWindowIsOpen", 0.0f, false),
                          iInfo.fSecondObserverHandle);
    // Storage from the start, so a pull before the first prepare has somewhere to go.
    if (fSideChain)
    {
        fSideBatch.setChannelCount(2);
        fSideBatch.clear();
    }
}

float cSimpleCompBlock::attackSeconds(float iValue)
{
    // Going linearly between the roots and then squaring spends more of the travel on short times:
    // 0.5 gives about 133 ms, where a straight line would give 250 ms. attackCoefficient repeats
    // this interpolation, so the two must change together.
    const float root = (kAttackHigh - kAttackLow) * iValue + kAttackLow;
    return root * root;
}

float cSimpleCompBlock::releaseSeconds(float iValue)
{
    const float root = (kReleaseHigh - kReleaseLow) * iValue + kReleaseLow;
    return root * root;
}

void cSimpleCompBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // No setting from 0 to 1 equals -1, so the next processed batch recomputes both coefficients
    // at the new sample rate.
    fLastAttack = -1.0f;
    fLastRelease = -1.0f;
    fEnvelope = kTiny;
    fRmsState = kTiny;
    fBatchCounter = 0;
    // The 5 ms are 240 frames at 48 kHz, a factor of about 0.9958.
    fRmsCoefficient = std::exp(-1.0f / (iSampleRate * 0.005f));
    // Set together with the key, because publishReduction compares against this copy and would
    // otherwise skip a needed write.
    fLastGuiValue = 0.0f;
    fGuiFeedback.set(0.0f);
    if (fSideChain)
    {
        fSideBatch.setChannelCount(2);
        fSideBatch.clear();
        CalcBiquadCoefs(fHighPass, kBiquadHighPass, 80.0 / static_cast<double>(iSampleRate), 0.707, 0.0);
        fHighPassStates[0] = cPreciseBiquadState();
        fHighPassStates[1] = cPreciseBiquadState();
    }
}

void cSimpleCompBlock::pullAndFilterSideChain(tTick iTick)
{
    pullSideChain(fSideBatch, iTick);
    // The lazy gain becomes real before the high-pass, whose state would otherwise mix samples of
    // different scales when that gain changes.
    fSideBatch.applyGain();
    if (fHiPassSideChain.get() == 0.0f)
        return;
    const int channels = std::min(fChannelCount, fSideBatch.getChannelCount());
    for (int c = 0; c < channels; ++c)
    {
        float* samples = fSideBatch.channel(c);
        cPreciseBiquadState& state = fHighPassStates[c];
        for (int k = 0; k < kBatchFrames; ++k)
            samples[k] = state.process(fHighPass, samples[k]);
    }
}

void cSimpleCompBlock::publishReduction(float iReduction)
{
    fBatchCounter = (fBatchCounter + 1) % 16;
    if (fBatchCounter != 0 || fGuiWindowIsOpen.get() == 0.0f)
        return;
    // The factor is -1/36, so 18 dB of reduction reads 0.5 and 36 dB or more reads 1. The value is
    // that of this one batch, not the peak of the sixteen.
    const float v = std::clamp(iReduction * -0.027777778f, 0.0f, 1.0f);
    if (v != fLastGuiValue)
    {
        fLastGuiValue = v;
        fGuiFeedback.set(v);
    }
}

float cSimpleCompBlock::attackCoefficient(float iValue) const
{
    return timeCoefficient((kAttackHigh - kAttackLow) * iValue + kAttackLow, fSampleRate);
}

float cSimpleCompBlock::releaseCoefficient(float iValue) const
{
    return timeCoefficient((kReleaseHigh - kReleaseLow) * iValue + kReleaseLow, fSampleRate);
}

cSimpleCompBlock::sCurve cSimpleCompBlock::curveAt(int iFrame) const
{
    // Threshold 0 to 1 means 0 to -48 dB, and ratio is 8 to the power of its setting: 0 gives 1:1,
    // 0.5 about 2.83:1 and 1 gives 8:1.
    const float threshold = -fThresholdGlide.at(iFrame) * 48.0f;
    const float ratio = std::exp(fRatioGlide.at(iFrame) * std::log(8.0f));
    const float slope = 1.0f / ratio - 1.0f;
    // Slope and threshold are both zero or negative, so the product is a boost: a quarter of the
    // reduction a 0 dB level would get. At -24 dB and 8:1 that is -0.875 x -6 = 5.25 dB.
    const float makeUp = (1.0f / ratio - 1.0f) * (threshold * 0.25f) * fMakeUpShare.at(iFrame);
    return {threshold, slope, makeUp};
}

void cSimpleCompBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    // Followed in every batch, as the glided settings are, so a switch
    // while off or silent is no glide later.
    fMakeUpShare.prepare(fSampleRate);
    fMakeUpShare.takeBatch(fGainComp.get() > 0.0f ? 1.0f : 0.0f);
    // Runs ahead of the early return, so the high-pass, when switched on, keeps following its
    // input while the compressor is off or the main batch is silent.
    if (fSideChain)
        pullAndFilterSideChain(ioBatch.getTick());
    if (ioBatch.isSilent() || !switchedOn())
    {
        fEnvelope = kTiny;
        fRmsState = kTiny;
        // The meter drops at once here, without waiting for the sixteenth batch or an open window.
        if (fLastGuiValue != 0.0f)
        {
            fLastGuiValue = 0.0f;
            fGuiFeedback.set(0.0f);
        }
        return;
    }
    ioBatch.applyGain();

    const float attack = fAttackGlide.getValue();
    if (attack != fLastAttack)
    {
        fLastAttack = attack;
        fAttackCoefficient = attackCoefficient(attack);
    }
    const float release = fReleaseGlide.getValue();
    if (release != fLastRelease)
    {
        fLastRelease = release;
        fReleaseCoefficient = releaseCoefficient(release);
    }
    // A moving attack or release takes its coefficient at each frame: taken
    // at once, a fast attack closes at once the gap a slow one left.
    const bool timesMove = fAttackGlide.movesInBatch() || fReleaseGlide.movesInBatch();

    // Held, the curve is the same at every frame; a moving threshold,
    // ratio or make-up has a curve of its own at each.
    const bool curveMoves = fThresholdGlide.movesInBatch() || fRatioGlide.movesInBatch() || fMakeUpShare.movesInBatch();
    sCurve curve = curveAt(0);
    const bool rms = fAveraging.get() != 0.0f;

    // Without a side chain, detector and output are the same memory; the loop works because it
    // reads each frame's samples before scaling them.
    const cAudioBatchBuffer& detector = fSideChain ? fSideBatch : ioBatch;
    const bool stereo = fChannelCount > 1 && ioBatch.getChannelCount() > 1;
    const float* d0 = detector.channel(0);
    const float* d1 = stereo ? detector.channel(1) : d0;
    float* out0 = ioBatch.channel(0);
    float* out1 = stereo ? ioBatch.channel(1) : nullptr;
    float minimumReduction = 0.0f;
    for (int i = 0; i < kBatchFrames; ++i)
    {
        // Held within the bound: a huge sample squared would leave the RMS
        // follower at infinity, the gain at 0, for good.
        const float x0 = keptLevel(d0[i]);
        const float x1 = keptLevel(d1[i]);
        float level;
        if (rms)
        {
            // Stereo adds the two powers without halving them, so equal channels at 0.5 read about
            // 0.707, 3 dB above the same signal in mono.
            const float p = (stereo ? x0 * x0 + x1 * x1 : x0 * x0) + kTiny;
            fRmsState = p + (fRmsState - p) * fRmsCoefficient;
            level = std::sqrt(fRmsState);
        }
        else
        {
            level = stereo ? std::max(std::fabs(x0), std::fabs(x1)) : std::fabs(x0);
        }
        if (curveMoves)
            curve = curveAt(i);
        if (timesMove)
        {
            fAttackCoefficient = attackCoefficient(fAttackGlide.at(i));
            fReleaseCoefficient = releaseCoefficient(fReleaseGlide.at(i));
        }
        // Only the part above the threshold counts, which makes the knee hard. A level of 0.5 is
        // about -6 dB, so with a threshold of -24 dB it is 18 dB over.
        const float over = std::max(20.0f * std::log10(level + kTiny) - curve.fThreshold, 0.0f) + kTiny;
        // A growing overshoot uses the attack factor, a shrinking one the release factor. The
        // smoothing acts on decibels, before the slope is applied.
        fEnvelope = over + (fEnvelope - over) * (over > fEnvelope ? fAttackCoefficient : fReleaseCoefficient);
        const float reduction = (fEnvelope - kTiny) * curve.fSlope;
        // Taken before make-up is added, so the meter shows reduction alone; the lowest value is
        // the deepest.
        minimumReduction = std::min(minimumReduction, reduction);
        const float g =
            static_cast<float>(std::pow(10.0, static_cast<double>((reduction + curve.fMakeUp) * 0.05f)));
        // Both channels get the same gain, which keeps the stereo balance. For 18 dB over at 8:1
        // with 5.25 dB of make-up it is about -10.5 dB, a factor of 0.3.
        out0[i] *= g;
        if (out1 != nullptr)
            out1[i] *= g;
    }
    publishReduction(minimumReduction);
}

std::shared_ptr<iBlock> createSimpleCompBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cSimpleCompBlock>("Block::createSimpleCompBlock", iInfo);
}

} // namespace Block
