#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "ReferenceBiquad.h"

namespace {

struct Reference
{
    double b0, b1, b2, a1, a2;
};

// The textbook second-order designs in double precision, normalised by a0.
Reference referenceBiquad(int iKind, double iFrequency, double iQ, double iGain)
{
    const ReferenceBiquad::sDesign d = ReferenceBiquad::cookbook(iKind, iFrequency, iQ, iGain);
    return {d.fB0, d.fB1, d.fB2, d.fA1, d.fA2};
}

// |H| in dB of b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2 at f cycles per sample.
double responseDb(double b0, double b1, double b2, double a1, double a2, double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f);
    const std::complex<double> z2 = z1 * z1;
    return 20.0 * std::log10(std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2)));
}

double responseDb(const cBiquadCoefs& c, double f)
{
    return responseDb(c.fB0, c.fB1, c.fB2, c.fA1, c.fA2, f);
}

bool sameRecord(const cBiquadCoefs& a, const cBiquadCoefs& b)
{
    return a.fB0 == b.fB0 && a.fB1 == b.fB1 && a.fB2 == b.fB2 && a.fA1 == b.fA1 && a.fA2 == b.fA2 &&
           a.fAlpha == b.fAlpha && a.fCosW0 == b.fCosW0;
}

// Bilinear transform of the second-order Linkwitz-Riley pair with K = tan(pi F / fs).
Reference referenceLinkwitzRiley(bool iHigh, double iFrequency, double iSampleRate)
{
    const double K = std::tan(M_PI * iFrequency / iSampleRate);
    const double d = (1 + K) * (1 + K);
    const double a1 = 2 * (K * K - 1) / d, a2 = (1 - K) * (1 - K) / d;
    if (iHigh)
        return {1 / d, -2 / d, 1 / d, a1, a2};
    return {K * K / d, 2 * K * K / d, K * K / d, a1, a2};
}

} // namespace

TEST(BiquadDesign, AllKindsMatchDoublePrecisionDesigns)
{
    struct Case
    {
        int kind;
        double frequency;
        double q;
        double gain;
    };
    const Case cases[] = {
        {0, 1000.0 / 48000, 0.707, 0},  {0, 0.3, 2.0, 0},       {1, 0.05, 1.5, 0},     {1, 0.2, 0.5, 0},
        {2, 80.0 / 44100, 0.707, 0},    {2, 0.25, 1.0, 0},      {3, 0.1, 3.0, 0},      {3, 0.01, 0.7, 0},
        {4, 3000.0 / 44100, 0.2, 12.3}, {4, 0.15, 2.0, -9.0},   {5, 0.08, 1.0, 2.5},   {5, 0.3, 0.6, 0.25},
        {6, 0.02, 0.707, 6.0},          {6, 0.2, 1.2, -12.0},   {7, 0.1, 0.707, 4.5},  {7, 0.35, 0.9, -3.0},
        {0, 0.6, 0.707, 0},             {7, 0.55, 0.9, 5.0},
    };
    for (const Case& c : cases)
    {
        cBiquadCoefs coefs;
        CalcBiquadCoefs(coefs, c.kind, static_cast<float>(c.frequency), static_cast<float>(c.q),
                        static_cast<float>(c.gain));
        const Reference r = referenceBiquad(c.kind, c.frequency, c.q, c.gain);
        const double tol = 1e-5;
        EXPECT_NEAR(coefs.fB0, r.b0, tol * (1 + std::fabs(r.b0))) << "kind " << c.kind << " f " << c.frequency;
        EXPECT_NEAR(coefs.fB1, r.b1, tol * (1 + std::fabs(r.b1))) << "kind " << c.kind << " f " << c.frequency;
        EXPECT_NEAR(coefs.fB2, r.b2, tol * (1 + std::fabs(r.b2))) << "kind " << c.kind << " f " << c.frequency;
        EXPECT_NEAR(coefs.fA1, r.a1, tol * (1 + std::fabs(r.a1))) << "kind " << c.kind << " f " << c.frequency;
        EXPECT_NEAR(coefs.fA2, r.a2, tol * (1 + std::fabs(r.a2))) << "kind " << c.kind << " f " << c.frequency;
        const double w0 = 2.0 * M_PI * std::min(c.frequency, 0.49);
        EXPECT_NEAR(coefs.fAlpha, std::sin(w0) / (2.0 * c.q), 1e-6) << "kind " << c.kind;
        EXPECT_NEAR(coefs.fCosW0, std::cos(w0), 1e-6) << "kind " << c.kind;
    }
}

