// ns per 64-frame batch. The stream player at unity (straight copies) and at
// 48 -> 44.1 kHz (third-order Lagrange over 64-frame chunks) beside JUCE's
// LagrangeInterpolator on the same stereo data (JUCE reads a contiguous
// buffer; the player reads a source in chunks, so not quite like for like);
// then each noise block per batch with everything on: the noise block with
// its gate open on loud input, the noise effect with following, tone and
// the peak history.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/DriveManager.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "SamplePlayback/SampleSources.h"
#include "SampleStacks/Stack.h"
#include "Samplers/NoiseBlock.h"
#include "Samplers/NoiseFXBlock.h"
#include "Samplers/SamplePlayer.h"
#include "Samplers/SamplerBlocks.h"
#include "StackTestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace {

// Times one batch of four things: the stream player, JUCE's interpolator, and the two noise
// blocks. noiseChannel makes the signal for all of them: directly for the two players, and through
// the fixture's looped stack for the blocks. The noise benchmarks share a setup order: make the
// block from the fixture, give it the stack, set its parameters, call prepare, then loop.
constexpr int kFrames = 64;

// Keeps the fractional part of a large sine, shifted to lie between -0.5 and 0.5. floor rather
// than truncation keeps negative x in that range: -0.3 becomes 0.7, then 0.2. No state is held, so
// the same channel and length give the same samples in every benchmark.
std::shared_ptr<std::vector<float>> noiseChannel(int iChannel, int iFrames)
{
    auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(iFrames));
    for (int i = 0; i < iFrames; ++i)
    {
        const double x = std::sin(i * 12.9898 + iChannel * 4.1414) * 43758.5453;
        (*samples)[static_cast<std::size_t>(i)] = static_cast<float>(x - std::floor(x) - 0.5);
    }
    return samples;
}

void BM_Player_Pevrel(benchmark::State& ioState)
{
    const float rate = ioState.range(0) == 0 ? 44100.0f : 48000.0f;
    cAERawSample source(rate, noiseChannel(0, 96000), noiseChannel(1, 96000));
    cAESamplePlayer player;
    // At unity the 96000 frames last 1500 batches, far fewer than a benchmark may run, so the
    // source has to loop.
    player.setLoop(true);
    player.setSource(&source);
    alignas(16) float left[kFrames], right[kFrames];
    for (auto _ : ioState)
    {
        player.render(kFrames, left, right);
        benchmark::DoNotOptimize(left[0]);
        benchmark::DoNotOptimize(right[0]);
    }
    ioState.SetLabel(ioState.range(0) == 0 ? "44.1 -> 44.1 kHz" : "48 -> 44.1 kHz");
}
BENCHMARK(BM_Player_Pevrel)->Arg(0)->Arg(1);

void BM_Player_JuceLagrange(benchmark::State& ioState)
{
    // Input frames consumed per output frame: 48000 / 44100 is about 1.088, so 64 output frames
    // use about 70 input frames.
    const double ratio = ioState.range(0) == 0 ? 1.0 : 48000.0 / 44100.0;
    const auto inLeft = noiseChannel(0, 96000), inRight = noiseChannel(1, 96000);
    // Each interpolator carries its recent input and fractional position from call to call, so
    // each channel needs its own.
    juce::LagrangeInterpolator left, right;
    float outLeft[kFrames], outRight[kFrames];
    std::size_t position = 0;
    for (auto _ : ioState)
    {
        // process is not told where the input ends, so the position restarts while at least 200
        // frames remain, well above the 70 or so that a batch reads.
        if (position + 200 >= inLeft->size())
            position = 0;
        const int used = left.process(ratio, inLeft->data() + position, outLeft, kFrames);
        // The count returned for the left channel serves both, since the two interpolators start
        // alike and get the same ratio and frame count.
        right.process(ratio, inRight->data() + position, outRight, kFrames);
        position += static_cast<std::size_t>(used);
        benchmark::DoNotOptimize(outLeft[0]);
        benchmark::DoNotOptimize(outRight[0]);
    }
    ioState.SetLabel(ioState.range(0) == 0 ? "44.1 -> 44.1 kHz" : "48 -> 44.1 kHz");
}
BENCHMARK(BM_Player_JuceLagrange)->Arg(0)->Arg(1);

