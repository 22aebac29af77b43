/*
 * Checks how a cMidiTrigBlock repeats each event for the trigger notes listed under its first data
 * byte. Rows of records are written into the store as raw bytes, and the next batch the block
 * handles takes them over and empties them, so writeRow has to come before the run that should see
 * its lists. The lists then stay in the block, and later runs use them without the row being
 * written again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AllocCounter.h"
#include "BlockMidiProcessing/MidiTrigBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;

Block::cKeyTrigRecord record(int iKey, std::vector<int> iNotes)
{
    Block::cKeyTrigRecord r;
    r.fKey = static_cast<uint8_t>(iKey);
    // The notes must fit fNotes; 20 is the most used here. Places not filled keep the record's
    // default, which the cases take as 0, the end of a list.
    for (std::size_t k = 0; k < iNotes.size(); ++k)
        r.fNotes[k] = static_cast<uint8_t>(iNotes[k]);
    return r;
}

class MidiTrig : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        fSource = midiSource("src");
        fTrig = make<Block::cMidiTrigBlock>("trig", "cMidiTrig", "", "Kt_");
        fRoot->connect("src.outMidi", "trig.inMidi");
        prepare();
    }

    void writeRow(int iRow, const std::vector<Block::cKeyTrigRecord>& iRecords)
    {
        setRow("Kt_KeyTrigInjected" + std::to_string(iRow), iRecords.data(),
               static_cast<int>(iRecords.size() * sizeof(Block::cKeyTrigRecord)));
    }

    std::vector<PlugWrap::cMidiEvent> run(const std::vector<PlugWrap::cMidiEvent>& iInput)
    {
        return runBatch(*fSource, *fTrig, iInput);
    }

    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiTrigBlock> fTrig;
};

struct sTrigCase
{
    const char* fName;
    int fRow;
    std::vector<Block::cKeyTrigRecord> fRecords;
    PlugWrap::cMidiEvent fInput;
    std::vector<int> fOutputData1; ///< every output keeps the input's other bytes
};

TEST_F(MidiTrig, EveryEventIsRepeatedForEachTriggerNoteOfItsDataByte)
{
    // All cases share one block, so lists carry over: row 6 gives key 64 its full list and row 7
    // clears it, which shows that a list belongs to the key and not to the row. In row 3 the last
    // record is for key 62, so both records for key 61 count for nothing and 61 passes alone.
    const sTrigCase cases[] = {
        {"note-on fires its list", 0, {record(60, {36, 38})}, midi(5, 0x92, 60, 99), {60, 36, 38}},
        {"note-off releases the same notes", 1, {record(60, {36, 38})}, midi(7, 0x82, 60, 0), {60, 36, 38}},
        {"controller of the key's number", 2, {record(60, {36, 38})}, midi(-1, 0xB1, 60, 12), {60, 36, 38}},
        {"only a row's last record counts", 3, {record(61, {40}), record(61, {41, 42, 43}), record(62, {44})},
         midi(0, 0x90, 61, 1), {61}},
        {"row number and key are independent", 100, {record(62, {50})}, midi(0, 0x90, 62, 1), {62, 50}},
        {"key 127 is ignored", 4, {record(127, {36})}, midi(0, 0x90, 127, 1), {127}},
        {"a list ends at its first 0", 5, {record(63, {70, 0, 71})}, midi(0, 0x90, 63, 1), {63, 70}},
        {"a full list", 6, {record(64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})},
         midi(3, 0x90, 64, 1), {64, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"an all-zero record clears the key", 7, {record(64, {})}, midi(0, 0x90, 64, 1), {64}},
        {"a data byte above 127 passes alone", 8, {record(0, {5})}, midi(0, 0x90, 200, 1), {200}},
    };
    for (const sTrigCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        writeRow(c.fRow, c.fRecords);
        const auto out = run({c.fInput});
        ASSERT_EQ(out.size(), c.fOutputData1.size());
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // Time, status and velocity must come through unchanged, even the time of -1; only the
            // first data byte differs.
            PlugWrap::cMidiEvent expected = c.fInput;
            expected.fData1 = static_cast<uint8_t>(c.fOutputData1[i]);
            EXPECT_TRUE(MidiTest::sameEvent(out[i], expected)) << i;
        }
        // The block consumed the row.
        EXPECT_EQ(fStore->getStringSize(fTrig->getRowId(c.fRow)), 0);
    }
}

TEST_F(MidiTrig, ListsPersistAndARepeatedPullInTheSameTickGivesTheSameOutput)
{
    writeRow(9, {record(40, {41})});
    EXPECT_EQ(run({midi(0, 0x90, 40, 1), midi(1, 0x90, 10, 1)}).size(), 3u);
    const auto later = run({midi(2, 0x80, 40, 0)});
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].fData1, 41);
    // A second pull in the same tick gives the two events again rather than nothing.
    EXPECT_EQ(pullMidi(*fTrig, fTick).size(), 2u);
}

TEST_F(MidiTrig, AFullInputWithFullListsRunsWithoutAllocatingAndDropsWhatHasNoRoom)
{
    std::vector<int> notes;
    for (int n = 1; n <= 20; ++n)
        notes.push_back(n);
    std::vector<PlugWrap::cMidiEvent> input;
    for (int i = 0; i < Block::kReservedMidiEvents; ++i)
        input.push_back(midi(i % 64, 0x90, i % 127, 1));
    for (int key = 0; key < 127; ++key)
        writeRow(key, {record(key, notes)});
    run(input); // the row changes are applied here, off the measurement
    // Room taken in advance, so that filling the source inside the measurement does not allocate.
    fSource->fEvents.reserve(200);

    writeRow(127, {record(5, notes)}); // delivered and emptied inside the measurement
    {
        // The batch is driven by hand here, because run returns a vector, whose storage would be
        // counted too.
        PevrelTest::AllocationScope scope;
        const auto tick = fTick + Block::kBatchFrames;
        startBatch(tick);
        Block::cMidiEventBatch batch;
        batch.fTick = tick;
        fSource->fEvents.assign(input.begin(), input.end());
        fSource->wake(Block::kFirstOutputPortId, tick);
        fTrig->processMidi(Block::kFirstOutputPortId, batch);
        fTick = tick;
        // Each input gives itself and its 20 trigger notes, 21 events. Row 127 gives key 5 the
        // same list again, so the count does not change.
        EXPECT_EQ(batch.fCount, Block::kReservedMidiEvents * 21);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(fTrig->getDroppedEvents(), 0);

    input.resize(130, midi(0, 0x90, 1, 1));
    EXPECT_EQ(static_cast<int>(run(input).size()), Block::kReservedMidiEvents * 21);
    // 130 inputs make 130 * 21 = 2730 events; with 63 dropped, 2667 = 127 * 21 remain.
    EXPECT_EQ(fTrig->getDroppedEvents(), 3 * 21);
}

TEST_F(MidiTrig, ARowLongerThanTheRecordRoomIsRefusedAndEmptied)
{
    std::vector<Block::cKeyTrigRecord> many(Block::cMidiTrigBlock::kMaxRecordsPerRow + 1, record(50, {51}));
    writeRow(10, many);
    // Each record lists 51 for key 50, so a single output event shows that the whole row was
    // refused and not just cut to size.
    EXPECT_EQ(run({midi(0, 0x90, 50, 1)}).size(), 1u);
    EXPECT_EQ(fTrig->getRefusedRows(), 1);
    EXPECT_EQ(fStore->getStringSize(fTrig->getRowId(10)), 0);
}

} // namespace
