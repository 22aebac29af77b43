// What the whole demo instance costs: the plug-in as a host runs it (the
// processor from createPluginFilter, driven by the AAX host stand-in) over
// the demo product, whose editor builds and publishes the effect graph.
// Unit: one iteration is one second of stereo audio, so CPU time per
// iteration is the fraction of one core (8 ms = 0.8 %); the "core" counter
// shows the same, as time per second of audio. Rates 44.1, 48 and 96 kHz, host blocks
// of 64 and 512 frames, with the demo loop playing and with silence after
// the graph had ten seconds to ring out and fall asleep.
// BM_DemoInstanceShare: each effect block's share of the playing instance at
// 48 kHz in 512-frame blocks, as what switching that block off saves
// (BM_DemoInstanceShare/off:0 is the whole instance; a switched-off block
// still passes its batch on, so the share is its processing alone).
// BM_DemoBypassed: the instance bypassed ("BypassSwitch" 1) at 48 kHz in
// 512-frame blocks, from its first block (from:0) or after a second of the
// loop (from:1): either way only the bypass and the meters run.
#include "DemoHost.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <vector>

namespace {

/// The model switches of the demo's effect blocks (0 or 1), by
/// BM_DemoInstanceShare's argument (1 on).
struct sSwitchedOff
{
    const char* fLabel;
    std::vector<const char*> fSwitches;
};
const sSwitchedOff kSwitchedOff[] = {{"none", {}},
                                     {"transient shaper", {"Shaper_Enable"}},
                                     {"tape saturation", {"TapeOn"}},
                                     {"compressor", {"CompOn"}},
                                     {"reverb", {"Verb_Enable"}},
                                     {"stereo width", {"Width_Enable"}},
                                     {"limiter", {"Limit_Enable"}},
                                     {"level history", {"Out_Enable"}}};

void runDemoInstance(benchmark::State& ioState, double iRate, int iBlock, bool iPlaying, const sSwitchedOff& iOff)
{
    PevrelBench::cDemoHost demo(iRate, iBlock);
    if (!demo.started())
    {
        ioState.SkipWithError("the demo instance did not start");
        return;
    }
    Model::iStore& store = demo.store();
    for (const char* name : iOff.fSwitches)
        store.setFloat(store.nameToId(name), 0.0f);
    ioState.SetLabel(iOff.fLabel);
    auto runSecond = [&] {
        for (int done = 0; done < demo.framesPerSecond(); done += iBlock)
            demo.playBlock(iPlaying);
    };
    // Warm up: the graph's tails ring out before silence is measured.
    for (int s = 0; s < (iPlaying ? 1 : 10); ++s)
        runSecond();
    for (auto _ : ioState)
        runSecond();
    ioState.counters["core"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DemoInstance(benchmark::State& ioState)
{
    runDemoInstance(ioState, static_cast<double>(ioState.range(0)), static_cast<int>(ioState.range(1)),
                    ioState.range(2) != 0, kSwitchedOff[0]);
}

void BM_DemoInstanceShare(benchmark::State& ioState)
{
    runDemoInstance(ioState, 48000.0, 512, true, kSwitchedOff[ioState.range(0)]);
}

void BM_DemoBypassed(benchmark::State& ioState)
{
    PevrelBench::cDemoHost demo(48000.0, 512);
    if (!demo.started())
    {
        ioState.SkipWithError("the demo instance did not start");
        return;
    }
    Model::iStore& store = demo.store();
    auto runSecond = [&] {
        for (int done = 0; done < demo.framesPerSecond(); done += demo.block())
            demo.playBlock(true);
    };
    if (ioState.range(0) != 0)
        runSecond();
    store.setFloat(store.nameToId("BypassSwitch"), 1.0f);
    runSecond();
    for (auto _ : ioState)
        runSecond();
    ioState.counters["core"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_DemoBypassed)->ArgName("from")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DemoInstanceShare)
    ->ArgName("off")
    ->DenseRange(0, static_cast<int>(std::size(kSwitchedOff)) - 1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DemoInstance)
    ->ArgNames({"rate", "block", "playing"})
    ->ArgsProduct({{44100, 48000, 96000}, {64, 512}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
