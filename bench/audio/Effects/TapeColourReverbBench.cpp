// ns per 64-frame stereo batch (mean; the median and p99 as the counters
// "p50_ns" and "p99_ns", steadier than the mean on a loaded machine) of the
// wobbler, flutter, bit colour, sample degrader and simple reverb blocks at
// 44.1, 48 and 96 kHz, at their defaults and at their most demanding
// settings, with the nearest JUCE classes beside them: juce::dsp::Reverb for
// the reverb, juce::dsp::Chorus (a modulated delay line) for the wobbler.
// Not like for like: JUCE's reverb has eight combs per channel as ours but no
// pre-delay; its chorus sweeps one LFO, the wobbler two per channel plus noise.
// The input is full-scale noise, refilled for every batch (that cost is in
// every figure). The blocks run as the engine runs them, after the same
// warm-up as the other effect benchmarks (the reverb's half-second
// pre-delay is past before the timing starts).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EffectBenchSupport.h"

#include <juce_dsp/juce_dsp.h>

namespace {

constexpr int kReverbBenchFrames = Block::kBatchFrames;
constexpr float kReverbBenchRates[] = {44100.0f, 48000.0f, 96000.0f};

struct sSetting
{
    const char* fKey;
    float fValue;
};

/// Two channels of noise, refilled for every batch.
struct cNoise
{
    std::vector<float> fSource;
    int fOffset = 0;

