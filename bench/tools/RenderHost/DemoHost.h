#pragma once
// The demo product booted as a host runs it, for the renderer's benchmarks:
// the processor from createPluginFilter in the AAX host stand-in, the demo
// product linked into a temporary tree, stereo in and out, prepared at one
// rate and block size, a playing transport at 120 BPM, and the demo loop
// (one bar) as input block by block. Tracing goes to a silent console while
// the host lives; the globals are reset before and after.
//
// Threads: the benchmark's thread is the host's message and audio thread.
#include "Instance/PevrelInstance.h"
#include "LogUtils/Trace.h"
#include "Plugin/PluginComposition.h"
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "PlugWrap/Reboot/RebootProxy.h"
#include "RenderHost/DemoInput.h"
#include "RenderHost/ProductRoot.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <cstddef>

namespace PevrelBench {

class cDemoHost
{
public:
    cDemoHost(double iRate, int iBlock)
        : fConsole(fSilent), fRoot(PEVREL_DEMO_PRODUCT, "VYR Audio", "QM-70 Tintora"), fRate(iRate), fBlock(iBlock),
          fLoop(RenderHost::makeDemoLoop(iRate, 1)), fBuffer(2, iBlock)
    {
        clearScanCache();
        resetPevrelGlobals();
        fStarted = fHost.create([] { return createPluginFilter(); }) && fHost.setLayout(2, 2);
        if (!fStarted)
            return;
        fHost.prepare(iRate, iBlock);
        fHost.fPlayHead.set(120.0, 4, 4, 0.0, true);
    }
    ~cDemoHost()
    {
        fHost.destroy();
        resetPevrelGlobals();
    }
    cDemoHost(const cDemoHost&) = delete;
    cDemoHost& operator=(const cDemoHost&) = delete;

    /// False when the instance did not start; nothing else may be called then.
    bool started() const { return fStarted; }
    PlugWrap::cAaxHostStandIn& host() { return fHost; }
    /// The instance's model, for the benchmark's own settings.
    Model::iStore& store()
    {
        auto& filter = static_cast<JuceWrapFilter&>(fHost.processor());
        auto* proxy = static_cast<cPlugWrapRebootProxy*>(filter.getPlug());
        return *dynamic_cast<cPevrelInstance*>(proxy->getInstance())->getModel();
    }
    int block() const { return fBlock; }
    int framesPerSecond() const { return static_cast<int>(fRate); }

    /// The next block of the loop (or of silence) into the host buffer.
    void fill(bool iPlaying)
    {
        const auto loopFrames = static_cast<int>(fLoop.frameCount());
        for (int c = 0; c < 2; ++c)
        {
            float* out = fBuffer.getWritePointer(c);
            const std::vector<float>& in = fLoop.fChannels[static_cast<std::size_t>(c)];
            for (int i = 0; i < fBlock; ++i)
                out[i] = iPlaying ? in[static_cast<std::size_t>((fPosition + i) % loopFrames)] : 0.0f;
        }
        fPosition = (fPosition + fBlock) % loopFrames;
    }
    /// The filled block through the processor, as the host's audio callback.
    void process() { fHost.process(fBuffer); }
    /// The last block as the processor left it.
    const juce::AudioBuffer<float>& buffer() const { return fBuffer; }
    void playBlock(bool iPlaying)
    {
        fill(iPlaying);
        process();
    }

private:
    /// Traces into the silent console while the host lives.
    class cConsole
    {
    public:
        explicit cConsole(TraceDetail::cSilentTraceConsole& iSilent) { TraceDetail::setTraceConsole(&iSilent); }
        ~cConsole() { TraceDetail::setTraceConsole(nullptr); }
        cConsole(const cConsole&) = delete;
        cConsole& operator=(const cConsole&) = delete;
    };

    TraceDetail::cSilentTraceConsole fSilent;
    cConsole fConsole;
    RenderHost::cProductRoot fRoot;
    double fRate;
    int fBlock;
    RenderHost::sAudio fLoop;
    PlugWrap::cAaxHostStandIn fHost;
    juce::AudioBuffer<float> fBuffer;
    int fPosition = 0;
    bool fStarted = false;
};

} // namespace PevrelBench
