#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The first values of the generator with seed 1, computed independently:
// s := s * 214013 + 2531011 (mod 2^32), r := (s >> 16) & 0x7FFF.
std::vector<int> referenceRandom(int iCount)
{
    std::vector<int> values;
    uint64_t s = 1;
    for (int i = 0; i < iCount; ++i)
    {
        s = (s * 214013 + 2531011) % 4294967296ull;
        values.push_back(static_cast<int>((s >> 16) & 0x7FFF));
    }
    return values;
}

template <typename F>
void runOnFreshThread(F iFunction)
{
    std::thread worker(iFunction);
    worker.join();
}

} // namespace

TEST(LfoShapes, ValuesAtTheirEdges)
{
    struct Case
    {
        const char* name;
        tLfoShape shape;
        float phase;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        {"triangle 0", lfoTriangle, 0.0f, 1.0f, 0.0f},
        {"triangle .25", lfoTriangle, 0.25f, 0.0f, 0.0f},
        {"triangle .5", lfoTriangle, 0.5f, -1.0f, 0.0f},
        {"triangle .875", lfoTriangle, 0.875f, 0.5f, 0.0f},
        {"triangleInv 0", lfoTriangleInv, 0.0f, -1.0f, 0.0f},
        {"triangleInv .5", lfoTriangleInv, 0.5f, 1.0f, 0.0f},
        {"cosine 0", lfoCosine, 0.0f, 1.0f, 1e-6f},
        {"cosine .25", lfoCosine, 0.25f, 0.0f, 1e-6f},
        {"cosine .5", lfoCosine, 0.5f, -1.0f, 1e-6f},
        {"cosine .75", lfoCosine, 0.75f, 0.0f, 1e-6f},
        {"cosineInv 0", lfoCosineInv, 0.0f, -1.0f, 1e-6f},
        {"cosineInv .5", lfoCosineInv, 0.5f, 1.0f, 1e-6f},
        {"sine 0", lfoSine, 0.0f, 0.0f, 1e-6f},
        {"sine .25", lfoSine, 0.25f, 1.0f, 1e-6f},
        {"sine .5", lfoSine, 0.5f, 0.0f, 1e-6f},
        {"sine .75", lfoSine, 0.75f, -1.0f, 1e-6f},
        {"square .4999", lfoSquare, 0.4999f, 1.0f, 0.0f},
        {"square .5", lfoSquare, 0.5f, -1.0f, 0.0f},
        {"squareInv 0", lfoSquareInv, 0.0f, -1.0f, 0.0f},
        {"squareInv .5", lfoSquareInv, 0.5f, 1.0f, 0.0f},
        {"sawDown 0", lfoSawDown, 0.0f, 1.0f, 0.0f},
        {"sawDown .75", lfoSawDown, 0.75f, -0.5f, 0.0f},
        {"sawUp 0", lfoSawUp, 0.0f, -1.0f, 0.0f},
        {"sawUp .75", lfoSawUp, 0.75f, 0.5f, 0.0f},
        {"step3 .3329", lfoStep3, 0.3329f, 1.0f, 0.0f},
        {"step3 .333", lfoStep3, 0.333f, 0.0f, 0.0f},
        {"step3 .6669", lfoStep3, 0.6669f, 0.0f, 0.0f},
        {"step3 .667", lfoStep3, 0.667f, -1.0f, 0.0f},
        {"step3Inv 0", lfoStep3Inv, 0.0f, -1.0f, 0.0f},
        {"step3Inv .9", lfoStep3Inv, 0.9f, 1.0f, 0.0f},
        {"step4 .2499", lfoStep4, 0.2499f, 1.0f, 0.0f},
        {"step4 .25", lfoStep4, 0.25f, 0.33f, 0.0f},
        {"step4 .5", lfoStep4, 0.5f, -0.33f, 0.0f},
        {"step4 .75", lfoStep4, 0.75f, -1.0f, 0.0f},
        {"step4Inv .25", lfoStep4Inv, 0.25f, -0.33f, 0.0f},
        {"step6 .1669", lfoStep6, 0.1669f, 1.0f, 0.0f},
        {"step6 .167", lfoStep6, 0.167f, 0.6f, 0.0f},
        {"step6 .333", lfoStep6, 0.333f, 0.2f, 0.0f},
        {"step6 .5", lfoStep6, 0.5f, -0.2f, 0.0f},
        {"step6 .667", lfoStep6, 0.667f, -0.6f, 0.0f},
        {"step6 .833", lfoStep6, 0.833f, -1.0f, 0.0f},
        {"step6Inv .5", lfoStep6Inv, 0.5f, 0.2f, 0.0f},
    };
    for (const Case& c : cases)
    {
        float state[2] = {-0.5f, 0.0f};
        EXPECT_NEAR(c.shape(c.phase, state), c.expected, c.tolerance) << c.name;
    }
}

TEST(LfoShapes, InvertedFormsAreNegations)
{
    const tLfoShape pairs[][2] = {
        {lfoTriangle, lfoTriangleInv}, {lfoCosine, lfoCosineInv}, {lfoSquare, lfoSquareInv},
        {lfoSawDown, lfoSawUp},        {lfoStep3, lfoStep3Inv},   {lfoStep4, lfoStep4Inv},
        {lfoStep6, lfoStep6Inv},
    };
    float state[2] = {-0.5f, 0.0f};
    for (const auto& pair : pairs)
        for (int i = 0; i < 1000; ++i)
        {
            const float p = static_cast<float>(i) / 1000.0f;
            ASSERT_EQ(pair[1](p, state), -pair[0](p, state)) << p;
        }
}

