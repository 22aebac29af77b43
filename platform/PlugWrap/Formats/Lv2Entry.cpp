// The LV2 binary's entry point: JUCE's LV2 descriptor (its lv2_descriptor,
// compiled here as juceLv2Descriptor) with the activation LV2 asks for.
//
// A host activates an instance before it runs it, and LV2 wants every state
// that depends on the instance's history reset there. JUCE 7's LV2 client
// does nothing on activate() and prepares the processor once, when it is
// made; its VST3 client prepares it on every activation. Ardour runs a new
// LV2 instance in silence to read its latency, restores the session's values
// and only then activates it to play. The tape saturation's drive smoother
// moves only while sound flows, so a drive restored in that silence still
// stood at the default when the session's sound began and ramped from there:
// the LV2 export differed from the VST3's from its first sample. So each
// activation prepares the processor again at its rate and block size, as
// the VST3 client does, and a prepared plug starts from its values.
//
// Threads: instantiate, activate and cleanup are LV2's instantiation class,
// never run at the same time as run() on the same instance; the table of
// instances has a lock of its own for instances on different threads.
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/core/lv2.h>

#include <map>
#include <mutex>

extern "C" const LV2_Descriptor* juceLv2Descriptor(uint32_t iIndex);

namespace {

/// Which filter each of JUCE's instances holds.
struct sLv2Instances
{
    std::mutex fMutex;
    std::map<LV2_Handle, JuceWrapFilter*> fFilters;
};

// Made on first use and never destroyed: a host may clean up its last
// instance while the library's static destructors run.
sLv2Instances& instances()
{
    static sLv2Instances* gInstances = new sLv2Instances;
    return *gInstances;
}

JuceWrapFilter* filterOf(LV2_Handle iHandle)
{
    sLv2Instances& table = instances();
    std::lock_guard<std::mutex> lock(table.fMutex);
    const auto found = table.fFilters.find(iHandle);
    return found != table.fFilters.end() ? found->second : nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* iDescriptor, double iSampleRate, const char* iBundlePath,
                       const LV2_Feature* const* iFeatures)
{
    const LV2_Descriptor& juce = *juceLv2Descriptor(0);
    LV2_Handle handle = juce.instantiate(iDescriptor, iSampleRate, iBundlePath, iFeatures);
    JuceWrapFilter* filter = handle != nullptr ? lastPluginFilterMadeOnThisThread() : nullptr;
    if (filter != nullptr)
    {
        sLv2Instances& table = instances();
        std::lock_guard<std::mutex> lock(table.fMutex);
        table.fFilters[handle] = filter;
    }
    return handle;
}

void activate(LV2_Handle iHandle)
{
    juceLv2Descriptor(0)->activate(iHandle);
    if (JuceWrapFilter* filter = filterOf(iHandle))
        filter->prepareToPlay(filter->getSampleRate(), filter->getBlockSize());
}

void cleanup(LV2_Handle iHandle)
{
    {
        sLv2Instances& table = instances();
        std::lock_guard<std::mutex> lock(table.fMutex);
        table.fFilters.erase(iHandle);
    }
    juceLv2Descriptor(0)->cleanup(iHandle);
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t iIndex)
{
    const LV2_Descriptor* juce = juceLv2Descriptor(iIndex);
    if (juce == nullptr || iIndex != 0)
        return juce;
    static const LV2_Descriptor gDescriptor = {juce->URI,   instantiate,     juce->connect_port, activate,
                                               juce->run,   juce->deactivate, cleanup,            juce->extension_data};
    return &gDescriptor;
}
