/*
 * Checks the distortion curves first as plain functions and then inside the two plugs that use
 * them. The curve tests fill a cAEDistortionCore, derive its constants and compare them with
 * double-precision formulas. The plug tests set parameters, call Prepare and feed 64-frame blocks
 * in place, then look at the output and at the filter states and smoothers that live on between
 * blocks. A parameter change only marks the core dirty; the next processed block rebuilds the
 * constants. Giving the same buffer for left and right selects mono.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "AllocCounter.h"
#include "PlugChain/DistortionPlugs.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::sBlock;

namespace {

using eParam = cAEDistortionCore::eParam;

// Holds the values expected in the core's fK1 to fK4. The second and fourth are filled for shape 1
// and stay 0 for the others.
struct sConstants
{
    double fK1, fK2, fK3, fK4;
};

/// The curve constants in double, straight from their formulas.
sConstants referenceConstants(int iShape, double iAmount, double iRefGain)
{
    const double g = iRefGain;
    switch (iShape)
    {
    case 0:
    {
        const double v = 0.5 * std::pow(50.0, iAmount / 100.0);
        // v runs from 0.5 at amount 0 to 25 at amount 100. For v at or below 2/3 the divisor 3v -
        // 2 is no longer positive, so the root is used from v = 1 up. The two branches meet there,
        // as sqrt(1 / 1) is 1.
        return {v, 0.0, (v >= 1.0 ? std::sqrt(v / (3.0 * v - 2.0)) : 1.0) / g, 0.0};
    }
    case 1:
    {
        const double w = std::pow(100.0, -0.013 * iAmount);
        const double k3 = std::sqrt(3.0) * (w + 1) * (w + 1) / (w + 3) / g;
        // The last factor is (w / 3) / (4w / 3), so w cancels and k4 is a quarter of k3 at any
        // amount. w falls from 1 at amount 0 to about 0.0025 at amount 100.
        return {w, w / 3.0, k3, k3 * (w / 3.0) / (w / 3.0 + w)};
    }
    case 2:
    {
        const double w = std::pow(12.0, iAmount / 100.0);
        // The reference gain raises k1 and lowers k3. The amount moves k1 alone, from 0.2 * g at 0
        // to 2.4 * g at 100.
        return {0.2 * w * g, 0.0, 0.707 / g, 0.0};
    }
    default:
    {
        // This one runs backwards: v is 64 at amount 0 and 1 at amount 100, where k3 is sqrt(2 /
        // 6) / g, about 0.577 / g.
        const double v = std::pow(2.0, 6.0 - 0.06 * iAmount);
        return {v * g, 0.0, std::sqrt(2 * v * v / ((2 * v + 1) * (v + 1))) / v / g, 0.0};
    }
    }
}

cAEDistortionCore coreFor(int iShape, float iAmount, float iRefLevel)
{
    cAEDistortionCore core;
    core.fShape = iShape;
    core.fAmount = iAmount;
    // The sign is turned, so a reference level of -12 dB becomes a gain of about 3.98. Shape,
    // amount and gain have to be set before computeCurveConstants, which works from them.
    core.fRefGain = cAEDistortionCore::dbToGain(-iRefLevel);
    core.computeCurveConstants();
    return core;
}

void process(iAEPlug& ioPlug, float* ioLeft, float* ioRight, bool iSilent = false, bool iBypass = false)
{
    // The plug writes its answer into this local copy, where it is dropped; a test that needs the
    // returned flag calls Process itself.
    bool silent = iSilent;
    ioPlug.Process(64, iBypass, silent, ioLeft, ioRight);
}

void fillSine(sBlock& oBlock, int iBlock, double iFreq, double iAmp)
{
    // Counting frames from block 0 keeps the phase running on when the caller passes successive
    // block numbers. The frequency holds for a rate of 48 kHz.
    for (int n = 0; n < 64; ++n)
        oBlock.fSamples[n] = static_cast<float>(iAmp * std::sin(2 * M_PI * iFreq * (iBlock * 64 + n) / 48000.0));
}

} // namespace

TEST(DistortionCurves, ConstantsMatchTheirFormulas)
{
    for (int shape = 0; shape < 4; ++shape)
        for (const float amount : {0.0f, 12.5f, 50.0f, 99.0f, 100.0f})
            for (const float ref : {-12.0f, 0.0f, 6.0f})
            {
                SCOPED_TRACE(testing::Message() << "shape " << shape << " amount " << amount << " ref " << ref);
                const cAEDistortionCore core = coreFor(shape, amount, ref);
                const sConstants want = referenceConstants(shape, amount, std::pow(10.0, -ref / 20.0));
                EXPECT_NEAR(core.fK1, want.fK1, 2e-6 * std::fabs(want.fK1));
                EXPECT_NEAR(core.fK3, want.fK3, 2e-6 * std::fabs(want.fK3));
                if (shape == 1)
                {
                    EXPECT_NEAR(core.fK2, want.fK2, 2e-6 * want.fK2);
                    EXPECT_NEAR(core.fK4, want.fK4, 2e-6 * want.fK4);
                }
            }
}

TEST(DistortionCurves, ZeroStaysZeroAndBoundedCurvesStayBounded)
{
    for (int shape = 0; shape < 4; ++shape)
        for (const float amount : {0.0f, 37.0f, 100.0f})
        {
            SCOPED_TRACE(testing::Message() << "shape " << shape << " amount " << amount);
            const cAEDistortionCore core = coreFor(shape, amount, 0.0f);
            EXPECT_NEAR(applyDistortionCurve(core, 0.0f), 0.0f, 1e-6f);
            for (float mid = -50.0f; mid <= 50.0f; mid += 0.037f)
            {
                const float y = applyDistortionCurve(core, mid);
                ASSERT_TRUE(std::isfinite(y)) << mid;
                if (shape == 0 || shape == 2)
                {
                    // Shapes 0 and 2 level off, so |fK3| is their ceiling, with a little room for
                    // float rounding. Shapes 1 and 3 are checked for finite output alone.
                    ASSERT_LE(std::fabs(y), std::fabs(core.fK3) * 1.000001f) << mid;
                }
            }
        }
    // Amount 0 on shape 1 uses w = 1.
    const cAEDistortionCore one = coreFor(1, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(one.fK2, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(one.fK3, 1.7320508f);
    EXPECT_FLOAT_EQ(one.fK4, one.fK3 / 4.0f);
}

TEST(DistortionCurves, FourAtATimeEqualsOneAtATime)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(-3.0f, 3.0f);
    for (int shape = 0; shape < 4; ++shape)
        for (const float amount : {0.0f, 60.0f, 100.0f})
        {
            SCOPED_TRACE(testing::Message() << "shape " << shape << " amount " << amount);
            const cAEDistortionCore core = coreFor(shape, amount, -3.0f);
            for (int round = 0; round < 200; ++round)
            {
                alignas(16) float mid[4];
                alignas(16) float y[4];
                for (float& m : mid)
                    m = level(random);
                // Except for shape 1 the tolerance below is 0, so a change to the scalar curve has
                // to be made in the four-wide one with the same order of operations, or the
                // results drift apart by rounding.
                applyDistortionCurve4(core, mid, y);
                for (int j = 0; j < 4; ++j)
                {
                    const float single = applyDistortionCurve(core, mid[j]);
                    // Shape 1 through the refined reciprocal estimate.
                    const float tolerance = shape == 1 ? 1e-5f * (1.0f + std::fabs(single)) : 0.0f;
                    ASSERT_NEAR(y[j], single, tolerance);
                }
            }
        }
}

TEST(DistortionParams, NamesRangesTextsAndChanges)
{
    cAESingleBandDistortion plug;
    // The names are in alphabetical order and a parameter's index is its place in that order, so a
    // name put in between would shift the indices after it.
    const char* names[] = {"amount", "distDB", "distLP", "highFreq", "lowFreq", "mix", "passDB", "refLevel", "shape"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(plug.GetParamIndex(names[i]), i) << names[i];
    for (const char* bad : {"Amount", "", "shapes", "zzz", "a"})
        EXPECT_EQ(plug.GetParamIndex(bad), -1) << bad;

    // -7 is a marker. Index 9 lies one past the last parameter and has to leave both outputs as
    // they were.
    float lo = -7.0f, hi = -7.0f;
    plug.GetParamRange(9, lo, hi);
    EXPECT_EQ(lo, -7.0f);
    plug.GetParamRange(eParam::kDistLP, lo, hi);
    EXPECT_EQ(lo, 20.0f);
    EXPECT_EQ(hi, 20000.0f);

    std::string text = "kept";
    EXPECT_FALSE(plug.GetParamText(eParam::kShape, 2.0f, text));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(plug.GetParamText(eParam::kDistDB, 3.0f, text));
    EXPECT_EQ(text, "3.00");
    EXPECT_TRUE(plug.GetParamText(eParam::kMix, 42.4f, text));
    EXPECT_EQ(text, "42");

    plug.SetParam(eParam::kShape, 2.7f);
    EXPECT_EQ(plug.core().fShape, 2);
    sBlock b;
    b.fill(0.1f);
    process(plug, b.fSamples, b.fSamples);
    ASSERT_FALSE(plug.core().fDirty);
    // 2.7 was cut to shape 2 and 2.2 is cut to 2 as well, so the shape is unchanged and nothing
    // needs rebuilding. A NaN amount must not mark the core dirty either, while the ordinary new
    // amount further down does.
    plug.SetParam(eParam::kShape, 2.2f);
    plug.SetParam(eParam::kMix, 100.0f);
    plug.SetParam(eParam::kAmount, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(plug.core().fDirty);
    plug.SetParam(eParam::kAmount, 3.0f);
    EXPECT_TRUE(plug.core().fDirty);
}

TEST(SingleBandDistortion, MixAndPassShapeTheOutput)
{
    // Mix 0: the dry signal alone.
    cAESingleBandDistortion dry;
    dry.SetParam(eParam::kMix, 0.0f);
    dry.SetParam(eParam::kAmount, 80.0f);
    dry.Prepare(48000.0f, 64, false);
    sBlock b, original;
    fillSine(b, 0, 1000.0, 0.8);
    original = b;
    process(dry, b.fSamples, b.fSamples);
    for (int n = 0; n < 64; ++n)
        ASSERT_EQ(b.fSamples[n], original.fSamples[n]);

    // Mix 100, passDB -100, an all-band split: the distorted band alone, so
    // a quiet sine's output is the curve's small-signal gain times the
    // input, and a loud one's peak is held near k3.
    cAESingleBandDistortion wet;
    wet.SetParam(eParam::kPassDB, -100.0f);
    wet.SetParam(eParam::kLowFreq, 20.0f);
    wet.SetParam(eParam::kHighFreq, 20000.0f);
    wet.Prepare(48000.0f, 64, false);
    double peak = 0.0;
    for (int block = 0; block < 100; ++block)
    {
        fillSine(b, block, 1000.0, 10.0);
        process(wet, b.fSamples, b.fSamples);
        // The first 51 blocks, 3264 frames or 68 ms, are left out so that the start-up of the
        // filters does not count as peak.
        if (block > 50)
            for (float s : b.fSamples)
                peak = std::max(peak, static_cast<double>(std::fabs(s)));
    }
    // The input peaks at 10, so the upper bound shows that the curve limits it, and the lower
    // bound shows that the distorted band does reach the output.
    EXPECT_LE(peak, 1.05 * wet.core().fK3);
    EXPECT_GT(peak, 0.5 * wet.core().fK3);
}

TEST(SingleBandDistortion, ChannelZeroIsAlikeInMonoAndStereo)
{
    for (int shape = 0; shape < 4; ++shape)
    {
        SCOPED_TRACE(shape);
        cAESingleBandDistortion mono, stereo;
        for (iAEPlug* p : {static_cast<iAEPlug*>(&mono), static_cast<iAEPlug*>(&stereo)})
        {
            p->SetParam(eParam::kShape, static_cast<float>(shape));
            p->SetParam(eParam::kAmount, 70.0f);
            p->SetParam(eParam::kLowFreq, 200.0f);
            p->SetParam(eParam::kHighFreq, 5000.0f);
            p->SetParam(eParam::kMix, 60.0f);
            p->Prepare(48000.0f, 64, p == &stereo);
        }
        sBlock m, l, r;
        for (int block = 0; block < 20; ++block)
        {
            fillSine(m, block, 700.0, 0.9);
            l = m;
            // The right channel gets another tone at another level, so a leak of it into channel 0
            // would break the exact match with the mono run.
            fillSine(r, block, 3100.0, 0.4);
            process(mono, m.fSamples, m.fSamples);
            process(stereo, l.fSamples, r.fSamples);
            for (int n = 0; n < 64; ++n)
                ASSERT_EQ(m.fSamples[n], l.fSamples[n]) << block << ":" << n;
        }
        // The mono kernel hands its states to channel 1.
        EXPECT_EQ(mono.core().fLowState[1], mono.core().fLowState[0]);
    }
}

TEST(SingleBandDistortion, SilenceRingsOutThenBypassesAndBypassClears)
{
    cAESingleBandDistortion plug;
    plug.SetParam(eParam::kLowFreq, 100.0f);
    plug.SetParam(eParam::kDistLP, 200.0f);
    plug.Prepare(48000.0f, 64, false);
    sBlock b;
    b.fill(0.9f);
    process(plug, b.fSamples, b.fSamples);

    // Silent input after a loud one is processed (the flag cleared) until
    // the states settle; then the block is left as it came.
    int processed = 0;
    for (int block = 0; block < 2000; ++block)
    {
        b.fill(0.0f);
        // The flag is raised for each block because the plug lowers it while its filters still
        // ring. Finding it still up after the call means the block was left alone.
        bool silent = true;
        plug.Process(64, false, silent, b.fSamples, b.fSamples);
        if (silent)
            break;
        ++processed;
    }
    EXPECT_GT(processed, 0);
    EXPECT_LT(processed, 2000);
    EXPECT_TRUE(plug.core().statesSettled());
    EXPECT_EQ(plug.core().fLpState[0], 0.0f);

    b.fill(0.9f);
    process(plug, b.fSamples, b.fSamples);
    EXPECT_NE(plug.core().fLowState[0], 0.0f);
    b.fill(0.3f);
    // The bypassed block has to pass unchanged and still clear the filter states, or the ring of
    // the earlier sound would come back when the bypass ends.
    process(plug, b.fSamples, b.fSamples, false, true);
    EXPECT_EQ(b.fSamples[7], 0.3f);
    EXPECT_EQ(plug.core().fLowState[0], 0.0f);
    EXPECT_EQ(plug.core().fMidState[0], 0.0f);
}

TEST(MagicDistortion, FadesInFromDryAndOutWithMixZero)
{
    cAEMagicDistortion plug;
    plug.SetParam(eParam::kAmount, 100.0f);
    plug.Prepare(48000.0f, 64, false);
    sBlock b;
    fillSine(b, 0, 440.0, 0.5);
    const float first = b.fSamples[1];
    process(plug, b.fSamples, b.fSamples);
    EXPECT_NEAR(b.fSamples[1], first, 0.01f);
    // A 50 Hz glide: about a third of the way after 64 samples at 48 kHz.
    EXPECT_NEAR(plug.getWetShare(), 1.0 - std::exp(-2 * M_PI * 50 * 64 / 48000.0), 0.01);
    for (int block = 1; block < 100; ++block)
    {
        fillSine(b, block, 440.0, 0.5);
        process(plug, b.fSamples, b.fSamples);
    }
    EXPECT_NEAR(plug.getWetShare(), 1.0f, 1e-3f);

    plug.SetParam(eParam::kMix, 0.0f);
    for (int block = 100; block < 200; ++block)
    {
        fillSine(b, block, 440.0, 0.5);
        process(plug, b.fSamples, b.fSamples);
    }
    sBlock expected;
    fillSine(expected, 199, 440.0, 0.5);
    for (int n = 0; n < 64; ++n)
        EXPECT_NEAR(b.fSamples[n], expected.fSamples[n], 1e-4f);
}

TEST(MagicDistortion, ModeThreeDesignsAndModeSwitchesResume)
{
    cAEMagicDistortion plug;
    plug.SetParam(eParam::kAmount, 100.0f);
    plug.Prepare(44100.0f, 64, true);
    sBlock l, r;
    fillSine(l, 0, 300.0, 0.7);
    fillSine(r, 0, 500.0, 0.7);
    process(plug, l.fSamples, r.fSamples);
    // The slew band of mode 3 runs at a third of the amount.
    const double e = 0.3 * std::exp(5.0 * 0.33);
    // At amount 100 the slew band uses 0.33: e is 0.3 * exp(1.65), about 1.562, and 10^1.165 is
    // about 14.62, so the target is about 22.84. The half-wave band's target is 0.3 * exp(3),
    // about 6.03.
    EXPECT_NEAR(plug.modeThreeSlewBand().fDriveTarget, std::pow(10.0, 1.0 + 0.5 * 0.33) * e, 1e-3);
    EXPECT_NEAR(plug.modeThreeHalfWaveBand().fDriveTarget, 0.3 * std::exp(3.0), 1e-4);

    const float kept = plug.modeThreeSlewBand().fAcc[0];
    plug.SetParam(eParam::kShape, 0.0f);
    process(plug, l.fSamples, r.fSamples);
    // Mode 0 leaves the state of mode 3's band alone, so going back to mode 3 resumes from the
    // kept value; the check after that shows the band running again.
    EXPECT_EQ(plug.modeThreeSlewBand().fAcc[0], kept);
    plug.SetParam(eParam::kShape, 3.0f);
    process(plug, l.fSamples, r.fSamples);
    EXPECT_NE(plug.modeThreeSlewBand().fAcc[0], kept);

    // A bypassed block returns before a change is applied.
    plug.SetParam(eParam::kAmount, 0.0f);
    process(plug, l.fSamples, r.fSamples, false, true);
    // The flag has to stay set, or the new amount would be lost to the blocks processed after the
    // bypass.
    EXPECT_TRUE(plug.core().fDirty);
}

TEST(DistortionPlugs, LongRunsStayFiniteAndNormalWithHostileValues)
{
    struct sCase
    {
        const char* fName;
        bool fMagic;
        int fShape;
        float fRate;
    };
    const sCase cases[] = {{"distort 0", false, 0, 44100.0f},      {"distort 1", false, 1, 48000.0f},
                           {"distort 2", false, 2, 96000.0f},      {"distort 3", false, 3, 192000.0f},
                           {"magic 0", true, 0, 48000.0f},         {"magic 1 slow", true, 1, 22050.0f},
                           {"magic 1", true, 1, 192000.0f},        {"magic 2", true, 2, 96000.0f},
                           {"magic 3", true, 3, 44100.0f},         {"magic 3 fast", true, 3, 192000.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        std::unique_ptr<abcAEDistortionPlug> plug;
        if (c.fMagic)
            plug = std::make_unique<cAEMagicDistortion>();
        else
            plug = std::make_unique<cAESingleBandDistortion>();
        plug->SetParam(eParam::kShape, static_cast<float>(c.fShape));
        plug->SetParam(eParam::kAmount, 1e30f);
        plug->SetParam(eParam::kDistDB, 1e30f);
        plug->SetParam(eParam::kLowFreq, -500.0f);
        plug->SetParam(eParam::kHighFreq, std::numeric_limits<float>::infinity());
        plug->SetParam(eParam::kDistLP, -1.0f);
        plug->SetParam(eParam::kRefLevel, -1e30f);
        plug->Prepare(c.fRate, 64, true);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
        sBlock l, r;
        bool bad = false;
        // Five seconds of blocks, for instance 44100 * 5 / 64 = 3445 when cut to a whole number.
        // The loop runs twice as many, and the second half is silent so that the tails can die
        // out.
        const int blocks = static_cast<int>(c.fRate * 5 / 64);
        for (int block = 0; block < 2 * blocks && !bad; ++block)
        {
            // In the first half 80 loud blocks alternate with 40 silent ones, which sends the plug
            // into its ring-out and wakes it again many times.
            const bool loud = block < blocks && (block / 40) % 3 != 2;
            for (int n = 0; n < 64; ++n)
            {
                l.fSamples[n] = loud ? noise(random) : 0.0f;
                r.fSamples[n] = loud ? noise(random) : 0.0f;
            }
            bool silent = !loud;
            plug->Process(64, false, silent, l.fSamples, r.fSamples);
            // Once infinities and NaN are ruled out, a non-zero sample that is not normal is a
            // denormal. Those can slow float arithmetic badly, so a fading tail has to end in a
            // true 0.
            for (int n = 0; n < 64; ++n)
                for (float s : {l.fSamples[n], r.fSamples[n]})
                    bad = bad || !std::isfinite(s) || (s != 0.0f && !std::isnormal(s));
        }
        EXPECT_FALSE(bad);
        EXPECT_TRUE(plug->core().statesSettled());
    }
}

TEST(DistortionPlugs, ProcessResetAndSetParamDoNotAllocate)
{
    cAESingleBandDistortion single;
    cAEMagicDistortion magic;
    single.Prepare(48000.0f, 64, true);
    magic.Prepare(48000.0f, 64, true);
    sBlock l, r;
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 8; ++i)
        for (abcAEDistortionPlug* p : {static_cast<abcAEDistortionPlug*>(&single), static_cast<abcAEDistortionPlug*>(&magic)})
        {
            p->SetParam(eParam::kShape, static_cast<float>(i % 4));
            p->SetParam(eParam::kAmount, 10.0f * i);
            fillSine(l, i, 400.0, 0.8);
            r = l;
            // Two buffers run the stereo path and the next call, with one buffer given twice, the
            // mono path. Over the eight rounds both meet the four shapes twice.
            process(*p, l.fSamples, r.fSamples);
            process(*p, l.fSamples, l.fSamples);
            p->Reset();
        }
    // Asleep, then woken with another amount: the smoothers catch up.
    magic.SetParam(eParam::kAmount, 70.0f);
    fillSine(l, 0, 400.0, 0.8);
    r = l;
    process(magic, l.fSamples, r.fSamples);
    // 4000 blocks are about 5.3 seconds of silence, so the amount set next arrives while the plug
    // is no longer working on sound.
    for (int i = 0; i < 4000; ++i)
    {
        l.fill(0.0f);
        r.fill(0.0f);
        process(magic, l.fSamples, r.fSamples, true);
    }
    magic.SetParam(eParam::kAmount, 90.0f);
    fillSine(l, 1, 400.0, 0.8);
    r = l;
    process(magic, l.fSamples, r.fSamples);
    EXPECT_EQ(scope.count(), 0u);
}
