// "cNoiseFX" in a driven graph: drive ids and the missing registry, one run
// per tick, follower, tone and level against a double reference, seeded
// 64-aligned seeks, the peak history, mono and input-following channel
// counts, allocation and long runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "DenormalsOn.h"
#include "LogUtils/KWException.h"
#include "NoiseTestSupport.h"
#include "SampleStacks/MultiSample.h"
#include "Samplers/NoiseFXBlock.h"

namespace {

using namespace SamplerTest;

/// A second-order section in doubles (RBJ cookbook forms).
struct sBiquadModel
{
    // Coefficients are already divided by a0. The defaults pass the input through unchanged.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // The last two inputs and outputs. Each signal needs its own instance, since sharing one would
    // mix their histories.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Frequency is a fraction of the sample rate. A is the square root of the linear gain, hence
    // the 40; at 0 dB A is 1, both polynomials become equal and the shelf is flat.
    static sBiquadModel highShelf(double iFrequency, double iQ, double iDb)
    {
        const double w = 2 * M_PI * iFrequency, c = std::cos(w), alpha = std::sin(w) / (2 * iQ);
        const double A = std::pow(10.0, iDb / 40), r = 2 * std::sqrt(A) * alpha;
        const double a0 = (A + 1) - (A - 1) * c + r;
        // The order must match the member declarations b0, b1, b2, a1, a2; the history keeps its
        // zero defaults.
        return {A * ((A + 1) + (A - 1) * c + r) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
                A * ((A + 1) + (A - 1) * c - r) / a0, 2 * ((A - 1) - (A + 1) * c) / a0,
                ((A + 1) - (A - 1) * c - r) / a0};
    }
    static sBiquadModel highPass(double iFrequency, double iQ)
    {
        const double w = 2 * M_PI * iFrequency, c = std::cos(w), alpha = std::sin(w) / (2 * iQ);
        const double a0 = 1 + alpha;
        return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
    }
    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value is moved before the newer one is overwritten; swapped, x1 and x2 would
        // hold the same sample.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Fixture for the chain S, F, outAudio. The usual order is addNoise, build, useStack and then the
// parameters; with random seeks off, the noise plays from frame 0 and can be predicted frame by
// frame.
class NoiseFX : public NoiseGraph
{
protected:
    /// The engine makes "HostIsPlaying" before any block.
    void SetUp() override
    {
        NoiseGraph::SetUp();
        set("HostIsPlaying", 0.0f);
    }
    std::shared_ptr<Block::cNoiseFXBlock> build(float iRate, const std::string& iArguments = "",
                                                int iSourceChannels = 2)
    {
        fBlock = makeSampler<Block::cNoiseFXBlock>("F", "cNoiseFX", iArguments, "F_");
        fSource = source("S", iSourceChannels);
        fRoot->connect("S.out", "F.in");
        fRoot->connect("F.out", "outAudio");
        prepare(iRate);
        fBatch.setChannelCount(2);
        return fBlock;
    }
    void useStack(int iType, int iIndex) { NoiseGraph::useStack(fBlock->getChoice(), iType, iIndex); }
    /// Hiss at level 0.5 from its start.
    void buildHiss()
    {
        addNoise(0, 44100.0f, hissFrame);
        build(44100.0f);
        useStack(0, 0);
        set("F_Enable", 1.0f);
        set("F_NoiseLevel", 0.5f);
        set("F_RandomSeekEnable", 0.0f);
    }
    /// The same with the follower off while the host plays.
    void buildUnshapedHiss()
    {
        buildHiss();
        set("F_Follow", 0.0f);
        set("HostIsPlaying", 1.0f);
    }
    /// Noise 0 on at level 0.5 from its start, the follower off while the
    /// host plays.
    void playUnshaped()
    {
        // Needs the noise added and the block built beforehand, unlike buildHiss, which does both
        // itself.
        useStack(0, 0);
        set("F_Enable", 1.0f);
        set("F_NoiseLevel", 0.5f);
        set("F_RandomSeekEnable", 0.0f);
        set("F_Follow", 0.0f);
        set("HostIsPlaying", 1.0f);
    }
    /// The mapped value of a key as the model's metadata gives it.
    float mapped(const std::string& iKey)
    {
        // Reading through a bound parameter gives the reference the units and ranges of the model,
        // so the tests check the processing and do not repeat the mapping.
        Model::cFloatParam param;
        param.bind(fStore, iKey.c_str(), -1, nullptr, "", false);
        return param.getMappedValue();
    }

