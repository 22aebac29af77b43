// ns per 64-frame stereo batch at 48 kHz of the simple synth with 127 held
// voices, the granular sampler with 50 grains sounding and while scrubbing,
// the looper on a stereo row, and the audio player looping a stereo 48 kHz
// sample at unity and converted to 44.1 kHz. Each block is made by the factory in a
// model of its own and processed directly (the pull of its "out"); only the
// processing call is timed, every batch on its own (manual time), and the
// counters "mean_ns" and "p99_ns" give the mean and the 99th percentile.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../../../tests/audio/BlockSystem/TestBlocks.h"
#include "../../../tests/audio/SampleStacks/StackTestSupport.h"
#include "../../../tests/support/SampleRowWriter.h"
#include "../../support/BatchTimes.h"
#include "BlockSystem/BlockFactory.h"
#include "Model/Store.h"
#include "SamplePlayback/SampleSources.h"
#include "Samplers/AudioPlayerBlock.h"
#include "Samplers/SamplerBlocks.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int kGeneratorWarmUpBatches = 2000;

std::vector<float> sineChannel(int iFrames, double iCycles, double iPhase)
{
    std::vector<float> out(static_cast<std::size_t>(iFrames));
    for (int n = 0; n < iFrames; ++n)
        out[static_cast<std::size_t>(n)] =
            static_cast<float>(0.5 * std::sin(2.0 * M_PI * iCycles * n / iFrames + iPhase));
    return out;
}

/// One generator block in a model of its own, fed by a MIDI source, with a
/// ten-second stereo row when it reads one.
class cGeneratorRig
{
public:
    /// A block made by the factory, or an audio player over iManager.
    cGeneratorRig(const char* iClass, const std::vector<std::pair<const char*, float>>& iSettings,
                  float iRate = kRate, std::shared_ptr<iAESampleManager> iManager = nullptr)
        : fStore(Model::createStore(4000)), fRoot(BlockTest::makeRoot()),
          fRow({sineChannel(480000, 2000.0, 0.0), sineChannel(480000, 2001.0, 1.0)})
    {
        Block::cConstructInfo info = BlockTest::makeInfo("Root/gen", iClass);
        info.fModel = fStore;
        fFirst = fStore->createObserverHandle(nullptr, false);
        fSecond = fStore->createObserverHandle(nullptr, false);
        info.fFirstObserverHandle = fFirst;
        info.fSecondObserverHandle = fSecond;
        info.fParamPrefix = "B_";
        for (const auto& setting : iSettings)
            set(std::string("B_") + setting.first, setting.second);
        Block::cBlockFactory factory;
        Block::registerSamplerBlocks(factory);
        if (iManager)
            fBlock = std::make_shared<Block::cAudioPlayerBlock>(info, iManager);
        else
            fBlock = factory.create(info);
        fRoot->addBlock("gen", fBlock);
        fMidi = std::make_shared<BlockTest::cTestMidiSource>(BlockTest::makeInfo("Root/midi"));
        fRoot->addBlock("midi", fMidi);
        if (fBlock->getPortManager()->findPort("inMidi") != -1)
            fRoot->connect("midi.outMidi", "gen.inMidi");
        fRoot->connect("gen.out", "outAudio");
        fRow.write(*fStore, "B_SampleSourcePtr");
        fRoot->prepare(iRate);
        fBatch.setChannelCount(2);
    }

    void send(const std::vector<PlugWrap::cMidiEvent>& iEvents) { fMidi->send(iEvents, fTick); }
    void processOne()
    {
        fStore->sendNotifications(fSecond);
        fStore->sendNotifications(fFirst);
        fBatch.setTick(fTick);
        fBlock->process(Block::kFirstOutputPortId, fBatch);
        fMidi->fEvents.clear();
        fTick += Block::kBatchFrames;
    }
    const float* output() const { return fBatch.channel(0); }

