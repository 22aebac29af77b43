#pragma once
// What the effect block benchmarks share: per-batch timing with mean and
// 99th percentile counters, a noise-like two-channel test signal, one block
// made by the factory in a model of its own, and the runners that time a
// block or a juce::dsp processor one 64-frame batch at a time (manual time,
// after a warm-up that is not the steady state).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../support/BatchTimes.h"
#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/BlockFactory.h"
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
};

/// Sets a float key, creating it when missing.
inline void setModelFloat(Model::iStore& ioStore, const std::string& iKey, float iValue)
{
    int32_t id = ioStore.nameToId(iKey.c_str());
    if (id == -1)
        id = ioStore.create(iKey.c_str(), Model::kTypeFloat);
    ioStore.setFloat(id, iValue);
}

/// One effect block made by the factory in a model of its own, prepared at a rate.
class cBlockRig
{
public:
    cBlockRig(const char* iClass, const char* iArguments, const tSettings& iSettings, double iRate)
        : fStore(Model::createStore(4000))
    {
        Block::cConstructInfo info;
        info.fPath = "Root/fx";
        info.fClassName = iClass;
        info.fModel = fStore;
        info.fFirstObserverHandle = fStore->createObserverHandle(nullptr, false);
        info.fSecondObserverHandle = fStore->createObserverHandle(nullptr, false);
        info.fParamPrefix = "B_";
        info.fArguments = iArguments;
        Block::cBlockFactory factory;
        Block::registerEffectBlocks(factory);
        fBlock = std::dynamic_pointer_cast<Block::abcFilter>(factory.create(info));
        set("GuiWindowIsOpen", 1.0f);
        for (const auto& setting : iSettings)
            set("B_" + setting.first, setting.second);
        fStore->sendNotifications(info.fSecondObserverHandle);
        fStore->sendNotifications(info.fFirstObserverHandle);
        fBlock->prepare(static_cast<float>(iRate));
        fBatch.setChannelCount(kChannels);
    }

    void processOne()
    {
        fSignal.fill(fBatch.channels());
        fBatch.setGain(1.0f);
        fBatch.setTick(fTick);
        fTick += kFrames;
        fBlock->processFilter(fBatch);
    }
    const float* output() const { return fBatch.channel(0); }
    /// A batch of iSample(channel, frame since the rig began).
    template <class tSample>
    void processSound(tSample iSample)
    {
        for (int c = 0; c < kChannels; ++c)
            for (int k = 0; k < kFrames; ++k)
                fBatch.channel(c)[k] = iSample(c, fTick + k);
        fBatch.setGain(1.0f);
        fBatch.setTick(fTick);
        fTick += kFrames;
        fBlock->processFilter(fBatch);
    }
    /// A silent batch, as the engine hands out digital silence; returns
    /// whether the block let it go out silent (its consumer would stop
    /// pulling it then, until a sound wakes it).
    bool processSilence()
    {
        fBatch.setGain(0.0f);
        fBatch.setTick(fTick);
        fTick += kFrames;
        fBlock->processFilter(fBatch);
        return fBatch.isSilent();
    }

private:
    void set(const std::string& iKey, float iValue) { setModelFloat(*fStore, iKey, iValue); }

    Model::tStorePtr fStore;
    std::shared_ptr<Block::abcFilter> fBlock;
    Block::cAudioBatchBuffer fBatch;
    cSignal fSignal;
    int fTick = 0;
};

/// Warms a rig up (processOne, output), then times one batch per iteration.
template <class tRig>
void timeRig(benchmark::State& ioState, tRig& ioRig)
{
    for (int b = 0; b < kWarmUpBatches; ++b)
        ioRig.processOne();
    cBatchTimes times;
    for (auto _ : ioState)
    {
        times.time(ioState, [&] { ioRig.processOne(); });
        benchmark::DoNotOptimize(ioRig.output());
    }
    times.report(ioState);
}

inline void runBlock(benchmark::State& ioState, const sBlockCase* iCase, bool iWorst, double iRate)
{
    cBlockRig rig(iCase->fClass, iWorst ? iCase->fWorstArguments : iCase->fDefaultArguments,
                  iWorst ? iCase->fWorst : iCase->fDefaults, iRate);
    timeRig(ioState, rig);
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
            {
                const std::string name = std::string(c.fName) + "/" + hz + (worst ? "/worst" : "/defaults") + "/Pevrel";
                benchmark::RegisterBenchmark(name.c_str(), runBlock, &c, worst, rate)->UseManualTime();
            }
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
