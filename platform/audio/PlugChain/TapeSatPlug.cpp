#include "PlugChain/TapeSatPlug.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "BlockSystem/StateBound.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define PEVREL_TAPESAT_SSE 1
#else
#define PEVREL_TAPESAT_SSE 0
#endif

namespace {

float gTapeSatCurves[TapeSatPlugIn::kCurveRows][TapeSatPlugIn::kCurveLength];
std::once_flag gTapeSatCurvesFilled;

void fillTapeSatCurves()
{
    for (int j = 0; j < TapeSatPlugIn::kCurveRows; ++j)
    {
        const double exponent = std::pow(0.5946, j * 0.06666666666666667);
        for (int k = 0; k < TapeSatPlugIn::kCurveLength; ++k)
            gTapeSatCurves[j][k] = static_cast<float>(std::pow(k / 64.0, exponent));
    }
}

constexpr const char* kNames[TapeSatPlugIn::kParamCount] = {"Drive",    "LowStatus", "LowFreq", "LowWarmth", "HighStatus",
                                                            "HighFreq", "HighComp",  "Bias",    "G.R."};

// The clipper's curve p - 0.15 p^3 peaks here, at 0.993808.
constexpr double kClipKnee = 1.4907119751;
constexpr double kClipPeak = 0.993808;

/// Quiet means below -120 dB, on input and output alike.
constexpr float kQuiet = 1e-6f;

void designLowPass(TapeSatPlugIn::sSection& ioSection, double iFreq, double iT)
{
    const double k = std::tan(M_PI * iFreq * iT);
    const double c0 = 1.0 / (1.0 / k + 1.0);
    ioSection.fC0 = static_cast<float>(c0);
    ioSection.fC1 = static_cast<float>((1.0 - 1.0 / k) * c0);
}

void designHighPass(TapeSatPlugIn::sSection& ioSection, double iFreq, double iT)
{
    const double k = std::tan(M_PI * iFreq * iT);
    const double c0 = 1.0 / (k + 1.0);
    ioSection.fC0 = static_cast<float>(c0);
    ioSection.fC1 = static_cast<float>((1.0 - k) * c0);
}

/// One low-pass step; iOffset lands in the stored output too.
inline float lowPass(TapeSatPlugIn::sSection& ioS, float iX, float iOffset)
{
    const float y = ioS.fC0 * (iX + ioS.fX1) - ioS.fC1 * ioS.fY1 + iOffset;
    ioS.fX1 = iX;
    ioS.fY1 = y;
    return y;
}

inline float highPass(TapeSatPlugIn::sSection& ioS, float iX, float iOffset)
{
    const float y = ioS.fC0 * (iX - ioS.fX1) + ioS.fC1 * ioS.fY1 + iOffset;
    ioS.fX1 = iX;
    ioS.fY1 = y;
    return y;
}

/// One step of the three noise generators: the next offset.
inline float stepNoise(uint32_t& ioS1, uint32_t& ioS2, uint32_t& ioS3)
{
    ioS1 = (((ioS1 >> 6) ^ (ioS1 >> 15)) & 0x1fffu) ^ (ioS1 << 13);
    ioS2 = (((ioS2 >> 7) ^ (ioS2 >> 9)) & 0xfffffu) ^ (ioS2 << 20);
    ioS3 = (((ioS3 >> 8) ^ (ioS3 >> 14)) & 0x1ffffu) ^ (ioS3 << 17);
    const uint32_t n = ioS1 ^ ioS2 ^ ioS3;
    return static_cast<float>((n * 2.3283064365e-10 * 2.0 - 1.0) * 9.99999983775159e-18);
}

inline double softClip(double iP)
{
    if (iP >= kClipKnee)
        return kClipPeak;
    if (iP > -kClipKnee)
        return iP - 0.15 * iP * iP * iP;
    return -kClipPeak;
}

inline float clipRatio(float iY, float iP)
{
    return static_cast<float>((std::fabs(static_cast<double>(iY)) + 1e-4) /
                              (std::fabs(static_cast<double>(iP)) + 1e-4));
}

#if PEVREL_TAPESAT_SSE
// --- Both channels as lanes 0 (left) and 1 (right) of one register ---------------
// Every lane takes the same IEEE operations in the same order as the scalar
// members above, and every ?: becomes a compare and a masked select with
// the scalar's NaN and signed-zero outcome: audio-driven branches (the
// envelopes' attack or release, the clipper's regions) mispredict, and the
// two channels' chains overlap in one register.

/// iMask ? iA : iB, lane by lane.
inline __m128 selectLanes(__m128 iMask, __m128 iA, __m128 iB)
{
    return _mm_or_ps(_mm_and_ps(iMask, iA), _mm_andnot_ps(iMask, iB));
}

inline __m128d selectLanes(__m128d iMask, __m128d iA, __m128d iB)
{
    return _mm_or_pd(_mm_and_pd(iMask, iA), _mm_andnot_pd(iMask, iB));
}

inline __m128 absLanes(__m128 iX)
{
    return _mm_and_ps(iX, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

inline __m128d absLanes(__m128d iX)
{
    return _mm_and_pd(iX, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
}

/// Lanes 0 and 1 from two floats, the others 0.
inline __m128 pairLanes(float iLeft, float iRight)
{
    return _mm_unpacklo_ps(_mm_set_ss(iLeft), _mm_set_ss(iRight));
}

inline float rightLane(__m128 iX)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(iX, iX, _MM_SHUFFLE(1, 1, 1, 1)));
}

/// One section of both channels, held in registers over a block.
struct sSectionLanes
{
    __m128 fX1, fY1, fC0, fC1;

    sSectionLanes(const TapeSatPlugIn::sSection& iLeft, const TapeSatPlugIn::sSection& iRight)
        : fX1(pairLanes(iLeft.fX1, iRight.fX1)), fY1(pairLanes(iLeft.fY1, iRight.fY1)),
          fC0(pairLanes(iLeft.fC0, iRight.fC0)), fC1(pairLanes(iLeft.fC1, iRight.fC1))
    {
    }
    void store(TapeSatPlugIn::sSection& oLeft, TapeSatPlugIn::sSection& oRight) const
    {
        oLeft.fX1 = _mm_cvtss_f32(fX1);
        oLeft.fY1 = _mm_cvtss_f32(fY1);
        oRight.fX1 = rightLane(fX1);
        oRight.fY1 = rightLane(fY1);
    }
    /// lowPass() in both lanes.
    __m128 lowPass(__m128 iX, __m128 iOffset)
    {
        const __m128 y =
            _mm_add_ps(_mm_sub_ps(_mm_mul_ps(fC0, _mm_add_ps(iX, fX1)), _mm_mul_ps(fC1, fY1)), iOffset);
        fX1 = iX;
        fY1 = y;
        return y;
    }
    /// highPass() in both lanes.
    __m128 highPass(__m128 iX, __m128 iOffset)
    {
        const __m128 y =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(fC0, _mm_sub_ps(iX, fX1)), _mm_mul_ps(fC1, fY1)), iOffset);
        fX1 = iX;
        fY1 = y;
        return y;
    }
};