    void setText(const std::string& iKey, const std::string& iText)
    {
        fStore->setString(fStore->nameToId(iKey.c_str()), iText.c_str(), static_cast<int32_t>(iText.size()));
    }
    void set(const std::string& iKey, float iValue)
    {
        int32_t id = fStore->nameToId(iKey.c_str());
        if (id == -1)
            id = fStore->create(iKey.c_str(), Model::kTypeFloat);
        fStore->setFloat(id, iValue);
    }

private:
    Model::tStorePtr fStore;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
    std::shared_ptr<Block::cContainer> fRoot;
    PevrelTest::cSampleRowWriter fRow;
    std::shared_ptr<Block::iBlock> fBlock;
    std::shared_ptr<BlockTest::cTestMidiSource> fMidi;
    Block::cAudioBatchBuffer fBatch;
    int fTick = 0;
};

void timeRig(benchmark::State& ioState, cGeneratorRig& ioRig)
{
    for (int b = 0; b < kGeneratorWarmUpBatches; ++b)
        ioRig.processOne();
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
    {
        times.time(ioState, [&] { ioRig.processOne(); });
        benchmark::DoNotOptimize(ioRig.output());
    }
    times.report(ioState);
}

void BM_SimpleSynth_127Voices(benchmark::State& ioState)
{
    cGeneratorRig rig("cSimpleSynth", {});
    std::vector<PlugWrap::cMidiEvent> chord;
    for (int n = 0; n < 127; ++n)
        chord.push_back(BlockTest::midi(0, 0x90, n, 100));
    rig.send(chord);
    timeRig(ioState, rig);
}

void BM_GranularSampler_50Grains(benchmark::State& ioState)
{
    // Mode value 6: a grain at every frame while one is free; 80 ms grains
    // with interpolation and fades keep all 50 sounding.
    cGeneratorRig rig("cGranularSampler", {{"PlayMode", 6.0f}, {"PlayPos", 0.5f}, {"GrainLength", 1.0f},
                                           {"GrainPlayRateJitter", 0.1f}, {"SourcePosJitter", 0.5f}});
    timeRig(ioState, rig);
}

void BM_GranularSampler_Scrub(benchmark::State& ioState)
{
    // Mode value 1: the scrub follows a position that advances by itself,
    // slowly enough that it never reaches the end.
    cGeneratorRig rig("cGranularSampler", {{"PlayMode", 1.0f}, {"PlayPos", 0.01f}, {"PlayRate", 0.0005f}});
    timeRig(ioState, rig);
}

void BM_Looper_Stereo(benchmark::State& ioState)
{
    cGeneratorRig rig("cLooper", {});
    timeRig(ioState, rig);
}

/// The player loops a ten-second stereo 48 kHz sample at the engine rate.
void runAudioPlayer(benchmark::State& ioState, float iEngineRate)
{
    auto left = std::make_shared<const std::vector<float>>(sineChannel(480000, 2000.0, 0.0));
    auto right = std::make_shared<const std::vector<float>>(sineChannel(480000, 2001.0, 1.0));
    auto manager = std::make_shared<StackTest::cNamedSampleManager>();
    manager->add("take", std::make_unique<cAERawSample>(48000.0f, left, right));
    cGeneratorRig rig("cAudioPlayer", {{"Loop", 1.0f}}, iEngineRate, manager);
    const std::string name = "take";
    rig.setText("B_File", name);
    rig.set("B_Play", 1.0f);
    timeRig(ioState, rig);
}

void BM_AudioPlayer_Unity(benchmark::State& ioState)
{
    runAudioPlayer(ioState, 48000.0f);
}

void BM_AudioPlayer_48To44k1(benchmark::State& ioState)
{
    runAudioPlayer(ioState, 44100.0f);
}

} // namespace

BENCHMARK(BM_AudioPlayer_Unity)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AudioPlayer_48To44k1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimpleSynth_127Voices)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GranularSampler_50Grains)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GranularSampler_Scrub)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Looper_Stereo)->UseManualTime()->Unit(benchmark::kMicrosecond);
