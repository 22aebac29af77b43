// Engine overhead per host block with a pass-through graph (the input block
// feeding a unity gain in a published root), stereo at 48 kHz, with the audio
// script's `process` defined and not, and with a silent input, where the
// silence test of the input reads every frame of every channel and the graph
// sleeps, so the engine's own work is most of what is timed. "realtime_x" is how many seconds of
// audio one second of processing handles; its inverse is the fraction of
// real time the engine takes.
//
// The silence test of one stereo input batch on its own (ns per batch): the
// engine's every-frame test beside a baseline that reads every fourth frame
// only, as the engine once did (it missed clicks and tones between). Silent
// batches are the worst case: every frame of both channels is read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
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
    const bool silentInput = state.range(2) != 0;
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
    for (int i = 0; i < frames && !silentInput; ++i)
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

/// One stereo batch: silent, or with a single click at frame 60 of the second
/// channel, the last sample that both tests read.
void makeSilenceTestBatch(Block::cAudioBatchBuffer& oBatch, bool iClick)
{
    oBatch.setChannelCount(2);
    oBatch.clear();
    if (iClick)
        oBatch.channel(1)[Block::kBatchFrames - 4] = 0.5f;
}

void BM_SilenceTest_Pevrel(benchmark::State& state)
{
    Block::cAudioBatchBuffer batch;
    makeSilenceTestBatch(batch, state.range(0) != 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(batch.channel(0));
        benchmark::DoNotOptimize(isInputAudible(batch, 2));
    }
}

void BM_SilenceTest_EveryFourthFrameBaseline(benchmark::State& state)
{
    Block::cAudioBatchBuffer batch;
    makeSilenceTestBatch(batch, state.range(0) != 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(batch.channel(0));
        bool audible = false;
        for (int c = 0; c < 2 && !audible; ++c)
        {
            const float* samples = batch.channel(c);
            for (int k = 0; k < Block::kBatchFrames; k += 4)
                if (samples[k] != 0.0f && std::fabs(samples[k]) > kSilenceThreshold)
                {
                    audible = true;
                    break;
                }
        }
        benchmark::DoNotOptimize(audible);
    }
}

/// One stereo batch of a tone; with iBad, a NaN at frame 60 of the second
/// channel, the last sample that both tests read.
void makeOutputTestBatch(Block::cAudioBatchBuffer& oBatch, bool iBad)
{
    oBatch.setChannelCount(2);
    oBatch.clear();
    oBatch.setGain(1.0f);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < Block::kBatchFrames; ++k)
            oBatch.channel(c)[k] = 0.5f * std::sin(0.05f * static_cast<float>(k + 7 * c));
    if (iBad)
        oBatch.channel(1)[Block::kBatchFrames - 4] = std::numeric_limits<float>::quiet_NaN();
}

void BM_OutputFiniteTest_Pevrel(benchmark::State& state)
{
    Block::cAudioBatchBuffer batch;
    makeOutputTestBatch(batch, state.range(0) != 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(batch.channel(0));
        benchmark::DoNotOptimize(isBatchFinite(batch, 2));
    }
}

void BM_OutputFiniteTest_IsFiniteBaseline(benchmark::State& state)
{
    Block::cAudioBatchBuffer batch;
    makeOutputTestBatch(batch, state.range(0) != 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(batch.channel(0));
        bool finite = true;
        for (int c = 0; c < 2 && finite; ++c)
        {
            const float* samples = batch.channel(c);
            for (int k = 0; k < Block::kBatchFrames; ++k)
                if (!std::isfinite(samples[k]))
                {
                    finite = false;
                    break;
                }
        }
        benchmark::DoNotOptimize(finite);
    }
}

} // namespace

BENCHMARK(BM_OutputFiniteTest_Pevrel)->ArgName("nan")->Arg(0)->Arg(1);
BENCHMARK(BM_OutputFiniteTest_IsFiniteBaseline)->ArgName("nan")->Arg(0)->Arg(1);
BENCHMARK(BM_SilenceTest_Pevrel)->ArgName("click")->Arg(0)->Arg(1);
BENCHMARK(BM_SilenceTest_EveryFourthFrameBaseline)->ArgName("click")->Arg(0)->Arg(1);

BENCHMARK(BM_EngineProcess)
    ->ArgNames({"frames", "script_process", "silent_input"})
    ->ArgsProduct({{1, 32, 64, 512, 4096}, {0, 1}, {0}})
    ->ArgsProduct({{64, 512, 4096}, {0}, {1}});
