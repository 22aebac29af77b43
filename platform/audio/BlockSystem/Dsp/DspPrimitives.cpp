#include "BlockSystem/Dsp/DspPrimitives.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"

namespace {

// Cosine of 2 pi u for 0 <= u <= 0.25, before the 1.0011952 normalisation.
inline float cosinePolynomial(float iU)
{
    const float s = iU * iU;
    return (s * 57.341507f - 19.564743f) * s + 0.9988062f;
}

constexpr float kSineNorm = 1.0011952f;

// Stores the frequency clamped to [0, maximum] (NaN counts as below 0);
// false when the stored frequency is already that value, so the coefficient
// setters cost nothing when called every batch with the same value.
bool storeClampedFrequency(float iFrequency, float iMaximum, float& ioStored)
{
    if (iFrequency == ioStored)
        return false;
    float clamped;
    if (iFrequency > iMaximum)
        clamped = iMaximum;
    else if (iFrequency >= 0.0f)
        clamped = iFrequency;
    else
        clamped = 0.0f;
    if (clamped == ioStored)
        return false;
    ioStored = clamped;
    return true;
}

thread_local uint32_t tRandomState = 1;

} // namespace

// --- LFO shapes ------------------------------------------------------------------

float lfoTriangle(float iPhase, float*)
{
    return iPhase < 0.5f ? 4.0f * (0.25f - iPhase) : 4.0f * (iPhase - 0.75f);
}

float lfoTriangleInv(float iPhase, float*)
{
    return iPhase < 0.5f ? 4.0f * (iPhase - 0.25f) : 4.0f * (0.75f - iPhase);
}

float lfoCosine(float iPhase, float*)
{
    if (iPhase < 0.25f)
        return cosinePolynomial(iPhase) * kSineNorm;
    if (iPhase < 0.5f)
        return cosinePolynomial(0.5f - iPhase) * -kSineNorm;
    if (iPhase < 0.75f)
        return cosinePolynomial(iPhase - 0.5f) * -kSineNorm;
    return cosinePolynomial(1.0f - iPhase) * kSineNorm;
}

float lfoCosineInv(float iPhase, float*)
{
    if (iPhase < 0.25f)
        return cosinePolynomial(iPhase) * -kSineNorm;
    if (iPhase < 0.5f)
        return cosinePolynomial(0.5f - iPhase) * kSineNorm;
    if (iPhase < 0.75f)
        return cosinePolynomial(iPhase - 0.5f) * kSineNorm;
    return cosinePolynomial(1.0f - iPhase) * -kSineNorm;
}

float lfoSine(float iPhase, float*)
{
    if (iPhase < 0.5f)
        return cosinePolynomial(std::fabs(iPhase - 0.25f)) * kSineNorm;
    return cosinePolynomial(std::fabs(iPhase - 0.75f)) * -kSineNorm;
}

float lfoSquare(float iPhase, float*)
{
    return iPhase < 0.5f ? 1.0f : -1.0f;
}

float lfoSquareInv(float iPhase, float*)
{
    return iPhase < 0.5f ? -1.0f : 1.0f;
}

float lfoSawDown(float iPhase, float*)
{
    return (0.5f - iPhase) * 2.0f;
}

float lfoSawUp(float iPhase, float*)
{
    return (iPhase - 0.5f) * 2.0f;
}

float lfoStep3(float iPhase, float*)
{
    if (iPhase >= 0.667f)
        return -1.0f;
    if (iPhase >= 0.333f)
        return 0.0f;
    return 1.0f;
}

float lfoStep3Inv(float iPhase, float* ioState)
{
    return -lfoStep3(iPhase, ioState);
}

float lfoStep4(float iPhase, float*)
{
    if (iPhase >= 0.75f)
        return -1.0f;
    if (iPhase >= 0.5f)
        return -0.33f;
    if (iPhase >= 0.25f)
        return 0.33f;
    return 1.0f;
}

