/*
 * Lets a test run host-side code against a plug-in instance whose answers it sets and whose
 * incoming calls it can check. The factory makes an instance, pairs it with a shared record and
 * lets a hook adjust it before the caller receives and owns it. Calls on the instance then leave
 * their traces in that record or in its public fields, and a GUI it makes gets a separate record
 * in the same way. Shared pointers hold the records, so fDestroyed can still be read once the
 * object is gone. Hooks run on whichever thread makes the call.
 */
#pragma once
// Test doubles of the plug-in side of the host interfaces: an instance that
// records what reaches it and a GUI and editor frame that do the same.
// Shared by the reboot proxy's and the host processor's tests.
#include "PlugWrap/PlugWrap.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PlugWrapTest {

/// What a fake instance saw; outlives the instance so tests can look after
/// its destruction.
struct sPlugSeen
{
    int fSerial = 0;
    // Atomic, like the counters below, because a test may poll it while another thread is calling
    // into the instance.
    std::atomic<bool> fDestroyed{false};
    std::atomic<int> fProcessCalls{0};
    std::atomic<int> fIdles{0};
    std::atomic<int> fGUIsMade{0};
    // From here to fLastSetState the fields are plain: read them on the thread that made the
    // prepare or setState call, or after joining it.
    bool fPrepared = false;
    int fPreparedInputs = 0;
    int fPreparedOutputs = 0;
    float fPreparedRate = 0.0f;
    int fPreparedBlock = 0;
    int fSetStateCalls = 0;
    PlugWrap::tPlugState fLastSetState;
    std::mutex fMutex;
    std::vector<std::string> fCalls;
    // The lock covers writers on different threads. Tests read fCalls directly, without it, so by
    // then no recording call may still be running.
    void record(const std::string& iCall)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCalls.push_back(iCall);
    }
};

class cFakeGUI final : public PlugWrap::iGUI
{
public:
    struct sSeen
    {
        std::atomic<bool> fDestroyed{false};
        int fWidth = 0;
        int fHeight = 0;
        std::vector<std::string> fKeys;
    };
    // The record is shared with the test, which keeps its own pointer and can read it after the
    // GUI is deleted.
    explicit cFakeGUI(std::shared_ptr<sSeen> iSeen, bool iHandlesKeys = true)
        : fSeen(std::move(iSeen)), fHandlesKeys(iHandlesKeys)
    {
    }
    ~cFakeGUI() override { fSeen->fDestroyed = true; }
    void mouseMove(float, float) override {}
    bool mouseDown(float, float, int) override { return true; }
    bool mouseUp(float, float, int) override { return true; }
    bool mouseWheelMove(float, float, float, float, bool) override { return true; }
    bool keyPressed(const std::string& iKey) override
    {
        // Recorded before the answer is given, so a key the GUI refuses still shows up as having
        // arrived.
        fSeen->fKeys.push_back(iKey);
        return fHandlesKeys;
    }
    void draw(int, int, int, int, PlugWrap::tDirtyRects&, float, bool& oRetina) override { oRetina = false; }
    void filesDropped(float, float, const PlugWrap::tWidePaths&) override {}
    void textEditorChanged(const PlugWrap::tWideText&, bool) override {}
    void setSize(int iW, int iH) override
    {
        fSeen->fWidth = iW;
        fSeen->fHeight = iH;
    }

private:
    std::shared_ptr<sSeen> fSeen;
    bool fHandlesKeys;
};

class cFakeHostGUI final : public PlugWrap::iHostGUI
{
public:
    void repaint(int iX, int iY, int iW, int iH) override
    {
        // One string per call, "x,y,w,h": repaint(0, 0, 300, 200) is kept as "0,0,300,200", which
        // lets a test compare the whole list at once.
        fRepaints.push_back(std::to_string(iX) + "," + std::to_string(iY) + "," + std::to_string(iW) + "," +
                            std::to_string(iH));
    }
    PlugWrap::iWebBrowser* createWebBrowser(int, int, int, int, PlugWrap::iWebBrowserEvents*) override
    {
        return nullptr;
    }
    void createTextEditor(int, int, int, int, const PlugWrap::tWideText&, bool, int, char16_t) override {}
    void grabKeyboardFocus() override {}
    bool performExternalDragDropOfFiles(const PlugWrap::tWidePaths&, bool) override { return false; }
    std::vector<std::string> fRepaints;
};

