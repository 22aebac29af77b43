/*
 * Checks the life cycle of TakThreads::Thread, from a created thread held at its latch through
 * start, run and join, together with cancelling, self-deletion, priorities and failure reporting.
 * Most tests hand a lambda to FunctionThread, which runs it as the thread's body, and use an Event
 * to keep that body blocked while the running state is examined. Results written by a worker are
 * read after a join or a wait has shown that it finished. Tests that replace the failure handler
 * put the previous one back. Error texts, the audio thread mark and the tick count are covered
 * too.
 */
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

using namespace TakThreads;

namespace {

// A worker whose body is given by the test.
class FunctionThread : public Thread
{
public:
    explicit FunctionThread(std::function<void()> iBody) : fBody(std::move(iBody)) {}
    ~FunctionThread() override
    {
        // Owners stop and join their started workers before the derived part
        // goes away; the tests' bodies all end by themselves.
        try
        {
            // A thread that was never started does not count as running and is skipped, because
            // joining it would throw. The catch-all keeps an exception from leaving the
            // destructor, which would end the process.
            if (isRunning())
                join();
        }
        catch (...)
        {
        }
    }
    void run() override { fBody(); }

private:
    // Destroyed before the base class part, so the worker must have left run() by then.
    std::function<void()> fBody;
};

// Builds the expected text from strerror, so the tests do not depend on the system's wording. The
// layout is message, system text, then the code in square brackets.
std::string withSystemText(const char* iMessage, int iCode)
{
    return std::string(iMessage) + " : " + std::strerror(iCode) + " [" + std::to_string(iCode) + "]";
}

// Collects what the failure handler receives.
std::atomic<int> gFailures{0};
// A plain string without a lock: the worker writes it, and the tests read it after joining that
// worker.
std::string gLastFailure;
void recordFailure(const char* iMessage)
{
    gLastFailure = iMessage != nullptr ? iMessage : "<unknown>";
    gFailures.fetch_add(1);
}

// Installs recordFailure for one scope with the count and text cleared first, and restores the
// previous handler on exit so that later tests are unaffected.
class FailureHandlerScope
{
public:
    FailureHandlerScope() : fPrevious(getThreadFailureHandler())
    {
        gFailures = 0;
        gLastFailure.clear();
        setThreadFailureHandler(&recordFailure);
    }
    ~FailureHandlerScope() { setThreadFailureHandler(fPrevious); }

private:
    ThreadFailureHandler fPrevious;
};

} // namespace

TEST(TakThreadsException, CodeZeroIsExactlyTheMessage)
{
    try
    {
        throwThreadsException("Error starting thread", 0);
        // FAIL returns from the test instead of throwing, so the handler below cannot mistake it
        // for the expected exception.
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ("Error starting thread", e.what());
        EXPECT_EQ(0u, e.getErrorCode());
    }
}

TEST(TakThreadsException, NonZeroCodeAppendsSystemTextAndCode)
{
    try
    {
        throwThreadsException("Error waiting on an event", EINVAL);
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(withSystemText("Error waiting on an event", EINVAL), e.what());
        EXPECT_EQ(static_cast<uint32_t>(EINVAL), e.getErrorCode());
    }
}

TEST(TakThreadsThread, RunsOnlyAfterStartAndJoins)
{
    std::atomic<int> runs{0};
    std::atomic<pid_t> runnerTid{0};
    FunctionThread thread([&] {
        runnerTid = gettid();
        ++runs;
    });
    // The id exists before start() because the system thread is already there, waiting to be let
    // go. Further down the same id must match what gettid() reported inside run().
    EXPECT_NE(0u, thread.getThreadId());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.wait(20)); // held at the latch
    EXPECT_EQ(0, runs.load());

    thread.start();
    EXPECT_EQ(kWaitObject0, thread.join());
    EXPECT_EQ(1, runs.load());
    EXPECT_EQ(static_cast<pid_t>(thread.getThreadId()), runnerTid.load());
    EXPECT_NE(gettid(), runnerTid.load());
    EXPECT_TRUE(thread.wait(0));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(kWaitObject0, thread.join()); // joining again returns at once
}

TEST(TakThreadsThread, StartTwiceIsHarmless)
{
    std::atomic<int> runs{0};
    FunctionThread thread([&] { ++runs; });
    thread.start();
    EXPECT_NO_THROW(thread.start());
    thread.join();
    // Starting is harmless after the end as well: the body does not run again and the count stays
    // at 1.
    EXPECT_NO_THROW(thread.start());
    EXPECT_EQ(1, runs.load());
}