float lfoStep4Inv(float iPhase, float* ioState)
{
    return -lfoStep4(iPhase, ioState);
}

float lfoStep6(float iPhase, float*)
{
    if (iPhase >= 0.833f)
        return -1.0f;
    if (iPhase >= 0.667f)
        return -0.6f;
    if (iPhase >= 0.5f)
        return -0.2f;
    if (iPhase >= 0.333f)
        return 0.2f;
    if (iPhase >= 0.167f)
        return 0.6f;
    return 1.0f;
}

float lfoStep6Inv(float iPhase, float* ioState)
{
    return -lfoStep6(iPhase, ioState);
}

float lfoRandomHold(float iPhase, float* ioState)
{
    if (iPhase >= ioState[0])
    {
        ioState[0] = iPhase;
        return ioState[1];
    }
    ioState[0] = iPhase;
    ioState[1] = randomUniform();
    return ioState[1];
}

float lfoRandom(float, float*)
{
    return randomUniform();
}

tLfoShape lfoShapeForIndex(int iIndex, bool iInverted, tLfoShape iRandomShape)
{
    static constexpr tLfoShape kNormal[7] = {lfoTriangle, lfoCosine, lfoSquare, lfoSawDown,
                                             lfoStep3, lfoStep4, lfoStep6};
    static constexpr tLfoShape kInverted[7] = {lfoTriangleInv, lfoCosineInv, lfoSquareInv, lfoSawUp,
                                               lfoStep3Inv, lfoStep4Inv, lfoStep6Inv};
    if (iIndex >= 7)
        return iRandomShape;
    const int index = iIndex < 0 ? 0 : iIndex;
    return iInverted ? kInverted[index] : kNormal[index];
}

int randomUniformInt()
{
    tRandomState = tRandomState * 214013u + 2531011u;
    return static_cast<int>((tRandomState >> 16) & 0x7FFFu);
}

float randomUniform()
{
    return static_cast<float>(randomUniformInt()) * 3.0518509e-05f * 2.0f - 1.0f;
}

// --- Power-of-two ring -----------------------------------------------------------

namespace {
constexpr std::align_val_t kRingAlignment{16};
constexpr uint64_t kMaxRingSize = uint64_t(1) << 30;
} // namespace

cPow2RingBuffer::~cPow2RingBuffer()
{
    if (fStorage != nullptr)
        ::operator delete(static_cast<void*>(fStorage), kRingAlignment);
}

void cPow2RingBuffer::resize(uint32_t iMinimumSize)
{
    uint64_t size = 2;
    while (size < iMinimumSize)
        size *= 2;
    if (size > kMaxRingSize)
        PEVREL_THROW(xKWException("cPow2RingBuffer::resize: size too large"));

    float* fresh = static_cast<float*>(::operator new(size * sizeof(float), kRingAlignment));
    std::memset(static_cast<void*>(fresh), 0, size * sizeof(float));
    if (fStorage != nullptr)
        ::operator delete(static_cast<void*>(fStorage), kRingAlignment);
    fStorage = fresh;
    fMask = static_cast<int32_t>(size - 1);
}

// --- State-variable filter -------------------------------------------------------

void cSVFCoeffs::setFrequency(float iFrequency)
{
    if (!storeClampedFrequency(iFrequency, fMaxFrequency, fFrequency))
        return;
    fF = 2.0f * std::sin(3.1415927f * fFrequency);
    fTwoMinusF = 2.0f - fF;
    fQ = fDamping < fTwoMinusF ? fDamping : fTwoMinusF;
}

