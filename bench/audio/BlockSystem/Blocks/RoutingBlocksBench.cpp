// ns per 64-frame stereo batch at 48 kHz for the input, gain, routing,
// metering and click-fix blocks, each pulled through a prepared graph from a
// source block; "Routing_SourceOnly" is the cost of the graph and source alone.
// The recorders: "Recorder_Take" appends to a take (restarted before it
// fills), "RecorderPlayback_Recording" writes its ring and one visualisation
// feed, "RecorderPlayback_Playing" plays the ring back.
// The crossover block runs beside juce::dsp::LinkwitzRileyFilter on the same
// signal (JUCE's filter is fourth-order, our steep split second-order).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/AudioInBlock.h"
#include "BlockSystem/Container.h"
#include "BlockSystem/DriveManager.h"
#include "Model/Store.h"

#include <juce_dsp/juce_dsp.h>

namespace {

constexpr float kRate = 48000.0f;
// One second at kRate. Buffers of this signal are planar: channel 0 fills indices 0 to 47999 and
// channel 1 starts at 48000.
constexpr int kSignalLength = 48000;

// The channel number is a phase offset of one radian on the slow sine only, so left and right
// differ. The tones lie near 99 Hz and 2368 Hz at 48 kHz, and the sum stays within 0.75 of zero.
float signalAt(int iChannel, int iFrame)
{
    const double n = iFrame;
    return static_cast<float>(0.5 * std::sin(0.013 * n + iChannel) + 0.25 * std::sin(0.31 * n));
}

/// A source that copies one second of a stored signal, batch by batch.
class cBenchSignal : public Block::abcBlock
{
public:
    // Both stored channels are filled even for a mono source; iChannels only sets the width of the
    // registered port. The sines are computed here, so a timed batch pays for a copy alone.
    cBenchSignal(const Block::cConstructInfo& iInfo, int iChannels) : abcBlock(iInfo), fSignal(2 * kSignalLength)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < kSignalLength; ++n)
                fSignal[static_cast<std::size_t>(c * kSignalLength + n)] = signalAt(c, n);
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, iChannels);
    }
    // Disconnecting has to happen in this destructor, because fSignal and fOutputSlot are already
    // gone by the time the base destructor runs.
    ~cBenchSignal() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override
    {
        // The modulus is 48000 - 64 = 47936, so even the largest offset, 47935, leaves 64 frames
        // to read. 47936 is 749 batches, so ticks that step by 64 return to offset 0 exactly.
        const int offset = ioBatch.getTick() % (kSignalLength - Block::kBatchFrames);
        // The second bound guards fSignal, which holds two channels; a wider batch keeps its
        // further channels as they were.
        for (int c = 0; c < ioBatch.getChannelCount() && c < 2; ++c)
            Block::copyFloats(Block::kBatchFrames, ioBatch.channel(c),
                              fSignal.data() + c * kSignalLength + offset);
        // cBenchGraph::run() sets the gain to 0 before each pull, so the source has to raise it
        // once it has written samples.
        ioBatch.setGain(1.0f);
    }
    void processMidi(int, Block::cMidiEventBatch&) override {}
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

private:
    std::vector<float> fSignal;
    Block::cPortConnection* fOutputSlot = nullptr;
};

/// A root with a model, the two observer handles and a drive registry.
struct cBenchGraph
{
    // Declared first because the two handles below are created from it during member
    // initialisation. Members are destroyed in reverse, so the graph lets go of fRoot before the
    // drive manager, handles and store.
    Model::tStorePtr fStore = Model::createStore(1000);
    Model::tObserverHandlePtr fFirst = fStore->createObserverHandle(nullptr, false);
    Model::tObserverHandlePtr fSecond = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Block::cDriveManager> fDrive = std::make_shared<Block::cDriveManager>();
    std::shared_ptr<Block::cContainer> fRoot;
    Block::cAudioBatchBuffer fOut;
    Block::cAudioBatchBuffer fSecondOut;
    int fTick = 0;

    cBenchGraph()
    {
        Block::cConstructInfo root;
        root.fPath = "Root";
        root.fClassName = "cContainer";
        root.fArguments = "in,2,out,2";
        fRoot = std::make_shared<Block::cContainer>(root);
        fOut.setChannelCount(2);
        fSecondOut.setChannelCount(2);
    }

