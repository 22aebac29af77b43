/*
 * Runs the peak meter and the click fix one at a time in a small graph, from a signal source
 * through the block to outAudio, and checks the sound that leaves as well as the values the block
 * reports. Between batches the source's gain and named keys such as GuiWindowIsOpen steer the
 * block. The graph is connected and prepared before the first runBatch, and the tick handed to it
 * rises by 64 frames a batch. Loop lengths are chosen against a measuring interval of 27 ms.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BlockSystem/Blocks/ClickFixBlock.h"
#include "BlockSystem/Blocks/PeakMeasureBlock.h"
#include "RoutingTestSupport.h"

using Block::cClickFixBlock;
using Block::cPeakMeasureBlock;

namespace {

/// Left peaks at +0.5 (frame 10), right at -0.25 (frame 20); everything else
/// is smaller.
float peakPattern(int iChannel, int iFrame)
{
    // The pattern repeats every 64 frames, the length of a batch, so each batch holds both peaks,
    // whichever batches an interval covers.
    const int k = iFrame % 64;
    if (iChannel == 0)
        return k == 10 ? 0.5f : 0.1f;
    return k == 20 ? -0.25f : 0.05f;
}

class Meter : public RoutingTest::Graph
{
protected:
    std::shared_ptr<cPeakMeasureBlock> meter(const std::string& iArguments, int iChannels = 2)
    {
        auto block = make<cPeakMeasureBlock>("meter", "cPeakMeasure", iArguments, "M_");
        fSource = source("src", iChannels, peakPattern);
        fRoot->connect("src.out", "meter.in");
        fRoot->connect("meter.out", "outAudio");
        return block;
    }

    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

class ClickFix : public RoutingTest::Graph
{
protected:
    void build(float iLevel, float iRate = 44100.0f)
    {
        fFix = make<cClickFixBlock>("fix", "cClickFix", "");
        // Both channels hold a constant level with opposite signs, so any change within a batch of
        // output is the fix's own fade.
        fSource = source("src", 2, [iLevel](int c, int) { return c == 0 ? iLevel : -iLevel; });
        fRoot->connect("src.out", "fix.in");
        fRoot->connect("fix.out", "outAudio");
        prepare(iRate);
    }

    std::shared_ptr<cClickFixBlock> fFix;
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

} // namespace

// --- Peak meter --------------------------------------------------------------------

TEST_F(Meter, PublishesThePeaksOfEachIntervalWhileTheEditorIsOpen)
{
    struct cCase
    {
        const char* arguments;
        int channels;
        float left, right;
    };
    // The source's gain of 2 doubles the pattern's peaks, 0.5 to 1.0 and 0.25 to 0.5. With
    // chaverage both sides get 1.5 x 0.67 = 1.005, and a single channel is written to both sides.
    const cCase cases[] = {
        {"", 2, 1.0f, 0.5f},
        {"chaverage", 2, (1.0f + 0.5f) * 0.67f, (1.0f + 0.5f) * 0.67f},
        {"mono", 1, 1.0f, 1.0f},
    };
    for (const cCase& c : cases)
    {
        // Each case needs a fresh fixture: the peak key must read 0 again before the first batch,
        // not the value the last case published.
        SetUp();
        auto block = meter(c.arguments, c.channels);
        fSource->fGain = 2.0f;
        set("GuiWindowIsOpen", 1.0f);
        prepare(48000.0f);
        EXPECT_EQ(block->getIntervalFrames(), 1296); // 48000 x 27 ms
        // 1296 / 64 gives 20 whole batches, 1280 frames and still short of the interval; the 21st
        // brings 1344 and publishes.
        const int batchesPerInterval = 1296 / 64 + 1; // the counter must exceed the interval
        for (int b = 0; b < batchesPerInterval; ++b)
        {
            EXPECT_EQ(get("M_MeasuredPeakL"), 0.0f) << c.arguments << " batch " << b;
            runBatch(b * 64, fOut);
            // The gain travels beside the samples, so the output still holds 0.5 with a gain of 2,
            // and the meter has to combine the two to publish 1.0.
            EXPECT_EQ(fOut.getGain(), 2.0f) << "the audio passes unchanged";
            EXPECT_EQ(fOut.channel(0)[10], 0.5f);
        }
        EXPECT_FLOAT_EQ(get("M_MeasuredPeakL"), c.left) << c.arguments;
        EXPECT_FLOAT_EQ(get("M_MeasuredPeakR"), c.right) << c.arguments;
        EXPECT_EQ(get("M_MeasuredPeakL.AudioToGui"), 1.0f);
    }
}

TEST_F(Meter, SilenceWritesZeroAtOnceAndAClosedEditorWritesNothing)
{
    auto block = meter("");
    prepare(48000.0f);
    runBatch(0, fOut); // the editor is closed: nothing measured
    EXPECT_EQ(get("GuiWindowIsOpen"), 0.0f) << "created at 0";

    set("GuiWindowIsOpen", 1.0f);
    for (int b = 1; b <= 21; ++b)
        runBatch(b * 64, fOut);
    EXPECT_FLOAT_EQ(get("M_MeasuredPeakL"), 0.5f);

    // Half an interval of louder sound, then the editor closes: the running
    // peaks keep their values and nothing is written.
    fSource->fGain = 1.5f;
    for (int b = 22; b <= 30; ++b)
        runBatch(b * 64, fOut);
    set("GuiWindowIsOpen", 0.0f);
    for (int b = 31; b <= 60; ++b)
        runBatch(b * 64, fOut);
    EXPECT_FLOAT_EQ(get("M_MeasuredPeakL"), 0.5f);
    set("GuiWindowIsOpen", 1.0f);
    // Nine batches were counted before the pause and these twelve make 21, or 1344 frames. Twelve
    // alone are 768 frames, so the write at the end shows that the count was kept along with the
    // peaks.
    for (int b = 61; b <= 72; ++b)
        runBatch(b * 64, fOut);
    EXPECT_FLOAT_EQ(get("M_MeasuredPeakL"), 0.75f) << "the peak from before the pause";

    fSource->fGain = 0.0f;
    // One batch of silence is enough: the zeros do not wait for the interval to fill.
    runBatch(73 * 64, fOut);
    EXPECT_EQ(get("M_MeasuredPeakL"), 0.0f);
    EXPECT_EQ(get("M_MeasuredPeakR"), 0.0f);
    EXPECT_EQ(block->getPublishedLeft(), 0.0f);
}

TEST_F(Meter, NegativeLazyGainMeasuresItsMagnitude)
{
    meter("");
    fSource->fGain = -2.0f;
    set("GuiWindowIsOpen", 1.0f);
    prepare(48000.0f);
    for (int b = 0; b <= 21; ++b)
        runBatch(b * 64, fOut);
    EXPECT_FLOAT_EQ(get("M_MeasuredPeakL"), 1.0f);
}

// --- Click fix -----------------------------------------------------------------------

TEST_F(ClickFix, TriggerWhilePlayingFadesOutThenBackInOverAHundredMilliseconds)
{
    build(0.5f);
    EXPECT_TRUE(has("GlobalClickFix"));
    int tick = 0;
    for (; tick < 20 * 64; tick += 64) // longer than one 27 ms interval
        runBatch(tick, fOut);
    EXPECT_FLOAT_EQ(fFix->getPublishedPeak(), 0.5f);

    set("GlobalClickFix", 1.0f);
    runBatch(tick, fOut);
    tick += 64;
    EXPECT_EQ(fOut.getGain(), 1.0f);
    for (int k = 0; k < 64; ++k)
    {
        // 0.015625 is 1/64: the gain falls from 64/64 at frame 0 to 1/64 at frame 63, so the fade
        // starts at full level and fits in one batch.
        EXPECT_FLOAT_EQ(fOut.channel(0)[k], static_cast<float>(64 - k) * 0.5f * 0.015625f) << k;
        EXPECT_FLOAT_EQ(fOut.channel(1)[k], static_cast<float>(64 - k) * -0.5f * 0.015625f) << k;
    }
    EXPECT_TRUE(fFix->isFadingIn());

    // 4410 frames of fade-in at 44100 Hz: rising from 0 to full level.
    const float step = 1.0f / (44100.0f * 0.1f);
    float gain = 0.0f;
    int frame = 0;
    float previous = -1.0f;
    bool done = false;
    // Whole batches are run until the summed gain reaches 1. 4410 / 64 is about 68.9, so that
    // takes some 69 batches, and the frames left in the last one must hold the exact level.
    while (!done)
    {
        runBatch(tick, fOut);
        tick += 64;
        for (int k = 0; k < 64; ++k, ++frame)
        {
            const float value = at(fOut, 0, k);
            if (!done)
            {
                EXPECT_FLOAT_EQ(value, 0.5f * gain) << frame;
                EXPECT_GE(value, previous) << frame;
                gain += step;
                done = gain >= 1.0f;
            }
            else
            {
                EXPECT_EQ(value, 0.5f) << frame;
            }
            previous = value;
        }
    }
    EXPECT_NEAR(frame, 4416, 64) << "about 4410 frames";
    EXPECT_FALSE(fFix->isFadingIn());
}

TEST_F(ClickFix, TriggerDuringFadeInOrSilenceIsIgnored)
{
    build(0.5f);
    int tick = 0;
    for (; tick < 20 * 64; tick += 64)
        runBatch(tick, fOut);
    set("GlobalClickFix", 1.0f);
    runBatch(tick, fOut); // the fade-out batch
    tick += 64;
    runBatch(tick, fOut); // fading in
    tick += 64;
    set("GlobalClickFix", 2.0f);
    runBatch(tick, fOut);
    tick += 64;
    // The trigger is dropped, not queued until the fade-in ends. Frame 0 of this batch stands 64
    // steps into the rise, at about 0.5 x 64 / 4410 = 0.007.
    EXPECT_FALSE(fFix->isPending());
    EXPECT_TRUE(fFix->isFadingIn());
    EXPECT_GT(at(fOut, 0, 0), 0.0f) << "still rising, no second fade-out";

    // Silence ends the fade-in at once and clears the level.
    fSource->fGain = 0.0f;
    runBatch(tick, fOut);
    tick += 64;
    EXPECT_FALSE(fFix->isFadingIn());
    EXPECT_EQ(fFix->getPublishedPeak(), 0.0f);
    set("GlobalClickFix", 3.0f);
    runBatch(tick, fOut);
    EXPECT_FALSE(fFix->isPending()) << "nothing playing: nothing to hide";
}

TEST_F(ClickFix, OwnTriggerKeyFromTheArguments)
{
    auto fix = make<cClickFixBlock>("fix", "cClickFix", "PresetSwitch");
    EXPECT_EQ(fix->getTriggerId(), fStore->nameToId("PresetSwitch"));
    EXPECT_FALSE(has("GlobalClickFix"));
}
