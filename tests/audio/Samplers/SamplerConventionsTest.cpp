// The sampler blocks' shared conventions: arguments, the amplitude law, the
// checked pointer-row reader over the live-buffer registry, the ports, wake
// forwarding and MIDI pulls of abcSamplerBlock, and the integer random draw.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "../BlockSystem/Blocks/RoutingTestSupport.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/PortManager.h"
#include "AllocCounter.h"
#include "SampleRowWriter.h"
#include "Samplers/LiveSampleBuffers.h"
#include "Samplers/SamplePointerRow.h"
#include "Samplers/SamplerBlock.h"

namespace {

using PevrelTest::cSampleRowWriter;

// Pins down the rules the sampler blocks share, from reading their argument text to waking their
// neighbours in the graph. Sample data reaches a block as a row of begin and end addresses in the
// model store, and the row reader accepts a pair only when the registry of live buffers holds that
// range, so the tests forge rows, drop buffers and register from several threads. The last part
// builds small graphs with probe blocks that count pulls and wakes, since an edge sleeps after
// silence or a MIDI pull until a wake marks it active again.
struct sArgumentsCase
{
    const char* fText;
    int fTypes;
    int fChannels;
    bool fFollow;
    int fWindowSize;
    int fPriority;
};

TEST(SamplerArguments, NamesTakeTheNextCellAndOtherCellsAreSkippedAlone)
{
    // Without arguments the result is 7 types, 2 channels and zeros. Numbers are read from their
    // leading digits, so "4x" is 4 and "abc" is 0; negative types become 0 and channels are held
    // to 1 to 8. Only the first line counts, so "ch,1" after the newline changes nothing. In
    // "wsize,types,6" the name wsize uses up "types" as its value, which reads as 0, and the 6 is
    // skipped as an unknown cell.
    const sArgumentsCase cases[] = {
        {"", 7, 2, false, 0, 0},
        {"types,3", 3, 2, false, 0, 0},
        {"foo,types,3", 3, 2, false, 0, 0},
        {"types,4x,ch,1", 4, 1, false, 0, 0},
        {"ch,in,wsize,32,driverprio,2", 7, 2, true, 32, 2},
        {"\"types\",\"5\"", 5, 2, false, 0, 0},
        {"types,abc", 0, 2, false, 0, 0},
        {"types,-3", 0, 2, false, 0, 0},
        {"ch,0", 7, 1, false, 0, 0},
        {"ch,99", 7, 8, false, 0, 0},
        {"types", 0, 2, false, 0, 0},
        {"types,2\nch,1", 2, 2, false, 0, 0},
        {"wsize,types,6", 7, 2, false, 0, 0},
    };
    for (const sArgumentsCase& c : cases)
    {
        SCOPED_TRACE(c.fText);
        const Block::sSamplerArguments a = Block::parseSamplerArguments(c.fText);
        EXPECT_EQ(a.fTypes, c.fTypes);
        EXPECT_EQ(a.fChannels, c.fChannels);
        EXPECT_EQ(a.fChannelsFollowInput, c.fFollow);
        EXPECT_EQ(a.fWindowSize, c.fWindowSize);
        EXPECT_EQ(a.fDriverPriority, c.fPriority);
    }
}

TEST(AmplitudeToGain, FollowsTheKnobLawWithoutAnUpperClamp)
{
    const float knobs[] = {0.009f, 0.01f, 0.1f, 0.5f, 0.758f, 1.0f, 1.5f};
    for (float x : knobs)
    {
        SCOPED_TRACE(x);
        // The exponent is a level in decibels: knob 1 gives 40 - 29 - 1 = 10 dB, a gain of about
        // 3.16, and 1.5 gives about 30.3 dB, which shows that nothing caps the top. Below 0.01 the
        // gain is exactly 0.
        const double expected = x < 0.01f ? 0.0 : std::pow(10.0, (40.0 * x - 29.0 - 1.0 / x) / 20.0);
        // The tolerance is relative because the gains range from below one millionth to over 30.
        // For an expected 0 it is 0 as well, so silence has to be exact.
        EXPECT_NEAR(Block::amplitudeToGain(x), expected, 1e-5 * expected);
    }
    // At 0.758 the terms nearly cancel, 30.32 - 29 - 1.319, so this is the unity gain position.
    EXPECT_NEAR(Block::amplitudeToGain(0.758f), 1.0f, 0.002f);
    // NaN fails every ordered comparison, so it needs its own check to end up as silence instead
    // of spreading into the audio.
    EXPECT_EQ(Block::amplitudeToGain(std::nanf("")), 0.0f);
    EXPECT_EQ(Block::amplitudeToGain(-1.0f), 0.0f);
}

TEST(RandomUniformInt, DrawsTheSameFifteenBitsRandomUniformMaps)
{
    // A fresh thread starts from the documented seed.
    std::vector<int> draws;
    std::vector<float> uniforms;
    std::thread([&] {
        for (int i = 0; i < 4; ++i)
            draws.push_back(randomUniformInt());
    }).join();
    // The generator state belongs to the thread, so a second new thread repeats the same sequence.
    // Drawing both lists on one thread would make the uniforms continue after the integers.
    std::thread([&] {
        for (int i = 0; i < 4; ++i)
            uniforms.push_back(randomUniform());
    }).join();
    uint32_t state = 1;
    for (int i = 0; i < 4; ++i)
    {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. From state 1 the
        // first step gives 2745024, whose upper half is 41, so the first draw is 41.
        state = state * 214013u + 2531011u;
        const int expected = static_cast<int>((state >> 16) & 0x7FFFu);
        EXPECT_EQ(draws[static_cast<std::size_t>(i)], expected);
        // The factor is 1 / 32767, so draws from 0 to 32767 map onto -1 to 1, and the first draw
        // of 41 becomes about -0.9975.
        EXPECT_EQ(uniforms[static_cast<std::size_t>(i)], static_cast<float>(expected) * 3.0518509e-05f * 2.0f - 1.0f);
    }
}

// --- The pointer row ----------------------------------------------------------

class SamplePointerRow : public ::testing::Test
{
protected:
    void SetUp() override { fId = fStore->create("SampleSourcePtr", Model::kTypeString); }

