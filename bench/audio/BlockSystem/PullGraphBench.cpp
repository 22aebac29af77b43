// Cost of pulling one 64-frame stereo batch through a prepared graph. At
// 48 kHz a batch lasts 1.333 ms; the counter "pct_of_batch" is the share of
// that period, in percent, that one pull takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <memory>
#include <string>

#include "BlockSystem/Container.h"

namespace {

// A negative iBranch leaves the branch out: ('g', 3) gives "g3", while ('g', 3, 2) gives "b2g3",
// so the same index in two branches still yields distinct block names.
std::string nameOf(char iKind, int iIndex, int iBranch = -1)
{
    char text[32];
    if (iBranch < 0)
        std::snprintf(text, sizeof(text), "%c%d", iKind, iIndex);
    else
        std::snprintf(text, sizeof(text), "b%d%c%d", iBranch, iKind, iIndex);
    return text;
}

Block::cConstructInfo info(const std::string& iPath, const std::string& iArguments = "")
{
    Block::cConstructInfo i;
    i.fPath = iPath;
    i.fClassName = "cBench";
    i.fArguments = iArguments;
    return i;
}

class cBenchSource : public Block::abcBlock
{
public:
    explicit cBenchSource(const Block::cConstructInfo& iInfo) : abcBlock(iInfo)
    {
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, 2);
    }
    // The port manager was given the address of fOutputSlot, so the block leaves the graph here,
    // in the destructor body, while that member still exists.
    ~cBenchSource() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override
    {
        // The level is constant within a batch and climbs by 0.001 from one batch to the next,
        // going back to 0 once it has passed 1.
        fLevel = fLevel > 1.0f ? 0.0f : fLevel + 0.001f;
        for (int c = 0; c < ioBatch.getChannelCount(); ++c)
            for (int k = 0; k < Block::kBatchFrames; ++k)
                ioBatch.channel(c)[k] = fLevel;
        // runGraph hands the batch in with gain 0, so the gain must be raised for the written
        // samples to count.
        ioBatch.setGain(1.0f);
    }
    void processMidi(int, Block::cMidiEventBatch&) override {}
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

private:
    Block::cPortConnection* fOutputSlot = nullptr;
    float fLevel = 0.0f;
};

/// Applies its gain to the samples, as the routing blocks do.
class cBenchGain : public Block::abcFilter
{
public:
    explicit cBenchGain(const Block::cConstructInfo& iInfo) : abcFilter(iInfo) {}
    void processFilter(Block::cAudioBatchBuffer& ioBatch) override
    {
        if (ioBatch.isSilent())
            return;
        // The gain the batch carries is folded into the samples and then reset to 1, or the next
        // block would apply it again. A carried gain of 0.5 scales the samples by 0.495.
        ioBatch.scale(ioBatch.getGain() * 0.99f);
        ioBatch.setGain(1.0f);
    }
};

void runGraph(benchmark::State& ioState, const std::shared_ptr<Block::cContainer>& iRoot, bool iOptimise)
{
    // Optimising comes before prepare and before the output processor is looked up, so the loop
    // pulls the graph in its final form.
    if (iOptimise)
        Block::optimisePorts(*iRoot);
    iRoot->prepare(48000.0f);
    auto ports = iRoot->getPortManager();
    Block::iProcessor& out = *ports->getPortProcessor(ports->findPort("outAudio"));
    Block::cAudioBatchBuffer batch;
    batch.setChannelCount(2);
    int tick = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : ioState)
    {
        batch.setTick(tick);
        // The previous pull left its own gain in this reused batch, so each pull starts again from
        // 0.
        batch.setGain(0.0f);
        out.process(Block::kFirstOutputPortId, batch);
        benchmark::DoNotOptimize(batch.channel(1)[63]);
        // The mask wraps the tick at 16777216, a multiple of 64, so it returns to exactly 0 after
        // 262144 batches and the int never overflows.
        tick = (tick + Block::kBatchFrames) & 0xFFFFFF;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double batchPeriod = 64.0 / 48000.0;
    // For example, 1000000 pulls in 2 s are 2 µs each, which is 0.15 percent of the 1333.3 µs
    // period.
    ioState.counters["pct_of_batch"] = 100.0 * seconds / static_cast<double>(ioState.iterations()) / batchPeriod;
}

void BM_PullChainOf16(benchmark::State& ioState)
{
    auto root = std::make_shared<Block::cContainer>(info("Root", "in,2,out,2"));
    root->addBlock("src", std::make_shared<cBenchSource>(info("Root/src")));
    // Holds the output port that the next block connects to, giving src, g0 to g15, then outAudio.
    std::string previous = "src.out";
    for (int i = 0; i < 16; ++i)
    {
        const std::string name = nameOf('g', i);
        root->addBlock(name, std::make_shared<cBenchGain>(info("Root/" + name)));
        root->connect(previous, name + ".in");
        previous = name + ".out";
    }
    root->connect(previous, "outAudio");
    runGraph(ioState, root, ioState.range(0) != 0);
}
BENCHMARK(BM_PullChainOf16)->Arg(0)->Arg(1)->ArgName("optimised");

// Uses sixteen gains like the chain, so the two benchmarks differ in wiring rather than in the
// number of blocks.
void BM_PullFanOutFanIn(benchmark::State& ioState)
{
    // One source, four branches of four gains, mixed again at the output.
    auto root = std::make_shared<Block::cContainer>(info("Root", "in,2,out,2"));
    root->addBlock("src", std::make_shared<cBenchSource>(info("Root/src")));
    for (int b = 0; b < 4; ++b)
    {
        // Every branch starts again at the source, so "src.out" gets four consumers.
        std::string previous = "src.out";
        for (int i = 0; i < 4; ++i)
        {
            const std::string name = nameOf('g', i, b);
            root->addBlock(name, std::make_shared<cBenchGain>(info("Root/" + name)));
            root->connect(previous, name + ".in");
            previous = name + ".out";
        }
        root->connect(previous, "outAudio");
    }
    runGraph(ioState, root, ioState.range(0) != 0);
}
BENCHMARK(BM_PullFanOutFanIn)->Arg(0)->Arg(1)->ArgName("optimised");

} // namespace
