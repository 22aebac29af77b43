#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/PitchShifterBlock.h"
#include "SwitchSteps.h"

using EffectTest::EffectGraph;

namespace {

constexpr int kDryDelay = 1024; // the dry line's length (latency - 1) less a batch

class PitchShifter : public EffectGraph
{
protected:
    std::shared_ptr<Block::cPitchShifterBlock> build(const EffectTest::tSignal& iSignal, float iRate = 44100.0f,
                                                     int iLength = 1 << 16)
    {
        auto block = chain<Block::cPitchShifterBlock>("cPitchShifter", "", iSignal, 2, iLength, "P_");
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
// batch), the shifter plays exactly the delayed dry signal at every rate,
// wherever a sound starts against the kernels' frames, and its kernels rest:
// they analyse no frame (they heard the input all along and cost their
// whole work).
TEST_F(PitchShifter, OffFromItsStartItPlaysExactlyTheDelayedDryAndItsKernelsRest)
{
    struct sOffCase
    {
        float fEnable;
        int fImpulseAt; ///< -1: noise
    };
    const sOffCase cases[] = {{0.999f, 3}, {0.999f, 0}, {0.999f, 63}, {0.999f, 129}, {0.999f, -1},
                              {0.5f, -1},   {0.0f, 3},    {0.0f, 700}};
    const int frames = 40 * Block::kBatchFrames;
    for (const sOffCase& c : cases)
        for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        {
            SCOPED_TRACE(testing::Message() << "enable " << c.fEnable << ", impulse at " << c.fImpulseAt << ", "
                                            << rate << " Hz");
            restart();
            set("P_Enable", c.fEnable);
            set("P_Pitch", 1.5f);
            set("P_Type", 1.0f);
            const int at = c.fImpulseAt;
            auto block = build(at < 0 ? EffectTest::noise(0.5)
                                      : EffectTest::tSignal([at](int iChannel, int iFrame) {
                                            return iFrame == at ? (iChannel == 0 ? 1.0f : -0.5f) : 0.0f;
                                        }),
                               rate);
            run(frames / Block::kBatchFrames);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < frames; ++n)
                    ASSERT_EQ(fOutput[ch][static_cast<std::size_t>(n)], dry(ch, n))
                        << "channel " << ch << " frame " << n;
            EXPECT_FALSE(block->areKernelsRunning());
            for (int ch = 0; ch < 2; ++ch)
                for (int bin = 0; bin <= 512; ++bin)
                    ASSERT_EQ(block->getKernel(ch).getAnalysisMagnitude(bin), 0.0f)
                        << "channel " << ch << " bin " << bin;
        }
}

namespace {

/// A switch of "Enable" at a batch, in batches from the first move.
struct sEnableMove
{
    int fBatch;
    float fEnable;
};

/// The shifter switched while SwitchSteps' sound plays: from its start, then
/// at moves counted in batches from 0.15 s in.
struct sEnableSwitchCase
{
    const char* fName;
    float fStart;
    std::vector<sEnableMove> fMoves;
    /// The batches (from the first move) over which the output is exactly
    /// the dry of the shifter off all along; the wet side fades in at the
    /// second.
    int fDryFrom;
    int fFadesInAt;
};

constexpr int kWarmUpBatches = Block::cPitchShifterBlock::kWarmUpFrames / Block::kBatchFrames;

} // namespace

// Switched on during sound, kernels that rested start over hearing the
// input from the switch and play into no fade until every frame that makes
// their output (and the frame before, for the full vocoder's phase advance)
// holds input from after the switch: then the wet side fades in. Faded in
// at the switch they broke in with a step of 0.21 where the output's own
// steps reach 0.019 (44.1 kHz). At
// every rate, both kernels, a switch on that meets resting kernels, one made
// again while they warm up or while they rest, one turned round during the
// fade in: exactly the dry until the fade sets out, and no click
// (SwitchSteps::expectNoClick).
TEST_F(PitchShifter, SwitchedOnFromRestingKernelsItFadesInOnlyOnceTheyHaveWarmedUp)
{
    const int w = kWarmUpBatches;
    const sEnableSwitchCase cases[] = {
        {"off from its start, on", 0.0f, {{0, 1.0f}}, 0, w},
        {"on, off while warming up, on again", 0.0f, {{0, 1.0f}, {w / 2, 0.0f}, {w, 1.0f}}, 0, 2 * w},
        {"on, off while warming up, off for long, on", 0.0f, {{0, 1.0f}, {3, 0.0f}, {3 * w, 1.0f}}, 0, 4 * w},
        {"on, off at once and on again", 0.0f, {{0, 1.0f}, {1, 0.999f}, {2, 1.0f}}, 0, 2 + w},
        {"on, off during the fade in", 0.0f, {{0, 1.0f}, {w + 2, 0.0f}}, 0, w},
        // The switch off fades over 30 batches at most (192 kHz).
        {"on from its start, off, on once it rests", 1.0f, {{0, 0.0f}, {2 * w, 1.0f}}, w, 3 * w},
    };
    for (const float type : {1.0f, 0.0f})
        for (const double rate : SwitchSteps::kRates)
        {
            // After a tenth of a second the kernels' frames are full of sound.
            const std::size_t settled = SwitchSteps::batchAt(rate, 0.1);
            const std::size_t from = SwitchSteps::batchAt(rate, 0.15);
            const auto endOf = [&](const sEnableSwitchCase& iCase) {
                const auto last = static_cast<std::size_t>(iCase.fMoves.back().fBatch * 64);
                return from + last + SwitchSteps::lookFrames(rate);
            };
            std::size_t longest = 0;
            for (const sEnableSwitchCase& c : cases)
                longest = std::max(longest, endOf(c));
            const auto play = [&](float iStart, const std::vector<sEnableMove>& iMoves, std::size_t iEnd) {
                restart();
                set("P_Enable", iStart);
                set("P_Type", type);
                set("P_Pitch", 1.5f);
                set("P_Mix", 0.7f);
                build([rate](int iChannel, int iFrame) { return SwitchSteps::sound(rate, iChannel, iFrame + 21); },
                      static_cast<float>(rate), static_cast<int>(iEnd));
                int batches = 0;
                for (const sEnableMove& move : iMoves)
                {
                    const int at = static_cast<int>(from / 64) + move.fBatch;
                    run(at - batches);
                    batches = at;
                    set("P_Enable", move.fEnable);
                }
                run(static_cast<int>(iEnd / 64) - batches);
                return fOutput;
            };
            const StopTail::tChannels alwaysOn = play(1.0f, {}, longest);
            const StopTail::tChannels alwaysOff = play(0.0f, {}, longest);
            for (const sEnableSwitchCase& c : cases)
            {
                SCOPED_TRACE(testing::Message() << c.fName << ", type " << type << ", " << rate << " Hz");
                const std::size_t end = endOf(c);
                const StopTail::tChannels switched = play(c.fStart, c.fMoves, end);
                const std::size_t dry = c.fDryFrom == 0 ? 0 : from + static_cast<std::size_t>(c.fDryFrom * 64);
                const std::size_t fade = from + static_cast<std::size_t>(c.fFadesInAt * 64);
                const std::size_t first = SwitchSteps::firstDifference(switched, alwaysOff, dry, end);
                EXPECT_GE(first, fade);
                EXPECT_LT(first, fade + 64);
                SwitchSteps::expectNoClick(
                    SwitchSteps::stepAt(rate, switched, alwaysOn, alwaysOff, from, end, settled));
            }
        }
}

// Switched off during a sound and on again in the silence after it, once the
// delayed dry has gone quiet but before the shifter has rung out: the switch
// meets no sound and takes effect at once, and the kernels, which rested
// since the switch off, start over: nothing of the sound they heard before
// it comes out of them, at every rate and with either kernel.
TEST_F(PitchShifter, SwitchedOnInTheSilenceAfterASoundItPlaysNothingItHeardBeforeItsSwitchOff)
{
    for (const float type : {1.0f, 0.0f})
        for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << ", " << rate << " Hz");
            restart();
            set("P_Type", type);
            set("P_Pitch", 1.5f);
            set("P_Mix", 0.7f);
            auto block = build(EffectTest::noise(0.5), rate);
            run(100);
            set("P_Enable", 0.0f);
            // The switch off fades over 30 batches at most (192 kHz).
            run(40);
            sound(0.0f);
            // The dry line empties in 16 batches; the shifter rings out for 34.
            run(20);
            const std::size_t quiet = fOutput[0].size();
            set("P_Enable", 1.0f);
            run(30);
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t n = quiet - 64; n < fOutput[0].size(); ++n)
                    ASSERT_EQ(fOutput[ch][n], 0.0f) << "channel " << ch << " frame " << n;
            EXPECT_TRUE(block->areKernelsRunning());
        }
}

