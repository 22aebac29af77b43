/*
 * Runs the audio of two distortion plugs block by block. Each sample is split into a middle band
 * and the rest; the middle band is bent by a fixed curve or by multi-stage band processors,
 * low-passed, and mixed back with the rest and the dry input. Process first brings the glided
 * settings and the values derived from them up to date, then picks a kernel compiled for the
 * current shape, so the sample loop never tests it. The filter states live in the shared core and
 * in the bands and carry over between blocks, so a block that isn't processed must decide what to
 * keep, clear or catch up.
 */
#include "PlugChain/DistortionPlugs.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

/// One sample of curve tShape (the one-at-a-time path).
template <int tShape>
inline float curve(const cAEDistortionCore& iCore, float iMid)
{
    if constexpr (tShape == 0)
    {
        // The boost k1 * bend * bend fades out towards |u| = 1, where the curve meets its ceiling
        // k3. With k1 = 2, u = 0.5 gives 0.5 * (1 + 2 * 0.25) = 0.75. Past 1 the bend grows again,
        // so the clamp has to hold the output.
        const float u = iCore.fRefGain * iMid;
        const float bend = 1.0f - std::fabs(u);
        return std::clamp(u * (1.0f + iCore.fK1 * bend * bend), -1.0f, 1.0f) * iCore.fK3;
    }
    else if constexpr (tShape == 1)
    {
        // u / (|u| + k1) rises towards 1 without reaching it while k1 is positive: with k1 = 1 and
        // k2 = 0, u = 1 gives 0.5 and u = 9 gives 0.9. A nonzero k2 moves the working point and so
        // makes the two half-waves differ; k4 is taken off afterwards as a constant.
        const float u = iCore.fRefGain * iMid + iCore.fK2;
        return iCore.fK3 * u / (std::fabs(u) + iCore.fK1) - iCore.fK4;
    }
    else if constexpr (tShape == 2)
    {
        // A sine-like folder with a period of 1 in u, made from a cubic. The offset 0.25 puts
        // silence on a zero crossing: mid = 0 gives f = -0.25 and 1 + 0.0625 * (8 - 24) = 0. At u
        // = 0.5 f is 0 and the result 1; at u = 0 f is -0.5 and the result -1.
        const float u = iCore.fK1 * iMid + 0.25f;
        const float f = std::fabs(u - std::trunc(u)) - 0.5f;
        return (1.0f + f * f * (32.0f * std::fabs(f) - 24.0f)) * iCore.fK3;
    }
    else
    {
        // Quantizes to whole steps, rounding away from zero: k1 * mid = 0.3 becomes trunc(1.299) =
        // 1. Using 0.999 rather than 1 keeps exact steps where they are (1.0 gives 1, not 2) and
        // leaves inputs below about a thousandth of a step at 0.
        return std::trunc(iCore.fK1 * iMid + (iMid >= 0.0f ? 0.999f : -0.999f)) * iCore.fK3;
    }
}

/// Four samples of curve tShape at once. Shape 1 replaces its division by a
/// reciprocal estimate refined once (a relative error near 1e-7 rather
/// than 0); the other shapes equal the one-at-a-time path.
template <int tShape>
inline void curve4(const cAEDistortionCore& iCore, const float* iMid, float* oY)
{
    if constexpr (tShape == 1)
    {
        alignas(16) float u[4];
        alignas(16) float d[4];
        for (int j = 0; j < 4; ++j)
        {
            u[j] = iCore.fRefGain * iMid[j] + iCore.fK2;
            d[j] = std::fabs(u[j]) + iCore.fK1;
        }
#if defined(__SSE__)
        // _mm_load_ps needs 16-byte alignment, hence the aligned local arrays; the caller's
        // pointers are read one float at a time and need none.
        const __m128 dv = _mm_load_ps(d);
        __m128 r = _mm_rcp_ps(dv);
        // One Newton step, r' = 2r - r * d * r, which squares the relative error: for d = 4 an
        // estimate of 0.2499 becomes 0.4998 - 0.24980004 = 0.24999996. A d of zero would turn into
        // NaN here, so |u| + k1 must stay above zero.
        r = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, dv), r));
        alignas(16) float rs[4];
        _mm_store_ps(rs, r);
