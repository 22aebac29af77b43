#include "Samplers/BasicSamplerVoice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PEVREL_SAMPLER_AVX2 1
#define PEVREL_TARGET_AVX2 __attribute__((target("avx2")))
#endif

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/TapGather.h"
#include "Samplers/BasicSamplerSlot.h"

namespace Block {

namespace {

/// Positions beyond this are folded back into the loop (or end a one-shot):
/// far from int32 overflow whatever rate a model value gives.
constexpr int64_t kPositionLimit = int64_t{1} << 30;
constexpr float kStepLimit = 1073741824.0f; // 2^30

// Relaxed: a switch for tests, read once a run; no other data hangs on it.
std::atomic<bool> gAvx2Allowed{true};

} // namespace

void setBasicSamplerAvx2Allowed(bool iAllowed)
{
    gAvx2Allowed.store(iAllowed, std::memory_order_relaxed);
}

bool cBasicSamplerVoice::start(cBasicSamplerSlot& ioSlot, int iStartOffset, int iVelocity, int iNote)
{
    ioSlot.refresh();
    const bool silent = ioSlot.getLevelLL() == 0.0f && ioSlot.getLevelRR() == 0.0f && ioSlot.getLevelLR() == 0.0f &&
                        ioSlot.getLevelRL() == 0.0f;
    if (silent || !ioSlot.hasSample() || ioSlot.getLength() < kMinSlotFrames || !std::isfinite(ioSlot.getRate()))
        return false;
    fSlot = &ioSlot;
    fStartOffset = std::clamp(iStartOffset, 0, kBatchFrames - 1);
    fNote = iNote;
    fActive = true;
    fPosition = 0;
    fFraction = 0.0f;
    const float dynamic = ioSlot.getVelocityDynamic();
    fVelocityGain = 1.0f - dynamic + dynamic * static_cast<float>(iVelocity * iVelocity) * 0.0000620012f;
    fLoopLength = ioSlot.getLength() - ioSlot.getLoopStart();
    fReverse = false;
    fLoop = false;
    fPingPong = false;
    switch (ioSlot.getPlayMode())
    {
    case 1:
        fReverse = true;
        fPosition = ioSlot.getLength() - 4;
        break;
    case 2:
        fLoop = true;
        break;
    case 3:
        fLoop = true;
        fPingPong = true;
        break;
    default:
        break;
    }
    // A loop shorter than the interpolation window has nothing to repeat.
    if (fLoopLength - 3 < 1)
    {
        fLoop = false;
        fPingPong = false;
    }
    fEnvelopeOn = ioSlot.isEnvelopeOn();
    fCurveKept = false;
    if (fEnvelopeOn)
        fEnvelope.start(ioSlot.getEnvelope().fLevels[0]);
    else
        fEnvelope.stop();
    return true;
}

void cBasicSamplerVoice::release()
{
    if (fEnvelopeOn && fSlot != nullptr)
    {
        fEnvelope.release(fSlot->getEnvelope().fReleaseIndex);
        fCurveKept = false;
    }
}

void cBasicSamplerVoice::advance(float iRate)
{
    const float a = fFraction + iRate;
    // floor without a library call on the common range.
    float whole;
    if (std::fabs(a) < 8388608.0f)
    {
        whole = static_cast<float>(static_cast<int32_t>(a));
        if (whole > a)
            whole -= 1.0f;
    }
    else
    {
        whole = std::floor(a);
    }
    fFraction = a - whole;
    int64_t next = int64_t{fPosition} + static_cast<int64_t>(std::clamp(whole, -kStepLimit, kStepLimit));
    if (next >= kPositionLimit)
    {
        // Whole double passes leave the loop index and the ping-pong parity
        // as they were; a one-shot is past its end either way.
        const int32_t end = fSlot->getLength() - 3;
        const int64_t span = 2 * int64_t{fLoopLength - 3};
        next = fLoop && span > 0 && end >= 0 ? end + (next - end) % span : kPositionLimit;
    }
    fPosition = static_cast<int32_t>(std::max(next, -kPositionLimit));
}

// Left unset until beginBatch() fills it: clearing it first cost every
// voice's batch a string store.
struct cBasicSamplerVoice::sBatch
{
    int32_t fLength;
    float fRate;
    int32_t fHalfAmpPos;
    float fSeamFade;
    float fExtend;
    int32_t fEnd;
    int32_t fLoopSpan;
    int32_t fLoopStart;
    int32_t fFadeInLength;
    float fFadeInReciprocal;
    int32_t fFadeOutStart;
    float fFadeOutReciprocal;
    float fLevelLL, fLevelRR, fLevelLR, fLevelRL;
    const float* fLeft;
    const float* fRight;
    /// Frames of sample index fPlainLow..fPlainHigh take no fade (before
    /// the end; in a loop pass from fLoopLow on): an empty range when the
    /// rate or the sample is too large for a run's position steps.
    int32_t fPlainLow = 1;
    int32_t fPlainHigh = 0;
    int32_t fLoopLow = 1;
};

/// A stretch of positions whose frames read sample index p + fOffset (or
/// fOffset - p, gain negated, on a ping-pong pass that runs backwards)
/// while that index stays within fLow..fHigh.
struct cBasicSamplerVoice::sRun
{
    bool fBackwards = false;
    int32_t fOffset = 0;
    int32_t fLow = 1;
    int32_t fHigh = 0;
};

namespace {

/// Rates and lengths below these keep every step of a run far from the
/// position limit and on the truncating floor.
constexpr float kRunRateLimit = 4194304.0f; // 2^22
constexpr int32_t kRunLengthLimit = int32_t{1} << 28;
constexpr int64_t kRunPositionLimit = kPositionLimit - (int64_t{1} << 23);

/// The last index up to iHigh (or -1) whose frame takes no end-of-loop
/// seam fade: float(index) > iThreshold fades, and float(index) never
/// falls as the index grows.
int32_t lastBeforeSeam(float iThreshold, int32_t iHigh)
{
    if (!(iThreshold < static_cast<float>(iHigh)))
        return iHigh;
    if (iThreshold < 0.0f)
        return -1;
    int32_t index = static_cast<int32_t>(iThreshold);
    while (index < iHigh && !(static_cast<float>(index + 1) > iThreshold))
        ++index;
    while (index >= 0 && static_cast<float>(index) > iThreshold)
        --index;
    return index;
}

/// The first index from iLow on (or iHigh + 1) whose frame takes no
/// start-of-loop seam fade: float(index) < iThreshold fades.
int32_t firstAfterSeam(float iThreshold, int32_t iLow, int32_t iHigh)
{
    if (!(static_cast<float>(iLow) < iThreshold))
        return iLow;
    if (!(iThreshold <= static_cast<float>(iHigh)))
        return iHigh + 1;
    int32_t index = static_cast<int32_t>(iThreshold);
    while (index > iLow && !(static_cast<float>(index - 1) < iThreshold))
        --index;
    while (index <= iHigh && static_cast<float>(index) < iThreshold)
        ++index;
    return index;
}

} // namespace

bool cBasicSamplerVoice::beginBatch(sBatch& oBatch)
{
    cBasicSamplerSlot& slot = *fSlot;
    slot.refresh();
    oBatch.fLength = slot.getLength();
    oBatch.fRate = fReverse ? -slot.getRate() : slot.getRate();
    if (!slot.hasSample() || oBatch.fLength < kMinSlotFrames || !std::isfinite(oBatch.fRate))
        return false;
    oBatch.fHalfAmpPos = slot.getHalfAmpPos();
    oBatch.fSeamFade = slot.getSeamFadeFrames();
    oBatch.fExtend = slot.getExtendFactor();
    oBatch.fEnd = oBatch.fLength - 3;
    oBatch.fLoopSpan = fLoopLength - 3;
    oBatch.fLoopStart = slot.getLoopStart();
    oBatch.fFadeInLength = slot.getFadeInLength();
    oBatch.fFadeInReciprocal = slot.getFadeInReciprocal();
    oBatch.fFadeOutStart = slot.getFadeOutStart();
    oBatch.fFadeOutReciprocal = slot.getFadeOutReciprocal();
    oBatch.fLevelLL = slot.getLevelLL();
    oBatch.fLevelRR = slot.getLevelRR();
    oBatch.fLevelLR = slot.getLevelLR();
    oBatch.fLevelRL = slot.getLevelRL();
    oBatch.fLeft = slot.getLeft();
    oBatch.fRight = slot.getRight();
    if (std::fabs(oBatch.fRate) < kRunRateLimit && oBatch.fLength <= kRunLengthLimit)
    {
        const int32_t end = oBatch.fEnd;
        oBatch.fPlainLow = std::max(oBatch.fFadeInLength, 0);
        if (fLoop)
        {
            oBatch.fPlainHigh = lastBeforeSeam(static_cast<float>(end) - oBatch.fSeamFade, end - 1);
            const int32_t loopStart = oBatch.fLoopStart;
            oBatch.fLoopLow = std::max(
                oBatch.fPlainLow,
                firstAfterSeam(static_cast<float>(loopStart) + oBatch.fSeamFade, loopStart, end - 1));
        }
        else
        {
            oBatch.fPlainHigh = std::min(end - 1, oBatch.fFadeOutStart);
        }
    }
    return true;
}

bool cBasicSamplerVoice::findRun(const sBatch& iBatch, sRun& oRun) const
{
    const int32_t p = fPosition;
    int32_t index = p;
    oRun.fHigh = iBatch.fPlainHigh;
    if (p < iBatch.fEnd)
    {
        oRun.fBackwards = false;
        oRun.fOffset = 0;
        oRun.fLow = iBatch.fPlainLow;
    }
    else
    {
        // A loop pass without the extension's curve, far below the limit
        // where positions fold.
        const int32_t span = iBatch.fLoopSpan;
        if (!fLoop || iBatch.fHalfAmpPos != 0 || int64_t{p} + span >= kRunPositionLimit)
            return false;
        // The pass covers loopStart + 0..span - 1 forwards, loopStart +
        // span..1 backwards (the slot's loop may have moved since the start).
        oRun.fHigh = static_cast<int32_t>(std::min<int64_t>(oRun.fHigh, int64_t{iBatch.fLoopStart} + span - 1));
        const int32_t m = (p - iBatch.fEnd) % span;
        const int32_t passStart = p - m;
        oRun.fBackwards = fPingPong && (passStart / span) % 2 == 0;
        if (oRun.fBackwards)
        {
            // Backwards the pass reads loopStart + span down to loopStart + 1.
            oRun.fOffset = iBatch.fLoopStart + span + passStart;
            oRun.fLow = std::max(iBatch.fLoopLow, iBatch.fLoopStart + 1);
            index = oRun.fOffset - p;
        }
        else
        {
            oRun.fOffset = iBatch.fLoopStart - passStart;
            oRun.fLow = iBatch.fLoopLow;
            index = p + oRun.fOffset;
        }
    }
    return index >= oRun.fLow && index <= oRun.fHigh;
}

bool cBasicSamplerVoice::renderFrame(const sBatch& iBatch, float iGain, int iFrame, float* ioLeft, float* ioRight)
{
    const int32_t end = iBatch.fEnd;
    const int32_t length = iBatch.fLength;
    const int32_t loopSpan = iBatch.fLoopSpan;
    const int32_t loopStart = iBatch.fLoopStart;
    const int32_t halfAmpPos = iBatch.fHalfAmpPos;
    const float seamFade = iBatch.fSeamFade;
    const float* left = iBatch.fLeft;
    const float* right = iBatch.fRight;

    const int32_t p = fPosition;
    float gain = iGain;
    int32_t index = p;
    if (p >= end)
    {
        // A one-shot gets here only when its slot shrank under it.
        if (!fLoop)
            return false;
        int32_t m = (p - end) % loopSpan;
        if (fPingPong && ((p - m) / loopSpan) % 2 == 0)
        {
            gain = -gain;
            m = loopSpan - m;
        }
        index = loopStart + m;
        if (halfAmpPos != 0)
        {
            const float e = std::pow(0.25f, 2.0f * static_cast<float>(index) / static_cast<float>(halfAmpPos));
            float f = std::pow(0.25f, 2.0f * static_cast<float>(p) / static_cast<float>(halfAmpPos));
            // Far into a long loop f sinks towards the denormals; it
            // counts for nothing there.
            f = f < 1e-30f ? 0.0f : f;
            gain = gain * (1.0f + iBatch.fExtend * (f / (e + 0.000001f) - 1.0f));
        }
    }
    if (std::fabs(gain) < 0.000001f)
        return false;
    if (index < iBatch.fFadeInLength)
        gain = gain * static_cast<float>(index) * iBatch.fFadeInReciprocal;
    if (fLoop)
    {
        const float at = static_cast<float>(index);
        if (p > end && at < static_cast<float>(loopStart) + seamFade)
            gain = gain * (at - static_cast<float>(loopStart)) / seamFade;
        if (at > static_cast<float>(end) - seamFade)
            gain = gain * (static_cast<float>(end) - at) / seamFade;
    }
    else if (index > iBatch.fFadeOutStart)
    {
        gain = gain * static_cast<float>(length - index) * iBatch.fFadeOutReciprocal;
    }
    const float t = fFraction;
    float yL, yR;
    if (index + 3 < length)
    {
        const float* l = left + index;
        const float* r = right + index;
        yL = interpolateCubic(t, l[0], l[1], l[2], l[3]);
        yR = interpolateCubic(t, r[0], r[1], r[2], r[3]);
    }
    else
    {
        yL = interpolateCubic(t, frameAt(left, index, length), frameAt(left, index + 1, length),
                              frameAt(left, index + 2, length), frameAt(left, index + 3, length));
        yR = interpolateCubic(t, frameAt(right, index, length), frameAt(right, index + 1, length),
                              frameAt(right, index + 2, length), frameAt(right, index + 3, length));
    }
    ioLeft[iFrame] += gain * (iBatch.fLevelLL * yL + iBatch.fLevelRL * yR);
    ioRight[iFrame] += gain * (iBatch.fLevelLR * yL + iBatch.fLevelRR * yR);
    advance(iBatch.fRate);
    // Running backwards before frame 0 ends a looping voice as well:
    // its loop lies ahead of it, never behind.
    return !(fPosition < 0 || (!fLoop && fPosition >= end));
}

namespace {

/// Where the frames of a run read and at what gain: filled frame by frame
/// (the position's steps and the envelope are sequential), then mixed.
struct sRunFrames
{
    int32_t fIndex[kBatchFrames];
    float fFraction[kBatchFrames];
    float fGain[kBatchFrames];
    double fX[kBatchFrames]; ///< the envelope curve's progress after the frame's step
};

/// One envelope segment's curve as a run steps it in registers, with the
/// voice's velocity gain.
struct sCurveSteps
{
    float fStep = 0.0f;
    double fD = 0.0, fK = 0.0, fStart = 0.0, fSpan = 0.0;
    float fVelocityGain = 0.0f;
};

#if defined(__SSE2__)
/// The gains of four frames of one envelope segment from their curve
/// progress (frames 0 and 1 in iX01, 2 and 3 in iX23), as curveGains()
/// makes them.
template <bool tBackwards>
[[gnu::always_inline]] inline __m128 curveGainsFour(__m128d iX01, __m128d iX23, double iStart, double iSpan,
                                                   float iVelocityGain)
{
    const __m128d start = _mm_set1_pd(iStart);
    const __m128d span = _mm_set1_pd(iSpan);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d low = _mm_add_pd(start, _mm_mul_pd(span, _mm_sub_pd(one, iX01)));
    const __m128d high = _mm_add_pd(start, _mm_mul_pd(span, _mm_sub_pd(one, iX23)));
    const __m128 level = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    const __m128 gain = _mm_mul_ps(level, _mm_set1_ps(iVelocityGain));
    return tBackwards ? _mm_xor_ps(gain, _mm_set1_ps(-0.0f)) : gain;
}

/// The lanes (as bits) whose gain is silent: below 1e-6 in size.
[[gnu::always_inline]] inline int quietLanes(__m128 iGain)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), iGain);
    return _mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(0.000001f)));
}

