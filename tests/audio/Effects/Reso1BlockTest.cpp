#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EffectTestSupport.h"
#include "Effects/Reso12Block.h"
#include "Effects/Reso1Block.h"
#include "Effects/ResoXBlock.h"
#include "Effects/ResonatorSupport.h"

using EffectTest::EffectGraph;

namespace {

/// An impulse at frame 0 of every channel.
float impulseOnEveryChannel(int, int iFrame)
{
    return iFrame == 0 ? 1.0f : 0.0f;
}

/// The loop period of a resonator ringing in iSamples: the subtracted
/// feedback flips the sign once per trip, so the autocorrelation is most
/// negative at one period.
int measuredPeriod(const std::vector<float>& iSamples, int iExpected)
{
    int best = 0;
    double lowest = 0.0;
    const int n = static_cast<int>(iSamples.size());
    for (int lag = iExpected / 2; lag < iExpected * 3 / 2; ++lag)
    {
        double sum = 0.0;
        for (int k = 0; k + lag < n; ++k)
            sum += static_cast<double>(iSamples[k]) * iSamples[k + lag];
        if (sum < lowest)
        {
            lowest = sum;
            best = lag;
        }
    }
    return best;
}

class Reso1 : public EffectGraph
{
protected:
    std::shared_ptr<Block::cReso1Block> build(const EffectTest::tSignal& iSignal, int iChannels = 2,
                                              float iRate = 44100.0f, int iLength = 1 << 16)
    {
        set("R_Enable", 1.0f);
        auto block = chain<Block::cReso1Block>("cReso1", iChannels == 1 ? "mono" : "", iSignal, iChannels, iLength,
                                               "R_");
        prepare(iRate);
        return block;
    }
};

struct sTuningCase
{
    float fTuning;
    float fDetune;
    int fChannels;
    double fNote0;
    double fNote1;
};

} // namespace

TEST_F(Reso1, ImpulsesRingAtThePeriodOfTheTunedNotes)
{
    const sTuningCase cases[] = {
        {0.5f, 0.5f, 2, 33.0, 33.0}, {0.5f, 1.0f, 2, 27.0, 39.0}, {0.5f, 0.0f, 2, 39.0, 27.0},
        {1.0f, 0.5f, 2, 69.0, 69.0}, {0.0f, 0.5f, 2, -3.0, -3.0}, {0.75f, 0.75f, 2, 48.0, 54.0},
        {0.5f, 1.0f, 1, 33.0, 33.0},
    };
    for (const sTuningCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "tuning " << c.fTuning << " detune " << c.fDetune << " channels "
                                        << c.fChannels);
        restart();
        set("R_Tuning", c.fTuning);
        set("R_StereoDetune", c.fDetune);
        set("R_Level", 1.0f);
        set("R_Dampen", 0.0f);
        set("R_Soften", 0.0f);
        set("R_Decay", 0.9f);
        build(impulseOnEveryChannel, c.fChannels);
        const double notes[2] = {c.fNote0, c.fNote1};
        const int periods = static_cast<int>(EffectTest::periodOfNote(std::min(c.fNote0, c.fNote1), 44100.0));
        run(4 * periods / 64 + 2);
        for (int ch = 0; ch < c.fChannels; ++ch)
        {
            const double expected = EffectTest::periodOfNote(notes[ch], 44100.0);
            EXPECT_NEAR(measuredPeriod(fOutput[ch], static_cast<int>(expected)), expected, 1.5) << "channel " << ch;
        }
    }
}

// A retune fades to fresh lines while the old ones ring out; a move that
// lands during that fade is not lost, and a move that retunes nothing (the
// detune of one channel) leaves the ring playing bit for bit.
TEST_F(Reso1, ARetuneDuringItsFadeLandsAtTheLastPitchAndOneThatRetunesNothingKeepsTheRing)
{
    struct sRetuneCase
    {
        const char* fKey;
        float fFirst;
        float fSecond; ///< set one batch after the first, inside its fade
        int fChannels;
    };
    const sRetuneCase cases[] = {
        {"R_Tuning", 0.75f, 1.0f, 2}, {"R_Tuning", 0.25f, 0.0f, 1}, {"R_StereoDetune", 0.0f, 1.0f, 1}};
    for (const sRetuneCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fKey << " " << c.fFirst << " then " << c.fSecond << ", " << c.fChannels
                                        << " channels");
        std::vector<float> held;
        for (const bool moved : {false, true})
        {
            restart();
            set("R_Tuning", 0.5f);
            set("R_StereoDetune", 0.5f);
            auto block = build(EffectTest::noise(0.5), c.fChannels);
            run(20);
            if (moved)
                set(c.fKey, c.fFirst);
            run(1);
            if (moved)
                set(c.fKey, c.fSecond);
            run(40);
            const bool tuned = moved && std::string(c.fKey) == "R_Tuning";
            const double expected =
                EffectTest::periodOfNote(Block::cReso1Block::noteOfTuning(tuned ? c.fSecond : 0.5f), 44100.0);
            EXPECT_NEAR(block->getResonator(0).fDelay, expected, expected * 1e-5);
            if (moved && !tuned)
            {
                EXPECT_EQ(fOutput[0], held);
            }
            held = fOutput[0];
        }
    }
}