TEST(LfoShapes, PolynomialSineFollowsTheLibrarySine)
{
    float state[2] = {-0.5f, 0.0f};
    double worstSine = 0.0, worstCosine = 0.0;
    for (int i = 0; i < 4096; ++i)
    {
        const float p = static_cast<float>(i) / 4096.0f;
        worstSine = std::max(worstSine, std::fabs(lfoSine(p, state) - std::sin(2.0 * M_PI * p)));
        worstCosine = std::max(worstCosine, std::fabs(lfoCosine(p, state) - std::cos(2.0 * M_PI * p)));
        ASSERT_LE(std::fabs(lfoSine(p, state)), 1.0f + 1e-6f);
    }
    EXPECT_LT(worstSine, 1.2e-3);
    EXPECT_LT(worstCosine, 1.2e-3);
    // The polynomial itself at one point: u = 0.125 gives
    // ((0.015625 x 57.341507 - 19.564743) x 0.015625 + 0.9988062) x 1.0011952.
    const float s = 0.125f * 0.125f;
    const float expected = ((s * 57.341507f - 19.564743f) * s + 0.9988062f) * 1.0011952f;
    EXPECT_EQ(lfoCosine(0.125f, state), expected);
    EXPECT_EQ(lfoSine(0.375f, state), expected);
}

TEST(LfoShapes, ShapeForIndex)
{
    EXPECT_EQ(lfoShapeForIndex(0, false, lfoRandom), &lfoTriangle);
    EXPECT_EQ(lfoShapeForIndex(1, true, lfoRandom), &lfoCosineInv);
    EXPECT_EQ(lfoShapeForIndex(3, false, lfoRandom), &lfoSawDown);
    EXPECT_EQ(lfoShapeForIndex(3, true, lfoRandom), &lfoSawUp);
    EXPECT_EQ(lfoShapeForIndex(6, true, lfoRandom), &lfoStep6Inv);
    EXPECT_EQ(lfoShapeForIndex(7, false, lfoRandomHold), &lfoRandomHold);
    EXPECT_EQ(lfoShapeForIndex(7, true, lfoRandom), &lfoRandom);
    EXPECT_EQ(lfoShapeForIndex(-2, false, lfoRandom), &lfoTriangle);
    EXPECT_EQ(lfoShapeForIndex(99, false, lfoRandom), &lfoRandom);
}

TEST(RandomUniform, FollowsTheSeededGeneratorPerThread)
{
    const std::vector<int> reference = referenceRandom(6);
    EXPECT_EQ(reference[0], 41);
    EXPECT_EQ(reference[1], 18467);
    auto check = [&reference] {
        for (int r : reference)
            EXPECT_EQ(randomUniform(), static_cast<float>(r) * 3.0518509e-05f * 2.0f - 1.0f);
    };
    runOnFreshThread(check);
    runOnFreshThread(check); // every thread starts from seed 1
    runOnFreshThread([] {
        float low = 1.0f, high = -1.0f;
        for (int i = 0; i < 100000; ++i)
        {
            const float v = randomUniform();
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_GE(low, -1.0f);
        EXPECT_LE(high, 1.0f);
        EXPECT_LT(low, -0.999f);
        EXPECT_GT(high, 0.999f);
    });
}

TEST(LfoShapes, RandomHoldChangesOnlyAfterAWrap)
{
    runOnFreshThread([] {
        const std::vector<int> reference = referenceRandom(2);
        auto value = [&](int i) { return static_cast<float>(reference[i]) * 3.0518509e-05f * 2.0f - 1.0f; };
        float state[2] = {-0.5f, 0.0f};
        // Until the first wrap the held value (0) comes back.
        EXPECT_EQ(lfoRandomHold(0.0f, state), 0.0f);
        EXPECT_EQ(lfoRandomHold(0.4f, state), 0.0f);
        EXPECT_EQ(lfoRandomHold(0.9f, state), 0.0f);
        EXPECT_EQ(lfoRandomHold(0.1f, state), value(0));
        EXPECT_EQ(lfoRandomHold(0.1f, state), value(0));
        EXPECT_EQ(lfoRandomHold(0.7f, state), value(0));
        EXPECT_EQ(lfoRandomHold(0.05f, state), value(1));
        EXPECT_EQ(state[0], 0.05f);
        float other[2] = {0.0f, 0.0f};
        EXPECT_NE(lfoRandom(0.3f, other), lfoRandom(0.3f, other));
    });
}

TEST(Lfo, OscillatorTickWrapsThePhase)
{
    struct Case
    {
        float phase;
        float increment;
        float expectedPhase;
    };
    const Case cases[] = {
        {0.9f, 0.25f, 0.9f + 0.25f - 1.0f},
        {0.0f, 2.3f, 2.3f - 1.0f - 1.0f},
        {0.5f, 0.25f, 0.75f},
        {0.25f, -0.5f, 0.75f},       // backwards wraps into [0, 1)
        {0.0f, -1e-9f, 0.0f},        // rounds to 1, which is 0
        {0.5f, 1e30f, 0.0f},         // huge: ends at once
        {0.5f, kInf, 0.0f},          // non-finite: restarts
        {0.5f, kNaN, 0.0f},
    };
    for (const Case& c : cases)
    {
        cLfo lfo;
        lfo.fShape = lfoSawUp;
        lfo.fPhase = c.phase;
        lfo.fIncrement = c.increment;
        EXPECT_EQ(oscillatorTick(lfo), (c.phase - 0.5f) * 2.0f) << c.phase << " + " << c.increment;
        EXPECT_EQ(lfo.fPhase, c.expectedPhase) << c.phase << " + " << c.increment;
        EXPECT_GE(lfo.fPhase, 0.0f);
        EXPECT_LT(lfo.fPhase, 1.0f);
    }
}

TEST(Lfo, DefaultsAndSetPhase)
{
    cLfo lfo;
    EXPECT_EQ(lfo.fShape, &lfoSine);
    EXPECT_EQ(lfo.fShapeState[0], -0.5f);
    EXPECT_EQ(lfo.fFrequency, 20.0f);
    EXPECT_EQ(lfo.fPeriod, 1.0f / 44100.0f);
    EXPECT_EQ(lfo.fIncrement, 20.0f / 44100.0f);

    const float cases[][2] = {{-0.25f, 0.75f}, {3.5f, 0.5f}, {0.0f, 0.0f},  {1.0f, 0.0f},
                              {-3.0f, 0.0f},   {kInf, 0.0f}, {-kInf, 0.0f}, {kNaN, 0.0f}};
    for (const auto& c : cases)
    {
        lfo.setPhase(c[0]);
        EXPECT_EQ(lfo.fPhase, c[1]) << c[0];
    }
}

TEST(Pow2RingBuffer, SizesArePowersOfTwoAndZeroed)
{
    const uint32_t cases[][2] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}};
    for (const auto& c : cases)
    {
        cPow2RingBuffer ring;
        ring.resize(c[0]);
        EXPECT_EQ(ring.getSize(), static_cast<int32_t>(c[1])) << c[0];
        EXPECT_EQ(ring.fMask, static_cast<int32_t>(c[1]) - 1);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ring.fStorage) & 15u, 0u);
        for (uint32_t i = 0; i < c[1]; ++i)
            ASSERT_EQ(ring.fStorage[i], 0.0f);
    }
    cPow2RingBuffer ring;
    ring.resize(4);
    ring.at(5) = 3.0f;
    EXPECT_EQ(ring.fStorage[1], 3.0f);
    EXPECT_EQ(ring.at(-3), 3.0f);
    ring.resize(8);
    EXPECT_EQ(ring.fStorage[1], 0.0f);
}