/// A model, a drive registry and one noise stack over an in-memory loop.
struct sNoiseFixture
{
    sNoiseFixture()
    {
        TraceDetail::setTraceConsole(&fSilent);
        // The sample must be registered before CreateStack, which is handed this manager to find
        // the name in the stack text. The 96000 in that text matches the length of these channels.
        fManager->add("noise100000CL_rest", std::make_unique<cAERawSample>(48000.0f, noiseChannel(0, 96000),
                                                                           noiseChannel(1, 96000)));
        fStack = CreateStack("noise",
                             "Version 4\n\nProduct 1\n\nPitch 1\nLayers\n1\t10\n\n\n1\t10\n\n\n0\n --- Layer 1 "
                             "---\n0\t96000\t0\t0\tnoise100000CL_rest.wav\n",
                             1, 4.0f, 0, fManager);
        Block::registerSamplerBlocks(fFactory);
        set("HostIsPlaying", 0.0f);
    }
    // fSilent is destroyed right after this body, so the global pointer to it is cleared first.
    ~sNoiseFixture() { TraceDetail::setTraceConsole(nullptr); }

    // Every block made here shares the fixture's model and the prefix "B_", which is why the
    // benchmarks set keys such as "B_Enable".
    std::shared_ptr<Block::iBlock> make(const char* iClass, const char* iArguments)
    {
        Block::cConstructInfo info;
        info.fPath = std::string("Root/") + iClass;
        info.fClassName = iClass;
        info.fArguments = iArguments;
        info.fModel = fStore;
        info.fFirstObserverHandle = fFirst;
        info.fSecondObserverHandle = fSecond;
        info.fParamPrefix = "B_";
        info.fDriveManager = fDrive;
        return fFactory.create(info);
    }
    // Creates the key as a float if the model lacks it, so it works whether or not a block has
    // already made it.
    void set(const char* iName, float iValue)
    {
        int32_t id = fStore->nameToId(iName);
        if (id < 0)
            id = fStore->create(iName, Model::kTypeFloat);
        fStore->setFloat(id, iValue);
    }

    TraceDetail::cSilentTraceConsole fSilent;
    // Must stay above the observer handles: members are initialised in declaration order and both
    // handles are created from this store.
    Model::tStorePtr fStore = Model::createStore(2000);
    Model::tObserverHandlePtr fFirst = fStore->createObserverHandle(nullptr, false);
    Model::tObserverHandlePtr fSecond = fStore->createObserverHandle(nullptr, false);
    std::shared_ptr<Block::cDriveManager> fDrive = std::make_shared<Block::cDriveManager>();
    std::shared_ptr<StackTest::cNamedSampleManager> fManager = std::make_shared<StackTest::cNamedSampleManager>();
    std::shared_ptr<iMultiSample> fStack;
    Block::cBlockFactory fFactory;
};

void BM_NoiseBlock(benchmark::State& ioState)
{
    sNoiseFixture fixture;
    auto block = std::dynamic_pointer_cast<Block::cNoiseBlock>(fixture.make("cNoise", "types,1"));
    block->getChoice().setStack(0, fixture.fStack);
    fixture.set("B_Enable", 1.0f);
    block->prepare(44100.0f);
    Block::cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    for (auto _ : ioState)
    {
        // The block filters the batch in place, so input and gain are written anew each time, and
        // that cost is part of the measured time. The pattern is an eight-frame ramp from -1.0 to
        // 0.75.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kFrames; ++k)
                batch.channel(c)[k] = 0.25f * static_cast<float>((k & 7) - 4);
        batch.setGain(1.0f);
        block->processFilter(batch);
        benchmark::DoNotOptimize(batch.channel(0)[0]);
    }
}
BENCHMARK(BM_NoiseBlock);

void BM_NoiseFXBlock(benchmark::State& ioState)
{
    sNoiseFixture fixture;
    auto block = std::dynamic_pointer_cast<Block::cNoiseFXBlock>(fixture.make("cNoiseFX", "types,1,wsize,128"));
    block->getChoice().setStack(0, fixture.fStack);
    fixture.set("B_Enable", 1.0f);
    fixture.set("B_NoiseLevel", 0.7f);
    fixture.set("B_Tone", 0.75f);
    fixture.set("B_Follow", 0.7f);
    block->prepare(44100.0f);
    int tick = 0;
    for (auto _ : ioState)
    {
        block->run(tick);
        // Wraps to exactly 0 after 262144 batches, because 2^24 is a multiple of 64; the tick
        // stays a multiple of the batch size and never overflows.
        tick = (tick + kFrames) & 0xFFFFFF;
        benchmark::DoNotOptimize(block->getOwnBatch().channel(0)[0]);
    }
}
BENCHMARK(BM_NoiseFXBlock);

} // namespace