    // True means that the row differs from the last one read, not that it holds a sample;
    // hasSample answers that.
    bool refresh() { return fRow.refresh(*fStore, fId); }
    // Writes raw 64-bit words with no check, which lets a test store addresses that no writer
    // would produce.
    void writeWords(const std::vector<uint64_t>& iWords) { cSampleRowWriter::writeWords(*fStore, fId, iWords); }

    Model::tStorePtr fStore = Model::createStore(100);
    int32_t fId = -1;
    Block::cSamplePointerRow fRow;
};

TEST_F(SamplePointerRow, RegisteredChannelsReadAsTheirFramesAndTheShortestIsPlayable)
{
    cSampleRowWriter writer({{1, 2, 3, 4, 5}, {6, 7, 8}});
    writer.write(*fStore, fId);
    ASSERT_TRUE(refresh());
    ASSERT_EQ(fRow.getChannelCount(), 2);
    // The reader hands out the writer's own memory and copies nothing, so the writer has to
    // outlive any use of these pointers.
    EXPECT_EQ(fRow.getChannel(0).fBegin, writer.channel(0).data());
    EXPECT_EQ(fRow.getChannel(0).fFrames, 5);
    EXPECT_EQ(fRow.getChannel(1).fFrames, 3);
    EXPECT_EQ(fRow.getFirstLength(), 5);
    // Only frames present in both channels can be played, so 5 and 3 give 3, while the first
    // length stays 5.
    EXPECT_EQ(fRow.getPlayableLength(), 3);
    EXPECT_FALSE(refresh()) << "an unchanged row is no change";
}

TEST_F(SamplePointerRow, ForgedTornAndShortRowsAreNoSampleOrStopAtTheFirstBadPair)
{
    cSampleRowWriter writer({{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4}});
    const std::vector<uint64_t> w = writer.words();
    // The words are byte addresses with an exclusive end. The first buffer has 8 floats, so e0 =
    // b0 + 32, and the inner range from b0 + 8 to e0 - 4 holds 20 bytes, or 5 frames.
    const uint64_t b0 = w[0], e0 = w[1], b1 = w[2], e1 = w[3];
    // This memory exists and is readable but was never registered, so its range must be refused:
    // the registry decides, not the address.
    std::vector<float> unregistered(8, 1.0f);
    const uint64_t ub = cSampleRowWriter::address(unregistered.data());
    struct sCase
    {
        const char* fWhat;
        std::vector<uint64_t> fWords;
        int fChannels;
        int32_t fFrames;
    } cases[] = {
        {"empty", {}, 0, 0},
        {"one element", {b0}, 0, 0},
        {"mono", {b0, e0}, 1, 8},
        {"mono and a dangling element", {b0, e0, b1}, 1, 8},
        {"inner part of a buffer", {b0 + 8, e0 - 4}, 1, 5},
        {"empty pair inside", {b0 + 4, b0 + 4}, 1, 0},
        {"begin after end", {e0, b0}, 0, 0},
        {"end past the buffer", {b0, e0 + 4}, 0, 0},
        {"begin before the buffer", {b0 - 4, e0}, 0, 0},
        {"half a float", {b0 + 2, b0 + 6}, 0, 0},
        {"odd byte length", {b0, b0 + 5}, 0, 0},
        {"null", {0, 0}, 0, 0},
        {"unregistered array", {ub, ub + 32}, 0, 0},
        {"spanning two buffers", {b0, e1}, 0, 0},
        {"bad second pair keeps the first", {b0, e0, b1, e1 + 4}, 1, 8},
        {"bad first pair drops the second", {ub, ub + 32, b1, e1}, 0, 0},
        {"extra words beyond two pairs", {b0, e0, b1, e1, 12, 34}, 2, 4},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        writeWords(c.fWords);
        // The result is ignored because neighbouring cases may read alike; only the state after
        // each row matters.
        refresh();
        EXPECT_EQ(fRow.getChannelCount(), c.fChannels);
        EXPECT_EQ(fRow.getPlayableLength(), c.fFrames);
        // A sample exists as soon as one pair is accepted, even an empty one: the case with equal
        // begin and end has one channel and 0 frames.
        EXPECT_EQ(fRow.hasSample(), c.fChannels > 0);
    }
}

TEST_F(SamplePointerRow, AChannelThatLeftTheRegistryIsNoSampleAnyMore)
{
    std::vector<uint64_t> words;
    {
        cSampleRowWriter writer({{1, 2, 3}});
        // The words are kept beyond the writer's life, so after the inner scope they point at
        // memory that has been freed and unregistered.
        words = writer.words();
        writeWords(words);
        ASSERT_TRUE(refresh());
        EXPECT_TRUE(fRow.hasSample());
    }
    // The words written next are identical to the last ones; only the registry has changed.
    // Clearing makes the reader judge them afresh.
    fRow.clear();
    writeWords(words);
    EXPECT_TRUE(refresh()) << "a cleared reader sees the row as new";
    EXPECT_FALSE(fRow.hasSample());
}

TEST_F(SamplePointerRow, UnknownIdsAndFloatObjectsReadAsEmpty)
{
    // A reader's first look counts as a change even when it finds nothing, so this is true
    // although no object has the id -1.
    EXPECT_TRUE(fRow.refresh(*fStore, -1));
    EXPECT_FALSE(fRow.hasSample());
    const int32_t number = fStore->create("Number", Model::kTypeFloat);
    fStore->setFloat(number, 3.0f);
    EXPECT_FALSE(fRow.refresh(*fStore, number)) << "still empty: no change";
    EXPECT_FALSE(fRow.hasSample());
}

TEST_F(SamplePointerRow, ReadingNeverAllocates)
{
    cSampleRowWriter a({{1, 2, 3}, {4, 5, 6}});
    cSampleRowWriter b({{1, 2}});
    const std::vector<uint64_t> wa = a.words(), wb = b.words();
    writeWords(wa);
    // The row is read once before counting starts, so the counted refreshes are repeated looks at
    // a row that stays the same.
    refresh();
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 100; ++i)
        refresh();
    EXPECT_EQ(scope.count(), 0);
}