// Switched on during a sound that ends (a 512-frame fade) while the kernels
// warm up: the switch's look at the warm-up's end meets a silent batch, yet
// the kernels hold the sound's end, which their frames spread past it. The
// wet side fades in over it as over any sound, at every rate and with either
// kernel; taken at once it broke in with a step of 0.033 where the output's
// own steps reach 0.0047 (full vocoder, 192 kHz).
TEST_F(PitchShifter, SwitchedOnAsTheSoundEndsItsWetSideFadesInOverWhatTheKernelsHold)
{
    for (const float type : {1.0f, 0.0f})
        for (const double rate : SwitchSteps::kRates)
            for (const int end : {600, 800})
            {
                SCOPED_TRACE(testing::Message() << "type " << type << ", " << rate << " Hz, the sound gone "
                                                << end << " frames after the switch");
                const std::size_t settled = SwitchSteps::batchAt(rate, 0.1);
                const std::size_t from = SwitchSteps::batchAt(rate, 0.15);
                const std::size_t frames = from + 4 * Block::cPitchShifterBlock::kWarmUpFrames;
                const double gone = static_cast<double>(from) + end;
                const auto play = [&](float iStart, float iSwitched) {
                    restart();
                    set("P_Enable", iStart);
                    set("P_Type", type);
                    set("P_Pitch", 1.5f);
                    set("P_Mix", 1.0f);
                    build(
                        [rate, gone](int iChannel, int iFrame) {
                            const double left = gone - iFrame;
                            const double fade = left <= 0.0 ? 0.0
                                                : left >= 512.0 ? 1.0
                                                                : 0.5 - 0.5 * std::cos(3.14159265358979 * left / 512.0);
                            return static_cast<float>(fade * SwitchSteps::sound(rate, iChannel, iFrame + 21));
                        },
                        static_cast<float>(rate), static_cast<int>(frames));
                    run(static_cast<int>(from / 64));
                    set("P_Enable", iSwitched);
                    run(static_cast<int>(frames / 64 - from / 64));
                    return fOutput;
                };
                const StopTail::tChannels alwaysOn = play(1.0f, 1.0f);
                const StopTail::tChannels alwaysOff = play(0.0f, 0.0f);
                const StopTail::tChannels switched = play(0.0f, 1.0f);
                SwitchSteps::expectNoClick(
                    SwitchSteps::stepAt(rate, switched, alwaysOn, alwaysOff, from, frames, settled));
            }
}
