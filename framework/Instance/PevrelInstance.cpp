#include "Instance/PevrelInstance.h"

#include "BlockSystem/ParamBinding.h"
#include "Instance/PlugState.h"
#include "LogUtils/AudioThreadTrace.h"
#include "LogUtils/HostEvents.h"
#include "LogUtils/Trace.h"
#include "Model/ValueRange.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "StringUtils/StringUtils.h"
#include "System/Alert.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

cPevrelInstance::cPevrelInstance(PlugWrap::iHost* iHost) : fMessageThread(std::this_thread::get_id())
{
    cTraceScope scope(true);
    scope.open("cPevrelInstance::cPevrelInstance");
    doBoot(iHost);
}

cPevrelInstance::~cPevrelInstance()
{
    {
        cTraceScope scope(true);
        scope.open("cPevrelInstance::~cPevrelInstance");
    }
    // No listener may reach this object while its parts go: the GUI's
    // "closeApp" and the engine's teardown still set model values.
    releaseListeners();
    fGUI.reset();
    fAudioEngine.reset();
    fLua.reset();
}

void cPevrelInstance::releaseListeners()
{
    fListeners.clear();
}

PlugWrap::iPlug* createPlugInstance(PlugWrap::iHost* iHost)
{
    return new cPevrelInstance(iHost);
}

// ---------------------------------------------------------------------------
// iPevrelInstance

void* cPevrelInstance::getHostObject()
{
    return fHost ? fHost->getHostObject() : nullptr;
}

std::string cPevrelInstance::getWrapperType()
{
    return fHost ? fHost->getWrapperType() : "Undefined";
}

std::shared_ptr<Block::cBlockFactory> cPevrelInstance::getBlockFactory()
{
    return fAudioEngine ? fAudioEngine->getBlockFactory() : nullptr;
}

std::shared_ptr<cPendingAlert> cPevrelInstance::getPendingAlert()
{
    return fAudioEngine ? fAudioEngine->getPendingAlert() : nullptr;
}

// ---------------------------------------------------------------------------
// iPlug: editor, names, channels, audio

bool cPevrelInstance::hasEditor()
{
    if (!fModel)
        return false;
    const int32_t id = fModel->nameToId("HasEditor");
    return id < 0 || fModel->getFloat(id) != 0.0f;
}

PlugWrap::iGUI* cPevrelInstance::createGUI(PlugWrap::iHostGUI* iFrame)
{
    return fGUI ? fGUI->openWindow(fHost, iFrame, this) : nullptr;
}

std::string cPevrelInstance::getName()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getName");
    return "testPlug??";
}

namespace {

/// A model float truncated to int, saturated; NaN gives 0.
int truncatedInt(double iValue)
{
    if (!(iValue == iValue))
        return 0;
    return static_cast<int>(std::clamp(iValue, double(INT_MIN), double(INT_MAX)));
}

/// The object's float truncated to int (saturated, NaN 0), or iMissing
/// without the object.
int modelInt(Model::iStore* iModel, const char* iName, int iMissing)
{
    if (iModel == nullptr)
        return iMissing;
    const int32_t id = iModel->nameToId(iName);
    if (id < 0)
        return iMissing;
    return truncatedInt(iModel->getFloat(id));
}

/// The reboot the number a script set asks for: a number no mode is named
/// by (one beyond any int, none) rebuilds as every such number does.
PlugWrap::eRebootMode rebootModeOf(float iValue)
{
    return static_cast<PlugWrap::eRebootMode>(truncatedInt(iValue));
}

} // namespace

namespace {

/// The GUI's side in GUI pixels; while "big_debug" is on, widened by the
/// extra key and at least the minimum key. Missing keys count as 0.
int64_t uncappedGuiSide(Model::iStore* iModel, const char* iSideKey, const char* iExtraKey, const char* iMinKey)
{
    const int64_t side = modelInt(iModel, iSideKey, 0);
    if (modelInt(iModel, "big_debug", 0) == 0)
        return side;
    return std::max<int64_t>(side + modelInt(iModel, iExtraKey, 0), modelInt(iModel, iMinKey, 0));
}

} // namespace

