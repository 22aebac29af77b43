// The demo product's parameters changed by a host while another thread reads
// "Mix" (the editor drawing it) or registers a listener of it. JUCE's VST3
// and LV2 clients make the change on the audio thread before the block, and
// nobody marked that thread: the host's calls run here on a plain thread and
// must return at once. What they could not write into a version or tell at
// once must reach every reader, listener and saved state without waiting for
// a processed block: on a flush of parameters, at idle, on a bypassed block
// and on a release.
#include "DemoProductFixture.h"
#include "LogUtils/AudioThreadTrace.h"
#include "StoreTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

using Model::cListenerLocksHeldElsewhere;

namespace {

/// Far more than a call that never waits takes: past it the call waits for
/// the reader or the registration, and the test lets them go rather than hang.
constexpr auto kHostCallLimit = std::chrono::seconds(10);

/// Runs iCalls on a plain thread, as a host's audio or parameter thread
/// nobody marked; false when they had not returned within kHostCallLimit
/// (iRelease then lets whatever holds them up go, and the thread ends).
bool returnedAtOnce(const std::function<void()>& iCalls, const std::function<void()>& iRelease)
{
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread host([&] {
        iCalls();
        returned.set_value();
    });
    const bool inTime = done.wait_for(kHostCallLimit) == std::future_status::ready;
    if (!inTime)
        iRelease();
    host.join();
    return inTime;
}

/// Counts what a listener of one object is told.
class cCountingObserver final : public Model::iObserver
{
public:
    void objectChanged(int32_t, int32_t) override { ++fCalls; }
    std::atomic<int> fCalls{0};
};

/// A reader's pin on the object's current version until release(): the
/// second set from then on finds no free version.
class cPinnedReader
{
public:
    cPinnedReader(Model::cStore& ioStore, int32_t iId)
        : fStore(ioStore), fId(iId), fVersion(Model::cStoreTestAccess::pinCurrentVersion(ioStore, iId))
    {
    }
    ~cPinnedReader() { release(); }
    cPinnedReader(const cPinnedReader&) = delete;
    cPinnedReader& operator=(const cPinnedReader&) = delete;
    void release()
    {
        if (fVersion >= 0)
            Model::cStoreTestAccess::unpinVersion(fStore, fId, fVersion);
        fVersion = -1;
    }

private:
    Model::cStore& fStore;
    int32_t fId;
    int32_t fVersion;
};

class DemoHostParams : public PlugWrapTest::DemoHostFixture
{
protected:
    /// A new filter, prepared, played for a block; a listener of "Mix"
    /// counting.
    void boot()
    {
        fListening.reset();
        bootFilter();
        fHost.prepare(48000.0, kBlock);
        playBlock();
        fMix = indexOf("Mix");
        fMixId = store().nameToId("Mix");
        fObserver.fCalls = 0;
        fHandle = store().createObserverHandle(&fObserver, true);
        fListening = Model::cListenerRegistration(instance().getModel(), fHandle, fMixId, 0, nullptr, true);
    }

    void TearDown() override
    {
        fListening.reset();
        PlugWrapTest::DemoHostFixture::TearDown();
    }

    /// One block of silence, processed or bypassed as the host's switch says.
    void playBlock()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        buffer.clear();
        fHost.process(buffer);
    }

    /// What the host does next, with the plug-in bypassed from before the
    /// changes or not.
    struct sNextCall
    {
        const char* fName;
        bool fBypassed;
        std::function<void()> fRun;
    };
    sNextCall bypassedBlock()
    {
        return {"a bypassed block", true, [this] { playBlock(); }};
    }
    sNextCall release()
    {
        return {"a release", false, [this] { filter().releaseResources(); }};
    }
    /// A new filter as boot() makes it, bypassed as iNext wants.
    void bootFor(const sNextCall& iNext)
    {
        boot();
        fHost.setMasterBypass(iNext.fBypassed);
    }

    /// Whether a notification the host got is a gesture or value of the
    /// parameter.
    static bool isAbout(const std::string& iCall, int iIndex)
    {
        const std::string index = std::to_string(iIndex);
        return iCall == "begin " + index || iCall == "end " + index || iCall.rfind("set " + index + " ", 0) == 0;
    }

    static constexpr int kBlock = 512;
    int fMix = 0;
    int32_t fMixId = -1;
    cCountingObserver fObserver;
    Model::tObserverHandlePtr fHandle;
    Model::cListenerRegistration fListening;
};

} // namespace

