// A state chunk of arbitrary bytes loaded into the demo instance as a host
// loads a project: whatever the bytes, every output sample stays a finite
// number of sane size (no NaN, no infinity, no runaway gain on a DAW's bus).
// The instance boots once (the product's scripts take far longer than an
// input); each input is loaded over what the last one left, then 512 frames
// of a full-scale sine are processed in blocks of 64 and every sample of
// the output is checked. A refused chunk must leave the output as sane.
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "LogUtils/Trace.h"
#include "RenderHost/ProductRoot.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

juce::AudioProcessor* createPluginFilter();

namespace {

/// +36 dBFS. Legitimate settings bring the full-scale sine below to about
/// +9 dBFS at most, and values just outside 0..1 (a mix of 7) to not much
/// more, so this bound catches runaway gains (an output gain of -1e30 gave
/// +598 dBFS) without judging the product's mixing; the exact range of every
/// value is the unit tests' business.
constexpr float kSaneLimit = 64.0f;
constexpr int kBlock = 64;
constexpr int kBlocks = 8;

class cBootedDemo
{
public:
    cBootedDemo() : fRoot(PEVREL_DEMO_PRODUCT, "VYR Audio", "QM-70 Tintora")
    {
        TraceDetail::setTraceConsole(&fSilent);
        clearScanCache();
        resetPevrelGlobals();
        fHost = std::make_unique<PlugWrap::cAaxHostStandIn>();
        if (!fHost->create([] { return createPluginFilter(); }) || !fHost->setLayout(2, 2))
            std::abort();
        fHost->prepare(48000.0, kBlock);
        fHost->fPlayHead.set(120.0, 4, 4, 0.0, true);
    }
    ~cBootedDemo()
    {
        fHost->destroy();
        fHost.reset();
        resetPevrelGlobals();
        TraceDetail::setTraceConsole(nullptr);
    }

    void loadAndProcess(const uint8_t* iData, size_t iSize)
    {
        fHost->loadState(juce::MemoryBlock(iData, iSize));
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int block = 0; block < kBlocks; ++block)
        {
            for (int c = 0; c < 2; ++c)
            {
                float* samples = buffer.getWritePointer(c);
                for (int i = 0; i < kBlock; ++i)
                    samples[i] = static_cast<float>(std::sin(0.0575 * double(fFrame + i) + c));
            }
            fFrame += kBlock;
            fHost->process(buffer);
            for (int c = 0; c < 2; ++c)
            {
                const float* samples = buffer.getReadPointer(c);
                for (int i = 0; i < kBlock; ++i)
                    if (!std::isfinite(samples[i]) || std::fabs(samples[i]) > kSaneLimit)
                        __builtin_trap();
            }
        }
    }

private:
    TraceDetail::cSilentTraceConsole fSilent;
    RenderHost::cProductRoot fRoot;
    std::unique_ptr<PlugWrap::cAaxHostStandIn> fHost;
    int64_t fFrame = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static cBootedDemo demo;
    demo.loadAndProcess(data, size);
    return 0;
}
