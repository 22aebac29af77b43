// The MIDI blocks in one chain as the product wires them: the player feeds
// the drum filter map, whose kit notes fire key-trigger lists, and the note
// counter watches what comes out. The player is driven by the registry every
// batch; the chain is pulled only in some batches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BlockMidiProcessing/MidiNoteCountBlock.h"
#include "BlockMidiProcessing/MidiPlayerBlock.h"
#include "BlockMidiProcessing/MidiRows.h"
#include "DrumStrokeTable.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;
using PevrelTest::sDrumStrokeTable;
using PlugWrap::cMidiEvent;

// Builds the whole chain, so a test only has to write the player's slot and start it. A slot note
// 38 becomes stroke 5, leaves the filter map as that stroke's master note, and there fires the
// trigger record, which adds notes 60 and 61.
class MidiChain : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        TraceDetail::setTraceConsole(&fSilent);
        set("HostTempo", 120.0f);
        set("SampleRate", 48000.0f);
        set("Fm_MAP_Global_Vel_Hi", 1.0f);
        // The parameter names carry a three-digit key, so the single zero in the prefix fits only
        // keys from 10 to 99.
        for (const auto& [key, stroke] : kKeyMap)
            set("Fm_MAP_KeyMap_0" + std::to_string(key), static_cast<float>(stroke));
        set("Pl_LengthPPQ", 3840.0f);
        fPlayer = make<Block::cMidiPlayerBlock>("player", "cMidiPlayer", "", "Pl_");
        fRoot->addBlock("fm", fFactory.create(info("fm", "cMidiFilterMap", sDrumStrokeTable::csv(72), "Fm_")));
        fRoot->addBlock("trig", fFactory.create(info("trig", "cMidiTrig", "", "Kt_")));
        fCounter = make<Block::cMidiNoteCountBlock>("count", "cMidiNoteCount", "", "Nc_");
        fRoot->connect("player.outMidi", "fm.inMidi");
        fRoot->connect("fm.outMidi", "trig.inMidi");
        fRoot->connect("trig.outMidi", "count.inMidi");
        prepare(48000.0f);
        Block::cKeyTrigRecord record;
        // The trigger block sits behind the filter map and sees mapped notes, so the record is
        // keyed by the stroke's master note and not by key 38.
        record.fKey = static_cast<uint8_t>(sDrumStrokeTable::master(kTriggeringStroke));
        record.fNotes[0] = 60;
        record.fNotes[1] = 61;
        setRow("Kt_KeyTrigInjected0", &record, sizeof(record));
    }
    // The console set in SetUp is a member of this fixture, so it is unhooked before the fixture
    // is destroyed.
    void TearDown() override { TraceDetail::setTraceConsole(nullptr); }

    // Master notes 7 to 9 are hi-hat articulations that follow the pedal: none here.
    static constexpr std::pair<int, int> kKeyMap[] = {{38, 5}, {40, 6}, {42, 12}};
    // Has to be one of the strokes in kKeyMap, otherwise no slot note would fire the record.
    static constexpr int kTriggeringStroke = 5;

    TraceDetail::cSilentTraceConsole fSilent;
    std::shared_ptr<Block::cMidiPlayerBlock> fPlayer;
    std::shared_ptr<Block::cMidiNoteCountBlock> fCounter;
};

// Recomputes the player's position alongside the chain and compares each pulled batch with the
// slot events that fall into it.
TEST_F(MidiChain, EveryEventArrivesAtItsOffsetAlsoAfterBatchesNothingPulled)
{
    const std::vector<cMidiEvent> slot = {midi(0, 0x90, 38, 100),    midi(100, 0x90, 40, 100),
                                          midi(103, 0x90, 42, 100),  midi(1000, 0x90, 38, 100),
                                          midi(1003, 0x90, 40, 100), midi(2500, 0x90, 42, 100),
                                          midi(3000, 0x90, 38, 100)};
    setRow("Pl_Events_1", slot.data(), static_cast<int>(slot.size() * sizeof(cMidiEvent)));
    set("Pl_Play", 1.0f);

    // Keys 38, 40 and 42 are all mapped, so the -1 never reaches the stroke table.
    auto strokeOf = [](int iKey) {
        for (const auto& [key, stroke] : kKeyMap)
            if (key == iKey)
                return stroke;
        return -1;
    };
    double fraction = 0.0;
    int64_t start = 0;
    int pulledBatches = 0;
    int delivered = 0;
    for (int b = 0; b < 1700; ++b)
    {
        // The tick formula: 64 / 48000 x 120 x 32 = 5.12 ticks a batch.
        const double x = 64.0 / 48000.0 * 120.0 * 32.0 + fraction;
        const int64_t ticks = static_cast<int64_t>(std::floor(x));
        // The remainder is carried over, so batches are 5 ticks long with a 6 now and then: after
        // eight batches 0.96 is left, and the ninth gets 6.08, hence 6. Without the carry the
        // expected position would fall behind.
        fraction = x - std::floor(x);
        const int64_t end = start + ticks;
        std::vector<cMidiEvent> expected;
        // Covers two passes of the loop when a batch crosses its end: from 3837 to 3842, the event
        // at time 0 of the next pass lies at 3840 and belongs to this batch.
        for (int64_t loop = start / 3840; loop <= end / 3840; ++loop)
            for (const cMidiEvent& e : slot)
            {
                const int64_t at = loop * 3840 + e.fTime;
                // The start is included and the end is not, so an event on a boundary is expected
                // in exactly one batch.
                if (at < start || at >= end)
                    continue;
                // Converts ticks into frames within the batch. The event at tick 100 falls in the
                // batch from 97 to 102: 64 / 5 x 3 = 38.4, so frame 38.
                const int offset = static_cast<int>(64.0 / static_cast<double>(ticks) * (at - start));
                const int stroke = strokeOf(e.fData1);
                // Notes enter with status 0x90 and are expected as 0x9F, a note-on on the last
                // channel. The kit note comes first, then the triggered ones at the same offset.
                expected.push_back(midi(offset, 0x9F, sDrumStrokeTable::master(stroke), 100));
                if (stroke == kTriggeringStroke)
                    for (int note : {60, 61})
                        expected.push_back(midi(offset, 0x9F, note, 100));
            }
        // Moves on before the skip below, because the player advances in batches that nobody pulls
        // too.
        start = end;

        fTick += Block::kBatchFrames;
        startBatch(fTick);
        // Skips two neighbouring batches in every seven and one run of 80. That run spans roughly
        // ticks 921 to 1331 and so swallows the events at 1000 and 1003; if they turned up late,
        // the size check of a later batch would fail.
        const bool pulled = !(b % 7 == 3 || b % 7 == 4 || (b >= 180 && b < 260));
        if (!pulled)
            continue;
        ++pulledBatches;
        std::vector<cMidiEvent> notes;
        for (const cMidiEvent& e : pullMidi(*fCounter, fTick))
            if ((e.fStatus & 0xF0) == 0x90)
                notes.push_back(e);
        // Stops the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(notes.size(), expected.size()) << "batch " << b;
        for (std::size_t i = 0; i < notes.size(); ++i)
            EXPECT_TRUE(MidiTest::sameEvent(notes[i], expected[i]))
                << "batch " << b << " event " << i << ": " << notes[i].fTime << " " << int(notes[i].fStatus) << " "
                << int(notes[i].fData1) << " " << int(notes[i].fData2) << " expected " << expected[i].fTime << " "
                << int(expected[i].fData1);
        delivered += static_cast<int>(notes.size());
    }
    // The skips leave 1156 of the 1700 batches.
    EXPECT_GT(pulledBatches, 1000);
    EXPECT_GT(delivered, 12) << "the loop played twice through the chain";
}

} // namespace
