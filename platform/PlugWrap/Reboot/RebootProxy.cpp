/*
 * Stands between host and plug-in as both iPlug and iHost, so the instance behind it can be
 * replaced while the host keeps one object. Host calls go down to the current instance, its calls
 * go up to the host, and a reboot request is only noted until the next idle. That idle builds,
 * prepares and loads a new instance, publishes it through an atomic pointer and retires the old
 * one. Retired instances and GUIs are freed from idle once a process call has finished since the
 * swap.
 */
#include "PlugWrap/Reboot/RebootProxy.h"

#include "LogUtils/Trace.h"

#include <algorithm>

namespace {

/// The instance's host parameters, by index.
std::vector<float> hostParamValues(PlugWrap::iPlug& iPlug)
{
    std::vector<float> values;
    for (int i = 0, count = iPlug.getParamCount(); i < count; ++i)
        values.push_back(iPlug.getParam(i));
    return values;
}

} // namespace

cPlugWrapRebootProxy::cPlugWrapRebootProxy(PlugWrap::iHost* iHost, sRebootServices iServices)
    : fServices(std::move(iServices)), fHost(iHost)
{
    std::shared_ptr<PlugWrap::iPlug> first;
    // The instance gets this proxy as its host, so its reboot requests arrive here. Without a
    // factory, or when it yields null, the proxy runs empty and the forwards give their fallback
    // answers.
    if (fServices.fCreateInstance)
        first.reset(fServices.fCreateInstance(this));
    publish(std::move(first));
}

cPlugWrapRebootProxy::~cPlugWrapRebootProxy()
{
    // The editor may still hold its proxy: it must neither call back into
    // this object nor reach a GUI of an instance that goes now.
    if (fGUIProxy != nullptr)
    {
        fGUIProxy->setOwner(nullptr);
        fGUIProxy->setTarget({});
        fGUIProxy = nullptr;
    }
    // GUIs go before the instances that created them, and the raw pointer is cleared before its
    // owner lets go.
    fRetiredGUIs.clear();
    fRetiredInstances.clear();
    fInstance.store(nullptr, std::memory_order_release);
    fInstanceOwner.reset();
}

// Makes iNew, which may be null, the current instance. Assigning the owner drops its hold on the
// old instance while fInstance still points there, so a caller replacing one must first put it in
// fRetiredInstances, as reboot does.
void cPlugWrapRebootProxy::publish(std::shared_ptr<PlugWrap::iPlug> iNew)
{
    PlugWrap::iPlug* raw = iNew.get();
    fInstanceOwner = std::move(iNew);
    // Sequentially consistent, before releaseRetired reads the count.
    fInstance.exchange(raw);
}

// ---------------------------------------------------------------------------
// iPlug forwards

bool cPlugWrapRebootProxy::hasEditor()
{
    const auto plug = current();
    return plug && plug->hasEditor();
}

PlugWrap::iGUI* cPlugWrapRebootProxy::createGUI(PlugWrap::iHostGUI* iFrame)
{
    // Kept for reboots: replaceGUI creates the next GUI over the same frame.
    fEditor = iFrame;
    // A proxy of an earlier editor no longer speaks for the editor: its
    // closing must not clear the new one.
    if (fGUIProxy != nullptr)
        fGUIProxy->setOwner(nullptr);
    // The editor owns the proxy and fGUIProxy merely observes it. The real GUI sits behind it as a
    // target, so a reboot can exchange that without the editor noticing.
    auto* proxy = new cGUIProxy(this);
    fGUIProxy = proxy;
    if (const auto plug = current())
        proxy->setTarget(std::shared_ptr<PlugWrap::iGUI>(plug->createGUI(iFrame)));
    return proxy;
}

std::string cPlugWrapRebootProxy::getName()
{
    const auto plug = current();
    return plug ? plug->getName() : "unnamed";
}

int cPlugWrapRebootProxy::getWidth()
{
    const auto plug = current();
    return plug ? plug->getWidth() : 0;
}

