/*
 * Builds the scripted editor window in fixed stages, then carries it through opening, closing and
 * model changes. Construction registers the script functions, binds the model values, makes the
 * script state, loads the fonts and runs the boot scripts, each stage relying on the ones before
 * it. Opening and closing run optional script hooks against that same state, and objectChanged
 * sends queued model changes to the handler chosen by their user id. Script hooks and boot scripts
 * run inside runGuiGuarded, so after a failure the members already made stay in place.
 */
#include "GUI/LuaGGUIWindow.h"

#include "Audio/AudioEngine.h"
#include "BlockSystem/ParamBinding.h"
#include "GUI/GUIBitmap.h"
#include "GUI/GUIDesktop.h"
#include "GUI/GUIErrorSink.h"
#include "LogUtils/Trace.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "StringUtils/JuceStrings.h"
#include "System/Alert.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// In gibibytes. Serves both as the model default of "ResourceCacheMaxUsage" and as the replacement
// for NaN, so the two agree.
constexpr float kDefaultCacheMaxUsage = 0.2f;
constexpr int kHistorySize = 128;
/// Tells loadImageFont to take the spacing from the image.
constexpr int32_t kSpacingFromImage = -6666;

constexpr const char* kNoBootText = "No GUIBoot found!\n"
                                    "If downloaded, make sure the zip was extracted correctly.\n"
                                    "Otherwise check your installation.";

} // namespace

// Scales by 1024 three times, then clamps before the cast. The default 0.2 gives 214748368 bytes,
// not 214748364, because 0.2f lies slightly above 0.2; 2.0 would be 2147483648 and comes back as
// INT32_MAX.
int32_t cLuaGGUIWindow::resourceCacheMaxBytes(float iGibibytes)
{
    // Without this replacement NaN would fail the comparison below and come out as a limit of 0.
    if (std::isnan(iGibibytes))
        iGibibytes = kDefaultCacheMaxUsage;
    // Formed in single precision on purpose: scripts and stored settings
    // were tuned against exactly this rounding of 0.2 GiB.
    const float bytes = iGibibytes * 1024.0f * 1024.0f * 1024.0f;
    // Zero, negative values and minus infinity end here.
    if (!(bytes > 0.0f))
        return 0;
    // As a float this constant rounds up to 2147483648. The largest float below it is 2147483520,
    // so whatever passes the test fits an int32_t and the cast, which drops the fraction, is
    // defined. Plus infinity is caught here too.
    if (bytes >= 2147483647.0f)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(bytes);
}

// Members are initialised in the order the class declares them, not the order of this list. fModel
// must come before fBlockGraph, which receives it, and fBlockGraph before the context handles and
// the drive manager, which it takes from the parameters before they are moved from. Reordering
// those declarations would hand the graph empty pointers.
cLuaGGUIWindow::cLuaGGUIWindow(iPevrelInstance* iInstance, Model::tStorePtr iModel,
                               Model::tObserverHandlePtr iContextHandle1, Model::tObserverHandlePtr iContextHandle2,
                               std::shared_ptr<Block::cDriveManager> iDriveManager)
    : fModel(std::move(iModel)),
      fInstance(iInstance),
      fBlockGraph(std::make_unique<cGUIBlockGraph>(iInstance, fModel, iContextHandle1, iContextHandle2, iDriveManager)),
      fContextHandle1(std::move(iContextHandle1)),
      fContextHandle2(std::move(iContextHandle2)),
      fDriveManager(std::move(iDriveManager)),
      fTraceAtConstruction(isTraceEnabled())
{
    runGuiGuarded("cLuaGGUIWindow cLuaGGUIWindow() caught exception: ",
                  "cLuaGGUIWindow cLuaGGUIWindow() caught unknown exception", [this] { construct(); });
}

cLuaGGUIWindow::~cLuaGGUIWindow()
{
    // Emptied before the hook, so "closeApp" runs with no swap records left. The script state and
    // the other members are still alive at that point, since they are destroyed only after this
    // body.
    fWaveSwaps.clear();
    // A failing "closeApp" is reported here: nothing may leave a destructor,
    // and a proxy's destruction can bring us here from the editor's.
    runGuiGuarded("cLuaGGUIWindow ~cLuaGGUIWindow() caught exception: ",
                  "cLuaGGUIWindow ~cLuaGGUIWindow() caught unknown exception",
                  [this] { runHook("if closeApp then closeApp() end"); });
}

