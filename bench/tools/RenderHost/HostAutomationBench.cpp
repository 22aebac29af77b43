// What a host's automation costs the demo instance: two host parameters
// changed before every host block, as a host plays automation with a point
// every 32 or 64 frames (hosts that split their cycle at automation points
// hand the plug-in such blocks). 48 kHz, stereo, the demo loop playing.
// Unit: time per host block, each block timed alone (manual time) with the
// changes it carries.
// BM_DemoHostBlock: no changes, the parameters at the product's defaults.
// BM_DemoHostAutomation: the same instance plays phases of 256 blocks in
// turn, still and changed, so a load on the machine falls on both alike.
// Each parameter follows a sine over most of its range (0.5 +- 0.4, at 1.3
// and 2.9 Hz) that moves only in the changed phases; a still phase plays at
// the values the last one left, so both process at the values the
// automation visits (which may cost more or less than the defaults: a
// shaper at its centre does less). A still phase also carries what the
// last changes leave (a ramp that has not settled, say).
// Counters: "still_ns" and "changed_ns" are the medians, over the phases of
// each kind, of a phase's mean block time (a phase a load on the machine
// slowed falls out; a block's own median would not do, as 32-frame blocks
// run the engine's 64-frame batch every other block), and "cost_pct" the
// changed one's excess over the still one; BM_DemoHostBlock gives "ns", the
// same median over all its phases.
// BM_DemoHostParameterChange: one setParameter call of the demo's first
// parameter of each pair, the value moving every call, back to back and with
// no block between (so the engine's notification stays queued, and the
// call's code and data stay in the caches a block would take them from).
// Delivery:
//  - "audio thread": the legacy setParameter (what JUCE's parameter setValue
//    calls) on the block's own thread just before processBlock, as JUCE's
//    VST3 and LV2 clients deliver a block's automation inside the host's
//    audio callback; the changes are timed with the block;
//  - "other thread": a second thread makes the changes between two blocks,
//    as a host that automates from its own thread does; only the block is
//    timed (what the changes leave for the audio thread). The block's thread
//    waits for the other one before every block, still or changed.
#include "DemoHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    kAudioThread,
    kOtherThread,
};
const char* const kDeliveryLabels[] = {"none", "audio thread", "other thread"};
/// Blocks of each phase of BM_DemoHostAutomation.
constexpr int kPhaseBlocks = 256;

/// The mean block time of each whole phase of one kind, and their median.
class cPhaseMeans
{
public:
    void add(double iNs)
    {
        fSum += iNs;
        ++fCount;
    }
    void endPhase()
    {
        if (fCount > 0)
            fMeans.push_back(fSum / fCount);
        fSum = 0.0;
        fCount = 0;
    }
    /// 0 before the first whole phase.
    double median()
    {
        if (fMeans.empty())
            return 0.0;
        const auto middle = fMeans.begin() + static_cast<std::ptrdiff_t>(fMeans.size() / 2);
        std::nth_element(fMeans.begin(), middle, fMeans.end());
        return *middle;
    }

private:
    std::vector<double> fMeans;
    double fSum = 0.0;
    int fCount = 0;
};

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
    int index(int iWhich) const { return fIndex[iWhich]; }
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

/// A thread that is handed every block before it runs: it applies the
/// automation when asked to, else does nothing, and says when done. Still
/// blocks hand over too, so both phases wait for the thread alike and only
/// the changes differ.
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
                  if (fApply.load(std::memory_order_relaxed))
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

    /// Hands the thread a block (iApply: it applies the automation) and
    /// waits until it is done.
    void handOver(bool iApply)
    {
        fApply.store(iApply, std::memory_order_relaxed);
        const int asked = fAsked.load(std::memory_order_relaxed) + 1;
        fAsked.store(asked, std::memory_order_release);
        while (fDone.load(std::memory_order_acquire) != asked)
            std::this_thread::yield();
    }

