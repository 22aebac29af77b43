// ns per 64-frame batch of the MIDI player over a slot of 100000 events at
// 48 kHz, at tempos from a plain 120 bpm to one that plays thousands of
// events a batch, and of the batch that reloads the rewritten slot row;
// beside a JUCE player's batch over the same events (a
// juce::MidiMessageSequence searched from the position and the batch's
// events added to a cleared juce::MidiBuffer; "JuceKeepsPlace" keeps the
// index of its next event between batches instead of searching). The counter "events" is the
// mean number of events a batch emits. The batches run back to back and are
// timed as CPU time: a clock read around each ~100 ns batch would add the
// same fixed cost to both sides and blur the ratio. The reload batch alone
// times each batch by hand (manual time), as the GUI's write before it must
// stay outside.
//
// Then ns per batch of the chain player -> "cMidiFilterMap" -> "cMidiTrig"
// -> "cMidiNoteCount", every block made by factory name, the player driven by
// the registry and playing 20 events a batch, the chain pulled at its end
// (compare BM_MidiChain20Events_JuceMidiBuffer in DrumFilterBench.cpp).
//
// Not like for like: the player batch also drains its model notifications,
// writes its transport back to the model and carries fractions of ticks; the
// JUCE loop only finds and copies events.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <memory>
#include <vector>

#include "../../../tests/support/DrumStrokeTable.h"
#include "BlockMidiProcessing/MidiBlocks.h"
#include "BlockMidiProcessing/MidiPlayerBlock.h"
#include "BlockMidiProcessing/MidiRows.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "BlockSystem/DriveManager.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace {

constexpr int kSlotEvents = Block::cMidiPlayerBlock::kMaxSlotEvents;
/// Two ticks apart: the slot spans 200000 ticks.
constexpr int kEventSpacing = 2;
constexpr double kRate = 48000.0;

std::vector<PlugWrap::cMidiEvent> slotEvents()
{
    std::vector<PlugWrap::cMidiEvent> events(kSlotEvents);
    for (int i = 0; i < kSlotEvents; ++i)
        events[static_cast<std::size_t>(i)] = {i * kEventSpacing, static_cast<uint8_t>(i % 2 ? 0x80 : 0x90),
                                               static_cast<uint8_t>(36 + i % 40), 100, 0};
    return events;
}

/// A model, a drive registry and one player with a full slot, playing.
struct sPlayerRig
{
    explicit sPlayerRig(float iTempo)
    {
        TraceDetail::setTraceConsole(&fSilent);
        fStore = Model::createStore(1000);
        fFirst = fStore->createObserverHandle(nullptr, false);
        Block::registerMidiBlocks(fFactory);
        fDrive = std::make_shared<Block::cDriveManager>();
        fBlock = fFactory.create(info("Root/player", "cMidiPlayer", "", "P_"));
        fBlock->prepare(static_cast<float>(kRate));
        fDrive->buildTickList();
        set("P_LengthPPQ", static_cast<float>(kSlotEvents * kEventSpacing));
        set("P_TempoBPM", iTempo);
        writeSlot();
        set("P_Play", 1.0f);
    }
    ~sPlayerRig() { TraceDetail::setTraceConsole(nullptr); }

    void set(const char* iKey, float iValue) { fStore->setFloat(fStore->nameToId(iKey), iValue); }
    Block::cConstructInfo info(const std::string& iPath, const std::string& iClass, const std::string& iArguments,
                               const std::string& iPrefix)
    {
        Block::cConstructInfo i;
        i.fPath = iPath;
        i.fClassName = iClass;
        i.fModel = fStore;
        i.fFirstObserverHandle = fFirst;
        i.fSecondObserverHandle = fFirst;
        i.fParamPrefix = iPrefix;
        i.fArguments = iArguments;
        i.fDriveManager = fDrive;
        return i;
    }
    /// Writes the slot row; every write differs from the one before (the
    /// store ignores an unchanged text).
    void writeSlot()
    {
        static std::vector<PlugWrap::cMidiEvent> events = slotEvents();
        events.back().fData2 = static_cast<uint8_t>(++fWrites);
        fStore->setString(fStore->nameToId("P_Events_1"), reinterpret_cast<const char*>(events.data()),
                          static_cast<int32_t>(events.size() * sizeof(PlugWrap::cMidiEvent)));
    }
    /// One batch as the engine runs it; returns the events emitted.
    int batch()
    {
        fTick = (fTick + Block::kBatchFrames) % (1 << 24);
        fDrive->tickAll(fTick);
        Block::cMidiEventBatch out;
        out.fTick = fTick;
        fBlock->processMidi(Block::kFirstOutputPortId, out);
        return out.fCount;
    }