// The designs in double precision, down to the corners where single
// precision no longer holds a response (1e-4 of the rate), with their
// gain-only update.
TEST(BiquadDesign, PreciseDesignsMatchTheDoublePrecisionReferenceToTheirLastDigits)
{
    struct sPreciseCase
    {
        int fKind;
        double fFrequency;
        double fQ;
        double fGain;
    };
    const sPreciseCase cases[] = {
        {0, 20.0 / 192000, 10000.0, 0}, {1, 20.0 / 192000, 3.0, 0},      {2, 80.0 / 192000, 0.707, 0},
        {3, 4.2e-5, 0.01, 0},           {4, 20.0 / 96000, 4.0, 100.0},    {5, 0.001, 1.0, 0.001},
        {6, 20.0 / 192000, 4.0, 24.0},  {7, 800.0 / 192000, 0.5, -24.0},  {6, 0.3, 0.7, -100.0},
        {0, 0.6, 0.707, 0},
    };
    for (const sPreciseCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.fKind << " f " << c.fFrequency);
        cPreciseBiquadCoefs coefs;
        CalcBiquadCoefs(coefs, c.fKind, c.fFrequency, c.fQ, c.fGain);
        const Reference r = referenceBiquad(c.fKind, c.fFrequency, c.fQ, c.fGain);
        // Relative to each coefficient: at the lowest corners b0 of a low
        // pass is 1e-8, and a design in single precision anywhere on the way
        // moves it by 1e-7 of itself.
        const double tol = 1e-12;
        EXPECT_NEAR(coefs.fB0, r.b0, tol * std::fabs(r.b0));
        EXPECT_NEAR(coefs.fB1, r.b1, tol * std::fabs(r.b1));
        EXPECT_NEAR(coefs.fB2, r.b2, tol * std::fabs(r.b2));
        EXPECT_NEAR(coefs.fA1, r.a1, tol * std::fabs(r.a1));
        EXPECT_NEAR(coefs.fA2, r.a2, tol * std::fabs(r.a2));
        // The shelf's DC gain hangs on 1 + a1 + a2, a few 1e-7 at the lowest corners.
        const double dcGain = (r.b0 + r.b1 + r.b2) / (1 + r.a1 + r.a2);
        EXPECT_NEAR((coefs.fB0 + coefs.fB1 + coefs.fB2) / (1 + coefs.fA1 + coefs.fA2), dcGain,
                    1e-6 * std::fabs(dcGain));

        cPreciseBiquadCoefs updated;
        CalcBiquadCoefs(updated, c.fKind, c.fFrequency, c.fQ, c.fGain * 0.5 + 1.0);
        UpdateBiquadGain(updated, c.fKind, c.fGain);
        EXPECT_EQ(updated.fB0, coefs.fB0);
        EXPECT_EQ(updated.fA2, coefs.fA2);
    }
}

