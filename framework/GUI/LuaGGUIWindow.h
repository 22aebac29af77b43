#pragma once
// The scripted editor content: one window per plug-in instance, built at the
// instance's boot and kept until the instance dies, whether or not an editor
// frame shows it. It owns a script state of its own over the instance's
// model, runs the product's "luaInit" files and "GUIBoot.lua" once at
// construction, binds the model values through which input, drawing and idle
// talk to the scripts, owns the back buffer, the default fonts and every
// object the GUI script functions make, and answers the editor frame through
// PlugWrap::iGUI (normally behind a cGUIProxy).
//
// Scripts reach native code through cpp:proc; every call arrives at proc,
// which looks the name up in the function table (filled once by
// registerScriptFunctions before any script runs) and passes unknown names on
// to the shared procedures of cLuaWithModelSharedProc. Nothing a script
// function throws reaches the script: proc reports it through the GUI
// exception sink (GUIErrorSink.h) and the window stays usable.
//
// Threads: everything runs on the host's message thread; the window holds no
// lock. The audio thread never calls the window; the two meet only through
// model values.
//
// Failures: construction, the init files and the boot script are guarded and
// reported; a partly built window stays usable, and every later operation
// checks for a missing script state, font or back buffer. openWindow,
// closeWindow and the destructor report a failing hook the same way; nothing
// leaves the destructor.
#include "BeatLibrary/BeatDatabase.h"
#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "GUI/GUIAudioFiles.h"
#include "GUI/GUIBlockGraph.h"
#include "GUI/GUICloudFunctions.h"
#include "GUI/GUIDrawingPass.h"
#include "GUI/GUIFloatOpcodes.h"
#include "GUI/GUIIdle.h"
#include "GUI/GUIInput.h"
#include "GUI/GUIMidiFunctions.h"
#include "GUI/GUISystemFunctions.h"
#include "GUI/GUIWaveSwap.h"
#include "GUI/GUIWebViews.h"
#include "Instance/InstanceInterfaces.h"
#include "Instance/ProcessMeasurement.h"
#include "Model/FloatWrap.h"
#include "Model/Observer.h"
#include "Model/Store.h"
#include "PlugWrap/PlugWrap.h"
#include "Render/Canvas.h"
#include "Render/Font.h"
#include "Scripting/Binding/LuaValue.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"
#include "Scripting/SharedProc/LuaWithModelSharedProc.h"
#include "TakThreads/TakThreads.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class iPevrelGlobals;

namespace Block {
class iBlock;
class cDriveManager;
} // namespace Block

class cLuaGGUIWindow : public PlugWrap::iGUI, public cLuaWithModelSharedProc, public Model::iObserver
{
public:
    /// A script function: reads its arguments by position (position 0 holds
    /// the procedure name, argument 1 follows) and appends one value per
    /// script result.
    using tScriptFunction = std::function<void(const Diluculum::LuaValueList&, Diluculum::LuaValueList&)>;
    /// A window member under a name of the function table.
    using tMemberFunction = void (cLuaGGUIWindow::*)(const Diluculum::LuaValueList&, Diluculum::LuaValueList&);
    /// A window member that also receives a fixed mode text (a fresh copy per
    /// call).
    using tModeMemberFunction = void (cLuaGGUIWindow::*)(const Diluculum::LuaValueList&, Diluculum::LuaValueList&,
                                                         std::string);
    /// Name to script function; case-sensitive, filled once at construction.
    using tScriptFunctionTable = std::map<std::string, tScriptFunction>;

    /// guiFlush gives up after this many passes ("flush loop detected!!!").
    static constexpr int kFlushPassLimit = 200;
    /// The resource cache's maximum for "ResourceCacheMaxUsage" gibibytes:
    /// the product formed in single precision, kept in 0 .. INT32_MAX bytes
    /// (NaN counts as the default 0.2).
    static int32_t resourceCacheMaxBytes(float iGibibytes);

    /// Builds the window (see the class comment). iInstance outlives the
    /// window and may be null in tests; the context handles and drive
    /// registry are kept for building blocks. Never throws: a failure is
    /// reported and leaves a partly built window.
    cLuaGGUIWindow(iPevrelInstance* iInstance, Model::tStorePtr iModel, Model::tObserverHandlePtr iContextHandle1,
                   Model::tObserverHandlePtr iContextHandle2, std::shared_ptr<Block::cDriveManager> iDriveManager);
    /// Runs "closeApp" (a failure is reported, never thrown), then releases
    /// everything.
    ~cLuaGGUIWindow() override;
    cLuaGGUIWindow(const cLuaGGUIWindow&) = delete;
    cLuaGGUIWindow& operator=(const cLuaGGUIWindow&) = delete;

