/*
 * Colours audio a batch at a time: the parameters are first turned into members such as
 * fHoldIncrement, fScale and fSlewStep, then a frame loop runs processChannel with them on one or
 * two channels. updateHoldRate and updateBitDepth come before updateAntiAliasing, which needs the
 * smoothed rate and bits they return. updateBandFilters sets the coefficients, the band gain
 * target and, while an edge glides with focus zero, a gain for each frame. Smoothers, LFO phase
 * and sChannel states carry over between batches until resetState restarts them. prepare has to
 * run first, since it supplies the sample rate and the smoother coefficients.
 */
#include "Effects/BitColorBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "Effects/EffectHelpers.h"
#include "Effects/ModulationSupport.h"
#include "Model/MetaData.h"

namespace Block {

namespace {

constexpr float kPi = 3.1415927f;

/// One smoother step with the denormal guard.
float smooth(const cOnePoleCoeffs& iCoeffs, float iTarget, float iState)
{
    // Adding and then removing 0.0001 on return rounds the result to the float spacing near 0.0001
    // (about 7e-12), so a state decaying towards zero lands on exactly 0. Reordering the sum
    // algebraically would remove the guard.
    const float s = iCoeffs.fOneMinusC * iTarget + iCoeffs.fC * iState;
    return (s + 0.0001f) - 0.0001f;
}

std::string bitColorMeta(float iDefault, int iType, float iMin, float iMax, float iMid)
{
    return Model::makeMetaString(iDefault, iType, iMin, iMax, iMid, "%f");
}

/// The band's gain with focus zero for its edges at the (pushed) positions:
/// 4 for a closed band, 1 for an open one.
float bandGainOf(float iHighPosition, float iLowPosition)
{
    // The share of the range left outside the band: edges at 0.75 and 0.25 give 0.5 and a gain of
    // 1.75. Crossed edges give more than 1, and so a gain above 4.
    const float open = 1.0f - iHighPosition + iLowPosition;
    return 3.0f * open * open + 1.0f;
}

/// A normalised position read the way the curve runs (1 - x for a falling one).
float position(Model::cFloatParam& ioParam)
{
    const float x = ioParam.get();
    return ioParam.getMax() > ioParam.getMin() ? x : 1.0f - x;
}

} // namespace

cBitColorBlock::cBitColorBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue >= 0.5f; });
    bindFloatParam(fMix, iInfo, "Mix", 1.0f);
    bindMappedParam(fFilterLo, iInfo, "FilterLo", bitColorMeta(0.0f, 1, 20.0f, 20000.0f, 0.5f));
    bindMappedParam(fFilterHi, iInfo, "FilterHi", bitColorMeta(1.0f, 1, 20.0f, 20000.0f, 0.5f));
    glideSetting(fFilterLoGlide, fFilterLo);
    glideSetting(fFilterHiGlide, fFilterHi);
    bindMappedParam(fDegradeSR, iInfo, "DegradeSR", bitColorMeta(0.5f, 11, 10.0f, 44100.0f, 200.0f));
    bindMappedParam(fBitDepth, iInfo, "BitDepth", bitColorMeta(0.5f, 11, 1.0f, 24.0f, 5.0f));
    bindMappedParam(fRoundError, iInfo, "RoundError", bitColorMeta(0.5f, 25, 0.0f, 1.0f, 0.5f));
    bindMappedParam(fStereo, iInfo, "Stereo", bitColorMeta(1.0f, 24, 0.0f, 1.0f, 0.5f));
    bindMappedParam(fFocus, iInfo, "Focus", bitColorMeta(1.0f, 24, 0.0f, 1.0f, 0.5f));
    bindFloatParam(fModRate, iInfo, "DegradeModRate", 0.1f);
    bindFloatParam(fModDepth, iInfo, "DegradeModDepth", 0.1f);
    bindFloatParam(fAliasSmoothing, iInfo, "AliasSmoothing", 0.0f);
    bindFloatParam(fAA2, iInfo, "AA2", 0.5f);
    bindFloatParam(fAA3, iInfo, "AA3", 0.5f);
    bindFloatParam(fFeedback, iInfo, "Feedback", 0.5f);
    glideSetting(fFeedbackGlide, fFeedback);
    fResetId = findOrCreateKey(store, "FX_ResetCounter", 0.0f, false);
    listenToModel(fResetId, 0, this);
}

void cBitColorBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // Bits and rate are smoothed once a batch although their corner is set per sample, so they
    // really move slower by the batch length. Gain and mix below step once a frame; the catch-up
    // counts in processFilter follow the same split.
    fBitSmoother.setFrequency(320.0f / iSampleRate);
    fRateSmoother.setFrequency(320.0f / iSampleRate);
    fGainSmoother.setFrequency(10.0f / iSampleRate);
    fMixSmoother.setFrequency(10.0f / iSampleRate);
    resetState();
}

void cBitColorBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fResetId)
        resetState();
}

void cBitColorBlock::resetState()
{
    for (int c = 0; c < 2; ++c)
    {
        sChannel& channel = fChannels[c];
        channel = sChannel();
        // The second channel starts half a hold period later, so the two channels do not write
        // their rings in step.
        channel.fHoldPhase = c == 0 ? 0.0f : 0.5f;
        // The ring stores the signal plus 1, so silence is 1, not the 0 that sChannel() leaves
        // there.
        std::fill_n(channel.fRing, kRingSize, 1.0f);
    }
    // A push lies in 0 to 1, so -1 makes the next updateBandFilters see a change and retune both
    // filters.
    fPreviousFocusPush = -1.0f;
    fHighPosition = 1.0f;
    fLowPosition = 0.0f;
    fLfoPhase = 0.0f;
    // The smoothers start at the current settings, so nothing sweeps in after a reset.
    fSmoothedBits = fBitDepth.getMappedValue();
    fSmoothedRate = fDegradeSR.get();
    fSmoothedBandGain = 1.0f;
    fEdgeBandGain = -1.0f;
    fSmoothedMix = fMix.get();
    fTailCount = 0;
}

bool cBitColorBlock::clearSignal()
{
    resetState();
    return true;
}

float cBitColorBlock::quantise(float iValue, float iScale, float iOffset)
{
    // The result is a count of steps that the caller scales back. With 16 steps per unit, 0.3
    // gives 4.8: offset 0.5 makes that 5.3 and so 5, offset 0.001 makes it 4. The offset takes the
    // value's sign, which keeps both halves of the wave symmetric.
    const float scaled = iValue * iScale + (iValue >= 0.0f ? iOffset : -iOffset);
    // Feedback gain and high bit depths can push the product past the int
    // range; saturate instead of converting out of range.
    constexpr float kLimit = 2147483520.0f; // largest float below 2^31
    float steps;
    // Only NaN differs from itself. It is caught first because it would fail both limit tests and
    // reach the integer cast, which is undefined for it.
    if (!(scaled == scaled))
        steps = 0.0f;
    else if (scaled >= kLimit)
        steps = kLimit;
    else if (scaled <= -kLimit)
        steps = -kLimit;
    else
        steps = static_cast<float>(static_cast<int32_t>(scaled));
    return steps;
}