#else
        const float rs[4] = {1.0f / d[0], 1.0f / d[1], 1.0f / d[2], 1.0f / d[3]};
#endif
        for (int j = 0; j < 4; ++j)
            oY[j] = iCore.fK3 * u[j] * rs[j] - iCore.fK4;
    }
    else
    {
        for (int j = 0; j < 4; ++j)
            oY[j] = curve<tShape>(iCore, iMid[j]);
    }
}

/// The split of one sample on channel iCh; returns mid.
inline float splitGuarded(cAEDistortionCore& ioCore, float iX, int iCh)
{
    // Two one-pole low-passes in series: the first follows the lows, the second smooths what
    // remains once they are taken off. The result is the band between both corners, and x - mid
    // holds the lows and highs together.
    ioCore.fLowState[iCh] += guardDenormal(iX - ioCore.fLowState[iCh]) * ioCore.fLowCoef;
    const float low = ioCore.fLowState[iCh];
    ioCore.fMidState[iCh] += guardDenormal((iX - low) - ioCore.fMidState[iCh]) * ioCore.fHighCoef;
    return ioCore.fMidState[iCh];
}

/// The same without the per-sample guards (the mono magic kernel guards at
/// the end of its block).
inline float splitPlain(cAEDistortionCore& ioCore, float iX, int iCh)
{
    ioCore.fLowState[iCh] += (iX - ioCore.fLowState[iCh]) * ioCore.fLowCoef;
    const float low = ioCore.fLowState[iCh];
    ioCore.fMidState[iCh] += ((iX - low) - ioCore.fMidState[iCh]) * ioCore.fHighCoef;
    return ioCore.fMidState[iCh];
}

/// "distort" on one channel's buffer.
template <int tShape>
void runSingleBand(cAEDistortionCore& ioCore, int iCount, float* ioSamples, int iCh)
{
    const float pass = ioCore.fPassGain;
    const float dist = ioCore.fDistGain;
    const float dry = ioCore.fMixGain;
    float& lpState = ioCore.fLpState[iCh];
    // Rounds down to a multiple of four: 10 frames give 8 grouped and 2 for the loop at the end. A
    // run of one frame goes wholly through that last loop.
    const int grouped = iCount & ~3;
    alignas(16) float mid[4];
    alignas(16) float y[4];
    alignas(16) float lp[4];
    for (int n = 0; n < grouped; n += 4)
    {
        float* x = ioSamples + n;
        // The split is recursive, so its four samples are taken in order; only the curve, which
        // has no memory, is worked out for the group.
        for (int j = 0; j < 4; ++j)
            mid[j] = splitGuarded(ioCore, x[j], iCh);
        curve4<tShape>(ioCore, mid, y);
        for (int j = 0; j < 4; ++j)
        {
            lpState = guardDenormal(lpState + (y[j] - lpState) * ioCore.fLpCoef);
            lp[j] = lpState;
        }
        // x still holds the input here, because the buffer is overwritten only now. pass and dist
        // already contain the wet share, so only the dry term is added beside them.
        for (int j = 0; j < 4; ++j)
            x[j] = (x[j] - mid[j]) * pass + lp[j] * dist + x[j] * dry;
    }
    for (int n = grouped; n < iCount; ++n)
    {
        const float x = ioSamples[n];
        const float m = splitGuarded(ioCore, x, iCh);
        const float yn = curve<tShape>(ioCore, m);
        lpState = guardDenormal(lpState + (yn - lpState) * ioCore.fLpCoef);
        ioSamples[n] = (x - m) * pass + lpState * dist + x * dry;
    }
}

