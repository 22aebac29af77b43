// The idle heartbeat and the history graph. Units: one idle pass of the
// window over a product of our own whose "idle" hook does nothing, with
// nothing changed (the whole pass: model steps, observer drains, hook, end of
// the event); one pass of the model steps alone (cGUIIdle::tick) with nothing
// changed, with one new trace line per pass (nine texts copied), and while
// recording eight scratch-pad events per pass (the take restarts every 1000
// passes so it stays a realistic length); one 1017 history graph of 500
// columns, mirrored envelope (style 0) and line graph (style 8).
#include <benchmark/benchmark.h>

#include "../../support/BenchProductTree.h"
#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "GUI/GUIDataDisplay.h"
#include "GUI/GUIIdle.h"
#include "GUI/LuaGGUIWindow.h"
#include "Instance/BigDebugTrace.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Render/Canvas.h"
#include "System/Alert.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

class cIdleProduct
{
public:
    cIdleProduct()
    {
        setAlertPresenter(std::make_shared<HeadlessAlertPresenter>());
        std::ofstream(fTree.app() / "GUIBoot.lua") << "ticks = 0\nfunction idle() ticks = ticks + 1 end\n";
        fTree.start();
    }
    ~cIdleProduct() { setAlertPresenter(nullptr); }

    PevrelBench::cProductTree fTree;
};

void BM_WindowIdleQuiet(benchmark::State& ioState)
{
    static cIdleProduct product;
    const Model::tStorePtr store = Model::createStore(4000);
    cLuaGGUIWindow window(nullptr, store, store->createObserverHandle(nullptr, false),
                          store->createObserverHandle(nullptr, false), nullptr);
    if (!window.hasBooted())
        ioState.SkipWithError("GUIBoot.lua did not run");
    for (auto _ : ioState)
        window.idle();
}
BENCHMARK(BM_WindowIdleQuiet)->Unit(benchmark::kMicrosecond);

/// A store with the trace texts, so that lines traced by earlier benchmarks
/// (the ring is process-wide) find their objects.
Model::tStorePtr makeIdleStore()
{
    const Model::tStorePtr store = Model::createStore(200);
    for (int i = 1; i <= cGUIIdle::kTraceTexts; ++i)
        store->create(("traceText" + std::to_string(i)).c_str(), Model::kTypeString);
    return store;
}

void BM_IdleStepsQuiet(benchmark::State& ioState)
{
    const Model::tStorePtr store = makeIdleStore();
    cGUIIdle idle(store);
    idle.tick();
    for (auto _ : ioState)
        idle.tick();
}
BENCHMARK(BM_IdleStepsQuiet)->Unit(benchmark::kMicrosecond);

void BM_IdleStepsTraceRingMoving(benchmark::State& ioState)
{
    const Model::tStorePtr store = makeIdleStore();
    cGUIIdle idle(store);
    const std::string line(120, 'x');
    for (auto _ : ioState)
    {
        bigDebugTraceSink(line.c_str(), 0);
        idle.tick();
    }
}
BENCHMARK(BM_IdleStepsTraceRingMoving)->Unit(benchmark::kMicrosecond);

void BM_IdleStepsRecording(benchmark::State& ioState)
{
    const Model::tStorePtr store = makeIdleStore();
    cGUIIdle idle(store);
    const int32_t recording = store->nameToId("RecordingMidi");
    const std::shared_ptr<Model::iMidiScratchPad> pad = store->getMidiScratchPad();
    int64_t pass = 0;
    for (auto _ : ioState)
    {
        if (pass++ % 1000 == 0)
        {
            store->setFloat(recording, 0.0f);
            idle.tick();
            store->setFloat(recording, 1.0f);
        }
        for (int i = 0; i < 8; ++i)
            pad->push({120, static_cast<uint8_t>(i % 2 == 0 ? 0x90 : 0x80), 36, 100, 0});
        idle.tick();
    }
}
BENCHMARK(BM_IdleStepsRecording)->Unit(benchmark::kMicrosecond);

void BM_HistoryGraph500(benchmark::State& ioState)
{
    const int32_t style = static_cast<int32_t>(ioState.range(0));
    const Model::tStorePtr store = Model::createStore(1200);
    Block::cAudioVizHistory ring;
    ring.init(store, "Graph", 500, 0.0f, true);
    for (int32_t i = 0; i < 500; ++i)
        store->setFloat(ring.getSlotIds()[static_cast<std::size_t>(i)], std::fabs(std::sin(i * 0.05f)));
    const float ringId = static_cast<float>(store->nameToId("GraphConf"));
    sdCanvas canvas;
    canvas.create(520, 200);
    canvas.setClipRect(0, 0, 520, 200);
    const float operands[18] = {10, 10, 500, 180, 0x40A0FF, 0.9f, ringId, ringId, static_cast<float>(style),
                                0xFF8040, -1, -1, 0, -40, 0.5f, 2, 0, -1};
    std::unique_ptr<sdFont> noFont;
    for (auto _ : ioState)
        drawDataDisplay(1017, operands, canvas, *store, noFont);
}
BENCHMARK(BM_HistoryGraph500)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace
