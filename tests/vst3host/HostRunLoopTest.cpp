// The VST3 test host's run loop: what it calls, when, and what a handler
// may change while it runs (JUCE unregisters and registers its descriptors
// again from inside a handler whenever their set changes).
#define INIT_CLASS_IID // this unit defines the interface ids it uses
#include "vst3host/HostRunLoop.h"

#include "SingleThreaded.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace Steinberg;
using PevrelTest::cHostRunLoop;

namespace {

/// A handler owned by the test's stack: the count is not used.
template <typename tInterface>
class cUncounted : public tInterface
{
public:
    // Answers each query with a null pointer and kNoInterface, so a caller that ignores the result
    // still finds no stale pointer in oObject.
    tresult PLUGIN_API queryInterface(const TUID, void** oObject) override
    {
        *oObject = nullptr;
        return kNoInterface;
    }
    // The constant 1 means a release never reports a last reference, and nothing here deletes the
    // object. The handler's life is its scope's, so it must outlive any call the loop makes to it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/// Takes one byte from the descriptor it is called for and notes it; then
/// does fThen, once.
class cReader final : public cUncounted<Linux::IEventHandler>
{
public:
    // One entry a call, in call order, so a second call or a call with another handler's
    // descriptor shows up in a comparison.
    std::vector<int> fCalledFor;
    std::function<void()> fThen;
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor iFd) override
    {
        char byte = 0;
        EXPECT_EQ(::read(iFd, &byte, 1), 1);
        fCalledFor.push_back(iFd);
        // The exchange empties fThen before the action runs, so a nested or later call finds
        // nothing to do. The local copy keeps the callable alive while it runs.
        if (std::function<void()> then = std::exchange(fThen, nullptr))
            then();
    }
};

/// Counts its ticks; then does fThen, once.
class cTicker final : public cUncounted<Linux::ITimerHandler>
{
public:
    int fTicks = 0;
    std::function<void()> fThen;
    void PLUGIN_API onTimer() override
    {
        ++fTicks;
        if (std::function<void()> then = std::exchange(fThen, nullptr))
            then();
    }
};

// Owns both ends of one pipe and closes them when it goes. A copy would close the same descriptors
// a second time, so the tests build each one in place.
struct sPipe
{
    int fRead = -1;
    int fWrite = -1;
    sPipe()
    {
        int ends[2] = {-1, -1};
        // Never blocks: a handler called for an empty pipe fails its read.
        EXPECT_EQ(::pipe2(ends, O_NONBLOCK), 0);
        fRead = ends[0];
        fWrite = ends[1];
    }
    ~sPipe()
    {
        ::close(fRead);
        ::close(fWrite);
    }
    // One byte matches the one byte cReader takes: after a single call the pipe is empty and its
    // read end is no longer readable.
    void put() const { EXPECT_EQ(::write(fWrite, "x", 1), 1); }
};

/// Past the due time of a timer of iMilliseconds registered just before.
void waitPast(int iMilliseconds)
{
    // The 5 ms margin puts the wake-up beyond the due time: an interval of 250 sleeps at least 255
    // ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(iMilliseconds + 5));
}

} // namespace

TEST(HostRunLoop, RefusesWhatItCannotServeAndHandlersItDoesNotHave)
{
    PEVREL_SINGLE_THREADED("the loop calls its handlers on the test's thread");
    cHostRunLoop loop;
    cReader reader;
    cTicker ticker;
    struct sRefusalCase
    {
        const char* fWhat;
        std::function<tresult()> fCall;
    };
    // The cases share one loop and run in order. The reader's refused registration with -1 comes
    // before its unregistration, which therefore also shows that the refusal kept nothing.
    const sRefusalCase cases[] = {
        {"no event handler", [&] { return loop.registerEventHandler(nullptr, 0); }},
        {"a negative descriptor", [&] { return loop.registerEventHandler(&reader, -1); }},
        {"no timer handler", [&] { return loop.registerTimer(nullptr, 10); }},
        {"an event handler never registered", [&] { return loop.unregisterEventHandler(&reader); }},
        {"a timer never registered", [&] { return loop.unregisterTimer(&ticker); }},
    };
    for (const sRefusalCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        EXPECT_EQ(c.fCall(), kInvalidArgument);
    }
}

TEST(HostRunLoop, CallsTheHandlerForEachReadableDescriptorAndNoOther)
{
    PEVREL_SINGLE_THREADED("the loop calls its handlers on the test's thread");
    cHostRunLoop loop;
    cReader reader;
    // Registered but never written to, so a call for it would add a second entry and fail the
    // read.
    const sPipe quiet;
    const sPipe written;
    ASSERT_EQ(loop.registerEventHandler(&reader, quiet.fRead), kResultOk);
    ASSERT_EQ(loop.registerEventHandler(&reader, written.fRead), kResultOk);
    written.put();
    loop.runFor(0);
    EXPECT_EQ(reader.fCalledFor, std::vector<int>{written.fRead});
}