int cPevrelInstance::cappedGuiSide(const char* iSideKey, const char* iExtraKey, const char* iMinKey)
{
    const int64_t side = uncappedGuiSide(fModel.get(), iSideKey, iExtraKey, iMinKey);
    if (side <= kMaxEditorSide)
        return static_cast<int>(side);
    // The editor asks on every size check; one line per instance says it.
    if (!fEditorSideCapTraced.exchange(true))
        traceHostEvent(eHostEvent::EditorSideCapped, "",
                       "%s %lld is more than a screen shows: the editor is %d pixels on that side", iSideKey,
                       static_cast<long long>(side), kMaxEditorSide);
    return kMaxEditorSide;
}

int cPevrelInstance::getWidth()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getWidth");
    return cappedGuiSide("PlugWidth", "BigDebugExtraWidth", "BigDebugMinWidth");
}

int cPevrelInstance::getHeight()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getHeight");
    return cappedGuiSide("PlugHeight", "BigDebugExtraHeight", "BigDebugMinHeight");
}

float cPevrelInstance::getZoom()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getZoom");
    return fZoom.isBound() ? fZoom.get() : 1.0f;
}

float cPevrelInstance::getIdleRate()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getIdleRate");
    if (!fModel)
        return kDefaultIdleRate;
    const float rate = fModel->getFloat(Block::findOrCreateKey(*fModel, "PevrelIdleRate", kDefaultIdleRate, false));
    if (std::isnan(rate))
        return kDefaultIdleRate;
    return std::clamp(rate, kMinIdleRate, kMaxIdleRate);
}

int cPevrelInstance::getNumInputs()
{
    return modelInt(fModel.get(), "NumInChannels", 0);
}

int cPevrelInstance::getNumOutputs()
{
    return modelInt(fModel.get(), "NumOutChannels", 2);
}

namespace {

std::string channelName(Model::iStore* iModel, const char* iKeyFormat, const char* iFallbackFormat, int iIndex)
{
    char name[64];
    std::snprintf(name, sizeof(name), iKeyFormat, iIndex);
    const int32_t id = iModel ? iModel->nameToId(name) : -1;
    if (id >= 0)
    {
        std::string text;
        return iModel->getString(id, text);
    }
    std::snprintf(name, sizeof(name), iFallbackFormat, iIndex);
    return name;
}

} // namespace

std::string cPevrelInstance::getInChannelName(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getInChannelName");
    return channelName(fModel.get(), "InChannelName%d", "InChannel%d", iIndex);
}

std::string cPevrelInstance::getOutChannelName(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::getOutChannelName");
    return channelName(fModel.get(), "OutChannelName%d", "OutChannel%d", iIndex);
}

int cPevrelInstance::getLatencySamples(float iSampleRate)
{
    if (!fModel)
        return 0;
    constexpr int kBatch = 64;
    // Counted at the rate the blocks delay by: a rate the engine refuses
    // leaves it at its previous one.
    const float rate = acceptedSampleRate(iSampleRate, fAudioEngine ? fAudioEngine->getSampleRate() : 0.0f);
    int64_t total = latencyToSamples(
        fModel->getFloat(Block::findOrCreateKey(*fModel, "PluginLatency", 0.0f, false)), rate, kBatch);
    for (int k = 2; k <= 9; ++k)
    {
        const int32_t id = fModel->nameToId(("PluginLatency" + std::to_string(k)).c_str());
        if (id < 0)
            break;
        total += latencyToSamples(fModel->getFloat(id), rate, kBatch);
    }
    // Passed through, the input reaches the host undelayed.
    const bool passedThrough = !fAudioEngine || fAudioEngine->prepareFailed();
    const int result = passedThrough ? 0 : static_cast<int>(total + kBatch);
    const int32_t countId = Block::findOrCreateKey(*fModel, "PluginLatencySamples", 0.0f, false);
    {
        // Counted in a prepare, which holds the host's callback lock: the
        // host's block must not wait for the editor reading the count too.
        const TakThreads::NoWaitScope noWait;
        fModel->setFloat(countId, static_cast<float>(result));
    }
    if (isTraceEnabled())
        tracePrintf("PluginLatencySamples %d", result);
    return result;
}

template <typename tWork>
void cPevrelInstance::runCaught(const char* iTitle, const char* iHead, tWork&& iWork) noexcept
{
    try
    {
        iWork();
    }
    catch (const std::bad_alloc& error)
    {
        postFailure(iHead, error.what(), true);
    }
    catch (const std::exception& error)
    {
        postFailure(iHead, error.what(), false);
    }
    catch (...)
    {
        postFailure(iTitle, "unknown exception", false);
    }
}

