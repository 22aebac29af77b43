/*
 * Plays known signals through a chorus block in a source, block, output graph and compares its
 * gains, LFO state and output frames with worked values. Each test writes its settings to the
 * model, calls build to wire and prepare the graph, then runs batches of 64 frames. Tests that
 * loop over cases call SetUp again before each one, since gtest itself calls it just once per
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "EffectChainSupport.h"
#include "Effects/ChorusBlock.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.141592653589793;

class Chorus : public EffectTest::EffectChainGraph
{
protected:
    // Call this after the settings are written: prepare comes last, once source and block are
    // connected. The block is returned for its getters, and the source stays in fSource so that a
    // test can silence it later.
    std::shared_ptr<Block::cChorusBlock> build(const EffectTest::tSignal& iSignal, const std::string& iArguments = "")
    {
        set("C_Enable", 1.0f);
        fSource = signal("src", iSignal);
        auto block = effect<Block::cChorusBlock>("ch", "cChorus", iArguments, "C_");
        chain("src", "ch");
        prepare(static_cast<float>(kRate));
        return block;
    }
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

} // namespace

TEST_F(Chorus, TheMixLawIsEqualPowerOverTheVoiceCount)
{
    struct sCase
    {
        float fMix;
        float fVoices;
        float fXMod;
        float fXMod2Mix;
        // The mix once XMod has moved it. The rows fit mix + XMod x (XMod2Mix - 0.5): 0.5 + 1 x
        // (0.25 - 0.5) = 0.25, while XMod 0 leaves the mix alone.
        double fEffectiveMix;
    };
    const sCase cases[] = {
        {0.0f, 5.0f, 0.0f, 0.0f, 0.0}, {1.0f, 5.0f, 0.0f, 0.0f, 1.0},  {0.5f, 5.0f, 0.0f, 0.0f, 0.5},
        {0.3f, 1.0f, 0.0f, 0.0f, 0.3}, {0.5f, 8.0f, 1.0f, 1.0f, 1.0},  {0.5f, 3.0f, 1.0f, 0.25f, 0.25},
        {0.5f, 3.0f, 1.0f, 0.5f, 0.5},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mix " << c.fMix << " voices " << c.fVoices << " xmod " << c.fXMod);
        SetUp();
        set("C_Mix", c.fMix);
        set("C_Voices", c.fVoices);
        set("XMod", c.fXMod);
        set("C_XMod2Mix", c.fXMod2Mix);
        auto block = build(EffectTest::noiseSignal(0.5f));
        run(1);
        const double cs = std::cos(c.fEffectiveMix * kPi / 2.0);
        const double sn = std::sin(c.fEffectiveMix * kPi / 2.0);
        // Mix 0.5 with 5 voices gives cs = sn = 0.7071 and k = 1 / sqrt(4.243) = 0.4855, so both
        // gains are 0.343. The getters must report the targets: after one batch the fade checked
        // in the next test has covered only about 17 % of the way.
        const double k = 1.0 / std::sqrt(cs + c.fVoices * sn);
        EXPECT_NEAR(block->getDryGain(), cs * k, 1e-5);
        EXPECT_NEAR(block->getWetGain(), sn * k, 1e-5);
    }
}

TEST_F(Chorus, MixZeroSettlesOnTheDryInputAfterAFadeIn)
{
    set("C_Mix", 0.0f);
    build(EffectTest::stepSignal(0, 1.0f));
    const EffectTest::tFrames out = run(200);
    // The gains start from 0 and move every second sample through a 20 Hz
    // one-pole at half the rate.
    const double c = std::exp(-2.0 * kPi * 20.0 / (kRate * 0.5));
    // The input is 1 throughout, so the output is the dry gain itself. The integer n / 2 gives
    // frames 0 and 1 the same value, 1 - c = 0.0057, and frame 2 the next, 0.0113.
    for (int n : {0, 1, 2, 9, 100, 1000})
        EXPECT_NEAR(out[0][n], 1.0 - std::pow(c, n / 2 + 1), 1e-4) << n;
    EXPECT_NEAR(out[0][12799], 1.0, 1e-4);
}

TEST_F(Chorus, DepthRateAndVoiceCurves)
{
    EXPECT_NEAR(Block::cChorusBlock::depthCurve(0.5f, 441.0f), 44.1, 1e-3);  // 1 ms
    EXPECT_NEAR(Block::cChorusBlock::depthCurve(1.0f, 441.0f), 441.0, 1e-2); // 10 ms
    EXPECT_NEAR(Block::cChorusBlock::rateCurve(0.5f), 1.25, 1e-5);
    EXPECT_NEAR(Block::cChorusBlock::rateCurve(1.0f), 32.0, 1e-4);
    EXPECT_EQ(Block::cChorusBlock::rateCurve(0.0f), 0.1f);
    EXPECT_EQ(Block::cChorusBlock::rateCurve(1.1f), 0.1f); // past the pole

    struct sCase
    {
        float fVoices;
        int fExpected;
    };
    // The count rounds to the nearest whole number, a half going up, and is held to 1..8: 2.5
    // gives 3, 20 gives 8 and -3 gives 1.
    const sCase cases[] = {{0.4f, 1}, {20.0f, 8}, {2.4f, 2}, {2.5f, 3}, {-3.0f, 1}, {5.0f, 5}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fVoices);
        SetUp();
        set("C_Voices", c.fVoices);
        set("C_Depth", 1.0f);
        auto block = build(EffectTest::noiseSignal(0.5f));
        run(1);
        EXPECT_EQ(block->getVoiceCount(), c.fExpected);
        EXPECT_NEAR(block->getDepthInSamples(), 441.0, 1e-2);
        // Without alternate the voices start spread over the cycle.
        const double increment = 1.25 / kRate;
        // One batch moves each phase by 64 x 1.25 / 44100 = 0.0018, so three voices stand near
        // 0.002, 0.335 and 0.668. No rate is set here: 1.25 Hz is what the block runs at by
        // default.
        for (int i = 0; i < c.fExpected; ++i)
            EXPECT_NEAR(block->getLfo(i).fPhase, std::fmod(static_cast<double>(i) / c.fExpected + 64 * increment, 1.0),
                        1e-5);
    }
}

TEST_F(Chorus, AlternateVoicesStartInPhaseAtHalvingRates)
{
    set("C_Alternate", 1.0f);
    set("C_Rate", 1.0f);
    set("C_Voices", 8.0f);
    auto block = build(EffectTest::noiseSignal(0.5f));
    run(1);
    for (int i = 0; i < 8; ++i)
    {
        const double hz = 32.0 / (1 << i);
        EXPECT_NEAR(block->getLfo(i).fFrequency, hz, 1e-4) << i;
        EXPECT_NEAR(block->getLfo(i).fPhase, 64 * hz / kRate, 1e-5) << i;
    }
}

TEST_F(Chorus, StereoWidthZeroKeepsTheChannelsAlikeAndAWidthSpreadsThem)
{
    for (float width : {0.0f, 1.0f})
    {
        SCOPED_TRACE(width);
        SetUp();
        set("C_StereoWidth", width);
        set("C_Mix", 1.0f);
        // Both channels get the same sine, so a difference between the outputs can come only from
        // the block.
        build([](int, int iFrame) { return static_cast<float>(std::sin(iFrame * 0.05)); });
        const EffectTest::tFrames out = run(40);
        double difference = 0.0;
        for (int n = 0; n < 2560; ++n)
            difference = std::max(difference, std::fabs(static_cast<double>(out[0][n] - out[1][n])));
        if (width == 0.0f)
            EXPECT_EQ(difference, 0.0);
        else
            EXPECT_GT(difference, 0.1);
    }
}

TEST_F(Chorus, ReadDelaysStayInsideTheRingForAnyDepthAndRate)
{
    // An impulse comes out only between the shortest and longest delays
    // (13 ms -/+ 10 ms, plus the cubic's reach), never wrapped around the ring.
    const float depths[] = {0.0f, 0.5f, 1.0f, 1.125f, 1.2f, -3.0f, 1e30f};
    const float rates[] = {0.5f, 1.0f, 1.0424f, 1.05f, 1e30f, -1.0f};
    for (float depth : depths)
        for (float rate : rates)
        {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " rate " << rate);
            SetUp();
            set("C_Depth", depth);
            set("C_Rate", rate);
            set("C_Mix", 1.0f);
            set("C_Voices", 8.0f);
            build(EffectTest::impulseSignal(2000));
            const EffectTest::tFrames out = run(70);
            // The delays of 132 and 1014 samples, widened by 2 and 3, allow frames 2130 to 3017.
            // The dry impulse at 2000 lies outside, so Mix 1 has to keep it out too.
            const int earliest = 2000 + static_cast<int>(0.003 * kRate) - 2;
            const int latest = 2000 + static_cast<int>(0.023 * kRate) + 3;
            for (int n = 0; n < 4480; ++n)
            {
                ASSERT_TRUE(std::isfinite(out[0][n])) << n;
                if (n < earliest || n > latest)
                {
                    ASSERT_NEAR(out[0][n], 0.0f, 1e-6) << n;
                }
            }
        }
}

TEST_F(Chorus, SilentInputRingsOutForDepthPlusCentreThenStaysSilent)
{
    set("C_Depth", 0.5f);
    build(EffectTest::noiseSignal(0.5f));
    run(4);
    fSource->sound(0.0f, 256);
    // int(44.1 + 573.3) = 617 samples: ten more audible batches.
    int audible = 0;
    for (int b = 4; b < 20; ++b)
    {
        run(1, b * 64);
        audible += fOut.isSilent() ? 0 : 1;
        // The tail fills batches 4 to 13; batch 14 is left to the count below.
        if (b > 14)
        {
            EXPECT_TRUE(fOut.isSilent()) << b;
        }
    }
    EXPECT_EQ(audible, 10);
}

TEST_F(Chorus, SilenceBeforeTheDepthIsAppliedHasNoTail)
{
    auto block = build(EffectTest::noiseSignal(0.5f));
    fSource->fGain = 0.0f;
    run(3);
    EXPECT_TRUE(fOut.isSilent());
}
