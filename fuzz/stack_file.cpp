// The stack file parser over arbitrary text: CreateStack either builds a
// stack or throws xKWFormatException, and a stack it builds answers every
// pick, envelope lookup and channel operation without reading outside its
// layers, alternatives or envelope points (the sanitizers watch).
//
// The manager finds one source for every name whose channel code is "CL",
// "RM" or "05", so the jump and loop paths build real spliced and looped
// sources.
#include "SampleStacks/Stack.h"

#include "../tests/audio/SampleStacks/StackTestSupport.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "SamplePlayback/SampleManager.h"
#include "SamplePlayback/SampleSources.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

/// Finds the one source for every name with one of the codes.
class cFuzzManager : public StackTest::cNamedSampleManager
{
public:
    iAESampleDataSupplier* FindSample(const std::string& iName) const override
    {
        const bool found = iName.find("CL") != std::string::npos || iName.find("RM") != std::string::npos ||
                           iName.find("05") != std::string::npos;
        return found ? const_cast<cAERawSample*>(&fSource) : nullptr;
    }

private:
    cAERawSample fSource{44100.0f, std::make_shared<const std::vector<float>>(64, 0.5f),
                         std::make_shared<const std::vector<float>>(64, -0.5f)};
};

void exercise(iMultiSample& ioStack)
{
    const int32_t layers = ioStack.GetLayerCount();
    if (layers < 1 || layers > kStackMaxLayers)
        __builtin_trap();
    for (int32_t velocity = -1; velocity <= 128; velocity += 3)
    {
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        if (ioStack.PickLayerByVelocity(velocity, velocity % 2 == 0, gain, layer))
            layer->CommitAlternative();
        if (ioStack.PickLayerBlend(velocity, 127 - velocity, velocity % 2 == 0, 0.5f, gain, layer))
            (void)layer->GetCurrentAlternative()[size_t(velocity & 7)];
        ioStack.PickLayerByLevel(float(velocity) / 127.0f, layer, nullptr, nullptr);
    }
    for (int32_t j = 0; j < layers; ++j)
    {
        iSampleDataLayer& layer = *ioStack.GetLayer(j);
        for (float time = -0.1f; time < 4.0f; time += 0.37f)
            (void)layer.GetEnvelopeLevelAt(time);
        for (int a = 0; a < 3; ++a)
            for (iAESampleDataSupplier* source : layer.GetAlternative(uint8_t(a)))
                if (source != nullptr)
                {
                    float left[8];
                    float right[8];
                    (void)source->ReadStereo(source->GetLength() - 4, 8, left, right);
                }
    }
    int32_t head = 0;
    int32_t full = 0;
    int32_t total = 0;
    ioStack.AddUsers(1, nullptr);
    ioStack.CountLoaded(head, full, total, nullptr, true);
    ioStack.AddUsers(-1, nullptr);
    (void)ioStack.GetFirstLayerLevel();
    (void)ioStack.GetLastLayerLevel();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    // Every refused input traces its exception with a back-trace: silenced.
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    setStackAlertsEnabled(false);
    if (iSize > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    std::shared_ptr<iMultiSample> stack;
    try
    {
        stack = CreateStack("fuzz", text, 1, 16.0f, int32_t(iSize % 25) - 12, std::make_shared<cFuzzManager>());
    }
    catch (const xKWFormatException&)
    {
        return 0;
    }
    exercise(*stack);
    return 0;
}
