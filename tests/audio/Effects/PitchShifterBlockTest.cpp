#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/PitchShifterBlock.h"

using EffectTest::EffectGraph;

namespace {

constexpr int kDryDelay = 1024; // the dry line's length (latency - 1) less a batch

class PitchShifter : public EffectGraph
{
protected:
    std::shared_ptr<Block::cPitchShifterBlock> build(const EffectTest::tSignal& iSignal, float iRate = 44100.0f)
    {
        auto block = chain<Block::cPitchShifterBlock>("cPitchShifter", "", iSignal, 2, 1 << 16, "P_");
        prepare(iRate);
        return block;
    }

    /// What a kernel of its own makes of channel c of the source at a fixed
    /// ratio, in batches of 64 as the block feeds it.
    std::vector<float> kernelOutput(int iChannel, int iFrames, float iRatio, bool iFull, float iPhase)
    {
        auto kernel = std::make_unique<cPitchShiftKernel>();
        int latency = 0;
        kernel->init(1024, 8, 44100.0f, latency);
        std::vector<float> input(static_cast<std::size_t>(iFrames));
        for (int n = 0; n < iFrames; ++n)
            input[static_cast<std::size_t>(n)] = fSource->sample(iChannel, n);
        std::vector<float> output(input.size());
        for (int at = 0; at < iFrames; at += 64)
            if (iFull)
                kernel->processFull(iRatio, 64, input.data() + at, output.data() + at);
            else
                kernel->processSimple(iRatio, iPhase, 64, input.data() + at, output.data() + at);
        return output;
    }

    float dry(int iChannel, int iFrame) const
    {
        return iFrame >= kDryDelay ? fSource->sample(iChannel, iFrame - kDryDelay) : 0.0f;
    }
};

struct sMixCase
{
    float fEnable;
    float fMix;
    float fType;
    float fPitch;
    float fPhase;
    float fPhaseStereo;
};

} // namespace

TEST_F(PitchShifter, ReportsTheKernelLatencyInSecondsAtEachRate)
{
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        restart();
        auto block = build(EffectTest::noise(0.5), rate);
        EXPECT_EQ(block->getLatencySamples(), 1089);
        EXPECT_EQ(get("P_Latency"), 1089.0f * (1.0f / rate));
    }
}

TEST_F(PitchShifter, MixesTheKernelOutputWithTheDelayedDrySignal)
{
    const sMixCase cases[] = {
        {1.0f, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f},   // dry only, delayed
        {0.999f, 0.5f, 1.0f, 1.5f, 0.0f, 0.0f}, // not exactly on: the delayed dry signal
        {1.0f, 1.0f, 0.0f, 1.5f, 0.0f, 0.0f},   // wet only, simple variant
        {1.0f, 1.0f, 1.0f, 0.75f, 0.0f, 0.0f},  // wet only, full vocoder
        {1.0f, 0.3f, 0.0f, 2.0f, 0.25f, 0.5f},  // a blend; the phase offset spread per channel
    };
    const int frames = 40 * Block::kBatchFrames;
    for (const sMixCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "enable " << c.fEnable << " mix " << c.fMix << " type " << c.fType);
        restart();
        set("P_Enable", c.fEnable);
        set("P_Mix", c.fMix);
        set("P_Type", c.fType);
        set("P_Pitch", c.fPitch);
        set("P_Phase", c.fPhase);
        set("P_PhaseStereo", c.fPhaseStereo);
        build(EffectTest::noise(0.5));
        run(frames / Block::kBatchFrames);
        const bool shifting = c.fEnable == 1.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float offset = (c.fPhaseStereo * (ch == 0 ? -1.0f : 1.0f) + 1.0f) * c.fPhase;
            const std::vector<float> wet = kernelOutput(ch, frames, c.fPitch, c.fType >= 0.5f, offset);
            for (int n = 0; n < frames; ++n)
            {
                const float w = wet[static_cast<std::size_t>(n)];
                const float expected = shifting ? c.fMix * w + (1.0f - c.fMix) * dry(ch, n) : dry(ch, n);
                ASSERT_EQ(fOutput[ch][static_cast<std::size_t>(n)], expected) << "channel " << ch << " frame " << n;
            }
        }
    }
}

