/*
 * Runs the saturating limiter on blocks of constant level and compares its output with a reference
 * curve in double, then follows its meter through decay, bypass, extreme settings and huge
 * samples. The threshold is set before Prepare wherever sound should pass, since a plug without
 * one is silent. The last test goes through a parsed chain instead, to see the meter published as
 * feedback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "LogUtils/KWException.h"

#include "PlugChain/SaturatingLimiterPlug.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::table;

using PlugChainTest::sBlock;

namespace {


/// The clipper curve in double for an input at threshold 0 dB.
double limiterCurve(double iX)
{
    // Inputs beyond about 1.379 are held at 1, where the curve gives 1.54 - 0.54 = 1. An input of
    // 1 gives g = 0.725 and about 0.911.
    const double g = std::clamp(iX * 0.72538453, -1.0, 1.0);
    return 1.54 * g - 0.54 * g * g * g;
}

} // namespace

TEST(SaturatingLimiter, CurveAtTheThreshold)
{
    struct sCase
    {
        float fThreshold;
        float fInput;
    };
    // The inputs cover the nearly straight part, the bend and the clipped range, with both signs,
    // and a lowered threshold on either side of clipping.
    const sCase cases[] = {{0.0f, 0.01f}, {0.0f, 1.0f}, {0.0f, 2.0f}, {0.0f, -3.0f}, {-6.0f, 0.3f}, {-6.0f, 5.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fThreshold << " dB, " << c.fInput);
        cAESaturatingLimiter plug;
        plug.SetParam(0, c.fThreshold);
        plug.Prepare(44100.0f, 64, false);
        sBlock l;
        l.fill(c.fInput);
        bool silent = false;
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
        const double out = std::pow(10.0, c.fThreshold / 20.0);
        // The threshold scales the curve on both sides: at -6 dB out is about 0.501, so an input
        // of 5 is far into clipping and comes out at about 0.501.
        EXPECT_NEAR(l.fSamples[5], limiterCurve(c.fInput / out) * out, 1e-5);
        // The curve peaks just before the clamp, at g = 0.975, with about 1.0010, so the bound
        // lies slightly above the threshold.
        EXPECT_LE(std::fabs(l.fSamples[5]), 1.0011 * out);
    }
}

TEST(SaturatingLimiter, WithoutAThresholdItIsSilent)
{
    cAESaturatingLimiter plug;
    plug.Prepare(44100.0f, 64, true);
    sBlock l;
    l.fill(0.5f);
    bool silent = false;
    plug.Process(64, false, silent, l.fSamples, l.fSamples);
    EXPECT_EQ(l.fSamples[0], 0.0f);
}

TEST(SaturatingLimiter, MeterDecaysTwentyFourDbInTheDisplayTime)
{
    cAESaturatingLimiter plug;
    plug.SetParam(0, -6.0f);
    plug.Prepare(44100.0f, 64, false);
    sBlock l;
    bool silent = false;
    for (int b = 0; b < 50; ++b)
    {
        l.fill(4.0f);
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
    }
    const float loud = plug.GetMeter(0);
    // 22050 samples of silence: 344.5 blocks.
    silent = true;
    l.fill(0.0f);
    for (int b = 0; b < 344; ++b)
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
    // 344 blocks are 22016 of the 22050 frames, so about 23.96 dB of the 24 are expected. The fall
    // is linear in decibels.
    EXPECT_NEAR(loud - plug.GetMeter(0), 24.0f * 344 * 64 / 22050.0f, 0.1f);
    EXPECT_TRUE(silent);
    // A bypassed block drops the meter to its floor at once instead of letting it decay.
    plug.Process(64, true, silent, l.fSamples, l.fSamples);
    EXPECT_FLOAT_EQ(plug.GetMeter(0), -250.0f);
}

TEST(SaturatingLimiter, NoFiniteValueLetsTheMeterGrow)
{
    cAESaturatingLimiter plug;
    // As a plain power of ten this would overflow a float, and the opposite sign would do the same
    // to the inverse gain, so both ends are tried.
    plug.SetParam(0, 3e38f);
    EXPECT_TRUE(std::isfinite(plug.getOutGain()));
    plug.SetParam(0, -3e38f);
    EXPECT_TRUE(std::isfinite(plug.getInGain()));
    plug.SetParam(1, -500.0f);
    plug.Prepare(44100.0f, 64, false);
    sBlock l;
    bool silent = false;
    // Growth in the meter would build up from block to block, so one block would not be enough to
    // show it.
    for (int b = 0; b < 100; ++b)
    {
        l.fill(1.0f);
        plug.Process(64, false, silent, l.fSamples, l.fSamples);
    }
    EXPECT_TRUE(std::isfinite(plug.GetMeter(0)));
}

TEST(SaturatingLimiter, TheMeterForgetsAHugeSampleInItsDisplayTime)
{
    // A finite sample far beyond full scale squares to infinity in the
    // meter's energy, which then reads infinity for good. The meter takes
    // the loudest level a plug keeps at most and lets that fall as any
    // peak does: two seconds of a tone later it reads what the tone alone
    // gives.
    struct sHugeMeterCase
    {
        float fValue;
        bool fStereo;
        int fFrame;
    };
    const sHugeMeterCase cases[] = {
        {1e20f, false, 0}, {-1e30f, true, 37}, {FLT_MAX, false, 63}, {-FLT_MAX, true, 64 * 5 + 1},
    };
    constexpr int kBlocks = 1378; // 2 s at 44.1 kHz
    for (const sHugeMeterCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fValue << (c.fStereo ? " stereo" : " mono") << " at " << c.fFrame);
        float meters[2] = {};
        // The first pass plays the tone alone and gives the reference; the second adds the one
        // huge sample.
        for (int hit = 0; hit < 2; ++hit)
        {
            cAESaturatingLimiter plug;
            plug.SetParam(0, -6.0f);
            plug.Prepare(44100.0f, 64, c.fStereo);
            sBlock l;
            sBlock r;
            bool silent = false;
            for (int b = 0; b < kBlocks; ++b)
            {
                l.fill(0.5f);
                r.fill(-0.5f);
                if (hit == 1 && b == c.fFrame / 64)
                    (c.fStereo ? r : l).fSamples[c.fFrame % 64] = c.fValue;
                plug.Process(64, false, silent, l.fSamples, c.fStereo ? r.fSamples : l.fSamples);
            }
            meters[hit] = plug.GetMeter(0);
        }
        EXPECT_TRUE(std::isfinite(meters[1]));
        EXPECT_NEAR(meters[1], meters[0], 0.01f);
    }
}

TEST(SaturatingLimiter, FeedbackRowsPublishTheMeter)
{
    PlugChainTest::sModel model;
    // The name GR is published under the plug's prefix as P.GR, while the caret places GlobalGR at
    // the top level without it.
    auto chain = model.parse(table({{"satLimit", "threshold", "-6"}, {"-", "<0", "GR", "-60", "0"},
                                    {"-", "<0", "^GlobalGR"}}));
    EXPECT_TRUE(model.has("P.GR"));
    EXPECT_EQ(model.get("P.GR.AudioToGui"), 1.0f);
    EXPECT_TRUE(model.has("GlobalGR.AudioToGui"));
    ASSERT_EQ(chain->GetNumFeedbacks(), 2);
    // Both start at -1 so that a GetFeedback that wrote nothing would be noticed. No block has run
    // yet, so the meter's value is still 0.
    int32_t id = -1;
    float value = -1.0f;
    chain->GetFeedback(0, id, value);
    EXPECT_EQ(id, model.fStore->nameToId("P.GR"));
    EXPECT_EQ(value, 0.0f);
    // Asking for output 1 is refused while the table is parsed, not later when the chain runs.
    EXPECT_THROW(model.parse(table({{"satLimit", "<1", "GR"}})), xKWFormatException);
}