TEST(Pow2RingBuffer, RefusesAHugeSizeAndStaysUsable)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    cPow2RingBuffer ring;
    ring.resize(16);
    EXPECT_THROW(ring.resize(0x80000001u), xKWException);
    TraceDetail::setTraceConsole(nullptr);
    EXPECT_EQ(ring.getSize(), 16);
    ring.at(3) = 1.0f;
}

TEST(SVFCoeffs, SetFrequencyClampsAndSkipsRepeats)
{
    struct Case
    {
        float input;
        float expectedFrequency;
    };
    const Case cases[] = {{0.1f, 0.1f}, {-0.2f, 0.0f}, {0.7f, 0.45f}, {0.45f, 0.45f}, {0.0f, 0.0f}, {kNaN, 0.0f}};
    for (const Case& c : cases)
    {
        cSVFCoeffs coeffs; // frequency -1, maximum 0.45, damping 1
        coeffs.fDamping = 1.5f;
        coeffs.setFrequency(c.input);
        EXPECT_EQ(coeffs.fFrequency, c.expectedFrequency) << c.input;
        const double f = 2.0 * std::sin(M_PI * c.expectedFrequency);
        EXPECT_NEAR(coeffs.fF, f, 1e-6) << c.input;
        EXPECT_NEAR(coeffs.fTwoMinusF, 2.0 - f, 1e-6) << c.input;
        EXPECT_NEAR(coeffs.fQ, std::min(1.5, 2.0 - f), 1e-6) << c.input;
    }

    // A repeated or equivalent value does no work (the marker survives).
    cSVFCoeffs coeffs;
    coeffs.setFrequency(0.2f);
    coeffs.fF = 123.0f;
    coeffs.setFrequency(0.2f);
    EXPECT_EQ(coeffs.fF, 123.0f);
    coeffs.setFrequency(0.9f);
    coeffs.fF = 123.0f;
    coeffs.setFrequency(0.8f); // clamps to the maximum it already has
    EXPECT_EQ(coeffs.fF, 123.0f);
    coeffs.setFrequency(-1.0f);
    coeffs.fF = 123.0f;
    coeffs.setFrequency(-0.5f);
    EXPECT_EQ(coeffs.fF, 123.0f);
}

TEST(SVFCoeffs, SetFrequencyAndQ)
{
    struct Case
    {
        float frequency;
        float resonance;
    };
    const Case cases[] = {{0.01f, 0.5f}, {0.05f, 1.0f}, {0.2f, 0.1f}, {0.3f, 2.0f}};
    for (const Case& c : cases)
    {
        cSVFCoeffs coeffs;
        const double previousQ = coeffs.fQ;
        coeffs.setFrequencyAndQ(c.frequency, c.resonance);
        const double w = M_PI * c.frequency;
        const double s = std::sin(w), co = std::cos(w);
        const double f = std::sqrt(2.0 * s * (1.0 - co) / ((1.0 - co) * previousQ + s));
        const double q = std::min(c.resonance * f / s, 2.0 - f);
        // Single precision loses digits in 1 - cos at low frequencies.
        EXPECT_NEAR(coeffs.fF, f, 1e-4 * f) << c.frequency;
        EXPECT_NEAR(coeffs.fQ, q, 1e-4 * q) << c.frequency;
        EXPECT_EQ(coeffs.fDamping, c.resonance);
        EXPECT_EQ(coeffs.fFrequency, c.frequency);
        coeffs.fF = 123.0f;
        coeffs.setFrequencyAndQ(c.frequency, c.resonance);
        EXPECT_EQ(coeffs.fF, 123.0f);
    }
}

TEST(SVFState, LowPassStepAndResponse)
{
    cSVFCoeffs coeffs;
    coeffs.fF = 0.5f;
    coeffs.fQ = 1.0f;
    cSVFState state;
    // Two passes from rest with input 1: low = f^2 after the second pass.
    EXPECT_FLOAT_EQ(state.processLowPass(coeffs, 1.0f), 0.25f);
    EXPECT_FLOAT_EQ(state.fHigh, 1.0f - 0.5f - 0.25f);
    EXPECT_FLOAT_EQ(state.fNotch, 1.0f - 0.5f);

    // DC passes, a tone far above the corner is strongly attenuated.
    cSVFCoeffs lp;
    lp.fMaxFrequency = 0.45f;
    lp.fDamping = 1.0f;
    lp.setFrequency(1000.0f / 96000.0f); // per pass at twice the rate
    cSVFState dc, tone;
    float dcOut = 0.0f, toneMax = 0.0f;
    for (int n = 0; n < 20000; ++n)
    {
        dcOut = dc.processLowPass(lp, 0.5f);
        const float y = tone.processLowPass(lp, static_cast<float>(std::sin(2.0 * M_PI * 0.25 * n)));
        if (n > 10000)
            toneMax = std::max(toneMax, std::fabs(y));
    }
    EXPECT_NEAR(dcOut, 0.5f, 1e-3f);
    EXPECT_LT(toneMax, 0.01f);
}