TEST_F(Reso1, LevelCrossfadesDryAndWetWithEqualPower)
{
    set("R_Level", 0.0f);
    auto block = build(EffectTest::noise(0.5));
    run(20);
    EXPECT_EQ(block->getDryGain(), 1.0f);
    EXPECT_EQ(block->getWetGain(), 0.0f);
    for (int k = 0; k < 20 * 64; k += 13)
        ASSERT_EQ(fOutput[1][k], EffectTest::noise(0.5)(1, k)) << k;
    set("R_Level", 1.0f);
    run(8);
    EXPECT_NEAR(block->getDryGain(), 0.0f, 1e-7);
    EXPECT_EQ(block->getWetGain(), 1.0f);
    // The change glides over 10 ms (7 batches): its first frame is still
    // mostly dry.
    const float x = EffectTest::noise(0.5)(0, 20 * 64);
    EXPECT_NEAR(fOutput[0][20 * 64], x * (1.0f - 1.0f / 64.0f), 0.05);
}

TEST_F(Reso1, DisabledBlockPassesTheBatchAndItsGainUntouched)
{
    set("R_Enable", 0.0f);
    auto block = chain<Block::cReso1Block>("cReso1", "", EffectTest::noise(0.5), 2, 4096, "R_");
    prepare(44100.0f);
    sound(0.5f);
    const std::vector<float> gains = run(4);
    EXPECT_EQ(gains.back(), 0.5f);
    EXPECT_FLOAT_EQ(fOutput[0][200], 0.5f * EffectTest::noise(0.5)(0, 200));
}

TEST_F(Reso1, AProcessedBatchCarriesItsGainIntoTheLoopOnce)
{
    // The output of a half-gain source equals half the output of a full one.
    std::vector<float> full;
    for (float gain : {1.0f, 0.5f})
    {
        restart();
        build(EffectTest::noise(0.5));
        sound(gain);
        run(30);
        if (gain == 1.0f)
            full = fOutput[0];
        else
            for (std::size_t k = 0; k < full.size(); k += 7)
                ASSERT_NEAR(fOutput[0][k], 0.5f * full[k], 1e-5) << k;
    }
}

TEST_F(Reso1, SilentInputRingsForTheDecayTimeThenStaysSilent)
{
    build(EffectTest::noise(0.5));
    run(10);
    sound(0.0f);
    // Decay 0.8 at 44100 Hz: 120 dB in about 551250 samples.
    const std::vector<float> gains = run(8700);
    int processed = 0;
    while (processed < static_cast<int>(gains.size()) && gains[processed] != 0.0f)
        ++processed;
    EXPECT_NEAR(processed, 551250 / 64, 2);
    for (std::size_t b = processed; b < gains.size(); ++b)
        ASSERT_EQ(gains[b], 0.0f) << b;
}

