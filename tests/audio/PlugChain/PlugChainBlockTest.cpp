/*
 * Runs the plug-chain block inside a small audio graph and checks what reaches the graph's output.
 * The fixture creates the block through the factory and wires it between a constant source and the
 * output; a test then prepares the graph, runs batches at chosen ticks and reads gain, samples,
 * model values or the counters of a spy plug. Batches are 64 ticks apart when the chain runs
 * without a gap, and an output gain of 0 marks a silent batch. Resets and feedback are driven by
 * model keys set between batches.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../BlockSystem/Blocks/RoutingTestSupport.h"
#include "AllocCounter.h"
#include "LogUtils/KWException.h"
#include "PlugChain/PlugChainBlock.h"
#include "PlugChainTestSupport.h"

using PlugChainTest::table;

namespace {

/// Counts resets and offers one meter that the test sets.
class cSpyPlug : public abcAEPlug
{
public:
    int GetNumParams() override { return 0; }
    int GetNumMeters() override { return 1; }
    int GetParamIndex(const char*) override { return -1; }
    void Prepare(float, int, bool) override {}
    void Reset() override { ++fResets; }
    void SetParam(int, float) override {}
    float GetMeter(int) override { return fMeter; }
    // Leaves samples and silent flag alone and only counts, so batches replayed after a sleep show
    // up in the same counter as live ones.
    void Process(int, bool, bool&, float*, float*) override { ++fCalls; }

    int fResets = 0;
    int fCalls = 0;
    float fMeter = 0.0f;
};

class PlugChainBlockTest : public RoutingTest::Graph
{
protected:
    // The block gets the prefix "P.", so a row's value Db is bound to the model key P.Db. Tests
    // that add a spy or feedback do so on the returned block before they call prepare.
    std::shared_ptr<Block::cPlugChainBlock> makeChain(const std::string& iArguments, int iSourceChannels = 2)
    {
        Block::cBlockFactory factory;
        Block::registerPlugChainBlocks(factory);
        auto block = std::dynamic_pointer_cast<Block::cPlugChainBlock>(
            factory.create(info("chain", "cPlugChain", iArguments, "P.")));
        EXPECT_NE(block, nullptr);
        fRoot->addBlock("chain", block);
        fSource = source("src", iSourceChannels, [](int, int) { return 0.5f; });
        fRoot->connect("src.out", "chain.in");
        fRoot->connect("chain.out", "outAudio");
        return block;
    }

    std::shared_ptr<RoutingTest::cSignalSource> fSource;
};

} // namespace

TEST_F(PlugChainBlockTest, ArgumentsChooseTheChannelCount)
{
    struct sCase
    {
        const char* fArguments;
        int fChannels;
    };
    // The table text follows the channel word directly. Only the beginning of the arguments
    // decides: monochrome starts with mono and gives one channel, and no word at all gives two.
    const sCase cases[] = {{"mono,", 1}, {"stereo,", 2}, {"", 2}, {"monochrome", 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fArguments);
        Block::cBlockFactory factory;
        Block::registerPlugChainBlocks(factory);
        auto block = std::dynamic_pointer_cast<Block::cPlugChainBlock>(
            factory.create(info("c", "cPlugChain", c.fArguments + table({{"gain", "db", "-6"}}))));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->getChannelCountOfBlock(), c.fChannels);
    }
}

TEST_F(PlugChainBlockTest, ATableErrorFailsCreation)
{
    Block::cBlockFactory factory;
    Block::registerPlugChainBlocks(factory);
    // A dash row continues the plug above it, and here there is none. The parser's exception has
    // to leave the factory as it is, not end up as a null block.
    EXPECT_THROW(factory.create(info("c", "cPlugChain", "stereo," + table({{"-", "gain", "1"}}))), xKWFormatException);
}

TEST_F(PlugChainBlockTest, ScalesRealSamplesAndKeepsSilence)
{
    makeChain("stereo," + table({{"gain", "db", "-6"}}));
    prepare();
    fSource->fGain = 0.5f;
    runBatch(0, fOut);
    EXPECT_EQ(fOut.getGain(), 1.0f);
    // The source's 0.5 times its gain of 0.5 times 10^(-6/20) is about 0.125. The output gain
    // stays 1 because both gains are already worked into the samples.
    EXPECT_NEAR(fOut.channel(1)[7], 0.25f * 0.5011872f, 1e-6f);

    fSource->fGain = 0.0f;
    runBatch(64, fOut);
    EXPECT_EQ(fOut.getGain(), 0.0f);
}

TEST_F(PlugChainBlockTest, ZeroGainTurnsTheBatchSilent)
{
    makeChain("mono," + table({{"gain", "gain", "0"}}), 1);
    prepare();
    runBatch(0, fOut);
    // The source still sounds at 0.5, so this silence comes from the chain and must reach the
    // batch's gain.
    EXPECT_EQ(fOut.getGain(), 0.0f);
}

TEST_F(PlugChainBlockTest, ResetCounterResetsOncePerBatch)
{
    auto block = makeChain("stereo," + table({}));
    auto spy = std::make_shared<cSpyPlug>();
    // One object serves as left and right plug, so a stereo batch calls it once.
    block->getChain().AppendPlug(spy, spy);
    prepare();
    runBatch(0, fOut);
    EXPECT_EQ(spy->fResets, 0);
    set("FX_ResetCounter", 1.0f);
    set("FX_ResetCounter", 2.0f);
    // The counter changed twice before this batch, yet that makes one reset; the batch after it
    // sees no change and makes none.
    runBatch(64, fOut);
    EXPECT_EQ(spy->fResets, 1);
    runBatch(128, fOut);
    EXPECT_EQ(spy->fResets, 1);
    EXPECT_EQ(spy->fCalls, 3);
}

TEST_F(PlugChainBlockTest, AChainThatSleptHearsTheBatchesItMissedHoweverLongItSlept)
{
    struct sCase
    {
        const char* fWhat;
        Block::tTick fFirstTick;
        Block::tTick fNextTick;
        int fMissed;
    };
    constexpr Block::tTick kWrap = Block::kTimeStampWrap;
    // The missed batches are the distance between the ticks over 64, less one: (1280 - 640) / 64 -
    // 1 = 9. The replay stops at 256, so 64000 ticks give 256 and not 999. A distance taken modulo
    // the wrap would see just one batch in the sixth case and 99 missed ones in the last.
    const sCase cases[] = {
        {"the next batch", 640, 704, 0},
        {"ten batches on", 640, 1280, 9},
        {"longer than the replay's bound", 0, 64 * 1000, 256},
        {"across the time stamp's wrap", kWrap - 192, kWrap + 128, 4},
        {"from the last tick before the time stamp's wrap to the first after it", kWrap - 64, kWrap, 0},
        {"asleep 2^24 frames and one batch more", 640, 640 + kWrap + 64, 256},
        {"asleep twice 2^24 frames and less than the tape's tail", 640, 640 + 2 * kWrap + 64 * 100, 256},
    };
    auto block = makeChain("stereo," + table({}));
    auto spy = std::make_shared<cSpyPlug>();
    block->getChain().AppendPlug(spy, spy);
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        prepare(); // forgets the last tick
        spy->fCalls = 0;
        runBatch(c.fFirstTick, fOut);
        runBatch(c.fNextTick, fOut);
        EXPECT_EQ(spy->fCalls, 2 + c.fMissed);
    }
}

TEST_F(PlugChainBlockTest, FeedbackEverySixteenthBatchWhileTheWindowIsOpen)
{
    auto block = makeChain("stereo," + table({}));
    auto spy = std::make_shared<cSpyPlug>();
    block->getChain().AppendPlug(spy, spy);
    const int32_t meter = fStore->create("P.Meter", Model::kTypeFloat);
    // The last two numbers are the meter's range: 0.5 between -1 and 1 lands at (0.5 + 1) / 2 =
    // 0.75 in the model.
    block->getChain().AddFeedback({meter, 0, 0, -1.0f, 1.0f});
    spy->fMeter = 0.5f;
    prepare();
    int tick = 0;
    // A full round of 16 batches with the window closed must write nothing.
    for (int i = 0; i < 16; ++i, tick += 64)
        runBatch(tick, fOut);
    EXPECT_EQ(get("P.Meter"), 0.0f);
    set("GuiWindowIsOpen", 1.0f);
    // Fifteen more batches with the window open still write nothing; the sixteenth does.
    for (int i = 0; i < 15; ++i, tick += 64)
        runBatch(tick, fOut);
    EXPECT_EQ(get("P.Meter"), 0.0f);
    runBatch(tick, fOut);
    EXPECT_FLOAT_EQ(get("P.Meter"), 0.75f);
}

TEST_F(PlugChainBlockTest, ABlockFreedBeforeTheHandlesIsNeverNotified)
{
    {
        // A graph swapped out: its blocks die while the engine's handles live.
        Block::cBlockFactory factory;
        Block::registerPlugChainBlocks(factory);
        auto block = factory.create(info("old", "cPlugChain", "stereo," + table({{"gain", "db", "Db", "-20", "20"}}), "P."));
        block->prepare(48000.0f);
    }
    // The chain's and the block's registrations went with them.
    set("P.Db", 0.3f);
    set("FX_ResetCounter", 5.0f);
    // Both handles are drained, since a registration left on either would be counted here and
    // would call into a freed block.
    EXPECT_EQ(fStore->sendNotifications(fSecond), 0);
    EXPECT_EQ(fStore->sendNotifications(fFirst), 0);
}

TEST_F(PlugChainBlockTest, SteadyBatchesAndAWakeAfterHoursAsleepDoNotAllocate)
{
    makeChain("stereo," + table({{"gain", "db", "Db", "-20", "20"}, {"kwgain", "x", "X"}, {"tapeSat", "Drive", "0.9"}}));
    prepare();
    set("GuiWindowIsOpen", 1.0f);
    // The first batch runs before counting starts, so what it may set up once is not held against
    // the steady state.
    runBatch(0, fOut);
    PevrelTest::AllocationScope scope;
    // Three hours at 384000 ticks a second are 4147200000, more than a signed 32-bit integer
    // holds, so the tick and the product below use the block's own tick type.
    Block::tTick tick = 0;
    for (int i = 1; i < 40; ++i)
    {
        set("P.Db", 0.02f * i);
        set("FX_ResetCounter", float(i));
        // Halfway, the chain wakes after three hours at 384 kHz: the silence
        // it missed is heard without allocating.
        tick += i == 20 ? Block::tTick{3} * 3600 * 384000 : 64;
        runBatch(tick, fOut);
    }
    EXPECT_EQ(scope.count(), 0u);
}