TEST(SVFCoeffs, SetDampingStoresNonNegativeAndLimitsByTwoMinusF)
{
    struct sDampingCase
    {
        float fF;
        float fDamping;
        float fStored;
        float fUsed;
    };
    const sDampingCase cases[] = {{0.5f, 0.7f, 0.7f, 0.7f}, {0.5f, 1.8f, 1.8f, 1.5f}, {0.5f, -0.3f, 0.0f, 0.0f}};
    for (const sDampingCase& c : cases)
    {
        SCOPED_TRACE(c.fDamping);
        cSVFCoeffs coeffs;
        coeffs.fF = c.fF;
        coeffs.fTwoMinusF = 2.0f - c.fF;
        coeffs.setDamping(c.fDamping);
        EXPECT_EQ(coeffs.fDamping, c.fStored);
        EXPECT_EQ(coeffs.fQ, c.fUsed);
    }
    // The same value again does no work, even when q was changed since.
    cSVFCoeffs coeffs;
    coeffs.setDamping(0.4f);
    coeffs.fQ = 0.9f;
    coeffs.setDamping(0.4f);
    EXPECT_EQ(coeffs.fQ, 0.9f);
}

TEST(SVFState, OneAndTwoIterationOutputsAndCascades)
{
    cSVFCoeffs coeffs;
    coeffs.fF = 0.5f;
    coeffs.fQ = 1.0f;
    // From rest with input 1, one iteration: low 0, notch 1, high 1, band 0.5.
    cSVFState one;
    one.iterate(coeffs, 1.0f);
    EXPECT_EQ(one.fLow, 0.0f);
    EXPECT_EQ(one.fHigh, 1.0f);
    EXPECT_EQ(one.fBand, 0.5f);
    // The second iteration: low 0.25, notch 0.5, high 0.25, band 0.625.
    cSVFState high, band, notch;
    EXPECT_EQ(high.processHighPass2x(coeffs, 1.0f), 0.25f);
    EXPECT_EQ(band.processBandPass2x(coeffs, 1.0f), 0.625f);
    EXPECT_EQ(notch.processNotch2x(coeffs, 1.0f), 0.5f);
    // A cascade feeds the first stage's output into the second.
    cSVFCascade lowCascade, highCascade;
    EXPECT_EQ(lowCascade.processLowPass(coeffs, 1.0f), 0.0f);
    EXPECT_EQ(highCascade.processHighPass(coeffs, 1.0f), 1.0f);
    EXPECT_EQ(highCascade.fSecond.fBand, 0.5f);
}

TEST(OnePoleCoeffs, CoefficientsClampAndResponse)
{
    const float cases[][2] = {{0.01f, 0.01f}, {0.25f, 0.25f}, {0.7f, 0.5f}, {-0.1f, 0.0f}};
    for (const auto& c : cases)
    {
        cOnePoleCoeffs coeffs;
        coeffs.setFrequency(c[0]);
        EXPECT_EQ(coeffs.fFrequency, c[1]) << c[0];
        const double pole = std::exp(-2.0 * M_PI * c[1]);
        EXPECT_NEAR(coeffs.fC, pole, 1e-6) << c[0];
        EXPECT_NEAR(coeffs.fOneMinusC, 1.0 - pole, 1e-6) << c[0];
        EXPECT_NEAR(coeffs.fHalfOnePlusC, (1.0 + pole) * 0.5, 1e-6) << c[0];
    }
    cOnePoleCoeffs coeffs;
    EXPECT_EQ(coeffs.fOneMinusC, 1.0f);
    EXPECT_EQ(coeffs.fHalfOnePlusC, 1.0f);
    EXPECT_EQ(coeffs.fC, 0.0f);
    coeffs.setFrequency(0.1f);
    coeffs.fC = 9.0f;
    coeffs.setFrequency(0.1f);
    EXPECT_EQ(coeffs.fC, 9.0f);

    // Steady-state amplitude of a tone against |H| of the one-pole forms.
    cOnePoleCoeffs filter;
    filter.setFrequency(100.0f / 48000.0f);
    const double c = filter.fC;
    const double w = 2.0 * M_PI * 400.0 / 48000.0;
    const double lowGain = (1.0 - c) / std::sqrt(1.0 - 2.0 * c * std::cos(w) + c * c);
    const double highGain = (1.0 + c) * 0.5 * std::sqrt(2.0 - 2.0 * std::cos(w)) /
                            std::sqrt(1.0 - 2.0 * c * std::cos(w) + c * c);
    float lowY1 = 0.0f, highX1 = 0.0f, highY1 = 0.0f, lowPeak = 0.0f, highPeak = 0.0f;
    for (int n = 0; n < 48000; ++n)
    {
        const float x = static_cast<float>(std::sin(w * n));
        const float low = filter.lowPass(x, lowY1);
        const float high = filter.highPass(x, highX1, highY1);
        if (n > 24000)
        {
            lowPeak = std::max(lowPeak, std::fabs(low));
            highPeak = std::max(highPeak, std::fabs(high));
        }
    }
    EXPECT_NEAR(lowPeak, lowGain, 2e-3);
    EXPECT_NEAR(highPeak, highGain, 2e-3);
}

