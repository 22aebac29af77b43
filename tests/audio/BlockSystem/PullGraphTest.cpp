/*
 * Tests a pull-driven graph of audio and MIDI blocks. Each graph test adds blocks to a root
 * container, connects their ports by name and then asks an output for the batch at a given tick,
 * which makes the request travel upstream to the sources. Counters kept by the test blocks show
 * who really ran, and the batch shows what arrived. Silent sources sleep until `sound()` or
 * `send()` wakes them, so a wake has to come before the pull that should hear it. The tests
 * outside the fixture drive a single filter or the MIDI sort directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "BlockSystem/Container.h"
#include "TestBlocks.h"

using namespace BlockTest;
using Block::cAudioBatchBuffer;
using Block::cMidiEventBatch;

namespace {

// Holds one graph and one output batch per test. Successive ticks step by 64 frames, the length of
// a batch, and a larger step stands for batches nobody pulled.
class PullGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Replacing the root lets a test call `SetUp()` again for a new graph, while `fOut` stays
        // the same object.
        fRoot = makeRoot();
        fOut.setChannelCount(2);
    }

    // Uses `iName` both for the block's path below Root and as the name that `connect()` takes
    // before the dot. The returned pointer lets the test read the block's counters after a pull.
    template <class T, class... Args>
    std::shared_ptr<T> add(const std::string& iName, Args... iArgs)
    {
        auto block = std::make_shared<T>(makeInfo("Root/" + iName), iArgs...);
        fRoot->addBlock(iName, block);
        return block;
    }

    Block::iProcessor& rootPort(const std::string& iName)
    {
        auto ports = fRoot->getPortManager();
        const int id = ports->findPort(iName);
        EXPECT_NE(id, -1) << iName;
        return *ports->getPortProcessor(id);
    }

    // `iName` must be a port the block has, because the id found goes on to `getPort()` without a
    // check.
    Block::cPortData& port(const std::shared_ptr<Block::abcBlock>& iBlock, const std::string& iName)
    {
        auto ports = iBlock->getPortManager();
        return *ports->getPort(ports->findPort(iName));
    }

    // Reuses `fOut` for each pull, so checks on a tick have to come before the next call.
    void pullOut(int iTick) { pull(rootPort("outAudio"), fOut, iTick); }

    std::shared_ptr<Block::cContainer> fRoot;
    cAudioBatchBuffer fOut;
};

} // namespace

// The source feeds two gains, so three ticks bring six requests but only three renderings. The
// gains carry 0.5 and 2.0 as batch gain. As these differ, the mix has to work them into the
// samples and hand out gain 1.
TEST_F(PullGraph, FanOutIsComputedOncePerTickAndMixedWithGains)
{
    auto src = add<cTestSource>("src", 1.0f, 1.0f);
    auto half = add<cTestGain>("half", 0.5f);
    auto twice = add<cTestGain>("twice", 2.0f);
    fRoot->connect("src.out", "half.in");
    fRoot->connect("src.out", "twice.in");
    fRoot->connect("half.out", "outAudio");
    fRoot->connect("twice.out", "outAudio");
    fRoot->prepare(48000.0f);

    for (int tick = 0; tick < 3 * 64; tick += 64)
    {
        pullOut(tick);
        EXPECT_EQ(fOut.getGain(), 1.0f);
        // Channel 0 carries 1.0, giving 0.5 + 2.0 = 2.5. Channel 1 carries 2.0, giving 1.0 + 4.0 =
        // 5.0.
        EXPECT_FLOAT_EQ(fOut.channel(0)[5], 1.0f * 0.5f + 1.0f * 2.0f);
        EXPECT_FLOAT_EQ(fOut.channel(1)[5], 2.0f * 0.5f + 2.0f * 2.0f);
    }
    EXPECT_EQ(src->fProcessCalls, 3);
    EXPECT_EQ(src->fTicks, (std::vector<Block::tTick>{0, 64, 128}));
}

TEST_F(PullGraph, ThreeConsumersGetCopiesOfOneResult)
{
    auto src = add<cTestSource>("src", 3.0f, 0.5f);
    add<cTestGain>("a");
    add<cTestGain>("b");
    add<cTestGain>("c");
    for (const char* name : {"a", "b", "c"})
    {
        fRoot->connect("src.out", std::string(name) + ".in");
        fRoot->connect(std::string(name) + ".out", "outAudio");
    }
    fRoot->prepare(44100.0f);
    pullOut(0);
    EXPECT_EQ(src->fProcessCalls, 1);
    EXPECT_EQ(fOut.getGain(), 0.5f) << "equal gains add the raw samples";
    // Three copies of the raw sample 3.0 add up to 9.0 and the common gain 0.5 stays beside them,
    // so the audible level is 4.5.
    EXPECT_FLOAT_EQ(fOut.channel(0)[0], 9.0f);
}

TEST_F(PullGraph, FirstSilentSourceSleepsAndSecondRendersDirectly)
{
    auto quiet = add<cTestSource>("quiet", 1.0f, 0.0f);
    auto loud = add<cTestSource>("loud", 4.0f, 0.25f);
    fRoot->connect("quiet.out", "outAudio");
    fRoot->connect("loud.out", "outAudio");
    fRoot->prepare(44100.0f);

    pullOut(0);
    EXPECT_EQ(fOut.getGain(), 0.25f) << "rendered straight into the consumer's batch, gain kept";
    EXPECT_EQ(fOut.channel(0)[0], 4.0f);
    pullOut(64);
    EXPECT_EQ(quiet->fProcessCalls, 1) << "the silent source sleeps";
    EXPECT_EQ(loud->fProcessCalls, 2);

    // Waking comes before the pull of the same tick. With both sources sounding, their gains 2.0
    // and 0.25 differ, so the result is mixed at gain 1: 2.0 + 1.0 = 3.0.
    quiet->sound(2.0f, 128);
    pullOut(128);
    EXPECT_EQ(quiet->fProcessCalls, 2);
    EXPECT_EQ(fOut.getGain(), 1.0f);
    EXPECT_FLOAT_EQ(fOut.channel(0)[0], 1.0f * 2.0f + 4.0f * 0.25f);
}

TEST_F(PullGraph, SilentChainSleepsUntilWokenAndResetsAfterTheGap)
{
    auto src = add<cTestSource>("src", 1.0f, 0.0f);
    auto gain = add<cTestGain>("gain", 3.0f);
    fRoot->connect("src.out", "gain.in");
    fRoot->connect("gain.out", "outAudio");
    fRoot->prepare(44100.0f);

    pullOut(0);
    pullOut(64);
    pullOut(128);
    EXPECT_TRUE(fOut.isSilent());
    // Only the pull at tick 0 reached the source. It came back silent, the edges went inactive,
    // and the pulls at 64 and 128 stopped before either block.
    EXPECT_EQ(src->fProcessCalls, 1);
    EXPECT_EQ(gain->fFilterCalls, 1);
    EXPECT_FALSE(port(gain, "in").getDestinations()[0]->fActive);

    src->sound(1.0f, 192);
    pullOut(192);
    EXPECT_EQ(src->fProcessCalls, 2);
    EXPECT_EQ(gain->fFilterCalls, 2);
    EXPECT_EQ(gain->fResets, 2) << "before its first batch, and after the batches passed without a pull";
    // The factor 3.0 travels as batch gain and the samples stay untouched, which is why channel 1
    // still reads the source's raw 2.0 in the next check.
    EXPECT_EQ(fOut.getGain(), 3.0f);
    EXPECT_EQ(fOut.channel(1)[63], 2.0f);
}

// A gap counts as slept only when the block's last batch went out silent, and
// only up to its wake: batches a consumer did not pull it for (a selector
// set elsewhere) carried sound.
TEST_F(PullGraph, AFilterCountsAsSleptOnlyTheBatchesOfItsSilenceUpToItsWake)
{
    struct sStep
    {
        Block::tTick fTick;
        float fSourceGain; ///< 0: silent; a change from 0 wakes the graph
        bool fPulled;
    };
    struct sCase
    {
        const char* fName;
        std::vector<sStep> fSteps;
        int64_t fSlept; ///< in the last batch pulled
    };
    // In the third case the batches at 64, 128, 192 and 256 were slept through, hence 4. In the
    // last the wake at 192 ends the sleep after 64 and 128, hence 2, although the next pull comes
    // only at 448. In the fourth the batch at 0 had sound, so the same gap counts as 0.
    const sCase cases[] = {
        {"the first batch", {{0, 0.0f, true}}, 0},
        {"pulled on", {{0, 1.0f, true}, {64, 1.0f, true}}, 0},
        {"asleep, woken at the batch pulled", {{0, 0.0f, true}, {320, 1.0f, true}}, 4},
        {"not pulled while it sounded", {{0, 1.0f, true}, {320, 1.0f, true}}, 0},
        {"woken, then not pulled", {{0, 0.0f, true}, {192, 1.0f, false}, {448, 1.0f, true}}, 2},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // Each case needs a new graph, since sleep state and counters would otherwise carry over
        // from the case before.
        SetUp();
        auto src = add<cTestSource>("src", 1.0f, 0.0f);
        auto gain = add<cTestGain>("gain");
        fRoot->connect("src.out", "gain.in");
        fRoot->connect("gain.out", "outAudio");
        fRoot->prepare(44100.0f);
        for (const sStep& step : c.fSteps)
        {
            // The wake happens at the step's own tick even if that step is not pulled; the last
            // case depends on this.
            if (src->fGain == 0.0f && step.fSourceGain != 0.0f)
                src->sound(step.fSourceGain, step.fTick);
            src->fGain = step.fSourceGain;
            if (step.fPulled)
                pullOut(step.fTick);
        }
        EXPECT_EQ(gain->fSlept, c.fSlept);
    }
}

TEST_F(PullGraph, WakeStopsWhereTheGraphIsAwake)
{
    auto src = add<cTestSource>("src", 1.0f, 1.0f);
    add<cTestGain>("gain");
    fRoot->connect("src.out", "gain.in");
    fRoot->connect("gain.out", "outAudio");
    fRoot->prepare(44100.0f);
    pullOut(0);
    Block::cPortConnection* edge = src->outputSlot();
    ASSERT_NE(edge, nullptr);
    EXPECT_TRUE(edge->fActive);
    src->sound(1.0f, 64); // everything active: nothing changes, nothing throws
    EXPECT_TRUE(edge->fActive);
    // `sound()` marks edges and renders nothing itself, so the count is still the one from the
    // pull at 0.
    EXPECT_EQ(src->fProcessCalls, 1);
}

// Pulling a leads to b, which asks a again while a is still working. That inner request gets
// zeros, so a sums 5.0 + 0 on each tick. Were the zeros taken for real silence, the loop edge
// would go to sleep and b would stop being called.
TEST_F(PullGraph, FeedbackLoopIsAnsweredByAudibleZeros)
{
    auto src = add<cTestSource>("src", 5.0f, 1.0f);
    auto a = add<cTestGain>("a");
    auto b = add<cTestGain>("b", 0.5f);
    fRoot->connect("src.out", "a.in");
    fRoot->connect("b.out", "a.in");
    fRoot->connect("a.out", "b.in");
    fRoot->connect("a.out", "outAudio");
    fRoot->prepare(44100.0f);

    for (int tick = 0; tick < 4 * 64; tick += 64)
    {
        pullOut(tick);
        // Compares gain times sample, the audible level, so the check does not depend on how the
        // mix splits the two.
        EXPECT_FLOAT_EQ(fOut.getGain() * fOut.channel(0)[10], 5.0f);
    }
    EXPECT_EQ(a->fFilterCalls, 4);
    EXPECT_EQ(b->fFilterCalls, 4) << "the loop edge carries silence and is not put to sleep";
    EXPECT_TRUE(port(b, "in").getSources()[0].fActive);
}

TEST_F(PullGraph, UnconnectedFilterInputGivesSilenceEveryTime)
{
    auto gain = add<cTestGain>("gain", 2.0f);
    cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    for (int tick : {0, 64, 128})
    {
        batch.setTick(tick);
        // Sets an audible gain again before each call, so a silent result must come from
        // `process()` and not from the previous round.
        batch.setGain(1.0f);
        gain->process(1000, batch);
        EXPECT_TRUE(batch.isSilent());
    }
    EXPECT_EQ(gain->fFilterCalls, 3);
    EXPECT_EQ(gain->fSilentInputs, 3);
}

// A block's first batch follows no batch of its own: it is reset before it
// at the engine's first tick as at any later one, so a block starts the same
// whenever it is first pulled. After that only a missed batch resets it.
TEST(FilterBase, ResetBeforeTheFirstBatchAndAfterAMissedOne)
{
    struct cCase
    {
        std::vector<Block::tTick> ticks;
        int resets;
    };
    // In the second row the batch at 64 is missing, hence a second reset. The last two rows would
    // fool a comparison modulo 2^24: 0 and 2^24 + 64 would look like neighbouring batches, and 640
    // and 3 * 2^24 + 640 like the same one.
    const cCase cases[] = {
        {{0, 64, 128}, 1},
        {{0, 128}, 2},
        {{6400}, 1},
        {{16777152, 16777216, 16777280}, 1}, // only the first pull resets; the time stamp's wrap does not
        {{16776512, 16777344}, 2},           // asleep across the time stamp's wrap: twelve batches missed
        {{0, (1 << 24) + 64}, 2},            // asleep a whole 2^24 frames and one batch more
        {{640, 3 * (1 << 24) + 640}, 2},     // asleep three times 2^24 frames
    };
    for (const cCase& c : cases)
    {
        cTestGain gain(makeInfo("Root/g"));
        cAudioBatchBuffer batch;
        batch.setChannelCount(2);
        for (Block::tTick tick : c.ticks)
        {
            batch.setTick(tick);
            gain.process(1000, batch);
        }
        EXPECT_EQ(gain.fResets, c.resets) << c.ticks.size() << " ticks from " << c.ticks.front();
    }
}

TEST(FilterBase, ArgumentsChooseChannelsAndSideChain)
{
    struct cCase
    {
        const char* arguments;
        int channels;
        bool sideChain;
    };
    // A keyword counts at the start of the text even when more follows, as in "mono,more" and
    // "sidechainAndMore". The cut-off "mon" and "side" match nothing and leave two channels
    // without a side chain.
    const cCase cases[] = {
        {"", 2, false},           {"mono", 1, false},     {"mono,more", 1, false},
        {"mon", 2, false},        {"sidechain", 2, true}, {"sidechainAndMore", 2, true},
        {"side", 2, false},       {"stereo", 2, false},
    };
    for (const cCase& c : cases)
    {
        cTestGain gain(makeInfo("Root/g", "cTest", c.arguments));
        auto ports = gain.getPortManager();
        EXPECT_EQ(gain.getChannelCountOfBlock(), c.channels) << c.arguments;
        EXPECT_EQ(ports->findPort("insidechain") != -1, c.sideChain) << c.arguments;
        EXPECT_EQ(ports->getChannelCount(0), c.channels);
        EXPECT_EQ(ports->getChannelCount(1000), c.channels);
        // Inputs are numbered from 0 and outputs from 1000, which is why other tests pass 1000
        // straight to `process()` and `processMidi()`.
        EXPECT_EQ(ports->findPort("in"), 0);
        EXPECT_EQ(ports->findPort("out"), 1000);
        if (c.sideChain)
        {
            EXPECT_EQ(ports->findPort("insidechain"), 1);
        }
    }
}

TEST_F(PullGraph, MidiFromTwoSourcesIsMergedInOrder)
{
    auto m1 = add<cTestMidiSource>("m1");
    auto m2 = add<cTestMidiSource>("m2");
    auto thru = add<cTestMidiThru>("thru");
    fRoot->connect("m1.outMidi", "thru.inMidi");
    fRoot->connect("m2.outMidi", "thru.inMidi");
    fRoot->connect("thru.outMidi", "outMidi");
    fRoot->prepare(44100.0f);
    EXPECT_EQ(fRoot->getPortManager()->getChannelCount(fRoot->getPortManager()->findPort("outMidi")), 0);

    m1->send({midi(5, 0x91, 60, 100), midi(5, 0x80, 61, 0), midi(2, 0x90, 70, 1)}, 0);
    m2->send({midi(5, 0x90, 64, 50), midi(5, 0xB0, 7, 127), midi(5, 0x90, 62, 50)}, 0);

    cMidiEventBatch batch;
    batch.fTick = 0;
    rootPort("outMidi").processMidi(1000, batch);
    // The event at 2 comes first. Among those at 5, the controller precedes the note-off, and the
    // note-ons come last. Note-ons are ordered by channel before note: 0x91 with note 60 follows
    // 0x90 with note 64.
    const std::vector<std::pair<int, int>> expected = {
        {0x90, 70}, {0xB0, 7}, {0x80, 61}, {0x90, 62}, {0x90, 64}, {0x91, 60},
    };
    ASSERT_EQ(batch.fCount, static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(batch.fEvents[i].fStatus, expected[i].first) << i;
        EXPECT_EQ(batch.fEvents[i].fData1, expected[i].second) << i;
    }

    // A second pull at the same tick must be answered from the result already made, so the
    // counters stay at 1.
    cMidiEventBatch again;
    again.fTick = 0;
    rootPort("outMidi").processMidi(1000, again);
    EXPECT_EQ(again.fEvents, batch.fEvents);
    EXPECT_EQ(thru->fBatches, 1);
    EXPECT_EQ(m1->fPulls, 1);

    cMidiEventBatch next;
    next.fTick = 64;
    rootPort("outMidi").processMidi(1000, next);
    EXPECT_EQ(next.fCount, 0);
    EXPECT_EQ(next.fEvents, nullptr);
    EXPECT_EQ(m1->fPulls, 1) << "a MIDI source is pulled once per wake";

    // Wakes only m2, so the merge has one active source and m1 is not pulled again.
    m2->send({midi(0, 0x90, 1, 1)}, 128);
    cMidiEventBatch woken;
    woken.fTick = 128;
    rootPort("outMidi").processMidi(1000, woken);
    EXPECT_EQ(woken.fCount, 1);
    EXPECT_EQ(m2->fPulls, 2);
    EXPECT_EQ(m1->fPulls, 1);
}

// All four events share one time. The two controllers stay as given, although both channel and
// data would suggest other orders, while 0xA0 moves ahead of 0xE0 because their types rank
// differently.
TEST(MidiOrder, EqualTypesOtherThanNoteOnKeepTheirOrder)
{
    std::vector<PlugWrap::cMidiEvent> events = {midi(0, 0xB0, 2, 0), midi(0, 0xB1, 1, 0), midi(0, 0xE0, 0, 0),
                                                midi(0, 0xA0, 0, 0)};
    Block::sortMidiEvents(events.data(), static_cast<int>(events.size()));
    EXPECT_EQ(events[0].fData1, 2);
    EXPECT_EQ(events[1].fData1, 1);
    EXPECT_EQ(events[2].fStatus, 0xA0);
    EXPECT_EQ(events[3].fStatus, 0xE0);
}

// Unlike an open audio input, which gives silence, an open MIDI input throws. The message names
// the input at the end of the chain, not the root port that was pulled.
TEST_F(PullGraph, SourcelessMidiPullFailsNamingThePort)
{
    auto thru = add<cTestMidiThru>("thru");
    fRoot->connect("thru.outMidi", "outMidi");
    cMidiEventBatch batch;
    batch.fTick = 0;
    try
    {
        rootPort("outMidi").processMidi(1000, batch);
        FAIL() << "no exception";
    }
    catch (const Block::cConnectException& e)
    {
        EXPECT_STREQ(e.what(), "Port not connected: inMidi");
    }
}

TEST_F(PullGraph, MidiFilterWithInputOffDoesNotPull)
{
    auto m = add<cTestMidiSource>("m");
    auto thru = add<cTestMidiThru>("thru");
    fRoot->connect("m.outMidi", "thru.inMidi");
    thru->setInputOff(true);
    m->send({midi(0, 0x90, 1, 1)}, 0);
    cMidiEventBatch batch;
    batch.fTick = 0;
    thru->processMidi(1000, batch);
    EXPECT_EQ(m->fPulls, 0);
    // The block still runs its own batch; only the request to its source is left out.
    EXPECT_EQ(thru->fBatches, 1);
    EXPECT_EQ(batch.fCount, 0);
}

TEST_F(PullGraph, OptimisedGraphPullsSourcesDirectly)
{
    auto src = add<cTestSource>("src", 2.0f, 1.0f);
    auto gain = add<cTestGain>("gain", 0.5f);
    auto fan = add<cTestGain>("fan");
    add<cTestGain>("left");
    add<cTestGain>("right");
    fRoot->connect("src.out", "gain.in");
    fRoot->connect("gain.out", "fan.in");
    fRoot->connect("fan.out", "left.in");
    fRoot->connect("fan.out", "right.in");
    fRoot->connect("left.out", "outAudio");
    fRoot->connect("right.out", "outAudio");

    // Ports with one way in and one way out are bypassed, leaving gain's ports without edges. The
    // output of fan keeps both destinations because its result still has to be shared.
    Block::optimisePorts(*fRoot);
    for (const char* name : {"in", "out"})
    {
        EXPECT_TRUE(port(gain, name).getSources().empty()) << name;
        EXPECT_TRUE(port(gain, name).getDestinations().empty()) << name;
    }
    EXPECT_EQ(port(fan, "out").getDestinations().size(), 2u) << "a fan-out port stays";
    EXPECT_EQ(rootPort("outAudio").getOwnerPortManager()->getPortSources(1000).size(), 2u);

    fRoot->prepare(44100.0f);
    pullOut(0);
    EXPECT_EQ(src->fProcessCalls, 1);
    EXPECT_EQ(gain->fFilterCalls, 1);
    EXPECT_EQ(fan->fFilterCalls, 1);
    // 2.0 * 0.5 = 1.0 reaches both left and right, and their sum is 2.0.
    EXPECT_FLOAT_EQ(fOut.getGain() * fOut.channel(0)[0], 2.0f);

    // Sleep and wake run through the bypassing edges too.
    src->fGain = 0.0f;
    pullOut(64);
    pullOut(128);
    EXPECT_EQ(src->fProcessCalls, 2);
    src->sound(1.0f, 192);
    pullOut(192);
    EXPECT_EQ(src->fProcessCalls, 3);
    // The source's second channel is one above its first: 3.0 * 0.5 = 1.5 on each branch, 3.0 in
    // the sum.
    EXPECT_FLOAT_EQ(fOut.getGain() * fOut.channel(1)[0], 3.0f);
}

TEST_F(PullGraph, PullingAPreparedGraphAllocatesNothing)
{
    auto src = add<cTestSource>("src", 1.0f, 1.0f);
    auto quiet = add<cTestSource>("quiet", 1.0f, 0.0f);
    add<cTestGain>("a", 0.5f);
    add<cTestGain>("b", 0.25f);
    add<cTestGain>("c", 2.0f);
    auto m1 = add<cTestMidiSource>("m1");
    auto m2 = add<cTestMidiSource>("m2");
    add<cTestMidiThru>("thru");
    fRoot->connect("src.out", "a.in");
    fRoot->connect("quiet.out", "a.in");
    fRoot->connect("src.out", "c.in");    // fan-out
    fRoot->connect("a.out", "b.in");
    fRoot->connect("b.out", "a.in");      // feedback
    fRoot->connect("a.out", "outAudio");
    fRoot->connect("c.out", "outAudio");  // mix
    fRoot->connect("m1.outMidi", "thru.inMidi");
    fRoot->connect("m2.outMidi", "thru.inMidi");
    fRoot->connect("thru.outMidi", "outMidi");
    fRoot->prepare(48000.0f);
    m1->send({midi(3, 0x90, 60, 90), midi(1, 0x80, 60, 0)}, -64);
    m2->send({midi(1, 0xB0, 1, 2)}, -64);
    // The sources log each tick they render. Room for 256 entries keeps that log from growing
    // inside the counted stretch, where src adds 64.
    src->fTicks.reserve(256);
    quiet->fTicks.reserve(256);
    pullOut(-64); // first touch outside the scope

    cMidiEventBatch batch;
    PevrelTest::AllocationScope scope;
    for (int tick = 0; tick < 64 * 64; tick += 64)
    {
        // Wakes fall inside the counted stretch, so waking audio and MIDI sources has to manage
        // without allocation too.
        if (tick == 64 * 10)
        {
            quiet->sound(1.0f, tick);
            m1->send({}, tick);
        }
        if (tick == 64 * 20)
            m2->send({}, tick);
        pullOut(tick);
        batch = cMidiEventBatch();
        batch.fTick = tick;
        rootPort("outMidi").processMidi(1000, batch);
    }
    EXPECT_EQ(scope.count(), 0u);
    // One call at -64 and 64 in the loop, despite the fan-out to a and c and the feedback through
    // b.
    EXPECT_EQ(src->fProcessCalls, 65);
}