/// Four steps of the curve from ioPhase and ioX, in order, and the four
/// frames' gains into oGain as curveGains() makes them; false, with nothing
/// changed, when one of them ends the segment, meets the clamp or is silent.
/// With a step of at least 0 the phase never falls, so the fourth phase
/// below 1 says all four are.
template <bool tBackwards>
[[gnu::always_inline]] inline bool curveStepsFour(const sCurveSteps& iCurve, float& ioPhase, double& ioX, __m128& oGain)
{
    const float step = iCurve.fStep;
    const double d = iCurve.fD;
    const double k = iCurve.fK;
    const float phase4 = ioPhase + step + step + step + step;
    const double x1 = d * ioX + k;
    const double x2 = d * x1 + k;
    const double x3 = d * x2 + k;
    const double x4 = d * x3 + k;
    if (!(phase4 < 1.0f))
        return false;
    const __m128d zero = _mm_setzero_pd();
    const __m128d x01 = _mm_setr_pd(x1, x2);
    const __m128d x23 = _mm_setr_pd(x3, x4);
    if (_mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(x01, zero), _mm_cmplt_pd(x23, zero))) != 0)
        return false;
    const __m128 gain = curveGainsFour<tBackwards>(x01, x23, iCurve.fStart, iCurve.fSpan, iCurve.fVelocityGain);
    if (quietLanes(gain) != 0)
        return false;
    ioPhase = phase4;
    ioX = x4;
    oGain = gain;
    return true;
}
#endif