TEST(LiveSampleBuffers, RegistrationsComeAndGoWhileAnotherThreadChecks)
{
    std::vector<float> stable(64, 0.5f);
    Block::cLiveSampleBuffer stableEntry(stable.data(), 64);
    const uint64_t begin = cSampleRowWriter::address(stable.data());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<std::vector<float>> arrays(16, std::vector<float>(32));
        for (int round = 0; round < 200; ++round)
        {
            // The entries are destroyed at the end of each round, so 16 registrations appear and
            // vanish 200 times while the main thread keeps asking.
            std::vector<Block::cLiveSampleBuffer> entries;
            for (const std::vector<float>& array : arrays)
                entries.emplace_back(array.data(), 32);
        }
        done = true;
    });
    int checks = 0;
    // Checking at least once keeps the test meaningful when the writer finishes before this loop
    // begins.
    while (!done || checks == 0)
    {
        // 64 floats are 256 bytes, so the full range must be found whatever the other thread does;
        // 260 bytes reach one float too far and must be refused.
        EXPECT_TRUE(Block::isLiveSampleRange(begin, begin + 256));
        EXPECT_FALSE(Block::isLiveSampleRange(begin, begin + 260));
        ++checks;
    }
    writer.join();
}

// One slot is taken by two buffers in turn; a reader that mixed the begin of
// one with the end of the other would vouch for the range from the first
// buffer's start to the second's end, which no buffer holds. It can fail
// only where stores reach other processors out of order: x86 keeps stores in
// order and loads in order, and ThreadSanitizer checks for races, not for
// reordered atomics, so neither an x86 run nor a TSan run can catch relaxed
// field stores here; a weakly ordered processor (ARM) can.
TEST(LiveSampleBuffers, ASlotReusedByAnotherBufferNeverVouchesForARangeAcrossBoth)
{
    // The two buffers take floats 0 to 31 and 64 to 95. The 32 floats between them are never
    // registered, so no valid entry can cover the range the readers ask about.
    std::vector<float> memory(96);
    const uint64_t first = cSampleRowWriter::address(memory.data());
    const uint64_t pastSecond = cSampleRowWriter::address(memory.data() + 96);
    std::atomic<bool> done{false};
    std::atomic<int> vouched{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            int checks = 0;
            while (!done.load() || checks == 0)
            {
                if (Block::isLiveSampleRange(first, pastSecond))
                    ++vouched;
                ++checks;
            }
        });
    for (int round = 0; round < 20000; ++round)
    {
        // The entry lives for one round only, so its registration has gone before the next round
        // registers the other buffer.
        Block::cLiveSampleBuffer entry(memory.data() + (round % 2 == 0 ? 0 : 64), 32);
        EXPECT_TRUE(entry.isRegistered());
    }
    // The readers loop until this is set, so it has to come before the joins.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(vouched.load(), 0);
}

