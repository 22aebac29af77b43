/*
 * Runs one fixed MIDI chain batch by batch against its real blocks and checks two properties: that
 * processing at the event limits allocates nothing, and that random or damaged input never yields
 * an event time outside the allowed range. The fixture builds the graph, and runOne() drives it by
 * loading the source, starting the batch and pulling from the note counter, so each request
 * travels backwards through the chain. The tests steer the blocks only through keyed values and
 * raw event rows, which have to be set before the batch that should see them. Both tests gather
 * their findings inside the loop and assert after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "BlockMidiProcessing/MidiNoteCountBlock.h"
#include "BlockMidiProcessing/MidiPlayerBlock.h"
#include "BlockMidiProcessing/MidiRecorderBlock.h"
#include "BlockMidiProcessing/MidiTrigBlock.h"
#include "MidiTestSupport.h"

namespace {

using MidiTest::midi;
using PlugWrap::cMidiEvent;

/// source -> player -> key trigger -> recorder -> note counter, every MIDI
/// block made by its factory name, pulled from the end as a consumer would.
class MidiPlayerRecorderPath : public MidiTest::MidiGraph
{
protected:
    void SetUp() override
    {
        MidiGraph::SetUp();
        // The fixture owns the silent console and the tracer gets only its address, so TearDown()
        // puts back null while fSilent still exists.
        TraceDetail::setTraceConsole(&fSilent);
        for (const char* key : {"HostTempo", "HostIsPlaying", "HostResyncPosition", "HostPosition",
                                "HostFirstBeatOffset", "TimeStamp", "HostPositionBeat", "HostResyncTimeStamp"})
            set(key, 0.0f);
        set("HostTempo", 120.0f);
        set("P_NumSlots", 3.0f);
        set("P_HandlesMidiIn", 1.0f);
        fSource = midiSource("src");
        // The last argument matches the prefix of the keys the tests write: P_Play and P_Events_1
        // for the player, K_KeyTrigInjected0 for the trigger.
        fPlayer = make<Block::cMidiPlayerBlock>("player", "cMidiPlayer", "", "P_");
        fTrig = make<Block::cMidiTrigBlock>("trig", "cMidiTrig", "", "K_");
        fRecorder = make<Block::cMidiRecorderBlock>("rec", "cMidiRecorder", "");
        fCounter = make<Block::cMidiNoteCountBlock>("count", "cMidiNoteCount",
                                                    "MasterMapNoteNr,InternalId,KitPieceSlot\n-\n36,5,KPS_Kick\n",
                                                    "N_");
        fRoot->connect("src.outMidi", "player.inMidi");
        fRoot->connect("player.outMidi", "trig.inMidi");
        fRoot->connect("trig.outMidi", "rec.inMidi");
        fRoot->connect("rec.outMidi", "count.inMidi");
        prepare(48000.0f);
        fInput.reserve(Block::kReservedMidiEvents);
    }
    void TearDown() override { TraceDetail::setTraceConsole(nullptr); }

    void writeEvents(const std::string& iKey, const std::vector<cMidiEvent>& iEvents)
    {
        // The row holds the events as raw bytes, so its length is given in bytes and not in
        // events.
        setRow(iKey, iEvents.data(), static_cast<int>(iEvents.size() * sizeof(cMidiEvent)));
    }

    /// One batch: input queued, registry ticked, the chain pulled at its end.
    Block::cMidiEventBatch runOne()
    {
        // The tick moves first because it names the end of the batch; the source, the registry and
        // the pulled batch must all get this same value.
        fTick += Block::kBatchFrames;
        // Copied, not moved, so fInput stays filled: the allocation test fills it once and plays
        // it again in each batch.
        fSource->fEvents.assign(fInput.begin(), fInput.end());
        fSource->wake(Block::kFirstOutputPortId, fTick);
        startBatch(fTick);
        Block::cMidiEventBatch batch;
        batch.fTick = fTick;
        fCounter->processMidi(Block::kFirstOutputPortId, batch);
        return batch;
    }

    TraceDetail::cSilentTraceConsole fSilent;
    std::shared_ptr<BlockTest::cTestMidiSource> fSource;
    std::shared_ptr<Block::cMidiPlayerBlock> fPlayer;
    std::shared_ptr<Block::cMidiTrigBlock> fTrig;
    std::shared_ptr<Block::cMidiRecorderBlock> fRecorder;
    std::shared_ptr<Block::cMidiNoteCountBlock> fCounter;
    std::vector<cMidiEvent> fInput;
};

TEST_F(MidiPlayerRecorderPath, EveryMidiBlockProcessesAtItsLimitsWithoutAllocating)
{
    // A full slot whose every event falls into one batch, a second slot to
    // switch to, full injected rows, a full input and key-trigger lists.
    const std::vector<cMidiEvent> full(Block::cMidiPlayerBlock::kMaxSlotEvents, midi(0, 0x90, 36, 100));
    std::vector<cMidiEvent> spread;
    // Times run 0, 3, 6 up to 5997, which keeps the whole slot just below the P_LengthPPQ of 6000
    // set further down.
    for (int i = 0; i < 2000; ++i)
        spread.push_back(midi(i * 3, i % 2 ? 0x80 : 0x90, 30 + i % 60, 64));
    const std::vector<cMidiEvent> injected(Block::cMidiPlayerBlock::kMaxInjectedEvents, midi(9, 0xB2, 64, 127));
    writeEvents("P_Events_1", full);
    writeEvents("P_Events_2", spread);
    // Key 36 is the note that every event of the full slot carries, so each of them can set off
    // the whole list of notes 40, 41 and so on.
    Block::cKeyTrigRecord record;
    record.fKey = 36;
    for (int k = 0; k < Block::cKeyTrigRecord::kNoteCount; ++k)
        record.fNotes[k] = static_cast<uint8_t>(40 + k);
    setRow("K_KeyTrigInjected0", &record, sizeof(record));
    for (int i = 0; i < Block::kReservedMidiEvents; ++i)
        fInput.push_back(midi(i % 64, i % 4 ? 0xB0 + i % 16 : 0x90, i, i));
    set("P_LengthPPQ", 6000.0f);
    set("P_TempoBPM", 2000.0f);
    set("AutoRecordMidi", 1.0f);

    // The settings change with different periods, so their combinations keep shifting. Batch 100,
    // for example, plays slot 2 looped, unsynced, without host tempo and with the host stopped at
    // 9700, and also reloads slot 1.
    auto change = [&](int iBatch) {
        set("P_Play", iBatch % 17 == 16 ? 0.0f : 1.0f);
        set("P_CurrentSlot", iBatch % 40 < 20 ? 1.0f : 2.0f);
        set("P_Looped", iBatch % 50 < 45 ? 1.0f : 0.0f);
        set("P_UseHostTempo", iBatch % 30 < 3 ? 1.0f : 0.0f);
        set("HostIsPlaying", iBatch % 60 < 30 ? 1.0f : 0.0f);
        set("HostPosition", static_cast<float>(iBatch * 97));
        set("P_Synced", iBatch % 90 < 10 ? 1.0f : 0.0f);
        if (iBatch % 7 == 0)
            writeEvents("P_EventsInjected", injected);
        if (iBatch % 25 == 0)
            writeEvents("P_Events_1", full); // reloaded inside the batch
        if (iBatch % 33 == 0)
            set("ResetMidiRecording", 1.0f);
    };
    for (int b = 0; b < 60; ++b) // warm-up: every path once
    {
        change(b);
        runOne();
    }
    uint64_t allocations = 0;
    std::size_t largest = 0;
    for (int b = 60; b < 260; ++b)
    {
        change(b); // the writers' side allocates on its own thread
        // Opened after change() so that writing rows and values is not counted, while all of
        // runOne() is, including the refill of the source.
        PevrelTest::AllocationScope scope;
        const Block::cMidiEventBatch out = runOne();
        allocations += scope.count();
        largest = std::max(largest, static_cast<std::size_t>(out.fCount));
    }
    EXPECT_EQ(allocations, 0u);
    // Guards the zero above: a chain that passed on few events would also allocate nothing.
    // Exceeding the input's own size proves that the player's events were merged in.
    EXPECT_GT(largest, static_cast<std::size_t>(Block::kReservedMidiEvents)) << "the limits were reached";
    EXPECT_GT(fTrig->getDroppedEvents(), 0) << "a full slot overflows the key trigger's room";
}

TEST_F(MidiPlayerRecorderPath, RandomEventsRowsAndValuesKeepEveryEventInsideTheBatch)
{
    // The fixed seed repeats the same draws on each run; how the batches interleave with the
    // writer thread still varies.
    std::mt19937 random(20261214);
    const float specials[] = {0.0f, -1.0f, 1.0f, 1.0e9f, -1.0e9f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 3840.0f, 0.5f};
    // One draw in five picks a special value such as NaN or infinity. The rest lie from 0 up to,
    // but not including, iScale: a draw of 50000 with scale 400 gives 200.
    auto anyFloat = [&](float iScale) {
        return random() % 5 == 0 ? specials[random() % std::size(specials)]
                                 : static_cast<float>(random() % 100000) / 100000.0f * iScale;
    };
    // Yields 0 to iMax - 1 events in no time order, so empty rows occur too. iMax and iTimeRange
    // must not be zero, as both are divisors.
    auto anyEvents = [&](std::size_t iMax, int iFirstTime, int iTimeRange) {
        std::vector<cMidiEvent> events(random() % iMax);
        for (cMidiEvent& e : events)
            e = midi(iFirstTime + static_cast<int>(random() % iTimeRange), static_cast<int>(random() % 256),
                     static_cast<int>(random() % 256), static_cast<int>(random() % 256));
        return events;
    };
    set("RecordingMidi", 1.0f);

    // A writer thread rewrites the slot rows while the audio side reads them.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The thread has its own generator because sharing one engine between threads would be a
        // data race.
        std::mt19937 own(7);
        std::vector<cMidiEvent> row;
        while (!stop.load())
        {
            row.resize(own() % 300 + 1); // the last one lends the bytes of a partial event
            for (cMidiEvent& e : row)
                e = midi(static_cast<int>(own() % 8000), static_cast<int>(0x80 + own() % 128),
                         static_cast<int>(own() % 256), 1);
            // Only slots 1 and 3 are written here; slot 2 belongs to the main loop, so no row has
            // two writers.
            const int32_t id = fStore->nameToId(own() % 2 ? "P_Events_1" : "P_Events_3");
            // The length is seldom a whole number of events: a row of 3 with 5 extra gives the
            // bytes of two events plus five more.
            fStore->setString(id, reinterpret_cast<const char*>(row.data()),
                              static_cast<int32_t>((row.size() - 1) * sizeof(cMidiEvent) + own() % 8));
            std::this_thread::yield();
        }
    });

    const char* const keys[] = {"P_Play",     "P_Looped",        "P_Synced",         "P_UseHostTempo",
                                "P_Position", "P_CurrentSlot",   "P_TempoBPM",       "P_LengthPPQ",
                                "HostTempo",  "HostIsPlaying",   "HostPosition",     "HostFirstBeatOffset",
                                "AutoRecordMidi", "RecordingMidi", "HostTimeSignRatio", "HostResyncBeatPosition"};
    // Paired with keys by index, so both arrays must keep the same length and order. Scale 2 puts
    // switches on either side of 1, and 4 lets P_CurrentSlot go past the three slots.
    const float scales[] = {2, 2, 2, 2, 8000, 4, 400, 8000, 400, 2, 100000, 4000, 2, 2, 2, 32};
    int outside = 0;
    int badRecordings = 0;
    for (int b = 0; b < 3000; ++b)
    {
        for (int k = 0; k < 3; ++k)
        {
            const std::size_t key = random() % std::size(keys);
            set(keys[key], anyFloat(scales[key]));
        }
        if (random() % 5 == 0)
            writeEvents("P_EventsInjected", anyEvents(40, -200, 400));
        if (random() % 9 == 0)
            writeEvents("P_Events_2", anyEvents(200, -1000, 20000));
        // A range of 65 starting at -1 gives times -1 to 63; the check below accepts -1 as well.
        fInput = anyEvents(Block::kReservedMidiEvents, -1, 65); // upstream keeps to the batch
        const Block::cMidiEventBatch out = runOne();
        for (int i = 0; i < out.fCount; ++i)
            if (out.fEvents[i].fTime < -1 || out.fEvents[i].fTime >= Block::kBatchFrames)
                ++outside;
        cMidiEvent recorded;
        // Emptied after every batch, so recordings don't pile up over the 3000 rounds and each
        // popped event is checked.
        while (fStore->getMidiScratchPad()->pop(recorded))
            if (recorded.fTime < 0 || recorded.fTime > Block::cMidiRecorderBlock::kMaxTicks)
                ++badRecordings;
    }
    // The writer loops until it sees this flag, so it must be set before join(), and the join must
    // come before the thread object and the store go away.
    stop = true;
    writer.join();
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(badRecordings, 0);
}

} // namespace
