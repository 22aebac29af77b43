// The reboot proxy over fake instances: forwarding, the reboot modes, when
// retired instances and GUIs are freed, and swaps under a running audio
// thread and a host thread's forwarded call (the latter two meant for ASan
// and TSan).
#include "PlugWrap/Reboot/RebootProxy.h"

#include "FakePlug.h"
#include "LogUtils/Trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace PlugWrapTest;

namespace {

class RebootProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        // The trace code is given the address of a fixture member, so TearDown resets it before
        // that member is destroyed.
        TraceDetail::setTraceConsole(&fSilent);
    }
    void TearDown() override { TraceDetail::resetForTests(); }

    // The services capture the fixture, so a proxy must be gone before the fixture is. The proxy
    // boots its first instance while it is being constructed, which is why fFactory.count() is 1
    // as soon as this returns.
    std::unique_ptr<cPlugWrapRebootProxy> makeProxy(PlugWrap::iHost* iHost = nullptr)
    {
        sRebootServices services;
        services.fCreateInstance = [this](PlugWrap::iHost* iPlugHost) -> PlugWrap::iPlug* {
            if (fFailNextBoot)
            {
                // Cleared before the throw so that just one boot fails; a second attempt would
                // succeed and show up in the factory's count.
                fFailNextBoot = false;
                throw std::runtime_error("boot failed");
            }
            return fFactory.make(iPlugHost);
        };
        services.fResetGlobals = [this] { ++fGlobalResets; };
        return std::make_unique<cPlugWrapRebootProxy>(iHost, std::move(services));
    }

    // Stands for one completed audio callback: four silent stereo frames and no events. Tests use
    // it to let retired instances and GUIs become free for deletion at the next idle.
    void processOnce(cPlugWrapRebootProxy& ioProxy)
    {
        float left[4] = {};
        float right[4] = {};
        float* channels[2] = {left, right};
        ioProxy.process(4, channels, 2, 2, 0, nullptr);
    }

    TraceDetail::cSilentTraceConsole fSilent;
    cFakePlugFactory fFactory;
    int fGlobalResets = 0;
    bool fFailNextBoot = false;
};

} // namespace

TEST_F(RebootProxyTest, ForwardsToTheInstanceItBootedWithItselfAsHost)
{
    auto proxy = makeProxy();
    ASSERT_EQ(fFactory.count(), 1u);
    // The outer host is null here, yet the instance has a host: the proxy puts itself in between,
    // so that an instance's own reboot request reaches it.
    EXPECT_EQ(fFactory.plug(0).host(), proxy.get());
    EXPECT_EQ(proxy->getName(), "Fake 1");
    EXPECT_EQ(proxy->getParamCount(), 2);
    EXPECT_STREQ(proxy->getParamName(1), "Mode");
    EXPECT_EQ(proxy->getParamNumSteps(0), PlugWrap::kContinuousParamSteps);
    proxy->setParam(0, 0.75f);
    EXPECT_FLOAT_EQ(proxy->getParam(0), 0.75f);
    EXPECT_EQ(proxy->getParamAsText(0, 0.5f), "Gain=50");
    EXPECT_EQ(proxy->getLatencySamples(48000.0f), 64);
    proxy->stopTransport();
    EXPECT_EQ(fFactory.seen(0).fCalls, std::vector<std::string>{"stopTransport"});
    processOnce(*proxy);
    EXPECT_EQ(fFactory.seen(0).fProcessCalls, 1);
}

TEST_F(RebootProxyTest, WithoutAnInstanceEveryCallAnswersItsFallback)
{
    // With no fCreateInstance there is nothing to boot, and the answers below come from the proxy
    // itself.
    sRebootServices none;
    cPlugWrapRebootProxy proxy(nullptr, none);
    EXPECT_EQ(proxy.getName(), "unnamed");
    EXPECT_STREQ(proxy.getParamName(0), "unnamed");
    EXPECT_EQ(proxy.getParamNumSteps(0), PlugWrap::kContinuousParamSteps);
    EXPECT_EQ(proxy.getParamCount(), 0);
    EXPECT_FALSE(proxy.hasEditor());
    EXPECT_EQ(proxy.getWrapperType(), "cPlugWrapRebootProxy");
    EXPECT_FALSE(proxy.beginEditParam(0));
    // These two calls have no result to compare; the test passes if they return without touching a
    // missing instance.
    processOnce(proxy);
    proxy.idle();
}