    // ---- Editor content (PlugWrap::iGUI) ----------------------------------------
    void mouseMove(float iX, float iY) override;
    bool mouseDown(float iX, float iY, int iButton) override;
    bool mouseUp(float iX, float iY, int iButton) override;
    bool mouseWheelMove(float iX, float iY, float iDeltaX, float iDeltaY, bool iReversed) override;
    bool keyPressed(const std::string& iKey) override;
    void draw(int iX, int iY, int iW, int iH, PlugWrap::tDirtyRects& ioDirty, float iScale, bool& oRetina) override;
    void filesDropped(float iX, float iY, const PlugWrap::tWidePaths& iPaths) override;
    /// Writes the text (as UTF-8) to "TextEditorText" and "TextEditorIsEditing"
    /// = 0 when finished, else 1.
    void textEditorChanged(const PlugWrap::tWideText& iText, bool iFinished) override;
    /// Keeps the frame's size in pixels; setRetina applies it.
    void setSize(int iW, int iH) override;

    // ---- The window's own operations --------------------------------------------
    /// Takes over the frame's size and the density: unless nothing changed
    /// (and iForce is false) makes a new back buffer of (width x f) x
    /// (height x f) pixels at scale f (2 with iRetina), drops the repaint
    /// list, queues the whole window and selects the default font.
    virtual void setRetina(bool iRetina, bool iForce);
    /// Delivers pending script and model work once; returns how many
    /// deliveries it made (0 when all is settled).
    virtual int flush();
    /// The heartbeat (60 Hz by default, editor open or not): keys, the
    /// model steps of cGUIIdle, observer drains, the cache limit, the
    /// script's "idle" hook, then the end of the event. Nothing while an
    /// alert box is up; a failure is reported as "cLuaGGUIWindow idle caught
    /// exception: " and ends that tick.
    virtual void idle();
    /// Remembers the editor (iHost is unused), gives every web view without
    /// a browser one and sends it to its address, sets "GuiWindowIsOpen" to 1
    /// and runs the script's "openWindow" hook.
    virtual void openWindow(PlugWrap::iHost* iHost, PlugWrap::iHostGUI* iEditor);
    /// Forgets the editor, sets "GuiWindowIsOpen" to 0, runs "closeWindow",
    /// drops every web view's browser and releases the back buffer.
    virtual void closeWindow();

    // ---- Model observer -------------------------------------------------------
    /// A queued change of the observer handle (user id 0: a wave-data swap
    /// acknowledged; 1: an audio-root swap acknowledged; 2: "MainBackground";
    /// 3: "MeasurePerformance").
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    // ---- End of event -----------------------------------------------------------
    /// flush and the deferred script work until nothing is pending, at most
    /// kFlushPassLimit passes.
    void guiFlush();
    /// guiFlush, then releases the locks scripts took during the event and
    /// turns the dirty rectangles into repaint requests.
    void endOfEvent();

    // ---- Drawing pass and dirty rectangles (GUIDrawingPass.cpp) -------------------
    /// Queues a logical rectangle for repainting (see addDirtyRectTo).
    void addDirtyRect(int32_t iX, int32_t iY, int32_t iW, int32_t iH);
    /// Moves the pending rectangles to the repaint list and asks the frame to
    /// repaint each (one bounding box above "NumDrawingPasses"); nothing
    /// without a frame.
    void flushDirtyRects();
    /// Interprets a float drawing program on the back buffer with the
    /// window's tables (see drawFromFloatSpec in GUIFloatOpcodes.h).
    int32_t drawFromFloatSpec(int32_t iCount, const float* iProgram);
    /// Replaces the probes' clock (tests); null is ignored.
    void setGUIClock(std::unique_ptr<iGUIClock> iClock);

    // ---- Input (GUIInput.cpp) -------------------------------------------------------
    /// Writes the nine modifier and arrow key values from the key states;
    /// called by idle whether or not an editor is open.
    void pollKeyStates();
    /// Replaces the key state source (tests); null is ignored.
    void setKeyStates(std::unique_ptr<iKeyStates> iKeys);