    cNoise() : fSource(48000)
    {
        uint32_t s = 1;
        for (float& v : fSource)
        {
            s = s * 1664525u + 1013904223u;
            v = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
        }
    }
    void fill(float* oLeft, float* oRight)
    {
        std::copy_n(fSource.data() + fOffset, kReverbBenchFrames, oLeft);
        std::copy_n(fSource.data() + fOffset + 1, kReverbBenchFrames, oRight);
        fOffset = (fOffset + kReverbBenchFrames) % (static_cast<int>(fSource.size()) - kReverbBenchFrames - 1);
    }
};

/// Times each iteration itself so that the p99 can be reported.
class cTimer
{
public:
    explicit cTimer(benchmark::State& ioState) : fState(ioState) { fTimes.reserve(1 << 20); }
    template <class tWork>
    void run(tWork&& iWork)
    {
        for (auto _ : fState)
        {
            const auto start = std::chrono::steady_clock::now();
            iWork();
            const auto stop = std::chrono::steady_clock::now();
            const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
            fState.SetIterationTime(ns * 1e-9);
            if (fTimes.size() < fTimes.capacity())
                fTimes.push_back(ns);
        }
        if (fTimes.empty())
            return;
        std::sort(fTimes.begin(), fTimes.end());
        fState.counters["p50_ns"] = fTimes[fTimes.size() / 2];
        fState.counters["p99_ns"] = fTimes[fTimes.size() * 99 / 100];
    }

private:
    benchmark::State& fState;
    std::vector<double> fTimes;
};

/// The block driven as the engine drives it (EffectBench::cBlockRig), so
/// that it follows its switch and glides to its settings.
void runNamedBlock(benchmark::State& ioState, const char* iClass, const char* iArguments,
              const std::vector<sSetting>& iWorstCase)
{
    const float rate = kReverbBenchRates[ioState.range(0)];
    const bool worst = ioState.range(1) != 0;
    EffectBench::tSettings settings;
    for (const sSetting& s : worst ? iWorstCase : std::vector<sSetting>{{"Enable", 1.0f}})
        settings.push_back({s.fKey, s.fValue});
    EffectBench::cBlockRig rig(iClass, iArguments, settings, rate);
    cNoise noise;
    const auto fill = [&](float* const* oChannels) { noise.fill(oChannels[0], oChannels[1]); };
    for (int b = 0; b < EffectBench::kWarmUpBatches; ++b)
        rig.processFilled(fill);
    if (worst)
        EffectBench::requireRunning(rig, std::string(iClass) + "/rate:" + std::to_string(ioState.range(0)) +
                                              "/worst:1");
    cTimer(ioState).run([&] {
        rig.processFilled(fill);
        benchmark::DoNotOptimize(rig.output());
    });
}

void applyArgs(benchmark::internal::Benchmark* ioBench)
{
    ioBench->ArgNames({"rate", "worst"});
    for (int r = 0; r < 3; ++r)
        for (int w = 0; w < 2; ++w)
            ioBench->Args({r, w});
    ioBench->UseManualTime();
}

void BM_Wobbler_Pevrel(benchmark::State& state)
{
    runNamedBlock(state, "cWobbler", "size,64",
             {{"Enable", 1}, {"Depth", 1}, {"Depth2", 1}, {"LfoNoise", 0.5f}, {"LfoNoiseScaler", 1}, {"Mix", 0.5f}});
}
BENCHMARK(BM_Wobbler_Pevrel)->Apply(applyArgs);

void BM_Wobbler_JuceChorus(benchmark::State& state)
{
    juce::dsp::Chorus<float> chorus;
    chorus.prepare({kReverbBenchRates[state.range(0)], static_cast<juce::uint32>(kReverbBenchFrames), 2});
    chorus.setRate(4.0f);
    chorus.setDepth(state.range(1) != 0 ? 1.0f : 0.2f);
    chorus.setCentreDelay(20.0f);
    chorus.setMix(0.5f);
    juce::AudioBuffer<float> buffer(2, kReverbBenchFrames);
    cNoise noise;
    cTimer(state).run([&] {
        noise.fill(buffer.getWritePointer(0), buffer.getWritePointer(1));
        juce::dsp::AudioBlock<float> block(buffer);
        chorus.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    });
}
BENCHMARK(BM_Wobbler_JuceChorus)->Apply(applyArgs);

void BM_Flutter_Pevrel(benchmark::State& state)
{
    runNamedBlock(state, "cFlutter", "size,64",
             {{"WearPanEnable", 1}, {"WearPan", -0.3f}, {"DropOutsAmount", 1}, {"DropOutSteerSig", 0.4f},
              {"Depth", 1}, {"DepthSteerSig", 0}});
}
BENCHMARK(BM_Flutter_Pevrel)->Apply(applyArgs);

void BM_BitColor_Pevrel(benchmark::State& state)
{
    runNamedBlock(state, "cBitColor", "",
             {{"Enable", 1}, {"Focus", 0}, {"DegradeSR", 1}, {"DegradeModDepth", 0}, {"AliasSmoothing", 1}});
}
BENCHMARK(BM_BitColor_Pevrel)->Apply(applyArgs);

void BM_SampleDegrader_Pevrel(benchmark::State& state)
{
    runNamedBlock(state, "cSampleDegrader", "",
             {{"LfoDepth", 1}, {"LfoShape", 3}, {"AttackDepth", 1}, {"DecayDepth", 0.2f}});
}
BENCHMARK(BM_SampleDegrader_Pevrel)->Apply(applyArgs);

void BM_SimpleReverb_Pevrel(benchmark::State& state)
{
    runNamedBlock(state, "cSimpleReverb", "", {{"RoomSize", 1}, {"Dampening", 0.5f}, {"PreDelay", 1}, {"Mix", 1}});
}
BENCHMARK(BM_SimpleReverb_Pevrel)->Apply(applyArgs);

void BM_SimpleReverb_JuceReverb(benchmark::State& state)
{
    juce::dsp::Reverb reverb;
    reverb.prepare({kReverbBenchRates[state.range(0)], static_cast<juce::uint32>(kReverbBenchFrames), 2});
    juce::dsp::Reverb::Parameters parameters;
    parameters.roomSize = state.range(1) != 0 ? 1.0f : 0.1f;
    parameters.damping = 0.5f;
    reverb.setParameters(parameters);
    juce::AudioBuffer<float> buffer(2, kReverbBenchFrames);
    cNoise noise;
    cTimer(state).run([&] {
        noise.fill(buffer.getWritePointer(0), buffer.getWritePointer(1));
        juce::dsp::AudioBlock<float> block(buffer);
        reverb.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    });
}
BENCHMARK(BM_SimpleReverb_JuceReverb)->Apply(applyArgs);

} // namespace