// Every kind of the state-variable form has the cookbook response: its
// direct form is the reference design, and so is what it plays.
TEST(TptBiquad, EveryKindHasTheCookbookResponseAndPlaysIt)
{
    struct sTptCase
    {
        int fKind;
        double fFrequency;
        double fQ;
        double fGain;
    };
    const sTptCase cases[] = {
        {0, 1000.0 / 48000, 0.707, 0}, {0, 20.0 / 192000, 4.0, 0},  {1, 0.05, 1.5, 0},      {2, 80.0 / 44100, 0.5, 0},
        {3, 0.1, 3.0, 0},              {4, 3000.0 / 44100, 0.2, 12.3}, {4, 0.15, 2.0, -24.0}, {5, 0.08, 1.0, 2.5},
        {6, 0.02, 0.707, 6.0},         {6, 20.0 / 192000, 4.0, 24.0}, {7, 0.1, 4.0, 24.0},   {7, 0.35, 0.9, -12.0},
        {0, 0.6, 0.707, 0},            {9, 0.1, 1.0, 6.0},
    };
    for (const sTptCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.fKind << " f " << c.fFrequency);
        cTptBiquadCoefs coefs;
        CalcTptBiquadCoefs(coefs, c.fKind, c.fFrequency, c.fQ, c.fGain);
        cPreciseBiquadCoefs direct;
        directFormOfTpt(direct, coefs);
        // A kind outside 0..7 passes the input, as the direct-form designer's.
        const Reference r = c.fKind <= 7 ? referenceBiquad(c.fKind, c.fFrequency, c.fQ, c.fGain)
                                         : Reference{1.0, 0.0, 0.0, 0.0, 0.0};
        const double tol = 1e-9;
        EXPECT_NEAR(direct.fB0, r.b0, tol * (1.0 + std::fabs(r.b0)));
        EXPECT_NEAR(direct.fB1, r.b1, tol * (1.0 + std::fabs(r.b1)));
        EXPECT_NEAR(direct.fB2, r.b2, tol * (1.0 + std::fabs(r.b2)));
        EXPECT_NEAR(direct.fA1, r.a1, tol);
        EXPECT_NEAR(direct.fA2, r.a2, tol);

        ReferenceBiquad::cDirectForm reference{{r.b0, r.b1, r.b2, r.a1, r.a2}};
        cTptBiquadState state;
        double peak = 0.0, largestError = 0.0;
        for (int k = 0; k < 4000; ++k)
        {
            const double x = (k < 50 ? 1.0 : 0.0) + 0.3 * std::sin(0.037 * k);
            const double expected = reference.step(x);
            peak = std::max(peak, std::fabs(expected));
            largestError = std::max(largestError, std::fabs(state.step(coefs, x) - expected));
        }
        EXPECT_LE(largestError, 1e-9 * peak);
    }
}

// With no input, the sum of the squares of the two states never grows,
// whatever the corner and damping do from one frame to the next; and a
// glide between two designs passes only through g, k and shares between
// theirs.
TEST(TptBiquad, ItsStatesNeverGainEnergyWhileItsCoefficientsJumpAndAGlideStaysBetweenItsEnds)
{
    cTptBiquadCoefs low, high;
    // Lightly damped at both ends, where a small gain of energy would show.
    CalcTptBiquadCoefs(low, kBiquadLowPass, 20.0 / 48000, 100.0, 0.0);
    CalcTptBiquadCoefs(high, kBiquadBandPass, 0.45, 200.0, 0.0);
    cTptBiquadState state{1.0, -0.5};
    double energy = state.fIc1 * state.fIc1 + state.fIc2 * state.fIc2;
    uint32_t seed = 12345u;
    for (int k = 0; k < 20000; ++k)
    {
        seed = seed * 1664525u + 1013904223u;
        cTptBiquadCoefs moved;
        glideTptBiquadCoefs(moved, low, high, static_cast<double>(seed >> 8) / 16777216.0);
        ASSERT_GE(moved.fG, std::min(low.fG, high.fG));
        ASSERT_LE(moved.fG, std::max(low.fG, high.fG));
        ASSERT_GE(moved.fK, std::min(low.fK, high.fK));
        ASSERT_LE(moved.fK, std::max(low.fK, high.fK));
        state.step(moved, 0.0);
        const double now = state.fIc1 * state.fIc1 + state.fIc2 * state.fIc2;
        ASSERT_LE(now, energy * (1.0 + 1e-12)) << "frame " << k;
        energy = now;
    }
    cTptBiquadCoefs ends;
    glideTptBiquadCoefs(ends, low, high, 0.0);
    EXPECT_EQ(ends.fA1, low.fA1);
    glideTptBiquadCoefs(ends, low, high, 1.0);
    EXPECT_EQ(ends.fM2, high.fM2);
}

