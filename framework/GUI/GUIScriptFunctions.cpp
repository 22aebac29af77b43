// The window's script function table, its dispatcher and the small function
// objects whose whole body lives in the table. The larger functions of the
// other groups (drawing resources, audio files, MIDI, presets, ...) are window
// members in their own files, registered here as they land.
#include "GUI/GUIScriptFunctions.h"

#include "GUI/GUIAudioFiles.h"
#include "GUI/GUIBlockGraph.h"
#include "GUI/GUIErrorSink.h"
#include "GUI/GUIMidiFunctions.h"
#include "GUI/GUIStateFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "GUI/MessageLoop.h"
#include "Instance/BigDebugTrace.h"
#include "Instance/Broadcast.h"
#include "LogUtils/Trace.h"
#include "Resources/Cache/ProcessedBitmap.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "Resources/Domains/ProductIdentity.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "System/Alert.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <exception>
#include <limits>

using Diluculum::LuaValueList;

// Position 0 is the function name. A missing argument reads as nil, so callers need no length
// check. The reference points into iArgs or at the shared Nil, and must not outlive the list.
const Diluculum::LuaValue& scriptArgument(const LuaValueList& iArgs, size_t iPosition)
{
    return iPosition < iArgs.size() ? iArgs[iPosition] : Diluculum::Nil;
}

// Clamps before narrowing, since a plain cast could turn a large count negative: 3,000,000,000
// gives 2,147,483,647, and a negative count gives 0.
int32_t saturatedPixelDataSize(int64_t iBytes)
{
    return static_cast<int32_t>(std::clamp<int64_t>(iBytes, 0, std::numeric_limits<int32_t>::max()));
}

// ---- Table and dispatch ----------------------------------------------------------

void cLuaGGUIWindow::bindMemberFunction(const std::string& iName, tMemberFunction iMember)
{
    // The closure keeps a plain this pointer, which holds because it is stored in the same
    // window's table. Binding a name again replaces the earlier entry.
    fScriptFunctions[iName] = [this, iMember](const LuaValueList& iArgs, LuaValueList& oResults) {
        (this->*iMember)(iArgs, oResults);
    };
}

// Lets one member serve several script names that differ just in iMode, which reaches it as a
// third argument.
void cLuaGGUIWindow::bindMemberFunctionWithMode(const std::string& iName, tModeMemberFunction iMember,
                                                const std::string& iMode)
{
    // The member takes its mode by value: every call starts from the same text.
    fScriptFunctions[iName] = [this, iMember, iMode](const LuaValueList& iArgs, LuaValueList& oResults) {
        (this->*iMember)(iArgs, oResults, iMode);
    };
}

void cLuaGGUIWindow::addScriptFunction(const std::string& iName, tScriptFunction iFunction)
{
    fScriptFunctions[iName] = std::move(iFunction);
}

// Runs the function a script names. The window's own table is searched first and the base class
// gets the names it lacks, so an entry here hides a base function of the same name. Exceptions end
// in this method; results added before a failure stay in oResults.
void cLuaGGUIWindow::proc(const std::string& iName, const LuaValueList& iArgs, LuaValueList& oResults)
{
    try
    {
        auto entry = fScriptFunctions.find(iName);
        if (entry == fScriptFunctions.end())
            cLuaWithModelSharedProc::proc(iName, iArgs, oResults);
        else
            entry->second(iArgs, oResults);
    }
    catch (...)
    {
        // The report texts are built only for a failure: a call that succeeds
        // costs no text.
        const std::exception_ptr failure = std::current_exception();
        // A second try is needed because joining the report texts can itself throw. The stored
        // exception is rethrown inside runGuiGuarded, so that the guard meets the original one and
        // not a copy of its text.
        try
        {
            runGuiGuarded("cLuaGGUIWindow proc  caught exception: " + iName + "  ",
                          "cLuaGGUIWindow proc  caught unknown exception: " + iName,
                          [&failure] { std::rethrow_exception(failure); });
        }
        catch (...)
        {
            // Out of memory even for the report: nothing may cross into the
            // script interpreter's C frames.
        }
    }
}

void cLuaGGUIWindow::exportMidiDbToMidiFiles(const LuaValueList&, LuaValueList&) {}

// ---- The small function objects --------------------------------------------------