TEST_F(Reso1, DecayOfOneOrMoreNeverStopsRingingAndNeverGrows)
{
    set("R_Decay", 7.0f); // clamped to 1
    set("R_Dampen", 0.0f);
    build(impulseOnEveryChannel);
    run(2);
    sound(0.0f);
    const std::vector<float> gains = run(2000);
    for (float g : gains)
        ASSERT_NE(g, 0.0f);
    float peak = 0.0f;
    for (float v : fOutput[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.5f);
}

TEST_F(Reso1, TheFirstBatchAfterPrepareLeavesSilentWhenSilent)
{
    build(EffectTest::noise(0.5));
    sound(0.0f);
    const std::vector<float> gains = run(3);
    EXPECT_EQ(gains[0], 0.0f);
}

TEST_F(Reso1, AnotherRatePrepareRecomputesTheLoopFilters)
{
    set("R_Dampen", 0.6f);
    auto block = build(EffectTest::noise(0.5), 2, 44100.0f);
    run(2);
    const float at44 = block->getDampenFrequency();
    const double expected = 440.0 * std::pow(2.0, (0.6 * 64.0 - 69.0) / 12.0);
    EXPECT_NEAR(at44, expected / 44100.0, 1e-6);
    prepare(96000.0f);
    run(2);
    EXPECT_NEAR(block->getDampenFrequency(), expected / 96000.0, 1e-6);
}

TEST_F(Reso1, TheMeterReadsTheLoopLevelEveryEighthBatch)
{
    EXPECT_NEAR(Block::cReso1Block::meterOfPeak(1.0f), 42.0f / 54.0f, 1e-6);
    EXPECT_EQ(Block::cReso1Block::meterOfPeak(0.0f), 0.0f);
    EXPECT_EQ(Block::cReso1Block::meterOfPeak(1e-6f), 0.0f);
    EXPECT_EQ(Block::cReso1Block::meterOfPeak(100.0f), 1.0f);
    build(EffectTest::sine(55.0 / 44100.0, 0.9));
    run(40);
    const float early = get("R_GR");
    EXPECT_GT(early, 0.0f);
    run(7); // the smoother keeps rising, but only every eighth batch is written
    EXPECT_EQ(get("R_GR"), early);
    run(1);
    EXPECT_NE(get("R_GR"), early);
    EXPECT_LE(get("R_GR"), 1.0f);
    EXPECT_TRUE(has("R_GR.AudioToGui"));
}

namespace {

/// A resonator at decay 1, its level turned down as its sound stops and up
/// again later: the keys that make it ring with nothing of the sound lost
/// but to its loops' own damping.
struct sLevelDownCase
{
    const char* fClass;
    const char* fPrefix;
    std::vector<std::pair<const char*, float>> fSettings;
    int fSilentBatches; ///< at the low level, before it goes up again
    float fLowLevel = 0.0f;
};

class ResonatorLevel : public EffectGraph
{
protected:
    void build(const sLevelDownCase& iCase)
    {
        const std::string prefix = iCase.fPrefix;
        for (const auto& [key, value] : iCase.fSettings)
            set(prefix + key, value);
        chain<Block::iBlock>(iCase.fClass, "", EffectTest::sine(220.0 / 44100.0, 0.5), 2, 1 << 16, prefix);
        prepare(44100.0f);
    }
};

} // namespace

// Level moves the dry and wet shares only: with the level down the loops
// still hold the sound (no damping in cReso1's and cReso12's, cResoX's
// dying away over seconds), and brought up again it is heard, as when the
// level stays down over a quiet input instead of digital silence.
TEST_F(ResonatorLevel, ADecayOneLoopKeepsItsSoundWhileTheLevelIsDownOverSilence)
{
    const sLevelDownCase cases[] = {
        {"cReso1", "R_", {{"Enable", 1}, {"Decay", 1}, {"Dampen", 0}, {"Soften", 0}, {"Level", 1}}, 200},
        {"cReso12", "Q_", {{"Enable", 1}, {"HiddenEnable", 1}, {"Decay", 1}, {"Dampen", 0}, {"Level", 1}}, 200},
        // Its level at 0 clears the network: the least level above keeps it.
        {"cResoX", "X_", {{"Enable", 1}, {"Decay", 1}, {"Level", 1}}, 300, 1e-6f},
    };
    for (const sLevelDownCase& c : cases)
    {
        SCOPED_TRACE(c.fClass);
        float heard[2] = {};
        for (const float floor : {0.0f, 1e-12f})
        {
            restart();
            build(c);
            run(100);
            set(std::string(c.fPrefix) + "Level", c.fLowLevel);
            sound(floor);
            run(c.fSilentBatches);
            set(std::string(c.fPrefix) + "Level", 1.0f);
            fOutput.clear();
            run(20);
            float peak = 0.0f;
            for (std::size_t k = 64; k < fOutput[0].size(); ++k)
                peak = std::max(peak, std::fabs(fOutput[0][k]));
            heard[floor == 0.0f ? 0 : 1] = peak;
        }
        EXPECT_GT(heard[1], 1e-7f) << "over the quiet input the loops ring";
        EXPECT_NEAR(heard[0], heard[1], 1e-2f * heard[1]) << "over digital silence as over the quiet input";
    }
}

TEST(ResonatorDecay, AboveOneClampsAndNaNGivesNoRing)
{
    EXPECT_EQ(Block::clampDecay(1.7f), 1.0f);
    EXPECT_EQ(Block::clampDecay(0.25f), 0.25f);
    EXPECT_EQ(Block::clampDecay(std::nanf("")), 0.0f);
    EXPECT_TRUE(std::isfinite(Block::feedbackOfDecay(Block::clampDecay(std::nanf("")), 100.0f, 44100.0f)));
}

// A decay changed while a resonator rings out over silence gives what is
// left of the ring the new decay's time for the same fall: a longer decay
// must not be cut where the old count ended. Each case: the decays, the
// samples left at the change and after it.
TEST(ResonatorDecay, ARingOutLeftAtAChangeTakesTheNewDecaysTime)
{
    const float rate = 44100.0f;
    const int whole02 = Block::ringSamplesOfDecay(0.2f, rate);
    const int whole03 = Block::ringSamplesOfDecay(0.3f, rate);
    struct sCase
    {
        const char* fName;
        float fFrom;
        float fTo;
        int fLeft;
        int fExpected;
    };
    const sCase cases[] = {
        {"longer, half left", 0.2f, 0.3f, whole02 / 2, (whole03 + 1) / 2},
        {"shorter, all left", 0.3f, 0.2f, whole03, whole02},
        {"from one, which never falls", 1.0f, 0.2f, INT_MAX, whole02},
        {"to one", 0.2f, 1.0f, 1000, INT_MAX},
        {"before a decay was seen", -1.0f, 0.3f, 500, 500},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_NEAR(Block::rescaledRingOut(c.fLeft, c.fFrom, c.fTo, rate), c.fExpected, 1);
    }
}