void cSVFCoeffs::setFrequencyAndQ(float iFrequency, float iResonance)
{
    if (iFrequency == fFrequency && iResonance == fDamping)
        return;
    fFrequency = iFrequency;
    fDamping = iResonance;
    const float w = iFrequency * 3.1415927f;
    const float s = std::sin(w);
    // 1 - cos w as 2 sin^2(w / 2): taken from cos w it cancels at low
    // corners, where cos w lies a few float steps below 1 (at 20 Hz, 1e-6
    // at 44.1 kHz, 5e-8 at 192 kHz, where a step is 6e-8), and f came out
    // 1.3 % off at 48 kHz, 5.5 % at 96 and 192 kHz.
    const float h = std::sin(w * 0.5f);
    const float oneMinusCos = 2.0f * h * h;
    fF = std::sqrt(2.0f * s * oneMinusCos / (oneMinusCos * fQ + s));
    fTwoMinusF = 2.0f - fF;
    const float q = iResonance * fF / s;
    fQ = q < fTwoMinusF ? q : fTwoMinusF;
}

void cSVFCoeffs::setDamping(float iDamping)
{
    if (iDamping == fDamping)
        return;
    fDamping = iDamping < 0.0f ? 0.0f : iDamping;
    fQ = fDamping < fTwoMinusF ? fDamping : fTwoMinusF;
}

// --- One-pole filter -------------------------------------------------------------

void cOnePoleCoeffs::setFrequency(float iFrequency)
{
    if (!storeClampedFrequency(iFrequency, fMaxFrequency, fFrequency))
        return;
    fC = std::exp(-6.2831855f * fFrequency);
    fOneMinusC = 1.0f - fC;
    fHalfOnePlusC = (fC + 1.0f) * 0.5f;
}

void cOnePoleCoeffs::catchUp(float iInput, float& ioY1, int64_t iSteps) const
{
    int64_t left = iSteps;
    for (; left > 0 && iSteps - left < kMostCatchUpSteps; --left)
    {
        float y = ioY1;
        lowPass(iInput, y);
        if (y == ioY1 || std::isnan(y))
        {
            ioY1 = y;
            return;
        }
        ioY1 = y;
    }
    if (left > 0)
        ioY1 = guardDenormal(static_cast<float>(
            static_cast<double>(iInput) + (static_cast<double>(ioY1) - static_cast<double>(iInput)) *
                                              std::pow(static_cast<double>(fC), static_cast<double>(left))));
}

// --- Control smoothers -----------------------------------------------------------

bool cRampSmoother::process(float* oOutput, float iTarget)
{
    const float previous = fOutput;
    if (fPosition < 0)
    {
        fStart = iTarget;
        fTarget = iTarget;
        fCount = 0;
        fPosition = 0;
        *oOutput = iTarget;
    }
    else if (iTarget == fTarget)
    {
        if (fPosition >= fCount)
        {
            *oOutput = iTarget;
        }
        else
        {
            ++fPosition;
            *oOutput = fStart + static_cast<float>(fPosition) * fStep;
        }
    }
    else
    {
        fStart = fOutput;
        fTarget = iTarget;
        const float d = iTarget - fStart;
        if (d == 0.0f)
        {
            fCount = 0;
            fPosition = 0;
            *oOutput = iTarget;
        }
        else
        {
            fCount = fSteps;
            fStep = d / static_cast<float>(fSteps + 1);
            if (std::fabs(fStep) > fMaxStep)
            {
                fStep = d > 0.0f ? fMaxStep : -fMaxStep;
                // An infinite target must not reach the integer conversion.
                const float count = std::floor(d / fStep);
                fCount = count < 2147483520.0f ? static_cast<int32_t>(count) : std::numeric_limits<int32_t>::max();
            }
            fPosition = 0;
            if (std::fabs(fStep) < fMinStep)
            {
                fCount = 0;
                *oOutput = iTarget;
            }
            else
            {
                fPosition = 1;
                *oOutput = fStart + fStep;
            }
        }
    }
    fOutput = *oOutput;
    return *oOutput != previous;
}

bool cSlewLimiter::process(float* ioValue, float iTarget)
{
    const float t = iTarget * 16384.0f;
    if (fFirstCall != 0)
    {
        fFirstCall = 0;
        *ioValue = t;
        return false;
    }
    if (*ioValue == t)
        return false;
    const float m = (t - *ioValue) * fRate;
    const float g = m >= 0.0f ? 1.0f : -1.0f;
    const float magnitude = std::fabs(m);
    if (magnitude < fThreshold)
        *ioValue = t;
    else
        *ioValue = *ioValue + g * (magnitude < fMaxStep ? magnitude : fMaxStep);
    return false;
}