void cBitColorBlock::processChannel(sChannel& ioChannel, float* ioSamples, int iFrame,
                                    const cOnePoleCoeffs& iHighPass, const cOnePoleCoeffs& iLowPass)
{
    const float x = ioSamples[iFrame];
    const float g = fSmoothedBandGain * x;

    float y = iHighPass.highPass(g, ioChannel.fHp1X, ioChannel.fHp1Y);
    if (fFocusZero)
        y = iHighPass.highPass(y, ioChannel.fHp2X, ioChannel.fHp2Y);
    float b = iLowPass.lowPass(y, ioChannel.fLp1);
    if (fFocusZero)
        b = iLowPass.lowPass(b, ioChannel.fLp2);

    ioChannel.fHoldPhase += fHoldIncrement;
    const int n = static_cast<int>(ioChannel.fHoldPhase); // phase < 1 before, increment <= 8
    if (n > 0)
    {
        // The added 1 is taken off again when the ring is read. It keeps decaying feedback out of
        // the denormal range, as the stored values settle at 1 instead of 0.
        const float v = fFeedbackGain * b + 1.0f;
        for (int j = 1; j <= n; ++j)
        {
            // The slot about to be overwritten was written 32 writes ago, so the blend below is a
            // feedback loop one ring long. At 32 writes per "DegradeSR" period that is 1 ms for
            // 1000 Hz, while the write cap is not reached. The mask works only while kRingSize is
            // a power of two.
            float& slot = ioChannel.fRing[(ioChannel.fRingIndex + j) & (kRingSize - 1)];
            slot = v + fFeedbackLevel * (slot - v);
        }
        ioChannel.fRingIndex = (ioChannel.fRingIndex + n) & (kRingSize - 1);
        ioChannel.fHoldPhase -= static_cast<float>(n);
    }

    const float cur = ioChannel.fRing[ioChannel.fRingIndex] - 1.0f;
    const float prev = ioChannel.fRing[(ioChannel.fRingIndex - 1) & (kRingSize - 1)] - 1.0f;
    // The phase left after the writes is the time since the newest one, so it drives the fade from
    // the previous slot to the current one.
    const float t = clampTo(fCrossfade * ioChannel.fHoldPhase, 0.0f, 1.0f);
    const float step = 1.0f / fScale;
    // Both ends are quantised before the fade; quantising the blend instead would turn the fade
    // back into steps.
    const float qPrev = quantise(prev, fScale, fOffset) * step * fOutScale;
    const float qCur = quantise(cur, fScale, fOffset) * step * fOutScale;
    float m = qPrev + (qCur - qPrev) * t;
    if (std::fabs(m) < 1e-9f)
        m = 0.0f;

    const float delta = m - ioChannel.fSlew;
    // The output follows by at most fSlewStep a sample; differences below 1e-6 are taken over
    // directly.
    if (std::fabs(delta) >= 1e-6f)
        m = ioChannel.fSlew + (delta >= 0.0f ? 1.0f : -1.0f) * std::min(fSlewStep, std::fabs(delta));
    ioChannel.fSlew = m;

    ioChannel.fOutput = ioChannel.fOutput + (m - ioChannel.fOutput) * fSmoothing;
    // Mix 0 leaves x as it came. At mix 1 the coloured band replaces the dry band, and focus sets
    // how much of the signal outside the band (x - b) is added back.
    ioSamples[iFrame] = x + (fFocusValue * (x - b) + ioChannel.fOutput - x) * fSmoothedMix;
}

void cBitColorBlock::setFeedback(float iFeedback)
{
    fFeedbackLevel = iFeedback;
    // At 0.5 the ring takes only half of each new value, and the gain of about 1.63 brings that
    // back to 0.81. The factor 0.77 keeps the gain finite at full feedback, about 4.35.
    fFeedbackGain = 1.0f / (1.0f - 0.77f * iFeedback);
}

float cBitColorBlock::updateHoldRate(float iFs)
{
    // The normalised value is smoothed, not the Hz, so a change travels along the parameter's
    // curve.
    fSmoothedRate = smooth(fRateSmoother, fDegradeSR.get(), fSmoothedRate);
    const float rate = fDegradeSR.getMetaData().fCurve.forward(fSmoothedRate);

    const float depth = fModDepth.get();
    // A depth beyond 1 would take a root of a negative rate.
    const float lo4 = std::pow(std::max(0.0f, (1.0f - depth) * rate * 32.0f / iFs), 0.25f);
    // The sweep runs between fourth roots and is raised back below. At 1000 Hz, depth 0.1 and 44.1
    // kHz the ends are about 0.65 and 0.80 writes a sample, with 0.72 at mid-sweep.
    const float hi4 = std::pow(std::max(0.0f, (1.0f + depth) * rate * 32.0f / iFs), 0.25f);

    const float r = fModRate.get();
    // Maps 0 to 0 Hz, 0.5 to 0.25 Hz and 1 to 440 Hz; the denominator reaches zero just above 1.
    const float lfoRate = 440.0f * 0.0005681818f * r / (1.0f - 0.99886364f * r - 0.0005681818f);
    fLfoPhase = wrapPhase(fLfoPhase + lfoRate * kBatchFramesF / iFs);
    // A polynomial sine of the phase: the even polynomial approximates a cosine over a quarter
    // turn either side of zero, and the sign flip makes the second half negative. Phase 0.25 gives
    // d = -0.5, yy = 0 and the peak of 0.9988.
    const float d = 2.0f * fLfoPhase - 1.0f;
    const float yy = (std::fabs(d) - 0.5f) * kPi;
    float s = yy * yy * (0.03679168f * yy * yy - 0.49558073f) + 0.9988062f;
    if (d > 0.0f)
        s = -s;
    const float lfo = (s + 1.0f) / 2.0f;

    // The cap bounds the write loop in processChannel and keeps one sample's writes well inside
    // the ring. At 44.1 kHz without modulation it is reached at 11025 Hz.
    fHoldIncrement = clampTo(std::pow(lo4 + (hi4 - lo4) * lfo, 4.0f), 0.0f, static_cast<float>(kMaxWritesPerSample));
    return rate;
}