TEST(BiquadDesign, FrequencyResponses)
{
    const double fc = 1000.0 / 48000.0;
    cBiquadCoefs c;
    CalcBiquadCoefs(c, kBiquadLowPass, static_cast<float>(fc), 0.70710678f, 0.0f);
    EXPECT_NEAR(responseDb(c, fc), -3.0103, 0.01);
    EXPECT_NEAR(responseDb(c, 0.0), 0.0, 1e-3);
    EXPECT_LT(responseDb(c, 10 * fc), -39.0);

    CalcBiquadCoefs(c, kBiquadHighPass, static_cast<float>(fc), 0.70710678f, 0.0f);
    EXPECT_NEAR(responseDb(c, fc), -3.0103, 0.01);
    EXPECT_NEAR(responseDb(c, 0.5), 0.0, 1e-3);
    EXPECT_LT(responseDb(c, fc / 10), -39.0);

    CalcBiquadCoefs(c, kBiquadBandPass, static_cast<float>(fc), 4.0f, 0.0f);
    EXPECT_NEAR(responseDb(c, fc), 20.0 * std::log10(4.0), 0.01); // peak gain Q

    CalcBiquadCoefs(c, kBiquadNotch, static_cast<float>(fc), 2.0f, 0.0f);
    EXPECT_LT(responseDb(c, fc), -60.0);
    EXPECT_NEAR(responseDb(c, 0.0), 0.0, 1e-3);

    CalcBiquadCoefs(c, kBiquadPeakingDb, static_cast<float>(fc), 0.2f, 12.3f);
    EXPECT_NEAR(responseDb(c, fc), 12.3, 0.01);
    EXPECT_NEAR(responseDb(c, 0.0), 0.0, 1e-3);

    CalcBiquadCoefs(c, kBiquadLowShelf, static_cast<float>(fc), 0.70710678f, 6.0f);
    EXPECT_NEAR(responseDb(c, 0.0), 6.0, 0.01);
    EXPECT_NEAR(responseDb(c, 0.5), 0.0, 0.01);
    EXPECT_NEAR(responseDb(c, fc), 3.0, 0.01); // half the gain at the corner

    CalcBiquadCoefs(c, kBiquadHighShelf, static_cast<float>(fc), 0.70710678f, -6.0f);
    EXPECT_NEAR(responseDb(c, 0.0), 0.0, 0.01);
    EXPECT_NEAR(responseDb(c, 0.5), -6.0, 0.01);
    EXPECT_NEAR(responseDb(c, fc), -3.0, 0.01);
}

TEST(BiquadDesign, FilteringMatchesTheDesignedResponse)
{
    // A steady tone at the corner through the direct form comes out 3 dB down.
    cBiquadCoefs c;
    CalcBiquadCoefs(c, kBiquadLowPass, 0.05f, 0.70710678f, 0.0f);
    cBiquadState state;
    float peak = 0.0f;
    for (int n = 0; n < 4000; ++n)
    {
        const float y = state.process(c, static_cast<float>(std::sin(2.0 * M_PI * 0.05 * n)));
        if (n > 2000)
            peak = std::max(peak, std::fabs(y));
    }
    EXPECT_NEAR(20.0 * std::log10(peak), -3.0103, 0.02);
}

TEST(BiquadDesign, EdgeCases)
{
    cBiquadCoefs above, at;
    CalcBiquadCoefs(above, kBiquadPeakingDb, 0.6f, 0.9f, 3.0f);
    CalcBiquadCoefs(at, kBiquadPeakingDb, 0.49f, 0.9f, 3.0f);
    EXPECT_TRUE(sameRecord(above, at));

    cBiquadCoefs flat;
    CalcBiquadCoefs(flat, kBiquadPeakingDb, 0.1f, 0.7f, 0.0f);
    EXPECT_FLOAT_EQ(flat.fB0, 1.0f);
    EXPECT_EQ(flat.fB1, flat.fA1);
    EXPECT_EQ(flat.fB2, flat.fA2);

    cBiquadCoefs factor;
    CalcBiquadCoefs(factor, kBiquadPeakingFactor, 0.1f, 0.7f, 1.0f);
    EXPECT_TRUE(sameRecord(factor, flat));

    cBiquadCoefs unknown;
    CalcBiquadCoefs(unknown, 8, 0.1f, 0.7f, 3.0f);
    EXPECT_EQ(unknown.fB0, 1.0f);
    EXPECT_EQ(unknown.fB1, 0.0f);
    EXPECT_EQ(unknown.fB2, 0.0f);
    EXPECT_EQ(unknown.fA1, 0.0f);
    EXPECT_EQ(unknown.fA2, 0.0f);
}