/// softClip() of the two doubles.
inline __m128d softClipLanes(__m128d iP)
{
    const __m128d cubic = _mm_sub_pd(iP, _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_set1_pd(0.15), iP), iP), iP));
    const __m128d inside = selectLanes(_mm_cmpgt_pd(iP, _mm_set1_pd(-kClipKnee)), cubic, _mm_set1_pd(-kClipPeak));
    return selectLanes(_mm_cmpge_pd(iP, _mm_set1_pd(kClipKnee)), _mm_set1_pd(kClipPeak), inside);
}

/// clipRatio() of two lanes: the output as float and the clipper's input.
inline __m128 clipRatioLanes(__m128 iY, __m128d iP)
{
    const __m128d small = _mm_set1_pd(1e-4);
    return _mm_cvtpd_ps(_mm_div_pd(_mm_add_pd(absLanes(_mm_cvtps_pd(iY)), small), _mm_add_pd(absLanes(iP), small)));
}
#endif

} // namespace

TapeSatPlugIn::TapeSatPlugIn()
{
    std::call_once(gTapeSatCurvesFilled, fillTapeSatCurves);
}

const float* TapeSatPlugIn::curveRow(int iRow)
{
    std::call_once(gTapeSatCurvesFilled, fillTapeSatCurves);
    return gTapeSatCurves[std::clamp(iRow, 0, kCurveRows - 1)];
}

const TapeSatPlugIn::sSection& TapeSatPlugIn::getSection(int iChannel, int iIndex) const
{
    const sChannel& c = fChannels[iChannel & 1];
    const sSection* sections[5] = {&c.fL1, &c.fL2, &c.fL3, &c.fH1, &c.fH2};
    return *sections[std::clamp(iIndex, 0, 4)];
}

int TapeSatPlugIn::GetParamIndex(const char* iName)
{
    if (iName == nullptr)
        return -1;
    for (int i = 0; i < kParamCount; ++i)
        if (std::strcmp(iName, kNames[i]) == 0)
            return i;
    return -1;
}

void TapeSatPlugIn::SetParam(int iIndex, float iValue)
{
    if (iIndex < 0 || iIndex >= kGainReduction)
        return;
    // Asleep, the smoothers first take the glide of the frames slept toward
    // the targets that held until now.
    if (fSleptFrames > 0)
    {
        catchUpSmoothers(fSleptFrames);
        fSleptFrames = 0;
    }
    const float value = std::isnan(iValue) ? 0.0f : std::clamp(iValue, 0.0f, 1.0f);
    if (iIndex != kLowStatus && iIndex != kHighStatus && !fGlides.set(iIndex, value))
        return;
    fParams[iIndex] = value;
    deriveParam(iIndex);
    // Set while the plug slept or was bypassed, the value is taken at once,
    // and so are the smoothers: the sound that comes back plays it from its
    // first frame, as a plug that never sounded.
    if (fGlides.isSkipped())
        snapSmoothers();
}