TEST(RampSmoother, RampsJumpsAndLimits)
{
    struct Case
    {
        const char* name;
        int steps;
        float maxStep;
        float minStep;
        float target;
        std::vector<float> outputs;
        std::vector<bool> changed;
    };
    const std::vector<Case> cases = {
        {"steps 3", 3, 1e6f, 1e-4f, 1.0f, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}, {true, true, true, true, false}},
        {"downwards", 1, 1e6f, 1e-4f, -1.0f, {-0.5f, -1.0f, -1.0f}, {true, true, false}},
        {"below minimum step jumps", 64, 1e6f, 0.1f, 1.0f, {1.0f, 1.0f}, {true, false}},
        {"maximum step", 3, 0.1f, 1e-4f, 1.0f,
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.90000004f, 1.0f, 1.0f},
         {true, true, true, true, true, true, true, true, true, true, false}},
    };
    for (const Case& c : cases)
    {
        cRampSmoother ramp;
        ramp.fSteps = c.steps;
        ramp.fMaxStep = c.maxStep;
        ramp.fMinStep = c.minStep;
        float out = -9.0f;
        EXPECT_FALSE(ramp.process(&out, 0.0f)) << c.name; // first call: jump to 0
        EXPECT_EQ(out, 0.0f);
        for (size_t i = 0; i < c.outputs.size(); ++i)
        {
            const bool changed = ramp.process(&out, c.target);
            EXPECT_FLOAT_EQ(out, c.outputs[i]) << c.name << " call " << i;
            EXPECT_EQ(changed, c.changed[i]) << c.name << " call " << i;
        }
        if (c.maxStep < 1.0f)
        {
            EXPECT_FLOAT_EQ(ramp.fStep, 0.1f);
            EXPECT_EQ(ramp.fCount, 10);
        }
    }
}

TEST(RampSmoother, NewTargetContinuesFromTheCurrentOutputAndRestartJumps)
{
    cRampSmoother ramp; // 64 steps
    float out = 0.0f;
    ramp.process(&out, 0.0f);
    ramp.process(&out, 65.0f);
    EXPECT_FLOAT_EQ(out, 1.0f);
    ramp.process(&out, 65.0f);
    EXPECT_FLOAT_EQ(out, 2.0f);
    ramp.process(&out, 2.0f - 65.0f); // turn around from 2
    EXPECT_FLOAT_EQ(out, 1.0f);
    int calls = 1;
    while (out != -63.0f && calls < 200)
    {
        ramp.process(&out, -63.0f);
        ++calls;
    }
    EXPECT_EQ(calls, 65); // steps + 1 calls
    ramp.fPosition = -1;
    EXPECT_TRUE(ramp.process(&out, 5.0f));
    EXPECT_EQ(out, 5.0f);
    // An infinite target reaches neither an undefined count nor a crash.
    ramp.fMaxStep = 1.0f;
    ramp.process(&out, kInf);
    EXPECT_EQ(out, 6.0f);
}

TEST(SlewLimiter, JumpsFirstThenSlewsAndSnaps)
{
    cSlewLimiter limiter; // value 0, rate 1, maximum step 1, first call set
    limiter.fThreshold = 0.016384f;
    limiter.fRate = 0.5f;
    limiter.fMaxStep = 100.0f;
    EXPECT_FALSE(limiter.process(&limiter.fValue, 0.25f));
    EXPECT_EQ(limiter.fValue, 4096.0f);
    EXPECT_EQ(limiter.fFirstCall, 0);

    limiter.process(&limiter.fValue, 0.25f + 100.0f / 16384.0f); // distance 100, half of it: 50
    EXPECT_FLOAT_EQ(limiter.fValue, 4146.0f);
    limiter.process(&limiter.fValue, 0.0f); // distance -4146, limited to -100
    EXPECT_FLOAT_EQ(limiter.fValue, 4046.0f);

    // (t - value) x rate below the threshold: jump.
    limiter.fValue = 1000.0f;
    const float target = (1000.0f + 0.03f) / 16384.0f;
    limiter.process(&limiter.fValue, target);
    EXPECT_EQ(limiter.fValue, target * 16384.0f);
    limiter.fValue = 1000.0f;
    limiter.process(&limiter.fValue, (1000.0f + 0.04f) / 16384.0f);
    EXPECT_NEAR(limiter.fValue, 1000.02f, 1e-3f);
}

TEST(HostTempoSync, FollowsTempoAndResyncsOnlyOnJumps)
{
    Model::tStorePtr store = Model::createStore(64);
    const int32_t tempo = store->create("HostTempo", Model::kTypeFloat);
    const int32_t beat = store->create("HostPositionBeat", Model::kTypeFloat);
    const int32_t frac = store->create("HostPositionFrac", Model::kTypeFloat);
    store->setFloat(tempo, 120.0f);

    cHostTempoSync sync(store);
    EXPECT_EQ(sync.fBarRate, 2.0);
    EXPECT_EQ(sync.fLastHostPosition, -1.0);
    EXPECT_EQ(sync.advance(64), 0.0);
    const double step = 64.0 * (1.0 / 44100.0) * 0.5;
    EXPECT_DOUBLE_EQ(sync.fBarRate, 0.5);
    EXPECT_DOUBLE_EQ(sync.fPosition, step);
    EXPECT_DOUBLE_EQ(sync.advance(64), step);
    EXPECT_DOUBLE_EQ(sync.fPosition, 2.0 * step);

    // The host moves by less than 0.025 bar from the running position: drift.
    store->setFloat(beat, 0.05f); // 0.0125 bar
    EXPECT_DOUBLE_EQ(sync.advance(64), 2.0 * step);
    EXPECT_DOUBLE_EQ(sync.fLastHostPosition, static_cast<double>(0.05f) * 0.25);

    // A jump of a bar resyncs; beat and fraction add up before the division.
    store->setFloat(beat, 4.0f);
    store->setFloat(frac, 0.5f);
    EXPECT_DOUBLE_EQ(sync.advance(64), 4.5 * 0.25);

    // Tempo and sample period scale the step.
    store->setFloat(tempo, 60.0f);
    sync.fSamplePeriod = 1.0 / 48000.0;
    const double before = sync.advance(48);
    EXPECT_NEAR(sync.fPosition - before, 48.0 * (1.0 / 48000.0) * (60.0 * 0.004166666666666667), 1e-15);
}

