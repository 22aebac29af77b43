#include "BlockSystem/Dsp/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The designs' constants, written once for both precisions; in single
// precision each is the float the designs have always used.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn10 = 2.302585092994046;
constexpr double kHighestFrequency = 0.49;
static_assert(static_cast<float>(kTwoPi) == 6.2831855f && static_cast<float>(kLn10) == 2.3025851f &&
              static_cast<float>(kHighestFrequency) == 0.49f && static_cast<float>(0.025) == 0.025f);

template <typename tValue>
tValue decibelsToShelfFactor(tValue iGain)
{
    // 10^(gain / 40)
    return std::exp(static_cast<tValue>(kLn10) * (iGain * static_cast<tValue>(0.025)));
}

// The kind-dependent part of a design from alpha, cos w0 and the gain,
// normalised by a0, in the record's precision. False for a kind outside
// 0..7 (record untouched).
template <typename tCoefs, typename tValue>
bool designKind(tCoefs& ioCoefs, int iKind, tValue iQ, tValue iGain)
{
    constexpr tValue one = 1;
    constexpr tValue two = 2;
    const tValue alpha = ioCoefs.fAlpha;
    const tValue c = ioCoefs.fCosW0;
    tValue b0, b1, b2, a1, a2;
    tValue a0 = one + alpha;
    switch (iKind)
    {
    case kBiquadLowPass:
        b1 = one - c;
        b0 = b2 = (one - c) * static_cast<tValue>(0.5);
        a1 = -two * c;
        a2 = one - alpha;
        break;
    case kBiquadBandPass:
        b0 = alpha * iQ;
        b1 = 0;
        b2 = -(alpha * iQ);
        a1 = -two * c;
        a2 = one - alpha;
        break;
    case kBiquadHighPass:
        b1 = -one - c;
        b0 = b2 = (-one - c) * static_cast<tValue>(-0.5);
        a1 = -two * c;
        a2 = one - alpha;
        break;
    case kBiquadNotch:
        b0 = one;
        b1 = -two * c;
        b2 = one;
        a1 = -two * c;
        a2 = one - alpha;
        break;
    case kBiquadPeakingDb:
    case kBiquadPeakingFactor:
    {
        const tValue A = iKind == kBiquadPeakingDb ? decibelsToShelfFactor(iGain) : iGain;
        b0 = one + alpha * A;
        b1 = -two * c;
        b2 = one - alpha * A;
        a1 = -two * c;
        a2 = one - alpha / A;
        a0 = one + alpha / A;
        break;
    }
    case kBiquadLowShelf:
    {
        const tValue A = decibelsToShelfFactor(iGain);
        const tValue r = two * std::sqrt(A) * alpha;
        b0 = A * ((A + one) - (A - one) * c + r);
        b1 = two * A * ((A - one) - (A + one) * c);
        b2 = A * ((A + one) - (A - one) * c - r);
        a0 = (A + one) + (A - one) * c + r;
        a1 = -two * ((A - one) + (A + one) * c);
        a2 = (A + one) + (A - one) * c - r;
        break;
    }
    case kBiquadHighShelf:
    {
        const tValue A = decibelsToShelfFactor(iGain);
        const tValue r = two * std::sqrt(A) * alpha;
        b0 = A * ((A + one) + (A - one) * c + r);
        b1 = -two * A * ((A - one) + (A + one) * c);
        b2 = A * ((A + one) + (A - one) * c - r);
        a0 = (A + one) - (A - one) * c + r;
        a1 = two * ((A - one) - (A + one) * c);
        a2 = (A + one) - (A - one) * c - r;
        break;
    }
    default:
        return false;
    }
    const tValue g = one / a0;
    ioCoefs.fB0 = b0 * g;
    ioCoefs.fB1 = b1 * g;
    ioCoefs.fB2 = b2 * g;
    ioCoefs.fA1 = a1 * g;
    ioCoefs.fA2 = a2 * g;
    return true;
}

