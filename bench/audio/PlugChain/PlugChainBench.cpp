// ns per 64-frame stereo batch at 48 kHz. Each plug runs active on a sine
// mix, on silence (settled), and bypassed; the distortions over each curve
// and mode, and with a split or the amount moved every batch; the reverbs at four host rates, active and gated, with the
// fraction of one core they take ("core_fraction"), and the time per batch
// along a 10 s decay. The biquad, delay, compressor, limiter, tape and reverb
// run beside the nearest juce::dsp class (IIR::Filter per channel, DelayLine
// without interpolation, Compressor, Limiter, a tanh WaveShaper, Reverb; the
// JUCE limiter is a two-stage compressor, not a soft clipper, so only the
// cost compares). Also the chain's overhead with 0, 1, 10 and 30 unity gain
// plugs, ApplyModelValue per notification, and first vs later compressor and
// tape construction (the first fills the process-wide curve table).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Model/Store.h"
#include "PlugChain/CompressorPlug.h"
#include "PlugChain/Plug.h"
#include "PlugChain/PlugChainFile.h"
#include "PlugChain/ReverbPlug.h"
#include "PlugChain/TapeSatPlug.h"

#include <juce_dsp/juce_dsp.h>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kFrames = 64;

/// One stereo batch refilled from a precomputed signal, so the refill is a
/// copy (about the cost of the baseline BM_ChainOverhead_UnityGains/0).
struct cStereoBatch
{
    alignas(16) float fLeft[kFrames];
    alignas(16) float fRight[kFrames];
    std::vector<float> fSourceLeft;
    std::vector<float> fSourceRight;
    int fOffset = 0;

    cStereoBatch() : fSourceLeft(48000 + kFrames), fSourceRight(48000 + kFrames)
    {
        for (std::size_t i = 0; i < fSourceLeft.size(); ++i)
        {
            const double n = static_cast<double>(i);
            fSourceLeft[i] = static_cast<float>(0.5 * std::sin(0.013 * n) + 0.25 * std::sin(0.31 * n));
            fSourceRight[i] = static_cast<float>(0.5 * std::sin(0.017 * n) + 0.25 * std::sin(0.29 * n));
        }
    }
    void refill(bool iSilent)
    {
        if (iSilent)
        {
            std::fill(fLeft, fLeft + kFrames, 0.0f);
            std::fill(fRight, fRight + kFrames, 0.0f);
            return;
        }
        std::copy_n(fSourceLeft.data() + fOffset, kFrames, fLeft);
        std::copy_n(fSourceRight.data() + fOffset, kFrames, fRight);
        fOffset = (fOffset + kFrames) % 48000;
    }
};

/// Mode 0 active, 1 silent, 2 bypassed.
void runPlug(benchmark::State& ioState, const char* iName, std::initializer_list<std::pair<int, float>> iParams)
{
    const int mode = static_cast<int>(ioState.range(0));
    tPlugPtr plug = CreatePlugByName(iName);
    tPlugPtr right = plug->IsStereo() ? plug : CreatePlugByName(iName);
    for (const auto& [index, value] : iParams)
    {
        plug->SetParam(index, value);
        right->SetParam(index, value);
    }
    plug->Prepare(kRate, kFrames, true);
    right->Prepare(kRate, kFrames, true);
    cStereoBatch batch;
    for (auto _ : ioState)
    {
        batch.refill(mode == 1);
        bool silent = mode == 1;
        if (right == plug)
            plug->Process(kFrames, mode == 2, silent, batch.fLeft, batch.fRight);
        else
        {
            plug->Process(kFrames, mode == 2, silent, batch.fLeft, batch.fLeft);
            right->Process(kFrames, mode == 2, silent, batch.fRight, batch.fRight);
        }
        benchmark::DoNotOptimize(batch.fLeft);
    }
}

