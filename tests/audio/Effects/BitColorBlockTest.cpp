/*
 * Checks a colouring effect that holds and quantises a band of the input, then mixes it with the
 * rest of the signal. Tests build the chain, set values by name, prepare at a sample rate and run
 * 64-frame batches whose output gathers in one buffer per channel. Some compare that buffer with
 * the source or with a double-precision model written out here, others read the block's derived
 * settings. Building and preparing are separate steps, so that values can be put in place before
 * the first sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/BitColorBlock.h"

using Block::cBitColorBlock;
using EffectTest::EffectGraph;

namespace {

class BitColor : public EffectGraph
{
protected:
    std::shared_ptr<cBitColorBlock> make(const EffectTest::tSignal& iSignal, const std::string& iArguments = "")
    {
        return chain<cBitColorBlock>("cBitColor", iArguments, iSignal);
    }
    // Compares bit for bit from frame iFrom on, so it suits only paths that leave samples alone or
    // scale them exactly, as 0.25 does. The source is asked for sample n again, which needs a
    // buffer that starts at the source's frame 0.
    bool outputIsInput(std::size_t iFrom = 0, float iGain = 1.0f)
    {
        for (int c = 0; c < 2; ++c)
            for (std::size_t n = iFrom; n < fOutput[c].size(); ++n)
                if (fOutput[c][n] != iGain * fSource->sample(c, static_cast<int>(n)))
                    return false;
        return true;
    }
};

} // namespace

TEST_F(BitColor, DisabledOrSilentBatchesPassUntouched)
{
    make(EffectTest::noise(0.5));
    fSource->fGain = 0.25f;
    prepare(44100.0f);
    const std::vector<float> gains = run(20); // "Enable" defaults to 0
    EXPECT_TRUE(outputIsInput(0, 0.25f));
    EXPECT_EQ(gains.back(), 0.25f);

    set("Fx_Enable", 1.0f);
    fSource->fGain = 0.0f;
    // Now the effect is enabled, so the zero gain reported for the last batch comes from the
    // silent input.
    EXPECT_EQ(run(3).back(), 0.0f);
}

TEST_F(BitColor, MixZeroReturnsTheInputExactly)
{
    make(EffectTest::noise(0.5));
    set("Fx_Enable", 1.0f);
    set("Fx_Mix", 0.0f);
    prepare(44100.0f);
    run(50);
    // The comparison starts at frame 0, so no fade from another mix is allowed even in the first
    // batch.
    EXPECT_TRUE(outputIsInput());
}

TEST_F(BitColor, TransparentSettingsFadeTheWetShareOut)
{
    make(EffectTest::sine(0.01, 0.5));
    set("Fx_Enable", 1.0f);
    set("Fx_DegradeSR", 1.0f); // 44100
    set("Fx_BitDepth", 1.0f);  // 24 bits
    prepare(44100.0f);
    // 3000 batches are 192000 frames, about 4.35 s; only the last 640 frames are compared.
    run(3000); // the 10 Hz mix smoother settles in well under 4 s
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (std::size_t n = fOutput[c].size() - 640; n < fOutput[c].size(); ++n)
            worst = std::max(worst, std::fabs(fOutput[c][n] - fSource->sample(c, static_cast<int>(n))));
    EXPECT_LT(worst, 1.0e-5f);
}

TEST_F(BitColor, DefaultColourMatchesTheHoldAndQuantiseLaws)
{
    // Defaults with feedback 0 and a steady degrade rate: 5 bits, ring
    // written 200 x 32 times a second, no slew limit, 20 kHz smoothing,
    // band 20 Hz .. 20 kHz, focus 1 and mix 1. Channel 0 in double precision.
    make(EffectTest::noise(0.5));
    set("Fx_Enable", 1.0f);
    set("Fx_Feedback", 0.0f);
    set("Fx_DegradeModDepth", 0.0f);
    const double fs = 44100.0;
    prepare(static_cast<float>(fs));
    run(10);

    // Ring slots written per frame, about 0.145, so a new value is held roughly every 6.9 frames.
    const double hold = 200.0 * 32.0 / fs;
    const double cHigh = std::exp(-2.0 * M_PI * 20.0 / fs);
    const double cLow = std::exp(-2.0 * M_PI * 20000.0 / fs);
    const double scale = 16.0; // 2^(5 - 1)
    // With scale 16 this is about 0.794, which makes outScale about 0.766: coarse steps are also
    // turned down in level.
    const double q = 1.0 - std::pow(1.0 / scale, 0.57);
    const double outScale = 1.0 - 0.8 * (1.0 - std::pow(q, 1.5));
    const double smoothing = 1.0 - std::exp(-2.0 * M_PI * 20000.0 / fs);
    // Adds half a step away from zero, then truncates: 0.1 becomes 1.6 + 0.5 = 2.1, so 2 steps or
    // 0.125, and about 0.096 after outScale.
    auto quantise = [&](double iV) { return std::trunc(iV * scale + (iV >= 0.0 ? 0.5 : -0.5)) / scale * outScale; };
    double ring[32];
    std::fill_n(ring, 32, 0.0);
    int index = 0;
    double phase = 0.0, x1 = 0.0, y1 = 0.0, low = 0.0, smooth = 0.0;
    // A held value within rounding noise of a quantiser step, or a hold
    // phase within rounding noise of a write, may go either way in single
    // precision: such frames are not compared until that value has left the
    // ring's read positions (two holds).
    std::size_t uncertainUntil = 0;
    std::size_t compared = 0;
    for (std::size_t n = 0; n < fOutput[0].size(); ++n)
    {
        const double x = fSource->sample(0, static_cast<int>(n));
        // One-pole high-pass; it needs the previous input, so x1 may be replaced only afterwards.
        y1 = (1.0 + cHigh) / 2.0 * (x - x1) + cHigh * y1;
        x1 = x;
        low = (1.0 - cLow) * y1 + cLow * low;
        phase += hold;
        const int writes = static_cast<int>(phase);
        const double steps = low * scale + (low >= 0.0 ? 0.5 : -0.5);
        // 441 frames make exactly 64 writes, so the phase lands on a whole number at n = 440,
        // where rounding decides whether the write comes one frame later.
        const bool nearWrite = std::fabs(phase - std::round(phase)) < 1e-4;
        // The truncation flips where steps is a whole number. One hold is 6.89 frames, so the
        // pause lasts 2 x 7 + 4 = 18 frames.
        if (nearWrite || (writes > 0 && std::fabs(steps - std::round(steps)) < 1e-4))
            uncertainUntil = n + 2 * static_cast<std::size_t>(1.0 / hold + 1.0) + 4;
        for (int j = 1; j <= writes; ++j)
            ring[(index + j) % 32] = low;
        index = (index + writes) % 32;
        phase -= writes;
        // Without a slew limit the ramp is over once the phase passes 0.00001, so the output
        // practically jumps to the new value.
        const double t = std::min(1.0, 1.0e5 * phase);
        // Adding 31 modulo 32 steps back one slot without a negative index when index is 0.
        const double prev = quantise(ring[(index + 31) % 32]);
        const double m = prev + (quantise(ring[index]) - prev) * t;
        smooth += (m - smooth) * smoothing;
        // Skipping happens after the model has been advanced, so its filters, ring and phase stay
        // in step with the block.
        if (n < uncertainUntil)
            continue;
        ++compared;
        // The part of the input outside the band, x - low, stays uncoloured and is added back to
        // the coloured band.
        ASSERT_NEAR(fOutput[0][n], (x - low) + smooth, 2e-4) << n;
    }
    // Guards against a pass by skipping: more than 576 of the 640 frames must really have been
    // compared.
    EXPECT_GT(compared, fOutput[0].size() * 9 / 10);
}

TEST_F(BitColor, QuantiserRoundsByTheOffsetAndSaturates)
{
    // fSteps is a count of steps, not yet divided by the scale: 0.12 x 8 + 0.001 = 0.961 truncates
    // to 0. The saturation value 2147483520 is the largest float below 2^31, so it still fits a
    // 32-bit integer.
    struct sQuantCase
    {
        const char* fName;
        float fValue;
        float fScale;
        float fOffset;
        float fSteps;
    };
    const sQuantCase cases[] = {
        {"half rounds away from zero", 0.0625f, 8.0f, 0.5f, 1.0f},
        {"negative half", -0.0625f, 8.0f, 0.5f, -1.0f},
        {"below half", 0.06f, 8.0f, 0.5f, 0.0f},
        {"offset 0.001 is nearly truncation", 0.12f, 8.0f, 0.001f, 0.0f},
        {"offset 0.999 rounds up", 0.01f, 8.0f, 0.999f, 1.0f},
        {"offset 0.999 negative", -0.01f, 8.0f, 0.999f, -1.0f},
        {"huge saturates", 1.0e30f, 8388608.0f, 0.5f, 2147483520.0f},
        {"huge negative saturates", -1.0e30f, 8388608.0f, 0.5f, -2147483520.0f},
        {"nan gives zero", NAN, 8.0f, 0.5f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_EQ(cBitColorBlock::quantise(c.fValue, c.fScale, c.fOffset), c.fSteps);
    }
}

TEST_F(BitColor, RoundErrorMovesTheRoundingOffsetFromNearlyZeroToNearlyOne)
{
    struct sRoundCase
    {
        float fPosition;
        float fOffset;
    };
    // The curve maps 0..1 to -1..1: offset 0.5 - 0.499 x (2 x position - 1).
    const sRoundCase cases[] = {{0.5f, 0.5f}, {1.0f, 0.001f}, {0.0f, 0.999f}, {0.75f, 0.2505f}};
    auto block = make(EffectTest::noise(0.5));
    set("Fx_Enable", 1.0f);
    prepare(44100.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fPosition);
        set("Fx_RoundError", c.fPosition);
        // A single batch must be enough, as the offset follows the setting at once without
        // smoothing.
        run(1);
        EXPECT_NEAR(block->getRoundingOffset(), c.fOffset, 1e-6);
    }
}

TEST_F(BitColor, HoldRingIsWrittenAtThirtyTwoTimesTheRateAndAtMostEightTimesASample)
{
    struct sRateCase
    {
        float fPosition;
        double fRate; // the curve's value at the position
    };
    const sRateCase cases[] = {{0.5f, 200.0}, {1.0f, 44100.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fPosition);
        restart();
        auto block = make(EffectTest::noise(0.5));
        set("Fx_Enable", 1.0f);
        set("Fx_DegradeSR", c.fPosition);
        set("Fx_DegradeModDepth", 0.0f);
        prepare(44100.0f);
        run(4);
        // Position 0.5 gives 6400 / 44100 = 0.145 writes a sample; position 1 would give 32 and is
        // held at 8. The tolerance is relative because the two differ so much.
        const double expected = std::min(8.0, c.fRate * 32.0 / 44100.0);
        EXPECT_NEAR(block->getHoldIncrement(), expected, expected * 1e-4);
    }
}

TEST_F(BitColor, FocusZeroWidensTheBandByThePushAfterItsFirstBatch)
{
    auto block = make(EffectTest::noise(0.5));
    set("Fx_Enable", 1.0f);
    set("Fx_FilterLo", 0.5f);
    set("Fx_FilterHi", 0.5f);
    set("Fx_BitDepth", 1.0f);
    set("Fx_DegradeSR", 1.0f);
    prepare(44100.0f);
    // The default focus has to be in force first, since the test is about the batch in which focus
    // changes and the one after it.
    run(2);
    set("Fx_Focus", 0.0f);
    run(1);
    // The first batch after the change uses push 0: the band stays closed
    // (both cut-offs at 632 Hz) and its gain target is 4.
    const double closedHz = 20.0 * std::pow(1000.0, 0.5);
    EXPECT_FLOAT_EQ(block->getBandGainTarget(), 4.0f);
    EXPECT_NEAR(block->getLowPass().fFrequency, closedHz / 44100.0, 1e-6);
    EXPECT_NEAR(block->getHighPass().fFrequency, closedHz / 44100.0, 1e-6);
    // Then bits and rate at their tops push fully: 20 Hz .. 20 kHz, gain 1.
    run(1);
    EXPECT_FLOAT_EQ(block->getBandGainTarget(), 1.0f);
    EXPECT_NEAR(block->getLowPass().fFrequency, 20000.0 / 44100.0, 1e-6);
    EXPECT_NEAR(block->getHighPass().fFrequency, 20.0 / 44100.0, 1e-6);
}

TEST_F(BitColor, ResetCounterRestartsFromTheStateOfPrepare)
{
    make(EffectTest::noise(0.5));
    set("Fx_Enable", 1.0f);
    set("Fx_Feedback", 0.9f);
    prepare(48000.0f);
    run(20);
    const std::vector<std::vector<float>> first = fOutput;
    // Batches are appended to the output, so it is emptied after the copy to make both runs line
    // up from frame 0.
    fOutput.clear();
    set("FX_ResetCounter", 1.0f);
    fTick = 0; // the same input again
    run(20);
    EXPECT_EQ(fOutput, first);
}

TEST_F(BitColor, HugeInputAtExtremeSettingsStaysFinite)
{
    // At 24 bits the scale of 8388608 lifts 1e30 to about 8e36, still within float range but near
    // enough its 3.4e38 limit that growth through full feedback would show as infinity or NaN.
    make(EffectTest::noise(1.0e30));
    set("Fx_Enable", 1.0f);
    set("Fx_Focus", 0.0f);
    set("Fx_Feedback", 1.0f);
    set("Fx_BitDepth", 1.0f);
    set("Fx_AliasSmoothing", 1.0f);
    set("Fx_Stereo", 7.0f);
    prepare(44100.0f);
    run(200);
    for (int c = 0; c < 2; ++c)
        for (float v : fOutput[c])
            ASSERT_TRUE(std::isfinite(v));
}
