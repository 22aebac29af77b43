/*
 * Batches of notes, pedal moves and controllers go through a sustain block, and its output is
 * compared event by event. While a channel's pedal is down, the block keeps back note-offs of
 * sounding notes and all-notes-off messages, and sends them at the time of the pedal-up. Pedal
 * messages themselves do not come out. The state is kept per channel across batches, so each table
 * case gets a fresh block, while the later tests feed one block several batches in a row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BlockMidiProcessing/MidiSustainBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;

class MidiSustain : public MidiTest::MidiGraph
{
protected:
    /// A fresh block behind a fresh source, for one sequence.
    void makeBlock()
    {
        // Blocks of earlier cases stay in the root, so each pair needs new names.
        const std::string n = std::to_string(fMade++);
        fSource = midiSource("src" + n);
        fSustain = make<Block::cMidiSustainBlock>("sus" + n, "cMidiSustain");
        fRoot->connect("src" + n + ".outMidi", "sus" + n + ".inMidi");
        prepare();
    }

    // Each call is the batch after the previous one, because runBatch() advances fTick.
    std::vector<PlugWrap::cMidiEvent> run(const std::vector<PlugWrap::cMidiEvent>& iInput)
    {
        return runBatch(*fSource, *fSustain, iInput);
    }

    int fMade = 0;
    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiSustainBlock> fSustain;
};

// The channel is the low half of the status byte, so it must be 0 to 15: channel 2 gives 0x92.
PlugWrap::cMidiEvent on(int iTime, int iNote, int iChannel = 0)
{
    return midi(iTime, 0x90 | iChannel, iNote, 100);
}
PlugWrap::cMidiEvent off(int iTime, int iNote, int iChannel = 0)
{
    return midi(iTime, 0x80 | iChannel, iNote, 0);
}
// Controller 64 is the sustain pedal. The cases treat 100 and 127 as down and 63 as up.
PlugWrap::cMidiEvent pedal(int iTime, int iValue, int iChannel = 0)
{
    return midi(iTime, 0xB0 | iChannel, 64, iValue);
}

struct sSustainCase
{
    const char* fName;
    std::vector<PlugWrap::cMidiEvent> fInput;
    std::vector<PlugWrap::cMidiEvent> fOutput;
};

TEST_F(MidiSustain, HoldsNoteOffsAndAllNotesOffWhileThePedalIsDown)
{
    // The list case shows the limit for one note: of five note-offs, four are held and the fifth
    // passes at time 5, ahead of the four released at 6. The case of the note struck again shows
    // that a pedal-up does not cut a note that is sounding anew: its old note-off waits and comes
    // out beside the next one, so both have time 9.
    const sSustainCase cases[] = {
        {"the pedal-up releases a held note-off at its own time",
         {pedal(0, 127), on(1, 60), off(2, 60), pedal(30, 0)},
         {on(1, 60), off(30, 60)}},
        {"a note struck again keeps the held note-off until its next note-off",
         {pedal(0, 127), on(1, 60), off(2, 60), on(3, 60), pedal(4, 0), off(9, 60)},
         {on(1, 60), on(3, 60), off(9, 60), off(9, 60)}},
        {"an all-notes-off comes out at the pedal-up",
         {pedal(0, 127), midi(5, 0xB0, 123, 0), pedal(20, 0)},
         {midi(20, 0xB0, 123, 0)}},
        {"an all-notes-off with the pedal up passes", {midi(5, 0xB3, 123, 0)}, {midi(5, 0xB3, 123, 0)}},
        {"a pedal value of 90 after 100 is no new press",
         {pedal(0, 100), on(1, 60), pedal(2, 90), off(3, 60), pedal(7, 63)},
         {on(1, 60), off(7, 60)}},
        {"the pedal of one channel holds nothing on another",
         {pedal(0, 127, 1), on(1, 60, 2), off(2, 60, 2)},
         {on(1, 60, 2), off(2, 60, 2)}},
        {"a note-off of no sounding note passes at once", {pedal(0, 127), off(4, 61)}, {off(4, 61)}},
        {"a velocity-0 note-on is held as it came",
         {pedal(0, 127), on(1, 62), midi(2, 0x90, 62, 0), pedal(8, 0)},
         {on(1, 62), midi(8, 0x90, 62, 0)}},
        {"a full list lets the next note-off through at once",
         {pedal(0, 127), on(1, 64), off(1, 64), on(2, 64), off(2, 64), on(3, 64), off(3, 64), on(4, 64), off(4, 64),
          on(5, 64), off(5, 64), pedal(6, 0)},
         {on(1, 64), on(2, 64), on(3, 64), on(4, 64), on(5, 64), off(5, 64), off(6, 64), off(6, 64), off(6, 64),
          off(6, 64)}},
        {"data bytes of 128 and above pass untouched",
         {pedal(0, 200), midi(1, 0x90, 200, 5), midi(2, 0x80, 200, 0), midi(3, 0xB0, 130, 1), off(4, 65)},
         {midi(1, 0x90, 200, 5), midi(2, 0x80, 200, 0), midi(3, 0xB0, 130, 1), off(4, 65)}},
        {"other messages pass unchanged",
         {pedal(0, 127), midi(-1, 0xE0, 0, 64), midi(3, 0xC5, 9, 0), midi(4, 0xB0, 7, 100)},
         {midi(-1, 0xE0, 0, 64), midi(3, 0xC5, 9, 0), midi(4, 0xB0, 7, 100)}},
    };
    for (const sSustainCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        makeBlock();
        const auto out = run(c.fInput);
        ASSERT_EQ(out.size(), c.fOutput.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(MidiTest::sameEvent(out[i], c.fOutput[i])) << i;
        EXPECT_EQ(fSustain->getDroppedEvents(), 0);
    }
}

TEST_F(MidiSustain, PedalStateAndHeldNotesCarryAcrossBatches)
{
    makeBlock();
    EXPECT_TRUE(run({pedal(0, 127), on(1, 60)}).size() == 1u);
    EXPECT_TRUE(fSustain->isPedalDown(0));
    // Both messages are held, so the batch puts out nothing; the empty batch after it must not
    // release them.
    EXPECT_TRUE(run({off(3, 60), midi(4, 0xB0, 123, 0)}).empty());
    EXPECT_TRUE(run({}).empty());
    // Held note-offs come out before the all-notes-off, both at the pedal's time of 10 and not at
    // the times they came in.
    const auto out = run({pedal(10, 0)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(MidiTest::sameEvent(out[0], off(10, 60)));
    EXPECT_TRUE(MidiTest::sameEvent(out[1], midi(10, 0xB0, 123, 0)));
    EXPECT_EQ(pullMidi(*fSustain, fTick).size(), 2u); // the same tick gives the same output
    EXPECT_FALSE(fSustain->isPedalDown(0));
}

// Every note on every channel is filled to its limit of held note-offs, then all pedals go up in a
// single batch, the largest flush the held lists can cause.
TEST_F(MidiSustain, AFlushOfEveryHeldNoteOffRunsWithoutAllocatingAndDropsWhatHasNoRoom)
{
    using Block::cMidiSustainBlock;
    std::vector<PlugWrap::cMidiEvent> hold;
    for (int ch = 0; ch < cMidiSustainBlock::kChannels; ++ch)
        hold.push_back(pedal(0, 127, ch));
    // Every pass strikes and releases each note once, so after kHeldPerNote passes each list is
    // exactly full and nothing has passed early.
    for (int k = 0; k < cMidiSustainBlock::kHeldPerNote; ++k)
        for (int ch = 0; ch < cMidiSustainBlock::kChannels; ++ch)
            for (int n = 0; n < cMidiSustainBlock::kNotes; ++n)
            {
                hold.push_back(on(1, n, ch));
                hold.push_back(off(2, n, ch));
            }
    std::vector<PlugWrap::cMidiEvent> release;
    for (int ch = 0; ch < cMidiSustainBlock::kChannels; ++ch)
        release.push_back(pedal(40, 0, ch));

    makeBlock();
    // Room for the longest input lets the assign() in the measured part reuse this memory.
    fSource->fEvents.reserve(hold.size());
    run(hold);
    run(release); // the ports settle on these sizes here
    // The release emptied the lists, so they are filled again for the flush that is measured.
    run(hold);
    {
        PevrelTest::AllocationScope scope;
        // These are the steps of runBatch() done by hand, because pullMidi() returns a vector and
        // would itself allocate inside the scope.
        const auto tick = fTick + Block::kBatchFrames;
        startBatch(tick);
        fSource->fEvents.assign(release.begin(), release.end());
        fSource->wake(Block::kFirstOutputPortId, tick);
        Block::cMidiEventBatch batch;
        batch.fTick = tick;
        fSustain->processMidi(Block::kFirstOutputPortId, batch);
        // Keeps the fixture's tick in step, so that the next run() moves on to a new batch.
        fTick = tick;
        // One event for each held note-off; the pedal messages add none.
        EXPECT_EQ(batch.fCount, cMidiSustainBlock::kChannels * cMidiSustainBlock::kNotes *
                                    cMidiSustainBlock::kHeldPerNote);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(fSustain->getDroppedEvents(), 0);

    // The same flush behind more pass-through events than the room holds.
    run(hold);
    // The 300 program changes come ahead of the pedal-ups and use up output room first.
    std::vector<PlugWrap::cMidiEvent> crowded(300, midi(0, 0xC0, 1, 0));
    crowded.insert(crowded.end(), release.begin(), release.end());
    EXPECT_EQ(static_cast<int>(run(crowded).size()), cMidiSustainBlock::kReservedOutput);
    // The counter was 0 before this batch, so it equals all that should have come out, 300 plus
    // the held note-offs, less the room there is.
    EXPECT_EQ(fSustain->getDroppedEvents(),
              300 + static_cast<int64_t>(cMidiSustainBlock::kChannels * cMidiSustainBlock::kNotes *
                                         cMidiSustainBlock::kHeldPerNote) -
                  cMidiSustainBlock::kReservedOutput);
}

} // namespace
