/*
 * Runs the limiter block behind one signal source and compares it with the clipping curve
 * recomputed in double precision. Tests that loop over cases call SetUp again for a fresh graph,
 * write the settings, and then build, which ends in prepare. The meter is tested beside the sound:
 * a follower of the squared peak that decays by the batch, and a saturation value written on each
 * sixteenth batch while the editor is open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "EffectChainSupport.h"
#include "Effects/LimiterBlock.h"

namespace {

class Limiter : public EffectTest::EffectChainGraph
{
protected:
    // Keeps the source in fSource, so that a test can work out the expected output from the very
    // samples it sent.
    std::shared_ptr<Block::cLimiterBlock> build(const EffectTest::tSignal& iSignal, float iSourceGain = 1.0f)
    {
        fSource = signal("src", iSignal);
        fSource->fGain = iSourceGain;
        auto block = effect<Block::cLimiterBlock>("lim", "cLimiter", "", "L_");
        chain("src", "lim");
        prepare(44100.0f);
        return block;
    }
    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

// The clipper in double precision.
double limited(double iInput, double iThreshold)
{
    // The threshold spans 10 dB either way around 0.5: at 1.0, a is 10, the input gain 0.2294 and
    // the output gain 3.1623. At 0.5 an input of 1.0 gives y = 0.7254 and an output of 0.911.
    const double a = (iThreshold - 0.5) * 20.0;
    const double gi = std::pow(10.0, -a / 20.0) * 0.72538453;
    const double go = std::pow(10.0, a / 20.0);
    // The clamp has to come before the cubic, which falls beyond y = 1 and later turns negative,
    // so loud input would fold back.
    const double y = std::clamp(iInput * gi, -1.0, 1.0);
    return (1.54 * y - 0.54 * y * y * y) * go;
}

struct sLimiterCurveCase
{
    float fThreshold;
    float fAmplitude;
    float fSourceGain;
};

// The last two rows put part of the level into the source gain, once with a negative sign, which
// the odd curve must carry through.
const sLimiterCurveCase kCurveCases[] = {
    {0.5f, 0.3f, 1.0f}, {0.5f, 1.0f, 1.0f}, {0.5f, 2.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 5.0f, 1.0f},
    {0.0f, 0.2f, 1.0f}, {0.0f, 1.0f, 1.0f}, {0.25f, 0.8f, 1.0f}, {0.5f, 0.5f, 4.0f}, {0.5f, 1.0f, -0.5f},
};

} // namespace

TEST_F(Limiter, ThresholdsGiveTheirGainsAndTheCubicCurve)
{
    float gi = 0.0f;
    float go = 0.0f;
    Block::cLimiterBlock::gainsOfThreshold(0.5f, gi, go);
    EXPECT_FLOAT_EQ(gi, 0.72538453f);
    EXPECT_FLOAT_EQ(go, 1.0f);
    Block::cLimiterBlock::gainsOfThreshold(1.0f, gi, go);
    EXPECT_NEAR(gi, 0.2294, 1e-4);
    EXPECT_NEAR(go, 3.1623, 1e-4);
    Block::cLimiterBlock::gainsOfThreshold(0.0f, gi, go);
    EXPECT_NEAR(gi, 2.2939, 1e-4);
    EXPECT_NEAR(go, 0.31623, 1e-5);

    for (const sLimiterCurveCase& c : kCurveCases)
    {
        SCOPED_TRACE(testing::Message() << "threshold " << c.fThreshold << " amplitude " << c.fAmplitude << " gain "
                                        << c.fSourceGain);
        SetUp();
        set("L_Threshold", c.fThreshold);
        build(EffectTest::sineSignal(c.fAmplitude, 441.0, 44100.0), c.fSourceGain);
        const EffectTest::tFrames out = run(4);
        double peak = 0.0;
        // A 441 Hz sine repeats every 100 frames here, so four batches hold peaks of both signs.
        for (int n = 0; n < 256; ++n)
        {
            // The lazy gain counts: a batch is limited on its real level.
            const double x = static_cast<double>(c.fSourceGain) * fSource->sample(0, n);
            const double expected = limited(x, c.fThreshold);
            EXPECT_NEAR(out[0][n], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << n;
            peak = std::max(peak, std::fabs(static_cast<double>(out[1][n])));
        }
        // The cubic peaks slightly above 1, at y = sqrt(1.54 / 1.62).
        const double top = std::sqrt(1.54 / 1.62);
        const double go = std::pow(10.0, (c.fThreshold - 0.5) * 20.0 / 20.0);
        // top is 0.975 and the cubic there about 1.001, so the bound lies 0.1 percent above the
        // output gain.
        EXPECT_LE(peak, go * (1.54 * top - 0.54 * top * top * top) * (1.0 + 1e-5));
    }
}

TEST_F(Limiter, OnlyEnableExactlyZeroIsOff)
{
    for (float enable : {0.0f, 0.2f})
    {
        SCOPED_TRACE(enable);
        SetUp();
        set("L_Enable", enable);
        set("GuiWindowIsOpen", 1.0f);
        auto block = build(EffectTest::sineSignal(2.0, 441.0, 44100.0));
        const EffectTest::tFrames out = run(16);
        // Frame 10 tells the two apart; frame 0 of a sine is 0 and would come out the same whether
        // the block is on or off.
        const bool passes = out[0][10] == fSource->sample(0, 10);
        EXPECT_EQ(passes, enable == 0.0f);
        EXPECT_EQ(get("L_Saturation"), enable == 0.0f ? 0.0f : 1.0f);
        // The follower holds the squared peak, 2 * 2 = 4. The sine reaches a peak every 50 frames,
        // so each 64-frame batch holds one and no decay shows.
        EXPECT_EQ(block->getFollower(), enable == 0.0f ? 0.0f : 4.0f);
    }
}

TEST_F(Limiter, SaturationIsWrittenEverySixteenthBatchOnlyWithTheEditorOpen)
{
    struct sCase
    {
        float fPeak;
        float fWindowOpen;
        float fExpected;
    };
    // The expected readings fit 1 + 20 * log10(peak) / 6, held at 0 from below: 0.7071 is -3.01 dB
    // and gives 0.4983, while 0.5 is -6.02 dB and gives 0.
    const sCase cases[] = {{1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.5f, 1.0f, 0.0f}, {0.7071f, 1.0f, 0.4983f}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "peak " << c.fPeak << " open " << c.fWindowOpen);
        SetUp();
        set("GuiWindowIsOpen", c.fWindowOpen);
        build(EffectTest::stepSignal(0, c.fPeak));
        run(15);
        EXPECT_EQ(get("L_Saturation"), 0.0f);
        EXPECT_EQ(get("L_Saturation.AudioToGui"), 1.0f);
        // The second argument is the start frame, so this is the sixteenth batch of an unbroken
        // run, the one that writes the meter.
        run(1, 15 * 64);
        EXPECT_NEAR(get("L_Saturation"), c.fExpected, 1e-3);
    }
}

TEST_F(Limiter, TheFollowerDecaysThroughSilentBatches)
{
    auto block = build(EffectTest::stepSignal(0, 1.0f));
    run(1);
    EXPECT_EQ(block->getFollower(), 1.0f);
    Block::cAudioBatchBuffer silent;
    silent.setChannelCount(2);
    double expected = 1.0;
    for (int b = 0; b < 20; ++b)
    {
        silent.setGain(0.0f);
        block->processFilter(silent);
        // Each silent batch takes 2.5 percent off; after 20 the follower stands at 0.603.
        expected *= 0.975;
        EXPECT_EQ(silent.getGain(), 0.0f);
    }
    EXPECT_NEAR(block->getFollower(), expected, 1e-5);
}

TEST_F(Limiter, TheMeterForgetsAHugeSampleInItsOwnTime)
{
    // A finite sample beyond 1.8e19 squares to infinity; a follower that
    // took it would read full saturation for good, in sound and in silence.
    // The meter reads the loudest level a block keeps at most, and that
    // falls at the follower's own rate: a second on, with a tone at 0.8, it
    // reads what it reads without the sample.
    struct sHugeMeterCase
    {
        float fValue;
        int fChannel;
        int fFrame;
    };
    const sHugeMeterCase cases[] = {
        {1e20f, 0, 0}, {-1e30f, 1, 37}, {FLT_MAX, 0, 63}, {-FLT_MAX, 1, 64 * 5 + 1}, {2e19f, 1, 100},
    };
    constexpr int kBatches = 16 * 50; // 1.16 s at 44.1 kHz, ending on a meter batch
    for (const sHugeMeterCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fValue << " on channel " << c.fChannel << " at " << c.fFrame);
        float readings[2] = {};
        float followers[2] = {};
        // The first pass is the reference without the huge sample, the second has it at one frame
        // of one channel. Over 800 batches a held level shrinks by 0.975^800, about 1.6e-9, so
        // even one near 1e8 ends below the tone's 0.64, whereas infinity would stay.
        for (int hit = 0; hit < 2; ++hit)
        {
            SetUp();
            set("GuiWindowIsOpen", 1.0f);
            auto block = build([&](int iChannel, int iFrame) {
                return hit == 1 && iChannel == c.fChannel && iFrame == c.fFrame ? c.fValue : 0.8f;
            });
            run(kBatches);
            readings[hit] = get("L_Saturation");
            followers[hit] = block->getFollower();
        }
        EXPECT_TRUE(std::isfinite(followers[1]));
        EXPECT_NEAR(followers[1], followers[0], 1e-5f);
        EXPECT_NEAR(readings[1], readings[0], 1e-4f);
    }
}