TEST(LiveSampleBuffers, MovedRegistrationsLeaveOnce)
{
    std::vector<float> array(4);
    const uint64_t begin = cSampleRowWriter::address(array.data());
    Block::cLiveSampleBuffer first(array.data(), 4);
    EXPECT_TRUE(first.isRegistered());
    Block::cLiveSampleBuffer second(std::move(first));
    // The move hands over the registration and leaves the source empty, so its destructor has
    // nothing to remove and the range stays live through the second entry alone.
    EXPECT_FALSE(first.isRegistered());
    EXPECT_TRUE(Block::isLiveSampleRange(begin, begin + 16));
    second.reset();
    EXPECT_FALSE(Block::isLiveSampleRange(begin, begin + 16));
    // A null pointer or a length of 0 makes an entry that holds no registration.
    EXPECT_FALSE(Block::cLiveSampleBuffer(nullptr, 4).isRegistered());
    EXPECT_FALSE(Block::cLiveSampleBuffer(array.data(), 0).isRegistered());
}

// --- abcSamplerBlock ----------------------------------------------------------

/// A sampler block that records how many events each pull brought; it sounds
/// (zeros at gain 1) unless told to be silent, so its consumer keeps pulling.
class cProbeSampler : public Block::abcSamplerBlock
{
public:
    cProbeSampler(const Block::cConstructInfo& iInfo, bool iMidi) : abcSamplerBlock(iInfo, iMidi) {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override
    {
        // The pull happens in each processed batch, even when no events are waiting, so fLastCount
        // always describes the latest batch.
        const Block::cMidiEventBatch events = pullMidiInput(ioBatch.getTick());
        fLastCount = events.fCount;
        ioBatch.clear();
        // A gain of 0 marks the batch as silent, and that is what lets the edge to the consumer
        // fall asleep.
        ioBatch.setGain(fSilent ? 0.0f : 1.0f);
    }
    using abcSamplerBlock::wakeSelf;
    // -1 means that process has not run yet, as opposed to 0 for a pull that brought no events.
    int fLastCount = -1;
    bool fSilent = false;
};

/// Gives one event per pull and counts the pulls.
class cMidiSource : public Block::abcBlock
{
public:
    explicit cMidiSource(const Block::cConstructInfo& iInfo) : abcBlock(iInfo)
    {
        fPortManager->registerPort(&fOutputSlot, "outMidi", Block::kFirstOutputPortId, 0);
    }
    // Connected blocks hold pointers to each other's connections, so the links are cut before the
    // members go away.
    ~cMidiSource() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer&) override {}
    void processMidi(int, Block::cMidiEventBatch& ioBatch) override
    {
        ++fPulls;
        // The batch only points at the member event, which stays valid as long as this block
        // lives.
        ioBatch.fEvents = &fEvent;
        ioBatch.fCount = 1;
    }
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