TEST_F(RebootProxyTest, EachModeDecidesWhetherStateAndGlobalsCarryOver)
{
    struct sModeCase
    {
        PlugWrap::eRebootMode fMode;
        bool fCarriesState;
        bool fResetsGlobals;
    };
    // Numbers no mode is named by carry the state, as kKeepState does.
    const sModeCase cases[] = {
        {static_cast<PlugWrap::eRebootMode>(0), true, false},
        {PlugWrap::eRebootMode::kFromDefaults, false, false},
        {PlugWrap::eRebootMode::kKeepState, true, false},
        {PlugWrap::eRebootMode::kNewGlobals, true, true},
        {PlugWrap::eRebootMode::kFromDefaultsToo, false, false},
        {static_cast<PlugWrap::eRebootMode>(7), true, false},
    };
    for (const sModeCase& c : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.fMode)));
        fGlobalResets = 0;
        // An empty factory makes the indices start at 0 again for each mode. The previous round's
        // proxy was destroyed at the end of its loop body, so its instances are already gone.
        cFakePlugFactory factory;
        fFactory = factory;
        auto proxy = makeProxy();
        // Must differ from the fake's default of 0.25, or a carried value could not be told from a
        // fresh one.
        proxy->setParam(0, 0.5f);
        proxy->requestReboot(c.fMode);
        EXPECT_EQ(fFactory.count(), 1u) << "nothing happens before the idle";
        proxy->idle();
        ASSERT_EQ(fFactory.count(), 2u);
        EXPECT_EQ(proxy->getInstance(), &fFactory.plug(1));
        EXPECT_EQ(fFactory.seen(1).fSetStateCalls, c.fCarriesState ? 1 : 0);
        EXPECT_FLOAT_EQ(proxy->getParam(0), c.fCarriesState ? 0.5f : 0.25f);
        EXPECT_EQ(fGlobalResets, c.fResetsGlobals ? 1 : 0);
        // A second idle without a new request shows that the first one consumed the request.
        proxy->idle();
        EXPECT_EQ(fFactory.count(), 2u) << "a request reboots once";
    }
}

// The host goes on changing parameters on its own thread while the new
// instance boots, and those changes reach the old instance after its state
// was taken: they used to be lost with it (the new instance kept the value
// the state held). A mode that starts from the defaults still does.
TEST_F(RebootProxyTest, AHostChangeDuringTheRebootReachesTheNewInstance)
{
    struct sModeCase
    {
        PlugWrap::eRebootMode fMode;
        float fGain;
    };
    const sModeCase cases[] = {
        {static_cast<PlugWrap::eRebootMode>(0), 0.75f},
        {PlugWrap::eRebootMode::kNewGlobals, 0.75f},
        {PlugWrap::eRebootMode::kFromDefaults, 0.25f},
    };
    for (const sModeCase& c : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.fMode)));
        fFactory = cFakePlugFactory();
        auto proxy = makeProxy();
        proxy->setParam(0, 0.5f);
        // Set after makeProxy, so it runs for the second instance only, while the proxy still
        // forwards to the first. With the state taken at 0.5, this puts 0.75 into the old
        // instance: a mode that carries state must end at 0.75, and kFromDefaults at 0.25.
        fFactory.fConfigure = [&](cFakePlug&) { proxy->setParam(0, 0.75f); };
        proxy->requestReboot(c.fMode);
        proxy->idle();
        ASSERT_EQ(fFactory.count(), 2u);
        EXPECT_FLOAT_EQ(fFactory.plug(1).getParam(0), c.fGain);
        // The parameter the host did not change must stay at its initial 0.
        EXPECT_FLOAT_EQ(fFactory.plug(1).getParam(1), 0.0f);
    }
}

TEST_F(RebootProxyTest, NewInstancesArePreparedOnlyWhenTheHostPreparedBefore)
{
    auto proxy = makeProxy();
    proxy->requestReboot(PlugWrap::eRebootMode::kKeepState);
    proxy->idle();
    EXPECT_FALSE(fFactory.seen(1).fPrepared);

    // One input differs from the fake's own two, so the values checked below can only have come
    // from this call.
    proxy->prepare(1, 2, 96000.0f, 512);
    proxy->requestReboot(PlugWrap::eRebootMode::kKeepState);
    proxy->idle();
    sPlugSeen& seen = fFactory.seen(2);
    EXPECT_TRUE(seen.fPrepared);
    EXPECT_EQ(seen.fPreparedInputs, 1);
    EXPECT_EQ(seen.fPreparedOutputs, 2);
    EXPECT_FLOAT_EQ(seen.fPreparedRate, 96000.0f);
    EXPECT_EQ(seen.fPreparedBlock, 512);
}

