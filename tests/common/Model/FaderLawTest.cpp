/*
 * Checks the two fader curves and the pan and width matrix against values worked out by hand.
 * Gains are turned back into decibels so that they can be compared with the curves' formulas
 * directly.
 */
#include "Model/FaderLaw.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A gain of zero would give minus infinity, so the silent cases compare the gain itself.
double decibels(float iGain) { return 20.0 * std::log10(static_cast<double>(iGain)); }

// The points lie on 25x - 24 - 1/x dB: at 0.5 that is 12.5 - 24 - 2 = -13.5.
TEST(FaderLaw, ReferencePoints)
{
    EXPECT_FLOAT_EQ(FaderToGain(1.0f), 1.0f);
    EXPECT_NEAR(decibels(FaderToGain(0.5f)), -13.5, 1e-4);
    EXPECT_NEAR(decibels(FaderToGain(0.25f)), -21.75, 1e-4);
}

TEST(FaderLaw, SilentBelowThreshold)
{
    EXPECT_EQ(FaderToGain(0.019f), 0.0f);
    EXPECT_EQ(FaderToGain(0.0f), 0.0f);
    EXPECT_EQ(FaderToGain(-3.0f), 0.0f);
    // The threshold itself still sounds, at about -73.5 dB.
    EXPECT_GT(FaderToGain(0.02f), 0.0f);
}

TEST(FaderLaw, NoUpperClamp)
{
    // 25·2 - 24 - 0.5 = 25.5 dB
    EXPECT_NEAR(decibels(FaderToGain(2.0f)), 25.5, 1e-4);
}

TEST(FaderLaw, BoostLawAgainstItsFormula)
{
    struct sBoostCase
    {
        float fPosition;
        double fDecibels;
    };
    // 18x - 7 - 1/x dB: 0 dB at the middle, +10 dB at the top, no clamp above.
    const sBoostCase cases[] = {{0.5f, 0.0}, {1.0f, 10.0}, {0.25f, -6.5}, {0.1f, -15.2}, {2.0f, 28.5}};
    for (const sBoostCase& c : cases)
    {
        SCOPED_TRACE(c.fPosition);
        EXPECT_NEAR(decibels(FaderToGainBoost(c.fPosition)), c.fDecibels, 1e-4);
    }
    EXPECT_EQ(FaderToGainBoost(0.0049f), 0.0f);
    EXPECT_EQ(FaderToGainBoost(-1.0f), 0.0f);
    EXPECT_GT(FaderToGainBoost(0.005f), 0.0f);
}

} // namespace

// Entries 0 and 2 are the first input's share in the two outputs, entries 1 and 3 the second's. An
// input in the middle gets 0.75 in both. At pan -1 no width is left, so both inputs go wholly to
// the first output.
TEST(PanWidthMatrix, IdentityMonoSumSwapAndLimitedWidth)
{
    struct sCase
    {
        float fPan;
        float fWidth;
        float fMatrix[4];
    };
    const sCase cases[] = {
        {0.0f, 1.0f, {1.0f, 0.0f, 0.0f, 1.0f}},
        {0.0f, 0.0f, {0.75f, 0.75f, 0.75f, 0.75f}},
        {0.0f, -1.0f, {0.0f, 1.0f, 1.0f, 0.0f}},
        // At pan 0.5 the width reaches 0.5 at most: the inputs sit at 0 and 1.
        {0.5f, 1.0f, {0.75f, 0.0f, 0.75f, 1.0f}},
        {-1.0f, 0.7f, {1.0f, 1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fPan << " " << c.fWidth);
        float m[4];
        CalcPanWidthMatrix(c.fPan, c.fWidth, m);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(m[i], c.fMatrix[i], 1e-6f) << i;
    }
}