int cPlugWrapRebootProxy::getHeight()
{
    const auto plug = current();
    return plug ? plug->getHeight() : 0;
}

float cPlugWrapRebootProxy::getZoom()
{
    const auto plug = current();
    return plug ? plug->getZoom() : 0.0f;
}

float cPlugWrapRebootProxy::getIdleRate()
{
    const auto plug = current();
    return plug ? plug->getIdleRate() : 0.0f;
}

int cPlugWrapRebootProxy::getParamCount()
{
    const auto plug = current();
    return plug ? plug->getParamCount() : 0;
}

// The text belongs to the instance, so the pointer is good only until that instance is released
// after a reboot.
const char* cPlugWrapRebootProxy::getParamName(int iIndex)
{
    const auto plug = current();
    return plug ? plug->getParamName(iIndex) : "unnamed";
}

float cPlugWrapRebootProxy::getParamDefault(int iIndex)
{
    const auto plug = current();
    return plug ? plug->getParamDefault(iIndex) : 0.0f;
}

int cPlugWrapRebootProxy::getParamNumSteps(int iIndex)
{
    const auto plug = current();
    return plug ? plug->getParamNumSteps(iIndex) : PlugWrap::kContinuousParamSteps;
}

int cPlugWrapRebootProxy::getNumInputs()
{
    const auto plug = current();
    return plug ? plug->getNumInputs() : 0;
}

int cPlugWrapRebootProxy::getNumOutputs()
{
    const auto plug = current();
    return plug ? plug->getNumOutputs() : 0;
}

std::string cPlugWrapRebootProxy::getInChannelName(int iIndex)
{
    const auto plug = current();
    return plug ? plug->getInChannelName(iIndex) : "unnamed";
}

std::string cPlugWrapRebootProxy::getOutChannelName(int iIndex)
{
    const auto plug = current();
    return plug ? plug->getOutChannelName(iIndex) : "unnamed";
}

int cPlugWrapRebootProxy::getLatencySamples(float iSampleRate)
{
    const auto plug = current();
    return plug ? plug->getLatencySamples(iSampleRate) : 0;
}

float cPlugWrapRebootProxy::getParam(int iIndex)
{
    const auto plug = current();
    return plug ? plug->getParam(iIndex) : 0.0f;
}

std::string cPlugWrapRebootProxy::getParamAsText(int iIndex, float iValue)
{
    const auto plug = current();
    return plug ? plug->getParamAsText(iIndex, iValue) : std::string();
}

void cPlugWrapRebootProxy::setParam(int iIndex, float iValue)
{
    if (const auto plug = current())
        plug->setParam(iIndex, iValue);
}

// Like updateTransport and process, this loads the raw pointer instead of calling current(). What
// keeps the instance alive for these audio calls is the process count that pollReboot waits for.
void cPlugWrapRebootProxy::setParamAt(int iIndex, float iValue, int iFrame)
{
    if (PlugWrap::iPlug* plug = fInstance.load(std::memory_order_acquire))
        plug->setParamAt(iIndex, iValue, iFrame);
}

void cPlugWrapRebootProxy::prepare(int iNumInputs, int iNumOutputs, float iSampleRate, int iMaxBlockSize)
{
    {
        // Remembered even when there is no instance, so that reboot can prepare the next one the
        // same way. The lock is dropped before the instance's own prepare runs.
        std::lock_guard<std::mutex> lock(fPreparedMutex);
        fPrepared = sPrepared{true, iNumInputs, iNumOutputs, iSampleRate, iMaxBlockSize};
    }
    if (const auto plug = current())
        plug->prepare(iNumInputs, iNumOutputs, iSampleRate, iMaxBlockSize);
}

void cPlugWrapRebootProxy::updateTransport(float iTempo, int iNumerator, int iDenominator, bool iPlaying,
                                           double iPosition, bool iResync)
{
    if (PlugWrap::iPlug* plug = fInstance.load(std::memory_order_acquire))
        plug->updateTransport(iTempo, iNumerator, iDenominator, iPlaying, iPosition, iResync);
}

