#include "PlugChain/TapeSatPlug.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

float gCurves[TapeSatPlugIn::kCurveRows][TapeSatPlugIn::kCurveLength];
std::once_flag gCurvesFilled;

void fillCurves()
{
    for (int j = 0; j < TapeSatPlugIn::kCurveRows; ++j)
    {
        const double exponent = std::pow(0.5946, j * 0.06666666666666667);
        for (int k = 0; k < TapeSatPlugIn::kCurveLength; ++k)
            gCurves[j][k] = static_cast<float>(std::pow(k / 64.0, exponent));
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

} // namespace

TapeSatPlugIn::TapeSatPlugIn()
{
    std::call_once(gCurvesFilled, fillCurves);
}

const float* TapeSatPlugIn::curveRow(int iRow)
{
    std::call_once(gCurvesFilled, fillCurves);
    return gCurves[std::clamp(iRow, 0, kCurveRows - 1)];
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
    fParams[iIndex] = std::isnan(iValue) ? 0.0f : std::clamp(iValue, 0.0f, 1.0f);
    deriveParam(iIndex);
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
}

void TapeSatPlugIn::clearStates()
{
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

void TapeSatPlugIn::snapSmoothers()
{
    fSDrive = fDriveGain;
    fSWarmLevel = 6.0f * fWarmC;
    fSWarmGain = fWarmGainA * fWarmD;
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
    SetTailLength(static_cast<int32_t>(0.25f * kTailRate));
    for (int i = 0; i < kGainReduction; ++i)
        SetParam(i, fParams[i]);
    snapSmoothers();
    fActive = true;
}

void TapeSatPlugIn::Prepare(float iSampleRate, int, bool)
{
    // NaN fails both comparisons and so counts as out of range.
    const float rate = (iSampleRate >= 20000.0f && iSampleRate <= 200000.0f) ? iSampleRate : 44100.0f;
    fT = 1.0f / rate;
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
    SetTailLength(static_cast<int32_t>(0.25f * kTailRate));
    clearStates();
    snapSmoothers();
}

float TapeSatPlugIn::GetMeter(int)
{
    return 20.0f * std::log10(fMeter);
}

float TapeSatPlugIn::nextNoise()
{
    fNoise1 = (((fNoise1 >> 6) ^ (fNoise1 >> 15)) & 0x1fffu) ^ (fNoise1 << 13);
    fNoise2 = (((fNoise2 >> 7) ^ (fNoise2 >> 9)) & 0xfffffu) ^ (fNoise2 << 20);
    fNoise3 = (((fNoise3 >> 8) ^ (fNoise3 >> 14)) & 0x1ffffu) ^ (fNoise3 << 17);
    const uint32_t n = fNoise1 ^ fNoise2 ^ fNoise3;
    return static_cast<float>((n * 2.3283064365e-10 * 2.0 - 1.0) * 9.99999983775159e-18);
}

TapeSatPlugIn::sBlockCoefs TapeSatPlugIn::blockCoefs() const
{
    sBlockCoefs c{};
    const double t = fT;
    c.fAttackHi = static_cast<float>(1.0 - std::pow(0.2929, fHiF * t));
    c.fReleaseHi = static_cast<float>(1.0 - std::pow(0.2929, 0.02 * fHiF * t));
    c.fGrRelease = static_cast<float>(1.0 - std::pow(0.9999, 44100.0 * t));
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
        const float* row = gCurves[fHighCompRow];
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

void TapeSatPlugIn::processStereo(int iCount, float* ioLeft, float* ioRight)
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

void TapeSatPlugIn::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    if (iBypass)
    {
        if (fActive)
        {
            redesignAndClear();
            fActive = false;
        }
        return;
    }
    if (!fActive)
        activate();
    if (ioSilent)
        return;
    if (ioLeft == ioRight)
        processMono(iCount, ioLeft);
    else
        processStereo(iCount, ioLeft, ioRight);
    ioSilent = false;
}