TEST(BiquadDesign, UpdateGain)
{
    for (int kind = 0; kind <= 3; ++kind)
    {
        cBiquadCoefs c, before;
        CalcBiquadCoefs(c, kind, 0.1f, 0.8f, 0.0f);
        before = c;
        UpdateBiquadGain(c, kind, 9.0f);
        EXPECT_TRUE(sameRecord(c, before)) << kind;
    }
    for (int kind = 4; kind <= 7; ++kind)
    {
        const float gain = kind == kBiquadPeakingFactor ? 1.7f : 5.0f;
        const float newGain = kind == kBiquadPeakingFactor ? 0.4f : -7.5f;
        cBiquadCoefs c, fresh, design;
        CalcBiquadCoefs(c, kind, 0.07f, 0.8f, gain);
        design = c;
        UpdateBiquadGain(c, kind, gain);
        EXPECT_TRUE(sameRecord(c, design)) << kind;
        UpdateBiquadGain(c, kind, newGain);
        CalcBiquadCoefs(fresh, kind, 0.07f, 0.8f, newGain);
        EXPECT_TRUE(sameRecord(c, fresh)) << kind;
    }
    cBiquadCoefs c, before;
    CalcBiquadCoefs(c, kBiquadLowShelf, 0.1f, 0.8f, 3.0f);
    before = c;
    UpdateBiquadGain(c, 11, 6.0f);
    EXPECT_TRUE(sameRecord(c, before));
}

// One real pole r (a1 = -r, a2 = 0) falls 280 dB in 280 / (20 log10 (1 / r))
// frames: 46.5 at r = 0.5, 32220 at 0.999. A pole on the unit circle and a
// coefficient that is no number never fall: the tail waits for the cap.
TEST(PoleFall, ARingOutEndsOnceItsCountReachesTheSlowestPolesFallAndTheCountStopsAtTheCap)
{
    struct sPoleFallCase
    {
        const char* fName;
        float fA1;
        float fA2;
        int fRung;
        int fFrames;
        int fRungAfter;
        bool fFell;
    };
    const int most = kMostPoleFallFrames;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const sPoleFallCase cases[] = {
        {"a fast pole, a frame short", -0.5f, 0.0f, 0, 46, 46, false},
        {"a fast pole, fallen", -0.5f, 0.0f, 0, 47, 47, true},
        {"a fast pole, counted on", -0.5f, 0.0f, 40, 64, 104, true},
        {"a slow pole, short", -0.999f, 0.0f, 32000, 64, 32064, false},
        {"a slow pole, fallen", -0.999f, 0.0f, 32200, 64, 32264, true},
        {"a slow complex pair, short", -1.99f, 0.9901f, 6000, 64, 6064, false},
        {"a slow complex pair, fallen", -1.99f, 0.9901f, 6500, 64, 6564, true},
        {"no pole at all", 0.0f, 0.0f, 0, 0, 0, true},
        {"a pole on the unit circle", -1.0f, 1.0f, most - 65, 64, most - 1, false},
        {"a pole on the unit circle at the cap", -1.0f, 1.0f, most - 64, 64, most, true},
        {"a growing pole at the cap", -1.5f, 0.0f, most - 1, 64, most, true},
        {"a1 no number", nan, 0.25f, most - 65, 64, most - 1, false},
        {"a2 no number", -1.0f, nan, most - 65, 64, most - 1, false},
        {"a2 no number at the cap", -1.0f, nan, most - 1, 64, most, true},
        {"a count at the cap and a batch that would overflow", -0.999f, 0.0f, most,
         std::numeric_limits<int>::max(), most, true},
    };
    for (const sPoleFallCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        int rung = c.fRung;
        EXPECT_EQ(ringOutFellAlongPoles(rung, c.fFrames, c.fA1, c.fA2), c.fFell);
        EXPECT_EQ(rung, c.fRungAfter);
    }
}

