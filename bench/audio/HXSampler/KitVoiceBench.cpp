// Kit-piece voices at 48 kHz, per 64-frame batch (mean_ns and p99_ns
// counters; voices_per_core = 1333 us / mean, the batch period over the cost):
// one voice playing (a) only the main channel, (b) all nine stack channels,
// (c) all nine with the 4-pole filter, 12 EQ bands under their envelope, the
// HiLo, the pitch envelope and vibrato; 200 voices of (b) through the pool;
// each mix kernel on one pair; and, beside (a), juce::SamplerVoice playing
// the same stereo sample (one voice of a juce::Synthesiser, no envelope) and
// a plain scalar 4-tap Catmull-Rom over the same two lanes from memory (no
// cache, no gains).
// Samples are 10 s stereo ramps in memory at 48 kHz, served by cAERawSample,
// the sampler's own whole-sample-in-memory source (its reads are block
// copies; the tests' raw source checks every frame, which JUCE's voice, reading
// a sample it loaded once, never pays for); voices that end are restarted
// between timed batches.
// Like for like with the peer: both sides clear their outputs outside the
// timed region, as both already restarted ended voices there, so a batch
// times only the voices' render (ours used to clear all nine outputs inside
// it, JUCE's two).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../../support/BatchTimes.h"
#include "../../support/MemoryAudioReader.h"
#include "HXSampler/ChannelMix.h"
#include "HXSampler/VoicePool.h"
#include "KitVoiceTestSupport.h"
#include "SamplePlayback/SampleSources.h"

namespace {

using namespace Block;

constexpr float kRate = 48000.0f;
constexpr int32_t kSampleFrames = 480000;
constexpr double kBatchMicros = 1333.0;

enum eVoiceLoad
{
    kMainOnly = 0,
    kAllChannels = 1,
    kAllStages = 2
};

// The bench slot, its sources and a start for each load.
struct sKitScene
{
    PevrelTest::cVoiceBench fBench{kRate};
    std::vector<PevrelTest::cRawSource> fRaw;
    std::vector<std::unique_ptr<cAERawSample>> fMemory;
    iAESampleDataSupplier* fSources[kKPVoiceStackChannels] = {};

