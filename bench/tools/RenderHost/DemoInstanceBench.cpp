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
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "Instance/PevrelInstance.h"
#include "PlugWrap/Reboot/RebootProxy.h"
#include "Plugin/PluginComposition.h"
#include "RenderHost/DemoInput.h"
#include "RenderHost/ProductRoot.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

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
    const double rate = iRate;
    const int block = iBlock;
    const bool playing = iPlaying;

    TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    RenderHost::cProductRoot root(PEVREL_DEMO_PRODUCT, "VYR Audio", "QM-70 Tintora");
    clearScanCache();
    resetPevrelGlobals();
    {
        PlugWrap::cAaxHostStandIn host;
        if (!host.create([] { return createPluginFilter(); }) || !host.setLayout(2, 2))
        {
            ioState.SkipWithError("the demo instance did not start");
            return;
        }
        host.prepare(rate, block);
        if (!iOff.fSwitches.empty())
        {
            auto& filter = static_cast<JuceWrapFilter&>(host.processor());
            auto* proxy = static_cast<cPlugWrapRebootProxy*>(filter.getPlug());
            Model::iStore& store = *dynamic_cast<cPevrelInstance*>(proxy->getInstance())->getModel();
            for (const char* name : iOff.fSwitches)
                store.setFloat(store.nameToId(name), 0.0f);
        }
        ioState.SetLabel(iOff.fLabel);
        host.fPlayHead.set(120.0, 4, 4, 0.0, true);
        const RenderHost::sAudio loop = RenderHost::makeDemoLoop(rate, 1);
        const auto loopFrames = static_cast<int>(loop.frameCount());
        const int second = static_cast<int>(rate);
        juce::AudioBuffer<float> buffer(2, block);
        int position = 0;
        auto runSecond = [&](bool iPlaying) {
            for (int done = 0; done < second; done += block)
            {
                for (int c = 0; c < 2; ++c)
                {
                    float* out = buffer.getWritePointer(c);
                    for (int i = 0; i < block; ++i)
                        out[i] = iPlaying ? loop.fChannels[static_cast<std::size_t>(c)][static_cast<std::size_t>((position + i) % loopFrames)] : 0.0f;
                }
                position = (position + block) % loopFrames;
                host.process(buffer);
            }
        };
        // Warm up: the graph's tails ring out before silence is measured.
        for (int s = 0; s < (playing ? 1 : 10); ++s)
            runSecond(playing);
        for (auto _ : ioState)
            runSecond(playing);
        ioState.counters["core"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        host.destroy();
    }
    resetPevrelGlobals();
    TraceDetail::setTraceConsole(nullptr);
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

} // namespace

BENCHMARK(BM_DemoInstanceShare)
    ->ArgName("off")
    ->DenseRange(0, static_cast<int>(std::size(kSwitchedOff)) - 1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DemoInstance)
    ->ArgNames({"rate", "block", "playing"})
    ->ArgsProduct({{44100, 48000, 96000}, {64, 512}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
