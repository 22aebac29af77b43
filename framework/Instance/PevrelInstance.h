#pragma once
// The framework's plug-in instance: what the host adaptor (through the reboot
// proxy) talks to as PlugWrap::iPlug. One per insert, and one more for every
// full reboot. Its constructor boots everything in one fixed order: the data
// model from "Params.csv", the boot information and control keys, the
// instance's script state running "Boot.lua", the audio engine with its graph
// ("AudioBoot.lua"), the GUI owner, and the host parameters (the members of
// "Set_HostExposed"). A failed boot shows one alert and leaves a partly booted
// instance: every operation then checks for the missing engine, script state,
// GUI owner or model and does nothing harmful.
//
// Threads: construction, destruction, the GUI calls, gestures and idle run on
// the message thread; parameter and state calls on whatever thread the host
// uses; process and updateTransport on the audio thread (no lock, no
// allocation added by the instance there). The audio thread never shows an
// alert or writes a trace line: a failure of process or prepare waits in a
// pending alert, verbose trace titles in a lock-free ring, a host value held
// to its range in the model's (Model/ValueRange.h), and idle shows the one
// and writes the others on the message thread. Listeners on the direct
// observer handle ("do_trace", "reboot", "model_trace_monitor", the host
// parameters) run on whatever thread sets their object: off the message
// thread they only flip atomic state, and the file write and the reboot
// request wait for idle. "MeasurePerformance" is delivered on the audio
// thread, inside process, through the queued handle.
//
// Ownership: the instance owns its model, script state, engine and GUI owner;
// it shares the framework globals with every instance of the process; the
// host outlives it.
#include "Audio/AudioEngine.h"
#include "Audio/PendingAlert.h"
#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "Instance/AudioTraceRing.h"
#include "Instance/Broadcast.h"
#include "Instance/HostParamText.h"
#include "Instance/InstanceInterfaces.h"
#include "Instance/ProcessMeasurement.h"
#include "Instance/TimedHostChanges.h"
#include "Model/FloatWrap.h"
#include "Model/Observer.h"
#include "Model/Store.h"
#include "PlugWrap/PlugWrap.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class cPevrelInstance final : public iPevrelInstance,
                              public PlugWrap::iPlug,
                              public Model::iObserver,
                              public iHardCodedLuaListener,
                              private iPlacedChangeTarget
{
public:
    /// User ids of the control keys' listeners on the direct (and queued)
    /// handle; host parameters use their index (0 and up).
    static constexpr int32_t kDoTraceUserId = -100;
    static constexpr int32_t kRebootUserId = -101;
    static constexpr int32_t kMeasurePerformanceUserId = -102;
    static constexpr int32_t kModelTraceMonitorUserId = -103;
    /// Slots of "MeasuredProcessTimeHistory".
    static constexpr int32_t kProcessTimeHistorySlots = 128;
    /// Capacity of the model without a valid "MaxModelObjects.txt".
    static constexpr int32_t kDefaultModelCapacity = 10000;
    /// Most settle passes of the boot; a script that keeps changing values
    /// forever cannot hang the host's message thread.
    static constexpr int kMaxSettlePasses = 1000;
    /// getIdleRate's range in Hz: a rate of 0 would stop the idle timer's
    /// period arithmetic, a huge one would spin the message thread.
    static constexpr float kMinIdleRate = 1.0f;
    static constexpr float kMaxIdleRate = 1000.0f;
    /// "PevrelIdleRate" when created, and the answer for a rate that is no
    /// number.
    static constexpr float kDefaultIdleRate = 60.0f;
    /// The editor's largest side in GUI pixels: more than an 8K screen
    /// shows, and a snapshot of 8192 x 8192 still takes only 256 MB.
    static constexpr int kMaxEditorSide = 8192;

    /// Boots at once; never throws for a failed boot. iHost may be null (no
    /// host calls are made then).
    explicit cPevrelInstance(PlugWrap::iHost* iHost);
    ~cPevrelInstance() override;
    cPevrelInstance(const cPevrelInstance&) = delete;
    cPevrelInstance& operator=(const cPevrelInstance&) = delete;

    // ---- iPevrelInstance (message thread)
    void* getHostObject() override;
    void beginEditAutomationParam(int32_t iObjectId) override;
    void setEditAutomationParam(int32_t iObjectId, float iValue) override;
    void endEditAutomationParam(int32_t iObjectId) override;
    /// Before the first state load with "Set_AutomationMirror" has backed up
    /// the parameters, the current values are pushed and the model is left
    /// alone (the mirror's zeros would wipe every parameter).
    void pushAutomationToHost() override;
    std::string getWrapperType() override;
    std::shared_ptr<Block::cBlockFactory> getBlockFactory() override;
    std::shared_ptr<cPendingAlert> getPendingAlert() override;

    // ---- PlugWrap::iPlug
    bool hasEditor() override;
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI* iFrame) override;
    std::string getName() override;
    /// "PlugWidth" / "PlugHeight" in GUI pixels (with "big_debug" on,
    /// widened by "BigDebugExtraWidth"/"...Height" and at least
    /// "BigDebugMinWidth"/"...Height"), at most kMaxEditorSide: a larger
    /// side is cut to it and traced once per instance as "PlugWidth N is
    /// more than a screen shows: the editor is 8192 pixels on that side".
    int getWidth() override;
    int getHeight() override;
    float getZoom() override;
    /// "PevrelIdleRate" (created with 60) held to kMinIdleRate ..
    /// kMaxIdleRate; NaN gives kDefaultIdleRate.
    float getIdleRate() override;
    int getParamCount() override;
    /// Host parameter operations: an index outside 0 .. count - 1 is read as
    /// 0; with no host parameters they answer "", 0, an empty text or
    /// kContinuousParamSteps and change nothing.
    const char* getParamName(int iIndex) override;
    float getParamDefault(int iIndex) override;
    int getParamNumSteps(int iIndex) override;
    int getNumInputs() override;
    int getNumOutputs() override;
    std::string getInChannelName(int iIndex) override;
    std::string getOutChannelName(int iIndex) override;
    /// "PluginLatency" and the "PluginLatency%d" keys from 2 up to the first
    /// missing one, each converted by latencyToSamples (so at most a second
    /// each), plus one batch; also written to "PluginLatencySamples", never
    /// waiting for a reader of it (TakThreads::NoWaitScope). 0 while
    /// process hands the host its input undelayed: without an engine (a boot
    /// that failed before it) and after the engine's prepare failed.
    int getLatencySamples(float iSampleRate) override;
    float getParam(int iIndex) override;
    std::string getParamAsText(int iIndex, float iValue) override;
    /// Refused (traced "BLOCKED") while "BlockAutomationFromHost" is not 0,
    /// and a value that is no number from 0 to 1 always (traced "setParam %d:
    /// %s refused %f (a host parameter holds 0 to 1)"); one outside the
    /// parameter's range in force is held to it (Model::holdToRange, "... gets
    /// V from the host, ..."; told at idle). The value is not echoed back to
    /// the host: what the change tells on the calling thread, or later on
    /// any thread when its telling was owed, goes back nowhere, while other
    /// threads' changes meanwhile still reach the host.
    /// On any thread the call never waits for another
    /// (TakThreads::NoWaitScope): a reader still holding the version the set
    /// needs gets the value parked, a registration under way leaves the
    /// notification owed; the call then delivers what is owed, as the next
    /// block and idle do, and those changes reach the host.
    void setParam(int iIndex, float iValue) override;
    /// Audio thread, before the block: the change is set, as setParam sets
    /// it, before the engine's first batch that takes in frame iFrame of the
    /// block (cTimedHostChanges); held changes are all set at a block
    /// without frames and at a prepare. Meanwhile getParam answers the value
    /// the host placed (the value a switch takes for it): what the plug-in
    /// tells the host in that block is the host's own last value. A state
    /// load (setState) outranks the changes held when it begins: they are
    /// dropped, and getParam answers the loaded values.
    void setParamAt(int iIndex, float iValue, int iFrame) override;
    /// The engine's prepare. A failure is kept as a pending alert
    /// ("cPevrelInstance::prepare exception: " + message, or the engine's
    /// "cPevrelAudioEngine::prepare exception: " + message) that idle shows;
    /// the engine then passes the input through until a prepare succeeds.
    void prepare(int iNumInputs, int iNumOutputs, float iSampleRate, int iMaxBlockSize) override;
    void updateTransport(float iTempo, int iNumerator, int iDenominator, bool iPlaying, double iPosition,
                         bool iResync) override;
    void stopTransport() override;
    /// Audio thread: the measurement report, the queued control keys, the
    /// boot script's pending changes, then the engine. A failure is kept as a
    /// pending alert ("cPevrelInstance::process exception: " + message) that
    /// idle shows; the host's buffers keep what the engine wrote.
    void process(int iFrames, float** ioChannels, int iNumInputs, int iNumOutputs, int iEventCount,
                 const PlugWrap::cMidiEvent* iEvents) override;
    void getState(PlugWrap::tPlugState& ioState) override;
    /// Under the process-wide lock "SetState<InstanceId>"; then backs up the
    /// automation mirror.
    void setState(const PlugWrap::tPlugState& iState) override;
    /// In this order: writes the audio thread's trace titles; delivers the
    /// notifications owed (Model::iStore::retryHeldBackSets); writes the
    /// values held to their ranges on an audio thread or in a host's change
    /// (Model::traceAudioThreadHolds); shows the
    /// pending alerts (the instance's, then the engine's); does the work that
    /// listeners off the message thread left (the reboot request, the
    /// monitor's file write); then the GUI owner's idle.
    void idle() override;

    // ---- Model::iObserver: host parameters (user id = index), control keys
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    // ---- iHardCodedLuaListener: "Boot.lua"'s procedures
    void proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
              Diluculum::LuaValueList& oResults) override;

    /// Makes the model's change monitor follow "model_trace_monitor": "" off,
    /// "*" every object, else the "|"-separated patterns. With iSave the text
    /// is also written to "Settings/model_trace_monitor.txt" of "user".
    void applyModelTraceMonitor(bool iSave);

    // ---- for tests and the host layer
    const Model::tStorePtr& getModel() const { return fModel; }
    iAudioEngine* getAudioEngine() const { return fAudioEngine.get(); }
    iGGUI* getGuiOwner() const { return fGUI.get(); }
    const std::shared_ptr<iLuaWithModel>& getBootScript() const { return fLua; }
    Block::cAudioVizHistory& getMeasuredProcessTimeHistory() { return fMeasuredProcessTimeHistory; }
    /// Read only between process calls.
    const cProcessMeasurement& getProcessMeasurement() const { return fProcessMeasurement; }
    bool hasPendingAlert() const { return fPendingAlert.isPending() || fPendingOutOfMemoryAlert.isPending(); }
    /// Whether the boot ran to its end.
    bool isBooted() const { return fBooted; }

