// Engine overhead per host block with a pass-through graph (the input block
// feeding a unity gain in a published root), stereo at 48 kHz, with the audio
// script's `process` defined and not. "realtime_x" is how many seconds of
// audio one second of processing handles; its inverse is the fraction of
// real time the engine takes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/PublishedRoots.h"
#include "LogUtils/Trace.h"

namespace {

/// "AudioBoot.lua" from memory.
class cMemoryResources : public iAudioEngineResources
{
public:
    explicit cMemoryResources(std::string iBoot) : fBoot(std::move(iBoot)) {}
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool) override
    {
        return iDomain == "app" && iPath == "AudioBoot.lua";
    }
    void getTextResource(const std::string&, const std::string&, bool, std::string& oText) override { oText = fBoot; }
    std::string getFullPath(const std::string&, const std::string& iPath, bool) override { return "mem:" + iPath; }
    std::shared_ptr<iPevrelGlobals> getGlobals() override { return nullptr; }

private:
    std::string fBoot;
};

void BM_EngineProcess(benchmark::State& state)
{
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    setTraceEnabled(false);

    const int frames = static_cast<int>(state.range(0));
    const bool withProcess = state.range(1) != 0;
    const char* boot = withProcess ? "n = 0\nfunction process() n = n + 1 end\n" : "n = 0\n";

    Model::tStorePtr model = Model::createStore(2000);
    Model::tObserverHandlePtr first = model->createObserverHandle(nullptr, false);
    Model::tObserverHandlePtr second = model->createObserverHandle(nullptr, false);
    auto drive = std::make_shared<Block::cDriveManager>();
    auto engine = AudioEngine_createInstance(std::make_shared<cMemoryResources>(boot));
    engine->init(model, first, second, drive);

    std::shared_ptr<Block::iBlock> root = createRootContainer(*engine->getBlockFactory(), model);
    Block::cConstructInfo info;
    info.fPath = "Root/gain";
    info.fClassName = "cGain";
    info.fModel = model;
    info.fFirstObserverHandle = first;
    info.fSecondObserverHandle = second;
    info.fParamPrefix = "G_";
    info.fDriveManager = drive;
    root->asConstruct()->addBlock("gain", engine->getBlockFactory()->create(info));
    root->asConstruct()->connect("inAudio", "gain.in");
    root->asConstruct()->connect("gain.out", "outAudio");
    cPublishedRoot slot(root);
    slot.publish(*model);
    engine->prepare(2, 2, 48000.0f, frames);

    std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        left[static_cast<std::size_t>(i)] = 0.25f * static_cast<float>((i % 97) - 48) / 48.0f;
        right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
    }
    float* buffers[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        engine->process(frames, buffers, 2, 2, 0, nullptr);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
    engine.reset();
    TraceDetail::setTraceConsole(nullptr);
}

} // namespace

BENCHMARK(BM_EngineProcess)
    ->ArgNames({"frames", "script_process"})
    ->ArgsProduct({{1, 32, 64, 512, 4096}, {0, 1}});