float cBitColorBlock::updateBitDepth()
{
    fSmoothedBits = smooth(fBitSmoother, fBitDepth.getMappedValue(), fSmoothedBits);
    const float bits = fSmoothedBits;
    // Steps per unit of signal: 5 bits give 16, and fractional bits are allowed.
    fScale = std::exp2(bits - 1.0f);
    const float w = 1.0f / fScale;
    // The clamp keeps the base of the power below from going negative, which would give NaN. The
    // output scale falls with the bits: about 0.77 at 5 bits and 0.2 at 1 bit.
    const float q = clampTo(1.0f - std::pow(w, 0.57f), 0.0f, 1.0f);
    fOutScale = 1.0f - 0.8f * (1.0f - std::pow(q, 1.5f));
    return bits;
}

void cBitColorBlock::updateAntiAliasing(float iFs, float iRate, float iBits, float iAliasSmoothing)
{
    // Ramps from 0 at 20 Hz to 1 at 190 Hz; vB rises from 1 to 4 bits and zB from 4 to 10. With hR
    // at 1, alias equals the setting itself.
    const float hR = clampTo((iRate - 20.0f) * 0.005882353f, 0.0f, 1.0f);
    const float vB = clampTo((iBits - 1.0f) * 0.33333334f, 0.0f, 1.0f);
    const float zB = clampTo((iBits - 4.0f) * 0.16666667f, 0.0f, 1.0f);
    const float alias = iAliasSmoothing * 0.8f * hR / (0.6f * hR + 0.2f);

    // The slew limit acts below 4 bits and is strongest at 1 bit. With z at 0.5 and 44.1 kHz a
    // step is about 0.011 a sample; a z near zero would divide by zero, so a step too large to
    // matter stands in.
    const float z = fAA2.get() * (1.0f - vB) * alias;
    fSlewStep = z >= 0.00001f ? 1.0f / (0.008f * z * z * iFs) : 10000.0f;

    // The low-pass is strongest at 4 bits and has no effect from 10 bits up or at 1 bit. u = 1
    // gives a corner of 20 kHz, 0.5 about 1 kHz and 0 gives 200 Hz.
    const float u = 1.0f - fAA3.get() * (1.0f - zB) * vB * alias;
    const float frequency = 200.0f + 19800.0f * 0.04f * u / (1.0f - 0.92f * u - 0.04f);
    fSmoothing = 1.0f - std::exp(-2.0f * kPi * frequency / iFs);

    // The colour fades out from 20 kHz to about 44.1 kHz and from 21 to 23.5 bits. The product
    // needs both: a high rate alone leaves the mix alone.
    const float fadeY = clampTo((iRate - 20000.0f) * 4.149722e-5f, 0.0f, 1.0f);
    const float fadeX = clampTo((iBits - 21.0f) * 0.4f, 0.0f, 1.0f);
    fMixTarget = fMix.get() * (1.0f - fadeX * fadeY);
}

float cBitColorBlock::pushedPosition(float iPosition, float iOpen, float iPush) const
{
    return fFocusZero ? iPosition + (iOpen - iPosition) * iPush : iPosition;
}

float cBitColorBlock::cornerOf(Model::cFloatParam& ioParam, float iPosition, float iOpen, float iPush,
                               float& oPosition) const
{
    oPosition = pushedPosition(iPosition, iOpen, iPush);
    return ioParam.getMetaData().fCurve.forward(oPosition);
}