void cLuaGGUIWindow::construct()
{
    // Every later step dereferences the model. The throw ends in the constructor's guard, leaving
    // the script state, fonts and idle work null.
    if (!fModel)
        throw std::runtime_error("cLuaGGUIWindow: no model store");
    registerScriptFunctions();
    setModel(fModel);
    // Both handles must exist before makeModelValues, which binds values and adds listeners with
    // them. The feedback handle also goes to the script state.
    fObserverHandle = fModel->createObserverHandle(this, false);
    fFeedbackHandle = fModel->createObserverHandle(this, false);

    const std::shared_ptr<iPevrelGlobals> globals = getPevrelGlobals();
    fRetina = desktopScaleAboveOne();
    makeModelValues(*globals);

    fLua = createLuaWithModel(fModel, globals, this, fFeedbackHandle, true);
    setScriptConnection(fLua);

    loadDefaultFonts(*globals);
    fParamCache = Model::createCache(fModel, fObserverHandle, true);
    // A borrowed pointer: the font stays owned by fFont1x or fFont2x, so replacing either one
    // means selecting again.
    fSelectedFont = fRetina ? fFont2x.get() : fFont1x.get();

    runBootScripts(*globals);

    // Bound after the boot scripts: the 0 defaults apply only when the scripts have not already
    // made these objects.
    bindFloat(fPlugWidth, "PlugWidth", 0.0f);
    bindFloat(fPlugHeight, "PlugHeight", 0.0f);
    // Tested after the boot scripts, so a background they chose is kept and only an empty name
    // gets the default.
    if (fMainBackground.get()[0] == '\0')
        fMainBackground.set("gen_back.tga");
    // Called directly to load the background now instead of waiting for a queued change. User id 2
    // selects the reload, which ignores the object id, hence -1.
    objectChanged(-1, 2);
}

int32_t cLuaGGUIWindow::floatId(const char* iName, float iDefault)
{
    return Block::findOrCreateKey(*fModel, iName, iDefault, false);
}

int32_t cLuaGGUIWindow::textId(const char* iName)
{
    return Block::findOrCreateStringKey(*fModel, iName, "");
}

void cLuaGGUIWindow::bindFloat(Model::cFloatWrap& iHandle, const char* iName, float iDefault)
{
    iHandle.bind(fModel, floatId(iName, iDefault));
}

