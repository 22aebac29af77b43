// What a host's automation costs the demo instance: two host parameters
// changed before every host block, as a host plays automation with a point
// every 32 or 64 frames (hosts that split their cycle at automation points
// hand the plug-in such blocks), against the same blocks with none.
// Unit: time per host block, each block timed alone (manual time) with the
// changes it carries; "mean_ns" and "p99_ns" are the mean and the 99th
// percentile of those times. 48 kHz, stereo, the demo loop playing.
// Each parameter follows a sine over most of its range (0.5 +- 0.4, at 1.3
// and 2.9 Hz), so every block carries a new value for both. Delivery:
//  - "none" (BM_DemoHostBlock): the parameters stay at the product's
//    defaults;
//  - "sparse": the same curves, but a change only every 8192 frames: the
//    processing at the values the automation visits, which may cost more
//    or less than at the defaults (a shaper at its centre does less), so
//    the cost of the changes themselves is "audio thread" less "sparse";
//  - "audio thread": the legacy setParameter (what JUCE's parameter setValue
//    calls) on the block's own thread just before processBlock, as JUCE's
//    VST3 and LV2 clients deliver a block's automation inside the host's
//    audio callback; the changes are timed with the block;
//  - "other thread": a second thread makes the changes between two blocks,
//    as a host that automates from its own thread does; only the block is
//    timed (what the changes leave for the audio thread).
#include "DemoHost.h"

#include "../../support/BatchTimes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr double kRate = 48000.0;

/// The pairs of host parameters automated, by the benchmark's "pair"
/// argument: every effect block of the demo has one of its own moved.
struct sAutomatedPair
{
    const char* fLabel;
    const char* fNames[2];
};
const sAutomatedPair kAutomatedPairs[] = {
    {"tape drive, compressor threshold", {"TapeDrive", "CompThreshold"}},
    {"reverb room size and level", {"Verb_RoomSize", "Verb_Mix"}},
    {"shaper attack and sustain", {"Shaper_Attack", "Shaper_Sustain"}},
    {"width, limiter drive", {"Width_Width", "Limit_Threshold"}},
    {"mix, output level", {"Mix", "OutGain"}},
};

enum class eDelivery
{
    kNone,
    kSparse,
    kAudioThread,
    kOtherThread,
};
const char* const kDeliveryLabels[] = {"none", "sparse", "audio thread", "other thread"};
/// Frames between two changes of "sparse".
constexpr int kSparseFrames = 8192;

/// The two parameters' host indices and their values block by block.
class cAutomation
{
public:
    cAutomation(PlugWrap::cAaxHostStandIn& iHost, const sAutomatedPair& iPair, int iBlock)
        : fHost(iHost), fBlockSeconds(iBlock / kRate)
    {
        for (int p = 0; p < 2; ++p)
            for (int i = 0, count = iHost.paramCount(); i < count; ++i)
                if (iHost.paramName(i) == iPair.fNames[p])
                    fIndex[p] = i;
    }
    bool found() const { return fIndex[0] >= 0 && fIndex[1] >= 0; }
    /// The next block's values.
    void next()
    {
        fSeconds += fBlockSeconds;
        fValue[0] = static_cast<float>(0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * 1.3 * fSeconds));
        fValue[1] = static_cast<float>(0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * 2.9 * fSeconds));
    }
    /// Both changes, as the host's setParameter calls.
    void apply()
    {
        fHost.setParam(fIndex[0], fValue[0]);
        fHost.setParam(fIndex[1], fValue[1]);
    }

private:
    PlugWrap::cAaxHostStandIn& fHost;
    double fBlockSeconds;
    double fSeconds = 0.0;
    int fIndex[2] = {-1, -1};
    float fValue[2] = {};
};

