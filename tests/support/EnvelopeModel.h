#pragma once
// A double-precision model of the sampler envelopes the basic sampler builds
// (optional linear attack 0 -> 1, optional curved decay 1 -> 0, hold, and a
// linear release on note-off), evaluated in continuous time rather than by
// stepping: level(n) after n envelope steps. Tests compare the stepped
// envelope with it within about one step's change of level.
#include <algorithm>
#include <cmath>

namespace PevrelTest {

/// Seconds of a knob value x between low and high, the sampler's time law.
inline double modelEnvelopeSeconds(double iX, double iLow, double iHigh)
{
    if (iHigh == iLow)
        return iHigh;
    return iLow + (iHigh - iLow) * 0.35 * iX * iX / (0.65 - 0.3 * iX * iX);
}

/// Samples a segment lasts; below 0.01 the segment is instant (0).
inline double modelSegmentSamples(double iX, double iLow, double iHigh, double iRate)
{
    const double samples = modelEnvelopeSeconds(iX, iLow, iHigh) * iRate;
    return samples < 0.01 ? 0.0 : samples;
}

/// The decay curve with shape h over T samples: x(t) = x* + (1 - x*) q^(t/T)
/// with x* = h^2 / (2h - 1) and q = (h / (1 - h))^2, so x reaches 0 at t = T;
/// the level is 1 - (1 - x) = x, falling from 1 to 0.
inline double modelCurvedFall(double iT, double iSamples, double iShape)
{
    if (iT >= iSamples)
        return 0.0;
    const double fixedPoint = iShape * iShape / (2.0 * iShape - 1.0);
    const double q = (iShape / (1.0 - iShape)) * (iShape / (1.0 - iShape));
    return std::max(0.0, fixedPoint + (1.0 - fixedPoint) * std::pow(q, iT / iSamples));
}

struct sEnvelopeModel
{
    double fAttackSamples = -1.0; ///< < 0: no attack segment
    double fDecaySamples = -1.0;  ///< < 0: no decay segment
    bool fGate = false;
    double fReleaseSamples = 0.0;

    /// Built the way the basic sampler builds its table from its three keys.
    static sEnvelopeModel forSlot(double iAttack, double iDecay, bool iGate, double iRate)
    {
        sEnvelopeModel model;
        if (iAttack > 0.0)
            model.fAttackSamples = modelSegmentSamples(iAttack, 0.0, 0.25, iRate);
        if (iDecay < 1.0)
            model.fDecaySamples = modelSegmentSamples(iDecay, 0.005, 5.0, iRate);
        model.fGate = iGate;
        model.fReleaseSamples = modelSegmentSamples(0.1, 0.0, 1.0, iRate);
        return model;
    }

    /// Level after n steps with the gate held throughout.
    double held(double iN) const
    {
        double t = iN;
        if (fAttackSamples >= 0.0)
        {
            if (t < fAttackSamples)
                return t / fAttackSamples;
            t -= fAttackSamples;
        }
        if (fDecaySamples >= 0.0)
            return modelCurvedFall(t, fDecaySamples, 0.0311228);
        return 1.0;
    }

    /// Level after n steps when the release came after step r (gate flag on).
    double released(double iN, double iReleaseAfter) const
    {
        if (iN <= iReleaseAfter)
            return held(iN);
        const double from = held(iReleaseAfter);
        const double t = iN - iReleaseAfter;
        return t >= fReleaseSamples ? 0.0 : from * (1.0 - t / fReleaseSamples);
    }
};

} // namespace PevrelTest