void cPevrelInstance::prepare(int iNumInputs, int iNumOutputs, float iSampleRate, int iMaxBlockSize)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::prepare");
    if (!fAudioEngine)
        return;
    // The batches start again: a change held for one of the old ones lands
    // now, before the first new one, unless a state load outranked it.
    forgetChangesBeforeLoad();
    fTimedHostChanges.takeAll();
    runCaught("cPevrelInstance::prepare", "cPevrelInstance::prepare exception: ",
              [&] { fAudioEngine->prepare(iNumInputs, iNumOutputs, iSampleRate, iMaxBlockSize); });
}

void cPevrelInstance::updateTransport(float iTempo, int iNumerator, int iDenominator, bool iPlaying,
                                      double iPosition, bool iResync)
{
    if (isTraceEnabled())
        fAudioTrace.post("cPevrelInstance::updateTransport");
    if (fAudioEngine)
        fAudioEngine->updateTransport(iTempo, iNumerator, iDenominator, iPlaying, iPosition, iResync);
}

void cPevrelInstance::stopTransport()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cPevrelInstance::stopTransport");
    if (fAudioEngine)
        fAudioEngine->stop();
}

void cPevrelInstance::process(int iFrames, float** ioChannels, int iNumInputs, int iNumOutputs, int iEventCount,
                              const PlugWrap::cMidiEvent* iEvents)
{
    if (isTraceEnabled())
        fAudioTrace.post("cPevrelInstance::process");
    // A partly booted instance has no graph: the host's buffers stay as they
    // came.
    if (!fAudioEngine || !fLua || !fQueuedHandle)
        return;
    runCaught("cPevrelInstance::process", "cPevrelInstance::process exception: ",
              [&] { processUnchecked(iFrames, ioChannels, iNumInputs, iNumOutputs, iEventCount, iEvents); });
}

void cPevrelInstance::processUnchecked(int iFrames, float** ioChannels, int iNumInputs, int iNumOutputs,
                                       int iEventCount, const PlugWrap::cMidiEvent* iEvents)
{
    float report = 0.0f;
    if (fProcessMeasurement.takeReport(report))
        fMeasuredProcessTimeHistory.push(report);
    // Ends the section also when the work below throws.
    const cProcessMeasurement::cSection section(fProcessMeasurement);
    fModel->sendNotifications(fQueuedHandle);
    fLua->sendNotifications(0.0f, true);
    forgetChangesBeforeLoad();
    // A block without frames takes in nothing: what the host placed in it
    // (a flush of its changes) lands at once.
    if (iFrames <= 0)
        fTimedHostChanges.takeAll();
    fAudioEngine->process(iFrames, ioChannels, iNumInputs, iNumOutputs, iEventCount, iEvents);
    fTimedHostChanges.blockTaken(std::max(iFrames, 0));
}

void cPevrelInstance::postFailure(const char* iHead, const char* iMessage, bool iOutOfMemory) noexcept
{
    (iOutOfMemory ? fPendingOutOfMemoryAlert : fPendingAlert).post(iHead, iMessage);
}

void cPevrelInstance::showPendingAlerts()
{
    std::string text;
    if (fPendingOutOfMemoryAlert.take(text))
        showAlert(getFatalErrorText(true) + text);
    if (fPendingAlert.take(text))
        showAlert(getFatalErrorText(false) + text);
    if (fAudioEngine)
        fAudioEngine->showPendingAlert();
}

// ---------------------------------------------------------------------------
// iPlug: state and idle

void cPevrelInstance::getState(PlugWrap::tPlugState& ioState)
{
    cTraceScope scope(true);
    scope.open("cPevrelInstance::getState");
    if (!fModel)
        return;
    getPlugState(*fModel, ioState, "Set_State");
    for (int i = 0; i < getParamCount(); ++i)
    {
        const int32_t id = fHostParamIds[static_cast<std::size_t>(i)];
        cTraceScope param(isMonitoredOrVerbose(id));
        if (!isMonitoredOrVerbose(id))
            continue;
        const float value = getParam(i);
        param.open("getState() %3d = (%s) %f (%s)", i, fHostParamNames[static_cast<std::size_t>(i)].c_str(),
                   static_cast<double>(fModel->getFloat(id)), getParamAsText(i, value).c_str());
    }
}

