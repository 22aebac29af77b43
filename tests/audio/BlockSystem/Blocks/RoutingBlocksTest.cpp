/*
 * Drives the routing blocks through small graphs whose source samples are known, and checks batch
 * gain, channel contents and how often an input is pulled. Most tests keep one order: make the
 * blocks, connect their ports by name, call prepare, then run batches whose tick advances by 64.
 * runBatch delivers queued model changes before it pulls the root's output, so a value set just
 * before it counts for that batch. A batch keeps its samples and its gain apart: at() gives the
 * product, while the tests that care where a gain ends up look at the two separately.
 */
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "BlockSystem/Blocks/AudioInBlock.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/Blocks/MergeBlock.h"
#include "BlockSystem/Blocks/MonoToStereoBlock.h"
#include "BlockSystem/Blocks/SelectorBlock.h"
#include "RoutingTestSupport.h"

using RoutingTest::cSignalSource;

namespace {

float constant(float iValue)
{
    return iValue;
}

class Routing : public RoutingTest::Graph
{
protected:
    // The base tells sources apart and the channel index tells channels apart: base 10 with two
    // channels plays 10 and 11, so one sample shows where a channel came from.
    std::shared_ptr<cSignalSource> constantSource(const std::string& iName, int iChannels, float iBase)
    {
        // Channel c holds iBase + c at every frame.
        return source(iName, iChannels, [iBase](int c, int) { return constant(iBase + static_cast<float>(c)); });
    }
};

} // namespace

// --- Merge -----------------------------------------------------------------------

TEST_F(Routing, MergeStacksTheChannelsOfItsInputs)
{
    // SetUp made a root with two output channels and this test needs three. The root has to be
    // replaced before make() or source() runs, because both add their block to whatever fRoot
    // points to at that moment.
    fRoot = BlockTest::makeRoot("in,2,out,3");
    auto merge = make<Block::cMergeBlock>("merge", "cMerge", "2,1");
    auto ports = merge->getPortManager();
    EXPECT_EQ(ports->getChannelCount(ports->findPort("i00")), 2);
    EXPECT_EQ(ports->getChannelCount(ports->findPort("i01")), 1);
    EXPECT_EQ(ports->findPort("i01"), 1);
    EXPECT_EQ(ports->getChannelCount(ports->findPort("out")), 3);

    auto stereo = constantSource("a", 2, 10.0f);
    auto mono = constantSource("b", 1, 20.0f);
    fRoot->connect("a.out", "merge.i00");
    fRoot->connect("b.out", "merge.i01");
    fRoot->connect("merge.out", "outAudio");
    prepare();
    // SetUp gave fOut two channels. Merge fills no more channels than the consumer's batch has, so
    // without this the third one would be missing.
    fOut.setChannelCount(3);

    struct cCase
    {
        float gainA, gainB;
        float outGain;
        // Expected values with the batch gain applied, as at() returns them.
        float channels[3];
    };
    // Input gains are worked into the samples, so the output gain stays 1 while one input sounds:
    // gains 0.5 and 2 turn 10, 11 and 20 into 5, 5.5 and 40. Only when both inputs are silent does
    // the batch itself become silent, with gain 0.
    const cCase cases[] = {
        {1.0f, 1.0f, 1.0f, {10.0f, 11.0f, 20.0f}},
        {0.0f, 1.0f, 1.0f, {0.0f, 0.0f, 20.0f}}, // silent i00: zeros, gain 1
        {0.5f, 2.0f, 1.0f, {5.0f, 5.5f, 40.0f}},
        {0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}},
    };
    int tick = 0;
    for (const cCase& c : cases)
    {
        // sound() wakes the consumers as well as setting the gain. Input a is silent in the second
        // row and must be heard again in the third, which a changed gain alone would not ensure
        // for a sleeping port.
        stereo->sound(c.gainA, tick);
        mono->sound(c.gainB, tick);
        runBatch(tick, fOut);
        EXPECT_EQ(fOut.getGain(), c.outGain) << c.gainA << "/" << c.gainB;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_FLOAT_EQ(at(fOut, ch, 17), c.channels[ch]) << ch;
        EXPECT_EQ(fOut.getChannelCount(), 3);
        tick += 64;
    }
}