TEST(TakThreadsThread, WaitZeroOnRunningThreadReturnsAtOnce)
{
    Event release;
    FunctionThread thread([&] { release.wait(kInfinite); });
    thread.start();
    // The body is blocked on the event, so a zero timeout only polls and reports that the thread
    // has not ended.
    EXPECT_FALSE(thread.wait(0));
    EXPECT_TRUE(thread.isRunning());
    release.signal();
    EXPECT_TRUE(thread.wait(kInfinite));
    EXPECT_TRUE(thread.wait(0));
    EXPECT_FALSE(thread.isRunning());
}

TEST(TakThreadsThread, NeverStartedThreadNeverRuns)
{
    std::atomic<int> runs{0};
    {
        // Leaving the scope destroys a thread still held at the latch, which must neither hang nor
        // let the body run.
        FunctionThread thread([&] { ++runs; });
    }
    EXPECT_EQ(0, runs.load());
}

TEST(TakThreadsThread, KillBeforeStartCancels)
{
    std::atomic<int> runs{0};
    FunctionThread thread([&] { ++runs; });
    // Killing a held thread ends it without entering run(). A join then succeeds, where on a
    // merely held thread it would throw, and a later start fails with ESRCH.
    thread.kill();
    EXPECT_EQ(kWaitObject0, thread.join());
    EXPECT_TRUE(thread.wait(0));
    try
    {
        thread.start();
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(withSystemText("Error starting thread", ESRCH), e.what());
    }
    EXPECT_EQ(0, runs.load());
}

TEST(TakThreadsThread, RunningThreadCannotBeKilled)
{
    Event release;
    FunctionThread thread([&] { release.wait(kInfinite); });
    thread.start();
    try
    {
        // The body is still blocked on the event here, so the thread is certainly running and the
        // request is refused with ENOTSUP.
        thread.kill();
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(withSystemText("Error killing thread", ENOTSUP), e.what());
    }
    // The refused kill must leave the thread able to finish normally, so it is released and joined
    // as usual.
    release.signal();
    thread.join();
    EXPECT_NO_THROW(thread.kill()); // an ended thread is left alone
}

TEST(TakThreadsThread, WaitsThatCouldNeverEndFail)
{
    const std::string expected = withSystemText("Error waiting on thread to finish", EDEADLK);

    // Never started, so an endless wait on it could not return and is refused with EDEADLK. A
    // limited wait on a held thread simply times out with false.
    FunctionThread held([] {});
    try
    {
        held.join();
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(expected, e.what());
    }
    EXPECT_THROW(held.wait(kInfinite), Exception);

    std::string fromInside;
    FunctionThread* self = nullptr;
    FunctionThread joinsItself([&] {
        try
        {
            // A thread waiting for its own end would block for good. The exception is caught
            // inside the body, so it does not reach the failure handler, and its text is compared
            // after the outer join.
            self->join();
        }
        catch (const Exception& e)
        {
            fromInside = e.what();
        }
    });
    // Must be set before start(), since the body follows this pointer.
    self = &joinsItself;
    joinsItself.start();
    joinsItself.join();
    EXPECT_EQ(expected, fromInside);
}

TEST(TakThreadsThread, ExceptionFromRunEndsThreadAndIsReported)
{
    FailureHandlerScope handler;
    {
        FunctionThread thread([] { throw std::runtime_error("worker failed"); });
        thread.start();
        // An exception leaving run() still counts as a normal end for the joining thread; the
        // handler alone learns of it.
        EXPECT_EQ(kWaitObject0, thread.join());
    }
    EXPECT_EQ(1, gFailures.load());
    EXPECT_EQ("worker failed", gLastFailure);

    {
        // An int carries no message, so the recorded text becomes "<unknown>". The count reaches 2
        // because both workers share one handler scope.
        FunctionThread thread([] { throw 42; });
        thread.start();
        thread.join();
    }
    EXPECT_EQ(2, gFailures.load());
    EXPECT_EQ("<unknown>", gLastFailure);
}

TEST(TakThreadsThread, ExceptionWithoutHandlerEndsSilently)
{
    const ThreadFailureHandler previous = getThreadFailureHandler();
    // With no handler the exception must be swallowed and the join still succeed. The old handler
    // is put back only after the join, so the worker cannot find it installed.
    setThreadFailureHandler(nullptr);
    FunctionThread thread([] { throw std::runtime_error("nobody listens"); });
    thread.start();
    EXPECT_EQ(kWaitObject0, thread.join());
    setThreadFailureHandler(previous);
}