// A batch's clock: the batches its block missed are run on over, and the
// host position is taken from its host block's first frame (the time stamp)
// to the batch's own, before or after it; a backwards tick (the engine
// started again) runs nothing on.
TEST(HostTempoSync, ABatchClockRunsOnOverMissedBatchesAndTakesTheHostPositionToItsOwnFrame)
{
    Model::tStorePtr store = Model::createStore(64);
    const int32_t tempo = store->create("HostTempo", Model::kTypeFloat);
    const int32_t beat = store->create("HostPositionBeat", Model::kTypeFloat);
    const int32_t stamp = store->create("HostPositionTimeStamp", Model::kTypeFloat);
    store->setFloat(tempo, 120.0f);
    const double frame = (1.0 / 44100.0) * 0.5; // bars per frame
    const Block::tTick first = 1000 * 64;
    store->setFloat(stamp, static_cast<float>(first));

    cHostTempoSync sync(store);
    EXPECT_EQ(sync.advanceBatch(first), 0.0);
    EXPECT_EQ(sync.fMissedBatches, 0);
    EXPECT_DOUBLE_EQ(sync.advanceBatch(first + 64), 64.0 * frame);
    // Ten batches missed: the clock stands where the transport went on to.
    EXPECT_DOUBLE_EQ(sync.advanceBatch(first + 12 * 64), 12.0 * 64.0 * frame);
    EXPECT_EQ(sync.fMissedBatches, 10);

    // The host's block began 1000 frames before the batch, two bars in: the
    // batch stands 1000 frames after two bars.
    store->setFloat(beat, 8.0f);
    store->setFloat(stamp, static_cast<float>(first + 13 * 64 - 1000));
    EXPECT_NEAR(sync.advanceBatch(first + 13 * 64), 2.0 + 1000.0 * frame, 1e-12);
    // The next block begins 40 frames into the batch after, a bar on: the
    // batch begins 40 frames before it.
    store->setFloat(beat, 12.0f);
    store->setFloat(stamp, static_cast<float>(first + 14 * 64 + 40));
    EXPECT_NEAR(sync.advanceBatch(first + 14 * 64), 3.0 - 40.0 * frame, 1e-12);
    // Time stamps wrap at 2^24: a block that began before the wrap.
    store->setFloat(beat, 16.0f);
    store->setFloat(stamp, static_cast<float>(Block::kTimeStampWrap - 100));
    EXPECT_NEAR(sync.advanceBatch(Block::kTimeStampWrap + 64), 4.0 + 164.0 * frame, 1e-12);

    // A tick before the last (the engine started again): nothing run on.
    const double before = sync.fPosition;
    EXPECT_DOUBLE_EQ(sync.advanceBatch(0), before);
    EXPECT_EQ(sync.fMissedBatches, 0);
}

// The host layer tells a jump by a new "HostResyncTimeStamp": the clock
// takes the host's position then, however near, and at its first step; a
// position that moved untold is drift below kUntoldJumpBars. A jump of a
// thousandth of a bar used to be taken for drift, and a told jump back to a
// position the keys already held (play started again where it stopped) was
// not even looked at.
TEST(HostTempoSync, FollowsEveryJumpTheHostLayerTellsHoweverSmall)
{
    Model::tStorePtr store = Model::createStore(64);
    const int32_t tempo = store->create("HostTempo", Model::kTypeFloat);
    const int32_t beat = store->create("HostPositionBeat", Model::kTypeFloat);
    const int32_t frac = store->create("HostPositionFrac", Model::kTypeFloat);
    const int32_t resync = store->create("HostResyncTimeStamp", Model::kTypeFloat);
    store->setFloat(tempo, 120.0f);
    const double step = 64.0 * (1.0 / 44100.0) * 0.5;

    // The first step takes the host's position, however near the clock's 0.
    store->setFloat(frac, 0.004f); // a thousandth of a bar
    cHostTempoSync sync(store);
    EXPECT_DOUBLE_EQ(sync.advance(64), static_cast<double>(0.004f) * 0.25);
    sync.fPosition = 0.5;

    struct sStepCase
    {
        const char* fName;
        float fBeat;
        float fFrac;
        float fResyncStamp;
        bool fFollowed; ///< the clock takes the host's position
    };
    const sStepCase cases[] = {
        {"untold, a thousandth of a bar on: drift", 2.0f, 0.004f, 0.0f, false},
        {"told, a thousandth of a bar back", 1.0f, 0.996f, 64.0f, true},
        {"told again at the same place (play starts where it stopped)", 1.0f, 0.996f, 128.0f, true},
        {"untold, the same place: nothing new", 1.0f, 0.996f, 128.0f, false},
        {"told, a thousandth of a bar on", 2.0f, 0.004f, 192.0f, true},
        {"told, a position that is no number", 2.0f, std::nanf(""), 256.0f, false},
    };
    for (const sStepCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        store->setFloat(beat, c.fBeat);
        store->setFloat(frac, c.fFrac);
        store->setFloat(resync, c.fResyncStamp);
        const double host = (static_cast<double>(c.fFrac) + static_cast<double>(c.fBeat)) * 0.25;
        const double expected = c.fFollowed ? host : sync.fPosition;
        EXPECT_DOUBLE_EQ(sync.advance(64), expected);
        EXPECT_DOUBLE_EQ(sync.fPosition, expected + step);
    }
}

TEST(HostTempoSync, MissingKeysReadAsNeutralValues)
{
    Model::tStorePtr store = Model::createStore(16);
    cHostTempoSync sync(store);
    EXPECT_EQ(sync.fTempoId, -1);
    EXPECT_EQ(sync.fBeatId, -1);
    EXPECT_EQ(sync.fFracId, -1);
    EXPECT_EQ(sync.advance(64), 0.0);
    EXPECT_DOUBLE_EQ(sync.fBarRate, 0.5); // 120 bpm
    EXPECT_EQ(sync.fLastHostPosition, 0.0);

    cHostTempoSync detached(nullptr);
    EXPECT_EQ(detached.advance(64), 0.0);
    EXPECT_DOUBLE_EQ(detached.fBarRate, 0.5);
}