void BM_Gain_Pevrel(benchmark::State& s) { runPlug(s, "gain", {{1, -6.0f}}); }
void BM_KWGain_Pevrel(benchmark::State& s) { runPlug(s, "kwgain", {{0, 0.7f}, {1, 10.0f}}); }
void BM_PanWidth_Pevrel(benchmark::State& s) { runPlug(s, "panWidth", {{0, 0.3f}, {1, 0.5f}}); }
void BM_OnePole_Pevrel(benchmark::State& s) { runPlug(s, "lp6", {{0, 1000.0f}}); }
void BM_Biquad_Pevrel(benchmark::State& s) { runPlug(s, "bpPeak", {{0, 1000.0f}, {1, 2.0f}, {2, 6.0f}}); }
void BM_Delay_Pevrel(benchmark::State& s) { runPlug(s, "delay", {{0, 250.0f}}); }
void BM_SatLimit_Pevrel(benchmark::State& s) { runPlug(s, "satLimit", {{0, -6.0f}}); }
void BM_Compressor_Pevrel(benchmark::State& s) { runPlug(s, "modernSoftComp", {{0, -12.0f}, {1, 4.0f}}); }
/// range(1): the curve ("distort") or mode ("magicDistort").
void BM_Distort_Pevrel(benchmark::State& s)
{
    runPlug(s, "distort", {{0, 60.0f}, {3, 5000.0f}, {4, 200.0f}, {8, static_cast<float>(s.range(1))}});
}
void BM_MagicDistort_Pevrel(benchmark::State& s)
{
    runPlug(s, "magicDistort", {{0, 60.0f}, {3, 5000.0f}, {4, 200.0f}, {8, static_cast<float>(s.range(1))}});
}
/// A distortion with a setting moved every batch, so that it glides all the
/// time and its derived values follow frame by frame. range(0): 0 "distort"
/// (curve 0) with its upper split moved between 1000 and 4000 Hz, 1
/// "magicDistort" (mode 3) with the same split, 2 "magicDistort" (mode 3)
/// with its amount moved between 30 and 70.
void BM_DistortSettingMoving_Pevrel(benchmark::State& ioState)
{
    const int64_t kind = ioState.range(0);
    tPlugPtr plug = CreatePlugByName(kind == 0 ? "distort" : "magicDistort");
    for (const auto& [index, value] : {std::pair(0, 60.0f), std::pair(3, 4000.0f), std::pair(4, 200.0f)})
        plug->SetParam(index, value);
    plug->Prepare(kRate, kFrames, true);
    const int moved = kind == 2 ? 0 : 3;
    const float values[2] = {kind == 2 ? 30.0f : 1000.0f, kind == 2 ? 70.0f : 4000.0f};
    cStereoBatch batch;
    bool up = false;
    for (auto _ : ioState)
    {
        up = !up;
        plug->SetParam(moved, values[up ? 1 : 0]);
        batch.refill(false);
        bool silent = false;
        plug->Process(kFrames, false, silent, batch.fLeft, batch.fRight);
        benchmark::DoNotOptimize(batch.fLeft);
    }
}
void BM_TapeSat_Pevrel(benchmark::State& s) { runPlug(s, "tapeSat", {{0, 0.6f}, {3, 0.5f}, {6, 0.7f}}); }

/// A tanh shaper per channel with the drive as input gain: the least a
/// saturation costs with JUCE's own processor.
void BM_TapeSat_JuceWaveShaperTanh(benchmark::State& ioState)
{
    juce::dsp::WaveShaper<float> shaper{[](float x) { return std::tanh(x); }};
    juce::dsp::ProcessSpec spec{kRate, static_cast<juce::uint32>(kFrames), 2};
    shaper.prepare(spec);
    cStereoBatch batch;
    float* channels[2] = {batch.fLeft, batch.fRight};
    for (auto _ : ioState)
    {
        batch.refill(false);
        for (float* channel : channels)
            for (int n = 0; n < kFrames; ++n)
                channel[n] *= 6.0f;
        juce::dsp::AudioBlock<float> block(channels, 2, kFrames);
        shaper.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(batch.fLeft);
    }
}

/// A ramping biquad: the frequency moves every batch.
void BM_BiquadRamping_Pevrel(benchmark::State& ioState)
{
    tPlugPtr plug = CreatePlugByName("lp12");
    plug->Prepare(kRate, kFrames, true);
    cStereoBatch batch;
    float freq = 500.0f;
    for (auto _ : ioState)
    {
        freq = freq > 5000.0f ? 500.0f : freq * 1.01f;
        plug->SetParam(0, freq);
        batch.refill(false);
        bool silent = false;
        plug->Process(kFrames, false, silent, batch.fLeft, batch.fRight);
        benchmark::DoNotOptimize(batch.fLeft);
    }
}

