/*
 * Tests the one-pole filter plug in its low-pass and high-pass modes, alone and as the pair that a
 * stereo chain holds. Blocks of 64 frames are processed in place, and the tests read the output,
 * the gliding coefficient and its target, and the single filter memory that lives on between
 * blocks. SetParam(0, ...) moves the target and Process glides toward it. The last test checks the
 * sound itself against a double-precision filter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PlugChain/OnePolePlug.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::table;

using PlugChainTest::sBlock;

namespace {


/// Runs blocks of a constant until the plug settles; returns the last output.
float run(cAELHP6Plug& ioPlug, int iBlocks, float iInput = 1.0f)
{
    sBlock block;
    for (int b = 0; b < iBlocks; ++b)
    {
        for (float& s : block.fSamples)
            s = iInput;
        bool silent = false;
        ioPlug.Process(64, false, silent, block.fSamples, block.fSamples);
    }
    // The last frame is the most settled one, which is what the callers want. iBlocks has to be at
    // least 1, as nothing fills the block otherwise.
    return block.fSamples[63];
}

} // namespace

TEST(OnePolePlug, SwitchesOffAtTheOpenEndAndBackOn)
{
    struct sCase
    {
        int fMode;
        float fOpen;
        float fClosed;
    };
    const sCase cases[] = {{cAELHP6Plug::kLowPass, 20000.0f, 1000.0f}, {cAELHP6Plug::kHighPass, 20.0f, 200.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fMode);
        cAELHP6Plug plug(c.fMode);
        plug.Prepare(48000.0f, 64, false);
        plug.SetParam(0, c.fOpen);
        // 25600 frames give the glide time to reach the open end before the plug is asked whether
        // it is off.
        run(plug, 400);
        EXPECT_TRUE(plug.isOff());
        sBlock block;
        for (int k = 0; k < 64; ++k)
            block.fSamples[k] = std::sin(0.3f * k);
        bool silent = false;
        plug.Process(64, false, silent, block.fSamples, block.fSamples);
        // The exact match shows that the filter is out of the path; even at 20 kHz a running
        // one-pole would alter these samples.
        EXPECT_EQ(block.fSamples[5], std::sin(0.3f * 5));
        plug.SetParam(0, c.fClosed);
        EXPECT_FALSE(plug.isOff());
        run(plug, 1);
        // It glides from fully open toward the new coefficient.
        EXPECT_GT(std::fabs(plug.getCoef() - plug.getTarget()), 0.01f);
    }
    cAELHP6Plug highPass(cAELHP6Plug::kHighPass);
    highPass.Prepare(48000.0f, 64, false);
    // 21 Hz is 1 Hz away from the open end, and the high pass has to keep filtering there even
    // after the glide has settled.
    highPass.SetParam(0, 21.0f);
    run(highPass, 400);
    EXPECT_FALSE(highPass.isOff());
}

TEST(OnePolePlug, LowPassPassesDcAndHighPassRemovesIt)
{
    cAELHP6Plug low(cAELHP6Plug::kLowPass);
    cAELHP6Plug high(cAELHP6Plug::kHighPass);
    low.Prepare(48000.0f, 64, false);
    high.Prepare(48000.0f, 64, false);
    // The input is a constant 1. The low pass's memory climbs to it, and the high pass puts out
    // the input less that memory, so it falls to 0.
    EXPECT_NEAR(run(low, 200), 1.0f, 1e-4f);
    EXPECT_NEAR(run(high, 200), 0.0f, 1e-4f);
}

TEST(OnePolePlug, TailRingsOutThenStaysSilent)
{
    cAELHP6Plug plug(cAELHP6Plug::kLowPass);
    plug.Prepare(48000.0f, 64, false);
    run(plug, 50);
    sBlock block;
    int blocks = 0;
    bool silent = true;
    do
    {
        for (float& s : block.fSamples)
            s = 0.0f;
        // The flag is raised before each call because the plug lowers it while the memory rings.
        // When it stays up, the memory has to be exactly 0, not just small.
        silent = true;
        plug.Process(64, false, silent, block.fSamples, block.fSamples);
        ++blocks;
    } while (!silent && blocks < 1000);
    EXPECT_GT(blocks, 1);
    EXPECT_EQ(plug.getState(), 0.0f);
    // Reset keeps the memory, Prepare clears it.
    run(plug, 5);
    plug.Reset();
    EXPECT_NE(plug.getState(), 0.0f);
    plug.Prepare(48000.0f, 64, false);
    EXPECT_EQ(plug.getState(), 0.0f);
}

TEST(OnePolePlug, NoFrequencyMakesTheFilterUnstable)
{
    for (float freq : {-1e30f, -5.0f, 0.0f, 1e30f})
    {
        SCOPED_TRACE(freq);
        cAELHP6Plug plug(cAELHP6Plug::kLowPass);
        plug.Prepare(48000.0f, 64, false);
        plug.SetParam(0, freq);
        EXPECT_GE(plug.getTarget(), 0.0f);
        EXPECT_LE(plug.getTarget(), 1.0f);
        // A step moves the memory by a share of its distance to the input. With a share from 0 to
        // 1 it goes from 0 toward -1 without overshoot, so a magnitude above 1 would betray a
        // coefficient out of range.
        EXPECT_LE(std::fabs(run(plug, 100, -1.0f)), 1.0f);
    }
}

TEST(OnePolePlug, StereoChainRunsTwoInstancesAndMergesSilence)
{
    PlugChainTest::sModel model;
    auto chain = model.parse(table({{"lp6", "freq", "1000"}}));
    ASSERT_NE(chain->GetRightPlug(0), chain->GetLeftPlug(0));
    auto left = std::dynamic_pointer_cast<cAELHP6Plug>(chain->GetLeftPlug(0));
    auto right = std::dynamic_pointer_cast<cAELHP6Plug>(chain->GetRightPlug(0));
    // Left and right are separate plugs with a memory each, so a frequency from the table has to
    // reach both.
    EXPECT_EQ(left->getTarget(), right->getTarget());
    chain->Prepare(48000.0f, 64, true);
    sBlock l;
    sBlock r;
    for (int k = 0; k < 64; ++k)
        l.fSamples[k] = r.fSamples[k] = 1.0f;
    bool silent = false;
    chain->Process(64, false, silent, l.fSamples, r.fSamples);
    // Only the left memory rings: the right one ends silent and is zeroed.
    right->Prepare(48000.0f, 64, true);
    // The 7s lie in buffers flagged as silent, so they must not be heard as input. The left side
    // is overwritten with its tail and the right side with zeros; the chain reports silence only
    // if both sides are silent.
    for (int k = 0; k < 64; ++k)
        l.fSamples[k] = r.fSamples[k] = 7.0f;
    silent = true;
    chain->Process(64, false, silent, l.fSamples, r.fSamples);
    EXPECT_FALSE(silent);
    EXPECT_EQ(r.fSamples[9], 0.0f);
    EXPECT_NE(l.fSamples[9], 7.0f);
    auto mono = model.parse(table({{"lp6", "freq", "1000"}}), false);
    EXPECT_EQ(mono->GetRightPlug(0), mono->GetLeftPlug(0));
}

// Both modes at the lowest corner they filter at, at every rate: the output
// is the one-pole run in double precision to -80 dB of its peak (sines at
// half, once, twice and ten times the corner).
TEST(OnePolePlug, BothModesAtTheirLowestCornerSoundAsTheDoublePrecisionFilterAtEveryRate)
{
    struct sCornerCase
    {
        const char* fName;
        int fMode;
        float fFreq;
    };
    // At exactly 20 Hz the high pass switches itself off.
    const sCornerCase cases[] = {{"lp6 at 20 Hz", cAELHP6Plug::kLowPass, 20.0f},
                                 {"hp6 at 21 Hz", cAELHP6Plug::kHighPass, 21.0f}};
    for (const sCornerCase& c : cases)
        for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        {
            SCOPED_TRACE(testing::Message() << c.fName << " at " << rate << " Hz");
            cAELHP6Plug plug(c.fMode);
            plug.SetParam(0, c.fFreq);
            // The second prepare starts the glide at this rate's coefficient.
            plug.Prepare(static_cast<float>(rate), 64, false);
            plug.Prepare(static_cast<float>(rate), 64, false);
            // At 20 Hz this is about 0.0028 at 44.1 kHz but 0.00065 at 192 kHz. The smaller the
            // step, the more of it a single-precision memory rounds away, which is why the high
            // rates are the hard cases.
            const double coef = 1.0 - std::exp(-2.0 * M_PI * c.fFreq / rate);
            double state = 0.0;
            double peak = 0.0;
            double largestError = 0.0;
            for (int start = 0; start < static_cast<int>(rate); start += 64)
            {
                sBlock block;
                for (int k = 0; k < 64; ++k)
                {
                    double x = 0.0;
                    // The factor also serves as phase offset, so the four sines do not start at
                    // zero together. At 0.25 each their sum stays within 1.
                    for (const double times : {0.5, 1.0, 2.0, 10.0})
                        x += 0.25 * std::sin(2 * M_PI * c.fFreq * times * (start + k) / rate + times);
                    block.fSamples[k] = static_cast<float>(x);
                }
                // Process overwrites the block, so the input is kept. The reference filter reads
                // these floats and not x, which keeps the rounding of the input out of the error.
                const sBlock input = block;
                bool silent = false;
                plug.Process(64, false, silent, block.fSamples, block.fSamples);
                for (int k = 0; k < 64; ++k)
                {
                    state += (input.fSamples[k] - state) * coef;
                    const double expected = c.fMode == cAELHP6Plug::kLowPass ? state : input.fSamples[k] - state;
                    peak = std::max(peak, std::fabs(expected));
                    largestError = std::max(largestError, std::fabs(block.fSamples[k] - expected));
                }
            }
            EXPECT_LE(largestError, 1e-4 * peak) << "peak " << peak;
        }
}
