#pragma once
// The plug-in as the host adaptor holds it for its whole life, while scripts
// may ask for the plug-in behind it to be rebuilt. To the adaptor it is the
// iPlug, to the instance the iHost: it forwards everything, remembers the
// last prepare, and on request builds a new instance at the next idle,
// carries the state over, swaps the instance under the running audio thread
// without a lock and frees the old one only once the audio thread has left
// it.
//
// Threads: process and updateTransport run on the audio thread and read the
// raw instance pointer (no lock, no allocation, no reference count).
// createGUI, idle, reboot, pollReboot and requestReboot run on the message
// thread. Every other forward may come on any thread the host picks, its
// audio thread included (hosts change parameters there before a block): it
// counts itself in flight for the call and reads the raw pointer, two atomic
// steps and no lock, so a reboot can never free the instance under it.
//
// Freeing: replaced instances and GUIs wait in a retired list. pollReboot
// releases them only after a process call has completed since the latest
// swap (the audio thread, serial by the host's lock, is then past every
// retired instance) and only when it finds no forward in flight; so a
// second reboot before any process call keeps the first one's instance too.
// A forward that reads the pointer counts itself first, and the swap comes
// before the count is read (all sequentially consistent): a count of 0 means
// every forward that may have read a retired instance has returned, and any
// later one reads the new instance.
//
// Ownership: the proxy owns its instances; the editor owns the cGUIProxy
// that createGUI returned. A GUI proxy still alive when the reboot proxy goes
// is detached (no owner, no target) and answers nothing.
#include "PlugWrap/GUIProxy.h"
#include "PlugWrap/PlugWrap.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// How the proxy makes instances; the host adaptor passes the framework's.
struct sRebootServices
{
    /// A new booted instance for the host, owned by the caller; never null
    /// for the framework's instance (a failed boot still gives one).
    std::function<PlugWrap::iPlug*(PlugWrap::iHost*)> fCreateInstance;
    /// eRebootMode::kNewGlobals: drop the framework globals and the resource
    /// scan cache, so the next instance builds new ones. May be empty.
    std::function<void()> fResetGlobals;
};

class cPlugWrapRebootProxy : public PlugWrap::iPlug, public PlugWrap::iHost, public iGUIProxyCallbacks
{
public:
    /// Boots the first instance with this proxy as its host. iHost may be
    /// null (host calls then answer fallbacks).
    cPlugWrapRebootProxy(PlugWrap::iHost* iHost, sRebootServices iServices);
    /// Retired GUIs, retired instances, then the current instance.
    ~cPlugWrapRebootProxy() override;
    cPlugWrapRebootProxy(const cPlugWrapRebootProxy&) = delete;
    cPlugWrapRebootProxy& operator=(const cPlugWrapRebootProxy&) = delete;