template <typename tCoefs, typename tValue>
void designBiquad(tCoefs& oCoefs, int iKind, tValue iFrequency, tValue iQ, tValue iGain)
{
    const tValue highest = static_cast<tValue>(kHighestFrequency);
    const tValue f = iFrequency > highest ? highest : iFrequency;
    const tValue w0 = f * static_cast<tValue>(kTwoPi);
    oCoefs.fAlpha = std::sin(w0) * static_cast<tValue>(0.5) / iQ;
    oCoefs.fCosW0 = std::cos(w0);
    if (!designKind(oCoefs, iKind, iQ, iGain))
    {
        oCoefs.fB0 = 1;
        oCoefs.fB1 = 0;
        oCoefs.fB2 = 0;
        oCoefs.fA1 = 0;
        oCoefs.fA2 = 0;
    }
}

template <typename tCoefs, typename tValue>
void updateGain(tCoefs& ioCoefs, int iKind, tValue iGain)
{
    // Q is only needed by the band-pass, which has no gain.
    if (iKind >= kBiquadPeakingDb && iKind <= kBiquadHighShelf)
        designKind(ioCoefs, iKind, static_cast<tValue>(1), iGain);
}

} // namespace

void CalcBiquadCoefs(cBiquadCoefs& oCoefs, int iKind, float iFrequency, float iQ, float iGain)
{
    designBiquad(oCoefs, iKind, iFrequency, iQ, iGain);
}

void CalcBiquadCoefs(cPreciseBiquadCoefs& oCoefs, int iKind, double iFrequency, double iQ, double iGain)
{
    designBiquad(oCoefs, iKind, iFrequency, iQ, iGain);
}

void UpdateBiquadGain(cBiquadCoefs& ioCoefs, int iKind, float iGain)
{
    updateGain(ioCoefs, iKind, iGain);
}

void UpdateBiquadGain(cPreciseBiquadCoefs& ioCoefs, int iKind, double iGain)
{
    updateGain(ioCoefs, iKind, iGain);
}

void CalcTptBiquadCoefs(cTptBiquadCoefs& oCoefs, int iKind, double iFrequency, double iQ, double iGain)
{
    const double f = iFrequency > kHighestFrequency ? kHighestFrequency : iFrequency;
    // pi f from the same 2 pi the direct-form designs take.
    const double g = std::tan(f * (kTwoPi * 0.5));
    const double k = 1.0 / iQ;
    double m0 = 1.0, m1 = 0.0, m2 = 0.0;
    double gain = g, damping = k;
    switch (iKind)
    {
    case kBiquadLowPass:
        m0 = 0.0;
        m2 = 1.0;
        break;
    case kBiquadBandPass:
        m0 = 0.0;
        m1 = 1.0;
        break;
    case kBiquadHighPass:
        m1 = -k;
        m2 = -1.0;
        break;
    case kBiquadNotch:
        m1 = -k;
        break;
    case kBiquadPeakingDb:
    case kBiquadPeakingFactor:
    {
        const double A = iKind == kBiquadPeakingDb ? decibelsToShelfFactor(iGain) : iGain;
        damping = 1.0 / (iQ * A);
        m1 = damping * (A * A - 1.0);
        break;
    }
    case kBiquadLowShelf:
    {
        const double A = decibelsToShelfFactor(iGain);
        gain = g / std::sqrt(A);
        m1 = k * (A - 1.0);
        m2 = A * A - 1.0;
        break;
    }
    case kBiquadHighShelf:
    {
        const double A = decibelsToShelfFactor(iGain);
        gain = g * std::sqrt(A);
        m0 = A * A;
        m1 = k * (1.0 - A) * A;
        m2 = 1.0 - A * A;
        break;
    }
    default:
        gain = 0.0;
        damping = 2.0;
        break;
    }
    oCoefs.fG = gain;
    oCoefs.fK = damping;
    oCoefs.fM0 = m0;
    oCoefs.fM1 = m1;
    oCoefs.fM2 = m2;
    completeTptBiquadCoefs(oCoefs);
}

void completeTptBiquadCoefs(cTptBiquadCoefs& ioCoefs)
{
    ioCoefs.fA1 = 1.0 / (1.0 + ioCoefs.fG * (ioCoefs.fG + ioCoefs.fK));
    ioCoefs.fA2 = ioCoefs.fG * ioCoefs.fA1;
    ioCoefs.fA3 = ioCoefs.fG * ioCoefs.fA2;
}

