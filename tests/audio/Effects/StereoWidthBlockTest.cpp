/*
 * Checks a stereo width effect by running noise through a one-effect chain and comparing the
 * output with a mid/side matrix worked out here in double precision. The fixture builds source,
 * block and chain and keeps the source, so that a test can ask it for the input at a given frame.
 * The first settings go in before build(), and later runs name the frame they start from, which
 * continues the same stream. Steady gains, the ramp inside a batch, the slew between batches and
 * the pass-through cases are covered in turn.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "EffectChainSupport.h"
#include "Effects/StereoWidthBlock.h"

namespace {

class StereoWidth : public EffectTest::EffectChainGraph
{
protected:
    std::shared_ptr<Block::cStereoWidthBlock> build(const std::string& iArguments = "", float iSourceGain = 1.0f)
    {
        fSource = signal("src", EffectTest::noiseSignal(0.5f));
        fSource->fGain = iSourceGain;
        auto block = effect<Block::cStereoWidthBlock>("w", "cStereoWidth", iArguments, "W_");
        chain("src", "w");
        prepare(44100.0f);
        return block;
    }
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

// Mid and side gains straight from the width law, in double precision.
void expectedGains(double iWidth, double& oMid, double& oSide)
{
    // From the centre up, mid falls and side rises by the same number of decibels around -6 dB.
    // Width 0.75 gives b = 3, so mid is 10^(-9/20), about 0.355, and side 10^(-3/20), about 0.708.
    // The centre belongs to this branch and gives about 0.501 for both, not 0.5.
    if (iWidth >= 0.5)
    {
        const double b = (iWidth - 0.5) * 12.0;
        oMid = std::pow(10.0, (-6.0 - b) / 20.0);
        oSide = std::pow(10.0, (b - 6.0) / 20.0);
    }
    else
    {
        oSide = iWidth;
        oMid = 0.5;
    }
}

struct sMatrixCase
{
    float fWidth;
    float fSourceGain;
};

const sMatrixCase kMatrixCases[] = {
    {0.0f, 1.0f}, {0.2f, 1.0f}, {0.49f, 1.0f}, {0.75f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.5f}, {0.3f, -2.0f},
};

} // namespace

TEST_F(StereoWidth, SteadyBatchesApplyTheMidSideMatrixOfTheWidth)
{
    for (const sMatrixCase& c : kMatrixCases)
    {
        SCOPED_TRACE(testing::Message() << "width " << c.fWidth << " gain " << c.fSourceGain);
        SetUp();
        set("W_Width", c.fWidth);
        build("", c.fSourceGain);
        const EffectTest::tFrames out = run(3);
        double mid = 0.0;
        double side = 0.0;
        expectedGains(c.fWidth, mid, side);
        // The first batch ramps from the construction gains; later ones are steady.
        for (int n = 64; n < 192; ++n)
        {
            const double l = c.fSourceGain * fSource->sample(0, n);
            const double r = c.fSourceGain * fSource->sample(1, n);
            EXPECT_NEAR(out[0][n], (mid + side) * l + (mid - side) * r, 1e-5);
            EXPECT_NEAR(out[1][n], (mid - side) * l + (mid + side) * r, 1e-5);
        }
    }
}

TEST_F(StereoWidth, GainsRampFromThePreviousBatchAndLandOnTheLastFrame)
{
    set("W_Width", 0.0f);
    build();
    const EffectTest::tFrames out = run(1);
    // From mid 0.5 / side 0.5 towards mid 0.5 / side 0.
    for (int i : {0, 31, 63})
    {
        // Frame 0 has already taken one of the 64 steps, so its side gain is 63/128, about 0.492,
        // and frame 63 lands on 0 exactly.
        const double side = 0.0 + (63 - i) * (0.5 - 0.0) / 64.0;
        const double l = fSource->sample(0, i);
        const double r = fSource->sample(1, i);
        EXPECT_NEAR(out[0][i], (0.5 + side) * l + (0.5 - side) * r, 1e-5) << i;
    }
}

TEST_F(StereoWidth, TheCentrePassesUntouchedAndAReturnToItIsProcessedOnce)
{
    set("W_Width", 0.5f);
    auto block = build();
    EffectTest::tFrames out = run(2);
    for (int n = 0; n < 128; ++n)
    {
        // Exact equality needs the matrix to be skipped: at width 0.5 it would scale the signal by
        // 2 x 10^-0.3, about 1.0024.
        EXPECT_EQ(out[0][n], fSource->sample(0, n));
        EXPECT_EQ(out[1][n], fSource->sample(1, n));
    }
    set("W_Width", 0.52f);
    // A move of 0.02 is less than one batch may slew, so a single batch gets there and a single
    // batch gets back.
    run(1, 128);
    set("W_Width", 0.5f);
    out = run(2, 192);
    // Arriving at 0.5: mid = side = 10^-0.3 at the last frame, so L' = 2 x 10^-0.3 x L.
    EXPECT_NEAR(out[0][63], 2.0 * std::pow(10.0, -0.3) * fSource->sample(0, 192 + 63), 1e-5);
    for (int n = 64; n < 128; ++n)
        EXPECT_EQ(out[0][n], fSource->sample(0, 192 + n));
    EXPECT_EQ(block->getSlewedWidth(), 0.5f);
}

TEST_F(StereoWidth, TheWidthSlewsAcrossTheRangeInThirtyBatchesAt44100)
{
    set("W_Width", 0.0f);
    auto block = build();
    run(1);
    EXPECT_EQ(block->getSlewedWidth(), 0.0f); // the first call jumps
    set("W_Width", 1.0f);
    float previous = 0.0f;
    for (int b = 1; b <= 30; ++b)
    {
        run(1, b * 64);
        const float w = block->getSlewedWidth();
        // 29 steps of 0.0345 could just cover the range, so the bound fits steps of about 1/30
        // while the check below rules out an early arrival.
        EXPECT_LE(w - previous, 0.0345f) << b;
        EXPECT_GT(w, previous) << b;
        if (b < 30)
        {
            EXPECT_LT(w, 1.0f) << b;
        }
        previous = w;
    }
    EXPECT_EQ(previous, 1.0f);
}

TEST_F(StereoWidth, MonoBlocksAndEnableZeroPassTheInput)
{
    // Width 1 would change the sound, so the pass-through must come from the mono argument in one
    // case and from W_Enable at 0 in the other.
    for (const char* arguments : {"mono", ""})
    {
        SCOPED_TRACE(arguments);
        SetUp();
        set("W_Width", 1.0f);
        set("W_Enable", arguments[0] == 0 ? 0.0f : 1.0f);
        build(arguments);
        const EffectTest::tFrames out = run(2);
        for (int n = 0; n < 128; ++n)
            EXPECT_EQ(out[0][n], fSource->sample(0, n));
    }
}