/// An instance with one state value ("Gain"), two parameters, a GUI of its
/// own and a process that adds 1 to every output sample (so its output
/// shows it ran). Hooks let a test block or fail a call.
class cFakePlug final : public PlugWrap::iPlug
{
public:
    cFakePlug(std::shared_ptr<sPlugSeen> iSeen, PlugWrap::iHost* iHost) : fSeen(std::move(iSeen)), fHost(iHost) {}
    ~cFakePlug() override { fSeen->fDestroyed = true; }

    bool hasEditor() override { return fHasEditor; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI*) override
    {
        ++fSeen->fGUIsMade;
        // A new record for each GUI replaces the pointer to the previous one. A test that wants to
        // follow an earlier GUI must copy fGUISeen before the next createGUI.
        fGUISeen = std::make_shared<cFakeGUI::sSeen>();
        // The caller owns the returned GUI; the instance keeps nothing but the record.
        return new cFakeGUI(fGUISeen);
    }
    std::string getName() override { return "Fake " + std::to_string(fSeen->fSerial); }
    int getWidth() override { return 300; }
    int getHeight() override { return 200; }
    float getZoom() override { return 1.5f; }
    float getIdleRate() override { return 50.0f; }
    int getParamCount() override { return 2; }
    const char* getParamName(int iIndex) override { return iIndex == 0 ? "Gain" : "Mode"; }
    float getParamDefault(int) override { return 0.25f; }
    int getParamNumSteps(int iIndex) override { return iIndex == 0 ? PlugWrap::kContinuousParamSteps : 4; }
    int getNumInputs() override { return fInputs; }
    int getNumOutputs() override { return fOutputs; }
    // Indices past the configured names fall back to "In", so with fInNames left empty all
    // channels share that name. Output names work alike.
    std::string getInChannelName(int iIndex) override { return iIndex < static_cast<int>(fInNames.size()) ? fInNames[iIndex] : "In"; }
    std::string getOutChannelName(int iIndex) override { return iIndex < static_cast<int>(fOutNames.size()) ? fOutNames[iIndex] : "Out"; }
    int getLatencySamples(float) override { return fLatency; }
    float getParam(int iIndex) override
    {
        // Runs before the value is read, so a hook that blocks here holds the calling thread
        // inside the instance.
        if (fOnGetParam)
            fOnGetParam();
        // The mask keeps an index inside the two-element array: 2 reads parameter 0 and 3 reads
        // parameter 1. setParam masks the same way.
        return fParams[iIndex & 1].load();
    }
    std::string getParamAsText(int iIndex, float iValue) override
    {
        // The value is shown as a truncated percentage: index 0 with 0.5 gives "Gain=50".
        return std::string(getParamName(iIndex)) + "=" + std::to_string(static_cast<int>(iValue * 100.0f));
    }
    void setParam(int iIndex, float iValue) override { fParams[iIndex & 1] = iValue; }
    void prepare(int iInputs, int iOutputs, float iRate, int iBlock) override
    {
        // A hook that throws leaves fPrepared false, since nothing has been recorded yet.
        if (fOnPrepare)
            fOnPrepare();
        fSeen->fPrepared = true;
        fSeen->fPreparedInputs = iInputs;
        fSeen->fPreparedOutputs = iOutputs;
        fSeen->fPreparedRate = iRate;
        fSeen->fPreparedBlock = iBlock;
    }
    void updateTransport(float iTempo, int iNum, int iDen, bool iPlaying, double iPosition, bool iResync) override
    {
        if (fTransport)
            fTransport(iTempo, iNum, iDen, iPlaying, iPosition, iResync);
    }
    void stopTransport() override
    {
        if (fOnStopTransport)
            fOnStopTransport();
        fSeen->record("stopTransport");
    }
    void process(int iFrames, float** ioChannels, int iInputs, int iOutputs, int iEventCount,
                 const PlugWrap::cMidiEvent* iEvents) override
    {
        ++fSeen->fProcessCalls;
        fLastInputs = iInputs;
        fLastOutputs = iOutputs;
        fLastEventCount = iEventCount;
        // The events are copied because the caller's array need not outlive the call. A block of
        // more than 64 leaves fEvents as it was, while fLastEventCount still tells the true
        // number.
        if (iEventCount > 0 && iEventCount <= static_cast<int>(sizeof(fEvents) / sizeof(fEvents[0])))
            for (int i = 0; i < iEventCount; ++i)
                fEvents[i] = iEvents[i];
        for (int c = 0; c < iOutputs; ++c)
            for (int i = 0; i < iFrames; ++i)
                ioChannels[c][i] += fProcessAdd;
    }
    void getState(PlugWrap::tPlugState& ioState) override
    {
        // Leaves ioState exactly as it came, which is how a test gets an instance with no state to
        // carry over.
        if (fStateEmpty)
            return;
        ioState["Gain"] = std::to_string(fParams[0].load());
    }
    void setState(const PlugWrap::tPlugState& iState) override
    {
        // Counted even when the map has no "Gain" key, so a test can tell a call without effect
        // from no call.
        ++fSeen->fSetStateCalls;
        fSeen->fLastSetState = iState;
        if (const auto it = iState.find("Gain"); it != iState.end())
            fParams[0] = std::stof(it->second);
    }
    void idle() override
    {
        ++fSeen->fIdles;
        if (fOnIdle)
            fOnIdle();
    }