TEST_F(Routing, MergeIntoANarrowerConsumerFillsOnlyItsChannels)
{
    // Three mono inputs make three output channels, one more than the root and fOut have. Input c
    // would land on channel 2, which the consumer lacks.
    auto merge = make<Block::cMergeBlock>("merge", "cMerge", "1,1,1");
    auto a = constantSource("a", 1, 1.0f);
    auto b = constantSource("b", 1, 2.0f);
    auto c = constantSource("c", 1, 3.0f);
    fRoot->connect("a.out", "merge.i00");
    fRoot->connect("b.out", "merge.i01");
    fRoot->connect("c.out", "merge.i02");
    fRoot->connect("merge.out", "outAudio");
    prepare();
    runBatch(0, fOut); // a two-channel consumer
    EXPECT_EQ(fOut.getChannelCount(), 2);
    EXPECT_EQ(at(fOut, 0, 0), 1.0f);
    EXPECT_EQ(at(fOut, 1, 0), 2.0f);
    EXPECT_EQ(c->fPulls, 0) << "an input beyond the consumer's channels is not pulled";
}

TEST_F(Routing, MergeWithoutInputsIsSilent)
{
    // The block is pulled directly, with no connection and no prepare, so the silence has to come
    // from a block that has nothing to pull.
    auto merge = make<Block::cMergeBlock>("merge", "cMerge", "");
    EXPECT_EQ(merge->getInputCount(), 0);
    BlockTest::pull(*merge, fOut, 0);
    EXPECT_TRUE(fOut.isSilent());
}

// --- Selector --------------------------------------------------------------------

TEST_F(Routing, SelectorArgumentsAndInitialChoice)
{
    struct cCase
    {
        const char* arguments;
        float initial;
        // A selection of -1 means that no input is chosen.
        int inputs, channels, selection;
    };
    // The value is cut to its integer part and must then name an existing input: with three inputs
    // 2.7 picks input 2, while 3.0 is one past the last and picks none. Without a usable "ch" pair
    // the selector has two channels, and without "in" it has no inputs.
    const cCase cases[] = {
        {"in,3,ch,2", 2.7f, 3, 2, 2},
        {"in,3,ch,2", 3.0f, 3, 2, -1},
        {"ch,1,in,2", 0.0f, 2, 1, 0},
        {"x,in,4", 1.0f, 4, 2, 1},   // other cells are skipped one by one
        {"in,2,ch", 0.0f, 2, 2, 0},  // a name in the last cell is ignored
        {"", 0.0f, 0, 2, -1},
        {"in,3", -0.5f, 3, 2, 0},    // integer part 0 at construction
    };
    int n = 0;
    for (const cCase& c : cases)
    {
        // Each row gets its own key, such as Sel0_Switch, because the selectors of earlier rows
        // are still in the root. The key is set before the block is made, since the first choice
        // is read during construction.
        const std::string prefix = "Sel" + std::to_string(n++) + "_";
        set(prefix + "Switch", c.initial);
        auto selector = make<Block::cSelectorBlock>("s" + prefix, "cSelector", c.arguments, prefix);
        EXPECT_EQ(selector->getInputCount(), c.inputs) << c.arguments;
        EXPECT_EQ(selector->getChannelCount(), c.channels) << c.arguments;
        EXPECT_EQ(selector->getSelection(), c.selection) << c.arguments;
    }
    // Nothing has set New_Switch, so the selector itself must add the key to the model.
    make<Block::cSelectorBlock>("fresh", "cSelector", "in,2", "New_");
    EXPECT_EQ(get("New_Switch"), 0.0f) << "created at 0";
}