TEST_F(RebootProxyTest, AnEmptyStateIsNotHandedToTheNewInstance)
{
    // Set before makeProxy, so both the first instance and its successor report no state.
    fFactory.fConfigure = [](cFakePlug& ioPlug) { ioPlug.fStateEmpty = true; };
    auto proxy = makeProxy();
    proxy->requestReboot(static_cast<PlugWrap::eRebootMode>(0));
    proxy->idle();
    EXPECT_EQ(fFactory.seen(1).fSetStateCalls, 0);
}

TEST_F(RebootProxyTest, TheOldInstanceLivesUntilAProcessCallCompletedSinceTheSwap)
{
    auto proxy = makeProxy();
    processOnce(*proxy); // counted before the reboot: must not count after it
    proxy->requestReboot(PlugWrap::eRebootMode::kKeepState);
    // Idles alone, however many, must not free the old instance: without a process call completed
    // since the swap, the audio thread might still be inside it.
    proxy->idle();
    proxy->idle();
    proxy->idle();
    EXPECT_FALSE(fFactory.seen(0).fDestroyed);
    EXPECT_EQ(proxy->getRetiredInstanceCount(), 1u);
    processOnce(*proxy);
    EXPECT_EQ(fFactory.seen(1).fProcessCalls, 1) << "the call went to the new instance";
    EXPECT_FALSE(fFactory.seen(0).fDestroyed) << "freed at idle, not in the audio call";
    proxy->idle();
    EXPECT_TRUE(fFactory.seen(0).fDestroyed);
    EXPECT_FALSE(fFactory.seen(1).fDestroyed);
}

TEST_F(RebootProxyTest, ASecondRebootBeforeAnyProcessCallKeepsBothRetiredInstances)
{
    auto proxy = makeProxy();
    proxy->requestReboot(PlugWrap::eRebootMode::kKeepState);
    proxy->idle();
    proxy->requestReboot(PlugWrap::eRebootMode::kKeepState);
    proxy->idle();
    EXPECT_FALSE(fFactory.seen(0).fDestroyed);
    EXPECT_FALSE(fFactory.seen(1).fDestroyed);
    EXPECT_EQ(proxy->getRetiredInstanceCount(), 2u);
    // One call is enough for both retired instances, because it began after both swaps.
    processOnce(*proxy);
    proxy->idle();
    EXPECT_TRUE(fFactory.seen(0).fDestroyed);
    EXPECT_TRUE(fFactory.seen(1).fDestroyed);
    EXPECT_EQ(proxy->getInstance(), &fFactory.plug(2));
}

TEST_F(RebootProxyTest, TheInstanceAsksForTheRebootThroughItsHost)
{
    auto proxy = makeProxy();
    // The request arrives while the proxy is forwarding idle, and the single idle below must
    // already act on it. The hook sits on the first instance only, so the new one does not ask
    // again.
    fFactory.plug(0).fOnIdle = [&] { fFactory.plug(0).host()->requestReboot(PlugWrap::eRebootMode::kFromDefaults); };
    proxy->idle();
    EXPECT_EQ(fFactory.count(), 2u);
}

TEST_F(RebootProxyTest, ModeTwoRebuildsOnlyTheGUIAndRepaintsTheEditor)
{
    auto proxy = makeProxy();
    cFakeHostGUI editor;
    std::unique_ptr<PlugWrap::iGUI> gui(proxy->createGUI(&editor));
    // Copied now because the rebuild makes the instance point fGUISeen at the second GUI's record.
    auto firstGUI = fFactory.plug(0).fGUISeen;
    proxy->requestReboot(PlugWrap::eRebootMode::kGUIOnly);
    proxy->idle();
    EXPECT_EQ(fFactory.count(), 1u);
    EXPECT_EQ(fFactory.seen(0).fGUIsMade, 2);
    auto secondGUI = fFactory.plug(0).fGUISeen;
    // The new GUI gets the instance's 300 by 200 without the editor calling setSize, and the
    // repaint covers the same area.
    EXPECT_EQ(secondGUI->fWidth, 300);
    EXPECT_EQ(secondGUI->fHeight, 200);
    EXPECT_EQ(editor.fRepaints, std::vector<std::string>{"0,0,300,200"});
    EXPECT_FALSE(firstGUI->fDestroyed);
    EXPECT_EQ(proxy->getRetiredGUICount(), 1u);

    // The editor still holds the object it got from createGUI; what changed is the GUI behind it.
    gui->keyPressed("KeyPress_Return");
    EXPECT_EQ(secondGUI->fKeys, std::vector<std::string>{"KeyPress_Return"});
    // A replaced GUI is freed like a retired instance: after a completed process call, at the next
    // idle.
    processOnce(*proxy);
    proxy->idle();
    EXPECT_TRUE(firstGUI->fDestroyed);
    EXPECT_FALSE(secondGUI->fDestroyed);
}

