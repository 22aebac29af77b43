// Time per root swap round trip on the message and preparing threads: a root
// holding inAudio -> gain -> outAudio is built, offered to a swap record and
// published, the engine adopts it at a prepare (connecting "AudioIn",
// raising "AudioRootPtrCount") and the record completes, releasing the root
// used before. Baseline: building the same root and preparing the engine
// without a swap, so the difference is the protocol's own cost.
#include <benchmark/benchmark.h>

#include "Audio/AudioEngine.h"
#include "BlockSystem/DriveManager.h"
#include "GUI/GUIRootSwap.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

#include <memory>

namespace {

struct sEngine
{
    sEngine()
    {
        setTraceEnabled(false);
        fModel = Model::createStore(4000);
        fEngine = AudioEngine_createInstance(nullptr);
        fFirst = fModel->createObserverHandle(nullptr, false);
        fSecond = fModel->createObserverHandle(nullptr, false);
        fEngine->init(fModel, fFirst, fSecond, std::make_shared<Block::cDriveManager>());
        fRecord.fPointerId = fModel->nameToId("AudioRootPtr");
    }
    std::shared_ptr<Block::iBlock> makeRoot()
    {
        Block::cBlockFactory& factory = *fEngine->getBlockFactory();
        std::shared_ptr<Block::iBlock> root = createRootContainer(factory, fModel);
        Block::cConstructInfo info;
        info.fPath = "Root/gain";
        info.fClassName = "cGain";
        info.fModel = fModel;
        info.fFirstObserverHandle = fFirst;
        info.fSecondObserverHandle = fSecond;
        info.fParamPrefix = "G_";
        root->asConstruct()->addBlock("gain", factory.create(info));
        root->asConstruct()->connect("inAudio", "gain.in");
        root->asConstruct()->connect("gain.out", "outAudio");
        return root;
    }
    Model::tStorePtr fModel;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
    std::unique_ptr<cPevrelAudioEngine> fEngine;
    sRootSwapRecord fRecord;
};

void BM_RootSwapRoundTrip_Pevrel(benchmark::State& ioState)
{
    sEngine engine;
    for (auto _ : ioState)
    {
        offerRoot(engine.fRecord, engine.makeRoot(), *engine.fModel);
        engine.fEngine->prepare(2, 2, 48000.0f, 64);
        completeRootSwap(engine.fRecord, *engine.fModel);
    }
}
BENCHMARK(BM_RootSwapRoundTrip_Pevrel);

void BM_RootBuildAndPrepare_Baseline(benchmark::State& ioState)
{
    sEngine engine;
    for (auto _ : ioState)
    {
        std::shared_ptr<Block::iBlock> root = engine.makeRoot();
        engine.fEngine->prepare(2, 2, 48000.0f, 64);
        benchmark::DoNotOptimize(root.get());
    }
}
BENCHMARK(BM_RootBuildAndPrepare_Baseline);

} // namespace