template <int tShape>
void runSingleBandKernel(cAEDistortionCore& ioCore, int iCount, float* ioLeft, float* ioRight)
{
    runSingleBand<tShape>(ioCore, iCount, ioLeft, 0);
    // Equal pointers mean mono. A second run would distort the finished output again.
    if (ioRight != ioLeft)
        runSingleBand<tShape>(ioCore, iCount, ioRight, 1);
}

} // namespace

// Picks the curve at run time for a single value. A shape outside 0..3 gives 0.
float applyDistortionCurve(const cAEDistortionCore& iCore, float iMid)
{
    switch (iCore.fShape)
    {
    case 0:
        return curve<0>(iCore, iMid);
    case 1:
        return curve<1>(iCore, iMid);
    case 2:
        return curve<2>(iCore, iMid);
    case 3:
        return curve<3>(iCore, iMid);
    default:
        return 0.0f;
    }
}

// Reads exactly four values and writes four, with the same choice of curve and the same zeros for
// an unknown shape.
void applyDistortionCurve4(const cAEDistortionCore& iCore, const float* iMid, float* oY)
{
    switch (iCore.fShape)
    {
    case 0:
        return curve4<0>(iCore, iMid, oY);
    case 1:
        return curve4<1>(iCore, iMid, oY);
    case 2:
        return curve4<2>(iCore, iMid, oY);
    case 3:
        return curve4<3>(iCore, iMid, oY);
    default:
        std::fill(oY, oY + 4, 0.0f);
    }
}

// --- "distort" -------------------------------------------------------------------

void cAESingleBandDistortion::computeDerived()
{
    cAEDistortionCore& c = fCore;
    // The wet share goes into the dist and pass gains here, while fMixGain keeps the dry share. A
    // mix of 25 with distDB at 20 gives a dry gain of 0.75 and a dist gain of 10 * 0.25 = 2.5.
    const float wet = std::clamp(c.fMix, 0.0f, 100.0f) * 0.01f;
    c.fMixGain = 1.0f - wet;
    c.fDistGain = cAEDistortionCore::dbToGain(c.fDistDB) * wet;
    c.fPassGain = cAEDistortionCore::dbToGain(c.fPassDB) * wet;
    // The sign is turned so that a lower reference level drives the curve harder: -20 dB gives a
    // gain of 10. It must be set before computeCurveConstants, which reads it.
    c.fRefGain = cAEDistortionCore::dbToGain(-c.fRefLevel);
    c.computeSplit();
    c.computeCurveConstants();
}

void cAESingleBandDistortion::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    fCore.prepare(iSampleRate, iBlockSize, iStereo);
    prepareGlides(iSampleRate);
}

void cAESingleBandDistortion::Reset()
{
    fCore.zeroStates();
}

void cAESingleBandDistortion::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    if (iCount <= 0)
        return;
    // May mark the plug dirty, so it comes before the derive that acts on that mark.
    fCore.noteBlockSize(iCount);
    const auto derive = [this] { deriveFromGlides(); };
    derive();
    // Both cases leave the samples and ioSilent as they came. The glides still move on by the
    // block's length, and the zeroed states keep old signal from sounding when processing resumes.
    if (iBypass || (ioSilent && fCore.statesSettled()))
    {
        fGlides.skip(iCount, derive);
        fCore.zeroStates();
        return;
    }
    // While a setting glides, frame by frame: the one-at-a-time path.
    fGlides.run(iCount, 1, derive, [&](int iOffset, int iFrames) {
        float* left = ioLeft + iOffset;
        float* right = ioRight + iOffset;
        switch (fCore.fShape)
        {
        case 0:
            runSingleBandKernel<0>(fCore, iFrames, left, right);
            break;
        case 1:
            runSingleBandKernel<1>(fCore, iFrames, left, right);
            break;
        case 2:
            runSingleBandKernel<2>(fCore, iFrames, left, right);
            break;
        case 3:
            runSingleBandKernel<3>(fCore, iFrames, left, right);
            break;
        default:
            // An unknown shape leaves the samples as they came.
            break;
        }
    });
    fCore.finishBlock(ioLeft == ioRight);
    // Even a silent input may have had a tail written over it, so the block no longer counts as
    // silent.
    ioSilent = false;
}

// --- "magicDistort" ----------------------------------------------------------------

cAEMagicDistortion::cAEMagicDistortion()
{
    fCore.fShape = 3;
}

void cAEMagicDistortion::computeDerived()
{
    cAEDistortionCore& c = fCore;
    // Here fMixGain is the wet share, the reverse of its meaning in "distort". The dist and pass
    // gains leave the mix out because the kernel multiplies them by the smoothed wet share itself.
    c.fMixGain = std::clamp(c.fMix, 0.0f, 100.0f) * 0.01f;
    c.fDistGain = cAEDistortionCore::dbToGain(c.fDistDB);
    c.fPassGain = cAEDistortionCore::dbToGain(c.fPassDB);
    // Kept before computeSplit overwrites them: the old coefficients are needed to work out how
    // far the middle band's sum shifts.
    const float lowCoef = c.fLowCoef;
    const float highCoef = c.fHighCoef;
    c.computeSplit();
    // A shift meant for another mode's integrator band is not this one's.
    if (fSumShiftFrames > 0 && c.fShape != fSumShiftMode)
        dropSumShift();
    if (c.fLowCoef != lowCoef || c.fHighCoef != highCoef)
        noteSplitMoved(lowCoef, highCoef);
    // Only the current mode's processors are designed; the others keep
    // their designs and states until their mode comes back.
    const float rate = c.rate();
    const float amt = c.amount() * 0.01f;
    switch (c.fShape)
    {
    case 0:
        fHalfWave0.design(rate, amt);
        break;
    case 1:
        fSlew1.design(rate, amt);
        break;
    case 2:
        fIntegrator2.design(rate, amt);
        break;
    case 3:
        fIntegrator3.design(rate, amt);
        fHalfWave3.design(rate, amt);
        // The slew band runs at about a third of the amount in this mode: an amount of 60 reaches
        // it as 0.198 instead of 0.6.
        fSlew3.design(rate, amt * 0.33f);
        break;
    default:
        break;
    }
}

void cAEMagicDistortion::noteSplitMoved(float iLowCoef, float iHighCoef)
{
    // Only modes 2 and 3 run an integrator, whose accumulator would otherwise answer a moved split
    // with a slow offset.
    if (fCore.fShape != 2 && fCore.fShape != 3)
        return;
    for (int ch = 0; ch < 2; ++ch)
        fSumShift[ch] += fCore.midSumShift(iLowCoef, iHighCoef, ch);
    // What is left, and what this move adds, spread afresh; a split moved
    // over zeroed states (a prepare) hands nothing.
    if (fSumShift[0] != 0.0f || fSumShift[1] != 0.0f)
    {
        fSumShiftMode = fCore.fShape;
        // The share is the part of the remainder handed over per frame, and the frame count covers
        // kSplitSumSpans time constants. If kSplitSumSeconds * rate were 100 frames, the share
        // would be 0.01 and the count 100 * kSplitSumSpans. The max keeps the share from exceeding
        // 1.
        fSumShiftShare = 1.0f / std::max(1.0f, kSplitSumSeconds * fCore.rate());
        fSumShiftFrames = static_cast<int32_t>(kSplitSumSpans / fSumShiftShare);
    }
}

// Call it once per frame and only while fSumShiftFrames is above 0, as the count is lowered each
// time. The steps shrink with the remainder: a shift of 1 at a share of 0.01 hands over 0.01, then
// 0.0099.
void cAEMagicDistortion::handSumShift(cAEIntegratorAtanBand& ioBand, int iChannels)
{
    for (int ch = 0; ch < iChannels; ++ch)
    {
        // The band follows the sum with a time constant and takes what is
        // left at the last frame.
        const float share = fSumShiftFrames == 1 ? fSumShift[ch] : fSumShift[ch] * fSumShiftShare;
        if (share == 0.0f)
            continue;
        fSumShift[ch] -= share;
        ioBand.shiftIntegral(share, ch);
    }
    if (--fSumShiftFrames == 0)
        dropSumShift();
}

// Clears the bands of every mode, since those not in use keep their states until their mode
// returns. The pending shift goes too, because the sums it was meant to correct are now zero.
void cAEMagicDistortion::clearBands()
{
    fHalfWave0.clear();
    fSlew1.clear();
    fIntegrator2.clear();
    fIntegrator3.clear();
    fHalfWave3.clear();
    fSlew3.clear();
    dropSumShift();
}

void cAEMagicDistortion::dropSumShift()
{
    fSumShift[0] = fSumShift[1] = 0.0f;
    fSumShiftFrames = 0;
}

// Visits the bands the current mode uses, stopping at the first visit that returns false. A
// visitor that must reach all of them therefore has to return true. tSelf lets const and non-const
// callers share the switch; an unknown shape counts as true.
template <class tSelf, class tVisit>
bool cAEMagicDistortion::everyBandOfMode(tSelf& iSelf, tVisit&& iVisit)
{
    switch (iSelf.fCore.fShape)
    {
    case 0:
        return iVisit(iSelf.fHalfWave0);
    case 1:
        return iVisit(iSelf.fSlew1);
    case 2:
        return iVisit(iSelf.fIntegrator2);
    case 3:
        return iVisit(iSelf.fIntegrator3) && iVisit(iSelf.fHalfWave3) && iVisit(iSelf.fSlew3);
    default:
        return true;
    }
}

bool cAEMagicDistortion::bandSettled() const
{
    return everyBandOfMode(*this, [](const auto& iBand) { return iBand.signalSettled(kSettledLimit); });
}

void cAEMagicDistortion::clearBandSignal()
{
    everyBandOfMode(*this, [](auto& iBand) {
        iBand.clearSignal();
        return true;
    });
    dropSumShift();
}

void cAEMagicDistortion::catchUpSmoothers(int iChannels)
{
    // One mix smoother serves both channels, so only its channel 0 is ever stepped or caught up.
    fMixSmoother.catchUp(fCore.fMixGain, 0, fSleptFrames);
    everyBandOfMode(*this, [&](auto& iBand) {
        iBand.catchUpSmoothers(iChannels, fSleptFrames);
        return true;
    });
    fSleptFrames = 0;
}

void cAEMagicDistortion::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    fCore.prepare(iSampleRate, iBlockSize, iStereo);
    prepareGlides(iSampleRate);
    // Uses the core's checked rate, so it has to follow fCore.prepare. Cleared, the smoother
    // starts at a wet share of 0 and the effect fades in from the dry sound.
    fMixSmoother.designLowPassZ(50.0f, fCore.rate());
    fMixSmoother.clear();
    clearBands();
    // Until a block has really run, sleep isn't counted, so the fade-in waits for the first sound.
    fSmoothing = false;
    fSleptFrames = 0;
}

void cAEMagicDistortion::Reset()
{
    fCore.zeroStates();
    fMixSmoother.clear();
    clearBands();
    fSmoothing = false;
    fSleptFrames = 0;
}