void cPevrelInstance::setState(const PlugWrap::tPlugState& iState)
{
    cTraceScope scope(true);
    scope.open("cPevrelInstance::setState");
    if (!fModel || !fGlobals)
        return;
    char name[32];
    std::snprintf(name, sizeof(name), "SetState%d",
                  static_cast<int>(fModel->getFloat(fModel->nameToId("InstanceId"))));
    const std::shared_ptr<TakThreads::MutexLock> holder = fGlobals->lockMutex(name);
    // A change the host placed in a block before the load would land after
    // it, in a batch still to come, and overwrite the loaded value: the
    // audio thread drops it (forgetChangesBeforeLoad) before its next block
    // or placed change, and the host reads the loaded values at once.
    fStateLoads.fetch_add(1);
    forgetPlacedValues();
    setPlugState(*fModel, iState, "Set_State");
    backupAutomationMirror();
}

void cPevrelInstance::idle()
{
    fAudioTrace.flush();
    flushAudioThreadTrace();
    if (fModel)
    {
        // What a host's change or the audio thread could not tell while a
        // registration was under way, also while no block comes.
        fModel->retryHeldBackSets();
        Model::traceAudioThreadHolds(*fModel);
    }
    showPendingAlerts();
    runDeferredWork();
    if (fGUI)
        fGUI->idle();
}

void cPevrelInstance::runDeferredWork()
{
    if (fRebootPending.exchange(false) && fHost)
        fHost->requestReboot(fRebootMode.load());
    if (fMonitorSavePending.exchange(false))
        applyModelTraceMonitor(true);
}

// ---------------------------------------------------------------------------
// Control keys and script procedures

void cPevrelInstance::objectChanged(int32_t iObjectId, int32_t iUserId)
{
    if (iUserId >= 0)
    {
        // Only the instance's own host-parameter listeners; the engine's and
        // the GUI's handles share this default observer and their user ids.
        if (hasParam(iUserId) && fHostParamIds[static_cast<std::size_t>(iUserId)] == iObjectId)
            hostParamChanged(iUserId);
        return;
    }
    controlKeyChanged(iObjectId, iUserId);
}

void cPevrelInstance::controlKeyChanged(int32_t iObjectId, int32_t iUserId)
{
    if (!fModel)
        return;
    const float value = fModel->getFloat(iObjectId);
    switch (iUserId)
    {
    case kDoTraceUserId:
        setTraceEnabled(value != 0.0f);
        break;
    case kRebootUserId:
        if (value != 0.0f)
        {
            fRebootMode.store(rebootModeOf(value));
            fRebootPending.store(true);
            if (isMessageThread())
                runDeferredWork();
            // Calls back with 0, which asks for nothing.
            fModel->setFloat(iObjectId, 0.0f);
        }
        break;
    case kModelTraceMonitorUserId:
        if (isMessageThread())
            applyModelTraceMonitor(true);
        else
        {
            // The monitor follows at once; the file is written at idle.
            applyModelTraceMonitor(false);
            fMonitorSavePending.store(true);
        }
        break;
    case kMeasurePerformanceUserId:
        // Delivered through the queued handle, inside process (or while the
        // boot settles, before any process).
        fProcessMeasurement.setEnabled(value != 0.0f);
        break;
    default:
        break;
    }
}

void cPevrelInstance::applyModelTraceMonitor(bool iSave)
{
    if (!fModel)
        return;
    std::string text;
    fModel->getString(Model::nameToIdOrThrow(fModel, "model_trace_monitor"), text);
    if (text.empty())
        fModel->setMonitor(false, nullptr);
    else if (text == "*")
        fModel->setMonitor(true, nullptr);
    else
    {
        std::vector<std::string> patterns;
        splitString(text, "|", patterns);
        fModel->setMonitor(true, &patterns);
    }
    if (iSave && fGlobals)
        fGlobals->saveTextResource("user", "Settings/model_trace_monitor.txt", false, text, false);
}

void cPevrelInstance::proc(const std::string& iName, const Diluculum::LuaValueList& iArgs, Diluculum::LuaValueList&)
{
    if (iName != "restartAsAdmin" || !fGlobals)
        return;
    const std::string text = iArgs.size() >= 2 ? iArgs[1].asString() : "";
    fGlobals->getResourceInstance().restartAsAdmin(text.empty() ? nullptr : text.c_str());
}