    // ---- PlugWrap::iPlug: forwarded to the current instance; without one
    // the fallbacks "unnamed", "", 0, false, kContinuousParamSteps.
    bool hasEditor() override;
    /// A new cGUIProxy (owned by the caller) around the instance's GUI.
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI* iFrame) override;
    std::string getName() override;
    int getWidth() override;
    int getHeight() override;
    float getZoom() override;
    float getIdleRate() override;
    int getParamCount() override;
    const char* getParamName(int iIndex) override;
    float getParamDefault(int iIndex) override;
    int getParamNumSteps(int iIndex) override;
    int getNumInputs() override;
    int getNumOutputs() override;
    std::string getInChannelName(int iIndex) override;
    std::string getOutChannelName(int iIndex) override;
    int getLatencySamples(float iSampleRate) override;
    float getParam(int iIndex) override;
    std::string getParamAsText(int iIndex, float iValue) override;
    void setParam(int iIndex, float iValue) override;
    /// Remembered for the instances of later reboots, then forwarded.
    void prepare(int iNumInputs, int iNumOutputs, float iSampleRate, int iMaxBlockSize) override;
    void updateTransport(float iTempo, int iNumerator, int iDenominator, bool iPlaying, double iPosition,
                         bool iResync) override;
    void stopTransport() override;
    /// Forwarded, then the completed call is counted.
    void process(int iFrames, float** ioChannels, int iNumInputs, int iNumOutputs, int iEventCount,
                 const PlugWrap::cMidiEvent* iEvents) override;
    void getState(PlugWrap::tPlugState& ioState) override;
    void setState(const PlugWrap::tPlugState& iState) override;
    /// The instance's idle, then pollReboot.
    void idle() override;
    /// Forwarded to the instance the next process reaches.
    void setParamAt(int iIndex, float iValue, int iFrame) override;

    /// Message thread. eRebootMode::kGUIOnly rebuilds the GUI only;
    /// kFromDefaults and kFromDefaultsToo a new instance from its defaults;
    /// kNewGlobals also new framework globals; any other a new instance with
    /// the state carried over, and with the host's parameter
    /// changes that reached the old instance while the new one booted (up
    /// to the last few reads before the swap). The new instance gets the last
    /// prepare before the state, and again after it when the state changes
    /// its latency (a look-ahead the state keeps), so its delays hold what
    /// the host was told. An exception before the swap leaves the old
    /// instance in place and propagates.
    virtual void reboot();
    /// Message thread: a requested reboot, then the release of retired
    /// instances and GUIs when that is safe.
    virtual void pollReboot();

    // ---- PlugWrap::iHost: forwarded to the host, except requestReboot.
    bool beginEditParam(int iIndex) override;
    void setEditParam(int iIndex, float iValue) override;
    void endEditParam(int iIndex) override;
    /// The host's, or "cPlugWrapRebootProxy" without a host.
    std::string getWrapperType() override;
    std::string getHostDescription() override;
    std::string getCommandLine() override;
    /// Only remembered: the reboot runs at the next pollReboot.
    void requestReboot(PlugWrap::eRebootMode iMode) override;
    void* getHostObject() override;

    // ---- iGUIProxyCallbacks: the editor's GUI proxy is going.
    void guiClosed() override;

    // ---- for tests and diagnostics (message thread)
    PlugWrap::iPlug* getInstance() const { return fInstance.load(std::memory_order_acquire); }
    std::size_t getRetiredInstanceCount() const { return fRetiredInstances.size(); }
    std::size_t getRetiredGUICount() const { return fRetiredGUIs.size(); }

private:
    /// A forward's hold on the current instance for the call: counted in
    /// flight while it lives (see Freeing above).
    class cForward
    {
    public:
        explicit cForward(const cPlugWrapRebootProxy& iProxy) : fInFlight(iProxy.fForwardsInFlight)
        {
            fInFlight.fetch_add(1);
            fPlug = iProxy.fInstance.load();
        }
        ~cForward() { fInFlight.fetch_sub(1, std::memory_order_release); }
        cForward(const cForward&) = delete;
        cForward& operator=(const cForward&) = delete;

        explicit operator bool() const { return fPlug != nullptr; }
        PlugWrap::iPlug* operator->() const { return fPlug; }
        PlugWrap::iPlug& operator*() const { return *fPlug; }

    private:
        std::atomic<int>& fInFlight;
        PlugWrap::iPlug* fPlug;
    };
    cForward current() const { return cForward(*this); }
    void publish(std::shared_ptr<PlugWrap::iPlug> iNew);
    /// Retires the editor's current GUI and gives the proxy one from iPlug.
    void replaceGUI(PlugWrap::iPlug& iPlug);
    void releaseRetired();

    struct sPrepared
    {
        bool fPrepared = false;
        int fInputs = 0;
        int fOutputs = 0;
        float fSampleRate = 44100.0f;
        int fBlockSize = 64;
    };

    sRebootServices fServices;
    std::atomic<PlugWrap::iPlug*> fInstance{nullptr};
    /// Owns the current instance; the message thread's alone.
    std::shared_ptr<PlugWrap::iPlug> fInstanceOwner;
    mutable std::atomic<int> fForwardsInFlight{0};
    std::vector<std::shared_ptr<PlugWrap::iPlug>> fRetiredInstances;
    std::vector<std::shared_ptr<PlugWrap::iGUI>> fRetiredGUIs;
    std::atomic<int32_t> fProcessCount{0};
    PlugWrap::iHost* fHost;
    cGUIProxy* fGUIProxy = nullptr;
    PlugWrap::iHostGUI* fEditor = nullptr;
    std::atomic<bool> fRebootRequested{false};
    std::atomic<PlugWrap::eRebootMode> fRebootMode{PlugWrap::eRebootMode::kFromDefaults};
    /// Written on the host's prepare thread, read by reboot.
    std::mutex fPreparedMutex;
    sPrepared fPrepared;
};