/// The gains of frames iFrom..iTo - 1 of one envelope segment from the
/// curve's progress x: float(start + span (1 - x)) times the velocity gain,
/// negated on a backwards pass, as the frame by frame step makes them;
/// returns the first frame whose gain is silent (below 1e-6), or iTo. Two
/// frames share an SSE register for the double part, four for the rest.
template <bool tBackwards>
int curveGains(const double* iX, int iFrom, int iTo, double iStart, double iSpan, float iVelocityGain,
               float* oGains)
{
    int i = iFrom;
#if defined(__SSE2__)
    for (; i + 4 <= iTo; i += 4)
    {
        const __m128 gain = curveGainsFour<tBackwards>(_mm_loadu_pd(iX + i), _mm_loadu_pd(iX + i + 2), iStart,
                                                       iSpan, iVelocityGain);
        _mm_storeu_ps(oGains + i, gain);
        const int quiet = quietLanes(gain);
        if (quiet != 0)
            return i + __builtin_ctz(static_cast<unsigned>(quiet));
    }
#endif
    for (; i < iTo; ++i)
    {
        const float level = static_cast<float>(iStart + iSpan * (1.0 - iX[i]));
        const float gain = tBackwards ? -(level * iVelocityGain) : level * iVelocityGain;
        oGains[i] = gain;
        if (std::fabs(gain) < 0.000001f)
            return i;
    }
    return iTo;
}

#if defined(__SSE2__)
/// What mixFour() reads besides the frames: the channels and the level
/// matrix, one level in every lane.
struct sMixSource
{
    sMixSource(const float* iLeft, const float* iRight, float iLevelLL, float iLevelRL, float iLevelLR,
               float iLevelRR)
        : fLeft(iLeft), fRight(iRight), fLevelLL(_mm_set1_ps(iLevelLL)), fLevelRL(_mm_set1_ps(iLevelRL)),
          fLevelLR(_mm_set1_ps(iLevelLR)), fLevelRR(_mm_set1_ps(iLevelRR))
    {
    }
    const float* fLeft;
    const float* fRight;
    __m128 fLevelLL, fLevelRL, fLevelLR, fLevelRR;
};

/// Four frames of a run into the outputs, one frame per lane: the
/// Catmull-Rom of both channels at fractions iT and indexes iIndex[0..3]
/// (iConsecutive: iIndex[k] = iIndex[0] + k), the level matrix and iGain,
/// the same operations in the same order as the frame by frame code.
[[gnu::always_inline]] inline void mixFour(__m128 iT, const int32_t* iIndex, bool iConsecutive, __m128 iGain,
                                           const sMixSource& iSource, float* ioLeft, float* ioRight)
{
    const __m128 three = _mm_set1_ps(3.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 five = _mm_set1_ps(5.0f);
    const __m128 four = _mm_set1_ps(4.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    auto cubic = [&](const float* iChannel) {
        __m128 taps[4];
        gatherTaps(iChannel, iIndex, iConsecutive, taps);
        const __m128 ym1 = taps[0], y0 = taps[1], y1 = taps[2], y2 = taps[3];
        const __m128 c3 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(y2, _mm_mul_ps(three, y1)), _mm_mul_ps(three, y0)), ym1);
        const __m128 c2 =
            _mm_sub_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(two, ym1), _mm_mul_ps(five, y0)), _mm_mul_ps(four, y1)), y2);
        const __m128 c1 = _mm_sub_ps(y1, ym1);
        const __m128 halfT = _mm_mul_ps(iT, half);
        return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, iT), c2), iT), c1), halfT), y0);
    };
    const __m128 yL = cubic(iSource.fLeft);
    const __m128 yR = cubic(iSource.fRight);
    const __m128 outL =
        _mm_mul_ps(iGain, _mm_add_ps(_mm_mul_ps(iSource.fLevelLL, yL), _mm_mul_ps(iSource.fLevelRL, yR)));
    const __m128 outR =
        _mm_mul_ps(iGain, _mm_add_ps(_mm_mul_ps(iSource.fLevelLR, yL), _mm_mul_ps(iSource.fLevelRR, yR)));
    // Left before right, frame by frame as it adds up when both are one
    // buffer.
    _mm_storeu_ps(ioLeft, _mm_add_ps(_mm_loadu_ps(ioLeft), outL));
    _mm_storeu_ps(ioRight, _mm_add_ps(_mm_loadu_ps(ioRight), outR));
}
#endif