// Finds or creates the objects and binds the window's handles to them. The defaults fill in
// missing objects only, so values already in the model survive the building of a window.
void cLuaGGUIWindow::makeModelValues(iPevrelGlobals& iGlobals)
{
    bindFloat(fRetinaOverride, "PevrelRetinaOverride", -1.0f);
    bindFloat(fDrawPerf, "PevrelDrawPerf", 0.0f);
    // The file's presence alone decides the default; its contents are not read here.
    const bool standardColours = iGlobals.resourceExists("user", "Settings/standard_colorspace.txt", false);
    fUseStandardRGB.bind(fModel, floatId("UseStandardRGBColorSpace", standardColours ? 1.0f : 0.0f),
                         fObserverHandle);
    fSharedPresetsListId = textId("SharedPresetsList");
    bindFloat(fZoom, "PevrelZoom", 1.0f);
    bindFloat(fMouseX, "MouseX", 0.0f);
    bindFloat(fMouseY, "MouseY", 0.0f);
    bindFloat(fMouseDown[0], "MouseDown", 0.0f);
    bindFloat(fMouseDown[1], "RMouseDown", 0.0f);
    bindFloat(fMouseDown[2], "MMouseDown", 0.0f);
    bindFloat(fMousePosChange, "MousePosChange", 0.0f);
    bindFloat(fMouseWheelX, "MouseWheelX", 0.0f);
    bindFloat(fMouseWheelY, "MouseWheelY", 0.0f);
    bindFloat(fMouseWheelReverse, "MouseWheelReverse", 1.0f);
    bindFloat(fShiftKeyDown, "ShiftKeyDown", 0.0f);
    bindFloat(fControlKeyDown, "ControlKeyDown", 0.0f);
    bindFloat(fEscapeKeyDown, "EscapeKeyDown", 0.0f);
    bindFloat(fAltKeyDown, "AltKeyDown", 0.0f);
    bindFloat(fCmdWinKeyDown, "CmdWinKeyDown", 0.0f);
    bindFloat(fGuiWindowIsOpen, "GuiWindowIsOpen", 0.0f);
    bindFloat(fUpKeyDown, "UpKeyDown", 0.0f);
    bindFloat(fDownKeyDown, "DownKeyDown", 0.0f);
    bindFloat(fLeftKeyDown, "LeftKeyDown", 0.0f);
    bindFloat(fRightKeyDown, "RightKeyDown", 0.0f);
    fKeyPressed.bind(fModel, textId("KeyPressed"));
    bindFloat(fIdleFps, "PevrelIdleFps", 0.0f);
    bindFloat(fVerboseTrace, "verboseTrace", 0.0f);
    bindFloat(fDebugRenderArea, "DebugRenderArea", 0.0f);
    bindFloat(fNumDrawingPasses, "NumDrawingPasses", 20.0f);
    bindFloat(fForceDoOneLuaPass, "ForceDoOneLuaPass", 0.0f);
    fResourceCacheMaxUsage.bind(fModel, floatId("ResourceCacheMaxUsage", kDefaultCacheMaxUsage), fFeedbackHandle);
    // Applied here so that the limit is in force before loadDefaultFonts asks for its resources.
    // The value is never negative, so widening it to unsigned is harmless.
    iGlobals.setCacheMax(static_cast<uint64_t>(resourceCacheMaxBytes(fResourceCacheMaxUsage.get())));

    bindFloat(fResourceCacheUsage, "ResourceCacheUsage", 0.0f);
    fBigDebug.bind(fModel, floatId("big_debug", 0.0f), fFeedbackHandle);
    // The ids of these four are dropped: the calls are made to put the objects and their defaults
    // into the model.
    floatId("BigDebugMinWidth", 1400.0f);
    floatId("BigDebugMinHeight", 800.0f);
    floatId("BigDebugExtraWidth", 400.0f);
    floatId("BigDebugExtraHeight", 200.0f);
    const int32_t backgroundId = textId("MainBackground");
    fMainBackground.bind(fModel, backgroundId);
    // User id 2 comes back in objectChanged and must match its branch there, as must the 3 given
    // for "MeasurePerformance" below.
    fModel->addListener(fObserverHandle, backgroundId, 2, nullptr, false);
    fTextEditorText.bind(fModel, textId("TextEditorText"));
    bindFloat(fTextEditorIsEditing, "TextEditorIsEditing", 0.0f);

    fBlockGraph->makeFirstRoot();

    fFlushIdleObserverEnableId = floatId("FlushIdleObserverEnable", 1.0f);
    fMeasurePerformanceId = floatId("MeasurePerformance", 0.0f);
    fModel->addListener(fObserverHandle, fMeasurePerformanceId, 3, nullptr, false);
    fDrawTimeHistory.init(fModel, "MeasuredDrawTimeHistory", kHistorySize, 0.0f, false);
    fMouseTimeHistory.init(fModel, "MeasuredMouseTimeHistory", kHistorySize, 0.0f, false);
    fProcessTimeHistory.init(fModel, "MeasuredProcessTimeHistory", kHistorySize, 0.0f, false);
    fIdle = std::make_unique<cGUIIdle>(fModel);
    fTotalBytesDownloadedId = floatId("TotalBytesDownloaded", 0.0f);
    fCurrentDownloadSpeedId = floatId("CurrentDownloadSpeed", 0.0f);
    fCurrentDownloadStateId = floatId("CurrentDownloadState", 0.0f);
    fCurrentDownloadFileId = textId("CurrentDownloadFile");
    fCurrentDownloadHashId = textId("CurrentDownloadHash");
    fCurrentBytesDownloadedId = floatId("CurrentBytesDownloaded", 0.0f);
    fCurrentBytesToDownloadId = floatId("CurrentBytesToDownload", 0.0f);
}

// Loads one font per density from the name in "DefaultFont". Each density falls back on its own,
// so a missing high-density image does not affect the normal one, and both pointers are meant to
// be filled before a font is selected.
void cLuaGGUIWindow::loadDefaultFonts(iPevrelGlobals& iGlobals)
{
    std::string fontName;
    fModel->getString(Block::findOrCreateStringKey(*fModel, "DefaultFont", "gen_font9"), fontName);
    const auto loadOne = [&](std::unique_ptr<sdFont>& ioFont, bool iHighDensity) {
        std::string path;
        if (findBitmapFile(iGlobals, "app", fontName, true, path, iHighDensity))
        {
            std::vector<char> bytes;
            iGlobals.getRawResource("app", path, true, bytes);
            // The globals append a NUL byte that is no part of the image.
            const auto size = static_cast<int32_t>(bytes.empty() ? 0 : bytes.size() - 1);
            eImageError error = kImageErrorNone;
            if (loadImageFont(ioFont, size, reinterpret_cast<const uint8_t*>(bytes.data()), kSpacingFromImage,
                              iHighDensity ? 2.0f : 1.0f, nullptr, &error))
                return;
            // A font that loaded has already returned. An image that raised no image error but is
            // no font falls through to the built-in one without a warning.
            if (error != kImageErrorNone)
                warnOfRefusedImage(path, imageErrorText(error));
        }
        // A missing image, or one that is no font, gives the built-in font.
        createBuiltInFont(ioFont);
    };
    loadOne(fFont1x, false);
    loadOne(fFont2x, true);
}