void TapeSatPlugIn::takeGlides()
{
    for (int i = 0; i < kGainReduction; ++i)
        if (fGlides.has(i) && fGlides.value(i) != fParams[i])
        {
            fParams[i] = fGlides.value(i);
            deriveParam(i);
        }
}

void TapeSatPlugIn::deriveParam(int iIndex)
{
    const double v = fParams[iIndex];
    switch (iIndex)
    {
    case kDrive:
        fDriveGain = static_cast<float>(0.5 * std::pow(256.0, v));
        break;
    case kLowFreq:
        fLowF = static_cast<float>(std::pow((v + 1.0) * 0.167, 2.0) * 450.0 + 50.0);
        designLow();
        break;
    case kLowWarmth:
        fWarmC = static_cast<float>((36.9 * v * v + 0.1) * 0.65);
        fWarmD = static_cast<float>(10.0 / (std::pow(static_cast<double>(fWarmC), 0.65) * std::pow(10.0, 0.65)));
        fWarmGainA = static_cast<float>(std::pow(10.0, -0.25 * 1.2 * v));
        break;
    case kHighFreq:
        fHiF = static_cast<float>((v * v + 1.0) * 2500.0);
        designHigh();
        break;
    case kHighComp:
        fCompAmt = static_cast<float>(std::pow(0.595, v));
        fHighCompRow = static_cast<int32_t>(15.0f * fParams[iIndex]);
        break;
    case kBias:
        fBiasA = static_cast<float>(0.25 * std::pow(16.0, v));
        fBiasInv = 1.0f / fBiasA;
        break;
    default:
        // The two status switches are read per block.
        break;
    }
}

void TapeSatPlugIn::designLow()
{
    for (sChannel& c : fChannels)
    {
        designLowPass(c.fL1, fLowF, fT);
        designLowPass(c.fL2, 1.9 * fLowF, fT);
        designLowPass(c.fL3, fLowF, fT);
    }
}

void TapeSatPlugIn::designHigh()
{
    for (sChannel& c : fChannels)
    {
        designHighPass(c.fH1, fHiF, fT);
        designHighPass(c.fH2, fHiF, fT);
    }
    // Here rather than per block: every change of hiF, and activation after
    // a change of T, passes through this design.
    const double t = fT;
    fAttackHi = static_cast<float>(1.0 - std::pow(0.2929, fHiF * t));
    fReleaseHi = static_cast<float>(1.0 - std::pow(0.2929, 0.02 * fHiF * t));
    fGrRelease = static_cast<float>(1.0 - std::pow(0.9999, 44100.0 * t));
}

void TapeSatPlugIn::clearStates()
{
    fRinging = false;
    // Not zero: the filters' tiny start keeps their first steps normal.
    for (sChannel& c : fChannels)
    {
        c.fLowEnv = 0.0f;
        c.fHighEnv = 0.0f;
        for (sSection* s : {&c.fL1, &c.fL2, &c.fL3, &c.fH1, &c.fH2})
        {
            s->fX1 = 1e-6f;
            s->fY1 = 1e-6f;
        }
    }
}

bool TapeSatPlugIn::statesAreFinite() const
{
    bool finite = true;
    for (const sChannel& c : fChannels)
    {
        finite = finite && std::isfinite(c.fLowEnv) && std::isfinite(c.fHighEnv);
        for (const sSection* s : {&c.fL1, &c.fL2, &c.fL3, &c.fH1, &c.fH2})
            finite = finite && std::isfinite(s->fX1) && std::isfinite(s->fY1);
    }
    return finite;
}

void TapeSatPlugIn::snapSmoothers()
{
    fSDrive = fDriveGain;
    fSWarmLevel = 6.0f * fWarmC;
    fSWarmGain = fWarmGainA * fWarmD;
}

void TapeSatPlugIn::catchUpSmoothers(int32_t iFrames)
{
    // A drive or warmth set while the plug slept (a host's state that came
    // after it had already played silence) moved only the targets: each
    // smoother goes where its glide would have taken it over the slept
    // frames, the noise offsets aside. A long sleep lands on the targets
    // exactly, with no glide over the new onset.
    const float frames = static_cast<float>(iFrames);
    const float drive = std::pow(1.0f - 0.03125f, frames);
    const float warm = std::pow(1.0f - 0.015625f, frames);
    fSDrive = fDriveGain + (fSDrive - fDriveGain) * drive;
    fSWarmLevel = 6.0f * fWarmC + (fSWarmLevel - 6.0f * fWarmC) * warm;
    fSWarmGain = fWarmGainA * fWarmD + (fSWarmGain - fWarmGainA * fWarmD) * warm;
}

void TapeSatPlugIn::redesignAndClear()
{
    fMeter = 1.0f;
    fGr = 1.0f;
    designHigh();
    designLow();
    clearStates();
}

void TapeSatPlugIn::activate()
{
    SetTailLength(kTailFrames);
    shutGate();
    // Derived again from the settings as they stand, not set again: a
    // setting gliding goes on to where it was moved.
    if (fSleptFrames > 0)
    {
        catchUpSmoothers(fSleptFrames);
        fSleptFrames = 0;
    }
    for (int i = 0; i < kGainReduction; ++i)
        deriveParam(i);
    snapSmoothers();
    fActive = true;
}