#if PEVREL_SAMPLER_AVX2
/// What frames of a run at one fraction that read consecutive indexes mix:
/// the channels, the fraction and the level matrix (mixEight()).
struct sEightsSource
{
    const float* fLeft = nullptr;
    const float* fRight = nullptr;
    float fFraction = 0.0f;
    float fLevelLL = 0.0f, fLevelRL = 0.0f, fLevelLR = 0.0f, fLevelRR = 0.0f;
};

/// The Catmull-Rom of eight frames at fractions iT (iHalfT = iT times 0.5)
/// from their taps, one frame per lane, as mixFour() computes it.
[[gnu::always_inline]] PEVREL_TARGET_AVX2 inline __m256 cubicTapsEight(__m256 ym1, __m256 y0, __m256 y1, __m256 y2,
                                                                      __m256 iT, __m256 iHalfT)
{
    const __m256 three = _mm256_set1_ps(3.0f);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 five = _mm256_set1_ps(5.0f);
    const __m256 four = _mm256_set1_ps(4.0f);
    const __m256 c3 =
        _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(y2, _mm256_mul_ps(three, y1)), _mm256_mul_ps(three, y0)), ym1);
    const __m256 c2 = _mm256_sub_ps(
        _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(two, ym1), _mm256_mul_ps(five, y0)), _mm256_mul_ps(four, y1)), y2);
    const __m256 c1 = _mm256_sub_ps(y1, ym1);
    return _mm256_add_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c3, iT), c2), iT), c1), iHalfT), y0);
}

/// The same for frames whose windows start at iAt[0..7].
[[gnu::always_inline]] PEVREL_TARGET_AVX2 inline __m256 cubicEight(const float* iAt, __m256 iT, __m256 iHalfT)
{
    return cubicTapsEight(_mm256_loadu_ps(iAt), _mm256_loadu_ps(iAt + 1), _mm256_loadu_ps(iAt + 2),
                          _mm256_loadu_ps(iAt + 3), iT, iHalfT);
}

/// An sEightsSource's values in every lane.
struct sEightLanes
{
    __m256 fT, fHalfT, fLevelLL, fLevelRL, fLevelLR, fLevelRR;
};

[[gnu::always_inline]] PEVREL_TARGET_AVX2 inline sEightLanes eightLanes(const sEightsSource& iSource)
{
    const __m256 t = _mm256_set1_ps(iSource.fFraction);
    return {t,
            _mm256_mul_ps(t, _mm256_set1_ps(0.5f)),
            _mm256_set1_ps(iSource.fLevelLL),
            _mm256_set1_ps(iSource.fLevelRL),
            _mm256_set1_ps(iSource.fLevelLR),
            _mm256_set1_ps(iSource.fLevelRR)};
}

/// Eight frames reading indexes iAt.. into ioLeft[0..7] and ioRight[0..7]
/// at gains iGain, as mixFour() mixes four.
[[gnu::always_inline]] PEVREL_TARGET_AVX2 inline void mixEight(const sEightsSource& iSource, const sEightLanes& iLanes,
                                                              int32_t iAt, __m256 iGain, float* ioLeft, float* ioRight)
{
    const __m256 yL = cubicEight(iSource.fLeft + iAt, iLanes.fT, iLanes.fHalfT);
    const __m256 yR = cubicEight(iSource.fRight + iAt, iLanes.fT, iLanes.fHalfT);
    const __m256 outL =
        _mm256_mul_ps(iGain, _mm256_add_ps(_mm256_mul_ps(iLanes.fLevelLL, yL), _mm256_mul_ps(iLanes.fLevelRL, yR)));
    const __m256 outR =
        _mm256_mul_ps(iGain, _mm256_add_ps(_mm256_mul_ps(iLanes.fLevelLR, yL), _mm256_mul_ps(iLanes.fLevelRR, yR)));
    // Left before right, frame by frame as it adds up when both are one
    // buffer.
    _mm256_storeu_ps(ioLeft, _mm256_add_ps(_mm256_loadu_ps(ioLeft), outL));
    _mm256_storeu_ps(ioRight, _mm256_add_ps(_mm256_loadu_ps(ioRight), outR));
}

/// Frames iFrom..iTo - 1 (a multiple of eight frames, frame iFrom reading
/// index iIndex) at one gain, eight at a time.
PEVREL_TARGET_AVX2 void mixEights(const sEightsSource& iSource, int32_t iIndex, int iFrom, int iTo, float iGain,
                                  float* ioLeft, float* ioRight)
{
    const sEightLanes lanes = eightLanes(iSource);
    const __m256 gain = _mm256_set1_ps(iGain);
    for (int i = iFrom; i + 8 <= iTo; i += 8)
        mixEight(iSource, lanes, iIndex + (i - iFrom), gain, ioLeft + i, ioRight + i);
}

/// The envelope's steps, gains and mix of frames iFrom.. (frame iFrom
/// reading index iIndex) eight at a time, as the run's fours make them:
/// the eight phases and curve steps in order, then the gains and the
/// Catmull-Rom in AVX lanes, one frame per lane, the same operations in the
/// same order. Stops before iStop and before eight that end the segment,
/// meet the clamp or are silent; returns the frame it stopped at, with
/// ioPhase and ioX stepped that far.
template <bool tBackwards>
PEVREL_TARGET_AVX2 int curveEights(const sCurveSteps& iCurve, const sEightsSource& iSource, int32_t iIndex, int iFrom,
                                   int iStop, float& ioPhase, double& ioX, float* ioLeft, float* ioRight)
{
    const float step = iCurve.fStep;
    const double d = iCurve.fD;
    const double k = iCurve.fK;
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d start = _mm256_set1_pd(iCurve.fStart);
    const __m256d span = _mm256_set1_pd(iCurve.fSpan);
    const __m256 velocityGain = _mm256_set1_ps(iCurve.fVelocityGain);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 silence = _mm256_set1_ps(0.000001f);
    const sEightLanes lanes = eightLanes(iSource);
    float phase = ioPhase;
    double x = ioX;
    int i = iFrom;
    for (; i + 8 <= iStop; i += 8)
    {
        const float phase8 = phase + step + step + step + step + step + step + step + step;
        const double x1 = d * x + k;
        const double x2 = d * x1 + k;
        const double x3 = d * x2 + k;
        const double x4 = d * x3 + k;
        const double x5 = d * x4 + k;
        const double x6 = d * x5 + k;
        const double x7 = d * x6 + k;
        const double x8 = d * x7 + k;
        if (!(phase8 < 1.0f))
            break;
        const __m256d xLow = _mm256_setr_pd(x1, x2, x3, x4);
        const __m256d xHigh = _mm256_setr_pd(x5, x6, x7, x8);
        if (_mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(xLow, zero, _CMP_LT_OS),
                                            _mm256_cmp_pd(xHigh, zero, _CMP_LT_OS))) != 0)
            break;
        const __m128 levelLow = _mm256_cvtpd_ps(_mm256_add_pd(start, _mm256_mul_pd(span, _mm256_sub_pd(one, xLow))));
        const __m128 levelHigh =
            _mm256_cvtpd_ps(_mm256_add_pd(start, _mm256_mul_pd(span, _mm256_sub_pd(one, xHigh))));
        __m256 gain = _mm256_mul_ps(_mm256_set_m128(levelHigh, levelLow), velocityGain);
        if (tBackwards)
            gain = _mm256_xor_ps(gain, sign);
        if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, gain), silence, _CMP_LT_OS)) != 0)
            break;
        mixEight(iSource, lanes, iIndex + (i - iFrom), gain, ioLeft + i, ioRight + i);
        phase = phase8;
        x = x8;
    }
    ioPhase = phase;
    ioX = x;
    return i;
}