TEST_F(RebootProxyTest, AFullRebootMovesAnOpenEditorToTheNewInstancesGUI)
{
    auto proxy = makeProxy();
    cFakeHostGUI editor;
    std::unique_ptr<PlugWrap::iGUI> gui(proxy->createGUI(&editor));
    proxy->requestReboot(PlugWrap::eRebootMode::kKeepState);
    proxy->idle();
    EXPECT_EQ(fFactory.seen(1).fGUIsMade, 1);
    // Goes through the pointer the editor had before the reboot, and must reach the new instance's
    // GUI and not the old one's.
    gui->keyPressed("a");
    EXPECT_EQ(fFactory.plug(1).fGUISeen->fKeys, std::vector<std::string>{"a"});
    EXPECT_TRUE(fFactory.plug(0).fGUISeen->fKeys.empty());
}

TEST_F(RebootProxyTest, WithoutAnOpenEditorTheRebootMakesNoGUI)
{
    auto proxy = makeProxy();
    cFakeHostGUI editor;
    delete proxy->createGUI(&editor); // the editor opened and closed again
    proxy->requestReboot(PlugWrap::eRebootMode::kKeepState);
    proxy->idle();
    proxy->requestReboot(PlugWrap::eRebootMode::kGUIOnly);
    proxy->idle();
    // The first instance made its GUI before the reboot, so the check is on the second, which was
    // current for both the reboot's swap and the GUI-only request.
    EXPECT_EQ(fFactory.seen(1).fGUIsMade, 0);
    EXPECT_TRUE(editor.fRepaints.empty());
}

TEST_F(RebootProxyTest, AFailedBootLeavesTheOldInstanceAndIsNotRetried)
{
    auto proxy = makeProxy();
    fFailNextBoot = true;
    proxy->requestReboot(PlugWrap::eRebootMode::kKeepState);
    // The creation error passes out of idle to the caller, and the old instance stays current
    // because the swap had not happened.
    EXPECT_THROW(proxy->idle(), std::runtime_error);
    EXPECT_EQ(proxy->getInstance(), &fFactory.plug(0));
    // The failure flag is already cleared, so a retry would succeed here and raise the count to 2.
    proxy->idle();
    EXPECT_EQ(fFactory.count(), 1u);
}

TEST_F(RebootProxyTest, AGUIProxyOutlivingTheRebootProxyIsDetached)
{
    auto proxy = makeProxy();
    cFakeHostGUI editor;
    std::unique_ptr<PlugWrap::iGUI> gui(proxy->createGUI(&editor));
    auto guiSeen = fFactory.plug(0).fGUISeen;
    // Destroyed in the opposite order to the usual one: the editor's GUI proxy is still held when
    // its owner goes.
    proxy.reset();
    EXPECT_TRUE(guiSeen->fDestroyed) << "the instance's GUI went with the instance";
    EXPECT_FALSE(gui->keyPressed("a"));
    gui.reset(); // must not call back into the freed proxy
}

TEST_F(RebootProxyTest, AnEarlierEditorsProxyClosingLaterLeavesTheNewEditorAttached)
{
    auto proxy = makeProxy();
    cFakeHostGUI first;
    cFakeHostGUI second;
    std::unique_ptr<PlugWrap::iGUI> oldGui(proxy->createGUI(&first));
    std::unique_ptr<PlugWrap::iGUI> newGui(proxy->createGUI(&second));
    // Closing the first editor's proxy must not drop the attachment the second one made; the
    // repaint counted below proves the second is still known.
    oldGui.reset();
    proxy->requestReboot(PlugWrap::eRebootMode::kGUIOnly);
    proxy->idle();
    EXPECT_EQ(second.fRepaints.size(), 1u);
}

