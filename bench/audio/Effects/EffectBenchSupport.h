#pragma once
// What the effect block benchmarks share: per-batch timing with mean and
// 99th percentile counters, a noise-like two-channel test signal, one block
// made by the factory in a model of its own and driven as the engine drives
// it (never by a bare processFilter, which skips its switch and the glides
// of its settings), and the runners that time a block or a juce::dsp
// processor one 64-frame batch at a time (manual time, after a warm-up that
// is not the steady state). A block at its worst settings that passes its
// batch through untouched stops the run, so the smoke run fails on it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../support/BatchTimes.h"
#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "BlockSystem/DriveManager.h"
#include "Effects/EffectBlocks.h"
#include "Model/Store.h"

#include <juce_dsp/juce_dsp.h>

namespace EffectBench {

constexpr int kFrames = Block::kBatchFrames;
constexpr int kChannels = 2;
/// Batches run before timing: first-touch page faults, line set-up and the
/// smoothers' first ramps are not the steady state.
constexpr int kWarmUpBatches = 2000;
inline constexpr double kRates[] = {44100.0, 48000.0, 96000.0};

using PevrelBench::cBatchTimes;

/// Two channels of noise-like test signal, a new stretch for every batch.
class cSignal
{
public:
    cSignal() : fSource(1 << 15)
    {
        for (std::size_t i = 0; i < fSource.size(); ++i)
        {
            const double n = static_cast<double>(i);
            const double noise = std::sin(n * 12.9898) * 43758.5453;
            fSource[i] = static_cast<float>(0.4 * std::sin(0.013 * n) + 0.3 * (noise - std::floor(noise) - 0.5));
        }
    }
    void fill(float* const* oChannels)
    {
        for (int c = 0; c < kChannels; ++c)
            std::copy_n(fSource.data() + fOffset + c * 7, kFrames, oChannels[c]);
        fOffset = (fOffset + kFrames) % static_cast<int>(fSource.size() - 2 * kFrames);
    }

private:
    std::vector<float> fSource;
    int fOffset = 0;
};

using tSettings = std::vector<std::pair<std::string, float>>;

struct sBlockCase
{
    const char* fName;
    const char* fClass;
    const char* fDefaultArguments;
    tSettings fDefaults;
    const char* fWorstArguments;
    tSettings fWorst;
    /// An analyser whose audio passes unchanged by design: its worst case
    /// is not held to change the batch.
    bool fPassesAudio = false;
};

/// Sets a float key, creating it when missing.
inline void setModelFloat(Model::iStore& ioStore, const std::string& iKey, float iValue)
{
    int32_t id = ioStore.nameToId(iKey.c_str());
    if (id == -1)
        id = ioStore.create(iKey.c_str(), Model::kTypeFloat);
    ioStore.setFloat(id, iValue);
}

/// The rig's source: hands out the batch the rig staged, and wakes the
/// block when a sound follows silence, as a source in the graph does.
class cStagedSource : public Block::abcBlock
{
public:
    explicit cStagedSource(const Block::cConstructInfo& iInfo) : abcBlock(iInfo)
    {
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, kChannels);
        fStaged.setChannelCount(kChannels);
    }
    ~cStagedSource() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override
    {
        for (int c = 0; c < kChannels; ++c)
            std::copy_n(fStaged.channel(c), kFrames, ioBatch.channel(c));
        ioBatch.setGain(fStaged.getGain());
    }
    void processMidi(int, Block::cMidiEventBatch&) override {}
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

    /// The next batch: iGain 1 with the samples of channels(), or silence.
    void stage(float iGain, Block::tTick iTick)
    {
        fStaged.setGain(iGain);
        if (iGain != 0.0f)
            wake(0, iTick);
    }
    float* const* channels() { return fStaged.channels(); }
    const float* channel(int iChannel) const { return fStaged.channel(iChannel); }

private:
    Block::cPortConnection* fOutputSlot = nullptr;
    Block::cAudioBatchBuffer fStaged;
};

/// A source and an effect made by the factory in a model of its own, behind
/// a root container as the engine runs them: src -> fx -> "outAudio". Each
/// pull is what the engine does for a batch: deliver the queued changes,
/// tick the driven blocks, pull "outAudio"; so the block follows its switch
/// and glides its settings before its processFilter, as in a host.
class cEngineGraph
{
public:
    cEngineGraph() : fStore(Model::createStore(4000))
    {
        fFirst = fStore->createObserverHandle(nullptr, false);
        fSecond = fStore->createObserverHandle(nullptr, false);
        fDrive = std::make_shared<Block::cDriveManager>();
        Block::registerEffectBlocks(fFactory);
        fRoot = std::dynamic_pointer_cast<Block::cContainer>(
            fFactory.create(info("Root", "cContainer", "in,2,out,2")));
    }
    ~cEngineGraph() { fRoot.reset(); }