void TapeSatPlugIn::shutGate()
{
    // Cleared states hold no sound, only their tiny start: run before a
    // sound comes, the filters would put out a decaying offset of up to
    // 2e-5. The gate opens with the first sample above -120 dB, as it does
    // after a quiet tail ran out.
    fTailCounter = 0;
}

void TapeSatPlugIn::Prepare(float iSampleRate, int, bool)
{
    // NaN fails both comparisons and so counts as out of range.
    const float rate = (iSampleRate >= 20000.0f && iSampleRate <= 200000.0f) ? iSampleRate : 44100.0f;
    fT = 1.0f / rate;
    // Its filters play at the substitute rate, but a moved setting glides
    // over the host's 10 ms.
    fGlides.prepare(std::isfinite(iSampleRate) && iSampleRate > 0.0f ? iSampleRate : rate);
    takeGlides();
    if (fActive)
    {
        redesignAndClear();
        fActive = false;
    }
}

void TapeSatPlugIn::Reset()
{
    fMeter = 1.0f;
    fGr = 1.0f;
    SetTailLength(kTailFrames);
    clearStates();
    shutGate();
    snapSmoothers();
}

float TapeSatPlugIn::GetMeter(int)
{
    return 20.0f * std::log10(fMeter);
}

float TapeSatPlugIn::nextNoise()
{
    return stepNoise(fNoise1, fNoise2, fNoise3);
}

TapeSatPlugIn::sBlockCoefs TapeSatPlugIn::blockCoefs() const
{
    sBlockCoefs c{};
    c.fAttackHi = fAttackHi;
    c.fReleaseHi = fReleaseHi;
    c.fGrRelease = fGrRelease;
    const float dry = 1.0f - fParams[kLowWarmth];
    c.fLowRelease = 0.43f * dry * dry + 0.07f;
    c.fTargetWarmLevel = 6.0f * fWarmC;
    c.fTargetWarmGain = fWarmD * fWarmGainA;
    c.fLowOn = static_cast<int>(fParams[kLowStatus] + 0.5f) != 0;
    c.fHighOn = static_cast<int>(fParams[kHighStatus] + 0.5f) != 0;
    return c;
}

float TapeSatPlugIn::shapeChannel(float iP, sChannel& ioC, const sBlockCoefs& iCoefs, float iO) const
{
    float p = iP * fSDrive;
    if (iCoefs.fLowOn)
    {
        const float a = lowPass(ioC.fL1, p, iO);
        const float b = lowPass(ioC.fL3, a, 0.0f);
        p -= b;
        // Jumps up at once, falls by fLowRelease per sample (signed).
        ioC.fLowEnv = b > ioC.fLowEnv ? b : ioC.fLowEnv + (b - ioC.fLowEnv) * iCoefs.fLowRelease;
        const float w = ioC.fLowEnv * fSWarmLevel / (std::fabs(ioC.fLowEnv) + 5.0f);
        p += lowPass(ioC.fL2, w, iO) * fSWarmGain;
    }
    if (iCoefs.fHighOn)
    {
        const float h1 = highPass(ioC.fH1, p, iO);
        const float h2 = highPass(ioC.fH2, h1, 0.0f);
        const float v = h2 * fCompAmt;
        const float level = std::fabs(v);
        ioC.fHighEnv += (level - ioC.fHighEnv) * (ioC.fHighEnv < level ? iCoefs.fAttackHi : iCoefs.fReleaseHi);
        const float e = ioC.fHighEnv * 0.5f * fBiasA;
        float x = e / (e + 1.0f) * 4094.0f;
        // A runaway level must not leave the table: NaN reads entry 0.
        x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 4094.0f);
        const int i = static_cast<int>(x);
        const float* row = gTapeSatCurves[fHighCompRow];
        const float c = row[i] + (row[i + 1] - row[i]) * (x - static_cast<float>(i));
        const float gain = ioC.fHighEnv > 0.0f ? v * 0.03125f * fBiasInv / ioC.fHighEnv : 0.0f;
        p = p - h2 + c * gain;
    }
    return p;
}

void TapeSatPlugIn::processMono(int iCount, float* ioSamples)
{
    const sBlockCoefs coefs = blockCoefs();
    sChannel& ch = fChannels[0];
    for (int n = 0; n < iCount; ++n)
    {
        const float o = nextNoise();
        fSWarmLevel += (coefs.fTargetWarmLevel - fSWarmLevel) * 0.015625f + o;
        fSWarmGain += (coefs.fTargetWarmGain - fSWarmGain) * 0.015625f + o;
        fSDrive += (fDriveGain - fSDrive) * 0.03125f + o;
        const float in = ioSamples[n] + o;
        if (std::fabs(in) > kQuiet)
            fTailCounter = fTailLength;
        if (fTailCounter < 1)
        {
            ioSamples[n] = 0.0f;
            continue;
        }
        const float p = shapeChannel(in, ch, coefs, o);
        const double y = softClip(p);
        const float out = static_cast<float>(y);
        const float ratio = clipRatio(out, p);
        fGr = ratio < fGr ? ratio : fGr + (ratio - fGr) * coefs.fGrRelease;
        if (std::fabs(out) >= kQuiet)
            fTailCounter = fTailLength;
        else
            --fTailCounter;
        ioSamples[n] = out;
    }
    fMeter = fGr;
}