template <int tMode, bool tStereo>
void cAEMagicDistortion::runKernel(int iCount, float* ioLeft, float* ioRight)
{
    cAEDistortionCore& c = fCore;
    constexpr int kChannels = tStereo ? 2 : 1;
    float* buffers[2] = {ioLeft, ioRight};
    auto band = [this](float iMid, int iCh) -> float {
        if constexpr (tMode == 0)
            return fHalfWave0.step(iMid, iCh);
        else if constexpr (tMode == 1)
            return fSlew1.step(iMid, iCh);
        else if constexpr (tMode == 2)
            return fIntegrator2.step(iMid, iCh);
        else
            return (fHalfWave3.step(fIntegrator3.step(iMid, iCh), iCh) + fSlew3.step(iMid, iCh)) * 0.5f;
    };
    for (int n = 0; n < iCount; ++n)
    {
        // Handed over once per frame, before any channel steps its band, so that the count runs in
        // frames and not in samples per channel.
        if constexpr (tMode == 2 || tMode == 3)
            if (fSumShiftFrames > 0)
                handSumShift(tMode == 2 ? fIntegrator2 : fIntegrator3, kChannels);
        float x[2];
        float mid[2];
        for (int ch = 0; ch < kChannels; ++ch)
        {
            x[ch] = buffers[ch][n];
            mid[ch] = tStereo ? splitGuarded(c, x[ch], ch) : splitPlain(c, x[ch], ch);
            const float z = band(mid[ch], ch);
            c.fLpState[ch] += guardDenormal(z - c.fLpState[ch]) * c.fLpCoef;
        }
        // Stepped once per frame, outside the channel loops, so both channels share one mix value
        // and the smoothing time doesn't depend on the channel count.
        const float e = fMixSmoother.step(c.fMixGain, 0);
        for (int ch = 0; ch < kChannels; ++ch)
            buffers[ch][n] = (x[ch] - mid[ch]) * e * c.fPassGain + e * c.fDistGain * c.fLpState[ch] + (1.0f - e) * x[ch];
    }
}

void cAEMagicDistortion::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    if (iCount <= 0)
        return;
    fCore.noteBlockSize(iCount);
    // Not run, the plug takes where its glides stand and derives from them
    // when it next runs.
    const auto take = [this] { takeGlides(); };
    if (iBypass)
    {
        // The band keeps its memories: they play into the sound after the
        // bypass, or ring out over silence.
        fGlides.skip(iCount, take);
        fCore.zeroStates();
        return;
    }
    // A silent input rings out until the band's own memories (its filters,
    // integrators and slope line) have settled too, not only the split: the
    // band kept what it held and played it into the next sound.
    if (ioSilent && fCore.statesSettled() && bandSettled())
    {
        fGlides.skip(iCount, take);
        fCore.zeroStates();
        // Drops only the remains of the signal. The smoothed settings stay, to be caught up from
        // where they stood.
        clearBandSignal();
        // Asleep, the smoothers stand still; a plug fed all along would
        // have moved them on, to a setting changed since as well.
        if (fSmoothing)
            fSleptFrames += iCount;
        return;
    }
    const auto derive = [this] { deriveFromGlides(); };
    // Must come before the catch-up, which moves the smoothers towards the targets designed here.
    derive();
    const bool stereo = ioLeft != ioRight;
    if (fSleptFrames > 0)
        catchUpSmoothers(stereo ? 2 : 1);
    fSmoothing = true;
    fGlides.run(iCount, 1, derive, [&](int iOffset, int iFrames) {
        float* left = ioLeft + iOffset;
        float* right = ioRight + iOffset;
        switch (fCore.fShape)
        {
        case 0:
            stereo ? runKernel<0, true>(iFrames, left, right) : runKernel<0, false>(iFrames, left, right);
            break;
        case 1:
            stereo ? runKernel<1, true>(iFrames, left, right) : runKernel<1, false>(iFrames, left, right);
            break;
        case 2:
            stereo ? runKernel<2, true>(iFrames, left, right) : runKernel<2, false>(iFrames, left, right);
            break;
        case 3:
            stereo ? runKernel<3, true>(iFrames, left, right) : runKernel<3, false>(iFrames, left, right);
            break;
        default:
            break;
        }
    });
    // After mono, channel 1 takes over channel 0's split and post-filter states, so a following
    // stereo block doesn't start from old ones.
    fCore.finishBlock(!stereo);
    ioSilent = false;
}
