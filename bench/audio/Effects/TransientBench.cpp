// ns per 64-frame stereo batch of the transient shaper FX, shaper FX
// automation and transient trigger blocks at 44.1, 48 and 96 kHz, at their
// defaults and at worst-case settings (shaper FX: Natural at 0.1 s latency
// with a 64-slot visualisation, and so with its attack moved every batch;
// the classic shaper FX and the plain shaper with their attack moved across
// its centre every batch, so that the gain's rule always fades between its
// sides; automation: a macro change mapped every batch; trigger: four
// enabled targets classifying every hit). A batch is
// what the engine does for the block: deliver the queued changes, tick the
// driven blocks, pull the root's "outAudio" (and, for the trigger, read its
// MIDI). The source plays a drum-like hit train, 10 hits per second.
// Counters "mean_ns" and "p99_ns": mean and 99th percentile of the batch
// times (manual time). No JUCE block does the same work.
//
// Beside them: one spectral fingerprint (window, 1024-point FFT, bands) next
// to a bare juce::dsp::FFT real-only 1024-point forward transform, and the
// offline transient analysis in ns per second of 44.1 kHz stereo audio.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EffectBenchSupport.h"
#include "Effects/SpectralAnalyzer.h"
#include "Effects/TransientAnalysis.h"
#include "Effects/TransientTrigBlock.h"

namespace {

using namespace EffectBench;

/// Hit train: a decaying 150 Hz tone with a noisy edge every 4410 frames.
float hitTrain(int iChannel, int iFrame)
{
    const int n = iFrame % 4410;
    const double noise = std::sin((iFrame + 17 * iChannel) * 12.9898) * 43758.5453;
    const double env = std::exp(-n / 500.0) * (0.4 + 0.5 * ((iFrame / 4410) % 3) / 2.0);
    return static_cast<float>(env * (0.8 * std::sin(6.283185307179586 * 150.0 * n / 44100.0) +
                                     0.3 * (noise - std::floor(noise) - 0.5)));
}

class cHitSource : public Block::abcBlock
{
public:
    explicit cHitSource(const Block::cConstructInfo& iInfo) : abcBlock(iInfo)
    {
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, 2);
        // One period of the train, so the timed batches pay a table read only.
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < kPeriod; ++n)
                fTable[static_cast<std::size_t>(c * kPeriod + n)] = hitTrain(c, n);
    }
    ~cHitSource() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override
    {
        for (int c = 0; c < ioBatch.getChannelCount(); ++c)
            for (int k = 0; k < Block::kBatchFrames; ++k)
                ioBatch.channel(c)[k] =
                    fTable[static_cast<std::size_t>((c < 2 ? c : 1) * kPeriod + (ioBatch.getTick() + k) % kPeriod)];
        ioBatch.setGain(1.0f);
    }
    void processMidi(int, Block::cMidiEventBatch&) override {}
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

private:
    static constexpr int kPeriod = 3 * 4410;
    Block::cPortConnection* fOutputSlot = nullptr;
    std::vector<float> fTable = std::vector<float>(2 * kPeriod);
};

struct sTransientCase
{
    const char* fName;
    const char* fClass;
    const char* fArguments;
    tSettings fDefaults;
    tSettings fWorst;
    /// Worst case: this key moves (0.3, 0.7 in turn) before each batch, or
    /// none.
    const char* fMovedEveryBatch;
};

tSettings targets()
{
    tSettings settings;
    for (int k = 1; k <= 4; ++k)
    {
        const std::string n = std::to_string(k);
        settings.push_back({"FingerprintEnableTarget" + n, 1.0f});
        settings.push_back({"fp" + n + "_FingerprintTrigNote", 35.0f + k});
        for (int i = 1; i <= 9; ++i)
            settings.push_back({"FingerprintVizTarget" + n + "_" + std::to_string(i), 0.1f * ((i + k) % 5) + 0.05f});
        settings.push_back({"FingerprintVizTarget" + n, 1.0f});
    }
    return settings;
}

const sTransientCase kCases[] = {
    {"TransientShaperFX", "cTransientShaperFX", "wsize,64", {{"Enable", 1}},
     {{"Enable", 1}, {"Natural", 1}, {"Attack", 0.8f}, {"Sustain", 0.3f}, {"Nat_Latency", 0.1f}}, nullptr},
    // The attack moved by a host every batch: its coefficients follow it
    // within each batch.
    {"TransientShaperFXAttackMoving", "cTransientShaperFX", "wsize,64", {{"Enable", 1}},
     {{"Enable", 1}, {"Natural", 1}, {"Sustain", 0.3f}, {"Nat_Latency", 0.1f}}, "B_Attack"},
    // The classic algorithm's attack moved across its centre every batch:
    // its coefficients, scale and rule follow it frame by frame.
    {"TransientShaperFXClassicAttackMoving", "cTransientShaperFX", "wsize,64", {{"Enable", 1}},
     {{"Enable", 1}, {"Sustain", 0.3f}, {"AttackDecayEnvTime", 0.3f}}, "B_Attack"},
    {"TransientShaperAttackMoving", "cTransientShaper", "", {{"Enable", 1}},
     {{"Enable", 1}, {"Decay", 0.3f}, {"AttackDecayEnvTime", 0.3f}}, "B_Attack"},
    {"ShaperFXAutomation", "cShaperFXAutomation", "", {}, {}, "sfx_Attack"},
    {"TransientTrig", "cTransientTrig", "wsize,64", {}, targets(), nullptr},
};