namespace {

void registerResourceFunctions(cLuaGGUIWindow& ioWindow)
{
    ioWindow.addScriptFunction("getPixelDataSize", [](const LuaValueList&, LuaValueList& oResults) {
        oResults.emplace_back(saturatedPixelDataSize(getBitmapByteCount()));
    });
    ioWindow.addScriptFunction("purgeResources", [](const LuaValueList& iArgs, LuaValueList&) {
        getPevrelGlobals()->purgeResources(scriptArgument(iArgs, 1).asInteger());
    });
}

void registerEditorFunctions(cLuaGGUIWindow& ioWindow)
{
    // The closure runs after this function has returned, so it captures a copy of the pointer. It
    // is stored in that same window's table, which keeps the pointer valid.
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("grabKeyboardFocus", [window](const LuaValueList&, LuaValueList&) {
        // The editor is asked for on each call, as there may be none; then the call does nothing.
        if (PlugWrap::iHostGUI* editor = window->getEditor())
            editor->grabKeyboardFocus();
    });
}

// These names stay in the table, so a script that still calls them is answered here and does not
// fall through to the base class. No buffer or thread is made: createSampleBuffer shows an alert
// and returns -1, clearSampleData shows an alert, and CreateLuaThread just reads its argument as
// text.
void registerRetiredFunctions(cLuaGGUIWindow& ioWindow)
{
    ioWindow.addScriptFunction("createSampleBuffer", [](const LuaValueList&, LuaValueList& oResults) {
        showAlert("DEPRECATED, is this used? createSampleBuffer");
        oResults.emplace_back(-1);
    });
    ioWindow.addScriptFunction("clearSampleData", [](const LuaValueList&, LuaValueList&) {
        showAlert("DEPRECATED, is this used? clearSampleData");
    });
    ioWindow.addScriptFunction("CreateLuaThread",
                               [](const LuaValueList& iArgs, LuaValueList&) { scriptArgument(iArgs, 1).asString(); });
}

void registerSystemFunctions(cLuaGGUIWindow& ioWindow)
{
    cLuaGGUIWindow* window = &ioWindow;
    ioWindow.addScriptFunction("getHash", [](const LuaValueList& iArgs, LuaValueList& oResults) {
        oResults.emplace_back(md5Hex(scriptArgument(iArgs, 1).asString()));
    });
    ioWindow.addScriptFunction("getFreeDiskSpace", [](const LuaValueList& iArgs, LuaValueList& oResults) {
        const std::string& path = scriptArgument(iArgs, 1).asString();
        oResults.emplace_back(getPevrelGlobals()->getResourceInstance().getFreeDiskSpace(path.c_str()));
    });
    ioWindow.addScriptFunction("getVersion", [](const LuaValueList&, LuaValueList& oResults) {
        oResults.emplace_back(getProductVersion());
    });
    ioWindow.addScriptFunction("getMSTime", [](const LuaValueList&, LuaValueList& oResults) {
        // JUCE counts these milliseconds from an arbitrary start, with fractions, so they suit
        // measuring intervals and not telling the time of day.
        oResults.emplace_back(juce::Time::getMillisecondCounterHiRes());
    });
    ioWindow.addScriptFunction("getDateString", [](const LuaValueList&, LuaValueList& oResults) {
        oResults.emplace_back(formatTimeStamp(0));
    });
    // Stopping the loop of a host we are loaded into would end the host, so
    // only a standalone application lets a script quit.
    ioWindow.addScriptFunction("quit", [window](const LuaValueList&, LuaValueList&) {
        if (isTraceEnabled())
            tracePrintf("lua quit!!!");
        iPevrelInstance* instance = window->getInstance();
        // A window without an instance counts as "Undefined" and so cannot quit.
        const std::string type = instance != nullptr ? instance->getWrapperType() : std::string("Undefined");
        if (type == "Standalone")
            stopMessageLoop();
        else
            tracePrintf("lua quit ignored: wrapper type %s", type.c_str());
    });
    ioWindow.addScriptFunction("setGeneralErrorMessage", [](const LuaValueList& iArgs, LuaValueList&) {
        setFatalErrorText(scriptArgument(iArgs, 1).asString());
    });
    ioWindow.addScriptFunction("startBigDebugTracing", [](const LuaValueList&, LuaValueList&) { startBigDebugTracing(); });
    ioWindow.addScriptFunction("broadcastMessage", [](const LuaValueList& iArgs, LuaValueList&) {
        broadcastMessage(scriptArgument(iArgs, 1).asString());
    });
    ioWindow.addScriptFunction("getNumberOfPlugInstances", [window](const LuaValueList&, LuaValueList& oResults) {
        // The model is asked at the time of the call, not at registration, so the number is
        // current.
        oResults.emplace_back(window->getModel()->getStoreCount());
    });
}

} // namespace

// Fills the table that proc searches; a name not registered goes to the base class. Should two
// groups add the same name, the later call here wins, because addScriptFunction and both bind
// methods overwrite.
void cLuaGGUIWindow::registerScriptFunctions()
{
    registerAutomationFunctions(*this);
    registerResourceFunctions(*this);
    registerEditorFunctions(*this);
    registerRetiredFunctions(*this);
    registerSystemFunctions(*this);
    registerBeatFunctions(*this);
    registerBlockGraphFunctions(*this);
    registerHostAutomationFunctions(*this);
    registerDrawingResourceFunctions(*this);
    registerInstanceFunctions(*this);
    registerWebViewFunctions(*this);
    registerSystemFolderFunctions(*this);
    registerCloudFunctions(*this);
    registerStateFunctions(*this);
    registerAudioFileFunctions(*this);
    registerMidiFunctions(*this);
}

// Made on the first call and owned by the window from then on, so callers share one object. The
// test takes no lock: calls must come from one thread.
cGUIAudioFiles& cLuaGGUIWindow::getAudioFiles()
{
    if (!fAudioFiles)
        fAudioFiles = std::make_unique<cGUIAudioFiles>(*this);
    return *fAudioFiles;
}