    // Every block gets the same store, handles and drive manager. The prefix is why benchmarks
    // address a block's own parameters by its name: a block added as "blk" gets "blk_", hence keys
    // such as "blk_Switch".
    Block::cConstructInfo info(const std::string& iName, const std::string& iClass, const std::string& iArguments)
    {
        Block::cConstructInfo i;
        i.fPath = "Root/" + iName;
        i.fClassName = iClass;
        i.fArguments = iArguments;
        i.fModel = fStore;
        i.fFirstObserverHandle = fFirst;
        i.fSecondObserverHandle = fSecond;
        i.fParamPrefix = iName + "_";
        i.fDriveManager = fDrive;
        return i;
    }
    void add(const std::string& iName, const std::string& iClass, const std::string& iArguments)
    {
        Block::cBlockFactory factory;
        fRoot->addBlock(iName, factory.create(info(iName, iClass, iArguments)));
    }
    // Builds the source directly instead of through the factory, since cBenchSignal is local to
    // this benchmark.
    void addSource(const std::string& iName, int iChannels = 2)
    {
        fRoot->addBlock(iName, std::make_shared<cBenchSignal>(info(iName, "cBenchSignal", ""), iChannels));
    }
    // Finds the key or creates it as a float when nameToId returns -1, so it works both before and
    // after the block that uses it is added. Notifications for a write go out in the next run().
    void set(const char* iKey, float iValue)
    {
        int32_t id = fStore->nameToId(iKey);
        if (id == -1)
            id = fStore->create(iKey, Model::kTypeFloat);
        fStore->setFloat(id, iValue);
    }
    // Call it once all blocks are added and connected, and before the first run(), which ticks
    // from the list built here.
    void prepare()
    {
        fRoot->prepare(kRate);
        fDrive->buildTickList();
    }
    // iName has to be a port of the root, such as the "outAudio" given to connect(). Callers look
    // it up once before their loop, which keeps the string search out of the timing.
    Block::iProcessor& port(const char* iName)
    {
        auto ports = fRoot->getPortManager();
        return *ports->getPortProcessor(ports->findPort(iName));
    }
    /// One engine batch: drain, tick the driven blocks, pull.
    void run(Block::iProcessor& iPort)
    {
        // Notifications go out before the tick and the pull, so a value written by set() is
        // delivered ahead of the batch that follows.
        fStore->sendNotifications(fSecond);
        fStore->sendNotifications(fFirst);
        fDrive->tickAll(fTick);
        fOut.setTick(fTick);
        fOut.setGain(0.0f);
        iPort.process(Block::kFirstOutputPortId, fOut);
        // Keeps the tick within 24 bits. 64 divides 2^24, so the last tick, 16777152, is followed
        // by exactly 0 and batches stay aligned.
        fTick = (fTick + Block::kBatchFrames) & 0xFFFFFF;
    }
    /// Prepares, then times one batch pulled from the root port per iteration.
    void measure(benchmark::State& state, const char* iPort = "outAudio")
    {
        prepare();
        Block::iProcessor& out = port(iPort);
        for (auto _ : state)
        {
            run(out);
            benchmark::DoNotOptimize(fOut.channel(0));
        }
    }
};

/// Source -> block (class, arguments, input/output port names) -> root.
void runChain(benchmark::State& state, const char* iClass, const char* iArguments, const char* iIn = "in",
              const char* iOut = "out", int iSourceChannels = 2,
              void (*iSetUp)(cBenchGraph&) = nullptr)
{
    cBenchGraph graph;
    graph.addSource("src", iSourceChannels);
    graph.add("blk", iClass, iArguments);
    graph.fRoot->connect("src.out", std::string("blk.") + iIn);
    graph.fRoot->connect(std::string("blk.") + iOut, "outAudio");
    // Runs after the block exists and before measure() prepares the graph. The parameter is a
    // plain function pointer, so a lambda passed here cannot capture.
    if (iSetUp)
        iSetUp(graph);
    graph.measure(state);
}

void BM_Routing_SourceOnly(benchmark::State& state)
{
    cBenchGraph graph;
    graph.addSource("src");
    graph.fRoot->connect("src.out", "outAudio");
    graph.measure(state);
}
BENCHMARK(BM_Routing_SourceOnly);

void BM_Routing_AudioIn(benchmark::State& state)
{
    cBenchGraph graph;
    Block::cAudioBatchBuffer input;
    input.setChannelCount(2);
    // The input is filled once and the same 64 frames are read in every iteration. No cBenchSignal
    // runs here, so the source-only time is not part of this result.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < Block::kBatchFrames; ++k)
            input.channel(c)[k] = signalAt(c, k);
    input.setGain(1.0f);
    Block::cConstructInfo i = graph.info("AudioIn", "cAudioIn", "");
    // Replaces the "Root/AudioIn" that info() built; the parameter prefix stays "AudioIn_".
    i.fPath = "AudioIn";
    graph.fRoot->addBlock("AudioIn", Block::createAudioInBlock(i, &input));
    graph.fRoot->connect("AudioIn.out", "outAudio");
    graph.measure(state);
}
BENCHMARK(BM_Routing_AudioIn);