    /// Adds the source and the effect of class iClass (settings' keys "B_"),
    /// wired src -> fx -> "outAudio"; returns the effect.
    std::shared_ptr<Block::iBlock> build(const std::shared_ptr<Block::iBlock>& iSource, const std::string& iClass,
                                         const std::string& iArguments)
    {
        fRoot->addBlock("src", iSource);
        auto effect = fFactory.create(info("Root/fx", iClass, iArguments));
        fRoot->addBlock("fx", effect);
        fRoot->connect("src.out", "fx.in");
        fRoot->connect("fx.out", "outAudio");
        return effect;
    }
    /// Sets a float key, creating it when missing.
    void set(const std::string& iKey, float iValue) { setModelFloat(*fStore, iKey, iValue); }
    Model::iStore& store() { return *fStore; }
    void prepare(double iRate)
    {
        fRoot->prepare(static_cast<float>(iRate));
        fDrive->buildTickList();
        auto ports = fRoot->getPortManager();
        fOutPort = ports->getPortProcessor(ports->findPort("outAudio"));
    }
    /// The engine's batch at iTick into ioOut.
    void pull(Block::tTick iTick, Block::cAudioBatchBuffer& ioOut)
    {
        fStore->sendNotifications(fSecond);
        fStore->sendNotifications(fFirst);
        fDrive->tickAll(iTick);
        ioOut.setTick(iTick);
        ioOut.setGain(0.0f);
        fOutPort->process(Block::kFirstOutputPortId, ioOut);
    }

    Block::cConstructInfo info(const std::string& iPath, const std::string& iClass, const std::string& iArguments)
    {
        Block::cConstructInfo i;
        i.fPath = iPath;
        i.fClassName = iClass;
        i.fArguments = iArguments;
        i.fModel = fStore;
        i.fFirstObserverHandle = fFirst;
        i.fSecondObserverHandle = fSecond;
        i.fParamPrefix = "B_";
        i.fDriveManager = fDrive;
        return i;
    }

private:
    Model::tStorePtr fStore;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
    std::shared_ptr<Block::cDriveManager> fDrive;
    Block::cBlockFactory fFactory;
    std::shared_ptr<Block::cContainer> fRoot;
    Block::iProcessor* fOutPort = nullptr;
};

/// One effect block fed the rig's batches through an cEngineGraph, prepared
/// at a rate: its figures are those of the block at its settings, not of a
/// pass-through that never took them.
class cBlockRig
{
public:
    cBlockRig(const char* iClass, const char* iArguments, const tSettings& iSettings, double iRate)
    {
        fSource = std::make_shared<cStagedSource>(fGraph.info("Root/src", "cStagedSource", ""));
        fGraph.build(fSource, iClass, iArguments);
        fGraph.set("GuiWindowIsOpen", 1.0f);
        for (const auto& setting : iSettings)
            fGraph.set("B_" + setting.first, setting.second);
        fGraph.prepare(iRate);
        fBatch.setChannelCount(kChannels);
    }

    void processOne()
    {
        fSignal.fill(fSource->channels());
        run(1.0f);
    }
    const float* output() const { return fBatch.channel(0); }
    /// A batch of iSample(channel, frame since the rig began).
    template <class tSample>
    void processSound(tSample iSample)
    {
        for (int c = 0; c < kChannels; ++c)
            for (int k = 0; k < kFrames; ++k)
                fSource->channels()[c][k] = iSample(c, fTick + k);
        run(1.0f);
    }
    /// A batch that iFill(channels) writes.
    template <class tFill>
    void processFilled(tFill iFill)
    {
        iFill(fSource->channels());
        run(1.0f);
    }
    /// A silent batch, as the engine hands out digital silence; returns
    /// whether the block let it go out silent (its consumer would stop
    /// pulling it then, until a sound wakes it).
    bool processSilence()
    {
        run(0.0f);
        return fBatch.isSilent();
    }
    /// Whether the last batch went out as it came in, sample for sample: a
    /// block that never ran on it.
    bool passedThrough() const
    {
        for (int c = 0; c < kChannels; ++c)
            for (int k = 0; k < kFrames; ++k)
                if (fBatch.channel(c)[k] * fBatch.getGain() != fSource->channel(c)[k])
                    return false;
        return true;
    }

private:
    void run(float iGain)
    {
        fSource->stage(iGain, fTick);
        fGraph.pull(fTick, fBatch);
        fTick += kFrames;
    }

