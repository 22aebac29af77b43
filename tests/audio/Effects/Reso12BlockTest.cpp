/*
 * Runs the resonator block in a test graph and checks its tuning, its fades and when it stops
 * working on silence. The fixture's build turns both enable switches on before it prepares the
 * graph, so a test that wants one off sets it after build. Tests set a value, run a counted number
 * of 64-frame batches, then read the block's state or the recorded output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "EffectTestSupport.h"
#include "Effects/Reso12Block.h"

using EffectTest::EffectGraph;

namespace {

class Reso12 : public EffectGraph
{
protected:
    std::shared_ptr<Block::cReso12Block> build(const EffectTest::tSignal& iSignal, float iRate = 44100.0f)
    {
        set("Q_Enable", 1.0f);
        set("Q_HiddenEnable", 1.0f);
        auto block = chain<Block::cReso12Block>("cReso12", "", iSignal, 2, 1 << 16, "Q_");
        prepare(iRate);
        return block;
    }
};

struct sTuneCase
{
    float fTranspose;
    float fTuningMaster;
    double fSemitones; // shift of resonator k from MIDI note 33 + k
};

} // namespace

TEST_F(Reso12, ResonatorsSitOnTheSemitonesOfTransposeAndTheMasterTuning)
{
    // Transpose moves in whole semitones, so 0.52 still gives no shift. The master tuning is
    // continuous and spans 1.1 semitones, so 0.25 gives -0.275.
    const sTuneCase cases[] = {
        {0.5f, 0.5f, 0.0}, {1.0f, 0.5f, 12.0}, {0.0f, 0.5f, -11.0}, {0.5f, 0.0f, -0.55}, {0.5f, 1.0f, 0.55},
        {0.75f, 0.25f, 6.0 - 0.275}, {0.52f, 0.5f, 0.0},
    };
    for (const sTuneCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "transpose " << c.fTranspose << " master " << c.fTuningMaster);
        restart();
        set("Q_Transpose", c.fTranspose);
        set("Tuning_Master", c.fTuningMaster);
        auto block = build(EffectTest::noise(0.3));
        run(2);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < Block::cReso12Block::kResonators; ++k)
            {
                const double note = 33.0 + k + c.fSemitones;
                // The delay in samples for the note: 33 is 55 Hz, hence 44100 / 55 = 801.8.
                const double period = 44100.0 / (440.0 * std::pow(2.0, (note - 69.0) / 12.0));
                EXPECT_NEAR(block->getResonator(ch, k).fDelay, period, period * 1e-5) << ch << " " << k;
            }
    }
}

TEST_F(Reso12, AMasterTuningChangeRetunesAtTheNextBatch)
{
    auto block = build(EffectTest::noise(0.3));
    run(2);
    const float before = block->getResonator(0, 0).fDelay;
    set("Tuning_Master", 1.0f);
    run(1);
    // A rise of 0.55 semitones divides the delay by about 1.032, for example from 801.8 to 776.7
    // samples.
    EXPECT_NEAR(block->getResonator(0, 0).fDelay, before / std::pow(2.0, 0.55 / 12.0), 1e-2);
}

TEST_F(Reso12, WithoutHiddenEnableTheBlockStaysOffAndPassesAudio)
{
    auto block = build(EffectTest::noise(0.3));
    set("Q_HiddenEnable", 0.0f);
    run(10);
    EXPECT_FALSE(block->isActive());
    for (int k = 0; k < 640; k += 11)
        ASSERT_EQ(fOutput[0][k], EffectTest::noise(0.3)(0, k)) << k;
}

TEST_F(Reso12, FadesInAndOutOverTheirBatchesThenRingsOutTheTail)
{
    set("Q_Level", 1.0f);
    auto block = build(EffectTest::noise(0.3));
    EXPECT_EQ(block->getFadeInBatches(), 172);
    EXPECT_EQ(block->getFadeOutBatches(), 461);
    run(171);
    EXPECT_FALSE(block->isActive());
    EXPECT_NEAR(block->getFade(), 171.0f / 172.0f, 1e-6);
    run(1);
    EXPECT_TRUE(block->isActive());
    EXPECT_EQ(block->getFade(), 1.0f);
    EXPECT_NEAR(block->getDryGain(), 0.70710677f, 1e-6);
    EXPECT_NEAR(block->getWetGain(), 0.23334524f, 1e-6);

    set("Q_Enable", 0.0f);
    run(1);
    EXPECT_NEAR(block->getFade(), 460.0f / 461.0f, 1e-6);
    set("Q_Enable", 1.0f); // not looked at until the fade-out and tail end
    // One batch of the fade-out has already run, so 460 more complete the 461.
    run(460);
    EXPECT_EQ(block->getFade(), 0.0f);
    set("Q_Enable", 0.0f);
    // Resonator 0 is the lowest and has the longest delay, which sets the tail: 801.8 samples
    // would give 1 + 12 = 13 batches.
    const int tail = 1 + static_cast<int>(block->getResonator(0, 0).fDelay / 64.0f);
    run(tail - 1);
    EXPECT_TRUE(block->isActive());
    run(1);
    EXPECT_FALSE(block->isActive());
    const std::size_t from = fOutput[0].size();
    run(4);
    for (std::size_t k = from; k < fOutput[0].size(); ++k)
        ASSERT_EQ(fOutput[0][k], EffectTest::noise(0.3)(0, static_cast<int>(k))) << k;
}

TEST_F(Reso12, LevelZeroKeepsTheDrySignalAlone)
{
    set("Q_Level", 0.0f);
    auto block = build(EffectTest::noise(0.3));
    run(200);
    EXPECT_EQ(block->getDryGain(), 1.0f);
    EXPECT_EQ(block->getWetGain(), 0.0f);
    // Starts at batch 180, after the 172 batches of the fade in.
    for (int k = 180 * 64; k < 200 * 64; k += 7)
        ASSERT_EQ(fOutput[1][k], EffectTest::noise(0.3)(1, k)) << k;
}

TEST_F(Reso12, SilentInputRingsOutThenLeavesBatchesSilent)
{
    auto block = build(EffectTest::noise(0.3));
    run(200);
    sound(0.0f);
    const std::vector<float> gains = run(8700);
    int processed = 0;
    while (processed < static_cast<int>(gains.size()) && gains[processed] != 0.0f)
        ++processed;
    // 551250 frames are 12.5 s at 44100 Hz, or about 8613 batches, so a run of 8700 leaves room to
    // see the gain drop to zero.
    EXPECT_NEAR(processed, 551250 / 64, 2);
    EXPECT_EQ(gains.back(), 0.0f);
}