template <class tProcessor>
void runJuce(benchmark::State& ioState, tProcessor& ioProcessor)
{
    juce::AudioBuffer<float> buffer(2, kFrames);
    ioProcessor.prepare({kRate, static_cast<juce::uint32>(kFrames), 2});
    cStereoBatch batch;
    for (auto _ : ioState)
    {
        batch.refill(false);
        buffer.copyFrom(0, 0, batch.fLeft, kFrames);
        buffer.copyFrom(1, 0, batch.fRight, kFrames);
        juce::dsp::AudioBlock<float> block(buffer);
        ioProcessor.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
}

void BM_Biquad_JuceIIR(benchmark::State& ioState)
{
    juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>> filter;
    *filter.state = *juce::dsp::IIR::Coefficients<float>::makePeakFilter(kRate, 1000.0f, 2.0f, 2.0f);
    runJuce(ioState, filter);
}

void BM_Delay_JuceDelayLine(benchmark::State& ioState)
{
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> line(24000);
    line.setDelay(12000.0f);
    runJuce(ioState, line);
}

void BM_Compressor_Juce(benchmark::State& ioState)
{
    juce::dsp::Compressor<float> compressor;
    compressor.setThreshold(-12.0f);
    compressor.setRatio(4.0f);
    compressor.setAttack(0.1f);
    compressor.setRelease(10.0f);
    runJuce(ioState, compressor);
}

void BM_SatLimit_JuceLimiter(benchmark::State& ioState)
{
    juce::dsp::Limiter<float> limiter;
    limiter.setThreshold(-6.0f);
    runJuce(ioState, limiter);
}

struct cChainFixture
{
    Model::tStorePtr fStore = Model::createStore(2000);
    Model::tObserverHandlePtr fHandle = fStore->createObserverHandle(nullptr, false);
};

void BM_ChainOverhead_UnityGains(benchmark::State& ioState)
{
    cChainFixture model;
    std::string text = "plug\tparam\tvalue\n";
    for (int i = 0; i < ioState.range(0); ++i)
        text += "gain\tgain\t1\n";
    auto chain = ParsePlugChainFile("proc", text, true, "P.", model.fStore, model.fHandle, false, false);
    chain->Prepare(kRate, kFrames, true);
    cStereoBatch batch;
    for (auto _ : ioState)
    {
        batch.refill(false);
        bool silent = false;
        chain->Process(kFrames, false, silent, batch.fLeft, batch.fRight);
        benchmark::DoNotOptimize(batch.fLeft);
    }
}

void BM_ChainApplyModelValue(benchmark::State& ioState)
{
    cChainFixture model;
    auto chain = ParsePlugChainFile("proc", "plug\tparam\tvalue\nbpPeak\tfreq\tFreq\t20\t20000\tlog\n", true, "P.",
                                    model.fStore, model.fHandle, false, false);
    chain->Prepare(kRate, kFrames, true);
    const int32_t id = model.fStore->nameToId("P.Freq");
    float x = 0.0f;
    for (auto _ : ioState)
    {
        x = x > 1.0f ? 0.0f : x + 0.001f;
        chain->ApplyModelValue(id, x);
    }
}

/// range(0) algorithm (0 ambience .. 3 plate), range(1) host rate, range(2)
/// 1 = gated (silent input after the tail has died).
void BM_Reverb_Pevrel(benchmark::State& ioState)
{
    OrviVerbPlugIn verb(static_cast<int>(ioState.range(0)));
    const float rate = static_cast<float>(ioState.range(1));
    const bool gated = ioState.range(2) != 0;
    verb.Prepare(rate, kFrames, true);
    cStereoBatch batch;
    bool silent = true;
    verb.Process(kFrames, false, silent, batch.fLeft, batch.fRight);
    for (auto _ : ioState)
    {
        batch.refill(gated);
        silent = gated;
        verb.Process(kFrames, false, silent, batch.fLeft, batch.fRight);
        benchmark::DoNotOptimize(batch.fLeft);
    }
    ioState.counters["core_fraction"] =
        benchmark::Counter(kFrames / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Reverb_Juce(benchmark::State& ioState)
{
    juce::dsp::Reverb reverb;
    const double rate = static_cast<double>(ioState.range(0));
    reverb.prepare({rate, static_cast<juce::uint32>(kFrames), 2});
    juce::dsp::Reverb::Parameters parameters;
    parameters.wetLevel = 1.0f;
    parameters.dryLevel = 0.0f;
    reverb.setParameters(parameters);
    cStereoBatch batch;
    float* channels[2] = {batch.fLeft, batch.fRight};
    for (auto _ : ioState)
    {
        batch.refill(false);
        juce::dsp::AudioBlock<float> block(channels, 2, kFrames);
        reverb.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(batch.fLeft);
    }
    ioState.counters["core_fraction"] =
        benchmark::Counter(kFrames / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// ns per batch in second range(1) of a plate's 10 s decay after one burst,
/// the gate held open: denormals would show as a rise (flush-to-zero off).
void BM_ReverbDecayTail(benchmark::State& ioState)
{
    OrviVerbPlugIn verb(OrviVerbPlugIn::kPlate);
    verb.SetParam(1, 1.0f);
    verb.Prepare(48000.0f, kFrames, true);
    cStereoBatch batch;
    bool silent = false;
    batch.refill(false);
    verb.Process(kFrames, false, silent, batch.fLeft, batch.fRight);
    const int batchesPerSecond = 48000 / kFrames;
    for (int i = 0; i < ioState.range(0) * batchesPerSecond; ++i)
    {
        batch.refill(true);
        silent = false;
        verb.Process(kFrames, false, silent, batch.fLeft, batch.fRight);
    }
    int left = batchesPerSecond;
    for (auto _ : ioState)
    {
        if (left-- == 0)
        {
            // Stay inside the measured second: start it again.
            ioState.PauseTiming();
            verb.Reset();
            left = batchesPerSecond;
            ioState.ResumeTiming();
        }
        batch.refill(true);
        silent = false;
        verb.Process(kFrames, false, silent, batch.fLeft, batch.fRight);
        benchmark::DoNotOptimize(batch.fLeft);
    }
}

/// The first iteration fills the table; the rest are later constructions.
void BM_CompressorConstruction(benchmark::State& ioState)
{
    for (auto _ : ioState)
    {
        auto plug = std::make_shared<ModernCompPlugIn>();
        benchmark::DoNotOptimize(plug.get());
    }
}

/// As above, for the tape's 17 x 4096 power-curve table.
void BM_TapeSatConstruction(benchmark::State& ioState)
{
    for (auto _ : ioState)
    {
        auto plug = std::make_shared<TapeSatPlugIn>();
        benchmark::DoNotOptimize(plug.get());
    }
}

} // namespace

// Registered first: nothing before it has made a compressor.
BENCHMARK(BM_CompressorConstruction)->Iterations(1)->Name("BM_CompressorConstruction/first");
BENCHMARK(BM_CompressorConstruction)->Name("BM_CompressorConstruction/later");
BENCHMARK(BM_TapeSatConstruction)->Iterations(1)->Name("BM_TapeSatConstruction/first");
BENCHMARK(BM_TapeSatConstruction)->Name("BM_TapeSatConstruction/later");
BENCHMARK(BM_Gain_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_KWGain_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_PanWidth_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_OnePole_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Biquad_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_BiquadRamping_Pevrel);
BENCHMARK(BM_Biquad_JuceIIR);
BENCHMARK(BM_Delay_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Delay_JuceDelayLine);
BENCHMARK(BM_SatLimit_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_SatLimit_JuceLimiter);
BENCHMARK(BM_Compressor_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Compressor_Juce);
BENCHMARK(BM_Distort_Pevrel)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}});
BENCHMARK(BM_MagicDistort_Pevrel)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}});
BENCHMARK(BM_DistortSettingMoving_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_TapeSat_Pevrel)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Reverb_Pevrel)->ArgsProduct({{0, 1, 2, 3}, {44100, 48000, 96000, 192000}, {0, 1}});
BENCHMARK(BM_Reverb_Juce)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000);
BENCHMARK(BM_ReverbDecayTail)->Arg(0)->Arg(3)->Arg(6)->Arg(9);
BENCHMARK(BM_TapeSat_JuceWaveShaperTanh);
BENCHMARK(BM_ChainOverhead_UnityGains)->Arg(0)->Arg(1)->Arg(10)->Arg(30);
BENCHMARK(BM_ChainApplyModelValue);