private:
    void doBoot(PlugWrap::iHost* iHost);
    int32_t readModelCapacity();
    void writeBootInformation();
    void readSwitchFiles();
    void addControlListeners(bool iDoTrace);
    void runBootScript();
    void readUserFile();
    void bootEngineAndGui();
    void publishHostParameters();
    void settle();
    void reportBootFailure(const std::string& iText);
    /// iPlacedChangeTarget: a held change's batch came.
    void setPlacedParam(int iIndex, float iValue) override;
    /// Audio thread (or a prepare, under the callback lock): drops the
    /// changes held since before the last state load began, if one began
    /// since the last call.
    void forgetChangesBeforeLoad();
    /// getParam answers the model's values again (any thread).
    void forgetPlacedValues();

    int cappedGuiSide(const char* iSideKey, const char* iExtraKey, const char* iMinKey);
    bool isMessageThread() const { return std::this_thread::get_id() == fMessageThread; }
    bool hasParam(int iIndex) const { return iIndex >= 0 && iIndex < static_cast<int>(fHostParamIds.size()); }
    /// The index itself, or 0 outside the list; -1 when there is no list.
    int checkedIndex(int iIndex) const;
    /// Lowest host index bound to the object, or -1.
    int hostIndexOf(int32_t iObjectId) const;
    /// How parameter iName, shown in iStyle, switches in this wrapper.
    eHostSwitch hostSwitchOf(const std::string& iName, const cHostExposedParamTextStyle& iStyle);
    bool isMonitoredOrVerbose(int32_t iObjectId) const;
    void hostParamChanged(int iIndex);
    void controlKeyChanged(int32_t iObjectId, int32_t iUserId);
    void backupAutomationMirror();
    void runDeferredWork();
    void processUnchecked(int iFrames, float** ioChannels, int iNumInputs, int iNumOutputs, int iEventCount,
                          const PlugWrap::cMidiEvent* iEvents);
    /// Runs the work; its failure is kept for idle: iHead + the message, or
    /// iTitle + "unknown exception" for an exception of another kind.
    template <typename tWork>
    void runCaught(const char* iTitle, const char* iHead, tWork&& iWork) noexcept;
    /// Keeps a failure of the audio path for idle; never blocks or allocates.
    void postFailure(const char* iHead, const char* iMessage, bool iOutOfMemory) noexcept;
    void showPendingAlerts();
    void releaseListeners();

    // Declaration order is ownership order: the destructor releases the
    // listeners first, then the GUI owner, the engine, the script state, the
    // handles, the model and last the globals.
    cPevrelBroadcastCallback fBroadcastCallback;
    std::shared_ptr<iPevrelGlobals> fGlobals;
    Model::tStorePtr fModel;
    Model::tObserverHandlePtr fDirectHandle;
    Model::tObserverHandlePtr fQueuedHandle;
    std::vector<Model::cListenerRegistration> fListeners;
    std::shared_ptr<iLuaWithModel> fLua;
    std::unique_ptr<iAudioEngine> fAudioEngine;
    std::unique_ptr<iGGUI> fGUI;

    // Host parameters: six parallel lists of equal length, fixed at boot.
    std::deque<std::atomic<float>> fAutomationMirror;
    std::vector<int32_t> fHostParamIds;
    std::vector<std::string> fHostParamNames;
    std::vector<std::shared_ptr<cHostExposedParamTextStyle>> fHostParamTextStyles;
    /// How each host parameter switches: not at all, or where its readout
    /// turns on (fixed at boot, read on any thread).
    std::vector<eHostSwitch> fHostSwitches;
    std::deque<std::atomic<bool>> fEditingParams;
    /// The value of the host's last change, until a telling outside the
    /// host's change finds it (NaN: none): a telling that finds the value
    /// the host set, as one owed to the host's change does, goes back
    /// nowhere.
    std::deque<std::atomic<float>> fHostChangesUntold;
    /// The value of the host's last change placed inside a block and not
    /// set yet (NaN: none), which getParam answers on any thread; and how
    /// many of the parameter's changes are held (audio thread).
    std::deque<std::atomic<float>> fHostValuesPlaced;
    std::vector<int> fPlacedCounts;
    /// State loads begun (any thread), and the count the held changes were
    /// last checked against (audio thread): a load is the host's later word,
    /// and what was held before it is forgotten.
    std::atomic<uint32_t> fStateLoads{0};
    uint32_t fStateLoadsSeen = 0;
    std::atomic<bool> fMirrorBackedUp{false};

    cProcessMeasurement fProcessMeasurement;
    /// The host's changes placed inside its blocks, until the engine's batch
    /// that takes in their frame (audio thread).
    cTimedHostChanges fTimedHostChanges{*this};
    int32_t fMeasurePerformanceId = -1;
    /// "MeasuredProcessTimeHistory": 128 slots the process-time measurement
    /// pushes into.
    Block::cAudioVizHistory fMeasuredProcessTimeHistory;
    int32_t fResetMeasurementsId = -1;
    int32_t fStartTimedMeasurementsId = -1;
    int32_t fTimeStampId = -1;
    int32_t fSampleRateId = -1;
    int32_t fBinaryTypeId = -1;
    Model::cFloatWrap fBlockAutomationFromHost;
    Model::cFloatWrap fAlwaysPushAutomationToHost;
    Model::cFloatWrap fZoom;

    PlugWrap::iHost* fHost = nullptr;
    std::thread::id fMessageThread;
    bool fBooted = false;
    std::atomic<bool> fRebootPending{false};
    std::atomic<PlugWrap::eRebootMode> fRebootMode{PlugWrap::eRebootMode::kKeepState};
    std::atomic<bool> fMonitorSavePending{false};
    std::atomic<bool> fEditorSideCapTraced{false};
    // Failures of process and prepare, by the fatal-error text they get.
    cPendingAlert fPendingAlert;
    cPendingAlert fPendingOutOfMemoryAlert;
    cAudioTraceRing fAudioTrace;
};

/// A new booted instance, owned by the caller (deleted through iPlug).
PlugWrap::iPlug* createPlugInstance(PlugWrap::iHost* iHost);

/// "Mmm dd yyyy" (a compiler's build date) as "YYMMDD"; an unknown month
/// gives "00" for it.
std::string buildDateToYYMMDD(const char* iBuildDate);