    PlugWrap::cMidiEvent fEvent{};
    int fPulls = 0;
    Block::cPortConnection* fOutputSlot = nullptr;
};

class SamplerBlockBase : public RoutingTest::Graph
{
};

TEST_F(SamplerBlockBase, RegistersOutAndOptionallyInMidi)
{
    cProbeSampler withMidi(info("A", "cProbe", ""), true);
    cProbeSampler without(info("B", "cProbe", ""), false);
    auto ports = withMidi.getPortManager();
    // The MIDI input takes id 0 and has no audio channels, while the output starts at its own id
    // range with two. A block without MIDI reports -1 for the name.
    EXPECT_EQ(ports->findPort("inMidi"), 0);
    EXPECT_EQ(ports->getChannelCount(0), 0);
    EXPECT_EQ(ports->findPort("out"), Block::kFirstOutputPortId);
    EXPECT_EQ(ports->getChannelCount(Block::kFirstOutputPortId), 2);
    EXPECT_EQ(without.getPortManager()->findPort("inMidi"), -1);
    EXPECT_TRUE(has("TimeStamp")) << "a missing time stamp is created with 0";
}

/// Pulls its input and records the wakes that reach it.
class cWakeProbe : public Block::abcBlock
{
public:
    explicit cWakeProbe(const Block::cConstructInfo& iInfo) : abcBlock(iInfo)
    {
        fPortManager->registerPort(&fInputSlot, "in", 0, 2);
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, 2);
    }
    ~cWakeProbe() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override { Block::pullAudioInput(*fInputSlot, ioBatch); }
    void processMidi(int, Block::cMidiEventBatch&) override {}
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override
    {
        // The wake is recorded and then passed on, so it travels through the probe towards the
        // root as it would through a real block.
        fWakes.push_back(iTick);
        Block::wakeOutput(fOutputSlot, iTick);
    }

    std::vector<Block::tTick> fWakes;
    Block::cPortConnection fInput;
    // The input slot points at a connection held by the block itself, while the output slot stays
    // null until something is connected.
    Block::cPortConnection* fInputSlot = &fInput;
    Block::cPortConnection* fOutputSlot = nullptr;
};

