#include "BlockSystem/Dsp/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

inline float decibelsToShelfFactor(float iGain)
{
    // 10^(gain / 40)
    return std::exp(2.3025851f * (iGain * 0.025f));
}

// The kind-dependent part of a design from alpha, cos w0 and the gain,
// normalised by a0. False for a kind outside 0..7 (record untouched).
bool designKind(cBiquadCoefs& ioCoefs, int iKind, float iQ, float iGain)
{
    const float alpha = ioCoefs.fAlpha;
    const float c = ioCoefs.fCosW0;
    float b0, b1, b2, a1, a2;
    float a0 = 1.0f + alpha;
    switch (iKind)
    {
    case kBiquadLowPass:
        b1 = 1.0f - c;
        b0 = b2 = (1.0f - c) * 0.5f;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha;
        break;
    case kBiquadBandPass:
        b0 = alpha * iQ;
        b1 = 0.0f;
        b2 = -(alpha * iQ);
        a1 = -2.0f * c;
        a2 = 1.0f - alpha;
        break;
    case kBiquadHighPass:
        b1 = -1.0f - c;
        b0 = b2 = (-1.0f - c) * -0.5f;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha;
        break;
    case kBiquadNotch:
        b0 = 1.0f;
        b1 = -2.0f * c;
        b2 = 1.0f;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha;
        break;
    case kBiquadPeakingDb:
    case kBiquadPeakingFactor:
    {
        const float A = iKind == kBiquadPeakingDb ? decibelsToShelfFactor(iGain) : iGain;
        b0 = 1.0f + alpha * A;
        b1 = -2.0f * c;
        b2 = 1.0f - alpha * A;
        a1 = -2.0f * c;
        a2 = 1.0f - alpha / A;
        a0 = 1.0f + alpha / A;
        break;
    }
    case kBiquadLowShelf:
    {
        const float A = decibelsToShelfFactor(iGain);
        const float r = 2.0f * std::sqrt(A) * alpha;
        b0 = A * ((A + 1.0f) - (A - 1.0f) * c + r);
        b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
        b2 = A * ((A + 1.0f) - (A - 1.0f) * c - r);
        a0 = (A + 1.0f) + (A - 1.0f) * c + r;
        a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
        a2 = (A + 1.0f) + (A - 1.0f) * c - r;
        break;
    }
    case kBiquadHighShelf:
    {
        const float A = decibelsToShelfFactor(iGain);
        const float r = 2.0f * std::sqrt(A) * alpha;
        b0 = A * ((A + 1.0f) + (A - 1.0f) * c + r);
        b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
        b2 = A * ((A + 1.0f) + (A - 1.0f) * c - r);
        a0 = (A + 1.0f) - (A - 1.0f) * c + r;
        a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
        a2 = (A + 1.0f) - (A - 1.0f) * c - r;
        break;
    }
    default:
        return false;
    }
    const float g = 1.0f / a0;
    ioCoefs.fB0 = b0 * g;
    ioCoefs.fB1 = b1 * g;
    ioCoefs.fB2 = b2 * g;
    ioCoefs.fA1 = a1 * g;
    ioCoefs.fA2 = a2 * g;
    return true;
}

} // namespace

void CalcBiquadCoefs(cBiquadCoefs& oCoefs, int iKind, float iFrequency, float iQ, float iGain)
{
    const float f = iFrequency > 0.49f ? 0.49f : iFrequency;
    const float w0 = f * 6.2831855f;
    oCoefs.fAlpha = std::sin(w0) * 0.5f / iQ;
    oCoefs.fCosW0 = std::cos(w0);
    if (!designKind(oCoefs, iKind, iQ, iGain))
    {
        oCoefs.fB0 = 1.0f;
        oCoefs.fB1 = 0.0f;
        oCoefs.fB2 = 0.0f;
        oCoefs.fA1 = 0.0f;
        oCoefs.fA2 = 0.0f;
    }
}

void UpdateBiquadGain(cBiquadCoefs& ioCoefs, int iKind, float iGain)
{
    // Q is only needed by the band-pass, which has no gain.
    if (iKind >= kBiquadPeakingDb && iKind <= kBiquadHighShelf)
        designKind(ioCoefs, iKind, 1.0f, iGain);
}

int framesToFallOfPoles(float iA1, float iA2, float iDecibels, int iMost)
{
    // A NaN a1 with a finite a2 would pass for a complex pair of modulus
    // sqrt(a2) below.
    if (!std::isfinite(iA1) || !std::isfinite(iA2))
        return iMost;
    // The poles of z^2 + a1 z + a2: a real pair when the discriminant is not
    // negative, else a complex pair of modulus sqrt(a2).
    const double a1 = iA1;
    const double a2 = iA2;
    const double discriminant = a1 * a1 * 0.25 - a2;
    double radius = 0.0;
    if (discriminant >= 0.0)
    {
        const double root = std::sqrt(discriminant);
        radius = std::max(std::fabs(-a1 * 0.5 + root), std::fabs(-a1 * 0.5 - root));
    }
    else
        radius = std::sqrt(a2);
    if (!(radius < 1.0))
        return iMost;
    if (radius <= 0.0)
        return 0;
    const double frames = static_cast<double>(iDecibels) * 0.11512925464970229 / -std::log(radius); // ln(10) / 20
    return frames < static_cast<double>(iMost) ? static_cast<int>(std::ceil(frames)) : iMost;
}

bool ringOutFellAlongPoles(int& ioRungFrames, int iFrames, float iA1, float iA2)
{
    // Summed wide: a count at the cap plus any batch stays a number.
    ioRungFrames = static_cast<int>(
        std::min(static_cast<int64_t>(ioRungFrames) + iFrames, static_cast<int64_t>(kMostPoleFallFrames)));
    return ioRungFrames >= framesToFallOfPoles(iA1, iA2, kPoleFallDecibels, kMostPoleFallFrames);
}

void CalcLinkwitzRileyCoefs(cLinkwitzRileyCoefs& oCoefs, float iFrequency, float iSampleRate)
{
    const float wSingle = iFrequency * 3.1415927f;
    const double w = wSingle;
    const double t = std::tan(static_cast<double>(wSingle / iSampleRate));
    const double k = w / t;
    const double w2 = w * w;
    const double k2 = k * k;
    const double d = w2 + k2 + 2.0 * k * w;
    const double g = 1.0 / d;
    oCoefs.fLowB0 = static_cast<float>(g * w2);
    oCoefs.fLowB1 = static_cast<float>(2.0 * w2 * g);
    oCoefs.fHighB0 = static_cast<float>(g * k2);
    oCoefs.fHighB1 = static_cast<float>(-2.0 * k2 * g);
    oCoefs.fA1 = static_cast<float>((2.0 * w2 - 2.0 * k2) * g);
    oCoefs.fA2 = static_cast<float>((k2 - 2.0 * k * w + w2) * g);
}
