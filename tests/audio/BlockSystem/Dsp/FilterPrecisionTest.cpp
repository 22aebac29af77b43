// The filters the blocks run, each at the lowest corner and the largest gain
// and Q its block gives it, at every rate from 44.1 to 192 kHz, against the
// same design run in double precision. The blocks' own tables hold the
// filters a test can hear whole (the crossover's bands, the biquad plug);
// here are the ones inside a block's detector or loop, run as their block
// runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "ReferenceBiquad.h"

namespace {

/// One sample in, one out.
using tFloatStep = std::function<float(float)>;
using tDoubleStep = std::function<double(double)>;

/// The filter as a block runs it, and the reference, made for a rate.
struct sBlockFilterCase
{
    const char* fName;
    double fCorner; ///< Hz: the test signal lies around it
    std::function<tFloatStep(double)> fMake;
    std::function<tDoubleStep(double)> fReference;
};

/// The cookbook design in double precision, run in direct form I.
tDoubleStep cookbookStep(int iKind, double iFrequency, double iQ, double iGain)
{
    return [form = ReferenceBiquad::cDirectForm{ReferenceBiquad::cookbook(iKind, iFrequency, iQ, iGain)}](
               double iX) mutable { return form.step(iX); };
}

tFloatStep singleBiquad(int iKind, double iFrequency, float iQ, float iGain)
{
    cBiquadCoefs coefs;
    CalcBiquadCoefs(coefs, iKind, static_cast<float>(iFrequency), iQ, iGain);
    return [coefs, state = cBiquadState()](float iX) mutable { return state.process(coefs, iX); };
}

tFloatStep preciseBiquad(int iKind, double iFrequency, double iQ, double iGain)
{
    cPreciseBiquadCoefs coefs;
    CalcBiquadCoefs(coefs, iKind, iFrequency, iQ, iGain);
    return [coefs, state = cPreciseBiquadState()](float iX) mutable { return state.process(coefs, iX); };
}

/// cNoiseFX's tone: the shelf designed flat at prepare, its gain set by the
/// gain-only update.
tFloatStep noiseTone(double iRate, double iGain)
{
    cPreciseBiquadCoefs coefs;
    CalcBiquadCoefs(coefs, kBiquadHighShelf, 800.0 / iRate, 0.5, 0.0);
    UpdateBiquadGain(coefs, kBiquadHighShelf, iGain);
    return [coefs, state = cPreciseBiquadState()](float iX) mutable { return state.process(coefs, iX); };
}

/// The second-order Linkwitz-Riley pair in double: K = tan(pi F / rate).
tDoubleStep linkwitzRileyStep(double iFrequency, double iRate, bool iHigh)
{
    const double k = std::tan(M_PI * iFrequency / iRate);
    const double d = (1 + k) * (1 + k);
    const double gain = iHigh ? -1 / d : k * k / d; // the high band comes out negated
    const double middle = iHigh ? -2.0 : 2.0;
    return [form = ReferenceBiquad::cDirectForm{{gain, middle * gain, gain, 2 * (k * k - 1) / d,
                                                 (1 - k) * (1 - k) / d}}](double iX) mutable {
        return form.step(iX);
    };
}

/// One band of cCrossover's Linkwitz-Riley split at iFrequency.
tFloatStep linkwitzRileyBand(double iFrequency, double iRate, bool iHigh)
{
    cLinkwitzRileyCoefs coefs;
    CalcLinkwitzRileyCoefs(coefs, static_cast<float>(iFrequency), static_cast<float>(iRate));
    return [coefs, iHigh, splitter = cLinkwitzRileySplitter()](float iX) mutable {
        float low = 0.0f, high = 0.0f;
        splitter.process(coefs, iX, &low, &high);
        return iHigh ? high : low;
    };
}

/// The state-variable low pass of the tremolo, two passes a sample, its
/// coefficients from setFrequencyAndQ, where q depends on the q before: the
/// block sets them every sample, so they stand at the fixed point.
tDoubleStep stateVariableStep(double iFrequency, double iResonance)
{
    const double w = M_PI * iFrequency;
    const double s = std::sin(w);
    const double oneMinusCos = 2 * std::pow(std::sin(w / 2), 2);
    double f = 0, q = 1;
    for (int i = 0; i < 100; ++i)
    {
        f = std::sqrt(2 * s * oneMinusCos / (oneMinusCos * q + s));
        q = std::min(iResonance * f / s, 2 - f);
    }
    return [f, q, low = 0.0, band = 0.0](double iX) mutable {
        for (int pass = 0; pass < 2; ++pass)
        {
            low += f * band;
            band += f * (iX - q * band - low);
        }
        return low;
    };
}

tFloatStep tremoloFilter(double iFrequency, float iResonance)
{
    cSVFCoeffs coeffs;
    for (int i = 0; i < 100; ++i)
    {
        // A value it held before, then the one it holds: the setter skips a repeat.
        coeffs.setFrequencyAndQ(static_cast<float>(iFrequency) * 1.0001f, iResonance);
        coeffs.setFrequencyAndQ(static_cast<float>(iFrequency), iResonance);
    }
    return [coeffs, state = cSVFState()](float iX) mutable { return state.processLowPass(coeffs, iX); };
}

tFloatStep onePole(double iFrequency, bool iHighPass)
{
    cOnePoleCoeffs coeffs;
    coeffs.fMaxFrequency = 0.5f;
    coeffs.setFrequency(static_cast<float>(iFrequency));
    return [coeffs, iHighPass, x1 = 0.0f, y1 = 0.0f](float iX) mutable {
        return iHighPass ? coeffs.highPass(iX, x1, y1) : coeffs.lowPass(iX, y1);
    };
}

tDoubleStep onePoleStep(double iFrequency, bool iHighPass)
{
    const double c = std::exp(-2 * M_PI * iFrequency);
    return [c, iHighPass, x1 = 0.0, y1 = 0.0](double iX) mutable {
        const double y = iHighPass ? (1 + c) / 2 * (iX - x1) + c * y1 : (1 - c) * iX + c * y1;
        x1 = iX;
        y1 = y;
        return y;
    };
}

const sBlockFilterCase sBlockFilterCases[] = {
    {"cSimpleComp's side-chain high pass: 80 Hz, Q 0.707", 80.0,
     [](double iRate) { return preciseBiquad(kBiquadHighPass, 80.0 / iRate, 0.707, 0.0); },
     [](double iRate) { return cookbookStep(kBiquadHighPass, 80.0 / iRate, 0.707, 0.0); }},
    {"cNoiseFX's follower high pass at its lowest: 80 Hz, Q 0.707", 80.0,
     [](double iRate) { return preciseBiquad(kBiquadHighPass, 80.0 / iRate, 0.707, 0.0); },
     [](double iRate) { return cookbookStep(kBiquadHighPass, 80.0 / iRate, 0.707, 0.0); }},
    {"cTransientShaper's and cTransientShaperFX's detector peak: 3 kHz, Q 0.2, +12.3 dB", 3000.0,
     [](double iRate) { return singleBiquad(kBiquadPeakingDb, 3000.0 / iRate, 0.2f, 12.3f); },
     [](double iRate) { return cookbookStep(kBiquadPeakingDb, 3000.0 / iRate, 0.2, 12.3); }},
    {"cNoiseFX's tone shelf at its highest: 800 Hz, Q 0.5, +24 dB", 800.0,
     [](double iRate) { return noiseTone(iRate, 24.0); },
     [](double iRate) { return cookbookStep(kBiquadHighShelf, 800.0 / iRate, 0.5, 24.0); }},
    {"cNoiseFX's tone shelf at its lowest: 800 Hz, Q 0.5, -24 dB", 800.0,
     [](double iRate) { return noiseTone(iRate, -24.0); },
     [](double iRate) { return cookbookStep(kBiquadHighShelf, 800.0 / iRate, 0.5, -24.0); }},
    {"cCrossover's Linkwitz-Riley low band at Freq 0: 20 Hz", 20.0,
     [](double iRate) { return linkwitzRileyBand(20.0, iRate, false); },
     [](double iRate) { return linkwitzRileyStep(20.0, iRate, false); }},
    {"cCrossover's Linkwitz-Riley high band at Freq 0: 20 Hz", 20.0,
     [](double iRate) { return linkwitzRileyBand(20.0, iRate, true); },
     [](double iRate) { return linkwitzRileyStep(20.0, iRate, true); }},
    {"cTremolo's filter at FilterCutoff 0 with the least damping: 20 Hz, resonance 0.15", 20.0,
     [](double iRate) { return tremoloFilter(20.0 / iRate, 0.15f); },
     [](double iRate) { return stateVariableStep(20.0 / iRate, 0.15); }},
    {"cTremolo's filter at FilterCutoff 0 with the most damping: 20 Hz, resonance 1.1", 20.0,
     [](double iRate) { return tremoloFilter(20.0 / iRate, 1.1f); },
     [](double iRate) { return stateVariableStep(20.0 / iRate, 1.1); }},
    {"one-pole low pass at 20 Hz: cChorus's and cDelay's high cut, cBitColor's band, cCrossover's stages, the "
     "resonators' Soften",
     20.0, [](double iRate) { return onePole(20.0 / iRate, false); },
     [](double iRate) { return onePoleStep(20.0 / iRate, false); }},
    {"one-pole high pass at 20 Hz: cChorus's and cDelay's low cut, cBitColor's band, the resonators' Dampen", 20.0,
     [](double iRate) { return onePole(20.0 / iRate, true); },
     [](double iRate) { return onePoleStep(20.0 / iRate, true); }},
    {"one-pole high pass at 80 Hz: the transient shapers' detectors", 80.0,
     [](double iRate) { return onePole(80.0 / iRate, true); },
     [](double iRate) { return onePoleStep(80.0 / iRate, true); }},
};

} // namespace

// Sines at half, once, twice and ten times the corner, a second long: the
// filter as its block runs it is the double-precision filter to -80 dB of
// the reference's peak, at every rate.
TEST(FilterPrecision, EveryFilterInsideABlockHoldsItsResponseAtItsLowestCornerAtEveryRate)
{
    for (const sBlockFilterCase& c : sBlockFilterCases)
        for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        {
            SCOPED_TRACE(testing::Message() << c.fName << " at " << rate << " Hz");
            tFloatStep filter = c.fMake(rate);
            tDoubleStep reference = c.fReference(rate);
            double peak = 0.0;
            double largestError = 0.0;
            const int frames = static_cast<int>(rate);
            for (int n = 0; n < frames; ++n)
            {
                double x = 0.0;
                for (const double times : {0.5, 1.0, 2.0, 10.0})
                    x += 0.25 * std::sin(2 * M_PI * c.fCorner * times * n / rate + times);
                const float input = static_cast<float>(x);
                const float got = filter(input);
                const double expected = reference(input);
                peak = std::max(peak, std::fabs(expected));
                largestError = std::max(largestError, std::fabs(got - expected));
            }
            EXPECT_LE(largestError, 1e-4 * peak) << "peak " << peak;
        }
}
