// ns per event (items/s) of the scripted MIDI processor: a test source feeds
// it 120 events per batch and the block is pulled once per batch, so each
// event is one protected call of the script's "process" and whatever
// cpp:proc("pushMidiEvent", ...) calls it makes. Scripts: an empty process
// (the cost of the call alone), a pass-through, a doubling, and a
// pass-through that keeps a table of notes and builds a string per event
// (work for the collector, inside the block's arena). No JUCE counterpart.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../tests/audio/BlockSystem/TestBlocks.h"
#include "Audio/LuaMidiProcessor.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

namespace {

using PlugWrap::cMidiEvent;

constexpr int kEvents = 120;

void runScript(benchmark::State& ioState, const char* iScript)
{
    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    Model::tStorePtr store = Model::createStore(4000);
    auto first = store->createObserverHandle(nullptr, false);
    auto second = store->createObserverHandle(nullptr, false);
    Block::cBlockFactory factory;
    Block::registerScriptedMidiBlocks(factory);
    auto make = [&](const std::string& iName, const std::string& iClassName, const std::string& iArguments) {
        Block::cConstructInfo i = BlockTest::makeInfo("Root/" + iName, iClassName, iArguments);
        i.fModel = store;
        i.fFirstObserverHandle = first;
        i.fSecondObserverHandle = second;
        return i;
    };
    auto root = BlockTest::makeRoot();
    auto source = std::make_shared<BlockTest::cTestMidiSource>(make("src", "cBench", ""));
    root->addBlock("src", source);
    auto block = factory.create(make("b", "cLuaMidiProcessor", iScript));
    root->addBlock("b", block);
    root->connect("src.outMidi", "b.inMidi");
    root->prepare(48000.0f);
    std::vector<cMidiEvent> events;
    for (int i = 0; i < kEvents; ++i)
        events.push_back({i / 2, static_cast<uint8_t>(i % 2 ? 0x80 : 0x90), static_cast<uint8_t>(36 + i % 48),
                          static_cast<uint8_t>(i % 2 ? 0 : 100), 0});
    int tick = 0;
    auto runOne = [&] {
        store->sendNotifications(first);
        source->fEvents = events;
        source->wake(Block::kFirstOutputPortId, tick);
        Block::cMidiEventBatch out;
        out.fTick = tick;
        block->processMidi(Block::kFirstOutputPortId, out);
        benchmark::DoNotOptimize(out.fEvents);
        tick = (tick + Block::kBatchFrames) & 0xFFFFFF;
    };
    for (int b = 0; b < 32; ++b)
        runOne();
    for (auto _ : ioState)
        runOne();
    ioState.SetItemsProcessed(ioState.iterations() * kEvents);
    TraceDetail::setTraceConsole(nullptr);
}

void BM_LuaMidiEmptyProcess(benchmark::State& ioState)
{
    runScript(ioState, "function process() end");
}
BENCHMARK(BM_LuaMidiEmptyProcess);

void BM_LuaMidiPassThrough(benchmark::State& ioState)
{
    runScript(ioState, R"(function process(t, s, d1, d2, x) cpp:proc("pushMidiEvent", t, s, d1, d2, x) end)");
}
BENCHMARK(BM_LuaMidiPassThrough);

void BM_LuaMidiDoubling(benchmark::State& ioState)
{
    runScript(ioState, R"(function process(t, s, d1, d2, x)
                            cpp:proc("pushMidiEvent", t, s, d1, d2, x)
                            cpp:proc("pushMidiEvent", t, s, d1 + 12, d2, x)
                          end)");
}
BENCHMARK(BM_LuaMidiDoubling);

void BM_LuaMidiTableAndStrings(benchmark::State& ioState)
{
    runScript(ioState, R"(held = {}
                          function process(t, s, d1, d2, x)
                            held[d1] = s .. ":" .. d2
                            cpp:proc("pushMidiEvent", t, s, d1, d2, x)
                          end)");
}
BENCHMARK(BM_LuaMidiTableAndStrings);

} // namespace
