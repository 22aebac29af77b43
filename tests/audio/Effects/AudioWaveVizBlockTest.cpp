/*
 * Runs an audio block that passes sound through while condensing it into a history of points, and
 * checks what it publishes under names in the graph. The tests build a chain around a chosen
 * signal, run it in batches of 64 frames, then read the write position, the slots and the tick
 * back by name. A changed position is the sign that a point was pushed. Values set before the
 * build still hold after it, so a test may set them on either side.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EffectTestSupport.h"
#include "Effects/AudioWaveVizBlock.h"

using EffectTest::EffectGraph;

namespace {

class AudioWaveViz : public EffectGraph
{
protected:
    std::shared_ptr<Block::cAudioWaveVizBlock> build(const EffectTest::tSignal& iSignal,
                                                     const std::string& iArguments = "")
    {
        auto block = chain<Block::cAudioWaveVizBlock>("cAudioWaveViz", iArguments, iSignal, 2, 4096, "V_");
        prepare(44100.0f);
        return block;
    }
    // Slots are numbered from 1 while the position counts from 0, hence the + 1 wherever the
    // newest point is read.
    float slot(int iSlot) { return get("V_AudioVizHistory_" + std::to_string(iSlot)); }
    float position() { return get("V_AudioVizHistory"); }
};

// The expected point is the level's magnitude times the gain, held to 0..1 when the limit is on:
// level 1 with gain 2 gives 2 unlimited and 1 limited, and gain -1 gives 0 limited.
struct sPointCase
{
    float fLimit;
    float fGain;
    double fLevel;
    double fExpected;
};

} // namespace

TEST_F(AudioWaveViz, DefaultsGiveOnePointEveryEightBatchesIntoThreeHundredSlots)
{
    auto block = build(EffectTest::sine(0.01, 0.5));
    EXPECT_EQ(block->getIntervalFrames(), 512);
    EXPECT_EQ(block->getSize(), 300);
    EXPECT_TRUE(has("V_AudioVizHistory_300"));
    EXPECT_FALSE(has("V_AudioVizHistory_301"));
    const float start = position();
    // Seven batches are 448 frames, one batch short of the interval, so the tick moves but the
    // position must not.
    run(7);
    EXPECT_EQ(position(), start);
    EXPECT_FLOAT_EQ(get("V_NonSilenceTick"), 7.0f);
    run(1);
    EXPECT_NE(position(), start);
    // 512 frames of a 0.01-cycle sine reach its peak; the audio passes unchanged.
    EXPECT_NEAR(slot(static_cast<int>(position()) + 1), 0.5, 1e-3);
    for (int k = 0; k < 8 * 64; k += 37)
        EXPECT_FLOAT_EQ(fOutput[0][k], EffectTest::sine(0.01, 0.5)(0, k));
}

TEST_F(AudioWaveViz, PointsFollowGainOutputAndLimitEnable)
{
    const sPointCase cases[] = {
        {0.0f, 2.0f, 1.0, 2.0}, {1.0f, 2.0f, 1.0, 1.0}, {1.0f, -1.0f, 1.0, 0.0}, {0.0f, -1.0f, 0.5, -0.5},
        {0.0f, 1.0f, 0.25, 0.25},
    };
    for (const sPointCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "limit " << c.fLimit << " gain " << c.fGain);
        restart();
        set("V_LimitEnable", c.fLimit);
        set("V_GainOutput", c.fGain);
        // The input is negative to show that the magnitude is taken before the gain: -0.5 with
        // gain -1 must give -0.5, not 0.5.
        build(EffectTest::constant(-c.fLevel));
        run(8);
        EXPECT_NEAR(slot(static_cast<int>(position()) + 1), c.fExpected, 1e-6);
    }
}

TEST_F(AudioWaveViz, ResetTriggerClearsEverySlotAndCountsOnce)
{
    build(EffectTest::constant(0.7));
    run(8 * 5);
    const float before = position();
    const float tick = get("V_NonSilenceTick");
    set("V_ResetVizVectorTrig", 1.0f);
    fStore->sendNotifications(fFirst);
    fStore->sendNotifications(fFirst); // the trigger's own return to 0 does nothing
    EXPECT_EQ(get("V_ResetVizVectorTrig"), 0.0f);
    EXPECT_EQ(position(), before);
    EXPECT_EQ(get("V_NonSilenceTick"), tick + 1.0f);
    for (int i = 1; i <= 300; ++i)
        ASSERT_EQ(slot(i), 0.0f) << i;
}

TEST_F(AudioWaveViz, ChangingTheIntervalRestartsIt)
{
    auto block = build(EffectTest::constant(0.3));
    // These 320 frames are below 512 but already above the coming 256, so a count that survived
    // the change would push a point in the very next batch.
    run(5);
    const float start = position();
    set("V_AudioVizHistoryMsPP", 5.804989f); // 256 frames at 44100 Hz
    run(3);
    EXPECT_EQ(block->getIntervalFrames(), 256);
    EXPECT_EQ(position(), start); // the five counted batches were dropped
    run(1);
    EXPECT_NE(position(), start);
}

TEST_F(AudioWaveViz, SilenceAndDisableNeitherCountNorAdvance)
{
    build(EffectTest::constant(0.3));
    // Four batches before the silence and three after it make seven, so the next one completes the
    // interval.
    run(4);
    sound(0.0f);
    run(20);
    EXPECT_FLOAT_EQ(get("V_NonSilenceTick"), 4.0f);
    const float start = position();
    sound(1.0f);
    run(3);
    EXPECT_EQ(position(), start);
    run(1); // the interval resumes where the silence paused it
    EXPECT_NE(position(), start);
    set("V_Enable", 0.4f);
    const float tick = get("V_NonSilenceTick");
    run(16);
    EXPECT_EQ(get("V_NonSilenceTick"), tick);
}

TEST_F(AudioWaveViz, ArgumentsSetTheHistorySize)
{
    auto block = build(EffectTest::constant(0.3), "600");
    EXPECT_EQ(block->getSize(), 600);
    EXPECT_TRUE(has("V_AudioVizHistory_600"));
    // Text without a number gives no slots, and a number too large for 64 bits is held at 1048576.
    EXPECT_EQ(Block::cAudioWaveVizBlock::sizeOfArguments("mono"), 0);
    EXPECT_EQ(Block::cAudioWaveVizBlock::sizeOfArguments("99999999999999999999"), 1 << 20);
}

TEST_F(AudioWaveViz, AHistoryWithoutSlotsPassesAudioAndPushesNothing)
{
    auto block = build(EffectTest::constant(0.3), "mono");
    EXPECT_EQ(block->getSize(), 0);
    // At the default interval this spans four points, so pushing into an empty history is really
    // attempted, as is clearing it below.
    run(32);
    set("V_ResetVizVectorTrig", 1.0f);
    fStore->sendNotifications(fFirst);
    EXPECT_FALSE(has("V_AudioVizHistory_1"));
    EXPECT_FLOAT_EQ(fOutput[0][100], 0.3f);
}