TEST(HostRunLoop, AHandlerUnregisteredDuringAPassLeavesEachOtherCalledOnceForItsOwnDescriptor)
{
    PEVREL_SINGLE_THREADED("the loop calls its handlers on the test's thread");
    struct sUnregisterCase
    {
        const char* fWhat;
        int fCaller;   ///< the reader that unregisters
        int fRemoved;  ///< the reader it unregisters
        bool fCalled[3];
    };
    // The expected calls follow registration order. When reader 0 removes reader 1, reader 1 has
    // not had its turn and is skipped; when reader 1 removes reader 0, reader 0 has already been
    // called. A reader that removes itself has its own call behind it.
    const sUnregisterCase cases[] = {
        {"a later one", 0, 1, {true, false, true}},
        {"an earlier one", 1, 0, {true, true, true}},
        {"itself", 1, 1, {true, true, true}},
    };
    for (const sUnregisterCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        cHostRunLoop loop;
        cReader readers[3];
        const sPipe pipes[3];
        // All three pipes hold a byte before the loop runs, so all three handlers are ready in the
        // same pass and the removal happens in the middle of it.
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_EQ(loop.registerEventHandler(&readers[i], pipes[i].fRead), kResultOk);
            pipes[i].put();
        }
        readers[c.fCaller].fThen = [&] { loop.unregisterEventHandler(&readers[c.fRemoved]); };
        loop.runFor(0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(readers[i].fCalledFor, c.fCalled[i] ? std::vector<int>{pipes[i].fRead} : std::vector<int>{})
                << "reader " << i;
    }
}

TEST(HostRunLoop, AHandlerThatRegistersItselfAgainWhileCalledIsServedOn)
{
    PEVREL_SINGLE_THREADED("the loop calls its handlers on the test's thread");
    cHostRunLoop loop;
    cReader reader;
    const sPipe pipe;
    ASSERT_EQ(loop.registerEventHandler(&reader, pipe.fRead), kResultOk);
    // Leaves the same handler and descriptor registered as before, but through a new registration
    // made while the old one is being served.
    reader.fThen = [&] {
        loop.unregisterEventHandler(&reader);
        loop.registerEventHandler(&reader, pipe.fRead);
    };
    pipe.put();
    loop.runFor(0);
    // The first byte is already taken, so only the new registration can bring the second entry. A
    // repeated call in either pass would find the pipe empty and fail its read.
    pipe.put();
    loop.runFor(0);
    EXPECT_EQ(reader.fCalledFor, (std::vector<int>{pipe.fRead, pipe.fRead}));
}

TEST(HostRunLoop, FiresATimerOnceEachIntervalUntilItIsUnregistered)
{
    PEVREL_SINGLE_THREADED("the loop calls its handlers on the test's thread");
    // Long enough that no pause of the test's own makes it due twice.
    constexpr int kInterval = 250;
    cHostRunLoop loop;
    cTicker ticker;
    ASSERT_EQ(loop.registerTimer(&ticker, kInterval), kResultOk);
    loop.runFor(0);
    EXPECT_EQ(ticker.fTicks, 0) << "before its interval";
    waitPast(kInterval);
    loop.runFor(0);
    // Runs straight after the pass that fired the timer, far inside the next 250 ms, so a second
    // tick here would mean the due time had not moved on.
    loop.runFor(0);
    EXPECT_EQ(ticker.fTicks, 1) << "once when due, then an interval on";
    waitPast(kInterval);
    loop.runFor(0);
    EXPECT_EQ(ticker.fTicks, 2);
    ASSERT_EQ(loop.unregisterTimer(&ticker), kResultOk);
    // Waits a whole interval again: a timer still held would be due by now and bring the count to
    // 3.
    waitPast(kInterval);
    loop.runFor(0);
    EXPECT_EQ(ticker.fTicks, 2) << "after its unregistration";
}

TEST(HostRunLoop, ATimerUnregisteredByAnEarlierOneInThePassIsNotFired)
{
    PEVREL_SINGLE_THREADED("the loop calls its handlers on the test's thread");
    cHostRunLoop loop;
    cTicker first;
    cTicker second;
    ASSERT_EQ(loop.registerTimer(&first, 1), kResultOk);
    ASSERT_EQ(loop.registerTimer(&second, 1), kResultOk);
    first.fThen = [&] { loop.unregisterTimer(&second); };
    // Both timers are past their 1 ms when the pass starts, so the second is kept from firing by
    // its removal alone, not by being early.
    waitPast(1);
    loop.runFor(0);
    EXPECT_EQ(first.fTicks, 1);
    EXPECT_EQ(second.fTicks, 0);
}

TEST(HostRunLoop, FiresATimerThatFallsDueWhileItRuns)
{
    PEVREL_SINGLE_THREADED("the loop calls its handlers on the test's thread");
    cHostRunLoop loop;
    cTicker ticker;
    ASSERT_EQ(loop.registerTimer(&ticker, 5), kResultOk);
    // The timer is not due when the call begins, so the loop has to notice it during its 20 ms.
    loop.runFor(20);
    // Only a lower bound: 5 ms fits into 20 ms several times, but a busy machine may delay or
    // merge ticks.
    EXPECT_GE(ticker.fTicks, 1);
}
