/*
 * Runs a sample and bit-depth reducer on generated signals and compares its bit scale, hold period
 * and output with values worked out by hand. Each test chains the block behind a source, sets its
 * keys, prepares at a sample rate, then runs batches of 64 frames. Output from successive runs
 * accumulates in fOutput, so later batches are read at an offset. Tests that loop over cases call
 * restart first, so that each case builds its own graph.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/SampleDegraderBlock.h"

using Block::cSampleDegraderBlock;
using EffectTest::EffectGraph;

namespace {

class SampleDegrader : public EffectGraph
{
protected:
    // Unlike a build that also prepares, this leaves prepare to the test, so keys and source gain
    // can still be set after the block exists.
    std::shared_ptr<cSampleDegraderBlock> make(const EffectTest::tSignal& iSignal,
                                               const std::string& iArguments = "")
    {
        return chain<cSampleDegraderBlock>("cSampleDegrader", iArguments, iSignal);
    }
};

/// +0.2 on channel 0, -0.2 on channel 1.
float opposite(int iChannel, int)
{
    return iChannel == 0 ? 0.2f : -0.2f;
}

} // namespace

TEST_F(SampleDegrader, BitScaleAndHoldPeriodFollowTheirFormulas)
{
    struct sAmountCase
    {
        float fBitDepth;
        float fSampleRate;
        float fRate;
    };
    // First case: 8 * 0.5 + 3 = 7 bits give a scale of 128, and 750 * 64^0.5 = 6000 Hz gives a
    // hold of 7.35 frames, so periods need not be whole.
    const sAmountCase cases[] = {{0.5f, 0.5f, 44100.0f}, {0.0f, 0.0f, 44100.0f}, {1.0f, 1.0f, 48000.0f},
                                 {0.25f, 0.75f, 96000.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fBitDepth);
        SCOPED_TRACE(c.fRate);
        restart();
        auto block = make(EffectTest::noise(0.5));
        set("Fx_BitDepth", c.fBitDepth);
        set("Fx_SampleRate", c.fSampleRate);
        prepare(c.fRate);
        run(2);
        const double bits = 8.0 * c.fBitDepth + 3.0;
        const double period = c.fRate / (750.0 * std::pow(64.0, static_cast<double>(c.fSampleRate)));
        EXPECT_NEAR(block->getBitScale(), std::pow(2.0, bits), std::pow(2.0, bits) * 1e-5);
        EXPECT_NEAR(block->getHoldPeriod(), period, period * 1e-5);
    }
}

TEST_F(SampleDegrader, BitReductionTruncatesTowardZero)
{
    make(opposite);
    set("Fx_BitDepth", 0.0f); // 8 steps per unit
    set("Fx_SampleRateEnable", 0.0f);
    fSource->fGain = 0.5f;     // applied before the quantiser: 0.1 -> 0.0
    prepare(44100.0f);
    run(1);
    EXPECT_EQ(fOutput[0][5], 0.0f);
    fSource->fGain = 1.0f;
    run(1);
    // 0.2 * 8 = 1.6 truncates to 1, giving 0.125. On the other channel -1.6 must become -1;
    // rounding down would give -0.25.
    EXPECT_EQ(fOutput[0][64 + 5], 0.125f);
    EXPECT_EQ(fOutput[1][64 + 5], -0.125f);
}

TEST_F(SampleDegrader, HeldSamplesCarryAcrossBatches)
{
    // Every frame of the ramp differs, so a held value shows which source frame it was taken from.
    // Six batches cover three holds of two batches each: frame 200 must still repeat frame 128.
    auto ramp = [](int, int iFrame) { return static_cast<float>(iFrame) * 0.001f; };
    make(ramp);
    set("Fx_BitDepthEnable", 0.0f);
    set("Fx_SampleRate", 0.0f); // 750 Hz at 96 kHz: a 128-frame hold
    prepare(96000.0f);
    run(6);
    for (std::size_t n = 0; n < fOutput[0].size(); ++n)
        ASSERT_EQ(fOutput[0][n], fSource->sample(0, static_cast<int>(n / 128 * 128))) << n;
}

TEST_F(SampleDegrader, BothReductionsOffOrDisabledPassTheBatchUntouched)
{
    struct sOffCase
    {
        const char* fName;
        float fEnable;
        float fBits;
        float fRate;
    };
    // The second case leaves both reductions on, so Fx_Enable alone has to bypass them.
    const sOffCase cases[] = {{"both off", 1.0f, 0.0f, 0.0f}, {"disabled", 0.0f, 1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        restart();
        make(EffectTest::noise(0.5));
        set("Fx_Enable", c.fEnable);
        set("Fx_BitDepthEnable", c.fBits);
        set("Fx_SampleRateEnable", c.fRate);
        fSource->fGain = 0.75f;
        prepare(44100.0f);
        const std::vector<float> gains = run(3);
        EXPECT_EQ(gains.back(), 0.75f);
        for (std::size_t n = 0; n < fOutput[0].size(); ++n)
            ASSERT_EQ(fOutput[0][n], 0.75f * fSource->sample(0, static_cast<int>(n)));
    }
}

TEST_F(SampleDegrader, TempoSyncedLfoTakesItsPhaseFromTheHostBar)
{
    set("HostTempo", 120.0f);
    set("HostPositionBeat", 2.0f); // half a bar: the triangle's bottom
    set("HostPositionFrac", 0.0f);
    auto block = make(EffectTest::noise(0.5));
    set("Fx_LfoTempoSync", 1.0f);
    set("Fx_LfoRate", 1.0f);
    set("Fx_LfoDepth", 1.0f);
    prepare(44100.0f);
    run(1);
    EXPECT_NEAR(block->getLfo().fFrequency, 0.5, 1e-6); // bars per second at 120 bpm
    // At its lowest point and full depth the LFO divides the scale by 16: 128, the scale of 7
    // bits, becomes 8.
    EXPECT_NEAR(block->getBitScale(), 128.0 / 16.0, 1e-3);
}

TEST_F(SampleDegrader, DetectorOnAHitAfterSilenceStaysFinite)
{
    struct sDetectorCase
    {
        float fAttack;
        float fDecay;
    };
    const sDetectorCase cases[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}};
    // 3200 frames are 50 silent batches, leaving ten of the 60 for the noise.
    auto hit = [](int iChannel, int iFrame) {
        return iFrame < 3200 ? 0.0f : EffectTest::noise(1.0)(iChannel, iFrame);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fAttack);
        SCOPED_TRACE(c.fDecay);
        restart();
        auto block = make(hit);
        set("Fx_AttackDepth", c.fAttack);
        set("Fx_DecayDepth", c.fDecay);
        prepare(44100.0f);
        // Checking after each batch catches a bad value at the onset that later batches could
        // hide.
        for (int b = 0; b < 60; ++b)
        {
            run(1);
            ASSERT_TRUE(std::isfinite(block->getDetectorFactor()));
            ASSERT_GE(block->getBitScale(), 4.0f);
            ASSERT_TRUE(std::isfinite(block->getHoldPeriod()));
        }
        for (float v : fOutput[0])
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(SampleDegrader, DetectorChannelsComeFromTheArguments)
{
    struct sArgumentCase
    {
        const char* fArguments;
        int fChannels;
    };
    // A number after "ch" sets the count, even beside "mono"; "in" takes it from NumInChannels,
    // and "ch" without a value gives 2, as do empty arguments.
    const sArgumentCase cases[] = {{"", 2}, {"ch,1", 1}, {"mono,ch,2", 2}, {"ch,in", 1}, {"ch", 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fArguments);
        restart();
        set("NumInChannels", 1.0f);
        auto block = make(EffectTest::noise(0.5), c.fArguments);
        prepare(44100.0f);
        EXPECT_EQ(block->getDetectorChannels(), c.fChannels);
    }
}
