/*
 * Checks the phaser block's stages, LFOs and ring-out behind one signal source. With the
 * modulation off, the all-pass chain is recomputed in double precision; the LFO tests instead read
 * frequency and phase from the block after it has run. Tests that step one batch at a time pass
 * run the start frame, b * 64, so that the batches follow each other without a gap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EffectChainSupport.h"
#include "Effects/PhaserBlock.h"

namespace {

class Phaser : public EffectTest::EffectChainGraph
{
protected:
    // Turns the block on and ends in prepare, so a test writes its other "P_" settings before
    // calling this.
    std::shared_ptr<Block::cPhaserBlock> build(const EffectTest::tSignal& iSignal, float iRate = 44100.0f)
    {
        set("P_Enable", 1.0f);
        fSource = signal("src", iSignal);
        auto block = effect<Block::cPhaserBlock>("ph", "cPhaser", "", "P_");
        chain("src", "ph");
        prepare(iRate);
        return block;
    }
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

// Wraps negative values into [0, 1) as well: -0.75 gives 0.25, where std::fmod would keep the
// sign.
double frac(double iValue)
{
    return iValue - std::floor(iValue);
}

} // namespace

TEST_F(Phaser, TheStageCountFollowsTheRateUpToTheCap)
{
    struct sCase
    {
        float fStages;
        float fRate;
        int fExpected;
    };
    // 20 stages at 96 kHz scale to 20 * 96000 / 44100 = 43.5 and become 44; 60 would need 131 and
    // stop at the cap of 104. One stage at 22050 Hz scales to 0.5 and is held at the least count,
    // 1.
    const sCase cases[] = {{20.0f, 44100.0f, 20}, {20.0f, 96000.0f, 44}, {60.0f, 96000.0f, 104},
                           {200.0f, 44100.0f, 104}, {0.3f, 44100.0f, 1},  {-5.0f, 48000.0f, 1},
                           {1.0f, 22050.0f, 1}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fStages << " stages at " << c.fRate);
        SetUp();
        set("P_Stages", c.fStages);
        auto block = build(EffectTest::noiseSignal(0.5f), c.fRate);
        // The count is settled while rendering, not in prepare, so it still reads -1 here.
        EXPECT_EQ(block->getActiveStages(), -1);
        const EffectTest::tFrames out = run(4);
        EXPECT_EQ(block->getActiveStages(), c.fExpected);
        for (float v : out[0])
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(Phaser, LevelZeroIsDryAndLevelOneIsTheAllPassChainScaled)
{
    for (float level : {0.0f, 1.0f})
    {
        SCOPED_TRACE(level);
        SetUp();
        set("P_Level", level);
        set("P_ModDepth", 0.0f);  // a fixed coefficient
        set("P_Feedback", 0.0f);  // clamped to 0.01
        set("P_Stages", 20.0f);
        const EffectTest::tFrames out = [&] {
            build(EffectTest::noiseSignal(0.5f));
            return run(20);
        }();
        // The chain of each channel in double precision from its formulas.
        const double fb = 0.01;
        // For 20 stages base is 0.528, which makes the coefficient a 0.309.
        const double base = std::max(0.33 * 32.0 / 20.0, 0.01);
        const double a = (1.0 - base) / (1.0 + base);
        const double limit = 0.33 + 1.5;
        const double k = std::pow(1.0 + level * fb, -0.2);
        for (int ch = 0; ch < 2; ++ch)
        {
            // One input and one output memory for each stage, started anew for each channel
            // because the channels share no state.
            std::vector<double> x1(20, 0.0);
            std::vector<double> y1(20, 0.0);
            double feedback = 0.0;
            for (int n = 0; n < 1280; ++n)
            {
                const double x = fSource->sample(ch, n);
                // feedback is the last stage's output from the frame before, so the loop holds a
                // delay of one sample. The clamp keeps what enters the chain within 1.83 either
                // way.
                double v = std::clamp(x + fb * feedback, -limit, limit);
                for (int s = 0; s < 20; ++s)
                {
                    // A first-order all-pass step. It reads the stage's previous input and output,
                    // so x1 and y1 may be replaced only after y is formed, and x1 must take v
                    // before v becomes the next stage's input.
                    const double y = (v - y1[s]) * a + x1[s];
                    x1[s] = v;
                    v = y1[s] = y;
                }
                feedback = v;
                const double expected = level == 0.0f ? x : v * k;
                ASSERT_NEAR(out[ch][n], expected, 2e-4) << "channel " << ch << " frame " << n;
            }
        }
    }
}

TEST_F(Phaser, StereoLfosAreOffsetByShape)
{
    struct sCase
    {
        int fShape;
        float fOffset;
        float fRateFactor;
    };
    // Offsets by the index rule: a quarter cycle below index 3 and at 5, else half.
    const sCase cases[] = {{0, 0.25f, 1.0f}, {1, 0.25f, 1.0f}, {2, 0.25f, 0.5f}, {3, 0.5f, 0.5f},
                           {4, 0.5f, 0.5f},  {5, 0.25f, 1.0f}, {6, 0.5f, 1.0f}, {7, 0.5f, 1.0f}};
    const double hz = 12.0 * (0.075 * 0.5) / (1.0 - 0.85 * 0.5 - 0.075); // 0.9 Hz
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fShape);
        SetUp();
        set("P_ModShape", static_cast<float>(c.fShape));
        auto block = build(EffectTest::noiseSignal(0.5f));
        run(1);
        EXPECT_NEAR(block->getLfo(0).fFrequency, hz * c.fRateFactor, 1e-5);
        // The offset has to survive the batch that has just run. The plain difference turns
        // negative when the second phase has wrapped, hence frac below.
        const float ahead = block->getLfo(1).fPhase - block->getLfo(0).fPhase;
        EXPECT_NEAR(frac(ahead), c.fOffset, 1e-5);
    }
}

TEST_F(Phaser, ASyncedLfoIsLockedToTheBarPosition)
{
    set("HostTempo", 120.0f);
    set("HostPositionBeat", 1.0f); // a quarter bar in
    set("HostPositionFrac", 0.0f);
    set("P_TempoSync", 1.0f);
    set("P_ModRate", 1.0f); // one cycle per bar
    set("P_ModStereo", 0.0f);
    auto block = build(EffectTest::noiseSignal(0.5f));
    for (int b = 0; b < 10; ++b)
    {
        run(1, b * 64);
        // At 120 beats a minute a bar of four beats lasts 2 s, so one cycle per bar is 0.5 Hz.
        EXPECT_NEAR(block->getLfo(0).fFrequency, 0.5, 1e-6);
        // Set from the bar position at the batch start, then run 64 samples.
        EXPECT_NEAR(block->getLfo(0).fPhase, frac(0.25 + (b + 1) * 64 * 0.5 / 44100.0), 1e-5) << b;
    }
    // A host jump re-locks the phase at the next batch.
    set("HostPositionBeat", 2.0f);
    run(1, 640);
    // Beat 2 is half a bar, so the phase is one batch past 0.5 and the ten batches before the jump
    // leave no trace in it.
    EXPECT_NEAR(block->getLfo(0).fPhase, frac(0.5 + 64 * 0.5 / 44100.0), 1e-5);
}

// The stages ring out over silence for as long as the feedback keeps them
// sounding: they used to stop after the samples the stages delay (7 here),
// cutting a tail still at -10 dB.
TEST_F(Phaser, SilenceRingsOutWhileTheFeedbackSoundsAndSilenceBeforeAnyStageStaysSilent)
{
    auto block = build(EffectTest::noiseSignal(0.5f));
    fSource->fGain = 0.0f;
    run(3);
    EXPECT_TRUE(fOut.isSilent());
    // Silent batches before the first sound must not start the stages, so the count is still
    // unset.
    EXPECT_EQ(block->getActiveStages(), -1);

    fSource->sound(1.0f, 192);
    run(4, 192);
    EXPECT_FALSE(fOut.isSilent());
    // Frame 448 is 7 * 64, the end of the four sounding batches, and the loop goes on from there
    // at b = 7.
    fSource->sound(0.0f, 448);
    int audible = 0;
    float lastPeak = 0.0f;
    for (int b = 7; b < 1000; ++b)
    {
        const EffectTest::tFrames out = run(1, b * 64);
        // The loop's limit of 1000 batches stops a tail that never dies; the check for silence
        // after the loop then fails.
        if (fOut.isSilent())
            break;
        EXPECT_EQ(fOut.getGain(), 1.0f);
        ++audible;
        // Reset for each batch, so after the loop it holds the peak of the last sounding batch
        // alone, the level at which the tail was let go.
        lastPeak = 0.0f;
        for (const std::vector<float>& channel : out)
            for (float v : channel)
                lastPeak = std::max(lastPeak, std::fabs(v));
    }
    // Proves that a tail was measured at all: without one, lastPeak would still be 0 and the last
    // check would pass for nothing.
    EXPECT_GT(audible, 2);
    EXPECT_TRUE(fOut.isSilent());
    EXPECT_LE(lastPeak, Block::kRingOutLevel);
}