void cPlugWrapRebootProxy::stopTransport()
{
    if (const auto plug = current())
        plug->stopTransport();
}

void cPlugWrapRebootProxy::process(int iFrames, float** ioChannels, int iNumInputs, int iNumOutputs,
                                   int iEventCount, const PlugWrap::cMidiEvent* iEvents)
{
    if (PlugWrap::iPlug* plug = fInstance.load(std::memory_order_acquire))
        plug->process(iFrames, ioChannels, iNumInputs, iNumOutputs, iEventCount, iEvents);
    // Counted after the call returns, and also with no instance: a count above 0 tells pollReboot
    // that the audio thread has left whatever it was using before the reset.
    fProcessCount.fetch_add(1, std::memory_order_acq_rel);
}

void cPlugWrapRebootProxy::getState(PlugWrap::tPlugState& ioState)
{
    if (const auto plug = current())
        plug->getState(ioState);
}

void cPlugWrapRebootProxy::setState(const PlugWrap::tPlugState& iState)
{
    if (const auto plug = current())
        plug->setState(iState);
}

void cPlugWrapRebootProxy::idle()
{
    if (const auto plug = current())
        plug->idle();
    // Comes after the instance's own idle has returned, so a reboot requested in there happens in
    // this same pass but not underneath it.
    pollReboot();
}

// ---------------------------------------------------------------------------
// Reboot

void cPlugWrapRebootProxy::pollReboot()
{
    // The flag is cleared before the work, so a request made while the new instance boots is kept
    // for the next idle.
    if (fRebootRequested.exchange(false))
        reboot();
    if (fProcessCount.load(std::memory_order_acquire) > 0)
        releaseRetired();
}

void cPlugWrapRebootProxy::releaseRetired()
{
    fRetiredGUIs.clear();
    // While a host thread's call is in flight it may be inside a retired
    // instance: they stay for a later idle, so each is always destroyed here
    // on the message thread.
    if (fForwardsInFlight.load() == 0)
        fRetiredInstances.clear();
}

void cPlugWrapRebootProxy::replaceGUI(PlugWrap::iPlug& iPlug)
{
    // Nothing to replace when no editor is open or its proxy shows no GUI.
    if (fGUIProxy == nullptr || fGUIProxy->getTarget() == nullptr)
        return;
    // Held here so the old GUI survives setTarget and goes in releaseRetired, ahead of its
    // instance.
    fRetiredGUIs.push_back(fGUIProxy->getTarget());
    fGUIProxy->setTarget(std::shared_ptr<PlugWrap::iGUI>(iPlug.createGUI(fEditor)));
    const int width = iPlug.getWidth();
    const int height = iPlug.getHeight();
    if (fGUIProxy->getTarget())
        fGUIProxy->getTarget()->setSize(width, height);
    if (fEditor != nullptr)
        fEditor->repaint(0, 0, width, height);
}