/// The block behind a root container, driven and pulled as the engine does.
class cGraphRig
{
public:
    cGraphRig(const sTransientCase& iCase, bool iWorst, double iRate)
    {
        auto block = fGraph.build(std::make_shared<cHitSource>(fGraph.info("Root/src", "cHitSource", "")),
                                  iCase.fClass, iCase.fArguments);
        fTrig = std::dynamic_pointer_cast<Block::cTransientTrigBlock>(block);
        for (const auto& setting : iWorst ? iCase.fWorst : iCase.fDefaults)
            fGraph.set("B_" + setting.first, setting.second);
        fMacro = iWorst && iCase.fMovedEveryBatch != nullptr ? fGraph.store().nameToId(iCase.fMovedEveryBatch) : -1;
        fGraph.prepare(iRate);
        fOut.setChannelCount(kChannels);
    }

    void processOne()
    {
        if (fMacro >= 0)
            fGraph.store().setFloat(fMacro, (fTick / 64) % 2 == 0 ? 0.3f : 0.7f);
        fGraph.pull(fTick, fOut);
        if (fTrig)
        {
            Block::cMidiEventBatch midi;
            midi.fTick = fTick;
            fTrig->processMidi(Block::kFirstOutputPortId, midi);
            fEvents += midi.fCount;
        }
        fTick = (fTick + kFrames) & 0xFFFFFF;
    }
    const float* output() const { return fOut.channel(0); }

private:
    std::shared_ptr<Block::cTransientTrigBlock> fTrig;
    cEngineGraph fGraph;
    Block::cAudioBatchBuffer fOut;
    int32_t fMacro = -1;
    int fTick = 0;
    int fEvents = 0;
};

void runTransient(benchmark::State& ioState, const sTransientCase* iCase, bool iWorst, double iRate)
{
    cGraphRig rig(*iCase, iWorst, iRate);
    timeRig(ioState, rig);
}

void BM_Fingerprint_Pevrel(benchmark::State& ioState)
{
    cSpectralAnalyzer analyser;
    analyser.prepare(44100.0f, 2);
    std::vector<float> left(1024);
    std::vector<float> right(1024);
    for (int i = 0; i < 1024; ++i)
    {
        left[static_cast<std::size_t>(i)] = hitTrain(0, i);
        right[static_cast<std::size_t>(i)] = hitTrain(1, i);
    }
    cSpectralFingerprint fingerprint;
    for (auto _ : ioState)
    {
        analyser.start(0);
        analyser.feed(left.data(), right.data(), 1024);
        analyser.computeFingerprint(fingerprint);
        benchmark::DoNotOptimize(fingerprint.fValues);
    }
}
BENCHMARK(BM_Fingerprint_Pevrel);

/// The transform alone (no window, no feed, no bands): the floor of the above.
void BM_Fingerprint_JuceFftRealOnly1024(benchmark::State& ioState)
{
    juce::dsp::FFT fft(10);
    std::vector<float> data(2048);
    std::vector<float> input(1024);
    for (int i = 0; i < 1024; ++i)
        input[static_cast<std::size_t>(i)] = hitTrain(0, i);
    for (auto _ : ioState)
    {
        std::copy(input.begin(), input.end(), data.begin());
        fft.performRealOnlyForwardTransform(data.data(), true);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_Fingerprint_JuceFftRealOnly1024);

/// The offline analysis of 10 s of stereo hits: the time per iteration is
/// that of 10 s of audio.
void BM_TransientAnalysis_TenSeconds(benchmark::State& ioState)
{
    const int rate = 44100;
    const int count = 10 * rate;
    std::vector<float> left(static_cast<std::size_t>(count));
    std::vector<float> right(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        left[static_cast<std::size_t>(i)] = hitTrain(0, i);
        right[static_cast<std::size_t>(i)] = hitTrain(1, i);
    }
    const float* channels[2] = {left.data(), right.data()};
    cTransientAnalysis analysis;
    for (auto _ : ioState)
    {
        analyseTransients(analysis, channels, 2, rate, count, 1000, 0.5f, 0.5f, 0.5f);
        benchmark::DoNotOptimize(analysis.fTransients.data());
    }
}
BENCHMARK(BM_TransientAnalysis_TenSeconds)->Unit(benchmark::kMillisecond);

bool registerTransientBenchmarks()
{
    for (double rate : kRates)
    {
        const std::string hz = std::to_string(static_cast<int>(rate));
        for (const sTransientCase& c : kCases)
            for (bool worst : {false, true})
            {
                const std::string name = std::string(c.fName) + "/" + hz + (worst ? "/worst" : "/defaults") + "/Pevrel";
                benchmark::RegisterBenchmark(name.c_str(), runTransient, &c, worst, rate)->UseManualTime();
            }
    }
    return true;
}

const bool kTransientRegistered = registerTransientBenchmarks();

} // namespace
