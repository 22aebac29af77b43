// The idle timer, driven by a scripted driver (clock, timers and posted
// ticks under the test's control) and once by the JUCE driver.
#include "PlugWrap/Idle/IdleHandler.h"

#include "LogUtils/Trace.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace PlugWrap;

namespace {

// Time advances only when the test says so; posted ticks wait in a count
// until the test pumps them, like a message queue.
class cScriptedDriver final : public iIdleTimerDriver
{
public:
    void setClient(iIdleTimerClient* iClient) override { fClient = iClient; }
    void armPlainTimer(int iIntervalMs) override
    {
        // Zero in fPlainInterval stands for a killed timer, so tests read this one field for both
        // the pace and the stop; fArms keeps the intervals in order and doesn't record kills.
        fPlainInterval = iIntervalMs;
        fArms.push_back(iIntervalMs);
    }
    void killPlainTimer() override { fPlainInterval = 0; }
    bool startFastTimer() override
    {
        // A refused start also clears fFastRunning, so runFast then moves the clock without
        // calling the client.
        fFastRunning = fFastAvailable;
        return fFastAvailable;
    }
    void stopFastTimer() override { fFastRunning = false; }
    void postTick() override { ++fPosted; }
    double now() override { return fNow; }

    /// Advances the clock 1 ms at a time, firing the fast timer each step.
    void runFast(int iMilliseconds)
    {
        for (int i = 0; i < iMilliseconds; ++i)
        {
            // The clock moves before the callback, so the client sees the time at the end of the
            // step. The callbacks only add to fPosted; passes wait for pump.
            fNow += 1.0;
            if (fFastRunning)
                fClient->fastTimerFired();
        }
    }
    /// Delivers the posted ticks, each as a plain-timer expiry.
    int pump()
    {
        int delivered = 0;
        // The count drops after the call returns, so a tick posted during a pass is delivered by
        // this same loop and counted too.
        for (; fPosted > 0; --fPosted, ++delivered)
            fClient->plainTimerFired();
        return delivered;
    }
    void firePlain() { fClient->plainTimerFired(); }

    // Null until a handler registers itself through setClient; pump, firePlain and runFast use it
    // unchecked, so a test creates its handler first.
    iIdleTimerClient* fClient = nullptr;
    double fNow = 1000.0;
    int fPlainInterval = 0;
    std::vector<int> fArms;
    bool fFastAvailable = true;
    bool fFastRunning = false;
    int fPosted = 0;
};

class cIdlerProbe final : public iIdler
{
public:
    void onIdle() override
    {
        // Counted before the action runs, so a call that throws or starts a nested pass is
        // included.
        ++fCalls;
        if (fAction)
            fAction();
    }
    int fCalls = 0;
    std::function<void()> fAction;
};

struct sLogLines
{
    std::vector<std::string> fLines;
    static void collect(const char* iLine, uint64_t iContext)
    {
        // The trace callback carries its context as an integer; SetUp passes the address of fLog,
        // which must stay alive while the callback is installed.
        reinterpret_cast<sLogLines*>(iContext)->fLines.emplace_back(iLine);
    }
    bool contains(const char* iText) const
    {
        for (const std::string& line : fLines)
            if (line.find(iText) != std::string::npos)
                return true;
        return false;
    }
};

class IdleHandler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TraceDetail::resetForTests();
        TraceDetail::setTraceConsole(&fConsole);
        setTraceCallback(&sLogLines::collect, reinterpret_cast<uint64_t>(&fLog));
    }
    void TearDown() override { TraceDetail::resetForTests(); }

    TraceDetail::cSilentTraceConsole fConsole;
    sLogLines fLog;
    // Handlers are locals of the test bodies, so they are destroyed before this driver, which they
    // hold on to.
    cScriptedDriver fDriver;
};

TEST_F(IdleHandler, FirstRegistrationArmsThePlainTimerThenParksItForTheFastOne)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe idler;
    handler.registerIdler(&idler, 1000.0 / 60.0);
    ASSERT_EQ(fDriver.fArms.size(), 2u);
    // 1000 / 60 is 16.67 ms, and the plain timer takes whole milliseconds: the fraction is cut,
    // not rounded up to 17.
    EXPECT_EQ(fDriver.fArms[0], 16);
    EXPECT_EQ(fDriver.fArms[1], kIdleTimerParkedMs);
    EXPECT_TRUE(fDriver.fFastRunning);
    EXPECT_TRUE(handler.hasFastTimer());
}