void TapeSatPlugIn::processStereoReference(int iCount, float* ioLeft, float* ioRight)
{
    const sBlockCoefs coefs = blockCoefs();
    for (int n = 0; n < iCount; ++n)
    {
        const float o = nextNoise();
        fSWarmLevel += (coefs.fTargetWarmLevel - fSWarmLevel) * 0.015625f + o;
        fSWarmGain += (coefs.fTargetWarmGain - fSWarmGain) * 0.015625f + o;
        fSDrive += (fDriveGain - fSDrive) * 0.03125f + o;
        const float inL = ioLeft[n] + o;
        const float inR = ioRight[n] + o;
        if (std::fabs(inL) + std::fabs(inR) > kQuiet)
            fTailCounter = fTailLength;
        if (fTailCounter < 1)
        {
            ioLeft[n] = 0.0f;
            ioRight[n] = 0.0f;
            continue;
        }
        const float pL = shapeChannel(inL, fChannels[0], coefs, o);
        const float pR = shapeChannel(inR, fChannels[1], coefs, o);
        const float outL = static_cast<float>(softClip(pL));
        const float outR = static_cast<float>(softClip(pR));
        const float ratio = std::min(clipRatio(outL, pL), clipRatio(outR, pR));
        fGr = ratio < fGr ? ratio : fGr + (ratio - fGr) * coefs.fGrRelease;
        if (std::fabs(outL) + std::fabs(outR) >= kQuiet)
            fTailCounter = fTailLength;
        else
            --fTailCounter;
        ioLeft[n] = outL;
        ioRight[n] = outR;
    }
    fMeter = fGr;
}

#if PEVREL_TAPESAT_SSE
/// A batch between the passes of the staged kernel: per frame, or per frame
/// as (left, right) pairs with room for one pad pair.
struct TapeSatPlugIn::sStage
{
    alignas(16) float fOffset[kStageFrames];
    alignas(16) float fSmooth[4 * kStageFrames + 4]; ///< sWarmLevel, sWarmGain, sDrive, unused
    alignas(16) float fInLevel[kStageFrames];
    /// p after the low cut, after the high cut, then the clipper's input.
    alignas(16) float fP[2 * kStageFrames + 2];
    alignas(16) float fLowEnv[2 * kStageFrames + 2]; ///< then the warmth w fed to L2
    alignas(16) float fV[2 * kStageFrames + 2];
    alignas(16) float fHighEnv[2 * kStageFrames + 2];
};

namespace {

inline __m128 loadPair(const float* iPair)
{
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(iPair)));
}

inline void storePair(float* oPair, __m128 iX)
{
    _mm_store_sd(reinterpret_cast<double*>(oPair), _mm_castps_pd(iX));
}

} // namespace

void TapeSatPlugIn::processStereo(int iCount, float* ioLeft, float* ioRight)
{
    // A batch in which the quiet tail cannot run out (the counter starts at
    // or above the batch's length and a loud frame sets it no lower) takes
    // the kernel step by step, each step a pass over the whole batch: the
    // processor then overlaps many frames of each short chain instead of a
    // few of the one long chain. The batches around and after the tail's end
    // go frame by frame through the scalar code.
    const sBlockCoefs coefs = blockCoefs();
    for (int done = 0; done < iCount; done += kStageFrames)
    {
        const int count = std::min(kStageFrames, iCount - done);
        if (fTailCounter >= count && fTailLength >= count)
        {
            sStage stage;
            passLow(count, ioLeft + done, ioRight + done, coefs, stage);
            if (coefs.fLowOn)
                passWarmth(count, stage);
            passHigh(count, coefs, stage);
            if (coefs.fHighOn)
                passCurve(count, stage);
            passClip(count, coefs, stage, ioLeft + done, ioRight + done);
        }
        else
            processStereoReference(count, ioLeft + done, ioRight + done);
    }
    fMeter = fGr;
}