void BM_Routing_GainSteadyHalf(benchmark::State& state)
{
    runChain(state, "cGain", "#2:Level", "in", "out", 2, [](cBenchGraph& g) { g.set("Level", 0.5f); });
}
BENCHMARK(BM_Routing_GainSteadyHalf);

void BM_Routing_GainUnity(benchmark::State& state)
{
    runChain(state, "cGain", "", "in", "out", 2, nullptr);
}
BENCHMARK(BM_Routing_GainUnity);

// A factor change every batch: the 20 Hz ramp runs all the time (the model
// write and its delivery are included).
void BM_Routing_GainRamping(benchmark::State& state)
{
    cBenchGraph graph;
    // Level exists at 1.0 before the gain block is created. The first timed batch then writes 0.2,
    // the next 1.0, and so on, so each write is a real change.
    graph.set("Level", 1.0f);
    graph.addSource("src");
    graph.add("blk", "cGain", "#2:Level");
    graph.fRoot->connect("src.out", "blk.in");
    graph.fRoot->connect("blk.out", "outAudio");
    graph.prepare();
    Block::iProcessor& out = graph.port("outAudio");
    bool high = false;
    for (auto _ : state)
    {
        // measure() is not used here because this write has to happen inside the timed loop.
        graph.set("Level", high ? 1.0f : 0.2f);
        high = !high;
        graph.run(out);
        benchmark::DoNotOptimize(graph.fOut.channel(0));
    }
}
BENCHMARK(BM_Routing_GainRamping);

// Muted and driven: the engine's tick keeps pulling the source.
void BM_Routing_GainMutedDriven(benchmark::State& state)
{
    runChain(state, "cGain", "#2:!Mute", "in", "out", 2, [](cBenchGraph& g) { g.set("Mute", 1.0f); });
}
BENCHMARK(BM_Routing_GainMutedDriven);

void BM_Routing_MergeTwoMono(benchmark::State& state)
{
    cBenchGraph graph;
    graph.addSource("a", 1);
    graph.addSource("b", 1);
    graph.add("blk", "cMerge", "1,1");
    graph.fRoot->connect("a.out", "blk.i00");
    graph.fRoot->connect("b.out", "blk.i01");
    graph.fRoot->connect("blk.out", "outAudio");
    graph.measure(state);
}
BENCHMARK(BM_Routing_MergeTwoMono);

void BM_Routing_Selector(benchmark::State& state)
{
    // The source feeds i01, and the switch is set to 1 to match it; i00 stays unconnected.
    runChain(state, "cSelector", "in,2,ch,2", "i01", "out", 2, [](cBenchGraph& g) { g.set("blk_Switch", 1.0f); });
}
BENCHMARK(BM_Routing_Selector);

void BM_Routing_MonoToStereo(benchmark::State& state)
{
    // The source is mono to suit inMono, while the graph's output buffer stays stereo.
    runChain(state, "cMonoToStereo", "0.8,0.6", "inMono", "out", 1, nullptr);
}
BENCHMARK(BM_Routing_MonoToStereo);

void BM_Routing_PeakMeterEditorOpen(benchmark::State& state)
{
    runChain(state, "cPeakMeasure", "", "in", "out", 2, [](cBenchGraph& g) { g.set("GuiWindowIsOpen", 1.0f); });
}
BENCHMARK(BM_Routing_PeakMeterEditorOpen);

void BM_Routing_ClickFix(benchmark::State& state)
{
    runChain(state, "cClickFix", "", "in", "out", 2, nullptr);
}
BENCHMARK(BM_Routing_ClickFix);