void cLuaGGUIWindow::runBootScripts(iPevrelGlobals& iGlobals)
{
    // Loops over a copy, so the iteration does not depend on the globals' own list while scripts
    // run. Each file has its own guard: one that fails is reported and the next still runs.
    for (const std::string& name : std::vector<std::string>(iGlobals.getLuaInitFiles()))
    {
        std::string text;
        iGlobals.getTextResource("app", name, true, text);
        const std::string chunk = iGlobals.getFullPath("app", name, true);
        runGuiGuarded("cLuaGGUIWindow init caught exception: " + name + "  ",
                      "cLuaGGUIWindow init caught unknown exception: " + name,
                      [&] { fLua->doString(text, chunk); });
    }

    // The init files have run by now. Returning leaves fGUIBootDone false, which keeps
    // isScriptDrawing false as well.
    if (!iGlobals.resourceExists("app", "GUIBoot.lua", true))
    {
        showAlert(kNoBootText);
        return;
    }
    std::string text;
    iGlobals.getTextResource("app", "GUIBoot.lua", true, text);
    const std::string chunk = iGlobals.getFullPath("app", "GUIBoot.lua", true);
    fGUIBootDone = runGuiGuarded("cLuaGGUIWindow GUIBoot.lua init caught exception: ",
                                 "cLuaGGUIWindow GUIBoot.lua init caught unknown exception",
                                 [&] { fLua->doString(text, chunk); });
}

// The hook texts test for their function before calling it, so a script that defines none causes
// no error. Exceptions pass through to the caller, which supplies the guard.
void cLuaGGUIWindow::runHook(const char* iText)
{
    if (fLua)
        fLua->doString(iText, "");
}

void cLuaGGUIWindow::openWindow(PlugWrap::iHost*, PlugWrap::iHostGUI* iEditor)
{
    // Stored before the hook, so script functions called from "openWindow" already find the
    // editor.
    fEditor = iEditor;
    if (fEditor != nullptr)
        for (const std::shared_ptr<cWebBrowserData>& view : fWebViews)
            view->openBrowser(*fEditor);
    // The handle is unbound when construction failed before makeModelValues reached it.
    if (fGuiWindowIsOpen.isBound())
        fGuiWindowIsOpen.set(1.0f);
    runGuiGuarded("cLuaGGUIWindow openWindow caught exception: ", "cLuaGGUIWindow openWindow caught unknown exception",
                  [this] { runHook("if openWindow then openWindow() end"); });
    // Outside the guard, so rectangles queued before a failure in the hook are still sent to the
    // frame.
    flushDirtyRects();
}

void cLuaGGUIWindow::closeWindow()
{
    // Cleared first: the "closeWindow" hook already runs without an editor.
    fEditor = nullptr;
    if (fGuiWindowIsOpen.isBound())
        fGuiWindowIsOpen.set(0.0f);
    // The back buffer goes even when the hook fails: the next setRetina
    // must make a new one for whatever frame opens next.
    runGuiGuarded("cLuaGGUIWindow closeWindow caught exception: ",
                  "cLuaGGUIWindow closeWindow caught unknown exception",
                  [this] { runHook("if closeWindow then closeWindow() end"); });
    // The records keep rectangle and address for the next opening.
    for (const std::shared_ptr<cWebBrowserData>& view : fWebViews)
        view->closeBrowser();
    fBackBuffer.release();
    fBackBufferWidth = 0;
    fBackBufferHeight = 0;
}

// Writes the text before the flag, so whoever sees "TextEditorIsEditing" drop to 0 finds the final
// text in place. Each handle is tested on its own because construction may have stopped between
// the two bindings.
void cLuaGGUIWindow::textEditorChanged(const PlugWrap::tWideText& iText, bool iFinished)
{
    if (fTextEditorText.getId() >= 0)
        fTextEditorText.set(wideToUtf8String(iText.c_str()).c_str());
    if (fTextEditorIsEditing.isBound())
        fTextEditorIsEditing.set(iFinished ? 0.0f : 1.0f);
}

void cLuaGGUIWindow::setSize(int iW, int iH)
{
    fFrameWidth = iW;
    fFrameHeight = iH;
}

// The user id is the one given when the change was registered. The object id matters only to the
// two swap branches, where it tells which swap was acknowledged; other user ids are ignored.
void cLuaGGUIWindow::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    if (iUserId == 0 && fModel)
        waveSwapAcknowledged(fWaveSwaps, *fModel, iObjectId);
    else if (iUserId == 1)
        fBlockGraph->rootSwapAcknowledged(iObjectId);
    else if (iUserId == 2)
        reloadBackground();
    else if (iUserId == 3)
        switchPerformanceProbes();
}