TEST_F(IdleHandler, FastTimerPostsOnePassPerPeriodOnAverage)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe idler;
    handler.registerIdler(&idler, 1000.0 / 60.0);
    for (int second = 0; second < 3; ++second)
    {
        fDriver.runFast(1000);
        fDriver.pump();
    }
    // Three seconds at 16.67 ms make 180 passes. A period cut to 16 ms would give about 187 and
    // one rounded to 17 about 176, both outside the tolerance, so the fraction must survive in the
    // fast timer's pacing.
    EXPECT_NEAR(idler.fCalls, 180, 1);
}

TEST_F(IdleHandler, TheFirstRegistrationsPeriodHoldsUntilTheLastIdlerLeaves)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe a, b;
    handler.registerIdler(&a, 10.0);
    handler.registerIdler(&b, 20.0);
    // The second idler asked for 20 ms but shares the first one's 10 ms: 100 ms bring about 10
    // passes to both, not 5.
    fDriver.runFast(100);
    fDriver.pump();
    EXPECT_NEAR(a.fCalls, 10, 1);
    EXPECT_EQ(a.fCalls, b.fCalls);

    handler.unregisterIdler(&a);
    EXPECT_TRUE(handler.isRunning());
    // The last idler leaving stops both timers and drops the old period, so the registration below
    // starts afresh with 20 ms: 100 / 20 = 5 passes.
    handler.unregisterIdler(&b);
    EXPECT_FALSE(handler.isRunning());
    EXPECT_FALSE(fDriver.fFastRunning);
    EXPECT_EQ(fDriver.fPlainInterval, 0);

    handler.registerIdler(&b, 20.0);
    const int before = b.fCalls;
    fDriver.runFast(100);
    fDriver.pump();
    EXPECT_NEAR(b.fCalls - before, 5, 1);
    EXPECT_DOUBLE_EQ(handler.getPeriod(), 20.0);
}

TEST_F(IdleHandler, UnregisteringRemovesOnlyTheFirstOfTwoEqualEntries)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe idler;
    handler.registerIdler(&idler, 10.0);
    handler.registerIdler(&idler, 10.0);
    handler.idleAll();
    EXPECT_EQ(idler.fCalls, 2);
    // Two entries give two calls per pass. Removing one leaves the other registered, so the next
    // pass adds a single call (2 + 1 = 3) and the handler keeps running.
    handler.unregisterIdler(&idler);
    handler.idleAll();
    EXPECT_EQ(idler.fCalls, 3);
    EXPECT_TRUE(handler.isRunning());
}

TEST_F(IdleHandler, HeavyPassesFallBackToThePlainTimerAndLightOnesReturn)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe idler;
    double passCost = 8.0; // of a 10 ms interval
    // The action advances the scripted clock, which is how a pass gets a duration. passCost is
    // captured by reference, so later assignments change the cost of the following passes.
    idler.fAction = [&] { fDriver.fNow += passCost; };
    handler.registerIdler(&idler, 10.0);

    fDriver.fNow += 10.0;
    fDriver.firePlain(); // measures the start-up interval, then runs an 80% pass
    EXPECT_TRUE(handler.hasFastTimer());
    fDriver.fNow += 2.0;
    // The load is the last pass's cost over the time between pass starts, judged when the next
    // pass begins. The first pass started at 1010 and took 8 ms, this one starts at 1020: 8 / 10 =
    // 0.8, above 0.75, so the fast timer is given up.
    fDriver.firePlain();
    EXPECT_FALSE(handler.hasFastTimer());
    EXPECT_FALSE(fDriver.fFastRunning);
    EXPECT_EQ(fDriver.fPlainInterval, 10);

    // Between 0.5 and 0.75 nothing changes.
    passCost = 6.0;
    // Starts at 1030 and still measures the 8 ms pass; the 6 ms pass it runs is measured by the
    // tick at 1040, as 0.6.
    fDriver.fNow += 2.0;
    fDriver.firePlain();
    fDriver.fNow += 4.0;
    fDriver.firePlain();
    EXPECT_FALSE(handler.hasFastTimer());

    passCost = 1.0;
    fDriver.fNow += 4.0;
    fDriver.firePlain(); // measures the 60% pass before
    EXPECT_FALSE(handler.hasFastTimer());
    fDriver.fNow += 9.0;
    // Starts at 1060 and measures the 1 ms pass begun at 1050: 0.1 is below 0.5, so the fast timer
    // comes back and the plain one is parked again.
    fDriver.firePlain();
    EXPECT_TRUE(handler.hasFastTimer());
    EXPECT_EQ(fDriver.fPlainInterval, kIdleTimerParkedMs);
}