    std::shared_ptr<Block::cNoiseFXBlock> fBlock;
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
    Block::cAudioBatchBuffer fBatch;
};

TEST_F(NoiseFX, RegistersUnderItsPriorityAndRefusesACreationWithoutRegistry)
{
    auto first = makeSampler<Block::cNoiseFXBlock>("A", "cNoiseFX", "", "A_");
    auto second = makeSampler<Block::cNoiseFXBlock>("B", "cNoiseFX", "driverprio,2", "B_");
    // The ids fit 80 plus the driverprio argument, times 1000, plus a running number: the second
    // block with driverprio 2 gets 82002.
    EXPECT_EQ(first->getDriveId(), 80001);
    EXPECT_EQ(second->getDriveId(), 82002);

    Block::cConstructInfo bare = info("C", "cNoiseFX", "", "C_");
    // Everything else in the construct info stays valid, so the missing registry is the one reason
    // for the refusal.
    bare.fDriveManager.reset();
    Block::cBlockFactory factory;
    Block::registerSamplerBlocks(factory);
    try
    {
        factory.create(bare);
        FAIL() << "made without a drive registry";
    }
    catch (const xKWException& e)
    {
        EXPECT_STREQ(e.what(), "Block::cNoiseFXBlock needs a drive registry: Root/C was created without one");
    }
}

TEST_F(NoiseFX, RunsOncePerTickAndAPullCopiesTheBatch)
{
    buildHiss();
    for (int b = 0; b < 3; ++b)
    {
        runBatch(b * 64, fBatch);
        EXPECT_EQ(fSource->fPulls, b + 1) << "the tick ran the batch, the pull only copied it";
    }
    // The batch the graph delivered must equal the block's own batch sample for sample.
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(at(fBatch, 1, k), fBlock->getOwnBatch().channel(1)[k]);
    EXPECT_EQ(fBlock->getPlayer().getPlayed(), 3 * 64) << "the noise advanced once per tick";
}

TEST_F(NoiseFX, FollowerToneAndLevelMatchTheDoubleReference)
{
    // Follow 0.25 lies below the midpoint and 0.8 above it; the last case puts tone at its flat
    // centre and threshold and curve at zero, the edges of the formulas below.
    struct sCase
    {
        float fRate, fTone, fFollow, fThreshold, fCurve;
    } cases[] = {{44100.0f, 0.75f, 0.25f, 0.5f, 0.94f},
                 {48000.0f, 0.3f, 0.8f, 0.2f, 0.5f},
                 {44100.0f, 0.5f, 0.5f, 0.0f, 0.0f}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fRate << " tone " << c.fTone << " follow " << c.fFollow);
        restart();
        cFakeSource& noise = addNoise(0, c.fRate, hissFrame);
        build(c.fRate);
        useStack(0, 0);
        set("F_Enable", 1.0f);
        set("F_NoiseLevel", 0.6f);
        set("F_RandomSeekEnable", 0.0f);
        set("F_Tone", c.fTone);
        set("F_Follow", c.fFollow);
        set("F_FollowThreshold", c.fThreshold);
        set("F_FollowDecayCurve", c.fCurve);
        set("HostIsPlaying", 1.0f);

        const double rate = c.fRate;
        // Tone 0.75 gives +12 dB, 0.3 gives -9.6 dB and 0.5 gives exactly 0.
        const double m = (c.fTone - 0.5) * 48.0;
        // One shelf per channel because each keeps its own history; the pre-filter needs just one,
        // as it runs on the mono mix.
        sBiquadModel shelf[2] = {sBiquadModel::highShelf(800 / rate, 0.5, m), sBiquadModel::highShelf(800 / rate, 0.5, m)};
        sBiquadModel pre = sBiquadModel::highPass(mapped("F_fFollowPreFilter") / rate, 0.707);
        const double F = c.fFollow, b = c.fCurve;
        // w blends the follower in over the lower half of the knob: follow 0.25 gives S = 0.5 and
        // w = 0.25, and from 0.5 upward w is 1.
        const double S = F > 0.5 ? 1.0 : 2 * F, w = S * S;
        const double d0 = mapped("F_FollowDecay0"), d1 = mapped("F_FollowDecay1");
        // Bends follow into a position between the two decay times. Curve 0.5 is a straight line,
        // 0.94 lifts follow 0.25 to about 0.84, and 0 keeps it at 0 for any follow below 1. Curve
        // 1 with follow 0 would be 0/0, which the finite check turns into 0.
        const double bend = std::clamp(b * F / ((2 * b - 1) * F + 1 - b), 0.0, 1.0);
        const double U = d0 + (d1 - d0) * (std::isfinite(bend) ? bend : 0.0);
        // Per-frame factor of a one-pole smoother: after the given time e^-2, about 13.5 percent,
        // of the distance is left. Times near zero give 1, an immediate jump, and avoid the
        // division by zero.
        auto coefficient = [&](double seconds) {
            return seconds * rate < 1e-9 ? 1.0 : 1 - std::exp(-2 / (seconds * rate));
        };
        const double ac = coefficient(mapped("F_FollowAttack")), dc = coefficient(U);
        // The input level at which the follower is fully open. For follow 0.25 and threshold 0.5
        // it is about 0.125; with w = 1 and threshold 0 it is 0.
        const double G = std::max(w * (c.fThreshold - 0.0003162) + 0.0003162, 0.0);
        const double C2 = 1 + w * w * (mapped("F_FollowGainComp") - 1);
        // The limit of 9000 stands in for the quotient when G is 0, and keeps 1 - 0.0001 * J at
        // 0.1 or more, so inv stays finite and positive.
        const double J = G > 0 ? std::min(C2 / G, 9000.0) : 9000.0;
        // lo and inv fix the scale: a level of 0.0001 gives a gain of 0, and a level of G gives 1
        // when C2 is 1 and J is below its limit.
        const double lo = 0.0001 * J + 0.0001, inv = 1 / (1 - 0.0001 * J);
        const double gain = fBlock->getChoice().getStack(0)->GetChannelGains()[0];
        const double K = std::pow(10.0, mapped("F_NoiseLevel") / 20) * gain;
        // Takes back half of the shelf's decibels: a +12 dB tilt is lowered by 6 dB, a factor of
        // about 0.5.
        const double toneGain = std::pow(10.0, -m / 40);
        // The tone gain starts at 1, so the first batch ramps from there to the tone's own gain.
        double env1 = 0, env2 = 0, previousToneGain = 1.0;
        for (int batch = 0; batch < 40; ++batch)
        {
            SCOPED_TRACE(batch);
            runBatch(batch * 64, fBatch);
            EXPECT_NEAR(fBlock->getLevelTarget(), K, 1e-6 * K);
            for (int k = 0; k < 64; ++k)
            {
                const int frame = batch * 64 + k;
                // The follower listens to the average of both input channels, so both outputs
                // share one gain.
                const double x = (RoutingTest::testSignal(0, frame) + RoutingTest::testSignal(1, frame)) / 2;
                const double y = pre.process(x);
                // Capped slightly above G, so a loud peak cannot charge the envelope far and delay
                // its fall. In the last case G is 0, the follower never reaches lo and the
                // expected output is 0.
                const double a = std::min(std::fabs(y), 1.05 * G);
                const double target = a * J + 0.0001;
                // Rises towards the target, but falls towards 1.4 times the target. The comparison
                // picks the attack or decay factor anew for every frame.
                env1 += target >= env1 ? (target - env1) * ac : (1.4 * target - env1) * dc;
                // The second stage takes over a rising env1 at once and falls only gradually,
                // which rounds off the decay. It uses the env1 just updated, so the order of the
                // two lines matters.
                env2 = env1 >= env2 ? env1 : env2 + (1.4 * env1 - env2) * dc;
                const double follower = std::clamp((env2 - lo) * inv, 0.0, C2);
                // Reaches toneGain exactly at frame 63; at frame 0, 63/64 of the old difference is
                // still left.
                const double ramp = toneGain + (previousToneGain - toneGain) * (63 - k) / 64.0;
                for (int ch = 0; ch < 2; ++ch)
                {
                    double v = noise.value(ch, frame);
                    // At the flat centre the reference leaves out both shelf and ramp.
                    if (m != 0)
                        v = shelf[ch].process(v) * ramp;
                    const double expected = v * follower * K;
                    // The relative part covers loud frames; the part scaled by K * C2, the largest
                    // gain, covers frames where the expected value is near zero.
                    ASSERT_NEAR(at(fBatch, ch, k), expected, 2e-3 * std::fabs(expected) + 2e-4 * K * C2)
                        << ch << "," << k;
                }
            }
            previousToneGain = toneGain;
        }
    }
}

/// A Tone sweep through the centre (or iBeside next to it) as a host sends
/// it: a step per batch (fPerBatch), a move per frame seen at each batch's
/// first frame (fPerFrame), or a stop at the centre (fHeld batches). The
/// noise is a 200 Hz sine, the follower off: what comes out is the shelf.
struct sToneSweepCase
{
    const char* fName;
    // A case sets either fPerBatch or fPerFrame and leaves the other at 0; a positive fPerFrame
    // takes precedence.
    float fRate;
    float fPerBatch;
    float fPerFrame;
    int fHeld;
};
const sToneSweepCase sToneSweepCases[] = {
    {"stepped per batch", 44100.0f, 0.001f, 0.0f, 0},
    {"stepped per batch", 192000.0f, 0.001f, 0.0f, 0},
    {"moved per frame", 44100.0f, 0.0f, 0.4f / 44100.0f, 0},
    {"moved per frame", 192000.0f, 0.0f, 0.4f / 192000.0f, 0},
    {"stepped, stopping at the centre", 44100.0f, 0.01f, 0.0f, 6},
    {"stepped, stopping at the centre", 192000.0f, 0.05f, 0.0f, 40},
};

// Adds a sweep that can be run twice with the same timing, once through the centre and once
// shifted by iBeside, so the two recordings can be subtracted frame by frame.
class NoiseFXTone : public NoiseFX
{
protected:
    /// Both channels' output, frame by frame, over the sweep.
    std::vector<float> sweepTone(const sToneSweepCase& iCase, float iBeside)
    {
        // Both runs must start from the same fresh state; otherwise their difference would include
        // leftovers of the run before.
        restart();
        const double rate = iCase.fRate;
        addNoise(0, iCase.fRate, [rate](int iChannel, int32_t iFrame) {
            // The channel number shifts the phase by one radian, so the two channels carry
            // different signals.
            return static_cast<float>(0.5 * std::sin(2 * M_PI * 200.0 * iFrame / rate + iChannel));
        });
        build(iCase.fRate);
        playUnshaped();
        // The level's ramp and the first tone settle before the sweep.
        const int settle = static_cast<int>(0.05 * rate / 64);
        // From 0.1 below the centre to 0.1 above it.
        const float perBatch = iCase.fPerFrame > 0.0f ? 64.0f * iCase.fPerFrame : iCase.fPerBatch;
        // Batches from the edge to the centre, rounded up: 0.4 per second at 44.1 kHz is about
        // 0.00058 per batch, which gives 173.
        const int half = static_cast<int>(std::ceil(0.1f / perBatch));
        const int centre = settle + half;
        std::vector<float> out;
        for (int b = 0; b < centre + iCase.fHeld + half; ++b)
        {
            // Stays at -half while settling, climbs to 0 at the centre, waits there for fHeld
            // extra batches and then climbs on. With fHeld = 6, seven batches play at step 0.
            const int step = b < centre ? std::max(b, settle) - centre : std::max(0, b - centre - iCase.fHeld);
            set("F_Tone", 0.5f + iBeside + static_cast<float>(step) * perBatch);
            runBatch(b * 64, fBatch);
            if (b < settle)
                continue;
            // Channels are interleaved: frame n of channel ch is at index 2 * n + ch.
            for (int k = 0; k < 64; ++k)
                for (int ch = 0; ch < 2; ++ch)
                    out.push_back(at(fBatch, ch, k));
        }
        return out;
    }
};

// Tone at its centre is a flat shelf: automated through it, the shelf keeps
// its memory, and the output does beside the run that passes 0.001 from the
// centre what the tilt's change does, a smooth swell. A memory dropped at the
// centre restarted the shelf from nothing, a one-frame step. A jump is told
// from the sound by the third difference, which a jump passes whole and a
// 200 Hz sine at a fraction w^3 of its size.
TEST_F(NoiseFXTone, AToneAutomatedThroughItsCentreKeepsTheShelfsMemoryWithoutAStep)
{
    for (const sToneSweepCase& c : sToneSweepCases)
    {
        SCOPED_TRACE(testing::Message() << c.fName << " at " << c.fRate << " Hz");
        const std::vector<float> exact = sweepTone(c, 0.0f);
        // Read before the second sweep, which restarts the graph and builds a new block.
        const float level = fBlock->getLevelTarget();
        const std::vector<float> beside = sweepTone(c, 0.001f);
        ASSERT_EQ(exact.size(), beside.size());
        double largestJump = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto difference = [&](std::size_t iFrame) {
                return static_cast<double>(exact[2 * iFrame + ch]) - static_cast<double>(beside[2 * iFrame + ch]);
            };
            // Starts at 3 because the weights 1, -3, 3, -1 reach three frames back. For the 200 Hz
            // sine at 44.1 kHz w is about 0.028, so w^3 is near 2e-5 and the tone itself hardly
            // counts.
            for (std::size_t k = 3; k < exact.size() / 2; ++k)
                largestJump = std::max(largestJump, std::fabs(difference(k) - 3 * difference(k - 1) +
                                                              3 * difference(k - 2) - difference(k - 3)));
        }
        EXPECT_LE(largestJump, 1e-4 * level);
    }
}

