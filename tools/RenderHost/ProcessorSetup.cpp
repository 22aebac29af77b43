#include "RenderHost/ProcessorSetup.h"

#include "RenderHost/InterruptCleanup.h"
#include "RenderHost/Messages.h"
#include "RenderHost/PluginReports.h"

#include <algorithm>
#include <cstddef>
#include <string>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace RenderHost {

namespace {

/// The value of one entry of a state chunk ("PEVR", then key and value
/// texts, each ended by 0x00); empty when the chunk has no such entry.
std::string stateEntry(const juce::MemoryBlock& iState, const std::string& iKey)
{
    const char* bytes = static_cast<const char*>(iState.getData());
    const std::size_t size = iState.getSize();
    std::size_t at = 4;
    while (at < size)
    {
        const std::size_t keyEnd = std::find(bytes + at, bytes + size, '\0') - bytes;
        if (keyEnd >= size)
            break;
        const std::size_t valueEnd = std::find(bytes + keyEnd + 1, bytes + size, '\0') - bytes;
        if (valueEnd >= size)
            break;
        if (std::string(bytes + at, keyEnd - at) == iKey)
            return std::string(bytes + keyEnd + 1, valueEnd - keyEnd - 1);
        at = valueEnd + 1;
    }
    return {};
}

int findParameter(PlugWrap::cAaxHostStandIn& iHost, const std::string& iName)
{
    std::string known;
    for (int i = 0; i < iHost.paramCount(); ++i)
    {
        const std::string name = iHost.paramName(i).toStdString();
        if (name == iName)
            return i;
        known += (known.empty() ? "" : ", ") + name;
    }
    throw xRenderError("unknown parameter " + quotedText(iName) + "; the plug-in has: " + known);
}

} // namespace

void bootProcessor(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary)
{
    const sAcfClassFactory& factory = ioLibrary.factory();
    interruptPoint("booting");
    if (!ioHost.create([&] { return static_cast<juce::AudioProcessor*>(factory.fCreate()); },
                       [&](juce::AudioProcessor* iProcessor) { factory.fDestroy(iProcessor); }))
    {
        checkAlerts(ioLibrary.events(), "to boot");
        throw xRenderError("the plug-in library made no processor");
    }
    checkAlerts(ioLibrary.events(), "to boot");
    // The product still boots, but a row it skipped or a default it
    // refused changes what it does: the user hears of each.
    reportNotes(ioLibrary.events());
}

void prepareProcessor(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary, int iChannels, double iRate,
                      int iBlockSize)
{
    if (!ioHost.setLayout(iChannels, 2))
        throw xRenderError("the plug-in refuses " + std::to_string(iChannels) + " input channel(s)");
    throwIfInterrupted();
    ioHost.prepare(iRate, iBlockSize);
    // A product that built no graph is heard of as it is prepared.
    reportNotes(ioLibrary.events());
}

void applyStateAndParameters(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary,
                             const sRenderOptions& iOptions, const sRunInputs& iInputs)
{
    if (!iInputs.fState.empty())
    {
        const juce::MemoryBlock loaded(iInputs.fState.data(), iInputs.fState.size());
        const juce::MemoryBlock before = ioHost.saveState();
        const bool passed = ioHost.loadState(loaded);
        checkAlerts(ioLibrary.events(), "to take the state");
        if (!passed || ioLibrary.stateLoaded(&ioHost.processor()) == 0)
            throw xRenderError("the plug-in refused the state " + quotedText(iOptions.fLoadState));
        // A product takes only its own states and those it names compatible,
        // and passes over any other without a word: a load of another
        // product's state that changed nothing was one of those.
        const std::string theirs = stateEntry(loaded, "StateProductName");
        const std::string ours = stateEntry(before, "StateProductName");
        if (theirs != ours && ioHost.saveState() == before)
            throw xRenderError("the plug-in refused the state " + quotedText(iOptions.fLoadState) +
                               ": it is a state of " + quotedText(theirs) + ", not of " + quotedText(ours));
        // It took the state, but a value it refused changes what it does.
        reportNotes(ioLibrary.events(), iOptions.fLoadState);
    }
    for (std::size_t i = 0; i < iInputs.fSettings.size(); ++i)
    {
        const sParamSetting& setting = iInputs.fSettings[i];
        ioHost.setParam(findParameter(ioHost, setting.fName), setting.fValue);
        // A value the plug-in holds to a range on the way in, it tells at
        // its next idle (a host's change must not wait to be traced): once
        // the preset's values are in, as a host's idle timer would run it.
        if (i + 1 == iInputs.fPresetSettings)
        {
            ioLibrary.idle(&ioHost.processor());
            checkAlerts(ioLibrary.events(), "to take the preset");
            reportNotes(ioLibrary.events(), {}, iOptions.fPreset);
        }
    }
    checkAlerts(ioLibrary.events(), "to take the state and parameters");
}

} // namespace RenderHost

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