    // ---- Script functions ---------------------------------------------------------
    /// Fills the function table; called once by the constructor before any
    /// script runs.
    void registerScriptFunctions();
    /// Puts a bound member under the name (replacing an entry of that name).
    void bindMemberFunction(const std::string& iName, tMemberFunction iMember);
    /// Puts a member bound with a fixed mode text under the name.
    void bindMemberFunctionWithMode(const std::string& iName, tModeMemberFunction iMember, const std::string& iMode);
    /// Puts a function object under the name.
    void addScriptFunction(const std::string& iName, tScriptFunction iFunction);
    /// The dispatcher of cpp:proc: the table's entry, else the shared
    /// procedures. Catches everything and reports it through the GUI
    /// exception sink; results appended before a failure are returned.
    void proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
              Diluculum::LuaValueList& oResults) override;
    /// The drawing-resource and automation functions (GUIDrawingResources.cpp).
    void beginEditAutomationParam(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void setEditAutomationParam(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void endEditAutomationParam(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void wantRepaint(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void loadFont(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void getTextExtent(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void loadBitmap(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void getBitmapSize(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void getBitmapFrameCount(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    void createBitmapFromWav(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// Does nothing and returns nothing (kept for old scripts).
    void exportMidiDbToMidiFiles(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults);
    /// The two MIDI handlers that serve two names each, told apart by the
    /// bound mode text (GUIMidiFiles.cpp): loadMidiFile "" and
    /// loadMidiFileToHex "toHex"; setTextMidiFile "" and saveMidiFileFromHex
    /// "fromHex".
    void loadMidiFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults, std::string iMode);
    void setTextMidiFile(const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList& oResults, std::string iMode);

    // ---- What the script functions use ------------------------------------------
    const Model::tStorePtr& getModel() const { return fModel; }
    /// Null when construction failed before it was made.
    const std::shared_ptr<Model::iCache>& getParamCache() const { return fParamCache; }
    /// The window's beat library (group index on), empty until the scripts
    /// load or add beats; the beat script functions are its only users.
    cBeatDB& getBeatDB() { return fBeatDB; }
    /// Null while no editor frame is open.
    PlugWrap::iHostGUI* getEditor() const { return fEditor; }
    /// Null in tests without an instance.
    iPevrelInstance* getInstance() const { return fInstance; }
    /// Null when construction failed before it was made.
    const std::shared_ptr<iLuaWithModel>& getScriptConnection() const { return fLua; }
    const tScriptFunctionTable& getScriptFunctions() const { return fScriptFunctions; }
    /// Locks taken by scripts, held until the end of the event.
    std::map<std::string, std::shared_ptr<TakThreads::MutexLock>>& getHeldLocks() { return fHeldLocks; }
    /// The script web views, indexed from 0 in creation order.
    tWebViewList& getWebViews() { return fWebViews; }
    /// The folder dialog, system facts and credential vault of the script
    /// functions.
    const sGUIServices& getGUIServices() const { return fGUIServices; }
    /// Replaces them (tests).
    void setGUIServices(sGUIServices iServices) { fGUIServices = std::move(iServices); }
    /// The cloud lists by domain; "Shared Presets" is there from the start.
    tCloudCache& getCloudCache() { return fCloudCache; }

    // ---- State (tests and the editor's size logic) -------------------------------
    /// True once "GUIBoot.lua" ran without an exception.
    bool hasBooted() const { return fGUIBootDone; }
    bool isRetina() const { return fRetina; }
    /// The selected default font; null when construction failed before it.
    sdFont* getDefaultFont() const { return fSelectedFont; }
    const std::unique_ptr<sdFont>& getFont1x() const { return fFont1x; }
    const std::unique_ptr<sdFont>& getFont2x() const { return fFont2x; }
    /// The audio root that block-building scripts fill; null before it is made.
    const std::shared_ptr<Block::iBlock>& getNextAudioRoot() const { return fBlockGraph->getNextRoot(); }
    /// The next audio root and the root swaps (never null).
    cGUIBlockGraph& getBlockGraph() { return *fBlockGraph; }
    /// The wave-data swaps, by the id of their count object.
    tWaveSwapRecords& getWaveSwaps() { return fWaveSwaps; }
    /// The wave slots and the transient analysis of the audio-file functions
    /// (made on first use).
    cGUIAudioFiles& getAudioFiles();
    /// The MIDI functions and the window's filter maps (made on first use).
    cGUIMidiFunctions& getMidiFunctions();
    /// The idle work, whose recorded MIDI the MIDI functions replace; null
    /// when construction failed before it was made.
    cGUIIdle* getIdle() const { return fIdle.get(); }
    /// The window's queued observer handle (default observer: the window);
    /// null when construction failed before it was made.
    const Model::tObserverHandlePtr& getObserverHandle() const { return fObserverHandle; }
    int32_t getBackgroundBitmapId() const { return fBackgroundBitmapId; }
    const sdCanvas& getBackBuffer() const { return fBackBuffer; }
    int32_t getBackBufferWidth() const { return fBackBufferWidth; }
    int32_t getBackBufferHeight() const { return fBackBufferHeight; }
    /// Rectangles queued since the last flush, and those sent to the frame
    /// and not yet drawn.
    const tDirtyRectList& getPendingRects() const { return fPendingRects; }
    const tDirtyRectList& getRepaintRects() const { return fRepaintRects; }
    /// False once the script's draw failed (until the window is rebuilt).
    bool isScriptDrawing() const { return fGUIBootDone && !fScriptDrawFailed; }
    const tGUIResourceTable& getBitmapTable() const { return fBitmaps; }
    const tGUIResourceTable& getFontTable() const { return fFonts; }
    /// The probes of draw and of the mouse and wheel events (milliseconds).
    const cProcessMeasurement& getDrawProbe() const { return fDrawProbe; }
    const cProcessMeasurement& getEventProbe() const { return fEventProbe; }

private:
    void construct();
    void makeModelValues(iPevrelGlobals& iGlobals);
    void loadDefaultFonts(iPevrelGlobals& iGlobals);
    void runBootScripts(iPevrelGlobals& iGlobals);
    /// Idle's guarded steps, from the key polling to the end of the event.
    void idleSteps();
    /// Runs a hook text through the script state; nothing without one.
    void runHook(const char* iText);
    /// A float object's id, made with iDefault when missing.
    int32_t floatId(const char* iName, float iDefault);
    /// A text object's id, made empty when missing.
    int32_t textId(const char* iName);
    /// Binds iHandle to the float object (made with iDefault when missing).
    void bindFloat(Model::cFloatWrap& iHandle, const char* iName, float iDefault);
    /// draw's pass rectangle test: "draw() BAD CLIP COORDS!" outside the window.
    void checkPassRect(sdRect iPass) const;
    /// Draw mode 2: a random first pixel and the area, nothing rendered.
    void markPassArea(sdRect iPass, PlugWrap::tDirtyRects& ioAreas);
    /// One pass of draw: script, program over the background, overlays,
    /// opaque alpha, area.
    void drawPass(sdRect iPass, bool iSinglePass, PlugWrap::tDirtyRects& ioAreas);
    /// The script's draw; a failure is shown once and stops script drawing.
    void runScriptDraw();
    /// The script's program copied into fProgram; returns its count.
    int32_t readScriptProgram(Diluculum::LuaState& ioState);
    void drawBackground();
    void drawVerboseBanner();
    void drawPerformanceGraph();
    void makePassOpaque(sdRect iPass);
    void appendPassArea(sdRect iPass, PlugWrap::tDirtyRects& ioAreas);
    /// The default font of the current density.
    const std::unique_ptr<sdFont>& defaultFont() const;
    /// The mouse and wheel events' frame: alert test, event probe, guarded
    /// work and end of event. False when dropped.
    bool runInputEvent(const char* iOperation, const std::function<void()>& iWork);
    /// objectChanged for "MainBackground": the background bitmap reloaded
    /// through proc("loadBitmap"); -1 when it gives no id.
    void reloadBackground();
    /// objectChanged for "MeasurePerformance": both probes reset, enabled
    /// while the value is not 0.
    void switchPerformanceProbes();

    Model::tStorePtr fModel;
    std::shared_ptr<iLuaWithModel> fLua;

    // 1-3
    PlugWrap::iHostGUI* fEditor = nullptr;
    iPevrelInstance* fInstance = nullptr;
    bool fRetina = false;

    // 4: float handles and text ids of input, drawing and idle
    Model::cFloatWrap fDrawPerf, fRetinaOverride, fUseStandardRGB, fBigDebug, fResourceCacheUsage,
        fResourceCacheMaxUsage, fZoom, fMouseX, fMouseY;
    Model::cFloatWrap fMouseDown[3];
    Model::cFloatWrap fMousePosChange, fMouseWheelX, fMouseWheelY, fMouseWheelReverse, fShiftKeyDown,
        fControlKeyDown, fEscapeKeyDown, fAltKeyDown, fCmdWinKeyDown, fGuiWindowIsOpen, fUpKeyDown, fDownKeyDown,
        fLeftKeyDown, fRightKeyDown;
    Model::cStringWrap fKeyPressed;
    Model::cFloatWrap fIdleFps, fVerboseTrace, fDebugRenderArea;
    Model::cStringWrap fMainBackground;
    // 5-6
    int32_t fBackgroundBitmapId = -1;
    Model::cStringWrap fTextEditorText;
    Model::cFloatWrap fTextEditorIsEditing;

    // 8-9: the root that block-building scripts fill, and the root swaps
    std::unique_ptr<cGUIBlockGraph> fBlockGraph;
    /// Cleared first by the destructor.
    tWaveSwapRecords fWaveSwaps;
    std::unique_ptr<cGUIAudioFiles> fAudioFiles;
    std::unique_ptr<cGUIMidiFunctions> fMidiFunctions;

    // 10-11, 21: host watch, MIDI recording, tick counter, trace ring and
    // command lines (GUIIdle.h); null when construction failed before it.
    std::unique_ptr<cGUIIdle> fIdle;
    // 12: download ids
    int32_t fTotalBytesDownloadedId = -1, fCurrentDownloadSpeedId = -1,
            fCurrentDownloadStateId = -1, fCurrentDownloadFileId = -1, fCurrentDownloadHashId = -1,
            fCurrentBytesDownloadedId = -1, fCurrentBytesToDownloadId = -1;

    // Drawing pass: dirty rectangles, program buffer, tables, probes
    tDirtyRectList fPendingRects;
    tDirtyRectList fRepaintRects;
    bool fScriptDrawFailed = false;
    /// The script's program; its storage only grows.
    std::vector<float> fProgram;
    bool fLastVerbose = false;
    tGUIResourceTable fBitmaps;
    tGUIResourceTable fFonts;
    std::vector<sdRect> fClipStack;
    cProceduralCurve fCurve;
    cProcessMeasurement fDrawProbe;
    cProcessMeasurement fEventProbe;
    std::unique_ptr<iGUIClock> fClock = createSteadyGUIClock();
    cDebugColours fDebugColours;
    std::unique_ptr<iKeyStates> fKeys = createSystemKeyStates();

    // 14-16
    bool fGUIBootDone = false;
    sdCanvas fBackBuffer;
    int32_t fBackBufferWidth = 0, fBackBufferHeight = 0;
    int32_t fFrameWidth = 0, fFrameHeight = 0;
    std::unique_ptr<sdFont> fFont2x;
    std::unique_ptr<sdFont> fFont1x;
    sdFont* fSelectedFont = nullptr;

    // 17
    Model::tObserverHandlePtr fObserverHandle;
    Model::tObserverHandlePtr fFeedbackHandle;

    // 19
    Model::cFloatWrap fForceDoOneLuaPass, fNumDrawingPasses, fPlugWidth, fPlugHeight;
    // 23
    int32_t fSharedPresetsListId = -1, fMeasurePerformanceId = -1, fFlushIdleObserverEnableId = -1;

    // 24
    Block::cAudioVizHistory fDrawTimeHistory, fMouseTimeHistory, fProcessTimeHistory;

    // 25: block-construction context
    Model::tObserverHandlePtr fContextHandle1;
    Model::tObserverHandlePtr fContextHandle2;
    std::shared_ptr<Block::cDriveManager> fDriveManager;

    // 27-30
    bool fTraceAtConstruction = false;
    std::map<std::string, std::shared_ptr<TakThreads::MutexLock>> fHeldLocks;
    std::shared_ptr<Model::iCache> fParamCache;
    // 9, 22: web views, the script functions' platform services, cloud lists
    tWebViewList fWebViews;
    sGUIServices fGUIServices = makeGUIServices();
    tCloudCache fCloudCache{{"Shared Presets", sCloudFolder{-99999999, {}}}};
    // 13: the beat database
    cBeatDB fBeatDB{true};
    /// Declared last: destroyed first, before anything its entries use.
    tScriptFunctionTable fScriptFunctions;
};