void TapeSatPlugIn::passLow(int iCount, const float* iLeft, const float* iRight, const sBlockCoefs& iCoefs,
                             sStage& oStage)
{
    // Noise, smoothers, drive and the low branch up to its envelope.
    sChannel& left = fChannels[0];
    sChannel& right = fChannels[1];
    sSectionLanes l1(left.fL1, right.fL1), l3(left.fL3, right.fL3);
    __m128 lowEnv = pairLanes(left.fLowEnv, right.fLowEnv);
    const __m128 zero = _mm_setzero_ps();
    const __m128 lowRelease = _mm_set1_ps(iCoefs.fLowRelease);
    // The three smoothers side by side, each lane its scalar step.
    __m128 smooth = _mm_setr_ps(fSWarmLevel, fSWarmGain, fSDrive, 0.0f);
    const __m128 target = _mm_setr_ps(iCoefs.fTargetWarmLevel, iCoefs.fTargetWarmGain, fDriveGain, 0.0f);
    const __m128 glide = _mm_setr_ps(0.015625f, 0.015625f, 0.03125f, 0.0f);
    uint32_t noise1 = fNoise1, noise2 = fNoise2, noise3 = fNoise3;
    for (int n = 0; n < iCount; ++n)
    {
        const float o = stepNoise(noise1, noise2, noise3);
        const __m128 offset = _mm_set1_ps(o);
        smooth = _mm_add_ps(smooth, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(target, smooth), glide), offset));
        oStage.fOffset[n] = o;
        _mm_store_ps(oStage.fSmooth + 4 * n, smooth);
        const __m128 in = _mm_add_ps(pairLanes(iLeft[n], iRight[n]), offset);
        const __m128 inLevel = absLanes(in);
        oStage.fInLevel[n] = _mm_cvtss_f32(inLevel) + rightLane(inLevel);
        __m128 p = _mm_mul_ps(in, _mm_shuffle_ps(smooth, smooth, _MM_SHUFFLE(2, 2, 2, 2)));
        if (iCoefs.fLowOn)
        {
            const __m128 b = l3.lowPass(l1.lowPass(p, offset), zero);
            p = _mm_sub_ps(p, b);
            const __m128 fall = _mm_add_ps(lowEnv, _mm_mul_ps(_mm_sub_ps(b, lowEnv), lowRelease));
            lowEnv = selectLanes(_mm_cmpgt_ps(b, lowEnv), b, fall);
            storePair(oStage.fLowEnv + 2 * n, lowEnv);
        }
        storePair(oStage.fP + 2 * n, p);
    }
    l1.store(left.fL1, right.fL1);
    l3.store(left.fL3, right.fL3);
    left.fLowEnv = _mm_cvtss_f32(lowEnv);
    right.fLowEnv = rightLane(lowEnv);
    alignas(16) float smoothed[4];
    _mm_store_ps(smoothed, smooth);
    fSWarmLevel = smoothed[0];
    fSWarmGain = smoothed[1];
    fSDrive = smoothed[2];
    fNoise1 = noise1;
    fNoise2 = noise2;
    fNoise3 = noise3;
}

