/*
 * Checks a tremolo by feeding it mostly constant signals, so that the output is the gain itself
 * and can be compared frame by frame with an LFO computed in double precision. Each test sets its
 * keys, builds a source and block chain, runs a number of 64-frame batches and reads the output.
 * The expected phase is derived from the frame number, so a case has to begin on a fresh graph at
 * frame 0. Panning, the one-channel form, the filter sweep and tempo sync are covered with the
 * tremolo depth or the host position set to isolate them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "EffectChainSupport.h"
#include "Effects/TremoloBlock.h"

namespace {

constexpr double kTremoloRate = 44100.0;

class Tremolo : public EffectTest::EffectChainGraph
{
protected:
    // Enables and prepares the block, so tests set their other keys before calling it. The block
    // is returned for reading its LFOs.
    std::shared_ptr<Block::cTremoloBlock> build(const EffectTest::tSignal& iSignal, const std::string& iArguments = "")
    {
        set("T_Enable", 1.0f);
        fSource = signal("src", iSignal);
        auto block = effect<Block::cTremoloBlock>("trem", "cTremolo", iArguments, "T_");
        chain("src", "trem");
        prepare(static_cast<float>(kTremoloRate));
        return block;
    }
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

double tremoloFrac(double iValue)
{
    // Floor rather than truncation keeps the result in 0 to 1 for negative values too: 2.25 gives
    // 0.25 and -0.25 gives 0.75.
    return iValue - std::floor(iValue);
}

// The LFO shapes in double precision (index 0 triangle, 1 cosine, 3 saw down).
double shapeValue(int iShape, bool iInverted, double iPhase)
{
    // The triangle starts at 1, crosses 0 at phase 0.25 and meets -1 from both branches at 0.5.
    // The saw falls from 1 to -1 and jumps back at the wrap; it is used for every index other than
    // 0 and 1.
    double v = 0.0;
    if (iShape == 0)
        v = iPhase < 0.5 ? 4.0 * (0.25 - iPhase) : 4.0 * (iPhase - 0.75);
    else if (iShape == 1)
        v = std::cos(6.283185307179586 * iPhase);
    else
        v = (0.5 - iPhase) * 2.0;
    return iInverted ? -v : v;
}

struct sGainCase
{
    int fShape;
    bool fInverted;
    float fRate;
    double fHz;
};

// The rate key runs linearly from 0.01 to 12 Hz, so 0.5 gives 6.005 Hz. In the last case the phase
// moves by just 0.0015 over the run, so the inverted triangle holds the gain near 0.
const sGainCase kGainCases[] = {
    {0, false, 0.5f, 0.5 * 11.99 + 0.01}, {1, false, 1.0f, 12.0}, {1, true, 0.25f, 0.25 * 11.99 + 0.01},
    {3, false, 1.0f, 12.0},               {0, true, 0.0f, 0.01},
};

} // namespace

TEST_F(Tremolo, TheGainFollowsTheLfoWithinItsRange)
{
    for (const sGainCase& c : kGainCases)
    {
        SCOPED_TRACE(testing::Message() << "shape " << c.fShape << " inverted " << c.fInverted << " rate " << c.fRate);
        SetUp();
        set("T_Depth", 1.0f);
        set("T_Shape", static_cast<float>(c.fShape));
        set("T_ShapeInvert", c.fInverted ? 1.0f : 0.0f);
        set("T_Rate", c.fRate);
        auto block = build(EffectTest::stepSignal(0, 0.8f));
        // 6400 frames hold about 1.7 cycles at 12 Hz, enough to include a jump of the saw.
        const EffectTest::tFrames out = run(100);
        EXPECT_NEAR(block->getLfo(0).fFrequency, c.fHz, 1e-5);
        // Stepped shapes (index 2 and up) pass a one-pole at 88.2 Hz.
        const double c88 = std::exp(-6.283185307179586 * 88.2 / kTremoloRate);
        // The filter takes in about 1.25% of a step per frame. A saw jump of 2 seen one frame late
        // is thus off by 0.025, or 0.01 after the factors 0.5 and 0.8, which is why the smoothed
        // tolerance is 0.012.
        const bool smoothed = c.fShape >= 2;
        double state = 0.0;
        for (int n = 0; n < 6400; ++n)
        {
            const double phase = tremoloFrac(n * c.fHz / kTremoloRate);
            double v = shapeValue(c.fShape, c.fInverted, phase);
            if (smoothed)
                v = state = v * (1.0 - c88) + state * c88;
            // Has to come after the filter step: the state needs the first 64 frames of history
            // even though they are not compared.
            if (n < 64)
                continue; // the first batch ramps the depth in
            // Depth 1 gives D = 0.5: gain 0.5 v + 0.5, from 0 to 1. A float
            // phase may cross the saw's jump a sample apart.
            ASSERT_NEAR(out[0][n], 0.8 * (0.5 * v + 0.5), smoothed ? 0.012 : 2e-3) << n;
            ASSERT_GE(out[1][n], 0.0f);
            ASSERT_LE(out[1][n], 0.8f);
        }
    }
}

TEST_F(Tremolo, ThePannerSwingsTheChannelsAtHalfTheRate)
{
    set("T_Depth", 0.0f);
    set("T_PannerDepth", 1.0f);
    set("T_Rate", 1.0f); // 12 Hz, the panner at 6 Hz
    build(EffectTest::stepSignal(0, 1.0f));
    const EffectTest::tFrames out = run(60);
    for (int n = 64; n < 3840; ++n)
    {
        // At w = 1 the left gain is 4/3 - 4/3 = 0 and the right 4/3; at w = 0 both are 1. The 3840
        // frames take the phase just past 0.5, so the pan goes from one end to the other.
        const double w = shapeValue(0, false, tremoloFrac(n * 6.0 / kTremoloRate));
        ASSERT_NEAR(out[0][n], 4.0 / 3.0 - (1.0 + w) * (1.0 + w) / 3.0, 2e-3) << n;
        ASSERT_NEAR(out[1][n], 4.0 / 3.0 - (1.0 - w) * (1.0 - w) / 3.0, 2e-3) << n;
    }
}

TEST_F(Tremolo, AOneChannelBlockIgnoresThePanner)
{
    set("T_Depth", 0.0f);
    set("T_PannerDepth", 1.0f);
    build(EffectTest::noiseSignal(0.5f), "mono");
    const EffectTest::tFrames out = run(20);
    // Compares exactly and from frame 0: with depth 0 not even the first batch may alter the
    // signal.
    for (int n = 0; n < 1280; ++n)
        ASSERT_EQ(out[0][n], fSource->sample(0, n)) << n;
}

TEST_F(Tremolo, FilterDepthAtTheCentreFiltersWithoutSweeping)
{
    // Peak of a 3 kHz tone per batch: constant without a sweep, moving with one.
    for (float filterDepth : {0.5f, 1.0f})
    {
        SCOPED_TRACE(filterDepth);
        SetUp();
        set("T_Depth", 0.0f);
        set("T_FilterEnable", 1.0f);
        set("T_FilterDepth", filterDepth);
        set("T_Rate", 0.2f);
        build(EffectTest::sineSignal(1.0, 3000.0, kTremoloRate));
        const EffectTest::tFrames out = run(400);
        double lowest = 1e9;
        double highest = 0.0;
        // At rate 0.2 the LFO runs at 2.408 Hz, a cycle of about 18300 frames. The 300 batches
        // measured are 19200 frames, so a sweep shows both its extremes.
        for (int b = 100; b < 400; ++b)
        {
            // A batch holds more than four cycles of 3 kHz, so its largest sample is a fair
            // measure of the level.
            double peak = 0.0;
            for (int k = 0; k < 64; ++k)
                peak = std::max(peak, std::fabs(static_cast<double>(out[0][b * 64 + k])));
            lowest = std::min(lowest, peak);
            highest = std::max(highest, peak);
        }
        // The cutoff sits near 20 x 1000^0.46875 = 510 Hz: 3 kHz is well down.
        EXPECT_LT(highest, 0.1);
        if (filterDepth == 0.5f)
            EXPECT_LT(highest / lowest, 1.1);
        else
            EXPECT_GT(highest / lowest, 2.0);
    }
}

TEST_F(Tremolo, ASyncedLfoIsLockedToTheBarPosition)
{
    set("HostTempo", 120.0f);
    set("HostPositionBeat", 2.0f); // half a bar in
    set("HostPositionFrac", 0.0f);
    set("T_TempoSync", 1.0f);
    set("T_Rate", 1.0f); // one cycle per bar
    set("T_Depth", 1.0f);
    auto block = build(EffectTest::stepSignal(0, 1.0f));
    const EffectTest::tFrames out = run(40);
    // At 120 beats per minute a bar of four beats lasts 2 seconds, so one cycle per bar is 0.5 Hz.
    EXPECT_NEAR(block->getLfo(0).fFrequency, 0.5, 1e-6);
    EXPECT_NEAR(block->getLfo(1).fIncrement * 2.0 * kTremoloRate, 0.5, 1e-6);
    for (int n = 64; n < 2560; n += 7)
    {
        // Beat 2 of 4 is phase 0.5, where the triangle is at -1 and the gain at 0. An LFO starting
        // at phase 0 would give a gain near 1 instead, so a lost lock is plain to see.
        const double phase = tremoloFrac(0.5 + n * 0.5 / kTremoloRate);
        ASSERT_NEAR(out[0][n], 0.5 * shapeValue(0, false, phase) + 0.5, 1e-3) << n;
    }
}