TEST(TakThreadsThread, DestructorJoinsStartedThread)
{
    std::atomic<bool> finished{false};
    {
        // The sleep makes it likely that the scope ends while the body is still running, so the
        // flag is true only if destruction waited for it.
        FunctionThread thread([&] {
            sleepMilliseconds(20);
            finished = true;
        });
        thread.start();
    }
    EXPECT_TRUE(finished.load());
}

namespace {
class SelfDeletingThread : public Thread
{
public:
    explicit SelfDeletingThread(Event& iDone) : fDone(iDone) {}
    void run() override
    {
        // The reference is copied to a local because the member is gone after the delete. The
        // event itself belongs to the test and outlives the thread object.
        Event& done = fDone;
        delete this;
        done.signal();
    }

private:
    Event& fDone;
};
} // namespace

TEST(TakThreadsThread, RunMayDeleteItsOwnThread)
{
    Event done;
    // Has to come from new, as run() deletes it. After start() the pointer may already dangle, so
    // the test waits on the event instead of joining.
    auto* thread = new SelfDeletingThread(done);
    thread->start();
    EXPECT_TRUE(done.wait(kInfinite));
}

TEST(TakThreadsThread, PriorityTable)
{
    struct Case
    {
        int level;
        ThreadPriority expected;
    };
    // The rows hold the edges of each band, so a shifted limit shows up: 3 is still Normal and 4
    // is AboveNormal. Levels below -10 stay Idle, but those above 13 also fall back to Idle and
    // not to TimeCritical.
    const Case cases[] = {
        {INT_MIN, ThreadPriority::Idle},      {-11, ThreadPriority::Idle},
        {-10, ThreadPriority::Idle},          {-7, ThreadPriority::Idle},
        {-6, ThreadPriority::Lowest},         {-4, ThreadPriority::Lowest},
        {-3, ThreadPriority::BelowNormal},    {-1, ThreadPriority::BelowNormal},
        {0, ThreadPriority::Normal},          {3, ThreadPriority::Normal},
        {4, ThreadPriority::AboveNormal},     {6, ThreadPriority::AboveNormal},
        {7, ThreadPriority::Highest},         {9, ThreadPriority::Highest},
        {10, ThreadPriority::TimeCritical},   {13, ThreadPriority::TimeCritical},
        {14, ThreadPriority::Idle},           {INT_MAX, ThreadPriority::Idle},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, priorityForLevel(c.level)) << "level " << c.level;
}

TEST(TakThreadsThread, SetPriorityIsBestEffort)
{
    Event release;
    FunctionThread thread([&] { release.wait(kInfinite); });
    // Raising a priority may need rights the process lacks, so the test asks only that no call
    // throws, whether the thread is held, running or ended.
    for (int level : {-10, -5, 0, 5, 10})
        EXPECT_NO_THROW(thread.setPriority(level)); // held thread
    thread.start();
    for (int level : {10, 0, -10, 3})
        EXPECT_NO_THROW(thread.setPriority(level));
    release.signal();
    thread.join();
    EXPECT_NO_THROW(thread.setPriority(0)); // ended thread
}

TEST(TakThreadsAudioThread, MarkIsPerThreadAndScoped)
{
    EXPECT_FALSE(isCurrentThreadAudioThread());
    {
        AudioThreadScope outer;
        EXPECT_TRUE(isCurrentThreadAudioThread());
        {
            AudioThreadScope inner;
            EXPECT_TRUE(isCurrentThreadAudioThread());
        }
        // Ending the inner scope must not clear the mark while the outer one is still alive.
        EXPECT_TRUE(isCurrentThreadAudioThread());

        // Starts as true, so the false expected below can only come from the worker, which does
        // not inherit the mark.
        std::atomic<bool> otherIsAudio{true};
        FunctionThread other([&] { otherIsAudio = isCurrentThreadAudioThread(); });
        other.start();
        other.join();
        EXPECT_FALSE(otherIsAudio.load());
    }
    EXPECT_FALSE(isCurrentThreadAudioThread());
}

TEST(TakThreadsTiming, TickCountAdvancesWithSleep)
{
    const uint32_t before = getTickCount();
    sleepMilliseconds(25);
    yieldThread();
    const uint32_t elapsed = getTickCount() - before; // wraps like the counter
    // Leaves one millisecond of slack below the 25 slept. There is no upper limit, because a busy
    // machine may sleep longer.
    EXPECT_GE(elapsed, 24u);
}
