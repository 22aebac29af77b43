// ns per 64-frame stereo batch of the chorus, delay, phaser, tremolo,
// limiter, stereo width and simple compressor blocks at 44.1, 48 and 96 kHz,
// at their defaults and at worst-case settings, beside the nearest juce::dsp
// processor at the same rates. Only the processing call is timed (manual
// time); every batch is timed on its own, and the counters "mean_ns" and
// "p99_ns" give the mean and the 99th percentile of those batch times.
//
// Not like for like: the blocks run their whole per-batch parameter reading
// as in the graph; juce::dsp::Chorus has no voice count (one voice), the JUCE
// delay is a single feedback line (no swing chain, no filters), the
// WaveShaper runs the limiter's cubic without its follower, and the side
// chain of the worst-case compressor is unconnected (its high-pass still runs
// on the silent batch).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/BlockFactory.h"
#include "Effects/EffectBlocks.h"
#include "Model/Store.h"

#include <juce_dsp/juce_dsp.h>

namespace {

constexpr int kFrames = Block::kBatchFrames;
constexpr int kChannels = 2;
/// Batches run before timing: first-touch page faults, line set-up and the
/// smoothers' first ramps are not the steady state.
constexpr int kWarmUpBatches = 2000;
const double kRates[] = {44100.0, 48000.0, 96000.0};

/// Per-batch times in a ring; mean and 99th percentile as counters.
class cBatchTimes
{
public:
    cBatchTimes() { fNs.reserve(kCapacity); }

    template <class tWork>
    void time(benchmark::State& ioState, tWork&& iWork)
    {
        const auto start = std::chrono::steady_clock::now();
        iWork();
        const auto stop = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        ioState.SetIterationTime(seconds);
        if (fNs.size() < kCapacity)
            fNs.push_back(seconds * 1e9);
        else
            fNs[fNext++ % kCapacity] = seconds * 1e9;
    }
    void report(benchmark::State& ioState)
    {
        if (fNs.empty())
            return;
        double sum = 0.0;
        for (double ns : fNs)
            sum += ns;
        const std::size_t at = fNs.size() * 99 / 100;
        std::nth_element(fNs.begin(), fNs.begin() + static_cast<std::ptrdiff_t>(at), fNs.end());
        ioState.counters["mean_ns"] = sum / static_cast<double>(fNs.size());
        ioState.counters["p99_ns"] = fNs[at];
    }

private:
    static constexpr std::size_t kCapacity = 1 << 18;
    std::vector<double> fNs;
    std::size_t fNext = 0;
};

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

const sBlockCase kBlockCases[] = {
    {"Chorus", "cChorus", "", {{"Enable", 1}}, "",
     {{"Enable", 1}, {"Voices", 8}, {"FilterLo", 0.3f}, {"FilterHi", 0.7f}, {"StereoWidth", 1}, {"Depth", 1}}},
    {"Delay", "cDelay", "", {{"Enable", 1}}, "",
     {{"Enable", 1}, {"Time", 4}, {"Swing", 0.3f}, {"Level", 0.9f}, {"Filter_Hi", 0.5f}, {"Filter_Lo", 0.3f}}},
    {"Phaser", "cPhaser", "", {{"Enable", 1}}, "", {{"Enable", 1}, {"Stages", 500}, {"ModShape", 5}}},
    {"Tremolo", "cTremolo", "", {{"Enable", 1}}, "",
     {{"Enable", 1}, {"FilterEnable", 1}, {"PannerDepth", 1}, {"Shape", 2}}},
    {"Limiter", "cLimiter", "", {}, "", {{"Threshold", 0}}},
    {"StereoWidth", "cStereoWidth", "", {}, "", {{"Width", 1}}},
    {"SimpleComp", "cSimpleComp", "", {}, "sidechain",
     {{"HiPassSidechain", 1}, {"Threshold", 0.5f}, {"Ratio", 1}}},
};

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

private:
    void set(const std::string& iKey, float iValue)
    {
        int32_t id = fStore->nameToId(iKey.c_str());
        if (id == -1)
            id = fStore->create(iKey.c_str(), Model::kTypeFloat);
        fStore->setFloat(id, iValue);
    }

    Model::tStorePtr fStore;
    std::shared_ptr<Block::abcFilter> fBlock;
    Block::cAudioBatchBuffer fBatch;
    cSignal fSignal;
    int fTick = 0;
};

void runBlock(benchmark::State& ioState, const sBlockCase* iCase, bool iWorst, double iRate)
{
    cBlockRig rig(iCase->fClass, iWorst ? iCase->fWorstArguments : iCase->fDefaultArguments,
                  iWorst ? iCase->fWorst : iCase->fDefaults, iRate);
    for (int b = 0; b < kWarmUpBatches; ++b)
        rig.processOne();
    cBatchTimes times;
    for (auto _ : ioState)
    {
        times.time(ioState, [&] { rig.processOne(); });
        benchmark::DoNotOptimize(rig.output());
    }
    times.report(ioState);
}

