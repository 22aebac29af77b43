/*
 * Provides the JUCE entry point of the plug-in and the callbacks it injects into the adaptor.
 * createPluginFilter installs the process-wide hooks before it constructs the filter, and turns
 * any exception into a log line, an alert and a null result.
 */
#include "Plugin/PluginComposition.h"

#include "GUI/GGUI.h"
#include "Instance/PevrelInstance.h"
#include "LogUtils/Trace.h"
#include "PlugWrap/JUCE/Editor/JuceWebBrowser.h"
#include "Resources/Catalog/ScanForResources.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "System/Alert.h"

#include <exception>
#include <new>

namespace {

/// The resource layer's "web" launching (http and https only) on the
/// process's framework globals.
bool launchWithGlobals(const std::string& iUrl)
{
    // A standard exception becomes a plain false, so it does not travel into the code that invoked
    // the launcher.
    try
    {
        return getPevrelGlobals()->execute("web", "", iUrl, false, "", false);
    }
    catch (const std::exception& e)
    {
        tracePrintf("JuceWebBrowser: the address could not be opened: %s", e.what());
        return false;
    }
}

} // namespace

sRebootServices frameworkRebootServices()
{
    sRebootServices services;
    services.fCreateInstance = [](PlugWrap::iHost* iHost) { return createPlugInstance(iHost); };
    // The scan cache goes together with the globals, so a reboot scans for resources anew.
    services.fResetGlobals = [] {
        resetPevrelGlobals();
        clearScanCache();
    };
    return services;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Cleared first, so that a failed construction does not leave an earlier filter of this thread
    // on record.
    setLastPluginFilterMadeOnThisThread(nullptr);
    try
    {
        // The plug-in's instances own the scripted editor, and its web views
        // hand addresses to the desktop through the globals (both
        // idempotent).
        installScriptedGUI();
        setDesktopWebLauncher(launchWithGlobals);
        JuceWrapFilter* filter = new JuceWrapFilter(frameworkRebootServices(), PlugWrap::cIdleHandler::process());
        setLastPluginFilterMadeOnThisThread(filter);
        return filter;
    }
    catch (const std::bad_alloc& e)
    {
        // This handler must precede the std::exception one, which would otherwise catch bad_alloc
        // as well.
        const std::string text = getFatalErrorText(true) + "createPluginFilter exception: " + e.what();
        tracePrintf("%s", text.c_str());
        showAlert(text);
    }
    catch (const std::exception& e)
    {
        const std::string text = getFatalErrorText(false) + "createPluginFilter exception: " + e.what();
        tracePrintf("%s", text.c_str());
        showAlert(text);
    }
    catch (...)
    {
        // Anything else thrown has no message to append, but still must not escape into the host.
        const std::string text = getFatalErrorText(false) + "createPluginFilterunknown exception";
        tracePrintf("%s", text.c_str());
        showAlert(text);
    }
    return nullptr;
}