void TapeSatPlugIn::passWarmth(int iCount, sStage& ioStage) const
{
    // w from the low envelope: no state, two frames (four lanes) a step,
    // written over the envelope. An odd count's pad computes from zeros.
    storePair(ioStage.fLowEnv + 2 * iCount, _mm_setzero_ps());
    _mm_store_ps(ioStage.fSmooth + 4 * iCount, _mm_setzero_ps());
    for (int n = 0; n < iCount; n += 2)
    {
        const __m128 lowEnv = _mm_load_ps(ioStage.fLowEnv + 2 * n);
        const __m128 warmLevel = _mm_shuffle_ps(_mm_load_ps(ioStage.fSmooth + 4 * n),
                                                _mm_load_ps(ioStage.fSmooth + 4 * n + 4), _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 w = _mm_div_ps(_mm_mul_ps(lowEnv, warmLevel), _mm_add_ps(absLanes(lowEnv), _mm_set1_ps(5.0f)));
        _mm_store_ps(ioStage.fLowEnv + 2 * n, w);
    }
}

void TapeSatPlugIn::passHigh(int iCount, const sBlockCoefs& iCoefs, sStage& ioStage)
{
    // The warmth put back, then the high branch up to its envelope; leaves
    // p - h2 (or p) in fP.
    sChannel& left = fChannels[0];
    sChannel& right = fChannels[1];
    sSectionLanes l2(left.fL2, right.fL2), h1(left.fH1, right.fH1), h2(left.fH2, right.fH2);
    __m128 highEnv = pairLanes(left.fHighEnv, right.fHighEnv);
    const __m128 zero = _mm_setzero_ps();
    const __m128 attackHi = _mm_set1_ps(iCoefs.fAttackHi);
    const __m128 releaseHi = _mm_set1_ps(iCoefs.fReleaseHi);
    const __m128 compAmt = _mm_set1_ps(fCompAmt);
    for (int n = 0; n < iCount; ++n)
    {
        const __m128 offset = _mm_set1_ps(ioStage.fOffset[n]);
        __m128 p = loadPair(ioStage.fP + 2 * n);
        if (iCoefs.fLowOn)
        {
            const __m128 w = loadPair(ioStage.fLowEnv + 2 * n);
            const __m128 smooth = _mm_load_ps(ioStage.fSmooth + 4 * n);
            const __m128 warmGain = _mm_shuffle_ps(smooth, smooth, _MM_SHUFFLE(1, 1, 1, 1));
            p = _mm_add_ps(p, _mm_mul_ps(l2.lowPass(w, offset), warmGain));
        }
        if (iCoefs.fHighOn)
        {
            const __m128 g2 = h2.highPass(h1.highPass(p, offset), zero);
            const __m128 v = _mm_mul_ps(g2, compAmt);
            const __m128 level = absLanes(v);
            const __m128 rate = selectLanes(_mm_cmplt_ps(highEnv, level), attackHi, releaseHi);
            highEnv = _mm_add_ps(highEnv, _mm_mul_ps(_mm_sub_ps(level, highEnv), rate));
            storePair(ioStage.fV + 2 * n, v);
            storePair(ioStage.fHighEnv + 2 * n, highEnv);
            p = _mm_sub_ps(p, g2);
        }
        storePair(ioStage.fP + 2 * n, p);
    }
    l2.store(left.fL2, right.fL2);
    h1.store(left.fH1, right.fH1);
    h2.store(left.fH2, right.fH2);
    left.fHighEnv = _mm_cvtss_f32(highEnv);
    right.fHighEnv = rightLane(highEnv);
}

void TapeSatPlugIn::passCurve(int iCount, sStage& ioStage) const
{
    // The high branch's curve and gain: no state, two frames (four lanes) a
    // step. An odd count's pad pair computes from zeros and is dropped.
    storePair(ioStage.fP + 2 * iCount, _mm_setzero_ps());
    storePair(ioStage.fV + 2 * iCount, _mm_setzero_ps());
    storePair(ioStage.fHighEnv + 2 * iCount, _mm_setzero_ps());
    const __m128 zero = _mm_setzero_ps();
    const __m128 biasA = _mm_set1_ps(fBiasA);
    const __m128 biasInv = _mm_set1_ps(fBiasInv);
    const __m128 lastPosition = _mm_set1_ps(4094.0f);
    const float* row = gTapeSatCurves[fHighCompRow];
    for (int n = 0; n < iCount; n += 2)
    {
        __m128 p = _mm_load_ps(ioStage.fP + 2 * n);
        const __m128 v = _mm_load_ps(ioStage.fV + 2 * n);
        const __m128 highEnv = _mm_load_ps(ioStage.fHighEnv + 2 * n);
        const __m128 e = _mm_mul_ps(_mm_mul_ps(highEnv, _mm_set1_ps(0.5f)), biasA);
        const __m128 x = _mm_mul_ps(_mm_div_ps(e, _mm_add_ps(e, _mm_set1_ps(1.0f))), lastPosition);
        // std::clamp's max(x, 0) and min(.., 4094) in the operand order
        // that keeps its -0; NaN reads entry 0.
        const __m128 xc = _mm_and_ps(_mm_cmpord_ps(x, x), _mm_min_ps(lastPosition, _mm_max_ps(zero, x)));
        const __m128i i = _mm_cvttps_epi32(xc);
        const float* at0 = row + _mm_cvtsi128_si32(i);
        const float* at1 = row + _mm_cvtsi128_si32(_mm_shuffle_epi32(i, _MM_SHUFFLE(1, 1, 1, 1)));
        const float* at2 = row + _mm_cvtsi128_si32(_mm_shuffle_epi32(i, _MM_SHUFFLE(2, 2, 2, 2)));
        const float* at3 = row + _mm_cvtsi128_si32(_mm_shuffle_epi32(i, _MM_SHUFFLE(3, 3, 3, 3)));
        const __m128 below = _mm_setr_ps(at0[0], at1[0], at2[0], at3[0]);
        const __m128 above = _mm_setr_ps(at0[1], at1[1], at2[1], at3[1]);
        const __m128 c =
            _mm_add_ps(below, _mm_mul_ps(_mm_sub_ps(above, below), _mm_sub_ps(xc, _mm_cvtepi32_ps(i))));
        const __m128 gain = _mm_and_ps(_mm_cmpgt_ps(highEnv, zero),
                                       _mm_div_ps(_mm_mul_ps(_mm_mul_ps(v, _mm_set1_ps(0.03125f)), biasInv), highEnv));
        p = _mm_add_ps(p, _mm_mul_ps(c, gain));
        _mm_store_ps(ioStage.fP + 2 * n, p);
    }
}

void TapeSatPlugIn::passClip(int iCount, const sBlockCoefs& iCoefs, sStage& ioStage, float* oLeft, float* oRight)
{
    // The clipper has no state: two frames (four lanes) a step, with the
    // shared gain reduction and tail stepped frame by frame beside it. An odd
    // count's pad pair computes from zero and is dropped.
    storePair(ioStage.fP + 2 * iCount, _mm_setzero_ps());
    const __m128 grRelease = _mm_set_ss(iCoefs.fGrRelease);
    __m128 gr = _mm_set_ss(fGr);
    int32_t tail = fTailCounter;
    const auto finishFrame = [&](int iFrame, __m128 iRatio, float iOutLevel) {
        if (ioStage.fInLevel[iFrame] > kQuiet)
            tail = fTailLength;
        const __m128 recover = _mm_add_ss(gr, _mm_mul_ss(_mm_sub_ss(iRatio, gr), grRelease));
        gr = selectLanes(_mm_cmplt_ss(iRatio, gr), iRatio, recover);
        if (iOutLevel >= kQuiet)
            tail = fTailLength;
        else
            --tail;
    };
    for (int n = 0; n < iCount; n += 2)
    {
        const __m128 p = _mm_load_ps(ioStage.fP + 2 * n);
        const __m128d pFirst = _mm_cvtps_pd(p);
        const __m128d pSecond = _mm_cvtps_pd(_mm_movehl_ps(p, p));
        const __m128 outFirst = _mm_cvtpd_ps(softClipLanes(pFirst));
        const __m128 outSecond = _mm_cvtpd_ps(softClipLanes(pSecond));
        const __m128 out = _mm_movelh_ps(outFirst, outSecond);
        const __m128 ratios = _mm_movelh_ps(clipRatioLanes(outFirst, pFirst), clipRatioLanes(outSecond, pSecond));
        // Per frame in lanes 0 and 2: std::min(left, right) and |left| + |right|.
        const __m128 ratio = _mm_min_ps(_mm_shuffle_ps(ratios, ratios, _MM_SHUFFLE(3, 3, 1, 1)), ratios);
        const __m128 outLevel = absLanes(out);
        const __m128 level = _mm_add_ps(outLevel, _mm_shuffle_ps(outLevel, outLevel, _MM_SHUFFLE(3, 3, 1, 1)));
        const __m128 left = _mm_shuffle_ps(out, out, _MM_SHUFFLE(2, 2, 2, 0));
        const __m128 right = _mm_shuffle_ps(out, out, _MM_SHUFFLE(3, 3, 3, 1));
        finishFrame(n, ratio, _mm_cvtss_f32(level));
        if (n + 1 < iCount)
        {
            finishFrame(n + 1, _mm_movehl_ps(ratio, ratio), _mm_cvtss_f32(_mm_movehl_ps(level, level)));
            storePair(oLeft + n, left);
            storePair(oRight + n, right);
        }
        else
        {
            _mm_store_ss(oLeft + n, left);
            _mm_store_ss(oRight + n, right);
        }
    }
    fGr = _mm_cvtss_f32(gr);
    fTailCounter = tail;
}
#else
void TapeSatPlugIn::processStereo(int iCount, float* ioLeft, float* ioRight)
{
    processStereoReference(iCount, ioLeft, ioRight);
}
#endif

void TapeSatPlugIn::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    process(iCount, iBypass, ioSilent, ioLeft, ioRight, false);
}

