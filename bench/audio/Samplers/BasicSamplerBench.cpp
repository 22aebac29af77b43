// The basic sampler ("cBasicSampler") per 64-frame batch at 48 kHz: 1, 16 and
// 64 voices playing one stereo sample in each play mode, the sample at 48 or
// 44.1 kHz (a rate of 1 or 0.91875), the envelope off or on; beside it
// juce::Synthesiser with as many juce::SamplerVoice playing one
// juce::SamplerSound of the same sample. Counters: mean_ns and p99_ns per
// batch, ns_per_voice (mean / voices).
//
// Not like for like: JUCE's voices interpolate linearly and each plays its
// own note (a transposition; one Synthesiser voice per note), ours use
// Catmull-Rom with the level matrix, seam fades and (when on) the segment
// envelope; JUCE's sampler has no loop or reverse modes, so its figures are
// the same one-shot playback for every mode. Voices that end are restarted
// between timed batches.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../../support/BatchTimes.h"
#include "../../support/MemoryAudioReader.h"
#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "Model/Store.h"
#include "Samplers/BasicSamplerBlock.h"
#include "Samplers/LiveSampleBuffers.h"
#include "Samplers/SamplerBlocks.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace {

constexpr double kEngineRate = 48000.0;
constexpr int kSampleSeconds = 6;
constexpr int kWarmUpBatches = 200;

/// A stereo test sample: two detuned partials and a slow decay.
std::vector<std::vector<float>> makeSample(double iRate)
{
    const int frames = static_cast<int>(iRate) * kSampleSeconds;
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<std::size_t>(frames)));
    for (int n = 0; n < frames; ++n)
    {
        const double t = n / iRate;
        const double decay = std::exp(-0.3 * t);
        channels[0][static_cast<std::size_t>(n)] = static_cast<float>(0.4 * decay * std::sin(2 * M_PI * 220.0 * t));
        channels[1][static_cast<std::size_t>(n)] = static_cast<float>(0.4 * decay * std::sin(2 * M_PI * 221.3 * t));
    }
    return channels;
}

void setKey(Model::iStore& ioStore, const std::string& iName, float iValue)
{
    int32_t id = ioStore.nameToId(iName.c_str());
    if (id == -1)
        id = ioStore.create(iName.c_str(), Model::kTypeFloat);
    ioStore.setFloat(id, iValue);
}

PlugWrap::cMidiEvent noteOn(int iNote)
{
    PlugWrap::cMidiEvent event{};
    event.fTime = 0;
    event.fStatus = 0x90;
    event.fData1 = static_cast<uint8_t>(iNote);
    event.fData2 = 100;
    return event;
}

/// Warm-up, then one timed batch per iteration; ended voices are restarted
/// between batches, outside the timing.
template <class tRefill, class tBatch>
void runTimed(benchmark::State& ioState, int iVoices, tRefill& ioRefill, tBatch& ioBatch)
{
    for (int b = 0; b < kWarmUpBatches; ++b)
    {
        ioRefill();
        ioBatch();
    }
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
    {
        ioRefill();
        times.time(ioState, ioBatch);
    }
    times.report(ioState);
    ioState.counters["ns_per_voice"] = ioState.counters["mean_ns"] / iVoices;
}

/// A MIDI source that never has events: the sampler's "inMidi" must be fed.
class cQuietMidiSource : public Block::abcBlock
{
public:
    explicit cQuietMidiSource(const Block::cConstructInfo& iInfo) : abcBlock(iInfo)
    {
        fPortManager->registerPort(&fOutputSlot, "outMidi", Block::kFirstOutputPortId, 0);
    }
    ~cQuietMidiSource() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override { ioBatch.setGain(0.0f); }
    void processMidi(int, Block::cMidiEventBatch& ioBatch) override { ioBatch.fCount = 0; }
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

private:
    Block::cPortConnection* fOutputSlot = nullptr;
};