/// The same for frames whose windows start at iFrom[iLanes[0..7]]
/// (iLanes 0..7, iFrom[0..10] inside the channel).
[[gnu::always_inline]] PEVREL_TARGET_AVX2 inline __m256 cubicPermutedEight(const float* iFrom, __m256i iLanes,
                                                                          __m256 iT, __m256 iHalfT)
{
    return cubicTapsEight(_mm256_permutevar8x32_ps(_mm256_loadu_ps(iFrom), iLanes),
                          _mm256_permutevar8x32_ps(_mm256_loadu_ps(iFrom + 1), iLanes),
                          _mm256_permutevar8x32_ps(_mm256_loadu_ps(iFrom + 2), iLanes),
                          _mm256_permutevar8x32_ps(_mm256_loadu_ps(iFrom + 3), iLanes), iT, iHalfT);
}

/// mixRunFrames() for frames iFrom..iTo - 1 eight at a time, one frame per
/// AVX lane, for frames whose indexes and fractions vary (rates that are
/// not whole). Where eight frames' windows start within eight samples of
/// the lowest and ten samples from it stay inside the channel (iLength
/// frames), each tap of the eight is one load from there and a permutation
/// of its lanes; other eights go as two fours through mixFour(). Returns
/// the frame it stopped at (fewer than eight left).
template <bool tConstantGain>
PEVREL_TARGET_AVX2 int mixRunEights(const sRunFrames& iFrames, float iGain, int iFrom, int iTo, int32_t iLength,
                                    const sMixSource& iSource, float* ioLeft, float* ioRight)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i outside = _mm256_set1_epi32(~7);
    const __m256 levelLL = _mm256_set_m128(iSource.fLevelLL, iSource.fLevelLL);
    const __m256 levelRL = _mm256_set_m128(iSource.fLevelRL, iSource.fLevelRL);
    const __m256 levelLR = _mm256_set_m128(iSource.fLevelLR, iSource.fLevelLR);
    const __m256 levelRR = _mm256_set_m128(iSource.fLevelRR, iSource.fLevelRR);
    const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
    int i = iFrom;
    for (; i + 8 <= iTo; i += 8)
    {
        const int32_t* index = iFrames.fIndex + i;
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index));
        // A run's indexes move one way: the lowest is the first or the last.
        const int32_t lowest = std::min(index[0], index[7]);
        const __m256i lanes = _mm256_sub_epi32(at, _mm256_set1_epi32(lowest));
        if (_mm256_testz_si256(lanes, outside) == 0 || lowest < 0 || lowest > iLength - 11)
        {
            for (int k = 0; k < 8; k += 4)
            {
                const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + k));
                const __m128i expected = _mm_add_epi32(_mm_set1_epi32(index[k]), steps);
                const bool consecutive = _mm_movemask_epi8(_mm_cmpeq_epi32(four, expected)) == 0xFFFF;
                const __m128 gain = tConstantGain ? _mm_set1_ps(iGain) : _mm_loadu_ps(iFrames.fGain + i + k);
                mixFour(_mm_loadu_ps(iFrames.fFraction + i + k), index + k, consecutive, gain, iSource,
                        ioLeft + i + k, ioRight + i + k);
            }
            continue;
        }
        const __m256 t = _mm256_loadu_ps(iFrames.fFraction + i);
        const __m256 halfT = _mm256_mul_ps(t, half);
        const __m256 yL = cubicPermutedEight(iSource.fLeft + lowest, lanes, t, halfT);
        const __m256 yR = cubicPermutedEight(iSource.fRight + lowest, lanes, t, halfT);
        const __m256 gain = tConstantGain ? _mm256_set1_ps(iGain) : _mm256_loadu_ps(iFrames.fGain + i);
        const __m256 outL =
            _mm256_mul_ps(gain, _mm256_add_ps(_mm256_mul_ps(levelLL, yL), _mm256_mul_ps(levelRL, yR)));
        const __m256 outR =
            _mm256_mul_ps(gain, _mm256_add_ps(_mm256_mul_ps(levelLR, yL), _mm256_mul_ps(levelRR, yR)));
        // Left before right, as mixFour() adds them.
        _mm256_storeu_ps(ioLeft + i, _mm256_add_ps(_mm256_loadu_ps(ioLeft + i), outL));
        _mm256_storeu_ps(ioRight + i, _mm256_add_ps(_mm256_loadu_ps(ioRight + i), outR));
    }
    return i;
}
#endif

/// Frames iFrom..iTo - 1 of a run into the outputs: for each frame, the
/// Catmull-Rom of both channels at its index and fraction, the level
/// matrix and the gain (iGain for all with tConstantGain, else the frame's),
/// as renderFrame() computes them. With iEights, eight frames share an AVX
/// register (mixRunEights(), the channels iLength frames long); then four
/// share an SSE register (mixFour()); the rest go one by one.
template <bool tConstantGain>
void mixRunFrames(const sRunFrames& iFrames, float iGain, int iFrom, int iTo, const float* iLeft, const float* iRight,
                  float iLevelLL, float iLevelRL, float iLevelLR, float iLevelRR, float* ioLeft, float* ioRight,
                  int32_t iLength, bool iEights)
{
    int i = iFrom;
#if defined(__SSE2__)
    const sMixSource source(iLeft, iRight, iLevelLL, iLevelRL, iLevelLR, iLevelRR);
#if PEVREL_SAMPLER_AVX2
    if (iEights)
        i = mixRunEights<tConstantGain>(iFrames, iGain, i, iTo, iLength, source, ioLeft, ioRight);
#endif
    const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
    for (; i + 4 <= iTo; i += 4)
    {
        const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iFrames.fIndex + i));
        const __m128i expected = _mm_add_epi32(_mm_set1_epi32(iFrames.fIndex[i]), steps);
        const bool consecutive = _mm_movemask_epi8(_mm_cmpeq_epi32(index, expected)) == 0xFFFF;
        const __m128 gain = tConstantGain ? _mm_set1_ps(iGain) : _mm_loadu_ps(iFrames.fGain + i);
        mixFour(_mm_loadu_ps(iFrames.fFraction + i), iFrames.fIndex + i, consecutive, gain, source, ioLeft + i,
                ioRight + i);
    }
