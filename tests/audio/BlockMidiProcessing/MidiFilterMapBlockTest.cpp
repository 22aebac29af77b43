/*
 * Checks how a filter map block turns incoming MIDI into stroke notes under parameters held in the
 * model. Tests write model keys, build a source feeding the block, then step it batch by batch,
 * sending events and pulling the output. A second fixture puts a key trigger and a note counter
 * behind the filter map and pulls only the counter, so the upstream blocks are reached through
 * their consumers. Values meant to be found at construction have to be written before the block is
 * built; later writes show in the next batch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "BlockMidiProcessing/MidiFilterMapBlock.h"
#include "BlockMidiProcessing/MidiNoteCountBlock.h"
#include "BlockMidiProcessing/MidiTrigBlock.h"
#include "DrumStrokeTable.h"
#include "MidiTestSupport.h"
#include "Model/ModelVector.h"

namespace {

using MidiTest::midi;
using PevrelTest::sDrumStrokeTable;
using tFilter = cKWMidiFilterEdrummingandCustomMapping;

class MidiFilterMap : public MidiTest::MidiGraph
{
protected:
    // Stroke types are numbered from zero, so the last per-stroke key is ST071 and ST072 must not
    // exist.
    static constexpr int kStrokes = 72;

    // Model writes made before this call are what the block finds at construction. With iInSet
    // true its keys are also entered in the model vector "Set_Fm"; with false that vector is not
    // created.
    void build(bool iInSet = false)
    {
        fSource = midiSource("src");
        Block::cConstructInfo i = info("fm", "cMidiFilterMap", sDrumStrokeTable::csv(kStrokes), "Fm_");
        i.fInSet = iInSet;
        i.fInState = iInSet;
        auto block = fFactory.create(i);
        fBlock = std::dynamic_pointer_cast<Block::cMidiFilterMapBlock>(block);
        ASSERT_NE(fBlock, nullptr);
        fRoot->addBlock("fm", block);
        fRoot->connect("src.outMidi", "fm.inMidi");
        prepare();
    }

    /// One batch at an exact tick.
    std::vector<PlugWrap::cMidiEvent> runAt(Block::tTick iTick, const std::vector<PlugWrap::cMidiEvent>& iInput)
    {
        startBatch(iTick);
        fSource->send(iInput, iTick);
        return pullMidi(*fBlock, iTick);
    }

    tFilter& filter() { return fBlock->getFilterMap().getFilter(); }

    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiFilterMapBlock> fBlock;
};

} // namespace

TEST_F(MidiFilterMap, EveryParameterIsAModelKeyUnderThePrefix)
{
    set("SampleRate", 48000.0f);
    set("Fm_MAP_KeyMap_038", 5.0f);
    set("Fm_MAP_Global_Vel_Hi", 1.0f);
    build(true);
    EXPECT_EQ(filter().getStrokeTypeCount(), kStrokes);
    const auto& keys = fBlock->getFilterMap().getParamKeys();
    // 246 keys that do not depend on the stroke count plus one per stroke type: 246 + 72 = 318.
    ASSERT_EQ(static_cast<int>(keys.size()), 246 + kStrokes);
    std::vector<int32_t> members;
    Model::readModelIntVector(*fStore, fStore->nameToId("Set_Fm"), members);
    EXPECT_EQ(members.size(), keys.size());
    // Missing keys start at the filter's own settings (an existing key keeps its value).
    const std::pair<const char*, float> created[] = {{"Fm_MAP_KeyMap_000", 0.0f},
                                                     {"Fm_MAP_KPS18_TransformY2", 0.0f},
                                                     {"Fm_MAP_Internal_SampleRate", 0.0f},
                                                     {"Fm_MAP_ST071_Vel_Modifier", 0.5f},
                                                     {"Fm_MAP_CCHihat_PedalControllerNumber2", 1.0f},
                                                     {"Fm_MAP_PosRide2_ControllerNumber", 18.0f},
                                                     {"Fm_MAP_PosRide2_VelComp", 0.5f},
                                                     {"Fm_MAP_Internal_BPM", 120.0f},
                                                     {"Fm_MAP_CCLearnKey", 0.0f}};
    for (const auto& key : created)
    {
        SCOPED_TRACE(key.first);
        EXPECT_EQ(get(key.first), key.second);
        EXPECT_EQ(get(std::string(key.first) + ".Default"), key.second);
    }
    EXPECT_EQ(get("Fm_MAP_KeyMap_038.Default"), 0.0f); // the key existed: its default is still made
    EXPECT_EQ(fStore->nameToId("Fm_MAP_ST072_Vel_Modifier"), -1);
    // The model's values reach the filter at construction; 244 follows "SampleRate".
    EXPECT_EQ(filter().getKeyMapEntry(38), 5);
    EXPECT_EQ(filter().getSampleRate(), 48000);
    // The window is 0.13 s in samples: 48000 x 0.13 = 6240, and 44100 x 0.13 = 5733 at the default
    // rate.
    EXPECT_EQ(filter().getPedalHistory().getWindow(), 6240);
    set("SampleRate", 44100.0f);
    set("Fm_MAP_Internal_SampleRate", 96000.0f); // created, but not what the filter reads
    runAt(64, {});
    EXPECT_EQ(filter().getSampleRate(), 44100);
}

TEST_F(MidiFilterMap, AMissingSampleRateIsCreatedAtTheDefaultRate)
{
    build();
    EXPECT_EQ(get("SampleRate"), 44100.0f);
    EXPECT_EQ(filter().getPedalHistory().getWindow(), 5733);
    EXPECT_EQ(fStore->nameToId("Set_Fm"), -1);
}

TEST_F(MidiFilterMap, AKeyMapChangeAppliesFromTheNextBatchOn)
{
    set("Fm_MAP_Global_Vel_Hi", 1.0f);
    build();
    // Note 38 starts with a key map entry of 0, which gives no stroke: the note is swallowed, not
    // passed through.
    EXPECT_TRUE(runAt(64, {midi(3, 0x90, 38, 100)}).empty());
    set("Fm_MAP_KeyMap_038", 5.0f);
    const auto out = runAt(128, {midi(3, 0x90, 38, 100)});
    ASSERT_EQ(out.size(), 1u);
    // The offset 3 and velocity 100 survive, the note becomes the master note of stroke 5, and the
    // status moves from 0x90 to 0x9F, the sixteenth channel.
    EXPECT_TRUE(MidiTest::sameEvent(out[0], midi(3, 0x9F, sDrumStrokeTable::master(5), 100)));
    set("Fm_MAP_KeyMap_038", 0.0f);
    EXPECT_TRUE(runAt(192, {midi(3, 0x90, 38, 100)}).empty());
}

TEST_F(MidiFilterMap, AGeneratedNoteIsFollowedByItsNoteOffOneSampleLater)
{
    set("Fm_MAP_Global_Vel_Hi", 1.0f);
    set("Fm_MAP_KeyMap_049", 34.0f);
    set("Fm_MAP_ChokeStyle_Cym1", 1.0f);
    build();
    const int choke = sDrumStrokeTable::choke(34);
    // A note-on, key pressure of 0 on the held note, then its note-off. The pressure event
    // produces the choke note of stroke 34 at offset 20 with velocity 1, released at 21, while the
    // stroke's own note is released only at 30.
    const auto out = runAt(64, {midi(-1, 0x90, 49, 90), midi(20, 0xA0, 49, 0), midi(30, 0x80, 49, 0)});
    const PlugWrap::cMidiEvent expected[] = {midi(-1, 0x9F, 34, 90), midi(20, 0x9F, choke, 1),
                                             midi(21, 0x8F, choke, 1), midi(30, 0x8F, 34, 0)};
    ASSERT_EQ(out.size(), 4u);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(MidiTest::sameEvent(out[i], expected[i]));
    }
    // A repeated pull in the same tick gives the same output.
    EXPECT_EQ(pullMidi(*fBlock, 64).size(), 4u);
}

TEST_F(MidiFilterMap, TheFiltersClockRunsOnAcrossBatchesNobodyPulled)
{
    // A chick needs two falls of 10 within the pedal window (6240 samples at
    // 48000): the time between the two depends on the gap blocks.
    struct sGapCase
    {
        const char* fName;
        Block::tTick fFirstTick;
        int fFirstTime;
        Block::tTick fSecondTick;
        int fSecondTime;
        bool fChick; ///< elapsed = ticks apart + times apart < 6240
    };
    // Ticks run on past the wrap while time stamps start over there, so the cases near it tell the
    // real elapsed time from a plain difference of two stamps.
    const Block::tTick wrap = Block::kTimeStampWrap;
    // At times 10 and 41 the elapsed time is 6208 + 31 = 6239, one below the window; at 42 it is
    // 6240 and the first fall no longer counts. The case without a gap block gives 64 + 63 = 127.
    // The last case adds a full wrap, so its stamps alone would again look 6239 apart, yet no
    // chick may come.
    const sGapCase cases[] = {
        {"pulled batches apart, one sample inside", 6400, 10, 6400 + 6208, 41, true},
        {"pulled batches apart, exactly the window", 6400, 10, 6400 + 6208, 42, false},
        {"across the time stamp's wrap, inside", wrap - 640, 10, wrap + 6208 - 640, 41, true},
        {"across the time stamp's wrap, outside", wrap - 640, 10, wrap + 6208 - 640, 42, false},
        {"next batch after the time stamp's wrap has no gap block", wrap - 16, 0, wrap + 48, 63, true},
        {"2^24 frames later than inside", 6400, 10, 6400 + 6208 + wrap, 41, false},
    };
    for (const sGapCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        // gtest has already run SetUp and will run TearDown at the end, so this reversed pair
        // keeps the calls balanced while each case starts without the pedal history of the one
        // before.
        TearDown();
        SetUp();
        set("SampleRate", 48000.0f);
        set("Fm_MAP_CCHihat_PedalControllerNumber", 4.0f);
        set("Fm_MAP_CCHihat_ChickSensitivity", 1.0f);
        build();
        // The value 45 is the level from which the next event falls by 10. For the cases that
        // start at 6400 this batch lies at the negative tick 6400 - 12800 = -6400.
        runAt(c.fFirstTick - 64 * 200, {midi(0, 0xB0, 4, 45)}); // long ago: no longer in the window
        runAt(c.fFirstTick, {midi(c.fFirstTime, 0xB0, 4, 35)});
        const auto out = runAt(c.fSecondTick, {midi(c.fSecondTime, 0xB0, 4, 25)});
        const bool chick = !out.empty() && out[0].fData1 == 48 && out[0].fStatus == 0x9F;
        EXPECT_EQ(chick, c.fChick);
        if (chick)
        {
            ASSERT_EQ(out.size(), 2u);
            // The note-off comes one sample later even after the batch's last offset: the case at
            // 63 expects 64. The velocity is not fixed here and is taken from the note-on.
            EXPECT_TRUE(MidiTest::sameEvent(out[1], midi(c.fSecondTime + 1, 0x8F, 48, out[0].fData2)));
        }
    }
}

TEST_F(MidiFilterMap, AFullBatchOfChokesRunsWithoutAllocatingAndDropsWhatHasNoRoom)
{
    set("Fm_MAP_Global_Vel_Hi", 1.0f);
    set("Fm_MAP_KeyMap_049", 34.0f);
    set("Fm_MAP_ChokeStyle_Cym1", 1.0f);
    build();
    std::vector<PlugWrap::cMidiEvent> input;
    for (int i = 0; i < Block::kReservedMidiEvents; ++i)
        input.push_back(midi(i % 64, 0xA0, 49, i));
    std::vector<PlugWrap::cMidiEvent> doubled(input);
    doubled.insert(doubled.end(), input.begin(), input.end());
    fSource->fEvents.reserve(300);
    runAt(64, doubled); // the input port grows to the doubled input here
    const int64_t droppedBefore = fBlock->getDroppedEvents();
    uint64_t allocations = 0;
    set("Fm_MAP_KeyMap_050", 34.0f); // a parameter change, delivered inside the measurement
    {
        PevrelTest::AllocationScope scope;
        startBatch(128);
        fSource->send(input, 128);
        // The batch is filled in place because pullMidi returns a vector, and building that could
        // count as an allocation.
        Block::cMidiEventBatch batch;
        batch.fTick = 128;
        fBlock->processMidi(Block::kFirstOutputPortId, batch);
        // One reserved load fits exactly: each pressure event gives a note-on and a note-off, and
        // nothing is dropped.
        EXPECT_EQ(batch.fCount, 2 * Block::kReservedMidiEvents);
        startBatch(192);
        fSource->send(doubled, 192);
        batch.fTick = 192;
        fBlock->processMidi(Block::kFirstOutputPortId, batch);
        // The doubled input would need 4 x kReservedMidiEvents. Half of that has room and the
        // other half is counted as dropped, which is the difference checked at the end.
        EXPECT_EQ(batch.fCount, 2 * Block::kReservedMidiEvents);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(fBlock->getDroppedEvents() - droppedBefore, 2 * Block::kReservedMidiEvents);
}

namespace {

/// source -> filter map -> key trigger -> note counter, pulled at the end.
class MidiDrumChain : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        set("Fm_MAP_KeyMap_038", 5.0f);
        set("Fm_MAP_KeyMap_036", 1.0f);
        fSource = midiSource("src");
        make<Block::cMidiFilterMapBlock>("fm", "cMidiFilterMap", sDrumStrokeTable::csv(40), "Fm_");
        make<Block::cMidiTrigBlock>("kt", "cMidiTrig", "", "Kt_");
        fCounter = make<Block::cMidiNoteCountBlock>("nc", "cMidiNoteCount", "", "Nc_");
        fRoot->connect("src.outMidi", "fm.inMidi");
        fRoot->connect("fm.outMidi", "kt.inMidi");
        fRoot->connect("kt.outMidi", "nc.inMidi");
        prepare();
        // The master note of stroke 5 also triggers note 70, so a hit on input note 38 leaves the
        // chain as two notes.
        Block::cKeyTrigRecord record;
        record.fKey = static_cast<uint8_t>(sDrumStrokeTable::master(5));
        record.fNotes[0] = 70;
        setRow("Kt_KeyTrigInjected0", &record, sizeof(record));
    }

    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiNoteCountBlock> fCounter;
};

} // namespace

TEST_F(MidiDrumChain, EveryEventArrivesAtItsOffsetAlsoAfterBatchesNobodyPulled)
{
    for (const int skipped : {0, 3})
    {
        SCOPED_TRACE(skipped);
        fTick += skipped * Block::kBatchFrames; // batches in which nothing pulled the chain
        const auto out = runBatch(*fSource, *fCounter,
                                  {midi(-1, 0x90, 36, 20), midi(17, 0x90, 38, 90), midi(63, 0x80, 38, 0)});
        // Input 36 becomes note 1 alone. Input 38 becomes note 5 and the triggered 70, both at the
        // same offset and velocity, and one note-off releases both.
        const PlugWrap::cMidiEvent expected[] = {midi(-1, 0x9F, 1, 20), midi(17, 0x9F, 5, 90),
                                                 midi(17, 0x9F, 70, 90), midi(63, 0x8F, 5, 0),
                                                 midi(63, 0x8F, 70, 0)};
        ASSERT_EQ(out.size(), 5u);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_TRUE(MidiTest::sameEvent(out[i], expected[i]));
        }
        EXPECT_EQ(fCounter->getHeldCount(), 1); // note 1 still sounds
        // Releases note 1, so that the next round starts with nothing held and again ends at a
        // count of 1.
        runBatch(*fSource, *fCounter, {midi(0, 0x80, 36, 0)});
    }
}

TEST_F(MidiDrumChain, RandomEventsAndParameterWritesKeepTheChainInItsBounds)
{
    // A soak for the sanitizers: random bytes as events, random parameter
    // values, random gaps between pulls.
    uint32_t state = 12345;
    // The fixed seed makes every run repeat the same sequence. The lowest bits of this kind of
    // generator repeat after short cycles, so 8 of them are shifted out, which leaves 24 bits per
    // call.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const auto& keys = std::dynamic_pointer_cast<Block::cMidiFilterMapBlock>(fRoot->getBlock("fm"))
                           ->getFilterMap()
                           .getParamKeys();
    std::vector<PlugWrap::cMidiEvent> input;
    for (int b = 0; b < 3000; ++b)
    {
        for (int w = 0; w < 3; ++w)
        {
            const uint32_t r = next();
            // Negative, huge and NaN values are mixed with usable ones, and r % 300 reaches past
            // both the 40 strokes and the MIDI maximum of 127.
            const float values[] = {0.0f, 1.0f, 0.5f, -3.0f, 1e9f, std::numeric_limits<float>::quiet_NaN(),
                                    static_cast<float>(r % 300)};
            set(keys[r % keys.size()], values[(r >> 12) % 7]);
        }
        input.clear();
        const int count = static_cast<int>(next() % 40);
        for (int i = 0; i < count; ++i)
        {
            const uint32_t r = next();
            // Offsets run from -2 to 67 and so leave the range -1 to 63 on both sides; status and
            // data take any byte value, data above 127 included.
            input.push_back(midi(static_cast<int>(r % 70) - 2, static_cast<int>(r >> 8) & 0xFF,
                                 static_cast<int>(r >> 16) & 0xFF, static_cast<int>(next()) & 0xFF));
        }
        fTick += static_cast<int>(next() % 4) * Block::kBatchFrames;
        const auto out = runBatch(*fSource, *fCounter, input);
        // The bound allows 21 output events for each of the 2 x kReservedMidiEvents that the
        // filter map can give in a batch.
        ASSERT_LE(out.size(), 2u * Block::kReservedMidiEvents * 21);
    }
}

TEST_F(MidiDrumChain, AWriterThreadChangesParametersWhileTheAudioThreadFilters)
{
    // For ThreadSanitizer: model writes on one thread, queued and applied on
    // the processing thread; the monitor drained from a third.
    auto fm = std::dynamic_pointer_cast<Block::cMidiFilterMapBlock>(fRoot->getBlock("fm"));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done.load(); ++i)
            fStore->setFloat(fStore->nameToId("Fm_MAP_KeyMap_038"), static_cast<float>(i % 40));
    });
    std::thread monitor([&] {
        sDrumMonitorItem items[32];
        while (!done.load())
            fm->getFilterMap().getFilter().popMonitorEvents(items, 32);
    });
    // Do not put an ASSERT in this loop: returning while the threads are still joinable would end
    // the program through std::terminate.
    for (int b = 0; b < 500; ++b)
        runBatch(*fSource, *fCounter, {midi(1, 0x90, 38, 90), midi(2, 0x80, 38, 0), midi(3, 0xB0, 4, b % 128)});
    // Has to come before the joins, since both threads run until they see it.
    done = true;
    writer.join();
    monitor.join();
    SUCCEED();
}