TEST_F(PitchShifter, TheLfoRatioSweepsWithinItsOctaveRange)
{
    for (float depth : {1.0f, 0.5f, 2.0f})
    {
        SCOPED_TRACE(depth);
        restart();
        set("P_LfoEnable", 1.0f);
        set("P_LfoDepth", depth);
        set("P_LfoRate", 1.0f);
        set("P_Pitch", 3.0f); // not used in LFO mode
        auto block = build(EffectTest::noise(0.5));
        // One cycle takes 44100 / 40 batches.
        float lowest = 100.0f;
        float highest = 0.0f;
        for (int b = 0; b < 1200; ++b)
        {
            run(1);
            lowest = std::min(lowest, block->getLastRatio());
            highest = std::max(highest, block->getLastRatio());
        }
        const double bound = std::pow(2.0, depth);
        EXPECT_GE(lowest, 1.0 / bound * 0.9999);
        EXPECT_LE(highest, bound * 1.0001);
        EXPECT_LT(lowest, 1.0 / bound * 1.01);
        EXPECT_GT(highest, bound * 0.99);
    }
}

TEST_F(PitchShifter, MovingPitchAwayFromOneRestartsTheLfo)
{
    set("P_LfoEnable", 1.0f);
    set("P_LfoRate", 0.25f);
    auto block = build(EffectTest::noise(0.5));
    const float increment = (0.25f * 40.0f) * (1.0f / 44100.0f);
    run(100);
    EXPECT_GT(block->getLfoPhase(), 50.0f * increment);
    set("P_Pitch", 1.5f);
    run(1);
    EXPECT_EQ(block->getLfoPhase(), increment);
    set("P_Pitch", 1.25f); // from a value other than 1: the LFO runs on
    run(1);
    EXPECT_NEAR(block->getLfoPhase(), 2.0f * increment, 1e-7);
    set("P_Pitch", 1.0f);
    run(1);
    set("P_Pitch", 0.5f);
    run(1);
    EXPECT_EQ(block->getLfoPhase(), increment);
}

TEST_F(PitchShifter, SilentInputRingsOutAsZerosThenPassesSilentBatches)
{
    set("P_Type", 1.0f);
    set("P_Pitch", 1.25f);
    build(EffectTest::noise(0.5));
    run(100);
    sound(0.0f);
    const std::size_t from = fOutput[0].size();
    const std::vector<float> gains = run(60);
    // Two frames and a hop of zeros empty the kernels and the dry lines.
    const int ringing = (2 * 1024 + 128 + Block::kBatchFrames - 1) / Block::kBatchFrames;
    for (int b = 0; b < 60; ++b)
        EXPECT_EQ(gains[static_cast<std::size_t>(b)], b < ringing ? 1.0f : 0.0f) << b;
    // The tail of the delayed dry signal comes first; the last ringing batch is silent.
    double tail = 0.0;
    for (int k = 0; k < Block::kBatchFrames; ++k)
        tail += std::fabs(fOutput[0][from + static_cast<std::size_t>(k)]);
    EXPECT_GT(tail, 1.0);
    for (int k = 0; k < Block::kBatchFrames; ++k)
        ASSERT_EQ(fOutput[0][from + static_cast<std::size_t>((ringing - 1) * 64 + k)], 0.0f) << k;
}

// Off from its start ("Enable" anything but exactly 1, from its first
// batch), the shifter plays exactly the delayed dry signal at every rate:
// nothing of its kernels, which hear the input all the same so that a later
// switch on fades to running kernels (kernels started at the switch broke in
// with a step of 0.11 to 0.32).
TEST_F(PitchShifter, OffFromItsStartItPlaysExactlyTheDelayedDry)
{
    const EffectTest::tSignal impulse = [](int iChannel, int iFrame) {
        return iFrame == 3 ? (iChannel == 0 ? 1.0f : -0.5f) : 0.0f;
    };
    const EffectTest::tSignal noise = EffectTest::noise(0.5);
    struct sOffCase
    {
        const char* fName;
        float fEnable;
        const EffectTest::tSignal* fSignal;
    };
    const sOffCase cases[] = {
        {"0.999, an impulse at frame 3", 0.999f, &impulse},
        {"0.999, noise", 0.999f, &noise},
        {"0.5, noise", 0.5f, &noise},
        {"0, an impulse at frame 3", 0.0f, &impulse},
    };
    const int frames = 40 * Block::kBatchFrames;
    for (const sOffCase& c : cases)
        for (const float rate : {44100.0f, 96000.0f, 192000.0f})
        {
            SCOPED_TRACE(testing::Message() << "enable " << c.fName << ", " << rate << " Hz");
            restart();
            set("P_Enable", c.fEnable);
            set("P_Pitch", 1.5f);
            set("P_Type", 1.0f);
            build(*c.fSignal, rate);
            run(frames / Block::kBatchFrames);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < frames; ++n)
                    ASSERT_EQ(fOutput[ch][static_cast<std::size_t>(n)], dry(ch, n))
                        << "channel " << ch << " frame " << n;
        }
}
