#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "PlugChainTestSupport.h"
#include "PlugChain/GainPlugs.h"

using PlugChainTest::sBlock;

namespace {


} // namespace

TEST(GainPlug, UnityNeverTouchesTheBuffersAndZeroTurnsSilent)
{
    cAEGainPlug plug;
    plug.Prepare(48000.0f, 64, true);
    sBlock left;
    left.fill(std::numeric_limits<float>::quiet_NaN());
    bool silent = false;
    plug.Process(64, false, silent, left.fSamples, left.fSamples);
    EXPECT_TRUE(std::isnan(left.fSamples[3]));

    plug.SetParam(0, 0.0f);
    left.fill(0.5f);
    int blocks = 0;
    while (!silent && blocks < 10000)
    {
        plug.Process(64, false, silent, left.fSamples, left.fSamples);
        ++blocks;
    }
    EXPECT_TRUE(silent);
    EXPECT_EQ(left.fSamples[63], 0.0f);
    EXPECT_GT(blocks, 10);
}

TEST(GainPlug, AChangeGlidesMonotonicallyWithoutSteps)
{
    cAEGainPlug plug;
    plug.Prepare(44100.0f, 64, true);
    plug.SetParam(1, -6.0f);
    const float target = std::exp(2.3025851f * -6.0f * 0.05f);
    const float groupCoef = 1.0f - std::exp(-6.2831855f * 40.0f / 44100.0f);
    float previous = 1.0f;
    for (int b = 0; b < 200; ++b)
    {
        sBlock left;
        sBlock right;
        left.fill(1.0f);
        right.fill(-1.0f);
        bool silent = false;
        plug.Process(64, false, silent, left.fSamples, right.fSamples);
        for (int k = 0; k < 64; ++k)
        {
            const float g = left.fSamples[k];
            ASSERT_EQ(right.fSamples[k], -g);
            ASSERT_LE(g, previous + 1e-7f);
            ASSERT_GE(g, target - 1e-6f);
            // At most a quarter of a group step per frame, or the final snap
            // of less than 1e-4.
            ASSERT_LE(previous - g, std::max(0.25f * (previous - target) * groupCoef * 1.01f, 1e-4f));
            previous = g;
        }
    }
    EXPECT_FLOAT_EQ(previous, target);
}

// Over a silent input or bypassed no one hears the gain: it takes a new
// target at once (it used to glide a block step per block, and a sound
// after a pause came in short of the gain set in it), and so does the first
// block heard after such a block. Prepare snaps too.
TEST(GainPlug, SilentOrBypassedBlocksTakeTheTargetAtOnceAndPrepareSnaps)
{
    cAEGainPlug plug;
    plug.Prepare(48000.0f, 64, true);
    plug.SetParam(0, 0.5f);
    sBlock left;
    left.fill(0.0f);
    bool silent = true;
    plug.Process(64, false, silent, left.fSamples, left.fSamples);
    EXPECT_EQ(plug.stage().fCurrent, 0.5f);
    EXPECT_TRUE(silent);
    plug.SetParam(0, 0.25f);
    left.fill(1.0f);
    silent = false;
    plug.Process(64, true, silent, left.fSamples, left.fSamples);
    EXPECT_EQ(plug.stage().fCurrent, 0.25f);
    EXPECT_EQ(left.fSamples[0], 1.0f) << "bypassed, the buffer passes";
    plug.SetParam(0, 2.0f);
    plug.Process(64, false, silent, left.fSamples, left.fSamples);
    EXPECT_EQ(left.fSamples[0], 2.0f) << "the first block heard after a bypass";
    plug.SetParam(0, 0.5f);
    plug.Prepare(48000.0f, 64, true);
    EXPECT_EQ(plug.stage().fCurrent, 0.5f);
}

TEST(GainPlug, NoFiniteValueOverflowsTheTarget)
{
    cAEGainPlug plug;
    for (float db : {1e6f, 3e38f})
    {
        plug.SetParam(1, db);
        EXPECT_TRUE(std::isfinite(plug.stage().fTarget));
    }
    plug.SetParam(0, 0.0f);
    EXPECT_EQ(plug.stage().fTarget, 0.0f);
    plug.SetParam(0, std::numeric_limits<float>::infinity());
    EXPECT_EQ(plug.stage().fTarget, 0.0f);
}

TEST(KWGainPlug, LevelFromXNAndK)
{
    cAEKWGainPlug plug;
    plug.Prepare(48000.0f, 64, true);
    EXPECT_EQ(plug.stage().fTarget, 0.0f);
    std::string text;
    EXPECT_TRUE(plug.GetParamText(0, 0.0f, text));
    EXPECT_EQ(text, "-oo");
    EXPECT_FALSE(plug.GetParamText(1, 0.0f, text));

    plug.SetParam(0, 1.0f);
    sBlock left;
    left.fill(1.0f);
    bool silent = false;
    plug.Process(64, false, silent, left.fSamples, left.fSamples);
    EXPECT_NEAR(plug.stage().fTarget, std::pow(10.0f, -1.0f / 20.0f), 1e-6f);
    EXPECT_TRUE(plug.GetParamText(0, 0.5f, text));
    EXPECT_EQ(text, "-2.00");

    // Below -250 dB is silence; far above stays finite.
    plug.SetParam(2, -300.0f);
    plug.Process(64, false, silent, left.fSamples, left.fSamples);
    EXPECT_EQ(plug.stage().fTarget, 0.0f);
    plug.SetParam(2, 10000.0f);
    plug.Process(64, false, silent, left.fSamples, left.fSamples);
    EXPECT_TRUE(std::isfinite(plug.stage().fTarget));
}