// Args: voices, play mode, sample rate (Hz), envelope (0/1).
void BM_BasicSampler_Pevrel(benchmark::State& ioState)
{
    const int voices = static_cast<int>(ioState.range(0));
    const int mode = static_cast<int>(ioState.range(1));
    const double sampleRate = static_cast<double>(ioState.range(2));
    const bool envelope = ioState.range(3) != 0;

    auto store = Model::createStore(4000);
    Block::cConstructInfo info;
    info.fPath = "Root/bs";
    info.fClassName = "cBasicSampler";
    info.fModel = store;
    info.fFirstObserverHandle = store->createObserverHandle(nullptr, false);
    info.fSecondObserverHandle = store->createObserverHandle(nullptr, false);
    info.fParamPrefix = "BS_";
    setKey(*store, "BS_NumSlots", 1.0f);
    setKey(*store, "BS_NumVoices", static_cast<float>(voices));
    Block::cBlockFactory factory;
    Block::registerSamplerBlocks(factory);
    auto block = std::dynamic_pointer_cast<Block::cBasicSamplerBlock>(factory.create(info));
    Block::cConstructInfo rootInfo = info;
    rootInfo.fPath = "Root";
    rootInfo.fClassName = "cContainer";
    rootInfo.fArguments = "in,2,out,2";
    auto root = std::make_shared<Block::cContainer>(rootInfo);
    Block::cConstructInfo sourceInfo = info;
    sourceInfo.fPath = "Root/midi";
    root->addBlock("bs", block);
    root->addBlock("midi", std::make_shared<cQuietMidiSource>(sourceInfo));
    root->connect("midi.outMidi", "bs.inMidi");

    const std::vector<std::vector<float>> sample = makeSample(sampleRate);
    const Block::cLiveSampleBuffer left(sample[0].data(), static_cast<int64_t>(sample[0].size()));
    const Block::cLiveSampleBuffer right(sample[1].data(), static_cast<int64_t>(sample[1].size()));
    uint64_t row[4];
    for (int c = 0; c < 2; ++c)
    {
        row[2 * c] = reinterpret_cast<uintptr_t>(sample[static_cast<std::size_t>(c)].data());
        row[2 * c + 1] = reinterpret_cast<uintptr_t>(sample[static_cast<std::size_t>(c)].data() +
                                                     sample[static_cast<std::size_t>(c)].size());
    }
    store->setString(store->nameToId("BS_Slot1_SampleSourcePtr"), reinterpret_cast<const char*>(row), sizeof(row));
    setKey(*store, "BS_Slot1_NoteNumber", 60.0f);
    setKey(*store, "BS_Slot1_PlayMode", static_cast<float>(mode));
    setKey(*store, "BS_Slot1_SampleRate", static_cast<float>(sampleRate));
    setKey(*store, "BS_Slot1_SampleLoopPos", static_cast<float>(sampleRate));
    if (envelope)
    {
        setKey(*store, "BS_Slot1_AmpEnvAttack", 0.3f);
        setKey(*store, "BS_Slot1_AmpEnvDecay", 0.9f);
        setKey(*store, "BS_Slot1_GateOnNoteOff", 1.0f);
    }
    block->prepare(static_cast<float>(kEngineRate));

    Block::cAudioBatchBuffer out;
    out.setChannelCount(2);
    auto refill = [&] {
        int active = 0;
        for (int v = 0; v < block->getVoiceCount(); ++v)
            active += block->getVoice(v).isActive() ? 1 : 0;
        for (; active < voices; ++active)
            block->processMidiEvent(noteOn(60), false);
    };
    int tick = 0;
    auto batch = [&] {
        out.setTick(tick);
        block->process(Block::kFirstOutputPortId, out);
        benchmark::DoNotOptimize(out.channel(0)[0]);
        tick += Block::kBatchFrames;
    };
    runTimed(ioState, voices, refill, batch);
}

// Args: voices, play mode (ignored: one-shot), sample rate (Hz), envelope
// (the sound's attack and release, 0.3 s / 0.1 s, or none).
void BM_BasicSampler_JuceSamplerVoice(benchmark::State& ioState)
{
    const int voices = static_cast<int>(ioState.range(0));
    const double sampleRate = static_cast<double>(ioState.range(2));
    const bool envelope = ioState.range(3) != 0;
    const std::vector<std::vector<float>> sample = makeSample(sampleRate);
    PevrelBench::cMemoryAudioReader reader(sample, sampleRate);
    juce::BigInteger notes;
    notes.setRange(0, 128, true);
    juce::Synthesiser synth;
    for (int v = 0; v < voices; ++v)
        synth.addVoice(new juce::SamplerVoice());
    synth.addSound(new juce::SamplerSound("sample", reader, notes, 60, envelope ? 0.3 : 0.0, envelope ? 0.1 : 0.0,
                                          kSampleSeconds));
    synth.setCurrentPlaybackSampleRate(kEngineRate);
    juce::AudioBuffer<float> out(2, Block::kBatchFrames);
    juce::MidiBuffer midi;
    auto refill = [&] {
        for (int v = 0; v < voices; ++v)
            if (!synth.getVoice(v)->isVoiceActive())
                synth.noteOn(1, 30 + v, 0.8f);
    };
    auto batch = [&] {
        out.clear();
        synth.renderNextBlock(out, midi, 0, Block::kBatchFrames);
        benchmark::DoNotOptimize(out.getSample(0, 0));
    };
    runTimed(ioState, voices, refill, batch);
}

void samplerArguments(benchmark::internal::Benchmark* ioBench, bool iAllModes)
{
    ioBench->ArgNames({"voices", "mode", "sample_hz", "envelope"});
    for (int voices : {1, 16, 64})
        for (int mode = 0; mode < (iAllModes ? 4 : 1); ++mode)
            for (int rate : {48000, 44100})
                for (int envelope : {0, 1})
                    ioBench->Args({voices, mode, rate, envelope});
    ioBench->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BasicSampler_Pevrel)->Apply([](benchmark::internal::Benchmark* b) { samplerArguments(b, true); });
BENCHMARK(BM_BasicSampler_JuceSamplerVoice)->Apply([](benchmark::internal::Benchmark* b) {
    samplerArguments(b, false);
});

} // namespace