TEST_F(IdleHandler, WithoutAFastTimerThePlainTimerPacesAndCreationIsRetried)
{
    fDriver.fFastAvailable = false;
    cIdleHandler handler(fDriver);
    cIdlerProbe idler;
    handler.registerIdler(&idler, 20.0);
    // With no fast timer the plain timer keeps the real period instead of the parked interval, or
    // passes would come too rarely.
    EXPECT_EQ(fDriver.fPlainInterval, 20);
    EXPECT_FALSE(handler.hasFastTimer());
    fDriver.fFastAvailable = true;
    fDriver.fNow += 20.0;
    // One expiry does both jobs: it tries the fast timer again and still runs its pass.
    fDriver.firePlain();
    EXPECT_TRUE(handler.hasFastTimer());
    EXPECT_EQ(idler.fCalls, 1);
}

TEST_F(IdleHandler, MissedPeriodsAreSkippedNotMadeUp)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe idler;
    handler.registerIdler(&idler, 10.0);
    // The fast thread stalls for ten periods, then ticks once.
    fDriver.fNow += 100.0;
    // Called directly because runFast would tick at each millisecond of the stall. Ten periods are
    // overdue, yet one tick is posted.
    fDriver.fClient->fastTimerFired();
    EXPECT_EQ(fDriver.pump(), 1);
    // The next post comes within one period, not ten in a row.
    fDriver.runFast(10);
    EXPECT_EQ(fDriver.pump(), 1);
}

TEST_F(IdleHandler, AThrowingIdlerEndsThePassAndTheNextPassCallsEveryone)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe first, thrower, last;
    bool fail = true;
    thrower.fAction = [&] {
        if (fail)
            throw std::runtime_error("broken idler");
    };
    handler.registerIdler(&first, 10.0);
    handler.registerIdler(&thrower, 10.0);
    handler.registerIdler(&last, 10.0);
    // The exception stays inside idleAll: it is logged and the idlers after the thrower miss this
    // pass. Registrations survive, so the next pass starts again from the first idler.
    handler.idleAll();
    EXPECT_EQ(first.fCalls, 1);
    EXPECT_EQ(last.fCalls, 0);
    EXPECT_TRUE(fLog.contains("idleAll unknown exception"));
    fail = false;
    handler.idleAll();
    EXPECT_EQ(first.fCalls, 2);
    EXPECT_EQ(thrower.fCalls, 2);
    EXPECT_EQ(last.fCalls, 1);
}

TEST_F(IdleHandler, ChangesDuringAPassApplyWithoutBreakingIt)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe closer, closed, added;
    int nestedCalls = 0;
    closer.fAction = [&] {
        // A modal loop inside onIdle: a plug-in closes, one opens, and the
        // loop dispatches a tick of its own.
        handler.unregisterIdler(&closed);
        handler.registerIdler(&added, 10.0);
        const int before = closer.fCalls;
        // The nested pass must call nobody: the closer isn't entered again, and the idler just
        // added waits for the next outer pass.
        handler.idleAll();
        nestedCalls += closer.fCalls - before;
    };
    handler.registerIdler(&closer, 10.0);
    handler.registerIdler(&closed, 10.0);
    handler.idleAll();
    EXPECT_EQ(closer.fCalls, 1);
    EXPECT_EQ(closed.fCalls, 0);
    EXPECT_EQ(added.fCalls, 0);
    EXPECT_EQ(nestedCalls, 0);

    // Without this the second pass would register the added idler once more.
    closer.fAction = nullptr;
    handler.idleAll();
    EXPECT_EQ(added.fCalls, 1);
}

TEST_F(IdleHandler, ATickPostedBeforeTheLastIdlerLeftDoesNothing)
{
    cIdleHandler handler(fDriver);
    cIdlerProbe idler;
    handler.registerIdler(&idler, 10.0);
    fDriver.runFast(10);
    // Unregistering can't recall ticks already posted, so the pump below still reaches the
    // handler, which must cope with having no idlers.
    handler.unregisterIdler(&idler);
    EXPECT_GE(fDriver.pump(), 1);
    EXPECT_EQ(idler.fCalls, 0);
}

TEST_F(IdleHandler, VerboseTracingNamesTheRegistrationsAndTheTimer)
{
    setTraceEnabled(true);
    cIdleHandler handler(fDriver);
    cIdlerProbe idler;
    handler.registerIdler(&idler, 12.5);
    char expected[64];
    // Formatting the pointer with %p here gives the platform's own spelling of the address, so the
    // text can be compared with the traced line.
    std::snprintf(expected, sizeof(expected), "registerIdler: %p, 12.5", static_cast<void*>(&idler));
    EXPECT_TRUE(fLog.contains(expected));
    EXPECT_TRUE(fLog.contains("cIdleHandler::initIdleHandling"));
    EXPECT_TRUE(fLog.contains("Successfully got a high-precision timer"));
}

