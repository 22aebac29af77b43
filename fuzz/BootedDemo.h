#pragma once
// The demo product booted in the AAX host stand-in, for the fuzz targets that
// drive the whole plug-in (state_values, lv2_events): its tree stands where
// the instance looks for it, its traces go nowhere, and every sample it plays
// is checked. A target boots it once per process, in a function-local static:
// the product's scripts take far longer than an input.
//
// Threads: the fuzzer's own, which stands in for the host's message and audio
// threads alike.
#include "LogUtils/Trace.h"
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "RenderHost/ProductRoot.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

juce::AudioProcessor* createPluginFilter();

namespace FuzzDemo {

/// +36 dBFS. Legitimate settings bring the full-scale sine below to about
/// +9 dBFS at most, and values just outside 0..1 (a mix of 7) to not much
/// more, so this bound catches runaway gains (an output gain of -1e30 gave
/// +598 dBFS) without judging the product's mixing; the exact range of every
/// value is the unit tests' business.
constexpr float kSaneLimit = 64.0f;

class cBootedDemo
{
public:
    /// Boots the demo with two inputs and two outputs, not prepared;
    /// iOnTrace, when given, sees every trace line from the boot on. Aborts
    /// when the demo does not boot.
    explicit cBootedDemo(TraceCallback iOnTrace = nullptr)
        : fRoot(PEVREL_DEMO_PRODUCT, "VYR Audio", "QM-70 Tintora"), fOnTrace(iOnTrace)
    {
        TraceDetail::setTraceConsole(&fSilent);
        if (fOnTrace != nullptr)
            setTraceCallback(fOnTrace, 0);
        clearScanCache();
        resetPevrelGlobals();
        fHost = std::make_unique<PlugWrap::cAaxHostStandIn>();
        if (!fHost->create([] { return createPluginFilter(); }) || !fHost->setLayout(2, 2))
            std::abort();
    }
    ~cBootedDemo()
    {
        fHost->destroy();
        fHost.reset();
        resetPevrelGlobals();
        if (fOnTrace != nullptr)
            setTraceCallback(nullptr, 0);
        TraceDetail::setTraceConsole(nullptr);
    }
    cBootedDemo(const cBootedDemo&) = delete;
    cBootedDemo& operator=(const cBootedDemo&) = delete;

    PlugWrap::cAaxHostStandIn& host() { return *fHost; }

    /// Plays ioAudio through the plug-in in place; traps on an output sample
    /// that is no finite number or lies beyond kSaneLimit.
    void processAndCheck(juce::AudioBuffer<float>& ioAudio)
    {
        fHost->process(ioAudio);
        for (int c = 0; c < ioAudio.getNumChannels(); ++c)
        {
            const float* samples = ioAudio.getReadPointer(c);
            for (int i = 0; i < ioAudio.getNumSamples(); ++i)
                if (!std::isfinite(samples[i]) || std::fabs(samples[i]) > kSaneLimit)
                    __builtin_trap();
        }
    }

private:
    TraceDetail::cSilentTraceConsole fSilent;
    RenderHost::cProductRoot fRoot;
    TraceCallback fOnTrace;
    std::unique_ptr<PlugWrap::cAaxHostStandIn> fHost;
};

} // namespace FuzzDemo