// --- juce::dsp side ------------------------------------------------------------------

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

/// A feedback echo on a juce::dsp::DelayLine: out = delayed, fed back at 0.67.
class cJuceFeedbackDelay
{
public:
    void prepare(const juce::dsp::ProcessSpec& iSpec)
    {
        fLine.setMaximumDelayInSamples(static_cast<int>(4.0 * iSpec.sampleRate));
        fLine.prepare(iSpec);
        fLine.setDelay(static_cast<float>(0.43 * iSpec.sampleRate));
    }
    void process(const juce::dsp::ProcessContextReplacing<float>& iContext)
    {
        auto& block = iContext.getOutputBlock();
        for (size_t c = 0; c < block.getNumChannels(); ++c)
        {
            float* samples = block.getChannelPointer(c);
            for (size_t k = 0; k < block.getNumSamples(); ++k)
            {
                const float delayed = fLine.popSample(static_cast<int>(c));
                fLine.pushSample(static_cast<int>(c), samples[k] + delayed * 0.67f);
                samples[k] = delayed;
            }
        }
    }

private:
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> fLine{1 << 16};
};

float limiterCurve(float iInput)
{
    const float y = std::clamp(iInput * 0.72538453f, -1.0f, 1.0f);
    return y * y * y * -0.54f + 1.54f * y;
}
using tJuceCubic = juce::dsp::WaveShaper<float, float (*)(float)>;
struct cJuceCubic : tJuceCubic
{
    cJuceCubic() : tJuceCubic{limiterCurve} {}
};

void juceChorus(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Chorus<float>>(ioState, iRate, [](auto& ioChorus) {
        ioChorus.setRate(1.25f);
        ioChorus.setDepth(0.5f);
        ioChorus.setCentreDelay(13.0f);
        ioChorus.setMix(0.5f);
    });
}
void juceDelay(benchmark::State& ioState, double iRate)
{
    runJuce<cJuceFeedbackDelay>(ioState, iRate, [](auto&) {});
}
void jucePhaser(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Phaser<float>>(ioState, iRate, [](auto& ioPhaser) { ioPhaser.setFeedback(0.75f); });
}
void juceLimiter(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Limiter<float>>(ioState, iRate, [](auto& ioLimiter) { ioLimiter.setThreshold(-1.0f); });
}
void juceWaveShaper(benchmark::State& ioState, double iRate)
{
    runJuce<cJuceCubic>(ioState, iRate, [](auto&) {});
}
void juceCompressor(benchmark::State& ioState, double iRate)
{
    runJuce<juce::dsp::Compressor<float>>(ioState, iRate, [](auto& ioCompressor) {
        ioCompressor.setThreshold(-24.0f);
        ioCompressor.setRatio(2.83f);
        ioCompressor.setAttack(10.0f);
        ioCompressor.setRelease(100.0f);
    });
}

using tJuceRun = void (*)(benchmark::State&, double);
const std::pair<const char*, tJuceRun> kJuceCases[] = {
    {"Chorus", juceChorus},   {"Delay", juceDelay},          {"Phaser", jucePhaser},
    {"Limiter", juceLimiter}, {"Limiter", juceWaveShaper},   {"SimpleComp", juceCompressor},
};
const char* const kJuceNames[] = {"JuceChorus", "JuceFeedbackDelayLine", "JucePhaser",
                                  "JuceLimiter", "JuceWaveShaperCubic",  "JuceCompressor"};

/// Registers "<Block>/<rate>/<defaults|worst>/Pevrel" beside "<Block>/<rate>/<Juce...>".
const bool kRegistered = [] {
    for (double rate : kRates)
    {
        const std::string hz = std::to_string(static_cast<int>(rate));
        for (const sBlockCase& c : kBlockCases)
        {
            for (bool worst : {false, true})
            {
                const std::string name = std::string(c.fName) + "/" + hz + (worst ? "/worst" : "/defaults") + "/Pevrel";
                benchmark::RegisterBenchmark(name.c_str(), runBlock, &c, worst, rate)->UseManualTime();
            }
            for (std::size_t j = 0; j < std::size(kJuceCases); ++j)
                if (std::string(kJuceCases[j].first) == c.fName)
                {
                    const std::string name = std::string(c.fName) + "/" + hz + "/" + kJuceNames[j];
                    benchmark::RegisterBenchmark(name.c_str(), kJuceCases[j].second, rate)->UseManualTime();
                }
        }
    }
    return true;
}();

} // namespace