// A choice made while the inputs sound crossfades over 10 ms (480 frames at
// 48 kHz, Block::kSwitchFadeSeconds): once that has run, the selector passes
// the chosen input, or nothing, and pulls no other.
TEST_F(Routing, SelectorPassesTheChosenInputOnceItsFadeHasRun)
{
    auto selector = make<Block::cSelectorBlock>("sel", "cSelector", "in,3,ch,2", "Sel_");
    const std::shared_ptr<RoutingTest::cSignalSource> sources[] = {
        constantSource("a", 2, 1.0f), constantSource("b", 2, 2.0f), constantSource("c", 2, 3.0f)};
    fRoot->connect("a.out", "sel.i00");
    fRoot->connect("b.out", "sel.i01");
    fRoot->connect("c.out", "sel.i02");
    fRoot->connect("sel.out", "outAudio");
    prepare();

    struct cStep
    {
        float value;
        int chosen; // -1: none, silent
    };
    // Here -0.5 chooses nothing, although the same value present at construction chooses input 0:
    // a negative value that arrives as a change counts as out of range.
    const cStep steps[] = {{0.0f, 0}, {2.7f, 2}, {3.0f, -1}, {1.0f, 1}, {-0.5f, -1}, {0.0f, 0}};
    Block::tTick tick = 0;
    for (const cStep& step : steps)
    {
        SCOPED_TRACE(step.value);
        set("Sel_Switch", step.value);
        // Eight batches of 64 frames are 512 frames, just past the 480 of the fade; seven would
        // give 448 and end inside it.
        for (int b = 0; b < 8; ++b, tick += 64)
            runBatch(tick, fOut);
        // The counts are taken after the fade, so pulls made while two inputs were mixed do not
        // enter the difference checked below.
        const int pulls[3] = {sources[0]->fPulls, sources[1]->fPulls, sources[2]->fPulls};
        runBatch(tick, fOut);
        tick += 64;
        // Channel 0 of input i holds i + 1, so choice 2 must read 3. The exact comparison also
        // shows that no part of the fade is left in the level.
        if (step.chosen < 0)
            EXPECT_TRUE(fOut.isSilent());
        else
            EXPECT_EQ(at(fOut, 0, 5), static_cast<float>(step.chosen + 1));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(sources[i]->fPulls - pulls[i], i == step.chosen ? 1 : 0) << "input " << i;
    }
    EXPECT_EQ(selector->getSelection(), 0);
}

// --- Mono to stereo ----------------------------------------------------------------

TEST_F(Routing, MonoToStereoGains)
{
    struct cCase
    {
        const char* arguments;
        float sourceGain;
        float outGain;
        float left, right; // per unit input sample, before the batch gain
    };
    // Two equal gains leave the samples alone and go into the batch gain: 0.5 and 0.5 give gain
    // 0.5 with factors 1. Unequal gains are multiplied into the samples together with the source
    // gain, and the batch gain becomes 1: 0.8 and 0.6 at source gain 2 give 1.6 and 1.2.
    const cCase cases[] = {
        {"0.5,0.5", 1.0f, 0.5f, 1.0f, 1.0f},
        {"1,0.5", 1.0f, 1.0f, 1.0f, 0.5f},
        {"0.8,0.6", 1.0f, 1.0f, 0.8f, 0.6f},
        {"0.8,0.6", 2.0f, 1.0f, 1.6f, 1.2f},
        {"", 0.25f, 0.25f, 1.0f, 1.0f},
        {"#1:2,1", 1.0f, 1.0f, 2.0f, 1.0f},
    };
    int n = 0;
    for (const cCase& c : cases)
    {
        // Called again by hand for a fresh store, drive registry and root, so each row can reuse
        // the names m and src and no block of an earlier row is ticked.
        SetUp();
        auto block = make<Block::cMonoToStereoBlock>("m", "cMonoToStereo", c.arguments);
        auto src = source("src", 1);
        fRoot->connect("src.out", "m.inMono");
        fRoot->connect("m.out", "outAudio");
        prepare();
        // Setting the field without a wake is enough here, as nothing has pulled the source yet
        // and no port can have gone to sleep.
        src->fGain = c.sourceGain;
        const int tick = 64 * n++;
        runBatch(tick, fOut);
        EXPECT_EQ(fOut.getGain(), c.outGain) << c.arguments;
        for (int k : {0, 33, 63})
        {
            // sample() is the raw value before any gain, so it is compared with the stored channel
            // data and not with at(). Frames 0, 33 and 63 cover the start, the middle and the end
            // of the batch.
            const float x = src->sample(0, tick + k);
            EXPECT_FLOAT_EQ(fOut.channel(0)[k], x * c.left) << c.arguments << " frame " << k;
            EXPECT_FLOAT_EQ(fOut.channel(1)[k], x * c.right) << c.arguments << " frame " << k;
        }
    }
}

