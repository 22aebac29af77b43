/*
 * Checks a block that mixes its input with a copy read from a ring at an LFO-driven delay. A test
 * makes the graph, sets keys, prepares a sample rate and runs 64-frame batches; the output gathers
 * in fOutput and is compared with the source at the same frame. The runs also return one gain per
 * batch, which tells whether the block still counts as sounding. Loops that need a clean history
 * restart the graph before making it again, while the sample rate test prepares the same block
 * repeatedly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/WobblerBlock.h"

using Block::cWobblerBlock;
using EffectTest::EffectGraph;

namespace {

class Wobbler : public EffectGraph
{
protected:
    // Switches the effect on but leaves preparing to the caller, so that further keys can be set
    // first.
    std::shared_ptr<cWobblerBlock> make(const EffectTest::tSignal& iSignal, const std::string& iArguments = "",
                                        int iLength = 4096)
    {
        auto block = chain<cWobblerBlock>("cWobbler", iArguments, iSignal, 2, iLength);
        set("Fx_Enable", 1.0f);
        return block;
    }
    // Compares bit for bit on both channels over iFrom up to but not including iTo, which must not
    // exceed the output gathered so far. iGain stands for the source's gain, as sample() is
    // compared here without it.
    bool equalsInput(std::size_t iFrom, std::size_t iTo, float iGain = 1.0f)
    {
        for (int c = 0; c < 2; ++c)
            for (std::size_t n = iFrom; n < iTo; ++n)
                if (fOutput[c][n] != iGain * fSource->sample(c, static_cast<int>(n)))
                    return false;
        return true;
    }
};

} // namespace

TEST_F(Wobbler, DepthZeroGivesTheInputBackAfterTheFirstBatchFadesIn)
{
    make(EffectTest::noise(0.5));
    set("Fx_Depth", 0.0f);
    set("Fx_Depth2", 0.0f);
    prepare(44100.0f);
    run(20);
    // The very first batch ramps the output gain (and the mix) up from 0.
    for (int k = 0; k < 64; ++k)
        EXPECT_FLOAT_EQ(fOutput[0][static_cast<std::size_t>(k)],
                        fSource->sample(0, k) * (1.0f - static_cast<float>(63 - k) / 64.0f))
            << k;
    // The ramp rises from 1/64 at frame 0 to exactly 1 at frame 63, so equality can be demanded
    // from frame 64 on.
    EXPECT_TRUE(equalsInput(64, fOutput[0].size()));
}

TEST_F(Wobbler, ASineShowsABoundedPitchWobble)
{
    // 441 Hz: 100 samples per cycle; depths 0.4 and 0.1, rates 4 and 8 Hz.
    make(EffectTest::sine(0.01, 0.5), "", 44100);
    set("Fx_Depth", 0.5f);
    set("Fx_Depth2", 0.5f);
    set("Fx_Rate", 0.5f);
    set("Fx_Rate2", 0.5f);
    prepare(44100.0f);
    // 89600 frames cover about 8 cycles of the slow LFO and 16 of the fast one, so the extremes of
    // the wobble are reached.
    run(1400); // about two seconds
    std::vector<double> periods;
    // A negative value means no crossing has been seen, so the first crossing yields no period.
    double last = -1.0;
    const std::vector<float>& out = fOutput[0];
    for (std::size_t n = 4410; n + 1 < out.size(); ++n)
        if (out[n] <= 0.0f && out[n + 1] > 0.0f)
        {
            // Places the crossing between the two samples: -0.1 followed by 0.3 lies a quarter of
            // the way along. The divisor cannot be 0, since the second sample is above the first.
            const double crossing = static_cast<double>(n) + out[n] / (out[n] - out[n + 1]);
            if (last >= 0.0)
                periods.push_back(crossing - last);
            last = crossing;
        }
    // About 850 periods are expected; the check makes sure that the extremes below exist and rest
    // on enough of them.
    ASSERT_GT(periods.size(), 500u);
    // The delay moves at most 0.5 x span x (0.4 x 2 pi 4 + 0.1 x 2 pi 8) / fs
    // samples per sample: the period stretches by at most that share.
    const double slope = 0.5 * 1765.0 * (0.4 * 2.0 * M_PI * 4.0 + 0.1 * 2.0 * M_PI * 8.0) / 44100.0;
    // The slope comes to about 0.30, so periods must lie between roughly 76.3 and 143.7 samples,
    // including half a sample of slack on each side.
    const auto [shortest, longest] = std::minmax_element(periods.begin(), periods.end());
    EXPECT_GT(*shortest, 100.0 / (1.0 + slope) - 0.5);
    EXPECT_LT(*longest, 100.0 / (1.0 - slope) + 0.5);
    EXPECT_GT(*longest - *shortest, 5.0); // and it does wobble
    for (float v : out)
        ASSERT_LE(std::fabs(v), 0.5f * 1.42f * 1.1f); // +3 dB at most, a little cubic overshoot
}

TEST_F(Wobbler, SilentInputKeepsSoundingForTheDelaySpanOnlyWhenModulated)
{
    struct sTailCase
    {
        const char* fName;
        float fDepth;
        int fTailBatches;
    };
    // 1765 samples of span at 44.1 kHz: 28 batches.
    const sTailCase cases[] = {{"modulated", 0.5f, 28}, {"depth 0", 0.0f, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        make(EffectTest::noise(0.5));
        set("Fx_Depth", c.fDepth);
        prepare(44100.0f);
        run(10);
        fSource->fGain = 0.0f;
        // The source was silenced just before, so entry 0 belongs to the first silent batch.
        const std::vector<float> gains = run(40);
        const auto sounding = std::count_if(gains.begin(), gains.end(), [](float g) { return g != 0.0f; });
        // 1765 / 64 is 27.6, rounded up to 28 because a partly filled batch still sounds.
        EXPECT_EQ(sounding, c.fTailBatches);
        EXPECT_EQ(gains.back(), 0.0f);
        // The count alone would accept gaps; this demands that the sounding batches come first and
        // at full gain. For depth 0 the range is empty and the check holds.
        EXPECT_TRUE(std::all_of(gains.begin(), gains.begin() + c.fTailBatches, [](float g) { return g == 1.0f; }));
    }
}

// Switched off during sound the block fades to its input as every block
// does (Block::kSwitchFadeSeconds: 441 frames at 44.1 kHz, the switch's batch
// and six more), then passes it untouched, its lazy gain too.
TEST_F(Wobbler, EnableOffFadesToTheInputOverTheSwitchesFadeThenPassesUntouched)
{
    make(EffectTest::noise(0.5));
    prepare(44100.0f);
    run(20);
    set("Fx_Enable", 0.0f);
    // Half gain makes the two states distinguishable: the block reports 1 while it fades and the
    // input's 0.5 once it passes it through.
    fSource->fGain = 0.5f;
    // Index of the first frame after the switch, 20 x 64 = 1280.
    const std::size_t off = fOutput[0].size();
    const std::vector<float> gains = run(30);
    EXPECT_FALSE(equalsInput(off, off + 441, 0.5f));
    // 441 frames are 6.9 batches, so the fade touches seven of them, the last one in part.
    EXPECT_TRUE(std::all_of(gains.begin(), gains.begin() + 7, [](float g) { return g == 1.0f; }));
    EXPECT_TRUE(std::all_of(gains.begin() + 7, gains.end(), [](float g) { return g == 0.5f; }));
    EXPECT_TRUE(equalsInput(off + 441, fOutput[0].size(), 0.5f));
    // The wet share of the last faded frame is one step of the fade.
    const std::size_t last = off + 440;
    EXPECT_NEAR(fOutput[0][last], 0.5f * fSource->sample(0, static_cast<int>(last)), 0.01f);
}

TEST_F(Wobbler, SpanAndRingFollowTheRate)
{
    struct sSpanCase
    {
        float fRate;
        int fSpan;
        int fRing;
    };
    // The spans are 40 ms plus one sample: 44100 x 0.04 + 1 = 1765. The rings are the next power
    // of two, so 1921 still fits 2048 while 3841 needs 4096.
    const sSpanCase cases[] = {{44100.0f, 1765, 2048}, {48000.0f, 1921, 2048}, {96000.0f, 3841, 4096}};
    auto block = make(EffectTest::noise(0.5));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fRate);
        // The same block is prepared again at each rate, so span and rings must be renewed and not
        // kept from the rate before.
        prepare(c.fRate);
        EXPECT_EQ(block->getDelaySpan(), c.fSpan);
        EXPECT_EQ(block->getRingSize(0), c.fRing);
        EXPECT_EQ(block->getRingSize(1), c.fRing);
        // The longest delay stays inside the span.
        set("Fx_Depth", 1.0f);
        set("Fx_Depth2", 1.0f);
        run(200);
        EXPECT_LE(block->getDelay(0), static_cast<float>(c.fSpan + 1));
    }
}

TEST_F(Wobbler, ResetCounterClearsTheRingsAndRestartsTheLfos)
{
    auto block = make(EffectTest::noise(0.5));
    prepare(44100.0f);
    // Puts noise into the rings and moves the LFOs, so that the reset has something to undo.
    run(20);
    set("FX_ResetCounter", 3.0f);
    // A full run would write new samples into the rings and advance the phases, and the exact
    // comparisons below would fail.
    startBatch(fTick); // delivers the change only
    for (int c = 0; c < 2; ++c)
    {
        const cPow2RingBuffer& ring = block->getRing(c);
        EXPECT_TRUE(std::all_of(ring.fStorage, ring.fStorage + ring.getSize(), [](float v) { return v == 0.0f; }));
        EXPECT_EQ(block->getDelay(c), 0.0f);
    }
    EXPECT_EQ(block->getLfo(0).fPhase, 0.75f);
    EXPECT_EQ(block->getLfo(3).fPhase, 0.75f);
}

TEST_F(Wobbler, StereoPhaseLeadsTheRightSlowLfoByHalfOfIt)
{
    auto block = make(EffectTest::noise(0.5));
    set("Fx_StereoPhase", 1.0f);
    prepare(44100.0f);
    run(2);
    // LFOs 0 and 1 are the slow pair for left and right; 2 and 3 are the fast pair, which the
    // stereo phase leaves together.
    const float lead = block->getLfo(1).fPhase - block->getLfo(0).fPhase;
    // Taking off the floor undoes a wrap: phases 0.7 and 0.2 differ by -0.5, which becomes 0.5.
    EXPECT_NEAR(lead - std::floor(lead), 0.5f, 1e-4);
    EXPECT_EQ(block->getLfo(2).fPhase, block->getLfo(3).fPhase);
}

TEST_F(Wobbler, SizeGivesHistoriesThatFillOnePointPerBatch)
{
    auto block = make(EffectTest::noise(0.5), "size,8");
    set("Fx_Depth", 0.5f);
    prepare(44100.0f); // 64-frame interval
    ASSERT_TRUE(block->getFeed(0).isActive());
    // Eight batches give eight points, exactly one for each slot, so none may still be 0.
    run(8);
    for (int feed = 1; feed <= 2; ++feed)
        for (int slot = 1; slot <= 8; ++slot)
        {
            const float v = get("Fx_AudioVizHistory_" + std::to_string(feed) + "_" + std::to_string(slot));
            EXPECT_NE(v, 0.0f) << feed << "/" << slot;
            EXPECT_LE(std::fabs(v), 1.0f);
        }
    EXPECT_EQ(get("Fx_AudioVizHistory_1"), 0.0f); // eight points: round to the start
}

TEST_F(Wobbler, ModulatedMixesAreLiftedByUpToThreeDecibels)
{
    struct sLiftCase
    {
        float fMix;
        float fDepth;
        double fDb; // 3 x (2 - 2 mix) above mix 0.5, 3 x 2 mix below, when modulated
    };
    // Mix 0.5 gets the full 3 dB, turning 0.25 into about 0.353; mix 0.75 gets 3 x (2 - 1.5) = 1.5
    // dB, about 0.297. The last case has the same mix as the first but no depth, and so no lift.
    const sLiftCase cases[] = {{0.5f, 0.5f, 3.0}, {1.0f, 0.5f, 0.0}, {0.0f, 0.5f, 0.0}, {0.75f, 0.5f, 1.5},
                               {0.25f, 0.5f, 1.5}, {0.5f, 0.0f, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fMix);
        SCOPED_TRACE(c.fDepth);
        restart();
        make(EffectTest::constant(0.25)); // a delayed constant is the constant
        set("Fx_Mix", c.fMix);
        set("Fx_Depth", c.fDepth);
        set("Fx_Depth2", c.fDepth);
        prepare(44100.0f);
        // 6400 frames are well beyond the delay span of 1765, so the ring holds nothing but the
        // constant by the end.
        run(100);
        EXPECT_NEAR(fOutput[0].back(), 0.25 * std::pow(10.0, c.fDb / 20.0), 1e-4);
        EXPECT_NEAR(fOutput[1].back(), 0.25 * std::pow(10.0, c.fDb / 20.0), 1e-4);
    }
}

TEST_F(Wobbler, MonoBlockLeavesTheSecondChannelAlone)
{
    make(EffectTest::noise(0.5), "mono");
    set("Fx_Depth", 0.5f);
    prepare(44100.0f);
    run(20);
    // Starts at frame 0: the second channel must not even show the fade-in of the first batch.
    for (std::size_t n = 0; n < fOutput[1].size(); ++n)
        ASSERT_EQ(fOutput[1][n], fSource->sample(1, static_cast<int>(n)));
    // The second channel was just shown to equal its input, so a false result here can come from
    // the first channel alone.
    EXPECT_FALSE(equalsInput(640, fOutput[0].size()));
}