/// A thread that applies the automation whenever asked, and says when done.
class cAutomatingThread
{
public:
    explicit cAutomatingThread(cAutomation& iAutomation)
        : fThread([this, &iAutomation] {
              for (int done = 0;;)
              {
                  int asked;
                  while ((asked = fAsked.load(std::memory_order_acquire)) == done)
                      std::this_thread::yield();
                  if (asked < 0)
                      return;
                  iAutomation.apply();
                  done = asked;
                  fDone.store(done, std::memory_order_release);
              }
          })
    {
    }
    ~cAutomatingThread()
    {
        fAsked.store(-1, std::memory_order_release);
        fThread.join();
    }
    cAutomatingThread(const cAutomatingThread&) = delete;
    cAutomatingThread& operator=(const cAutomatingThread&) = delete;

    /// Has the thread apply the automation once and waits until it has.
    void applyAndWait()
    {
        const int asked = fAsked.load(std::memory_order_relaxed) + 1;
        fAsked.store(asked, std::memory_order_release);
        while (fDone.load(std::memory_order_acquire) != asked)
            std::this_thread::yield();
    }

private:
    std::atomic<int> fAsked{0};
    std::atomic<int> fDone{0};
    std::thread fThread;
};

void runAutomatedBlocks(benchmark::State& ioState, int iBlock, eDelivery iDelivery, const sAutomatedPair& iPair)
{
    PevrelBench::cDemoHost demo(kRate, iBlock);
    if (!demo.started())
    {
        ioState.SkipWithError("the demo instance did not start");
        return;
    }
    cAutomation automation(demo.host(), iPair, iBlock);
    if (!automation.found())
    {
        ioState.SkipWithError("the demo has no such host parameters");
        return;
    }
    std::optional<cAutomatingThread> other;
    if (iDelivery == eDelivery::kOtherThread)
        other.emplace(automation);
    const int blocksPerChange = iDelivery == eDelivery::kSparse ? kSparseFrames / iBlock : 1;
    int blocks = 0;
    auto playBlock = [&](PevrelBench::cBatchTimes* ioTimes) {
        demo.fill(true);
        automation.next();
        const bool change = iDelivery != eDelivery::kNone && blocks++ % blocksPerChange == 0;
        if (change && iDelivery == eDelivery::kOtherThread)
            other->applyAndWait();
        auto block = [&] {
            if (change && (iDelivery == eDelivery::kAudioThread || iDelivery == eDelivery::kSparse))
                automation.apply();
            demo.process();
        };
        if (ioTimes != nullptr)
            ioTimes->time(ioState, block);
        else
            block();
    };
    // Warm up: one second, so the graph's state and the caches settle.
    for (int done = 0; done < demo.framesPerSecond(); done += iBlock)
        playBlock(nullptr);
    PevrelBench::cBatchTimes times;
    for (auto _ : ioState)
        playBlock(&times);
    times.report(ioState);
    ioState.SetLabel(iDelivery == eDelivery::kNone
                         ? kDeliveryLabels[0]
                         : std::string(kDeliveryLabels[static_cast<int>(iDelivery)]) + ": " + iPair.fLabel);
}

void BM_DemoHostBlock(benchmark::State& ioState)
{
    runAutomatedBlocks(ioState, static_cast<int>(ioState.range(0)), eDelivery::kNone, kAutomatedPairs[0]);
}

void BM_DemoHostBlockAutomated(benchmark::State& ioState)
{
    runAutomatedBlocks(ioState, static_cast<int>(ioState.range(0)), static_cast<eDelivery>(ioState.range(1)),
                       kAutomatedPairs[ioState.range(2)]);
}

} // namespace

BENCHMARK(BM_DemoHostBlock)->ArgName("block")->Arg(32)->Arg(64)->UseManualTime()->Unit(benchmark::kNanosecond);

BENCHMARK(BM_DemoHostBlockAutomated)
    ->ArgNames({"block", "delivery", "pair"})
    ->ArgsProduct({{32, 64},
                   {static_cast<int>(eDelivery::kSparse), static_cast<int>(eDelivery::kAudioThread),
                    static_cast<int>(eDelivery::kOtherThread)},
                   benchmark::CreateDenseRange(0, static_cast<int>(std::size(kAutomatedPairs)) - 1, 1)})
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);