void glideTptBiquadCoefs(cTptBiquadCoefs& oCoefs, const cTptBiquadCoefs& iFrom, const cTptBiquadCoefs& iTo,
                         double iProgress)
{
    // Either end exactly at 0 and at 1.
    const auto at = [iProgress](double iA, double iB) { return iA * (1.0 - iProgress) + iB * iProgress; };
    oCoefs.fG = at(iFrom.fG, iTo.fG);
    oCoefs.fK = at(iFrom.fK, iTo.fK);
    oCoefs.fM0 = at(iFrom.fM0, iTo.fM0);
    oCoefs.fM1 = at(iFrom.fM1, iTo.fM1);
    oCoefs.fM2 = at(iFrom.fM2, iTo.fM2);
    completeTptBiquadCoefs(oCoefs);
}

void directFormOfTpt(cPreciseBiquadCoefs& oCoefs, const cTptBiquadCoefs& iCoefs)
{
    // H(s) = m0 + (m1 s + m2) / (s^2 + k s + 1) with s = (z - 1) / (g (z + 1)),
    // over g^2 (z + 1)^2.
    const double g = iCoefs.fG, k = iCoefs.fK;
    if (g == 0.0)
    {
        // Integrators that never move: the output is m0 x, without the pole
        // pair on z = 1 that the general form would cancel.
        oCoefs.fB0 = iCoefs.fM0;
        oCoefs.fB1 = oCoefs.fB2 = oCoefs.fA1 = oCoefs.fA2 = 0.0;
        return;
    }
    const double g2 = g * g;
    const double s1 = (iCoefs.fM0 * k + iCoefs.fM1) * g; // the s term's
    const double s0 = (iCoefs.fM0 + iCoefs.fM2) * g2;    // the constant's
    const double norm = 1.0 / (1.0 + g * k + g2);
    oCoefs.fB0 = (iCoefs.fM0 + s1 + s0) * norm;
    oCoefs.fB1 = (2.0 * s0 - 2.0 * iCoefs.fM0) * norm;
    oCoefs.fB2 = (iCoefs.fM0 - s1 + s0) * norm;
    oCoefs.fA1 = (2.0 * g2 - 2.0) * norm;
    oCoefs.fA2 = (1.0 - g * k + g2) * norm;
}

namespace {

// The modulus of the slower pole of z^2 + a1 z + a2: of the larger of a real
// pair when the discriminant is not negative, else of a complex pair,
// sqrt(a2). Infinity when a coefficient is not finite (a NaN a1 with a
// finite a2 would pass for a complex pair).
double slowestPoleRadius(double iA1, double iA2)
{
    if (!std::isfinite(iA1) || !std::isfinite(iA2))
        return std::numeric_limits<double>::infinity();
    const double discriminant = iA1 * iA1 * 0.25 - iA2;
    if (discriminant < 0.0)
        return std::sqrt(iA2);
    const double root = std::sqrt(discriminant);
    return std::max(std::fabs(-iA1 * 0.5 + root), std::fabs(-iA1 * 0.5 - root));
}

// The larger magnitude of f(n) = iA p1^n + iB p2^n at the whole numbers
// around iAt, where its one extremum lies.
double largestAround(double iAt, double iA, double iP1, double iB, double iP2)
{
    const double below = std::floor(iAt);
    return std::max(std::fabs(iA * std::pow(iP1, below) + iB * std::pow(iP2, below)),
                    std::fabs(iA * std::pow(iP1, below + 1.0) + iB * std::pow(iP2, below + 1.0)));
}

} // namespace

int framesToFallOfPoles(double iA1, double iA2, float iDecibels, int iMost)
{
    const double radius = slowestPoleRadius(iA1, iA2);
    if (!(radius < 1.0))
        return iMost;
    if (radius <= 0.0)
        return 0;
    const double frames = static_cast<double>(iDecibels) * 0.11512925464970229 / -std::log(radius); // ln(10) / 20
    return frames < static_cast<double>(iMost) ? static_cast<int>(std::ceil(frames)) : iMost;
}

