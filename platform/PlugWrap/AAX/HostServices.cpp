// Compiled into the plug-in binary beside the ACF entry points.
#include "PlugWrap/AAX/HostServices.h"

#include "PlugWrap/EntryGuard.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#define PEVREL_HOST_SERVICES_EXPORT __attribute__((visibility("default")))

namespace {

// Gives null for a null pointer or a processor that is no JuceWrapFilter, which both callers below
// check before use.
JuceWrapFilter* filterOf(void* iProcessor)
{
    return dynamic_cast<JuceWrapFilter*>(static_cast<juce::AudioProcessor*>(iProcessor));
}

} // namespace

extern "C" {

PEVREL_HOST_SERVICES_EXPORT void PevrelRunIdle(void* iProcessor)
{
    guardedEntry<int>("PevrelRunIdle", 0, [&] {
        if (JuceWrapFilter* filter = filterOf(iProcessor))
            filter->onIdle();
        // A dummy result: guardedEntry<int> needs a value to return, though this entry point
        // answers nothing.
        return 0;
    });
}

PEVREL_HOST_SERVICES_EXPORT int32_t PevrelStateLoaded(void* iProcessor)
{
    // An exception also answers -1, so the caller can't tell it from a processor that is no
    // JuceWrapFilter.
    return guardedEntry<int32_t>("PevrelStateLoaded", -1, [&]() -> int32_t {
        const JuceWrapFilter* filter = filterOf(iProcessor);
        return filter != nullptr ? filter->getStateLoaded() : -1;
    });
}

PEVREL_HOST_SERVICES_EXPORT void PevrelSetHostEventSink(tHostEventSink iSink, void* iContext)
{
    guardedEntry<int>("PevrelSetHostEventSink", 0, [&] {
        setHostEventSink(iSink, iContext);
        return 0;
    });
}
}