    PlugWrap::iHost* host() const { return fHost; }

    std::shared_ptr<sPlugSeen> fSeen;
    PlugWrap::iHost* fHost;
    std::atomic<float> fParams[2] = {0.25f, 0.0f};
    bool fHasEditor = true;
    bool fStateEmpty = false;
    int fInputs = 2;
    int fOutputs = 2;
    int fLatency = 64;
    float fProcessAdd = 1.0f;
    std::vector<std::string> fInNames;
    std::vector<std::string> fOutNames;
    std::shared_ptr<cFakeGUI::sSeen> fGUISeen;
    std::function<void()> fOnGetParam;
    std::function<void()> fOnIdle;
    std::function<void()> fOnPrepare;
    std::function<void()> fOnStopTransport;
    std::function<void(float, int, int, bool, double, bool)> fTransport;
    int fLastInputs = -1;
    int fLastOutputs = -1;
    int fLastEventCount = -1;
    PlugWrap::cMidiEvent fEvents[64];
};

/// Makes numbered fake instances and keeps what each saw.
class cFakePlugFactory
{
public:
    // Ownership passes to the caller; fPlugs keeps a plain pointer that dangles once the caller
    // deletes the instance, while the record in fSeen stays valid.
    PlugWrap::iPlug* make(PlugWrap::iHost* iHost)
    {
        auto seen = std::make_shared<sPlugSeen>();
        // Serials start at 1 and indices at 0, so seen(0) belongs to the instance named "Fake 1".
        seen->fSerial = static_cast<int>(fSeen.size()) + 1;
        fSeen.push_back(seen);
        auto* plug = new cFakePlug(seen, iHost);
        fPlugs.push_back(plug);
        // Called after the instance is registered and before the caller has it, so the hook can
        // already count it and may act in the middle of the caller's boot.
        if (fConfigure)
            fConfigure(*plug);
        return plug;
    }
    /// Not valid after that instance's destruction.
    cFakePlug& plug(std::size_t iIndex) { return *fPlugs.at(iIndex); }
    // Stays valid after the instance is destroyed, unlike plug(). An index past the last instance
    // throws std::out_of_range.
    sPlugSeen& seen(std::size_t iIndex) { return *fSeen.at(iIndex); }
    std::size_t count() const { return fSeen.size(); }

    std::function<void(cFakePlug&)> fConfigure;

private:
    std::vector<std::shared_ptr<sPlugSeen>> fSeen;
    std::vector<cFakePlug*> fPlugs;
};

} // namespace PlugWrapTest