double largestFreeResponse(double iA1, double iA2, double iY1, double iY2)
{
    if (!(slowestPoleRadius(iA1, iA2) < 1.0) || !std::isfinite(iY1) || !std::isfinite(iY2))
        return std::numeric_limits<double>::infinity();
    const double latest = std::fabs(iY1);
    const double next = -iA1 * iY1 - iA2 * iY2;
    const double middle = -iA1 * 0.5;
    const double discriminant = iA1 * iA1 * 0.25 - iA2;
    // Poles closer than 1e-12 of their size: over any tail (10^6 frames at
    // the most) they are one double pole p, y(n) = (c + d n) p^n.
    const double apart = 1e-12 * middle;
    if (std::fabs(discriminant) <= apart * apart)
    {
        if (middle == 0.0)
            return std::max(latest, std::fabs(next));
        const double radius = std::fabs(middle);
        const double c = iY1;
        const double d = next / middle - iY1;
        // |c + d n| r^n has one extremum, at -1 / ln r - c / d.
        const double at = d == 0.0 ? 0.0 : -1.0 / std::log(radius) - c / d;
        if (!(at > 0.0))
            return latest;
        const double below = std::floor(at);
        return std::max({latest, std::fabs(c + d * below) * std::pow(radius, below),
                         std::fabs(c + d * (below + 1.0)) * std::pow(radius, below + 1.0)});
    }
    if (discriminant < 0.0)
    {
        // A complex pair r e^(+-i theta): y(n) = E r^n cos(n theta + phi), and
        // y1^2 + a1 y1 y2 + a2 y2^2 = (E r^n sin theta)^2 for the latest two.
        const double sinSquared = -discriminant / iA2;
        const double form = iY1 * iY1 + iA1 * iY1 * iY2 + iA2 * iY2 * iY2;
        return std::max(latest, std::sqrt(std::max(form, 0.0) / sinSquared));
    }
    // Real poles p1 > p2: y(n) = a p1^n + b p2^n from y(0) = y1 and y(1).
    const double root = std::sqrt(discriminant);
    const double p1 = middle + root;
    const double p2 = middle - root;
    const double a = (next - p2 * iY1) / (p1 - p2);
    const double b = iY1 - a;
    if (!(p2 > 0.0))
        // A pole at or below zero: its part alternates or is gone at once,
        // and the two parts together stay within the sum of their sizes.
        return std::max(latest, std::fabs(a) + std::fabs(b));
    // Both poles positive: one extremum at most, where
    // (p1 / p2)^n = -(b ln p2) / (a ln p1).
    if (a == 0.0)
        return latest;
    const double ratio = -(b * std::log(p2)) / (a * std::log(p1));
    if (!(ratio > 1.0))
        return latest;
    return std::max(latest, largestAround(std::log(ratio) / std::log(p1 / p2), a, p1, b, p2));
}

bool ringOutFellAlongPoles(int& ioRungFrames, int iFrames, double iA1, double iA2)
{
    // Summed wide: a count at the cap plus any batch stays a number.
    ioRungFrames = static_cast<int>(
        std::min(static_cast<int64_t>(ioRungFrames) + iFrames, static_cast<int64_t>(kMostPoleFallFrames)));
    return ioRungFrames >= framesToFallOfPoles(iA1, iA2, kPoleFallDecibels, kMostPoleFallFrames);
}

void CalcLinkwitzRileyCoefs(cLinkwitzRileyCoefs& oCoefs, float iFrequency, float iSampleRate)
{
    const double w = static_cast<double>(iFrequency) * (kTwoPi * 0.5);
    const double t = std::tan(w / static_cast<double>(iSampleRate));
    const double k = w / t;
    const double w2 = w * w;
    const double k2 = k * k;
    const double d = w2 + k2 + 2.0 * k * w;
    const double g = 1.0 / d;
    oCoefs.fLowB0 = g * w2;
    oCoefs.fLowB1 = 2.0 * w2 * g;
    oCoefs.fHighB0 = g * k2;
    oCoefs.fHighB1 = -2.0 * k2 * g;
    oCoefs.fA1 = (2.0 * w2 - 2.0 * k2) * g;
    oCoefs.fA2 = (k2 - 2.0 * k * w + w2) * g;
}