// Two changes of "Mix" while the editor holds its version: the second used to
// spin until the reader let go (still waiting after 500 ms). Both return at
// once; readers, listeners and a state the host saves have the last value by
// the next block, processed or not, also while the host bypasses the plug-in.
TEST_F(DemoHostParams, TheHostsChangesWhileAReaderHoldsMixReturnAtOnceAndLandByTheNextBlock)
{
    const sNextCall nextBlocks[] = {
        {"a processed block", false, [this] { playBlock(); }},
        bypassedBlock(),
        release(),
    };
    for (const sNextCall& next : nextBlocks)
    {
        SCOPED_TRACE(next.fName);
        bootFor(next);
        cPinnedReader editor(store(), fMixId);
        EXPECT_TRUE(returnedAtOnce(
            [&] {
                filter().setParameter(fMix, 0.25f);
                filter().setParameter(fMix, 0.5f);
            },
            [&] { editor.release(); }));
        next.fRun();
        EXPECT_EQ(fHost.param(fMix), 0.5f);
        EXPECT_EQ(store().getFloat(fMixId), 0.5f);
        EXPECT_EQ(fObserver.fCalls.load(), 2);
        EXPECT_EQ(std::stof(PlugWrapTest::stateMembers(fHost.saveState())["Mix"]), 0.5f);
    }
}

// A change made while another thread registers a listener of "Mix" returns
// at once, and its listeners are told once the registration is done, by
// whatever the host does next: JUCE's VST3 client flushes parameters without
// calling the block at all. Told late, on another thread, it is still the
// host's own change: never pushed back to the host as if the user had
// touched the control (it used to be, with "AlwaysPushAutomationToHost" on).
TEST_F(DemoHostParams, AChangeMadeDuringARegistrationIsToldWithoutAProcessedBlock)
{
    const sNextCall nextCalls[] = {
        {"a flush of another parameter", false,
         [this] { EXPECT_TRUE(returnedAtOnce([&] { filter().setParameter(indexOf("OutGain"), 0.5f); }, [] {})); }},
        {"the idle", false, [this] { filter().onIdle(); }},
        bypassedBlock(),
        release(),
    };
    for (const sNextCall& next : nextCalls)
    {
        SCOPED_TRACE(next.fName);
        bootFor(next);
        store().setFloat(store().nameToId("AlwaysPushAutomationToHost"), 1.0f);
        fHost.clearNotifications();
        cListenerLocksHeldElsewhere registration(store(), {fMixId});
        EXPECT_TRUE(returnedAtOnce([&] { filter().setParameter(fMix, 0.25f); }, [&] { registration.release(); }));
        EXPECT_EQ(store().getFloat(fMixId), 0.25f);
        registration.release();
        EXPECT_EQ(fObserver.fCalls.load(), 0);
        next.fRun();
        EXPECT_EQ(fObserver.fCalls.load(), 1);
        for (const std::string& call : fHost.notifications())
            EXPECT_FALSE(isAbout(call, fMix)) << call;
    }
}

// A text the audio thread held back (a reader held the version it needed)
// lands on the next bypassed block and on a release: while the host bypasses
// or has stopped the plug-in, no processed block comes to land it.
TEST_F(DemoHostParams, AnAudioThreadsHeldBackTextLandsOnABypassedBlockAndOnARelease)
{
    const sNextCall nextCalls[] = {bypassedBlock(), release()};
    for (const sNextCall& next : nextCalls)
    {
        SCOPED_TRACE(next.fName);
        bootFor(next);
        const int32_t id = store().create("HeldText", Model::kTypeString);
        store().setString(id, "before", -1);
        {
            cPinnedReader reader(store(), id);
            std::thread([&] {
                TakThreads::AudioThreadScope audioThread;
                store().setString(id, "first", -1);
                store().setString(id, "last", -1);
            }).join();
        }
        std::string text;
        ASSERT_EQ(store().getString(id, text), "first");
        next.fRun();
        EXPECT_EQ(store().getString(id, text), "last");
    }
}