// A fast timer on a real thread, stopped by join: registering and
// unregistering while its callback runs must leave no callback behind and
// no unordered access (the callback-in-flight case, meant for TSan).
class cThreadedDriver final : public iIdleTimerDriver
{
public:
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // here even if the handler left it running.
    ~cThreadedDriver() override { stopFastTimer(); }
    void setClient(iIdleTimerClient* iClient) override { fClient = iClient; }
    void armPlainTimer(int) override {}
    void killPlainTimer() override {}
    bool startFastTimer() override
    {
        // Cleared before the thread starts; a flag left set by the previous stop would end the new
        // thread at once. The previous thread must be joined by now, as assigning over a joinable
        // one terminates.
        fStop = false;
        fThread = std::thread([this] {
            while (!fStop.load())
            {
                fClient->fastTimerFired();
                // Counted after the callback returns, so a non-zero count proves that one has run
                // to its end on this thread.
                ++fCallbacks;
                std::this_thread::yield();
            }
        });
        return true;
    }
    void stopFastTimer() override
    {
        // The flag ends the loop and the join waits for a callback still running, so none is left
        // on return. A repeated stop finds nothing to join. It must not be called from the fast
        // thread, which can't join itself.
        fStop = true;
        if (fThread.joinable())
            fThread.join();
    }
    void postTick() override { ++fPosted; }
    double now() override
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    iIdleTimerClient* fClient = nullptr;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    std::atomic<int> fCallbacks{0};
    std::atomic<int> fPosted{0};
};

TEST(IdleHandlerThreads, TeardownWithAFastCallbackInFlightJoinsIt)
{
    cThreadedDriver driver;
    cIdleHandler handler(driver);
    cIdlerProbe idler;
    for (int round = 0; round < 200; ++round)
    {
        // The period cycles through 0.01, 1.01 and 2.01 ms, so callbacks with a tick due and
        // callbacks with none both meet the teardown.
        handler.registerIdler(&idler, 0.01 + round % 3);
        // Waits until the thread is known to be ticking, so that unregistering meets a live
        // callback loop and not a thread that has yet to start.
        while (driver.fCallbacks.load() == 0)
            std::this_thread::yield();
        handler.unregisterIdler(&idler);
        EXPECT_FALSE(driver.fThread.joinable());
        // Reset after the join, when no thread can increment it; otherwise the next round's wait
        // could end on an old count.
        driver.fCallbacks = 0;
    }
    EXPECT_GT(driver.fPosted.load(), 0);
}

// The real timers: passes arrive on the message thread, and registering and
// unregistering while the fast timer ticks tears down cleanly (run under
// TSan, this is the callback-in-flight case).
TEST(IdleHandlerJuce, RunsPassesOnTheMessageThreadAndStopsCleanly)
{
#if defined(__SANITIZE_THREAD__)
    // JUCE's own timer thread ends by sleep-polling, which TSan cannot see
    // as ordering; the fast-timer teardown is covered by IdleHandlerThreads.
    GTEST_SKIP() << "JUCE's timer thread shutdown is outside TSan's view";
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager* messages = juce::MessageManager::getInstance();
    {
        // Declared before the handler, so the handler goes first at the end of this scope, while
        // JUCE's message manager lives on outside it.
        cJuceIdleTimerDriver driver;
        cIdleHandler handler(driver);
        struct cCounter final : iIdler
        {
            std::atomic<int> fCalls{0};
            bool fOnMessageThread = true;
            void onIdle() override
            {
                // Once false it stays false, so a single pass on a wrong thread fails the test.
                fOnMessageThread = fOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
                ++fCalls;
            }
        } counter;
        handler.registerIdler(&counter, 5.0);
        EXPECT_TRUE(handler.hasFastTimer());
        // Dispatching is what lets passes run on this thread. The loop ends at five calls, or
        // after 200 rounds of 10 ms, about two seconds, on a stalled timer.
        for (int i = 0; i < 200 && counter.fCalls < 5; ++i)
            messages->runDispatchLoopUntil(10);
        EXPECT_GE(counter.fCalls, 5);
        EXPECT_TRUE(counter.fOnMessageThread);

        for (int round = 0; round < 50; ++round)
        {
            handler.unregisterIdler(&counter);
            EXPECT_FALSE(handler.isRunning());
            handler.registerIdler(&counter, 1.0);
            // Sleeps without dispatching, so the fast timer ticks while its posted messages stay
            // queued across the rounds.
            juce::Thread::sleep(1);
        }
        handler.unregisterIdler(&counter);
        // Passes run on this thread, so none can slip in between the unregistering and this
        // reading; the dispatch below then delivers leftover ticks, which must not reach the
        // counter.
        const int stopped = counter.fCalls;
        messages->runDispatchLoopUntil(20);
        EXPECT_EQ(counter.fCalls, stopped);
    }
    // Ticks still queued for the destroyed handler are dropped.
    messages->runDispatchLoopUntil(20);
}

} // namespace
