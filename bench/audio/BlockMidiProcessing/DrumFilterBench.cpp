// The drum note-mapping filter on the audio path. "ns per event" for
// filterEvent on mapped notes (velocity curve, global range, modifier and the
// position stage) and on hi-hat pedal controllers while the pedal history is
// full (every sample of the 130 ms window a change: the worst case of the
// window's bookkeeping); then ns per batch of a chain of MIDI blocks, made by
// factory name (source -> "cMidiFilterMap" -> "cMidiTrig" -> "cMidiNoteCount")
// at 20 events per batch, beside juce::MidiBuffer adding and iterating the
// same 20 events. The JUCE column only stores and walks the events: it is the
// floor of passing MIDI along, not like for like with a chain that maps it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../tests/audio/BlockSystem/TestBlocks.h"
#include "../../../tests/support/DrumStrokeTable.h"
#include "BlockMidiProcessing/MidiBlocks.h"
#include "BlockMidiProcessing/MidiRows.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "DrumMapping/DrumNoteFilter.h"
#include "Model/Store.h"
#include "StringUtils/TextTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace {

using BlockTest::midi;
using PevrelTest::sDrumStrokeTable;
using PlugWrap::cMidiEvent;
using tFilter = cKWMidiFilterEdrummingandCustomMapping;

constexpr int kEventsPerBatch = 20;

/// A filter configured like a kit: 72 stroke types, every note mapped,
/// shaped velocities, compensated positions.
struct cKitFilter
{
    Model::tStorePtr fStore = Model::createStore(2000);
    pKWMidiFilterEdrummingandCustomMapping fHolder{fStore, "B_"};