TEST_F(SamplerBlockBase, WakesItsConsumerOnceAtTheTimeStampAndNothingWhenOutFeedsNothing)
{
    auto lonely = std::make_shared<cProbeSampler>(info("Lonely", "cProbe", ""), false);
    lonely->wakeSelf(); // "out" feeds nothing: no effect

    auto sampler = std::make_shared<cProbeSampler>(info("S", "cProbe", ""), false);
    // Silence has to be set before the first batch, because that batch is what puts the edge to
    // sleep.
    sampler->fSilent = true;
    fRoot->addBlock("S", sampler);
    auto consumer = std::make_shared<cWakeProbe>(info("P", "cWakeProbe", ""));
    fRoot->addBlock("P", consumer);
    fRoot->connect("S.out", "P.in");
    fRoot->connect("P.out", "outAudio");
    prepare();
    Block::cAudioBatchBuffer out;
    out.setChannelCount(2);
    runBatch(0, out); // the silent sampler puts its edge to sleep
    ASSERT_FALSE(consumer->fInput.fActive);
    set("TimeStamp", 128.0f);
    sampler->wakeSelf();
    sampler->wakeSelf();
    // The first wake sets the edge active and carries the time stamp 128; the second finds the
    // mark set and stops, so one entry remains.
    EXPECT_EQ(consumer->fWakes, std::vector<Block::tTick>{128}) << "while the mark stands further wakes do nothing";
    EXPECT_TRUE(consumer->fInput.fActive);
}

TEST_F(SamplerBlockBase, PullsMidiOnlyWhileTheInputIsAwakeAndClearsTheMark)
{
    auto midi = std::make_shared<cMidiSource>(info("M", "cMidiSource", ""));
    fRoot->addBlock("M", midi);
    auto sampler = std::make_shared<cProbeSampler>(info("S", "cProbe", ""), true);
    fRoot->addBlock("S", sampler);
    fRoot->connect("M.outMidi", "S.inMidi");
    fRoot->connect("S.out", "outAudio");
    prepare();
    Block::cAudioBatchBuffer out;
    out.setChannelCount(2);
    // A new connection starts awake, so the first batch pulls once without any wake.
    runBatch(0, out);
    EXPECT_EQ(midi->fPulls, 1);
    EXPECT_EQ(sampler->fLastCount, 1);
    runBatch(64, out);
    EXPECT_EQ(midi->fPulls, 1) << "asleep until the source wakes it";
    // The sampler itself still runs because its output is not silent; the count of 0 instead of
    // the earlier 1 shows that this batch was processed without events.
    EXPECT_EQ(sampler->fLastCount, 0);
    // The wake travels from the source's output to the sampler's MIDI input and sets its mark
    // again, so the next batch pulls a second time.
    midi->wake(Block::kFirstOutputPortId, 128);
    runBatch(128, out);
    EXPECT_EQ(midi->fPulls, 2);
    EXPECT_EQ(sampler->fLastCount, 1);
}

} // namespace