bool cRampSmoother::catchUp(float iTarget, int64_t iSteps)
{
    if (iSteps <= 0 || fPosition < 0)
        return false;
    // The first call starts a ramp to a new target (or steps the one that
    // runs); each later one steps it until its count, then holds the target.
    const float before = fOutput;
    float output = 0.0f;
    process(&output, iTarget);
    const int64_t later = iSteps - 1;
    if (later > 0 && fPosition < fCount)
    {
        const int64_t position = std::min<int64_t>(static_cast<int64_t>(fPosition) + later, fCount);
        fOutput = static_cast<int64_t>(fPosition) + later > fCount ? fTarget
                                                                    : fStart + static_cast<float>(position) * fStep;
        fPosition = static_cast<int32_t>(position);
    }
    else if (later > 0)
        fOutput = fTarget;
    return fOutput != before;
}

void cSlewLimiter::catchUp(float iTarget, int64_t iSteps)
{
    if (fFirstCall != 0)
        return;
    const float target = iTarget * 16384.0f;
    int64_t left = iSteps;
    for (; left > 0 && fValue != target && iSteps - left < kMostCatchUpSteps; --left)
        process(&fValue, iTarget);
    if (left == 0 || fValue == target || !std::isfinite(target) || !std::isfinite(fValue))
        return;
    // The rest of a long glide: at the largest step while a step's share of
    // the distance reaches it, then a share a step, then the jump.
    const double rate = fRate;
    const double most = fMaxStep;
    const double sign = target >= fValue ? 1.0 : -1.0;
    double distance = std::fabs(static_cast<double>(target) - static_cast<double>(fValue));
    double steps = static_cast<double>(left);
    if (distance * rate >= most && most > 0.0)
    {
        const double full = std::min(std::floor((distance * rate - most) / (most * rate)) + 1.0, steps);
        distance -= full * most;
        steps -= full;
    }
    if (steps > 0.0)
        distance *= std::pow(std::max(0.0, 1.0 - rate), steps);
    fValue = distance * rate < static_cast<double>(fThreshold)
                 ? target
                 : static_cast<float>(static_cast<double>(target) - sign * distance);
}

// --- Bar clock -------------------------------------------------------------------

cHostTempoSync::cHostTempoSync(Model::tStorePtr iStore) : fStore(std::move(iStore))
{
    if (fStore)
    {
        fTempoId = fStore->nameToId("HostTempo");
        fBeatId = fStore->nameToId("HostPositionBeat");
        fFracId = fStore->nameToId("HostPositionFrac");
        fStampId = fStore->nameToId("HostPositionTimeStamp");
        fResyncStampId = fStore->nameToId("HostResyncTimeStamp");
    }
}

double cHostTempoSync::advance(int32_t iSamples)
{
    return advanceFrom(0.0, iSamples, false);
}

double cHostTempoSync::advanceBatch(Block::tTick iTick)
{
    // The clock stood while its block slept or was switched off; the host's
    // transport ran on at the tempo it last told (a change since shows as a
    // jump below).
    const int64_t missed = fLastTick < 0 ? 0 : Block::missedBatchesBetween(fLastTick, iTick);
    fMissedBatches = missed == Block::kCountlessBatches ? 0 : missed;
    fPosition += static_cast<double>(fMissedBatches) * Block::kBatchFrames * fSamplePeriod * fBarRate;
    fLastTick = iTick;
    // A tempo that changed meanwhile moved the transport away from where the
    // old one took the clock, by less than a jump as often as not: a clock
    // fed all along followed the host's tempo, and stands where the host's
    // position says.
    const bool tempoMoved = fMissedBatches > 0 && barRateNow() != fBarRate;
    return advanceFrom(framesSinceHostPosition(iTick), Block::kBatchFrames, tempoMoved);
}

