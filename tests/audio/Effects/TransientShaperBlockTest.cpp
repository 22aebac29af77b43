/*
 * Feeds noise and decaying sine bursts through a transient shaper and judges it by energy ratios,
 * sample equality and peak level. The fixture's build() switches the block on, connects it and
 * prepares it at 44100 Hz; the tests then run batches and read the collected output from fOutput.
 * Input and output are compared at the same frame, since this block adds no delay. The last test
 * moves two settings to and fro for a long time and checks that the gain does not build up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/TransientShaperBlock.h"

using EffectTest::EffectGraph;

namespace {

/// Decaying 1 kHz bursts every 4096 frames at 44100 Hz.
float clickTrain(int, int iFrame)
{
    // The sine restarts at phase 0 with each burst. The 44100 is fixed, so when the block is
    // prepared at another rate the frames stay the same and only their meaning in time changes.
    const int n = iFrame % 4096;
    return static_cast<float>(0.5 * std::exp(-n / 600.0) * std::sin(2.0 * 3.14159265358979 * 1000.0 * n / 44100.0));
}

class TransientShaper : public EffectGraph
{
protected:
    std::shared_ptr<Block::cTransientShaperBlock> build(const EffectTest::tSignal& iSignal, int iChannels = 2)
    {
        set("T_Enable", 1.0f);
        auto block = chain<Block::cTransientShaperBlock>("cTransientShaper", iChannels == 1 ? "mono" : "",
                                                         iSignal, iChannels, 1 << 16, "T_");
        prepare(44100.0f);
        return block;
    }
    /// Energy ratio of output to input over frames [iFrom, iTo) of each burst
    /// after the first few.
    double ratio(int iFrom, int iTo)
    {
        double in = 0.0;
        double out = 0.0;
        // Bursts 4 to 11 are read, up to frame 12 x 4096, so at least 768 batches must have run
        // before. The first four are left out to let the envelopes settle.
        for (int burst = 4; burst < 12; ++burst)
            for (int n = iFrom; n < iTo; ++n)
            {
                const int k = burst * 4096 + n;
                in += static_cast<double>(clickTrain(0, k)) * clickTrain(0, k);
                out += static_cast<double>(fOutput[0][k]) * fOutput[0][k];
            }
        return out / in;
    }
};

struct sCurveCase
{
    float fX;
    double fExpected;
};

struct sShapeCase
{
    float fAttack;
    float fDecay;
    bool fAttackCase; // compares onsets with tails; else tails with the input
    bool fUp;
};

} // namespace

TEST(FivePointCurve, PassesThroughItsFivePoints)
{
    const sCurveCase cases[] = {{0.0f, 0.0125}, {0.25f, 0.23809525}, {0.5f, 1.0}, {0.75f, 4.0}, {1.0f, 40.0}};
    for (const sCurveCase& c : cases)
    {
        SCOPED_TRACE(c.fX);
        // The tolerance is relative because the values run from 0.0125 to 40; one absolute bound
        // would be too loose at one end or too tight at the other.
        EXPECT_NEAR(Block::fivePointCurve(c.fX, 0.0125f, 0.23809525f, 1.0f, 4.0f, 40.0f), c.fExpected,
                    c.fExpected * 1e-5);
    }
}

TEST_F(TransientShaper, DisabledByDefaultAndNeutralSettingsLeaveAudioUntouched)
{
    for (float enable : {0.0f, 1.0f})
    {
        SCOPED_TRACE(enable);
        restart();
        // build() turns T_Enable on, so the value of this case has to be set after it.
        build(EffectTest::noise(0.5));
        set("T_Enable", enable);
        run(40); // the compensation ramp arrives at 1 within 28 batches
        EXPECT_EQ(get("T_GuiFeedback"), 0.5f);
        // Starts at batch 30, past the ramp. As 5 and 64 share no factor, the 128 frames looked at
        // still cover each position within a batch.
        for (int k = 30 * 64; k < 40 * 64; k += 5)
            ASSERT_EQ(fOutput[0][k], EffectTest::noise(0.5)(0, k)) << k;
    }
}

TEST_F(TransientShaper, AttackAndDecayShapeOnsetsAndTails)
{
    const sShapeCase cases[] = {
        {1.0f, 0.5f, true, true}, {0.0f, 0.5f, true, false}, {0.5f, 1.0f, false, true}, {0.5f, 0.0f, false, false}};
    for (const sShapeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "attack " << c.fAttack << " decay " << c.fDecay);
        restart();
        set("T_Attack", c.fAttack);
        set("T_Decay", c.fDecay);
        build(clickTrain);
        // 768 batches, exactly the twelve bursts that ratio() reads up to.
        run(12 * 4096 / 64);
        const double onset = ratio(0, 256);
        const double tail = ratio(1200, 3000);
        // For an attack setting the onset is measured against the tail, so a gain common to both
        // cancels out. For a decay setting the tail is measured against the untouched input, whose
        // ratio is 1. Either way the difference must be at least ten percent.
        const double reference = c.fAttackCase ? tail : 1.0;
        const double measured = c.fAttackCase ? onset : tail;
        if (c.fUp)
            EXPECT_GT(measured, reference * 1.1);
        else
            EXPECT_LT(measured * 1.1, reference);
    }
}

TEST_F(TransientShaper, StereoDetectsOnTheSumAndAppliesOneGainToBoth)
{
    set("T_Attack", 1.0f);
    // The right channel is a quarter of the left. If both get the same gain the quarter survives
    // at every frame; separate detection would disturb it during the onsets.
    build([](int iChannel, int iFrame) { return iChannel == 0 ? clickTrain(0, iFrame) : 0.25f * clickTrain(0, iFrame); });
    run(200);
    for (int k = 64; k < 200 * 64; k += 3)
    {
        // Near the zero crossings the division would magnify rounding errors, so quiet frames are
        // skipped.
        if (std::fabs(clickTrain(0, k)) > 1e-3f)
        {
            ASSERT_NEAR(fOutput[1][k] / fOutput[0][k], 0.25f, 1e-4) << k;
        }
    }
}

TEST_F(TransientShaper, GuiFeedbackShowsTheLogGainWhileTheEditorIsOpen)
{
    set("T_Attack", 1.0f);
    build(clickTrain);
    run(64);
    // Without the window key the feedback stays at its neutral 0.5, even though the bursts are
    // being boosted.
    EXPECT_EQ(get("T_GuiFeedback"), 0.5f);
    set("GuiWindowIsOpen", 1.0f);
    // Written every 16 batches; the last window (batches 128 to 143) holds
    // the boosted onset at frame 8192. Windows without an onset read 0.5.
    run(80);
    EXPECT_GT(get("T_GuiFeedback"), 0.5f);
    // These are batches 144 to 159, frames 9216 to 10239. The next onset is at 12288, so this
    // window holds none.
    run(16);
    EXPECT_EQ(get("T_GuiFeedback"), 0.5f);
    set("T_Enable", 0.0f);
    run(1);
    EXPECT_EQ(get("T_GuiFeedback"), 0.5f);
}


namespace {

// Two settings that are swapped together: index 0 of both arrays is one end of the move and index
// 1 the other.
struct sToAndFroCase
{
    float fRate;
    float fAttack[2];
    float fEnvTime[2];
    int fEvery; ///< batches between moves
};

const sToAndFroCase sToAndFroCases[] = {
    {44100.0f, {0.0f, 1.0f}, {0.0f, 1.0f}, 3},  {48000.0f, {0.2f, 0.8f}, {0.0f, 0.6f}, 2},
    {96000.0f, {1.0f, 0.0f}, {0.0f, 1.0f}, 5},  {192000.0f, {0.3f, 0.7f}, {1.0f, 0.0f}, 4},
    {22050.0f, {1.0f, 0.0f}, {1.0f, 0.0f}, 3},  {44100.0f, {0.3f, 0.7f}, {0.0f, 0.6f}, 1},
    {384000.0f, {0.0f, 1.0f}, {0.0f, 1.0f}, 9}, {44100.0f, {0.0f, 1.0f}, {NAN, 1.0f}, 3},
};

// Peak over the finite samples, with the others counted apart. A NaN passed to std::max could be
// dropped by its comparison and leave no trace.
struct sLoudest
{
    float fLoudest = 0.0f;
    int fNotFinite = 0;
};

} // namespace

// The attack moved across its centre while the hold time moves through 0,
// to and fro, keeps the held gain what it held: the output peaks no higher
// than the settings held at either end do (a quarter more for the frames
// that fade between them), however long the moves go on.
TEST_F(TransientShaper, AttackAndHoldTimeMovedToAndFroTogetherKeepTheGainInBound)
{
    const auto play = [this](const sToAndFroCase& iCase, int iBatches) {
        restart();
        set("T_Attack", iCase.fAttack[0]);
        set("T_AttackDecayEnvTime", iCase.fEnvTime[0]);
        build(clickTrain);
        // build() has already prepared the graph at 44100 Hz; this second call moves it to the
        // rate of the case.
        prepare(iCase.fRate);
        for (int b = 0; b < iBatches; ++b)
        {
            // With fEvery = 3, batches 0 to 2 use side 0, batches 3 to 5 side 1, and so on.
            const int side = (b / iCase.fEvery) % 2;
            set("T_Attack", iCase.fAttack[side]);
            set("T_AttackDecayEnvTime", iCase.fEnvTime[side]);
            run(1);
        }
        sLoudest loudest;
        for (const float o : fOutput[0])
            if (std::isfinite(o))
                loudest.fLoudest = std::max(loudest.fLoudest, std::fabs(o));
            else
                ++loudest.fNotFinite;
        return loudest;
    };
    for (const sToAndFroCase& c : sToAndFroCases)
    {
        SCOPED_TRACE(testing::Message() << "attack " << c.fAttack[0] << " <-> " << c.fAttack[1] << ", hold time "
                                        << c.fEnvTime[0] << " <-> " << c.fEnvTime[1] << " every " << c.fEvery
                                        << " batches at " << c.fRate << " Hz");
        // The reference is the loudest of the four combinations of the end values, each held for
        // 400 batches, while the move itself swaps between two of them. A NaN end has no steady
        // state to measure and is left out.
        float held = 0.0f;
        for (const float attack : c.fAttack)
            for (const float envTime : c.fEnvTime)
                if (std::isfinite(envTime))
                    held = std::max(held, play({c.fRate, {attack, attack}, {envTime, envTime}, 1}, 400).fLoudest);
        // With 64-frame batches this is 1378 of them, long enough for a gain that grows a little
        // with each move to pass the bound.
        const sLoudest moved = play(c, 2 * 44100 / Block::kBatchFrames);
        EXPECT_EQ(moved.fNotFinite, 0);
        EXPECT_LE(moved.fLoudest, 1.25f * held) << "held at the ends: " << held;
    }
}