#endif
    for (; i < iTo; ++i)
    {
        const float t = iFrames.fFraction[i];
        const float gain = tConstantGain ? iGain : iFrames.fGain[i];
        const float* l = iLeft + iFrames.fIndex[i];
        const float* r = iRight + iFrames.fIndex[i];
        const float yL = interpolateCubic(t, l[0], l[1], l[2], l[3]);
        const float yR = interpolateCubic(t, r[0], r[1], r[2], r[3]);
        ioLeft[i] += gain * (iLevelLL * yL + iLevelRL * yR);
        ioRight[i] += gain * (iLevelLR * yL + iLevelRR * yR);
    }
}

} // namespace

namespace {

/// How many frames from one at sample index iIndex surely read inside
/// iLow..iHigh when each step moves the index by iLeast..iMost (at least 1,
/// at most a batch).
int framesInside(int32_t iIndex, int32_t iLow, int32_t iHigh, int32_t iLeast, int32_t iMost)
{
    int64_t frames = kBatchFrames;
    if (iMost > 0)
        frames = std::min<int64_t>(frames, (int64_t{iHigh} - iIndex) / iMost + 1);
    if (iLeast < 0)
        frames = std::min<int64_t>(frames, (int64_t{iIndex} - iLow) / -int64_t{iLeast} + 1);
    return static_cast<int>(std::max<int64_t>(frames, 1));
}

} // namespace