bool cHostTempoSync::hostToldAJump()
{
    const float stamp = fResyncStampId >= 0 ? fStore->getFloat(fResyncStampId) : 0.0f;
    // NaN before the first step: that one always differs.
    const bool told = !(stamp == fLastResyncStamp);
    fLastResyncStamp = stamp;
    return told;
}

double cHostTempoSync::barRateNow() const
{
    // A key the model lacks reads as its neutral value instead of an
    // arbitrary object.
    const double tempo = fTempoId >= 0 ? static_cast<double>(fStore->getFloat(fTempoId)) : 120.0;
    return tempo * 0.004166666666666667;
}

double cHostTempoSync::framesSinceHostPosition(Block::tTick iTick) const
{
    if (fStampId < 0)
        return 0.0;
    // The stamp is a whole number below 2^24, exact in a float.
    const float stamp = fStore->getFloat(fStampId);
    if (!(stamp >= 0.0f && stamp < static_cast<float>(Block::kTimeStampWrap)))
        return 0.0;
    int64_t frames = (static_cast<int64_t>(Block::timeStampOf(iTick)) - static_cast<int64_t>(stamp) +
                      Block::kTimeStampWrap) %
                     Block::kTimeStampWrap;
    // The host's block may begin inside the batch, or right after it: the
    // batch runs once its frames are in, at the start of the next block.
    if (frames > Block::kTimeStampWrap - Block::kBatchFrames - 1)
        frames -= Block::kTimeStampWrap;
    return static_cast<double>(frames);
}

double cHostTempoSync::advanceFrom(double iFrames, int32_t iSamples, bool iFollowHost)
{
    const double barRate = barRateNow();
    const double frac = fFracId >= 0 ? static_cast<double>(fStore->getFloat(fFracId)) : 0.0;
    const double beat = fBeatId >= 0 ? static_cast<double>(fStore->getFloat(fBeatId)) : 0.0;
    const double hostPosition = (frac + beat) * 0.25;
    // A jump the host layer told is followed however small: a host's own
    // rounding never comes as one, and a real jump of a thousandth of a bar
    // would leave the LFO off the host's beat for good.
    const bool told = hostToldAJump();
    if (told || hostPosition != fLastHostPosition)
    {
        const double here = iFrames == 0.0 ? hostPosition : hostPosition + iFrames * fSamplePeriod * barRate;
        // A position that is no number (a host's, passed on) leaves the clock
        // where it runs.
        if ((told || iFollowHost || std::fabs(here - fPosition) >= kUntoldJumpBars) && std::isfinite(here))
            fPosition = here;
        fLastHostPosition = hostPosition;
    }
    const double result = fPosition;
    fBarRate = barRate;
    fPosition = fPosition + static_cast<double>(iSamples) * fSamplePeriod * fBarRate;
    return result;
}

int latencyToSamples(double iValue, float iSampleRate, int iBatchFrames)
{
    // Script and model input: keep the result a sane int whatever arrives.
    constexpr double kMaxSamples = 1073741824.0;
    const double rate = iSampleRate;
    const double longest = std::min(kMaxLatencySeconds * rate, kMaxSamples);
    auto truncated = [&](double iSamples) -> int64_t {
        const double rounded = std::min(iSamples, longest) + 0.5;
        if (!(rounded > 0.0))
            return 0;
        return static_cast<int64_t>(rounded);
    };
    if (iValue >= 0.0)
        return static_cast<int>(truncated(iValue * rate));
    if (!(iValue < 0.0))
        return 0; // NaN
    const double magnitude = -iValue;
    const double samples = magnitude >= 1.0 ? magnitude * iBatchFrames : magnitude * rate;
    const int64_t n = truncated(samples);
    const int64_t batch = iBatchFrames > 0 ? iBatchFrames : 1;
    return static_cast<int>((n + batch - 1) / batch * batch);
}