TEST(GUIProxyTest, ForwardsKeysAndTellsItsOwnerWhenItGoes)
{
    struct cOwner final : iGUIProxyCallbacks
    {
        void guiClosed() override { ++fClosed; }
        int fClosed = 0;
    } owner;
    // Both GUIs write to this one record, so the order of its keys shows that the refused "y" was
    // delivered as well.
    auto seen = std::make_shared<cFakeGUI::sSeen>();
    {
        cGUIProxy handled(&owner, std::make_shared<cFakeGUI>(seen, true));
        EXPECT_TRUE(handled.keyPressed("x"));
        cGUIProxy refused(&owner, std::make_shared<cFakeGUI>(seen, false));
        EXPECT_FALSE(refused.keyPressed("y"));
        // With no GUI behind it the proxy answers false, although the fake's own mouseDown would
        // return true.
        cGUIProxy empty(&owner);
        EXPECT_FALSE(empty.isGUIAvailable());
        EXPECT_FALSE(empty.keyPressed("z"));
        EXPECT_FALSE(empty.mouseDown(1.0f, 1.0f, 0));
    }
    // One guiClosed for each of the three proxies destroyed at the end of the block, the empty one
    // included.
    EXPECT_EQ(owner.fClosed, 3);
    EXPECT_EQ(seen->fKeys, (std::vector<std::string>{"x", "y"}));
}

// The audio thread processes without pause while the message thread reboots
// and idles: every call must land in a live instance (ASan, TSan).
TEST_F(RebootProxyTest, RebootsUnderARunningAudioThreadNeverFreeAnInstanceInUse)
{
    auto proxy = makeProxy();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread audio([&] {
        float left[64] = {};
        float right[64] = {};
        float* channels[2] = {left, right};
        while (!stop.load())
        {
            proxy->process(64, channels, 2, 2, 0, nullptr);
            ++calls;
        }
    });
    for (int i = 0; i < 20; ++i)
    {
        proxy->requestReboot(i % 2 == 0 ? PlugWrap::eRebootMode::kKeepState : PlugWrap::eRebootMode::kFromDefaults);
        proxy->idle();
        const int seenCalls = calls.load();
        // Waits for two more calls because the first may have begun before the swap, or have
        // finished without being counted yet. The second began after the count was read, so it ran
        // wholly on the new instance.
        while (calls.load() < seenCalls + 2)
            std::this_thread::yield();
        // The idle above made the swap; this one frees the instance it retired, so the list is
        // empty again before the next round.
        proxy->idle();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(proxy->getRetiredInstanceCount(), 0u);
    // Leaves out the last instance, which is still current: twenty reboots after the first boot
    // make 21 instances, of which the first 20 must be gone.
    for (std::size_t i = 0; i + 1 < fFactory.count(); ++i)
        EXPECT_TRUE(fFactory.seen(i).fDestroyed);
}

// A host thread inside a forwarded call holds the instance: the reboot and a
// completed process call do not free it under the call, and it is freed on
// the message thread at the first idle after the call returned.
TEST_F(RebootProxyTest, AHostThreadsCallKeepsTheRetiredInstanceAlive)
{
    auto proxy = makeProxy();
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    // Installed before the thread starts, so the host's call is certain to stop inside the first
    // instance.
    fFactory.plug(0).fOnGetParam = [&] {
        inside = true;
        while (!release.load())
            std::this_thread::yield();
    };
    std::thread host([&] { proxy->getParam(0); });
    // The reboot must not begin until the host thread is inside the instance, or the call could
    // land in the new one and hold nothing.
    while (!inside.load())
        std::this_thread::yield();
    proxy->requestReboot(PlugWrap::eRebootMode::kFromDefaults);
    proxy->idle();
    // Meets the audio condition for freeing, so the host's unfinished call is the one thing left
    // that keeps the old instance alive.
    processOnce(*proxy);
    proxy->idle();
    EXPECT_FALSE(fFactory.seen(0).fDestroyed);
    release = true;
    host.join();
    EXPECT_FALSE(fFactory.seen(0).fDestroyed) << "not freed on the host's thread";
    proxy->idle();
    EXPECT_TRUE(fFactory.seen(0).fDestroyed);
}