    explicit sKitScene(int iLoad)
    {
        fRaw.reserve(kKPVoiceStackChannels);
        for (int c = 0; c < kKPVoiceStackChannels; ++c)
        {
            fRaw.push_back(PevrelTest::cRawSource::ramp(kSampleFrames, 0.0f, kRate, -1.0f));
            for (float& v : fRaw.back().fLeft)
                v = std::sin(v * 0.01f);
        }
        const int channels = iLoad == kMainOnly ? 1 : kKPVoiceStackChannels;
        for (int c = 0; c < channels; ++c)
        {
            fMemory.push_back(std::make_unique<cAERawSample>(
                kRate, std::make_shared<const std::vector<float>>(fRaw[c].fLeft),
                std::make_shared<const std::vector<float>>(fRaw[c].fRight)));
            fSources[c] = fMemory.back().get();
        }
        fBench.setText("ChannelMixer", iLoad == kMainOnly ? "0 " : "");
        if (iLoad != kAllStages)
            return;
        fBench.set("EnvFiltersEnable", 1.0f);
        fBench.set("PitchEnv_Enable", 1.0f);
        fBench.set("PitchEnv_OffsetLevel", 0.6f);
        fBench.set("PitchEnv_Release", 0.5f);
        fBench.set("Filter_Enable", 1.0f);
        fBench.set("Filter_Type", 1.0f);
        fBench.set("Filter_Drive", 0.2f);
        fBench.set("FilterHiLo_Enable", 1.0f);
        fBench.set("FilterHiLo_LoFreq", 0.2f);
        fBench.set("EQ_Enable", 1.0f);
        fBench.set("EQ_Env_Enable", 1.0f);
        fBench.set("EQ_Env_ReleaseTime", 0.5f);
        fBench.set("EQ_Env_ReleaseLevel", 0.2f);
        for (int band = 1; band <= 12; ++band)
            fBench.set("EQ_Band" + std::to_string(band) + "_Freq", band / 13.0f);
        fBench.fEngine.fVibratoDepth = 0.3f;
        fBench.fEngine.fVibratoRate = 5.0f;
    }
};

void reportVoices(benchmark::State& ioState, int iVoices)
{
    const double meanNs = ioState.counters["mean_ns"];
    if (meanNs > 0.0)
        ioState.counters["voices_per_core"] = kBatchMicros * 1000.0 / (meanNs / iVoices);
}

// Args: load (0 main only, 1 nine channels, 2 all stages).
void BM_KitVoice_Batch(benchmark::State& ioState)
{
    sKitScene scene(static_cast<int>(ioState.range(0)));
    cAEKPVoice voice;
    voice.SetSampleRate(kRate);
    voice.StartVoice(scene.fBench.start(scene.fSources, 0), scene.fBench.fEngine);
    PevrelTest::cVoiceBench& bench = scene.fBench;
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
    {
        if (!voice.IsSounding())
            voice.StartVoice(bench.start(scene.fSources, 0), bench.fEngine);
        for (auto& o : bench.fOutputs)
            std::fill(o.fData, o.fData + kKPBatchFrames, 0.0f);
        bench.fSilent[0] = (1u << PevrelTest::cVoiceBench::kOutputs) - 1u;
        times.time(ioState, [&] {
            voice.RenderVoice(bench.fEngine, bench.fSilent, bench.fOutputPtrs, bench.fScratch.fData,
                              bench.fPairScratchPtrs);
        });
        benchmark::DoNotOptimize(bench.fOutputs[0].fData[0]);
    }
    times.report(ioState);
    reportVoices(ioState, 1);
}
BENCHMARK(BM_KitVoice_Batch)->ArgName("load")->Arg(kMainOnly)->Arg(kAllChannels)->Arg(kAllStages)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 200 voices of all nine channels through the pool, staggered starts.
void BM_KitVoicePool_200(benchmark::State& ioState)
{
    sKitScene scene(kAllChannels);
    scAEGlobals config;
    config.fGroupNames = {"Kit"};
    config.fSlots.push_back(HXSamplerTest::makeSlot());
    cAEKPVoicePool pool(config);
    pool.SetSampleRate(kRate);
    pool.fTotalVoices = kKPPoolVoices;
    pool.fMinActiveVoices = kKPPoolVoices;
    pool.fMaxActiveVoices = kKPPoolVoices;
    cAEKPKeyMapEntry entry;
    entry.fSlot = 0;
    entry.fStrokeIndex = 0;
    auto refill = [&] {
        while (pool.CountVoices(true) < kKPPoolVoices)
            pool.AllocateVoice(entry, scene.fBench.start(scene.fSources, 7, 0.9 + 0.001 * pool.CountVoices(true)),
                               scene.fBench.fEngine);
    };
    refill();
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
    {
        refill();
        times.time(ioState, [&] {
            pool.RenderAllVoices(scene.fBench.fEngine, scene.fBench.fSilent, PevrelTest::cVoiceBench::kOutputs,
                                 scene.fBench.fOutputPtrs);
        });
    }
    times.report(ioState);
    reportVoices(ioState, kKPPoolVoices);
}
BENCHMARK(BM_KitVoicePool_200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Args: kernel (eAEKPMixKernel).
void BM_KitMixKernel(benchmark::State& ioState)
{
    const int kernel = static_cast<int>(ioState.range(0));
    PevrelTest::sKitBatch lanes[4];
    PevrelTest::sKitBatch dest[4];
    for (int lane = 0; lane < 4; ++lane)
        for (int f = 0; f < kKPBatchFrames; ++f)
            lanes[lane].fData[f] = std::sin(0.1f * f + lane);
    const float* lanePtrs[4] = {lanes[0].fData, lanes[1].fData, lanes[2].fData, lanes[3].fData};
    float* destPtrs[4] = {dest[0].fData, dest[1].fData, dest[2].fData, dest[3].fData};
    float amp[kKPAmpValues];
    std::fill(amp, amp + kKPAmpValues, 0.9f);
    const float targetA[4] = {0.8f, 0.1f, 0.1f, 0.8f};
    const float targetB[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    sAEKPMixArgs args;
    args.fLowPass = 0.5f;
    args.fHighPass = 0.01f;
    args.fAmp = amp;
    args.fTargetA = targetA;
    args.fTargetB = targetB;
    args.fSmoothCoeff = 0.005f;
    args.fDestinations = destPtrs;
    args.fLanes = lanePtrs;
    void (*const kernels[])(cAEKPChannelPair&, const sAEKPMixArgs&) = {MixPairFull, MixPairDiagonal,
                                                                        MixPairFullNoHiLo, MixPairDiagonalNoHiLo};
    cAEKPChannelPair pair;
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
    {
        times.time(ioState, [&] { kernels[kernel](pair, args); });
        benchmark::DoNotOptimize(dest[0].fData[0]);
    }
    times.report(ioState);
}
BENCHMARK(BM_KitMixKernel)->ArgName("kernel")->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Baseline for load (a): two lanes of a plain scalar 4-tap Catmull-Rom from
// memory at a fixed step, no cache, gains or envelopes.
void BM_KitVoice_ScalarCatmullRomBaseline(benchmark::State& ioState)
{
    sKitScene scene(kMainOnly);
    const std::vector<float>& left = scene.fRaw[0].fLeft;
    const std::vector<float>& right = scene.fRaw[0].fRight;
    PevrelTest::sKitBatch out;
    double position = 2.0;
    const double step = 1.0;
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
    {
        if (position > kSampleFrames - 200)
            position = 2.0;
        times.time(ioState, [&] {
            for (int f = 0; f < kKPBatchFrames; ++f)
            {
                const int i = static_cast<int>(position);
                const float t = static_cast<float>(position - i);
                const float l = interpolateCubic(t, left[i - 1], left[i], left[i + 1], left[i + 2]);
                const float r = interpolateCubic(t, right[i - 1], right[i], right[i + 1], right[i + 2]);
                out.fData[f] = 0.5f * (l + r);
                position += step;
            }
        });
        benchmark::DoNotOptimize(out.fData[0]);
    }
    times.report(ioState);
    reportVoices(ioState, 1);
}
BENCHMARK(BM_KitVoice_ScalarCatmullRomBaseline)->UseManualTime()->Unit(benchmark::kMicrosecond);

// juce::SamplerVoice beside load (a): the main channel's stereo sample, one
// voice, restarted when it ends.
void BM_KitVoice_JuceSamplerVoice(benchmark::State& ioState)
{
    sKitScene scene(kMainOnly);
    const std::vector<std::vector<float>> sample{scene.fRaw[0].fLeft, scene.fRaw[0].fRight};
    PevrelBench::cMemoryAudioReader reader(sample, kRate);
    juce::BigInteger notes;
    notes.setRange(0, 128, true);
    juce::Synthesiser synth;
    synth.addVoice(new juce::SamplerVoice());
    synth.addSound(new juce::SamplerSound("sample", reader, notes, 60, 0.0, 0.0, kSampleFrames / kRate));
    synth.setCurrentPlaybackSampleRate(kRate);
    juce::AudioBuffer<float> out(2, kKPBatchFrames);
    juce::MidiBuffer midi;
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
    {
        if (!synth.getVoice(0)->isVoiceActive())
            synth.noteOn(1, 60, 0.8f);
        out.clear();
        times.time(ioState, [&] { synth.renderNextBlock(out, midi, 0, kKPBatchFrames); });
        benchmark::DoNotOptimize(out.getSample(0, 0));
    }
    times.report(ioState);
    reportVoices(ioState, 1);
}
BENCHMARK(BM_KitVoice_JuceSamplerVoice)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