/// renderFrame() for the frames of a run: no loop folding, extension or
/// fades, a window inside the sample, and a step far below the position
/// limit. The float operations are the same, in the same order; the
/// fraction's floor is told apart by comparisons: with the fraction in
/// 0..1, fraction + rate lies between floor(rate) and floor(rate) + 2.
/// The frames go in stretches that stay inside the run whatever the
/// fraction does, so no frame checks the run's bounds. Within a stretch
/// the envelope's curve steps in registers, its clamp at 0 left to the
/// stepper (x reaches 0 only about a segment's end), so the chain a frame
/// waits on is one multiply and one add. At a whole rate, four frames at
/// a time (eight with AVX2), the chain's steps, their gains and the
/// frames' mix go in one pass, so the processor overlaps the chain with
/// the mix. At other rates the chain's steps and their gains go four at
/// a time as well, and the frames' mix (eight at a time with AVX2) waits
/// for the run's end. Frames about a segment's end or silence go one by
/// one, their levels, gains and silence check in a pass of their own.
///
/// Each stage below plays frames from the current one (fFrame) and leaves
/// it at the first frame it did not play. Every member function is inlined
/// into renderRun(), and the player's address never leaves it, so the
/// position, fraction and frame stay in registers; the frames' places live
/// apart (ioFrames), as the mix passes take their address. The stages
/// renderRun() calls are forced inline: GCC keeps large inline members of
/// a class with linkage out of line, and the player then lives in memory
/// (the batches at a rate of 0.91875 took twice as long).
template <bool tBackwards, bool tEnvelope>
class cBasicSamplerVoice::cRunPlayer
{
public:
    cRunPlayer(const cBasicSamplerVoice& iVoice, const sBatch& iBatch, const sRun& iRun, sRunFrames& ioFrames,
               int iFrame, float* ioLeft, float* ioRight)
        : fBatch(iBatch), fOffset(iRun.fOffset), fLow(iRun.fLow), fHigh(iRun.fHigh), fRate(iBatch.fRate),
          fVelocityGain(iVoice.fVelocityGain), fRunGain(tBackwards ? -fVelocityGain : fVelocityGain),
          fFloor0(std::floor(fRate)), fFloor1(fFloor0 + 1.0f), fFloor2(fFloor0 + 2.0f),
          fWhole0(static_cast<int32_t>(fFloor0)), fLeast(tBackwards ? -(fWhole0 + 2) : fWhole0),
          fMost(tBackwards ? -fWhole0 : fWhole0 + 2),
          // At a whole rate (1 where the sample's rate is the engine's) one
          // step leaves the fraction where every later step puts it back:
          // fraction + rate is then exact and below floor(rate) + 1, so later
          // steps move the position by the rate and nothing else.
          fWholeRate(fRate == fFloor0), fIndexStep(tBackwards ? -fWhole0 : fWhole0),
#if PEVREL_SAMPLER_AVX2
          fAvx2(gAvx2Allowed.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx2")),
#else
          fAvx2(false),
#endif
          // Frames that read consecutive indexes at the settled fraction go
          // eight at a time where the processor has AVX2.
          fEights(fWholeRate && fIndexStep == 1 && fAvx2), fFrames(ioFrames), fLeftOut(ioLeft), fRightOut(ioRight),
          fP(iVoice.fPosition), fFraction(iVoice.fFraction), fFrame(iFrame), fMixed(iFrame)
    {
    }

    bool isPlaying() const { return fFrame < kBatchFrames && !fSilent; }
    /// Whether the current position still reads inside the run.
    bool isInRun() const
    {
        const int32_t index = currentIndex();
        return index >= fLow && index <= fHigh;
    }
    /// The end of the stretch from the current frame: frames before it
    /// surely read inside the run.
    int stretchEnd() const
    {
        return std::min(kBatchFrames, fFrame + framesInside(currentIndex(), fLow, fHigh, fLeast, fMost));
    }

    /// Frames up to iStop at the velocity gain (no envelope).
    [[gnu::always_inline]] void playPlain(int iStop)
    {
        // One gain for the run.
        if (std::fabs(fVelocityGain) < 0.000001f)
        {
            fSilent = true;
            return;
        }
#if PEVREL_SAMPLER_AVX2
        if (fEights)
        {
            if (!fSettled)
                place(fFrame++);
            const int to = fFrame + (iStop - fFrame) / 8 * 8;
            if (to > fFrame)
            {
                mixUpTo(fFrame);
                mixEights(eightsSource(), currentIndex(), fFrame, to, fRunGain, fLeftOut, fRightOut);
                fP += fWhole0 * (to - fFrame);
                fFrame = to;
                fMixed = to;
            }
        }
#endif
        placeStretch(fFrame, iStop);
        fFrame = iStop;
    }

    /// Frames up to iStop at a level that stays.
    [[gnu::always_inline]] void playSteady(sAEEnvelopeCurve& ioCurve, int iStop)
    {
        // One gain for the stretch: its first frame is silent or none is.
        const float gain = tBackwards ? -(ioCurve.fLevel * fVelocityGain) : ioCurve.fLevel * fVelocityGain;
        if (std::fabs(gain) < 0.000001f)
        {
            fSilent = true;
            // The silent frame's step was taken.
            ioCurve.fSteps += 1;
            return;
        }
        std::fill(fFrames.fGain + fFrame, fFrames.fGain + iStop, gain);
        ioCurve.fSteps += iStop - fFrame;
        placeStretch(fFrame, iStop);
        fFrame = iStop;
    }

    /// Frames up to iStop inside one segment of the envelope's curve; false
    /// when the curve's next step is the stepper's (the segment's end or
    /// the clamp comes before iStop).
    [[gnu::always_inline]] bool playCurve(sAEEnvelopeCurve& ioCurve, int iStop)
    {
        const sCurveSteps curve{.fStep = ioCurve.fStep,
                                .fD = ioCurve.fD,
                                .fK = ioCurve.fK,
                                .fStart = ioCurve.fStart,
                                .fSpan = ioCurve.fSpan,
                                .fVelocityGain = fVelocityGain};
        float phase = ioCurve.fPhase;
        double x = ioCurve.fX;
        const int first = fFrame;
#if defined(__SSE2__)
        if (curve.fStep >= 0.0f)
        {
            if (fWholeRate && fFrame + 4 <= iStop)
                curveMixedFours(curve, phase, x, iStop);
            if (!fWholeRate)
                curveFours(curve, phase, x, iStop);
        }
#endif
        const int single = fFrame;
        curveOneByOne(curve, phase, x, iStop);
        ioCurve.fPhase = phase;
        ioCurve.fX = x;
        ioCurve.fSteps += fFrame - first;
        if (fFrame > first)
            ioCurve.fLevel = static_cast<float>(curve.fStart + curve.fSpan * (1.0 - x));
        stopAtQuiet(curve, single);
        return fSilent || fFrame == iStop;
    }

    /// One frame at a step the stepper takes: a point, the clamp, or no
    /// curve.
    [[gnu::always_inline]] void playStepperStep(cAEEnvelopeStepper& ioStepper, sAEEnvelopeCurve& ioCurve)
    {
        ioStepper.giveCurve(ioCurve);
        const float level = ioStepper.next();
        ioCurve = ioStepper.takeCurve();
        if (!play(fFrame, level * fVelocityGain))
            fSilent = true;
        else
            ++fFrame;
    }

    /// Hands the position back to ioVoice and mixes the frames left;
    /// returns the frame after the last one played.
    [[gnu::always_inline]] int finish(cBasicSamplerVoice& ioVoice)
    {
        ioVoice.fPosition = fP;
        ioVoice.fFraction = fFraction;
        mixUpTo(fFrame);
        // Running backwards before frame 0 ends a looping voice as well: its
        // loop lies ahead of it, never behind. Such a step leaves the run, so
        // it is seen here, after the run's last frame.
        if (fSilent || fP < 0 || (!ioVoice.fLoop && fP >= fBatch.fEnd))
            ioVoice.fActive = false;
        return fFrame;
    }

private:
    int32_t currentIndex() const { return tBackwards ? fOffset - fP : fP + fOffset; }

    /// Where frame iAt reads, then one step.
    void place(int iAt)
    {
        fFrames.fIndex[iAt] = currentIndex();
        fFrames.fFraction[iAt] = fFraction;
        const float a = fFraction + fRate;
        // Branches rather than flags: the step's floor is predictable, and
        // the position's step then waits on nothing.
        if (a >= fFloor1)
        {
            if (a >= fFloor2)
            {
                fFraction = a - fFloor2;
                fP += fWhole0 + 2;
            }
            else
            {
                fFraction = a - fFloor1;
                fP += fWhole0 + 1;
            }
        }
        else
        {
            fFraction = a - fFloor0;
            fP += fWhole0;
        }
        fSettled = fWholeRate;
    }

    /// place() for frames iFrom..iTo - 1; once settled, without the chain.
    void placeStretch(int iFrom, int iTo)
    {
        int at = iFrom;
        if (!fSettled && at < iTo)
            place(at++);
        if (!fSettled)
        {
            for (; at < iTo; ++at)
                place(at);
            return;
        }
        int32_t index = currentIndex();
        fP += fWhole0 * (iTo - at);
        for (; at < iTo; ++at)
        {
            fFrames.fIndex[at] = index;
            fFrames.fFraction[at] = fFraction;
            index += fIndexStep;
        }
    }

    /// One frame at gain iGain (before the pass's sign); false, with
    /// nothing changed, when the gain is silent.
    bool play(int iAt, float iGain)
    {
        const float gain = tBackwards ? -iGain : iGain;
        if (std::fabs(gain) < 0.000001f)
            return false;
        fFrames.fGain[iAt] = gain;
        place(iAt);
        return true;
    }

    /// The frames placed before iTo into the outputs.
    void mixUpTo(int iTo)
    {
        mixRunFrames<!tEnvelope>(fFrames, fRunGain, fMixed, iTo, fBatch.fLeft, fBatch.fRight, fBatch.fLevelLL,
                                 fBatch.fLevelRL, fBatch.fLevelLR, fBatch.fLevelRR, fLeftOut, fRightOut,
                                 fBatch.fLength, fAvx2 && !fWholeRate);
        fMixed = iTo;
    }

#if PEVREL_SAMPLER_AVX2
    sEightsSource eightsSource() const
    {
        return sEightsSource{.fLeft = fBatch.fLeft,
                             .fRight = fBatch.fRight,
                             .fFraction = fFraction,
                             .fLevelLL = fBatch.fLevelLL,
                             .fLevelRL = fBatch.fLevelRL,
                             .fLevelLR = fBatch.fLevelLR,
                             .fLevelRR = fBatch.fLevelRR};
    }
#endif

#if defined(__SSE2__)
    /// At a whole rate, the curve's frames four at a time (eight with
    /// AVX2), mixed at once, while none ends the segment, meets the clamp
    /// or is silent; such a four goes one by one after.
    void curveMixedFours(const sCurveSteps& iCurve, float& ioPhase, double& ioX, int iStop)
    {
        mixUpTo(fFrame);
        const sMixSource source(fBatch.fLeft, fBatch.fRight, fBatch.fLevelLL, fBatch.fLevelRL, fBatch.fLevelLR,
                                fBatch.fLevelRR);
        if (fSettled || mixFours<false>(iCurve, source, ioPhase, ioX, iStop))
        {
#if PEVREL_SAMPLER_AVX2
            if (fEights && fFrame + 8 <= iStop)
            {
                const int from = fFrame;
                fFrame = curveEights<tBackwards>(iCurve, eightsSource(), currentIndex(), fFrame, iStop, ioPhase, ioX,
                                                 fLeftOut, fRightOut);
                fP += fWhole0 * (fFrame - from);
            }
#endif
            mixFours<true>(iCurve, source, ioPhase, ioX, iStop);
        }
        fMixed = fFrame;
    }

    /// Fours of curveMixedFours() until one of them must go frame by frame
    /// (false), or, not settled (tSettled false), up to the first four,
    /// which settles the fraction (true).
    template <bool tSettled>
    bool mixFours(const sCurveSteps& iCurve, const sMixSource& iSource, float& ioPhase, double& ioX, int iStop)
    {
        const __m128i indexSteps = _mm_setr_epi32(0, fIndexStep, 2 * fIndexStep, 3 * fIndexStep);
        const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
        while (fFrame + 4 <= iStop)
        {
            __m128 gain;
            if (!curveStepsFour<tBackwards>(iCurve, ioPhase, ioX, gain))
                return false;
            const int i = fFrame;
            __m128 t;
            bool consecutive;
            if constexpr (tSettled)
            {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(fFrames.fIndex + i),
                                 _mm_add_epi32(_mm_set1_epi32(currentIndex()), indexSteps));
                t = _mm_set1_ps(fFraction);
                consecutive = fIndexStep == 1;
                fP += 4 * fWhole0;
            }
            else
            {
                place(i);
                place(i + 1);
                place(i + 2);
                place(i + 3);
                t = _mm_loadu_ps(fFrames.fFraction + i);
                const __m128i placed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fFrames.fIndex + i));
                const __m128i expected = _mm_add_epi32(_mm_set1_epi32(fFrames.fIndex[i]), steps);
                consecutive = _mm_movemask_epi8(_mm_cmpeq_epi32(placed, expected)) == 0xFFFF;
            }
            mixFour(t, fFrames.fIndex + i, consecutive, gain, iSource, fLeftOut + i, fRightOut + i);
            fFrame = i + 4;
            if (!tSettled && fSettled)
                return true;
        }
        return false;
    }

    /// At other rates, the curve's frames four at a time under the same
    /// conditions: the checks once per four and the gains in SSE lanes,
    /// while the frames' mix waits for the run's end, so the fractions and
    /// indexes stored one by one are not loaded back at once.
    void curveFours(const sCurveSteps& iCurve, float& ioPhase, double& ioX, int iStop)
    {
        __m128 gain;
        while (fFrame + 4 <= iStop && curveStepsFour<tBackwards>(iCurve, ioPhase, ioX, gain))
        {
            _mm_storeu_ps(fFrames.fGain + fFrame, gain);
            place(fFrame);
            place(fFrame + 1);
            place(fFrame + 2);
            place(fFrame + 3);
            fFrame += 4;
        }
    }
