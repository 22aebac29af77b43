// What the whole demo instance costs: the plug-in as a host runs it (the
// processor from createPluginFilter, driven by the AAX host stand-in) over
// the demo product, whose editor builds and publishes the effect graph.
// Unit: one iteration is one second of stereo audio, so CPU time per
// iteration is the fraction of one core (8 ms = 0.8 %); the "core" counter
// shows the same, as time per second of audio. Rates 44.1, 48 and 96 kHz, host blocks
// of 64 and 512 frames, with the demo loop playing and with silence after
// the graph had ten seconds to ring out and fall asleep.
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"
#include "RenderHost/DemoInput.h"
#include "RenderHost/ProductRoot.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <benchmark/benchmark.h>

namespace {

void BM_DemoInstance(benchmark::State& ioState)
{
    const double rate = static_cast<double>(ioState.range(0));
    const int block = static_cast<int>(ioState.range(1));
    const bool playing = ioState.range(2) != 0;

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

} // namespace

BENCHMARK(BM_DemoInstance)
    ->ArgNames({"rate", "block", "playing"})
    ->ArgsProduct({{44100, 48000, 96000}, {64, 512}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