TEST_F(Routing, MonoToStereoGainKeysAreReadEveryBatch)
{
    set("PanL", 0.3f);
    // PanL must be in the model before the block is made, because the key ids are already settled
    // after construction. Looking up Missing does not add it, unlike the selector's switch key.
    auto block = make<Block::cMonoToStereoBlock>("m", "cMonoToStereo", "PanL,Missing");
    EXPECT_NE(block->getGainKeyId(0), -1);
    EXPECT_EQ(block->getGainKeyId(1), -1) << "a key the model does not hold keeps gain 1";
    EXPECT_FALSE(has("Missing"));
    auto src = source("src", 1);
    fRoot->connect("src.out", "m.inMono");
    fRoot->connect("m.out", "outAudio");
    prepare();
    runBatch(0, fOut);
    EXPECT_FLOAT_EQ(at(fOut, 0, 1), src->sample(0, 1) * 0.3f);
    EXPECT_FLOAT_EQ(at(fOut, 1, 1), src->sample(0, 1));
    set("PanL", 0.9f);
    // The new value counts from this batch on, without another prepare. Frame 1 at tick 64 is
    // source sample 65.
    runBatch(64, fOut);
    EXPECT_FLOAT_EQ(at(fOut, 0, 1), src->sample(0, 65) * 0.9f);
}

TEST_F(Routing, MonoToStereoFollowsTheInputChannelCount)
{
    set("NumInChannels", 2.0f);
    auto block = make<Block::cMonoToStereoBlock>("m", "cMonoToStereo", "#i:0.5,0.25");
    // The block starts with one input channel and has two only after prepare, so the count must
    // not be relied on before that.
    EXPECT_EQ(block->getInputChannelCount(), 1);
    auto src = source("src", 2);
    fRoot->connect("src.out", "m.inMono");
    fRoot->connect("m.out", "outAudio");
    prepare();
    EXPECT_EQ(block->getInputChannelCount(), 2);
    runBatch(0, fOut);
    EXPECT_FLOAT_EQ(at(fOut, 0, 9), src->sample(0, 9) * 0.5f);
    EXPECT_FLOAT_EQ(at(fOut, 1, 9), src->sample(1, 9) * 0.25f) << "each output from its own input channel";
}

TEST_F(Routing, MonoToStereoIntoAMonoConsumerKeepsTheBatch)
{
    auto block = make<Block::cMonoToStereoBlock>("m", "cMonoToStereo", "0.5,0.25");
    auto src = source("src", 1);
    fRoot->connect("src.out", "m.inMono");
    prepare();
    Block::cAudioBatchBuffer mono;
    mono.setChannelCount(1);
    // The address is kept to compare after the pull: widening the batch to two channels inside the
    // block could move the caller's samples.
    float* const storage = mono.channel(0);
    // Pulled directly, because the fixture's root port has two channels and would not act as a
    // mono consumer.
    BlockTest::pull(*block, mono, 0);
    EXPECT_EQ(mono.getChannelCount(), 1);
    EXPECT_EQ(mono.channel(0), storage) << "no reallocation on the audio path";
    EXPECT_FLOAT_EQ(at(mono, 0, 2), src->sample(0, 2) * 0.5f);
}