void cPlugWrapRebootProxy::reboot()
{
    const PlugWrap::eRebootMode mode = fRebootMode.load();
    cTraceScope scope(true);
    scope.open("cPlugWrapRebootProxy::reboot mode %d", static_cast<int>(mode));
    if (mode == PlugWrap::eRebootMode::kGUIOnly)
    {
        if (const auto plug = current())
            replaceGUI(*plug);
        // Starts the wait again, so the GUI just retired stays until another process call has
        // finished.
        fProcessCount.store(0, std::memory_order_release);
        return;
    }

    PlugWrap::tPlugState state;
    std::vector<float> stateParams;
    std::shared_ptr<PlugWrap::iPlug> previous = fInstanceOwner;
    if (PlugWrap::rebootCarriesState(mode) && previous)
    {
        // Read before the state, so a host change between the two is
        // carried once more rather than not at all.
        stateParams = hostParamValues(*previous);
        previous->getState(state);
    }
    // After the old state is read and before the next instance is created, which therefore starts
    // on the new globals.
    if (mode == PlugWrap::eRebootMode::kNewGlobals && fServices.fResetGlobals)
        fServices.fResetGlobals();

    std::shared_ptr<PlugWrap::iPlug> next;
    if (fServices.fCreateInstance)
        next.reset(fServices.fCreateInstance(this));
    if (next)
    {
        sPrepared prepared;
        {
            std::lock_guard<std::mutex> lock(fPreparedMutex);
            prepared = fPrepared;
        }
        auto prepareNext = [&] {
            next->prepare(prepared.fInputs, prepared.fOutputs, prepared.fSampleRate, prepared.fBlockSize);
        };
        if (prepared.fPrepared)
            prepareNext();
        // Empty for the modes that start from defaults, and also when there was no old instance or
        // it gave no entries.
        if (!state.empty())
        {
            const int latency = prepared.fPrepared ? next->getLatencySamples(prepared.fSampleRate) : 0;
            next->setState(state);
            // The state may change the latency, for example from 0 to 512 samples; the instance is
            // then prepared a second time with the same settings.
            if (prepared.fPrepared && next->getLatencySamples(prepared.fSampleRate) != latency)
                prepareNext();
        }
        replaceGUI(*next);
        // The host goes on changing parameters while the new instance boots,
        // and until the swap they reach the old one: what changed there since
        // its state was taken goes over as the host's change.
        if (!stateParams.empty())
        {
            // Values are only taken when previous exists, so it is not null here. With 0.2, 0.5
            // before and 0.2, 0.7 now, only parameter 1 is sent, as 0.7.
            const std::vector<float> now = hostParamValues(*previous);
            // The new instance may have fewer parameters than the old one. A negative count is
            // raised to 0 first, since the cast would turn it into a huge number.
            const std::size_t count = std::min({now.size(), stateParams.size(),
                                                static_cast<std::size_t>(std::max(next->getParamCount(), 0))});
            for (std::size_t i = 0; i < count; ++i)
                if (now[i] != stateParams[i])
                    next->setParam(static_cast<int>(i), now[i]);
        }
    }

    if (previous)
        fRetiredInstances.push_back(std::move(previous));
    publish(std::move(next));
    // Must follow publish. If the reset came first, a process call ending in between would raise
    // the count while the next one could still pick up the old instance.
    fProcessCount.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// iHost forwards

bool cPlugWrapRebootProxy::beginEditParam(int iIndex)
{
    return fHost != nullptr && fHost->beginEditParam(iIndex);
}

void cPlugWrapRebootProxy::setEditParam(int iIndex, float iValue)
{
    if (fHost != nullptr)
        fHost->setEditParam(iIndex, iValue);
}

void cPlugWrapRebootProxy::endEditParam(int iIndex)
{
    if (fHost != nullptr)
        fHost->endEditParam(iIndex);
}

std::string cPlugWrapRebootProxy::getWrapperType()
{
    return fHost != nullptr ? fHost->getWrapperType() : "cPlugWrapRebootProxy";
}

std::string cPlugWrapRebootProxy::getHostDescription()
{
    return fHost != nullptr ? fHost->getHostDescription() : std::string();
}

std::string cPlugWrapRebootProxy::getCommandLine()
{
    return fHost != nullptr ? fHost->getCommandLine() : std::string();
}

void cPlugWrapRebootProxy::requestReboot(PlugWrap::eRebootMode iMode)
{
    // The mode is stored before the flag, so a poll that sees the flag also sees its mode.
    // Requests made before the next idle merge and the last mode wins: 1 and then 3 gives one
    // reboot in mode 3.
    fRebootMode.store(iMode);
    fRebootRequested.store(true);
}

void* cPlugWrapRebootProxy::getHostObject()
{
    return fHost != nullptr ? fHost->getHostObject() : nullptr;
}

void cPlugWrapRebootProxy::guiClosed()
{
    // Only the latest proxy gets here, as createGUI takes the owner away from earlier ones. From
    // now on replaceGUI does nothing until an editor opens again.
    fGUIProxy = nullptr;
}
