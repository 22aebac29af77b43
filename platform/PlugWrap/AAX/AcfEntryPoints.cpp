/*
 * Answers a plug-in loader's calls from two constant records, the description and the class
 * factory. The calls share one started flag: ACFStartup raises it, and neither record is handed
 * out while it is down. ACFShutdown lowers it only once the live filter count is zero, the same
 * count ACFCanUnloadNow answers from. Processors cross this boundary as void pointers, made and
 * deleted by the factory's two functions.
 */
#include "PlugWrap/AAX/AcfEntryPoints.h"

#include "PlugWrap/EntryGuard.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include <atomic>

#define PEVREL_ACF_EXPORT __attribute__((visibility("default")))

namespace {

std::atomic<bool> gStarted{false};

constexpr int32_t kConfigurations[3][2] = {{2, 2}, {1, 2}, {1, 1}};

// The 3 is the row count of kConfigurations, which travels as a bare pointer, so both must change
// together.
const sAcfPluginDescription kDescription{"QM-70 Tintora", "VYR Audio", "1.0.5", 3, kConfigurations, "Master Bypass"};

void* createProcessor()
{
    // JUCE's AudioProcessor constructor takes its wrapper type from this setting, so it is set
    // before the filter is made and put back afterwards, lest a later processor also count as AAX.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_AAX);
    juce::AudioProcessor* processor = createPluginFilter();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

void destroyProcessor(void* iProcessor)
{
    delete static_cast<juce::AudioProcessor*>(iProcessor);
}

const sAcfClassFactory kFactory{&createProcessor, &destroyProcessor};

} // namespace

extern "C" {

PEVREL_ACF_EXPORT int32_t ACFStartup(void*)
{
    gStarted = true;
    return kAcfOk;
}

PEVREL_ACF_EXPORT int32_t ACFShutdown(void*)
{
    // Checked before the flag changes, so a refused shutdown leaves the library started.
    if (JuceWrapFilter::getLiveCount() > 0)
        return kAcfNo;
    gStarted = false;
    return kAcfOk;
}

PEVREL_ACF_EXPORT int32_t ACFRegisterPlugin(void*, const sAcfPluginDescription** oDescription)
{
    if (oDescription == nullptr)
        return kAcfInvalidArgument;
    if (!gStarted)
        return kAcfNotStarted;
    *oDescription = &kDescription;
    return kAcfOk;
}

PEVREL_ACF_EXPORT int32_t ACFRegisterComponent(void* iHost, uint32_t iIndex, const sAcfPluginDescription** oDescription)
{
    if (oDescription == nullptr)
        return kAcfInvalidArgument;
    if (iIndex != 0)
        return kAcfNoSuchComponent;
    // The started check comes with this call: before ACFStartup, index 0 gives kAcfNotStarted but
    // index 1 gives kAcfNoSuchComponent.
    return ACFRegisterPlugin(iHost, oDescription);
}

PEVREL_ACF_EXPORT int32_t ACFGetClassFactory(void*, const void*, const void*, const sAcfClassFactory** oFactory)
{
    return guardedEntry<int32_t>("ACFGetClassFactory", kAcfFailed, [&]() -> int32_t {
        if (oFactory == nullptr)
            return kAcfInvalidArgument;
        if (!gStarted)
            return kAcfNotStarted;
        *oFactory = &kFactory;
        return kAcfOk;
    });
}

PEVREL_ACF_EXPORT int32_t ACFCanUnloadNow(void*)
{
    return JuceWrapFilter::getLiveCount() == 0 ? kAcfOk : kAcfNo;
}

PEVREL_ACF_EXPORT int32_t ACFGetSDKVersion(uint64_t* oVersion)
{
    if (oVersion == nullptr)
        return kAcfInvalidArgument;
    *oVersion = kAcfInterfaceVersion;
    return kAcfOk;
}

} // extern "C"