#endif

    /// The curve's chain alone, frame by frame, up to iStop, the segment's
    /// end or the clamp; the levels and gains follow (stopAtQuiet()).
    void curveOneByOne(const sCurveSteps& iCurve, float& ioPhase, double& ioX, int iStop)
    {
        for (; fFrame < iStop; ++fFrame)
        {
            const float nextPhase = ioPhase + iCurve.fStep;
            const double nextX = iCurve.fD * ioX + iCurve.fK;
            if (!(nextPhase < 1.0f) || nextX < 0.0)
                break;
            ioPhase = nextPhase;
            ioX = nextX;
            fFrames.fX[fFrame] = ioX;
            place(fFrame);
        }
    }

    /// The gains of the frames curveOneByOne() placed from iFrom; the voice
    /// stops at the first silent one.
    void stopAtQuiet(const sCurveSteps& iCurve, int iFrom)
    {
        const int quiet = curveGains<tBackwards>(fFrames.fX, iFrom, fFrame, iCurve.fStart, iCurve.fSpan,
                                                 iCurve.fVelocityGain, fFrames.fGain);
        if (quiet == fFrame)
            return;
        // The envelope's later steps in the stretch are steps the batch
        // takes anyway.
        fFrame = quiet;
        fSilent = true;
        fFraction = fFrames.fFraction[quiet];
        fP = tBackwards ? fOffset - fFrames.fIndex[quiet] : fFrames.fIndex[quiet] - fOffset;
    }

    // Where the run reads and how its position steps.
    const sBatch& fBatch;
    const int32_t fOffset;
    const int32_t fLow;
    const int32_t fHigh;
    const float fRate;
    const float fVelocityGain;
    const float fRunGain;
    const float fFloor0, fFloor1, fFloor2;
    const int32_t fWhole0;
    const int32_t fLeast;
    const int32_t fMost;
    const bool fWholeRate;
    const int32_t fIndexStep;
    const bool fAvx2;
    const bool fEights;
    sRunFrames& fFrames;
    float* const fLeftOut;
    float* const fRightOut;
    // Where the run has got to.
    int32_t fP;
    float fFraction;
    bool fSettled = false;
    int fFrame;
    /// Frames before this one are in the outputs.
    int fMixed;
    bool fSilent = false;
};

// Kept out of renderBatch() so the frame loop has the registers to itself.
template <bool tBackwards, bool tEnvelope>
[[gnu::noinline]] int cBasicSamplerVoice::renderRun(const sBatch& iBatch, const sRun& iRun,
                                                    cAEEnvelopeStepper& ioStepper, int iFrame, float* ioLeft,
                                                    float* ioRight)
{
    sRunFrames frames;
    cRunPlayer<tBackwards, tEnvelope> run(*this, iBatch, iRun, frames, iFrame, ioLeft, ioRight);
    sAEEnvelopeCurve curve;
    if (tEnvelope)
        curve = ioStepper.takeCurve();
    while (run.isPlaying() && run.isInRun())
    {
        const int stop = run.stretchEnd();
        if (!tEnvelope)
            run.playPlain(stop);
        else if (curve.fMode == sAEEnvelopeCurve::kSteady)
            run.playSteady(curve, stop);
        else if (curve.fMode != sAEEnvelopeCurve::kCurve || !run.playCurve(curve, stop))
            run.playStepperStep(ioStepper, curve);
    }
    if (tEnvelope)
        ioStepper.giveCurve(curve);
    return run.finish(*this);
}

bool cBasicSamplerVoice::renderBatch(float* ioLeft, float* ioRight, bool iRuns)
{
    if (!fActive)
        return false;
    sBatch batch;
    if (!beginBatch(batch))
    {
        fActive = false;
        return true;
    }
    const sAEEnvelopeTable& table = fSlot->getEnvelope();
    if (!iRuns)
    {
        fCurveKept = false;
        float gains[kBatchFrames];
        for (int i = fStartOffset; i < kBatchFrames; ++i)
            gains[i] = fEnvelopeOn ? fEnvelope.step(table) * fVelocityGain : fVelocityGain;
        for (int i = fStartOffset; i < kBatchFrames; ++i)
            if (!renderFrame(batch, gains[i], i, ioLeft, ioRight))
            {
                fActive = false;
                break;
            }
        fStartOffset = 0;
        return true;
    }

    // The envelope steps along with the frames; a voice that stops still
    // steps it to the end of the batch.
    cAEEnvelopeStepper stepper(fEnvelope, table);
    if (fEnvelopeOn && fCurveKept && fKeptRefreshes == fSlot->getRefreshes())
        stepper.giveCurve(fKeptCurve);
    int i = fStartOffset;
    while (i < kBatchFrames)
    {
        sRun run;
        if (findRun(batch, run))
        {
            if (fEnvelopeOn)
                i = run.fBackwards ? renderRun<true, true>(batch, run, stepper, i, ioLeft, ioRight)
                                   : renderRun<false, true>(batch, run, stepper, i, ioLeft, ioRight);
            else
                i = run.fBackwards ? renderRun<true, false>(batch, run, stepper, i, ioLeft, ioRight)
                                   : renderRun<false, false>(batch, run, stepper, i, ioLeft, ioRight);
            if (!fActive)
                break;
            continue;
        }
        const float gain = fEnvelopeOn ? stepper.next() * fVelocityGain : fVelocityGain;
        if (!renderFrame(batch, gain, i, ioLeft, ioRight))
        {
            fActive = false;
            break;
        }
        ++i;
    }
    if (fEnvelopeOn)
    {
        while (stepper.getSteps() < kBatchFrames - fStartOffset)
            stepper.next();
        fKeptCurve = stepper.takeCurve();
        fKeptCurve.fSteps = 0;
        fKeptRefreshes = fSlot->getRefreshes();
        fCurveKept = fKeptCurve.fMode != sAEEnvelopeCurve::kElsewhere;
    }
    fStartOffset = 0;
    return true;
}

bool cBasicSamplerVoice::render(float* ioLeft, float* ioRight)
{
    return renderBatch(ioLeft, ioRight, true);
}

bool cBasicSamplerVoice::renderReference(float* ioLeft, float* ioRight)
{
    return renderBatch(ioLeft, ioRight, false);
}

} // namespace Block