namespace {

/// A listener of one object that keeps the thread telling it until
/// release(): a host's change held in the middle of its call.
class cHoldingObserver final : public Model::iObserver
{
public:
    void objectChanged(int32_t, int32_t) override
    {
        fHolding = true;
        while (!fReleased.load())
            std::this_thread::yield();
    }
    /// False when nothing was told within kHostCallLimit.
    bool waitUntilHolding() const
    {
        const auto limit = std::chrono::steady_clock::now() + kHostCallLimit;
        while (!fHolding.load())
        {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    void release() { fReleased = true; }

private:
    std::atomic<bool> fHolding{false};
    std::atomic<bool> fReleased{false};
};

struct sOtherChangeCase
{
    const char* fName;
    /// Changes "OutGain" to 0.75 around iHostChangesMix, which changes "Mix"
    /// on the host's thread.
    std::function<void(const std::function<void()>& iHostChangesMix)> fRun;
};

} // namespace

// Only the host's own change stays unechoed. A change of another parameter
// that the host must hear of (a gesture in the editor, a pushed change) used
// to be swallowed when the host changed "Mix" at the same time on its
// thread, or when the host's change told of it because the audio thread
// had owed it.
TEST_F(DemoHostParams, AnotherParametersChangeReachesTheHostWhateverTheHostChangesMeanwhile)
{
    const sOtherChangeCase cases[] = {
        {"an editor's gesture while the host's change runs on its thread",
         [this](const std::function<void()>& iHostChangesMix) {
             cHoldingObserver holder;
             const Model::tObserverHandlePtr handle = store().createObserverHandle(&holder, true);
             const Model::cListenerRegistration holding(instance().getModel(), handle, fMixId, 0,
                                                        nullptr, true);
             std::thread host(iHostChangesMix);
             EXPECT_TRUE(holder.waitUntilHolding());
             const int32_t outGain = store().nameToId("OutGain");
             instance().beginEditAutomationParam(outGain);
             store().setFloat(outGain, 0.75f);
             instance().endEditAutomationParam(outGain);
             holder.release();
             host.join();
         }},
        {"an audio thread's pushed change owed during a registration, told in the host's change",
         [this](const std::function<void()>& iHostChangesMix) {
             const int32_t outGain = store().nameToId("OutGain");
             store().setFloat(store().nameToId("AlwaysPushAutomationToHost"), 1.0f);
             {
                 const cListenerLocksHeldElsewhere registration(store(), {outGain});
                 std::thread([&] {
                     TakThreads::AudioThreadScope audioThread;
                     store().setFloat(outGain, 0.75f);
                 }).join();
             }
             std::thread(iHostChangesMix).join();
         }},
    };
    for (const sOtherChangeCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        boot();
        const int outGain = indexOf("OutGain");
        fHost.clearNotifications();
        c.fRun([this] { filter().setParameter(fMix, 0.25f); });
        const std::vector<std::string> told = fHost.notifications();
        EXPECT_EQ(std::count(told.begin(), told.end(), "set " + std::to_string(outGain) + " 0.750"), 1);
        for (const std::string& call : told)
            EXPECT_FALSE(isAbout(call, fMix)) << call;
    }
}

// A state that moves the latency prepares the plug-in again under the host's
// callback lock, so the host's block waits for the load: it used to wait as
// well for the editor reading "PluginLatencySamples" (still waiting after
// seconds), as the prepare counted the new latency into it.
TEST_F(DemoHostParams, AStateLoadThatMovesTheLatencyNeverWaitsForAReaderOfIt)
{
    boot();
    const juce::MemoryBlock state =
        PlugWrapTest::stateWithMembers(fHost.saveState(), {{"Shaper_Nat_Latency", "0.01"}});
    const int32_t latencyId = store().nameToId("PluginLatencySamples");
    cPinnedReader editor(store(), latencyId);
    EXPECT_TRUE(returnedAtOnce([&] { fHost.loadState(state); }, [&] { editor.release(); }));
    editor.release();
    EXPECT_EQ(filter().getLatencySamples(), 544);
    EXPECT_EQ(store().getFloat(latencyId), 544.0f);
}

// A host (or a project it read) sends what no parameter holds: the change is
// refused with a trace line, which used to take the trace log's lock and so
// waited on the host's audio thread for whoever was writing the log. The line
// waits for the idle instead.
TEST_F(DemoHostParams, AValueNoParameterHoldsIsRefusedWithoutWaitingForTheTraceLog)
{
    boot();
    const float before = filter().getParameter(fMix);
    std::unique_lock<std::recursive_mutex> logBusy(TraceDetail::traceLockForTests());
    EXPECT_TRUE(returnedAtOnce(
        [&] {
            filter().setParameter(fMix, std::numeric_limits<float>::quiet_NaN());
            filter().setParameter(fMix, 7.0f);
        },
        [&] { logBusy.unlock(); }));
    if (logBusy.owns_lock())
        logBusy.unlock();
    filter().onIdle();
    EXPECT_EQ(filter().getParameter(fMix), before);
}