// What a second-order tail will still reach, against the recursion run out:
// never below it (a tail must not end above the ring-out level), and close
// above it, so a tail ends near where it falls below the level. A resonant
// tail near a zero crossing, a double pole's tail swelling after a crossing
// and a real pair's hump are where a batch's samples lie far below it.
TEST(FreeResponse, WhatATailWillStillReachIsNeverBelowItAndCloseAboveIt)
{
    struct sFreeResponseCase
    {
        const char* fName;
        double fA1;
        double fA2;
        double fY1;
        double fY2;
        /// The bound may lie this much above the reach: a resonant tail's
        /// swing is its envelope now, its next peak lies up to half a period
        /// on, where the envelope has fallen.
        double fMostAbove;
    };
    // A complex pair of radius r at theta: a1 = -2 r cos theta, a2 = r^2.
    const auto pair = [](double iRadius, double iTheta) {
        return std::make_pair(-2 * iRadius * std::cos(iTheta), iRadius * iRadius);
    };
    // 20 Hz at 192 kHz, Q 4: a slow oscillation decaying slowly.
    const auto [slowA1, slowA2] = pair(1.0 - 1.6e-4, 2 * M_PI * 20.0 / 192000.0);
    const auto [fastA1, fastA2] = pair(0.9, 0.5);
    // The Linkwitz-Riley pair's double pole at 20 Hz and 192 kHz.
    const double k = std::tan(M_PI * 20.0 / 192000.0);
    const double p = (1 - k) / (1 + k);
    const sFreeResponseCase cases[] = {
        {"a slow resonant tail at its swing", slowA1, slowA2, 1e-7, 1e-7 * std::cos(2 * M_PI * 20.0 / 192000.0),
         0.5},
        {"a slow resonant tail passing zero", slowA1, slowA2, 1e-10, -1e-10, 0.5},
        {"a fast resonant tail", fastA1, fastA2, 0.3, -0.2, 1.0},
        {"a double pole's smooth tail", -2 * p, p * p, 1e-6, 1e-6 / p, 1e-9},
        {"a double pole's tail swelling after a crossing", -2 * p, p * p, 0.0, -1e-9, 1e-6},
        {"a real pair with a hump", -(0.999 + 0.99), 0.999 * 0.99, 0.0, -1e-6, 1e-6},
        {"a real pair falling", -(0.999 + 0.99), 0.999 * 0.99, 0.5, 0.5, 1e-9},
        {"a pole below zero", -(0.9 - 0.5), 0.9 * -0.5, 0.2, 0.4, 2.0},
        {"one pole", -0.99, 0.0, 0.25, 0.0, 1e-9},
        {"no pole at all", 0.0, 0.0, 0.125, 0.5, 1e-9},
    };
    for (const sFreeResponseCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        double y1 = c.fY1, y2 = c.fY2, reach = std::fabs(y1);
        for (int n = 0; n < 4000000; ++n)
        {
            const double y = -c.fA1 * y1 - c.fA2 * y2;
            y2 = y1;
            y1 = y;
            reach = std::max(reach, std::fabs(y));
        }
        const double bound = largestFreeResponse(c.fA1, c.fA2, c.fY1, c.fY2);
        EXPECT_GE(bound, reach * (1 - 1e-9));
        EXPECT_LE(bound, reach * (1 + c.fMostAbove));
    }
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(largestFreeResponse(-2.0, 1.0, 1e-9, 1e-9), inf) << "a pole on the unit circle";
    EXPECT_EQ(largestFreeResponse(-1.5, 0.0, 1e-9, 0.0), inf) << "a growing pole";
    EXPECT_EQ(largestFreeResponse(NAN, 0.25, 0.0, 0.0), inf) << "a coefficient that is no number";
    EXPECT_EQ(largestFreeResponse(-1.0, 0.25, NAN, 0.0), inf) << "a value that is no number";
}