    // The graph goes first, so the source is still there while it is cut.
    std::shared_ptr<cStagedSource> fSource;
    cEngineGraph fGraph;
    Block::cAudioBatchBuffer fBatch;
    cSignal fSignal;
    int fTick = 0;
};

/// Times one batch of a warmed-up rig (processOne, output) per iteration.
template <class tRig>
void timeWarmRig(benchmark::State& ioState, tRig& ioRig)
{
    cBatchTimes times;
    for (auto _ : ioState)
    {
        times.time(ioState, [&] { ioRig.processOne(); });
        benchmark::DoNotOptimize(ioRig.output());
    }
    times.report(ioState);
}

/// Warms a rig up, then times one batch per iteration.
template <class tRig>
void timeRig(benchmark::State& ioState, tRig& ioRig)
{
    for (int b = 0; b < kWarmUpBatches; ++b)
        ioRig.processOne();
    timeWarmRig(ioState, ioRig);
}

/// Stops the run when a block at its worst settings let its last batch pass
/// untouched: its figures would be those of a pass-through. The smoke run
/// of the benchmarks fails on it.
inline void requireRunning(const cBlockRig& iRig, const std::string& iBenchmark)
{
    if (!iRig.passedThrough())
        return;
    std::fprintf(stderr, "%s: the block passes its batch through untouched at its worst settings\n",
                 iBenchmark.c_str());
    std::abort();
}

/// "<Block>/<rate>/<defaults|worst>/Pevrel".
inline std::string blockBenchmarkName(const sBlockCase& iCase, double iRate, bool iWorst)
{
    return std::string(iCase.fName) + "/" + std::to_string(static_cast<int>(iRate)) +
           (iWorst ? "/worst" : "/defaults") + "/Pevrel";
}

inline void runBlock(benchmark::State& ioState, const sBlockCase* iCase, bool iWorst, double iRate)
{
    cBlockRig rig(iCase->fClass, iWorst ? iCase->fWorstArguments : iCase->fDefaultArguments,
                  iWorst ? iCase->fWorst : iCase->fDefaults, iRate);
    for (int b = 0; b < kWarmUpBatches; ++b)
        rig.processOne();
    if (iWorst && !iCase->fPassesAudio)
        requireRunning(rig, blockBenchmarkName(*iCase, iRate, iWorst));
    timeWarmRig(ioState, rig);
}

/// A juce processor fed the same signal; iSetUp configures it after prepare.
template <class tProcessor, class tSetUp>
void runJuce(benchmark::State& ioState, double iRate, tSetUp iSetUp)
{
    tProcessor processor;
    processor.prepare({iRate, static_cast<juce::uint32>(kFrames), static_cast<juce::uint32>(kChannels)});
    iSetUp(processor);
    juce::AudioBuffer<float> buffer(kChannels, kFrames);
    cSignal signal;
    auto processOne = [&] {
        juce::dsp::AudioBlock<float> block(buffer);
        processor.process(juce::dsp::ProcessContextReplacing<float>(block));
    };
    for (int b = 0; b < kWarmUpBatches; ++b)
    {
        signal.fill(buffer.getArrayOfWritePointers());
        processOne();
    }
    cBatchTimes times;
    for (auto _ : ioState)
    {
        signal.fill(buffer.getArrayOfWritePointers());
        times.time(ioState, processOne);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    times.report(ioState);
}

/// A juce::dsp side timed beside the block of the same name.
struct sJuceCase
{
    const char* fBlock;
    const char* fName;
    void (*fRun)(benchmark::State&, double iRate);
};

/// Registers "<Block>/<rate>/<defaults|worst>/Pevrel" for every case and
/// rate, each beside "<Block>/<rate>/<Juce name>" of its JUCE cases.
template <std::size_t tBlocks, std::size_t tJuce>
bool registerBlockBenchmarks(const sBlockCase (&iCases)[tBlocks], const sJuceCase (&iJuce)[tJuce])
{
    for (double rate : kRates)
    {
        const std::string hz = std::to_string(static_cast<int>(rate));
        for (const sBlockCase& c : iCases)
        {
            for (bool worst : {false, true})
                benchmark::RegisterBenchmark(blockBenchmarkName(c, rate, worst).c_str(), runBlock, &c, worst, rate)
                    ->UseManualTime();
            for (const sJuceCase& j : iJuce)
                if (std::string(j.fBlock) == c.fName)
                {
                    const std::string name = std::string(c.fName) + "/" + hz + "/" + j.fName;
                    benchmark::RegisterBenchmark(name.c_str(), j.fRun, rate)->UseManualTime();
                }
        }
    }
    return true;
}

} // namespace EffectBench
