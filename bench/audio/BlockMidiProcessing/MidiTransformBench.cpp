// ns per event (items/s) of the chord transform, the MIDI tool, the
// cross-modulation source and the sustain resolver, each made by factory name
// behind a test source and pulled once per batch with 120 events (note-ons,
// note-offs, controllers and a pedal); the chord transform also hears a held
// C major chord on its chord input. No JUCE counterpart: these blocks have none.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../tests/audio/BlockSystem/TestBlocks.h"
#include "BlockMidiProcessing/MidiBlocks.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

namespace {

using PlugWrap::cMidiEvent;

// A multiple of six, so a batch holds 20 full rounds of the event pattern; at two events per frame
// the last one falls on frame 59, inside a 64-frame batch.
constexpr int kEvents = 120;

// Events come out in time order. The factor 7 shares no divisor with 48, so the keys step through
// all of 36 to 83 before one repeats, and iBatch shifts the pattern by a semitone per batch.
std::vector<cMidiEvent> transformBatchEvents(int iBatch)
{
    std::vector<cMidiEvent> events;
    for (int i = 0; i < kEvents; ++i)
    {
        const uint8_t note = static_cast<uint8_t>(36 + (i * 7 + iBatch) % 48);
        const int time = i / 2;
        switch (i % 6)
        {
        // Velocity starts at 20, as a note-on with velocity 0 would count as a note-off.
        case 0:
        case 1: events.push_back({time, 0x90, note, static_cast<uint8_t>(20 + i % 100), 0}); break;
        // Adding 41 is stepping back 7 modulo 48, so the key is that of event i - 1. In batch 0,
        // event 2 gives 36 + 55 % 48 = 43, the note event 1 switched on; event 3 gives 50, which
        // no note-on of this batch plays.
        case 2:
        case 3: events.push_back({time, 0x80, static_cast<uint8_t>(36 + (i * 7 + iBatch + 41) % 48), 0, 0}); break;
        case 4: events.push_back({time, 0xB0, 1, static_cast<uint8_t>(i), 0}); break;
        // The pedal keeps one value through a batch and flips in the next.
        default: events.push_back({time, 0xB0, 64, static_cast<uint8_t>(iBatch % 2 ? 127 : 0), 0}); break;
        }
    }
    return events;
}

void runBlock(benchmark::State& ioState, const char* iClass, const std::vector<std::pair<std::string, float>>& iSettings)
{
    // Declared first so that it outlives the blocks and the store; the global pointer to it is
    // reset before it goes out of scope.
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    Model::tStorePtr store = Model::createStore(8000);
    auto first = store->createObserverHandle(nullptr, false);
    auto second = store->createObserverHandle(nullptr, false);
    Block::cBlockFactory factory;
    Block::registerMidiBlocks(factory);
    auto make = [&](const std::string& iName, const std::string& iClassName) {
        Block::cConstructInfo i = BlockTest::makeInfo("Root/" + iName, iClassName, "");
        i.fParamPrefix = "B_";
        i.fModel = store;
        i.fFirstObserverHandle = first;
        i.fSecondObserverHandle = second;
        return i;
    };
    auto root = BlockTest::makeRoot();
    auto source = std::make_shared<BlockTest::cTestMidiSource>(make("src", "cBench"));
    auto chord = std::make_shared<BlockTest::cTestMidiSource>(make("chord", "cBench"));
    root->addBlock("src", source);
    root->addBlock("chord", chord);
    auto block = factory.create(make("b", iClass));
    root->addBlock("b", block);
    root->connect("src.outMidi", "b.inMidi");
    if (std::string(iClass) == "cMidiChordTransform")
        root->connect("chord.outMidi", "b.inMidiChord");
    for (const auto& [key, value] : iSettings)
        store->setFloat(store->nameToId(key.c_str()), value);
    root->prepare(48000.0f);
    // Built ahead so that only copying the events is timed. An even count keeps the pedal
    // alternating when the batches start over.
    std::vector<std::vector<cMidiEvent>> batches;
    for (int b = 0; b < 16; ++b)
        batches.push_back(transformBatchEvents(b));
    const int32_t globalTime = store->nameToId("GlobalTime");
    int tick = 0;
    int batch = 0;
    auto runOne = [&] {
        store->sendNotifications(second);
        store->sendNotifications(first);
        source->fEvents = batches[static_cast<std::size_t>(batch++ % 16)];
        source->wake(Block::kFirstOutputPortId, tick);
        // The index above has already incremented the counter, so this is the first call. The
        // chord gets no note-offs later and stays held.
        if (batch == 1)
        {
            chord->fEvents = {{0, 0x90, 48, 100, 0}, {0, 0x90, 52, 100, 0}, {0, 0x90, 55, 100, 0}};
            chord->wake(Block::kFirstOutputPortId, tick);
        }
        else
            chord->fEvents.clear();
        if (globalTime >= 0)
            store->setFloat(globalTime, static_cast<float>(batch) * 0.01f);
        Block::cMidiEventBatch out;
        out.fTick = tick;
        block->processMidi(Block::kFirstOutputPortId, out);
        benchmark::DoNotOptimize(out.fEvents);
        tick = (tick + Block::kBatchFrames) & 0xFFFFFF;
    };
    // Two rounds of the 16 batches keep the chord's note-ons and the first notifications out of
    // the timing.
    for (int b = 0; b < 32; ++b)
        runOne();
    for (auto _ : ioState)
        runOne();
    // Counts events fed in, not events the block emits.
    ioState.SetItemsProcessed(ioState.iterations() * kEvents);
    TraceDetail::setTraceConsole(nullptr);
}

void BM_ChordTransformSnap(benchmark::State& ioState)
{
    runBlock(ioState, "cMidiChordTransform", {{"B_Mode_1", 6.0f}});
}
BENCHMARK(BM_ChordTransformSnap);

// Same block and input as BM_ChordTransformSnap, so the two rates differ by the settings alone.
void BM_ChordTransformArpeggio(benchmark::State& ioState)
{
    runBlock(ioState, "cMidiChordTransform", {{"B_Mode_1", 1.0f}, {"B_NumOctaves_1", 3.0f}});
}
BENCHMARK(BM_ChordTransformArpeggio);

void BM_MidiTool(benchmark::State& ioState)
{
    runBlock(ioState, "cMidiTool", {{"B_Transpose", 3.0f}, {"B_CCNumberToParam", 1.0f}, {"B_ChannelMatrix01", 2.0f}});
}
BENCHMARK(BM_MidiTool);

void BM_MidiXMod(benchmark::State& ioState)
{
    // This key lacks the "B_" prefix given to the block.
    runBlock(ioState, "cMidiXMod", {{"GlobalVelocityResponse", 0.3f}});
}
BENCHMARK(BM_MidiXMod);

void BM_MidiSustain(benchmark::State& ioState)
{
    runBlock(ioState, "cMidiSustain", {});
}
BENCHMARK(BM_MidiSustain);

} // namespace