    cKitFilter()
    {
        const std::string text = sDrumStrokeTable::csv(72);
        filter().configureFromTable(cTextTable(text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n'));
        for (int i = 0; i < filter().getNumMapParams(); ++i)
            filter().setMapParam(i, filter().getMapParamInitialValue(i));
        for (int note = 0; note < 128; ++note)
            filter().setMapParam(tFilter::kParamKeyMap + note, static_cast<float>(1 + note % 71));
        filter().setMapParam(tFilter::kParamSampleRate, 48000.0f);
        filter().setMapParam(tFilter::kParamGlobalVelLo, 0.1f);
        filter().setMapParam(tFilter::kParamPosSnare + 4, 0.8f);
        filter().setMapParam(tFilter::kParamSlotTransform + 1, 0.6f);
        filter().setMapParam(tFilter::kParamChickSensitivity, 0.5f);
        for (int stroke = 0; stroke < 72; ++stroke)
            filter().setMapParam(tFilter::kParamVelModifier + stroke, 0.6f);
    }
    tFilter& filter() { return fHolder.get(); }
};

void BM_FilterEvent_Note(benchmark::State& ioState)
{
    cKitFilter kit;
    tFilter& filter = kit.filter();
    int note = 0;
    filter.beginBlock(64);
    for (auto _ : ioState)
    {
        cMidiEvent e = midi(note & 63, 0x90, note & 127, 1 + (note % 127));
        bool generated = false;
        benchmark::DoNotOptimize(filter.filterEvent(e, generated, true));
        benchmark::DoNotOptimize(e);
        ++note;
    }
    filter.endBlock();
    ioState.SetItemsProcessed(ioState.iterations());
}
BENCHMARK(BM_FilterEvent_Note);

void BM_FilterEvent_HihatFullHistory(benchmark::State& ioState)
{
    cKitFilter kit;
    tFilter& filter = kit.filter();
    // One pedal change every sample: the window holds one entry per sample.
    int value = 0;
    auto oneBlock = [&] {
        filter.beginBlock(64);
        for (int t = 0; t < 64; ++t)
        {
            cMidiEvent e = midi(t, 0xB0, 4, (value++ * 37) & 127);
            bool generated = false;
            benchmark::DoNotOptimize(filter.filterEvent(e, generated, true));
        }
        filter.endBlock();
    };
    for (int b = 0; b < 200; ++b)
        oneBlock();
    for (auto _ : ioState)
        oneBlock();
    ioState.counters["history_entries"] = filter.getPedalHistory().getEntryCount();
    ioState.SetItemsProcessed(ioState.iterations() * 64);
}
BENCHMARK(BM_FilterEvent_HihatFullHistory);

std::vector<cMidiEvent> batchEvents()
{
    std::vector<cMidiEvent> events;
    for (int i = 0; i < kEventsPerBatch; ++i)
        events.push_back(i % 5 == 4 ? midi(i * 3, 0xB0, 4, (i * 29) & 127) : midi(i * 3, 0x90, 30 + i, 40 + i));
    return events;
}

void BM_MidiChain20Events_Pevrel(benchmark::State& ioState)
{
    Model::tStorePtr store = Model::createStore(4000);
    auto first = store->createObserverHandle(nullptr, false);
    Block::cBlockFactory factory;
    Block::registerMidiBlocks(factory);
    auto make = [&](const std::string& iName, const std::string& iClass, const std::string& iArguments,
                    const std::string& iPrefix) {
        Block::cConstructInfo i = BlockTest::makeInfo("Root/" + iName, iClass, iArguments);
        i.fParamPrefix = iPrefix;
        i.fModel = store;
        i.fFirstObserverHandle = first;
        i.fSecondObserverHandle = store->createObserverHandle(nullptr, false);
        return i;
    };
    auto root = BlockTest::makeRoot();
    auto source = std::make_shared<BlockTest::cTestMidiSource>(make("src", "cBench", "", ""));
    source->fEvents = batchEvents();
    root->addBlock("src", source);
    root->addBlock("fm", factory.create(make("fm", "cMidiFilterMap", sDrumStrokeTable::csv(72), "Fm_")));
    root->addBlock("kt", factory.create(make("kt", "cMidiTrig", "", "Kt_")));
    root->addBlock("nc", factory.create(make("nc", "cMidiNoteCount", "", "Nc_")));
    root->connect("src.outMidi", "fm.inMidi");
    root->connect("fm.outMidi", "kt.inMidi");
    root->connect("kt.outMidi", "nc.inMidi");
    root->connect("nc.outMidi", "outMidi");
    for (int note = 0; note < 128; ++note)
    {
        char key[32];
        std::snprintf(key, sizeof(key), "Fm_MAP_KeyMap_%03d", note);
        store->setFloat(store->nameToId(key), static_cast<float>(1 + note % 71));
    }
    Block::cKeyTrigRecord record;
    record.fKey = 31; // the master note of input note 30
    record.fNotes[0] = 60;
    record.fNotes[1] = 61;
    store->setString(store->nameToId("Kt_KeyTrigInjected0"), reinterpret_cast<const char*>(&record), sizeof(record));
    root->prepare(48000.0f);
    auto ports = root->getPortManager();
    Block::iProcessor& out = *ports->getPortProcessor(ports->findPort("outMidi"));
    int tick = 0;
    int64_t delivered = 0;
    for (auto _ : ioState)
    {
        store->sendNotifications(first);
        source->wake(Block::kFirstOutputPortId, tick);
        Block::cMidiEventBatch batch;
        batch.fTick = tick;
        out.processMidi(Block::kFirstOutputPortId, batch);
        delivered += batch.fCount;
        benchmark::DoNotOptimize(batch.fEvents);
        tick = (tick + Block::kBatchFrames) & 0xFFFFFF;
    }
    ioState.counters["events_out_per_batch"] =
        static_cast<double>(delivered) / static_cast<double>(ioState.iterations());
    ioState.SetItemsProcessed(ioState.iterations() * kEventsPerBatch);
}
BENCHMARK(BM_MidiChain20Events_Pevrel);

void BM_MidiChain20Events_JuceMidiBuffer(benchmark::State& ioState)
{
    const std::vector<cMidiEvent> events = batchEvents();
    juce::MidiBuffer buffer;
    buffer.ensureSize(kEventsPerBatch * 16);
    for (auto _ : ioState)
    {
        buffer.clear();
        for (const cMidiEvent& e : events)
            buffer.addEvent(juce::MidiMessage(e.fStatus, e.fData1, e.fData2), e.fTime);
        int sum = 0;
        for (const auto metadata : buffer)
            sum += metadata.getMessage().getRawData()[1] + metadata.samplePosition;
        benchmark::DoNotOptimize(sum);
    }
    ioState.SetItemsProcessed(ioState.iterations() * kEventsPerBatch);
}
BENCHMARK(BM_MidiChain20Events_JuceMidiBuffer);

} // namespace