TEST_F(NoiseFX, FollowOffWhileThePlayerRunsLeavesTheNoiseUnshaped)
{
    buildUnshapedHiss();
    runBatch(0, fBatch);
    EXPECT_FALSE(fBlock->hasFollowerGains());
    // The very first batch already plays at the target, without a glide from zero, so every frame
    // can be compared with one factor.
    const float k = fBlock->getLevelTarget();
    for (int i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ(at(fBatch, 0, i), hissFrame(0, i) * k);
    set("HostIsPlaying", 0.0f);
    // Follow is still 0 here: only the stopped host brings the follower back.
    runBatch(64, fBatch);
    EXPECT_TRUE(fBlock->hasFollowerGains()) << "stopped, the follower shapes again";
}

TEST_F(NoiseFX, ALevelSetWhileItMissedBatchesIsTakenAtOnceAlsoAfterWholeWrapsOfTheTimeStamp)
{
    struct sGapCase
    {
        const char* fWhat;
        int fGap; ///< frames from the last batch run to the next
        bool fAtOnce;
    };
    // Modulo 2^24 the third gap looks like the ordinary 64 and the last like 0, so a time stamp
    // compared only in that range would take them for no gap.
    const sGapCase cases[] = {
        {"the next batch glides", 64, false},
        {"a missed batch", 128, true},
        {"2^24 frames and one batch", (1 << 24) + 64, true},
        {"three times 2^24 frames", 3 * (1 << 24), true},
    };
    for (const sGapCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        restart();
        buildUnshapedHiss();
        // Two batches in a row bring the level to rest at 0.5 before it is changed.
        runBatch(0, fBatch);
        runBatch(64, fBatch);
        set("F_NoiseLevel", 1.0f);
        // The noise does not move while batches are missed, so this count is also the noise frame
        // that the next batch starts with.
        const int32_t played = static_cast<int32_t>(fBlock->getPlayer().getPlayed());
        runBatch(64 + c.fGap, fBatch);
        const float k = fBlock->getLevelTarget();
        int frame = 0;
        // Skips frames near zero, where dividing by the noise would magnify rounding errors.
        while (std::fabs(hissFrame(0, played + frame)) < 0.1f)
            ++frame;
        // Output divided by noise is the gain in use at that frame. A glide is still on its way
        // there, while a level taken at once already equals the target.
        const float level = at(fBatch, 0, frame) / hissFrame(0, played + frame);
        EXPECT_EQ(std::fabs(level - k) < 1e-5f * k, c.fAtOnce) << level << " against the target " << k;
    }
}

TEST_F(NoiseFX, RandomSeeksLandOnSixtyFourFrameStepsFromTheSeededDraw)
{
    addNoise(0, 44100.0f, hissFrame, 100000);
    // Batch and seek must run on this thread, as the generator's state belongs to it; the join
    // finishes them before the results are read.
    std::thread([&] {
        // A fresh thread: the generator starts from its seed.
        build(44100.0f);
        useStack(0, 0);
        set("F_Enable", 1.0f);
        set("F_NoiseLevel", 0.5f);
        runBatch(0, fBatch);
    }).join();
    // One generator step from seed 1 gives 2745024, whose upper bits are 41. Then 100000 * 41 /
    // 32767 is about 125.1, or 1.96 steps of 64, cut to 1: the seek lands on frame 64.
    const uint32_t state = 1u * 214013u + 2531011u;
    const double q = (state >> 16) & 0x7FFF;
    const int32_t frame = static_cast<int32_t>(std::trunc(100000.0 * q / 32767.0 / 64.0)) * 64;
    EXPECT_EQ(frame % 64, 0);
    // The batch has already played 64 frames past the landing point, so 128 is expected.
    EXPECT_EQ(fBlock->getPlayer().getPlayed(), frame + 64);
    EXPECT_EQ(fBlock->getPlayer().getPosition(), frame + 64.0);
}

TEST_F(NoiseFX, PublishesAPeakHistoryAndTheNonSilenceTick)
{
    addNoise(0, 44100.0f, hissFrame);
    build(44100.0f, "wsize,4");
    useStack(0, 0);
    set("F_Enable", 1.0f);
    set("F_NoiseLevel", 0.5f);
    EXPECT_EQ(get("F_AudioPeakBufL.Size"), 4.0f);
    EXPECT_TRUE(has("F_AudioPeakBufL_4"));
    EXPECT_EQ(fBlock->getNonSilenceInterval(), 3);
    // 0.008333333 * 44100 is 367.5, rounded up to 368.
    EXPECT_EQ(fBlock->getHistoryInterval(), 368); // 8.333333 ms at 44.1 kHz
    double peak = 0.0;
    // Five batches are 320 frames and six are 384, so the sixth is the first to pass the 368 of
    // one point.
    for (int b = 0; b < 6; ++b)
    {
        runBatch(b * 64, fBatch);
        for (int k = 0; k < 64; ++k)
        {
            const double x = RoutingTest::testSignal(0, b * 64 + k);
            // Magnitudes are compared but the sample is kept with its sign, as the published point
            // may be negative.
            if (std::fabs(x) > std::fabs(peak))
                peak = x;
        }
    }
    EXPECT_EQ(get("F_NonSilenceTick"), 6.0f) << "written every third batch";
    // 368 frames per point: the first push came after the sixth batch, into
    // the slot after the start position.
    EXPECT_EQ(get("F_AudioPeakBufL_1"), 0.0f);
    EXPECT_NEAR(get("F_AudioPeakBufL_2"), peak, 1e-6) << "the input's largest magnitude over the first point";
}

TEST_F(NoiseFX, MonoAndInputFollowingChannelCounts)
{
    addNoise(0, 44100.0f, hissFrame);
    auto mono = makeSampler<Block::cNoiseFXBlock>("M", "cNoiseFX", "ch,1", "M_");
    EXPECT_EQ(mono->getPortManager()->getChannelCount(0), 1);
    EXPECT_EQ(mono->getPortManager()->getChannelCount(Block::kFirstOutputPortId), 1);

    set("NumInChannels", 1.0f);
    fBlock = makeSampler<Block::cNoiseFXBlock>("F", "cNoiseFX", "ch,in", "F_");
    // Before prepare the count is still 2 although the input will be mono; the block takes over
    // the source's single channel during prepare.
    EXPECT_EQ(fBlock->getChannelCount(), 2);
    fSource = source("S", 1);
    fRoot->connect("S.out", "F.in");
    fRoot->connect("F.out", "outAudio");
    prepare(44100.0f);
    EXPECT_EQ(fBlock->getChannelCount(), 1);
    EXPECT_EQ(fBlock->getOwnBatch().getChannelCount(), 1);
    playUnshaped();
    // The receiving batch has to match the block's new count of one channel.
    fBatch.setChannelCount(1);
    runBatch(0, fBatch);
    for (int k = 0; k < 64; ++k)
        ASSERT_FLOAT_EQ(at(fBatch, 0, k), hissFrame(0, k) * fBlock->getLevelTarget()) << "channel 0 only";
}

TEST_F(NoiseFX, NoAllocationAndNoBadNumbersOverLongRuns)
{
    PevrelTest::DenormalsOn denormals;
    // Together with the settings below this is an extreme corner: follow 1 and threshold 0 make G
    // zero in the reference's terms, which puts its gain factor J at the 9000 limit.
    addNoise(0, 48000.0f, hissFrame);
    build(44100.0f, "wsize,64");
    useStack(0, 0);
    set("F_Enable", 1.0f);
    set("F_NoiseLevel", 1.0f);
    set("F_Tone", 1.0f);
    set("F_Follow", 1.0f);
    set("F_FollowGainComp", 1.0f);
    set("F_FollowThreshold", 0.0f);
    runBatch(0, fBatch);
    PevrelTest::AllocationScope scope;
    for (int b = 1; b < 20000; ++b)
    {
        // The gain flips every 3000 batches, and sound is called on exactly the batches where it
        // flips. The long silent stretches let filters and envelopes decay towards zero, where
        // denormals would appear.
        fSource->fGain = (b / 3000) % 2 == 0 ? 1.0f : 0.0f;
        if (b % 3000 == 0)
            fSource->sound(fSource->fGain, b * 64);
        runBatch(b * 64, fBatch);
        // A batch flagged silent is skipped, as its samples are not part of the output.
        if (fBatch.isSilent())
            continue;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 64; ++k)
            {
                const float v = fBatch.channel(ch)[k];
                ASSERT_TRUE(std::isfinite(v)) << b;
                ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1.17549435e-38f) << "denormal at " << b;
            }
    }
    EXPECT_EQ(scope.count(), 0);
}

} // namespace