// --- Audio in ------------------------------------------------------------------------

TEST_F(Routing, AudioInHandsTheEngineBatchToTheGraph)
{
    Block::cAudioBatchBuffer input;
    input.setChannelCount(2);
    // Each sample encodes its channel and frame: channel 1, frame 7 holds 107.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < Block::kBatchFrames; ++k)
            input.channel(c)[k] = static_cast<float>(c * 100 + k);
    input.setGain(0.5f);
    Block::cConstructInfo i = BlockTest::makeInfo("AudioIn", "cAudioIn");
    // The block keeps reading the batch behind this pointer, so the later setGain calls on input
    // reach the graph without a new block. Its construct info carries no model, and the factory
    // does not know the class.
    auto in = Block::createAudioInBlock(i, &input);
    EXPECT_EQ(in->getName(), "AudioIn");
    EXPECT_EQ(in->getPortManager()->getChannelCount(Block::kFirstOutputPortId), 2);
    fRoot->addBlock("AudioIn", in);
    fRoot->connect("AudioIn.out", "outAudio");
    prepare();
    runBatch(0, fOut);
    // The gain travels as the batch gain and is not multiplied in: the sample checked next is
    // still 107, not 53.5.
    EXPECT_EQ(fOut.getGain(), 0.5f);
    EXPECT_EQ(fOut.channel(1)[7], 107.0f);

    // One silent batch is enough to put the connection to sleep. Restoring the gain afterwards
    // goes unnoticed, because a sleeping input is not asked again until wake() is called on its
    // output port.
    input.setGain(0.0f);
    runBatch(64, fOut);
    EXPECT_TRUE(fOut.isSilent());
    input.setGain(1.0f);
    runBatch(128, fOut);
    EXPECT_TRUE(fOut.isSilent()) << "asleep until woken";
    in->wake(Block::kFirstOutputPortId, 192);
    runBatch(192, fOut);
    EXPECT_EQ(fOut.channel(0)[3], 3.0f);
}

TEST(RoutingFactory, EveryClassIsRegistered)
{
    Block::cBlockFactory factory;
    for (const char* name :
         {"cGain", "cMerge", "cSelector", "cMonoToStereo", "cCrossover", "cPeakMeasure", "cClickFix"})
        EXPECT_TRUE(factory.hasClass(name)) << name;
    EXPECT_FALSE(factory.hasClass("cAudioIn")) << "the engine makes the input block itself";

    // No model is set in this info, and the message is expected to carry the block's full path,
    // not just its name.
    Block::cConstructInfo noModel = BlockTest::makeInfo("Root/g", "cGain", "#2:A");
    // FAIL covers the case that nothing is thrown; an exception of another type is not caught here
    // and fails the test as well.
    try
    {
        factory.create(noModel);
        FAIL() << "a gain without a model";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Block without a model: Root/g");
    }
}

TEST(RoutingArguments, ModelValuesTruncateWithoutOverflow)
{
    struct cCase
    {
        float value;
        int expected;
    };
    // Truncation goes toward zero, so -2.7 gives -2. Converting a float outside the int range is
    // undefined in C++, so such values must be held at the limits and NaN must become 0.
    // 2147483520 is the largest float below 2^31 and still fits, so it has to pass unchanged.
    const cCase cases[] = {
        {2.7f, 2},         {-2.7f, -2},      {0.0f, 0},
        {1e20f, INT_MAX},  {-1e20f, INT_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), INT_MAX}, {2147483520.0f, 2147483520},
    };
    for (const cCase& c : cases)
        EXPECT_EQ(Block::truncateToInt(c.value), c.expected) << c.value;
}