// Both bands pulled per batch; the argument is Steepness x 100.
void BM_Routing_CrossoverBlock(benchmark::State& state)
{
    cBenchGraph graph;
    graph.set("blk_Enable", 1.0f);
    // The benchmark argument is an integer, so 70 becomes a steepness of 0.70. Both keys carry the
    // "blk_" prefix of the block added below.
    graph.set("blk_Steepness", static_cast<float>(state.range(0)) / 100.0f);
    graph.addSource("src");
    graph.add("blk", "cCrossover", "");
    graph.fRoot->connect("src.out", "blk.in");
    graph.fRoot->connect("blk.lo", "outLo");
    graph.fRoot->connect("blk.hi", "outHi");
    graph.prepare();
    Block::iProcessor& lo = graph.port("outLo");
    Block::iProcessor& hi = graph.port("outHi");
    for (auto _ : state)
    {
        // run() advances fTick, so the tick is saved first. If it is 128, the low band is pulled
        // at 128 and fTick moves to 192, yet the high band must still be pulled at 128 to belong
        // to the same batch.
        const int tick = graph.fTick;
        graph.run(lo);
        graph.fSecondOut.setTick(tick);
        graph.fSecondOut.setGain(0.0f);
        // Pulled directly rather than through run(), so notifications and block ticks happen once
        // per batch, not once per band.
        hi.process(Block::kFirstOutputPortId, graph.fSecondOut);
        benchmark::DoNotOptimize(graph.fOut.channel(0));
        benchmark::DoNotOptimize(graph.fSecondOut.channel(0));
    }
}
BENCHMARK(BM_Routing_CrossoverBlock)->Arg(0)->Arg(50)->Arg(70)->Arg(100);

// The same signal copied into a stereo buffer and split into two bands.
void BM_Routing_CrossoverJuceLinkwitzRiley(benchmark::State& state)
{
    std::vector<float> signal(2 * kSignalLength);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < kSignalLength; ++n)
            signal[static_cast<std::size_t>(c * kSignalLength + n)] = signalAt(c, n);
    juce::AudioBuffer<float> low(2, Block::kBatchFrames);
    juce::AudioBuffer<float> high(2, Block::kBatchFrames);
    juce::dsp::LinkwitzRileyFilter<float> filter;
    filter.prepare({static_cast<double>(kRate), static_cast<juce::uint32>(Block::kBatchFrames), 2});
    filter.setCutoffFrequency(632.46f);
    int offset = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
        {
            const float* in = signal.data() + c * kSignalLength + offset;
            float* lowSamples = low.getWritePointer(c);
            float* highSamples = high.getWritePointer(c);
            for (int k = 0; k < Block::kBatchFrames; ++k)
                filter.processSample(c, in[k], lowSamples[k], highSamples[k]);
        }
        // Wraps at 47936 like cBenchSignal, so both crossover benchmarks step through the same
        // stretches of signal.
        offset = (offset + Block::kBatchFrames) % (kSignalLength - Block::kBatchFrames);
        benchmark::DoNotOptimize(low.getReadPointer(0));
        benchmark::DoNotOptimize(high.getReadPointer(0));
    }
}
BENCHMARK(BM_Routing_CrossoverJuceLinkwitzRiley);

} // namespace

void BM_Recorder_Take(benchmark::State& state)
{
    cBenchGraph graph;
    graph.addSource("src");
    graph.add("rec", "cAudioRecorder", "");
    graph.fRoot->connect("src.out", "rec.in");
    graph.fRoot->connect("rec.out", "outAudio");
    graph.prepare();
    Block::iProcessor& out = graph.port("outAudio");
    int batches = 0;
    for (auto _ : state)
    {
        // A new take every 5 s keeps the block appending, not full.
        if (++batches % 3750 == 0)
        {
            state.PauseTiming();
            graph.set("rec_Recording", 0.0f);
            graph.run(out);
            state.ResumeTiming();
        }
        // True for batches 1, 3751, 7501 and so on, so this starts the first take as well as each
        // one after a stop.
        if (batches % 3750 == 1)
            graph.set("rec_Recording", 1.0f);
        graph.run(out);
        benchmark::DoNotOptimize(graph.fOut.channel(0));
    }
}
BENCHMARK(BM_Recorder_Take);

void BM_RecorderPlayback_Recording(benchmark::State& state)
{
    // No set-up function is passed, so unlike the playing benchmark below nothing triggers
    // playback.
    runChain(state, "cAudioRecorderAndPlayback", "size,2000,audiovizconf,64,2000,enablewaveexport,1");
}
BENCHMARK(BM_RecorderPlayback_Recording);

void BM_RecorderPlayback_Playing(benchmark::State& state)
{
    runChain(state, "cAudioRecorderAndPlayback", "size,2000,delay,100", "in", "out", 2, [](cBenchGraph& g) {
        // 1.0e9 ms is about 11.6 days of audio, or 750 million batches, so the play length does
        // not run out while the benchmark is timed.
        g.set("blk_PlayLengthMs", 1.0e9f);
        g.set("blk_PlayTrig", 1.0f);
    });
}
BENCHMARK(BM_RecorderPlayback_Playing);