TEST(ApplyModulation, Table)
{
    const float cases[][4] = {
        // value, depth, source, expected
        {0.5f, 1.0f, 1.0f, 1.0f},    {0.5f, 1.0f, 0.0f, 0.0f},    {0.5f, 0.5f, 0.75f, 0.625f},
        {0.3f, 0.0f, 1.0f, 0.3f},    {0.3f, 1.0f, 0.5f, 0.3f},    {0.2f, 0.5f, 0.25f, 0.15f},
        {0.0f, 1.0f, 1.0f, 1.0f},    {1.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(applyModulation(c[0], c[1], c[2]), c[3]) << c[0] << " " << c[1] << " " << c[2];
}

TEST(InterpolateCubic, EndsAndCatmullRomShape)
{
    const float points[][4] = {{1.0f, -2.0f, 5.0f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f}, {3.0f, 3.0f, 3.0f, 3.0f}};
    for (const auto& p : points)
    {
        EXPECT_EQ(interpolateCubic(0.0f, p[0], p[1], p[2], p[3]), p[1]);
        EXPECT_EQ(interpolateCubic(1.0f, p[0], p[1], p[2], p[3]), p[2]);
    }
    // Exact for quadratics and lines.
    EXPECT_FLOAT_EQ(interpolateCubic(0.5f, 1.0f, 0.0f, 1.0f, 4.0f), 0.25f);
    EXPECT_FLOAT_EQ(interpolateCubic(0.25f, -1.0f, 0.0f, 1.0f, 2.0f), 0.25f);
    // A general point in the stated order: ((c3 t + c2) t + c1) (t / 2) + y0.
    const float t = 0.3f, ym1 = 0.7f, y0 = -0.2f, y1 = 0.9f, y2 = 0.1f;
    const float c3 = y2 - 3.0f * y1 + 3.0f * y0 - ym1;
    const float c2 = 2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2;
    const float c1 = y1 - ym1;
    EXPECT_EQ(interpolateCubic(t, ym1, y0, y1, y2), ((c3 * t + c2) * t + c1) * (t * 0.5f) + y0);
    const double reference =
        0.5 * ((2.0 * y0) + (-ym1 + y1) * t + (2.0 * ym1 - 5.0 * y0 + 4.0 * y1 - y2) * t * t +
               (-ym1 + 3.0 * y0 - 3.0 * y1 + y2) * t * t * t);
    EXPECT_NEAR(interpolateCubic(t, ym1, y0, y1, y2), reference, 1e-6);
}

TEST(LatencyToSamples, SecondsBatchesAndRoundingUp)
{
    struct sLatencyCase
    {
        double fLatency;
        float fRate;
        int fExpected;
    };
    const sLatencyCase cases[] = {{0.004f, 44100.0f, 176}, {-2.0f, 44100.0f, 128}, {-0.001f, 44100.0f, 64},
                                  {-0.1f, 44100.0f, 4416}, {0.0f, 48000.0f, 0},    {-1.0f, 96000.0f, 64}};
    for (const sLatencyCase& c : cases)
    {
        SCOPED_TRACE(c.fLatency);
        EXPECT_EQ(latencyToSamples(c.fLatency, c.fRate, 64), c.fExpected);
    }
    EXPECT_EQ(latencyToSamples(std::nan(""), 44100.0f, 64), 0);
}

// A table or a state can ask for any latency, and blocks size their delay
// lines by it: no value gets more than a second, and the negative forms are
// rounded up to a whole batch after that.
TEST(LatencyToSamples, NoValueAsksForMoreThanASecond)
{
    struct sBoundCase
    {
        double fLatency;
        float fRate;
        int fExpected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const sBoundCase cases[] = {
        {1.0, 44100.0f, 44100},          {0.9999, 44100.0f, 44096},        {1.5, 48000.0f, 48000},
        {600.0, 48000.0f, 48000},        {1e30, 44100.0f, 44100},          {infinity, 96000.0f, 96000},
        {-0.999, 44100.0f, 44096},       {-689.0, 44100.0f, 44096},        {-690.0, 44100.0f, 44160},
        {-1e30, 44100.0f, 44160},        {-infinity, 48000.0f, 48000},     {1e30, 500000.0f, 500000},
        {1e30, 1e12f, 1073741824},       {1e30, std::nanf(""), 0},         {1e30, -48000.0f, 0},
    };
    for (const sBoundCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fLatency) + " at " + std::to_string(c.fRate));
        EXPECT_EQ(latencyToSamples(c.fLatency, c.fRate, 64), c.fExpected);
    }
}

// A smoother whose block slept catches up with the steps it missed: it ends
// where as many steps would have left it, to the bit wherever the steps
// settle within kMostCatchUpSteps (the rounding of a slow one-pole stops it
// at a value of its own, which only the same steps reach), and near there
// beyond, where the closed form leaves out what the steps' rounding adds up
// to (at a step of 0.05 on values near 12,000, 0.0002 a step). Each case: a smoother's kind
// and rate, and how many steps were missed of a glide from 0.8 to 0.3.
TEST(Smoothers, CatchUpEndsWhereAsManyStepsWould)
{
    enum class eKind
    {
        kOnePole,
        kSlew,
        kRamp,
    };
    struct sCase
    {
        const char* fName;
        eKind fKind;
        float fRate; ///< one-pole: frequency per step; slew: rate; ramp: steps
        float fMaxStep;
        int64_t fSteps;
        float fTolerance; ///< of the glide; 0: to the bit
    };
    const sCase cases[] = {
        {"10 Hz one-pole, a batch", eKind::kOnePole, 10.0f / 44100.0f, 0, 64, 0},
        {"10 Hz one-pole, until it settles", eKind::kOnePole, 10.0f / 44100.0f, 0, 22400, 0},
        {"0.1 Hz one-pole, past the bound", eKind::kOnePole, 0.1f / 44100.0f, 0, 100000, 1e-4f},
        {"0.1 Hz one-pole, 24 s", eKind::kOnePole, 0.1f / 44100.0f, 0, 1 << 20, 1e-3f},
        {"full-speed limiter", eKind::kSlew, 1.0f, 564.0f, 30, 0},
        {"full-speed limiter, one step", eKind::kSlew, 1.0f, 564.0f, 1, 0},
        {"slow limiter, until it reaches", eKind::kSlew, 0.002f, 3.3f, 12000, 0},
        {"slow limiter, past the bound", eKind::kSlew, 0.0002f, 0.05f, 60000, 2e-3f},
        {"slow limiter, until it reaches past the bound", eKind::kSlew, 0.0002f, 0.05f, 1 << 20, 0},
        {"ramp, within", eKind::kRamp, 27.0f, 1e6f, 10, 0},
        {"ramp, to its end", eKind::kRamp, 27.0f, 1e6f, 28, 0},
        {"ramp, past its end", eKind::kRamp, 27.0f, 1e6f, 5000, 0},
        {"ramp at its largest step, within", eKind::kRamp, 27.0f, 0.001f, 300, 0},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const float from = 0.8f;
        const float to = 0.3f;
        const int64_t stepped = c.fSteps;
        float caught = 0.0f;
        float reference = 0.0f;
        if (c.fKind == eKind::kOnePole)
        {
            cOnePoleCoeffs coeffs;
            coeffs.setFrequency(c.fRate);
            float y = from;
            coeffs.catchUp(to, y, c.fSteps);
            caught = y;
            reference = from;
            for (int64_t k = 0; k < stepped; ++k)
                coeffs.lowPass(to, reference);
        }
        else if (c.fKind == eKind::kSlew)
        {
            cSlewLimiter limiter;
            limiter.fThreshold = 0.016384f;
            limiter.fRate = c.fRate;
            limiter.fMaxStep = c.fMaxStep;
            limiter.process(&limiter.fValue, from);
            cSlewLimiter stepping = limiter;
            limiter.catchUp(to, c.fSteps);
            caught = limiter.fValue / 16384.0f;
            for (int64_t k = 0; k < stepped; ++k)
                stepping.process(&stepping.fValue, to);
            reference = stepping.fValue / 16384.0f;
        }
        else
        {
            cRampSmoother ramp;
            ramp.fSteps = static_cast<int32_t>(c.fRate);
            ramp.fMaxStep = c.fMaxStep;
            float out = 0.0f;
            ramp.process(&out, from);
            cRampSmoother stepping = ramp;
            EXPECT_EQ(ramp.catchUp(to, c.fSteps), true);
            caught = ramp.fOutput;
            for (int64_t k = 0; k < stepped; ++k)
                stepping.process(&out, to);
            reference = stepping.fOutput;
            EXPECT_EQ(ramp.fPosition, stepping.fPosition);
        }
        if (c.fTolerance == 0.0f)
            EXPECT_EQ(caught, reference);
        else
            EXPECT_NEAR(caught, reference, c.fTolerance * (from - to));
    }

    // One that already stands where it goes is left alone, and a jump still
    // to come (a limiter's first call, a ramp's restart) stays to come.
    cOnePoleCoeffs coeffs;
    coeffs.setFrequency(10.0f / 44100.0f);
    float settled = 0.3f;
    for (int k = 0; k < 30000; ++k)
        coeffs.lowPass(0.3f, settled);
    float kept = settled;
    coeffs.catchUp(0.3f, kept, 1000);
    EXPECT_EQ(kept, settled);
    cSlewLimiter first;
    first.catchUp(0.5f, 100);
    EXPECT_EQ(first.fValue, 0.0f);
    EXPECT_EQ(first.fFirstCall, 1);
    cRampSmoother restarted;
    EXPECT_FALSE(restarted.catchUp(0.5f, 100));
    EXPECT_EQ(restarted.fPosition, -1);
    // A target that is not a number ends the catch-up at once.
    float nan = 0.3f;
    coeffs.catchUp(kNaN, nan, int64_t{1} << 40);
    EXPECT_TRUE(std::isnan(nan));
}

TEST(DspPrimitives, AudioPathAllocatesNothing)
{
    Model::tStorePtr store = Model::createStore(16);
    store->create("HostTempo", Model::kTypeFloat);
    cHostTempoSync sync(store);
    cLfo lfo;
    cPow2RingBuffer ring;
    ring.resize(1024);
    cSVFCoeffs svf;
    cSVFState svfState;
    cOnePoleCoeffs onePole;
    cRampSmoother ramp;
    cSlewLimiter slew;

    PevrelTest::AllocationScope scope;
    float sum = 0.0f, out = 0.0f, y1 = 0.0f;
    for (int i = 0; i < 256; ++i)
    {
        lfo.fShape = lfoShapeForIndex(i % 8, (i & 1) != 0, lfoRandomHold);
        sum += oscillatorTick(lfo);
        lfo.setPhase(static_cast<float>(i) * 0.37f);
        ring.at(i) = sum;
        svf.setFrequency(static_cast<float>(i) / 1000.0f);
        svf.setFrequencyAndQ(static_cast<float>(i + 1) / 1000.0f, 0.7f);
        sum += svfState.processLowPass(svf, 0.1f);
        onePole.setFrequency(static_cast<float>(i) / 600.0f);
        sum += onePole.lowPass(0.2f, y1);
        ramp.process(&out, static_cast<float>(i / 16));
        slew.process(&slew.fValue, out);
        ramp.catchUp(static_cast<float>(i / 8), i);
        slew.catchUp(out * 0.5f, i);
        onePole.catchUp(0.3f, y1, i * 64);
        sync.advance(64);
        sum += applyModulation(0.4f, 0.5f, 0.8f) + interpolateCubic(0.5f, 1.0f, 2.0f, 3.0f, 4.0f);
        sum += randomUniform();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}