void cBitColorBlock::glideBandGain(float iPush, float iLastEdgeGain)
{
    fBandGainGlides = fFocusZero;
    if (!fBandGainGlides)
        return;
    for (int i = 0; i < kBatchFrames; ++i)
        fBandGains[i] = bandGainOf(pushedPosition(fFilterHiGlide.at(i), 1.0f, iPush),
                                   pushedPosition(fFilterLoGlide.at(i), 0.0f, iPush));
    // With no known earlier gain the first frame's own is used, so the first carried move is zero.
    fBandGainFrom = iLastEdgeGain >= 0.0f ? iLastEdgeGain : fBandGains[0];
}

bool cBitColorBlock::updateBandFilters(float iFs, float iLastEdgeGain)
{
    const float focusRaw = fFocus.get();
    const bool focusChanged = focusRaw != fLastFocus;
    fLastFocus = focusRaw;
    fFocusValue = fFocus.getMappedValue();
    fFocusZero = fFocusValue == 0.0f;

    float push = 0.0f;
    if (!focusChanged)
    {
        // Only the upper half of each range pushes, and the smaller push wins: positions 0.8 and
        // 0.6 give 0.6 and 0.2, so 0.2.
        const float f = clampTo(2.0f * position(fBitDepth) - 1.0f, 0.0f, 1.0f);
        const float e = clampTo(2.0f * position(fDegradeSR) - 1.0f, 0.0f, 1.0f);
        push = std::min(f, e);
    }
    const bool pushChanged = push != fPreviousFocusPush;
    fPreviousFocusPush = push;

    // The edges as they stand at the batch's end; held, their values.
    const float hi = fFilterHiGlide.getValue();
    if (hi != fLastFilterHi || focusChanged || pushChanged)
    {
        fLastFilterHi = hi;
        // cornerOf also stores the pushed position in fHighPosition, which the band gain target
        // below reads.
        fLowPass.setFrequency(cornerOf(fFilterHi, hi, 1.0f, push, fHighPosition) / iFs);
    }
    const float lo = fFilterLoGlide.getValue();
    if (lo != fLastFilterLo || focusChanged || pushChanged)
    {
        fLastFilterLo = lo;
        fHighPass.setFrequency(cornerOf(fFilterLo, lo, 0.0f, push, fLowPosition) / iFs);
    }
    fBandGainTarget = fFocusZero ? bandGainOf(fHighPosition, fLowPosition) : 1.0f;

    fBandGainGlides = false;
    const bool hiMoves = fFilterHiGlide.movesInBatch();
    const bool loMoves = fFilterLoGlide.movesInBatch();
    if (!hiMoves && !loMoves)
        return false;
    // A focus or push that changed moves the gain through its smoother;
    // only the edges' own move is carried straight.
    glideBandGain(push, focusChanged || pushChanged ? -1.0f : iLastEdgeGain);
    // The last part's are the batch's end's, which the filters hold.
    float taken = 0.0f;
    for (int part = 0; part < kCoefficientParts - 1; ++part)
    {
        const int last = (part + 1) * kCoefficientFrames - 1;
        // Copied first so that an edge standing still keeps its filter. A moving one takes the
        // corner at the part's last frame, and its position goes to a throwaway so that
        // fHighPosition keeps the batch end's.
        fLowPassParts[part] = fLowPass;
        if (hiMoves)
            fLowPassParts[part].setFrequency(cornerOf(fFilterHi, fFilterHiGlide.at(last), 1.0f, push, taken) / iFs);
        fHighPassParts[part] = fHighPass;
        if (loMoves)
            fHighPassParts[part].setFrequency(cornerOf(fFilterLo, fFilterLoGlide.at(last), 0.0f, push, taken) / iFs);
    }
    fLowPassParts[kCoefficientParts - 1] = fLowPass;
    fHighPassParts[kCoefficientParts - 1] = fHighPass;
    return true;
}

void cBitColorBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
    {
        // Time spent switched off is not caught up later.
        fSleptBatches = 0;
        return;
    }
    if (fSampleRate <= 0.0f)
        return;
    // Known only from a batch processed just before: edges that glided
    // through a silence or a sleep are not carried from where they were.
    const float lastEdgeGain = std::exchange(fEdgeBandGain, -1.0f);
    // The band filters, the hold ring and its feedback ring out over
    // silence: a batch, then on while the output sounds (at the end).
    if (!startBatchOrRingOut(ioBatch, fTailCount, false, [] { return kBatchFrames; }))
        return;
    const float fs = fSampleRate;
    // A block fed all along would have smoothed a setting changed in the
    // tail or during the sleep since: the smoothers catch up with the
    // batches slept (the mix and band gain towards this batch's targets).
    const int64_t slept = std::exchange(fSleptBatches, 0);
    if (slept > 0)
    {
        fRateSmoother.catchUp(fDegradeSR.get(), fSmoothedRate, slept);
        fBitSmoother.catchUp(fBitDepth.getMappedValue(), fSmoothedBits, slept);
    }

    setFeedback(fFeedbackGlide.getValue());
    const float rate = updateHoldRate(fs);
    const float aliasSmoothing = fAliasSmoothing.get();
    fCrossfade = 1.0f / (aliasSmoothing + 0.00001f);
    // 0.5 rounds to the nearest step; a full "RoundError" leaves 0.001, which all but truncates.
    fOffset = 0.5f - 0.499f * fRoundError.getMappedValue();
    const float bits = updateBitDepth();
    const bool edgesMove = updateBandFilters(fs, slept > 0 ? -1.0f : lastEdgeGain);
    updateAntiAliasing(fs, rate, bits, aliasSmoothing);
    // These wait until here because updateBandFilters and updateAntiAliasing have only now set the
    // targets. They count frames, not batches.
    if (slept > 0)
    {
        fMixSmoother.catchUp(fMixTarget, fSmoothedMix, slept * kBatchFrames);
        fGainSmoother.catchUp(fBandGainTarget, fSmoothedBandGain, slept * kBatchFrames);
    }

    const bool stereo = fChannelCount >= 2 && ioBatch.getChannelCount() >= 2;
    // Half a period at most: a larger model value would leave the hold
    // phase past 1 and write the ring more often than the cap allows.
    const float stereoOffset = clampTo(0.5f * fStereo.getMappedValue(), 0.0f, 0.5f);
    // Below 0.49 the offset of at most 0.5 keeps the second phase under 1. Otherwise it keeps its
    // own phase, and as both advance by the same increment the distance holds.
    if (stereo && fChannels[0].fHoldPhase < 0.49f)
        fChannels[1].fHoldPhase = fChannels[0].fHoldPhase + stereoOffset;

    float* left = ioBatch.channel(0);
    float* right = stereo ? ioBatch.channel(1) : nullptr;
    const bool feedbackMoves = fFeedbackGlide.movesInBatch();
    for (int i = 0; i < kBatchFrames; ++i)
    {
        if (feedbackMoves)
            setFeedback(fFeedbackGlide.at(i));
        fSmoothedMix = smooth(fMixSmoother, fMixTarget, fSmoothedMix);
        if (fBandGainGlides)
        {
            // The edges' move reaches the gain at once, as it reaches the
            // band; the smoother keeps only what lagged before.
            fSmoothedBandGain += fBandGains[i] - std::exchange(fBandGainFrom, fBandGains[i]);
            // If the gain stood at 2.0 over an edge gain of 1.5 that moves to 1.6, it is now 2.1,
            // and only the old lag of 0.5 is smoothed away.
            fSmoothedBandGain = smooth(fGainSmoother, fBandGains[i], fSmoothedBandGain);
        }
        else
            fSmoothedBandGain = smooth(fGainSmoother, fBandGainTarget, fSmoothedBandGain);
        const int part = edgesMove ? i / kCoefficientFrames : 0;
        const cOnePoleCoeffs& highPass = edgesMove ? fHighPassParts[part] : fHighPass;
        const cOnePoleCoeffs& lowPass = edgesMove ? fLowPassParts[part] : fLowPass;
        processChannel(fChannels[0], left, i, highPass, lowPass);
        if (stereo)
            processChannel(fChannels[1], right, i, highPass, lowPass);
    }
    fEdgeBandGain = fBandGainTarget;
    ringOnWhileAudible(ioBatch, stereo ? 2 : 1, fTailCount);
}

std::shared_ptr<iBlock> createBitColorBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cBitColorBlock>("Block::createBitColorBlock", iInfo);
}

} // namespace Block