void TapeSatPlugIn::ProcessReference(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    process(iCount, iBypass, ioSilent, ioLeft, ioRight, true);
}

void TapeSatPlugIn::process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight,
                            bool iReference)
{
    const auto take = [this] { takeGlides(); };
    if (iBypass)
    {
        fGlides.skip(iCount, take);
        if (fActive)
        {
            redesignAndClear();
            fActive = false;
        }
        return;
    }
    if (!fActive)
        activate();
    // A state that took a NaN or an infinity holds no sound to ring out: its
    // clipped output would stand near full scale for ever, over the silence
    // and into the next sound. The plug sleeps, which clears it.
    if (ioSilent && fRinging && fTailCounter > 0 && !statesAreFinite())
        fTailCounter = 0;
    if (ioSilent && !(fRinging && fTailCounter > 0))
    {
        // Nothing of a sound left to ring out (the quiet tail ran out, the
        // output is gated to zero, or no sound came since the states were
        // cleared): the plug sleeps. What the tail left below -120 dB goes,
        // so it wakes as a plug that never sounded, its gate shut until the
        // sound comes. The frames are counted (held at the tail's length,
        // after which every glide has arrived), so that the smoothers catch
        // up with them at the wake or at a new setting.
        if (fRinging)
        {
            clearStates();
            shutGate();
        }
        if (!fGlides.isGliding())
        {
            fGlides.skip(iCount, take);
            fSleptFrames = std::min(fSleptFrames, fTailLength) + std::min(iCount, fTailLength);
            return;
        }
        // A setting gliding meanwhile: the smoothers follow it a slice at a
        // time, as they would running.
        if (fSleptFrames > 0)
        {
            catchUpSmoothers(fSleptFrames);
            fSleptFrames = 0;
        }
        fGlides.run(iCount, 4, take, [this](int, int iFrames) { catchUpSmoothers(iFrames); });
        fGlides.noteUnheard();
        return;
    }
    // A silent input while the tail runs is processed as any other: the
    // filters and envelopes ring out into the quiet tail instead of stopping
    // with the sound still in them (the caller hands zeros). Woken, the
    // smoothers first take the glide of the frames slept.
    if (fSleptFrames > 0)
    {
        catchUpSmoothers(fSleptFrames);
        fSleptFrames = 0;
    }
    if (!ioSilent)
        fRinging = true;
    // The saturated output replaces the input: a huge sample is held to the
    // bound before the filters and envelopes keep it, where it would run
    // them to infinity and the clipped output to a DC for good.
    Block::keepLevels(ioLeft, iCount);
    if (ioRight != ioLeft)
        Block::keepLevels(ioRight, iCount);
    // While a setting glides, four frames at a time.
    fGlides.run(iCount, 4, take, [&](int iOffset, int iFrames) {
        float* left = ioLeft + iOffset;
        float* right = ioRight + iOffset;
        if (ioLeft == ioRight)
            processMono(iFrames, left);
        else if (iReference)
            processStereoReference(iFrames, left, right);
        else
            processStereo(iFrames, left, right);
    });
    ioSilent = false;
}