private:
    std::atomic<int> fAsked{0};
    std::atomic<int> fDone{0};
    std::atomic<bool> fApply{false};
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
    cPhaseMeans still;
    cPhaseMeans changed;
    long long blocks = 0;
    auto playBlock = [&](benchmark::State* ioTimed) {
        const bool change = iDelivery != eDelivery::kNone && (blocks / kPhaseBlocks) % 2 == 1;
        demo.fill(true);
        if (change)
            automation.next();
        if (iDelivery == eDelivery::kOtherThread)
            other->handOver(change);
        const auto start = std::chrono::steady_clock::now();
        if (change && iDelivery == eDelivery::kAudioThread)
            automation.apply();
        demo.process();
        const auto stop = std::chrono::steady_clock::now();
        ++blocks;
        if (ioTimed == nullptr)
            return;
        const double seconds = std::chrono::duration<double>(stop - start).count();
        ioTimed->SetIterationTime(seconds);
        cPhaseMeans& phase = change ? changed : still;
        phase.add(seconds * 1e9);
        if (blocks % kPhaseBlocks == 0)
            phase.endPhase();
    };
    // Warm up: one second, so the graph's state and the caches settle.
    for (int done = 0; done < demo.framesPerSecond(); done += iBlock)
        playBlock(nullptr);
    blocks = 0;
    for (auto _ : ioState)
        playBlock(&ioState);
    if (iDelivery == eDelivery::kNone)
    {
        ioState.counters["ns"] = still.median();
        ioState.SetLabel(kDeliveryLabels[0]);
        return;
    }
    const double stillNs = still.median();
    const double changedNs = changed.median();
    ioState.counters["still_ns"] = stillNs;
    ioState.counters["changed_ns"] = changedNs;
    ioState.counters["cost_pct"] = stillNs > 0.0 ? 100.0 * (changedNs / stillNs - 1.0) : 0.0;
    ioState.SetLabel(std::string(kDeliveryLabels[static_cast<int>(iDelivery)]) + ": " + iPair.fLabel);
}

void BM_DemoHostBlock(benchmark::State& ioState)
{
    runAutomatedBlocks(ioState, static_cast<int>(ioState.range(0)), eDelivery::kNone, kAutomatedPairs[0]);
}

void BM_DemoHostAutomation(benchmark::State& ioState)
{
    runAutomatedBlocks(ioState, static_cast<int>(ioState.range(0)), static_cast<eDelivery>(ioState.range(1)),
                       kAutomatedPairs[ioState.range(2)]);
}

void BM_DemoHostParameterChange(benchmark::State& ioState)
{
    PevrelBench::cDemoHost demo(kRate, 64);
    if (!demo.started())
    {
        ioState.SkipWithError("the demo instance did not start");
        return;
    }
    const sAutomatedPair& pair = kAutomatedPairs[ioState.range(0)];
    cAutomation automation(demo.host(), pair, 64);
    if (!automation.found())
    {
        ioState.SkipWithError("the demo has no such host parameters");
        return;
    }
    const int index = automation.index(0);
    float value = 0.3f;
    for (auto _ : ioState)
    {
        value = value == 0.3f ? 0.6f : 0.3f;
        demo.host().setParam(index, value);
    }
    ioState.SetLabel(pair.fNames[0]);
}

} // namespace

BENCHMARK(BM_DemoHostParameterChange)
    ->ArgName("pair")
    ->DenseRange(0, static_cast<int>(std::size(kAutomatedPairs)) - 1)
    ->Unit(benchmark::kNanosecond);

BENCHMARK(BM_DemoHostBlock)->ArgName("block")->Arg(32)->Arg(64)->UseManualTime()->Unit(benchmark::kNanosecond);

BENCHMARK(BM_DemoHostAutomation)
    ->ArgNames({"block", "delivery", "pair"})
    ->ArgsProduct({{32, 64},
                   {static_cast<int>(eDelivery::kAudioThread), static_cast<int>(eDelivery::kOtherThread)},
                   benchmark::CreateDenseRange(0, static_cast<int>(std::size(kAutomatedPairs)) - 1, 1)})
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);