    TraceDetail::cSilentTraceConsole fSilent;
    Model::tStorePtr fStore;
    Model::tObserverHandlePtr fFirst;
    Block::cBlockFactory fFactory;
    std::shared_ptr<Block::cDriveManager> fDrive;
    std::shared_ptr<Block::iBlock> fBlock;
    int fTick = 0;
    int fWrites = 0;
};

template <class tWork>
void timed(benchmark::State& ioState, tWork&& iWork)
{
    const auto start = std::chrono::steady_clock::now();
    iWork();
    ioState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void BM_PlayerBatch_Pevrel(benchmark::State& ioState)
{
    sPlayerRig rig(static_cast<float>(ioState.range(0)));
    for (int b = 0; b < 50; ++b)
        rig.batch();
    int64_t events = 0;
    for (auto _ : ioState)
        events += rig.batch();
    ioState.counters["events"] = benchmark::Counter(static_cast<double>(events) / ioState.iterations());
}

void BM_PlayerReloadBatch_Pevrel(benchmark::State& ioState)
{
    sPlayerRig rig(static_cast<float>(ioState.range(0)));
    for (int b = 0; b < 50; ++b)
        rig.batch();
    int64_t events = 0;
    for (auto _ : ioState)
    {
        rig.writeSlot(); // the GUI's write, on its own thread in the product
        timed(ioState, [&] { events += rig.batch(); });
    }
    ioState.counters["events"] = benchmark::Counter(static_cast<double>(events) / ioState.iterations());
}

/// The JUCE player: the slot as a juce::MidiMessageSequence and a cleared
/// juce::MidiBuffer per batch.
struct sJucePlayer
{
    explicit sJucePlayer(double iTempo) : fTicksPerBatch(64.0 / kRate * iTempo * 32.0)
    {
        for (const PlugWrap::cMidiEvent& e : slotEvents())
            fSequence.addEvent(juce::MidiMessage(e.fStatus, e.fData1, e.fData2, static_cast<double>(e.fTime)));
        fBuffer.ensureSize(8 * 4096);
    }
    /// One batch from event iFirst on; returns the index of the next event.
    int batch(int iFirst)
    {
        fBuffer.clear();
        const double end = fPosition + fTicksPerBatch;
        int i = iFirst;
        for (; i < fSequence.getNumEvents(); ++i)
        {
            const juce::MidiMessage& message = fSequence.getEventPointer(i)->message;
            if (message.getTimeStamp() >= end)
                break;
            fBuffer.addEvent(message, static_cast<int>((message.getTimeStamp() - fPosition) / fTicksPerBatch * 64.0));
        }
        fPosition = end;
        return i;
    }
    /// True when the last batch passed the loop's end (the position wraps).
    bool wrap()
    {
        if (fPosition < fLength)
            return false;
        fPosition -= fLength;
        return true;
    }

    juce::MidiMessageSequence fSequence;
    juce::MidiBuffer fBuffer;
    const double fTicksPerBatch;
    const double fLength = kSlotEvents * kEventSpacing;
    double fPosition = 0.0;
};

void BM_PlayerBatch_JuceSequence(benchmark::State& ioState)
{
    sJucePlayer player(static_cast<double>(ioState.range(0)));
    int64_t events = 0;
    for (auto _ : ioState)
    {
        player.batch(player.fSequence.getNextIndexAtTime(player.fPosition));
        player.wrap();
        events += player.fBuffer.getNumEvents();
    }
    ioState.counters["events"] = benchmark::Counter(static_cast<double>(events) / ioState.iterations());
}

// As BM_PlayerBatch_JuceSequence, but the player keeps the index of its next
// event from batch to batch (back to the first at the loop's end), as ours
// does, instead of searching the sequence from its first event every batch.
void BM_PlayerBatch_JuceKeepsPlace(benchmark::State& ioState)
{
    sJucePlayer player(static_cast<double>(ioState.range(0)));
    int next = 0;
    int64_t events = 0;
    for (auto _ : ioState)
    {
        next = player.batch(next);
        if (player.wrap())
            next = 0;
        events += player.fBuffer.getNumEvents();
    }
    ioState.counters["events"] = benchmark::Counter(static_cast<double>(events) / ioState.iterations());
}

void BM_PlayerChain20Events_Pevrel(benchmark::State& ioState)
{
    // 1500 bpm at 48 kHz is 64 ticks a batch: a 64-tick loop of 20 events
    // plays all of them every batch.
    sPlayerRig rig(1500.0f);
    std::vector<PlugWrap::cMidiEvent> loop;
    for (int i = 0; i < 20; ++i)
        loop.push_back({i * 3, static_cast<uint8_t>(i % 5 == 4 ? 0xB0 : 0x90), static_cast<uint8_t>(30 + i),
                        static_cast<uint8_t>(40 + i), 0});
    rig.fStore->setString(rig.fStore->nameToId("P_Events_1"), reinterpret_cast<const char*>(loop.data()),
                          static_cast<int32_t>(loop.size() * sizeof(PlugWrap::cMidiEvent)));
    rig.set("P_LengthPPQ", 64.0f);

    auto root = std::make_shared<Block::cContainer>(rig.info("Root", "cContainer", "in,2,out,2", ""));
    root->addBlock("player", rig.fBlock);
    root->addBlock("fm", rig.fFactory.create(rig.info("Root/fm", "cMidiFilterMap",
                                                       PevrelTest::sDrumStrokeTable::csv(72), "Fm_")));
    root->addBlock("kt", rig.fFactory.create(rig.info("Root/kt", "cMidiTrig", "", "Kt_")));
    root->addBlock("nc", rig.fFactory.create(rig.info("Root/nc", "cMidiNoteCount", "", "Nc_")));
    root->connect("player.outMidi", "fm.inMidi");
    root->connect("fm.outMidi", "kt.inMidi");
    root->connect("kt.outMidi", "nc.inMidi");
    root->connect("nc.outMidi", "outMidi");
    char key[32];
    for (int note = 0; note < 128; ++note)
    {
        std::snprintf(key, sizeof(key), "Fm_MAP_KeyMap_%03d", note);
        rig.set(key, static_cast<float>(1 + note % 71));
    }
    Block::cKeyTrigRecord record;
    record.fKey = 31; // the master note of note 30
    record.fNotes[0] = 60;
    record.fNotes[1] = 61;
    rig.fStore->setString(rig.fStore->nameToId("Kt_KeyTrigInjected0"), reinterpret_cast<const char*>(&record),
                          sizeof(record));
    root->prepare(static_cast<float>(kRate));
    rig.fDrive->buildTickList();
    auto ports = root->getPortManager();
    Block::iProcessor& out = *ports->getPortProcessor(ports->findPort("outMidi"));
    for (int b = 0; b < 50; ++b)
        rig.batch();
    int64_t played = 0;
    int64_t delivered = 0;
    for (auto _ : ioState)
    {
        rig.fStore->sendNotifications(rig.fFirst);
        played += rig.batch();
        Block::cMidiEventBatch batch;
        batch.fTick = rig.fTick;
        out.processMidi(Block::kFirstOutputPortId, batch);
        delivered += batch.fCount;
        benchmark::DoNotOptimize(batch.fEvents);
    }
    ioState.counters["events_played_per_batch"] = static_cast<double>(played) / ioState.iterations();
    ioState.counters["events_out_per_batch"] = static_cast<double>(delivered) / ioState.iterations();
    ioState.SetItemsProcessed(played);
}

} // namespace

BENCHMARK(BM_PlayerChain20Events_Pevrel);
BENCHMARK(BM_PlayerBatch_Pevrel)->Arg(120)->Arg(5000)->Arg(100000);
BENCHMARK(BM_PlayerBatch_JuceSequence)->Arg(120)->Arg(5000)->Arg(100000);
BENCHMARK(BM_PlayerBatch_JuceKeepsPlace)->Arg(120)->Arg(5000)->Arg(100000);
BENCHMARK(BM_PlayerReloadBatch_Pevrel)->Arg(120)->Arg(100000)->UseManualTime();