TEST(LinkwitzRiley, CoefficientsMatchDoublePrecisionDesign)
{
    const double cases[][2] = {{1000, 48000}, {20, 44100}, {200, 96000}, {8000, 44100}, {20000, 192000}};
    for (const auto& c : cases)
    {
        cLinkwitzRileyCoefs coefs;
        CalcLinkwitzRileyCoefs(coefs, static_cast<float>(c[0]), static_cast<float>(c[1]));
        const Reference low = referenceLinkwitzRiley(false, c[0], c[1]);
        const Reference high = referenceLinkwitzRiley(true, c[0], c[1]);
        const double tol = 2e-6;
        EXPECT_NEAR(coefs.fLowB0, low.b0, tol * (1 + low.b0)) << c[0];
        EXPECT_NEAR(coefs.fLowB1, low.b1, tol * (1 + low.b1)) << c[0];
        EXPECT_NEAR(coefs.fHighB0, high.b0, tol * (1 + high.b0)) << c[0];
        EXPECT_NEAR(coefs.fHighB1, high.b1, tol * (1 - high.b1)) << c[0];
        EXPECT_NEAR(coefs.fA1, low.a1, tol * (1 - low.a1)) << c[0];
        EXPECT_NEAR(coefs.fA2, low.a2, tol * (1 + low.a2)) << c[0];

        // Unit gain of the low band at 0 Hz and of the high band at Nyquist.
        EXPECT_NEAR(coefs.fLowB0 + coefs.fLowB1 + coefs.fLowB0, 1.0 + coefs.fA1 + coefs.fA2, 1e-6) << c[0];
        EXPECT_NEAR(coefs.fHighB0 - coefs.fHighB1 + coefs.fHighB0, 1.0 - coefs.fA1 + coefs.fA2, 1e-6) << c[0];

        // Each band is 6 dB down at the crossover.
        const double f = c[0] / c[1];
        EXPECT_NEAR(responseDb(coefs.fLowB0, coefs.fLowB1, coefs.fLowB0, coefs.fA1, coefs.fA2, f), -6.0206, 0.01);
        EXPECT_NEAR(responseDb(coefs.fHighB0, coefs.fHighB1, coefs.fHighB0, coefs.fA1, coefs.fA2, f), -6.0206, 0.01);
    }
}

TEST(LinkwitzRiley, SplitBandsSumToAnAllPass)
{
    cLinkwitzRileyCoefs coefs;
    CalcLinkwitzRileyCoefs(coefs, 1000.0f, 48000.0f);
    cLinkwitzRileySplitter splitter;

    // The impulse response of low + high, then its magnitude spectrum.
    const int n = 4096;
    std::vector<double> sum(n), low(n), high(n);
    for (int i = 0; i < n; ++i)
    {
        float lo = 0.0f, hi = 0.0f;
        splitter.process(coefs, i == 0 ? 1.0f : 0.0f, &lo, &hi);
        low[i] = lo;
        high[i] = hi;
        sum[i] = static_cast<double>(lo) + hi;
    }
    // The high band is negated: at the first sample it is -b0.
    EXPECT_FLOAT_EQ(static_cast<float>(high[0]), -coefs.fHighB0);
    EXPECT_FLOAT_EQ(static_cast<float>(low[0]), coefs.fLowB0);
    const double freqs[] = {0.0, 0.001, 1000.0 / 48000.0, 0.1, 0.3, 0.5};
    for (double f : freqs)
    {
        std::complex<double> h = 0.0;
        for (int i = 0; i < n; ++i)
            h += sum[i] * std::polar(1.0, -2.0 * M_PI * f * i);
        EXPECT_NEAR(std::abs(h), 1.0, 1e-3) << f;
    }
}

TEST(FilterDesign, AudioPathAllocatesNothing)
{
    cBiquadCoefs biquad;
    cBiquadState state;
    cPreciseBiquadCoefs precise;
    cPreciseBiquadState preciseState;
    cLinkwitzRileyCoefs lr;
    cLinkwitzRileySplitter splitter;
    PevrelTest::AllocationScope scope;
    float sum = 0.0f;
    for (int kind = 0; kind < 8; ++kind)
    {
        CalcBiquadCoefs(biquad, kind, 0.1f, 0.7f, 3.0f);
        UpdateBiquadGain(biquad, kind, 4.0f);
        CalcBiquadCoefs(precise, kind, 1e-4, 4.0, 24.0);
        UpdateBiquadGain(precise, kind, 12.0);
        CalcLinkwitzRileyCoefs(lr, 100.0f * (kind + 1), 48000.0f);
        for (int i = 0; i < 64; ++i)
        {
            float lo, hi;
            splitter.process(lr, 0.5f, &lo, &hi);
            sum += state.process(biquad, lo + hi) + preciseState.process(precise, lo);
        }
        sum += static_cast<float>(largestFreeResponse(precise.fA1, precise.fA2, preciseState.fY1, preciseState.fY2));
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}
