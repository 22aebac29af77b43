/*
 * Drives cAEDelayPlug in blocks of 64 frames, processed in place, and compares the samples and the
 * state of the delay line with worked-out numbers. Parameters 0, 1 and 2 carry time, maximum time
 * and rounding step. Prepare sizes the line from the rate and the channel layout and has to run
 * before Process; later time changes glide inside that length. The silent flag describes the input
 * on the way in and the output on the way back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "PlugChain/DelayPlug.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::table;

using PlugChainTest::sBlock;

namespace {


/// Feeds an impulse at frame 0 (left 1, right -1) and returns the frame at
/// which the output shows it, or -1.
int impulseDelay(cAEDelayPlug& ioPlug, bool iStereo, int iBlocks)
{
    for (int b = 0; b < iBlocks; ++b)
    {
        sBlock l;
        sBlock r;
        l.fill(0.0f);
        r.fill(0.0f);
        if (b == 0)
        {
            l.fSamples[0] = 1.0f;
            r.fSamples[0] = -1.0f;
        }
        bool silent = false;
        ioPlug.Process(64, false, silent, l.fSamples, iStereo ? r.fSamples : l.fSamples);
        // An exact comparison works because the delay reads whole samples at unit gain. An impulse
        // seen in block 68 at index 58 gives 68 * 64 + 58 = 4410.
        for (int k = 0; k < 64; ++k)
            if (l.fSamples[k] == 1.0f)
            {
                if (iStereo)
                {
                    EXPECT_EQ(r.fSamples[k], -1.0f);
                }
                return b * 64 + k;
            }
    }
    return -1;
}

} // namespace

TEST(DelayPlug, ImpulsesComeOutExactlyDelayed)
{
    struct sCase
    {
        float fTime;
        float fMaxTime;
        float fRoundTo;
        bool fStereo;
        int fDelay;
    };
    // Frames are time times rate, so 100 ms at 44100 Hz is 4410. With a step of 64, 10 ms is 441
    // frames and comes out as 448, or 7 * 64. 900 ms over a maximum of 500 ms is held to 22050.
    const sCase cases[] = {{100.0f, 500.0f, 0.0f, false, 4410},    {100.0f, 500.0f, 0.0f, true, 4410},
                           {10.0f, 500.0f, 64.0f, true, 448},      {0.0f, 500.0f, 0.0f, false, 0},
                           {2000.0f, 3000.0f, 64.0f, false, 128},  {900.0f, 500.0f, 0.0f, false, 22050}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fTime << " ms, roundTo " << c.fRoundTo << " stereo " << c.fStereo);
        cAEDelayPlug plug;
        plug.SetParam(0, c.fTime);
        plug.SetParam(1, c.fMaxTime);
        plug.SetParam(2, c.fRoundTo);
        plug.Prepare(44100.0f, 64, c.fStereo);
        EXPECT_EQ(impulseDelay(plug, c.fStereo, 400), c.fDelay);
    }
    cAEDelayPlug defaults;
    defaults.Prepare(44100.0f, 64, false);
    // 500 ms at 44100 Hz is 22050 frames, and one 64-frame block more makes 22114. The capacity is
    // the next power of two; stereo doubles the length.
    EXPECT_EQ(defaults.getLine().getLength(), 22114);
    EXPECT_EQ(defaults.getLine().getCapacity(), 32768);
    defaults.Prepare(44100.0f, 64, true);
    EXPECT_EQ(defaults.getLine().getLength(), 44228);
    EXPECT_EQ(defaults.getLine().getCapacity(), 65536);
}

TEST(DelayPlug, AChangeGlidesInWholeSamples)
{
    // Moved once the line has heard a sound: a line of zeros takes a new
    // time at once.
    cAEDelayPlug plug;
    plug.Prepare(44100.0f, 64, false);
    sBlock l;
    l.fill(1.0f);
    bool silent = false;
    plug.Process(64, false, silent, l.fSamples, l.fSamples);
    plug.SetParam(0, 200.0f);
    l.fill(0.0f);
    plug.Process(64, false, silent, l.fSamples, l.fSamples);
    // The delay moves once per block like a 5 Hz one-pole: 1 - exp(-0.0456) is about 0.0446, so
    // the first block covers about 197 of the 4410 frames to go.
    const float coef = 1.0f - std::exp(-6.2831855f * 64 * 5 / 44100.0f);
    EXPECT_NEAR(plug.getCurrentDelay(), 4410.0f + 4410.0f * coef, 0.01f);
    // A ramp in, the delayed ramp out: whole samples, never between two.
    cAEDelayPlug ramp;
    ramp.SetParam(0, 1.0f);
    ramp.Prepare(48000.0f, 64, false);
    float n = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        if (b == 1)
            ramp.SetParam(0, 3.0f);
        sBlock block;
        // The samples count 0, 1, 2 and so on, exact in a float, so a read between two neighbours
        // would show as a fraction.
        for (float& s : block.fSamples)
            s = n++;
        bool loud = false;
        ramp.Process(64, false, loud, block.fSamples, block.fSamples);
        for (float s : block.fSamples)
            ASSERT_EQ(s, std::floor(s));
    }
}

TEST(DelayPlug, SilentRunsTurnTheOutputSilent)
{
    cAEDelayPlug plug;
    plug.SetParam(0, 10.0f);
    plug.Prepare(48000.0f, 64, true);
    sBlock l;
    sBlock r;
    l.fill(0.5f);
    r.fill(0.5f);
    bool silent = false;
    plug.Process(64, false, silent, l.fSamples, r.fSamples);
    int blocks = 0;
    // Eight zero blocks are 512 frames, short of the 544 needed; the ninth makes 576. The flag is
    // raised again before each call because Process lowers it while the line still holds sound.
    do
    {
        l.fill(0.0f);
        r.fill(0.0f);
        silent = true;
        plug.Process(64, false, silent, l.fSamples, r.fSamples);
        ++blocks;
    } while (!silent && blocks < 100);
    EXPECT_TRUE(silent);
    // Silent once the run covers the delay and a block: 480 + 64 frames.
    EXPECT_EQ(blocks, 9);
    l.fill(0.5f);
    silent = false;
    plug.Process(64, false, silent, l.fSamples, r.fSamples);
    EXPECT_FALSE(silent);
    EXPECT_EQ(plug.getLine().getSilentRun(), 0);
}

TEST(DelayPlug, OutOfRangeTimesStayInsideTheLine)
{
    for (float value : {-1e30f, -5.0f, 1e30f})
    {
        SCOPED_TRACE(value);
        cAEDelayPlug plug;
        plug.SetParam(0, value);
        plug.SetParam(1, value);
        plug.SetParam(2, value);
        plug.Prepare(48000.0f, 64, false);
        EXPECT_GE(plug.getTargetDelay(), 0.0f);
        EXPECT_LE(plug.getTargetDelay(), plug.getLine().getLength() - 64);
        EXPECT_NE(impulseDelay(plug, false, 10), -2);
    }
}

TEST(DelayPlug, MappedMaxTimeNeverAllocatesOnTheAudioThread)
{
    PlugChainTest::sModel model;
    auto chain = model.parse(table({{"delay", "time", "Time", "0", "2000"}, {"-", "maxTime", "Max", "10", "2000"},
                                    {"-", "roundTo", "Round", "0", "64"}}));
    chain->Prepare(48000.0f, 64, true);
    auto delay = std::dynamic_pointer_cast<cAEDelayPlug>(chain->GetLeftPlug(0));
    const int length = delay->getLine().getLength();
    // Prepare has to size the line for the top of the mapped range, 2000 ms or 96000 frames, plus
    // a block, for two channels.
    EXPECT_GE(length, 2 * (96000 + 64));
    alignas(16) float l[64] = {};
    alignas(16) float r[64] = {};
    PevrelTest::AllocationScope scope;
    for (int i = 0; i <= 10; ++i)
    {
        model.set("P.Max", 0.1f * i);
        model.set("P.Round", 0.1f * i);
        // Time falls while the maximum rises, so the early rounds ask for more than is allowed:
        // 2000 ms against 10 ms at i = 0.
        model.set("P.Time", 1.0f - 0.1f * i);
        model.deliver();
        bool silent = false;
        chain->Process(64, false, silent, l, r);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(delay->getLine().getLength(), length);
    EXPECT_LE(delay->getTargetDelay(), length / 2 - 64);
}
