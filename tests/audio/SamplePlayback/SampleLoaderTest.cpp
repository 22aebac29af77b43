/*
 * Checks the order and the limits of the sample manager's loader: which job runs next, when unload
 * requests go first, what a full queue does to a push and what is left after Stop. Where order
 * matters, work is queued while the loader is held at a gate or not yet started, and the log of
 * the recording sources is then compared with the expected events. Jobs and requests refer to
 * sources that the tests own, so a source must outlive the loader's use of it.
 */
#include "SamplePlayback/SampleManager.h"

#include "../../common/LogUtils/TraceCapture.h"
#include "AllocCounter.h"
#include "ManagerTestSupport.h"
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <thread>

using namespace SampleTest;

namespace {

using tEvents = std::vector<std::string>;

/// A started manager whose loader the test holds inside the job of source
/// "gate" (key 500, priority 4) until release().
class SampleLoader : public PevrelTest::cTraceFixture
{
protected:
    void SetUp() override
    {
        cTraceFixture::SetUp();
        fHolder.fGate = &fGate;
        fHolder.fLog = nullptr;
    }
    // The gate opens first because a failed ASSERT can leave the loader in cGate::pass, which
    // waits without a time limit. Opening it twice does no harm, as it never closes again.
    void TearDown() override
    {
        fGate.release();
        fManager.reset();
        cTraceFixture::TearDown();
    }

    // Returns once the loader is inside the holder's job, so what a test pushes next piles up
    // behind it and the order does not depend on timing. The holder writes no log line.
    void startHeld()
    {
        fManager->Start();
        cAESampleLoadJob job = fHolder.job(4, 500);
        ASSERT_TRUE(fManager->PushJobs(1, &job));
        fGate.waitUntilEntered();
    }
    void push(std::initializer_list<cAESampleLoadJob> iJobs)
    {
        ASSERT_TRUE(fManager->PushJobs(int32_t(iJobs.size()), iJobs.begin()));
    }
    /// Polls IsIdle, yielding, until the loader has nothing left.
    void waitUntilIdle()
    {
        // A full log does not mean the loader is done: sources log before RunLoadJob returns. The
        // unsigned subtraction below stays right when the tick counter wraps around.
        const uint32_t start = TakThreads::getTickCount();
        while (!fManager->IsIdle())
        {
            ASSERT_LT(TakThreads::getTickCount() - start, 20000u) << "the loader never went idle";
            TakThreads::yieldThread();
        }
    }

    cLoadLog fLog;
    cGate fGate;
    cRecordingSource fHolder{"gate", nullptr};
    std::shared_ptr<iAESampleManager> fManager = CreateSampleManager();
};

} // namespace

// A lower priority number is more urgent, and the key position carries over between sets: priority
// 1 ends at key 100, so priority 2 takes 150 before 50. Each job of a source has its own first
// block, which is how the log tells them apart.
TEST_F(SampleLoader, RunsTheMostUrgentSetFirstSweepingUpFromTheLastKey)
{
    cRecordingSource a("a", &fLog), b("b", &fLog), c("c", &fLog);
    startHeld();
    // The held job's key is 500: each set is swept from there upwards, then
    // from its start.
    push({c.job(3, 10), a.job(1, 900, 1), b.job(2, 50), a.job(1, 100, 3), b.job(2, 150, 1), a.job(1, 600, 2)});
    fGate.release();
    fLog.waitForCount(6);
    waitUntilIdle();
    EXPECT_EQ(fLog.events(), tEvents({"run a 2 @0", "run a 1 @0", "run a 3 @0",  // priority 1: 600, 900, 100
                                      "run b 1 @0", "run b 0 @0",                // priority 2: 150 (after 100), 50
                                      "run c 0 @0"}));
}

TEST_F(SampleLoader, AnUrgentJobPreemptsBetweenCallsAndTheLongJobKeepsItsProgress)
{
    cRecordingSource slow("slow", &fLog), urgent("urgent", &fLog);
    // Five blocks at one per call make five calls, with progress 0 to 4. The third waits at the
    // gate and returns 3, so the urgent job goes in between and slow resumes at 3 rather than 0.
    slow.fStep = 1;
    slow.fGate = &fGate;
    slow.fGateAt = 2;
    fManager->Start();
    push({slow.job(2, 7, 0, 5)});
    fGate.waitUntilEntered();
    // Pushed again while it runs: merges with the entry and its progress.
    push({urgent.job(1, 99), slow.job(2, 7, 0, 5)});
    fGate.release();
    fLog.waitForCount(6);
    waitUntilIdle();
    EXPECT_EQ(fLog.events(), tEvents({"run slow 0 @0", "run slow 0 @1", "run slow 0 @2", "run urgent 0 @0",
                                      "run slow 0 @3", "run slow 0 @4"}));
}

TEST_F(SampleLoader, RunsAJobPushedTwiceOnceAndDropsAJobThatThrows)
{
    setTraceEnabled(true);
    cRecordingSource a("a", &fLog), bad("bad", &fLog);
    bad.fThrows = true;
    startHeld();
    // Two of the four entries are the same job, so three runs remain. Priority 2 runs first and
    // leaves the position at key 10; the sweep of priority 3 includes that key, so a goes before
    // bad at key 5.
    push({a.job(3, 10), bad.job(3, 5, 2, 7), a.job(3, 10), a.job(2, 10)});
    fGate.release();
    fLog.waitForCount(3);
    // The source logs before it throws, so the warning is written after the third event; the log
    // count alone would be too early to look for it.
    waitUntilIdle();
    // The same job at another priority is another job; priority 3 goes on
    // from the priority-2 job's key.
    EXPECT_EQ(fLog.events(), tEvents({"run a 0 @0", "run a 0 @0", "run bad 2 @0"}));
    EXPECT_EQ(a.fRuns.load(), 2);
    bool warned = false;
    for (const std::string& line : fLines)
        warned |= line.find("Warning! Exception caught when executing load job bad 2:7 (removing job)") !=
                  std::string::npos;
    EXPECT_TRUE(warned);
}

namespace {

/// A job that notes how many unloads its watched source had when it ran.
class cUnloadWitness : public cRecordingSource
{
public:
    // fSeen stays -1 until the job runs, which is what the test polls for.
    explicit cUnloadWitness(cRecordingSource& iWatched) : cRecordingSource("witness", nullptr), fWatched(iWatched) {}
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t) override
    {
        fSeen.store(fWatched.fUnloads.load());
        return iJob.fBlockCount;
    }
    cRecordingSource& fWatched;
    std::atomic<int32_t> fSeen{-1};
};

} // namespace

TEST_F(SampleLoader, UnloadsGoFirstOnlyWhenTheirBacklogIsLarge)
{
    struct sBacklogCase
    {
        int32_t fRequests;
        int32_t fUnloadsBeforeTheJob;
    };
    // The requests are queued while the loader is held, so 40000 must fit the queue and exceed
    // half its capacity. The loader is expected to work off unloads down to that half before it
    // takes the job; 10 requests stay below it, so the job sees none.
    const sBacklogCase cases[] = {{10, 0}, {40000, 40000 - kSampleRequestQueueCapacity / 2}};
    for (const sBacklogCase& c : cases)
    {
        SCOPED_TRACE(c.fRequests);
        cGate gate;
        cRecordingSource holder("gate", nullptr), unloaded("unloaded", nullptr);
        cUnloadWitness witness(unloaded);
        holder.fGate = &gate;
        // Declared after the sources, so it is destroyed before them, while unloads may still be
        // queued.
        auto manager = CreateSampleManager();
        manager->Start();
        cAESampleLoadJob jobs[2] = {holder.job(1, 0), witness.job(1, 5)};
        ASSERT_TRUE(manager->PushJobs(1, &jobs[0]));
        gate.waitUntilEntered();
        ASSERT_TRUE(manager->PushJobs(1, &jobs[1]));
        for (int32_t i = 0; i < c.fRequests; ++i)
            ASSERT_TRUE(manager->PushRequest(unloaded, unloaded.fTicket));
        gate.release();
        const uint32_t start = TakThreads::getTickCount();
        while (witness.fSeen.load() < 0 && TakThreads::getTickCount() - start < 20000)
            TakThreads::yieldThread();
        EXPECT_EQ(witness.fSeen.load(), c.fUnloadsBeforeTheJob);
    }
}

TEST_F(SampleLoader, EachUnloadCarriesTheTicketItsRequestWasGiven)
{
    cRecordingSource a("a", &fLog), b("b", &fLog);
    // Tickets count from 1, also for requests queued before the loader runs.
    ASSERT_TRUE(fManager->PushRequest(a, a.fTicket));
    EXPECT_EQ(a.fTicket.load(), 1u);
    ASSERT_TRUE(fManager->PushRequest(b, b.fTicket));
    ASSERT_TRUE(fManager->PushRequest(a, a.fTicket));
    EXPECT_EQ(a.fTicket.load(), 3u);
    EXPECT_EQ(b.fTicket.load(), 2u);
    // One counter serves both sources, which gives a the tickets 1 and 3 and b the ticket 2. When
    // ticket 1 comes up, a already holds 3, so that unload is out of date.
    fManager->Start();
    fLog.waitForCount(3);
    EXPECT_EQ(fLog.events(), tEvents({"unload a 1", "unload b 2", "unload a 3"}));
    // Only a's latest ticket unloads it.
    EXPECT_EQ(a.fLatestUnloads.load(), 1);
    EXPECT_EQ(b.fLatestUnloads.load(), 1);

    fManager->Stop();
    EXPECT_FALSE(fManager->PushRequest(a, a.fTicket));
    EXPECT_EQ(a.fTicket.load(), 3u);
}

TEST_F(SampleLoader, AFullRequestQueueRefusesAndLeavesTheTicket)
{
    cRecordingSource a("a", nullptr), b("b", nullptr);
    // No loader runs yet, so nothing drains the queue and it fills exactly. A refused source keeps
    // its old ticket; b never had one and stays at 0.
    for (int32_t i = 0; i < kSampleRequestQueueCapacity; ++i)
        ASSERT_TRUE(fManager->PushRequest(a, a.fTicket));
    const uint32_t last = a.fTicket.load();
    EXPECT_FALSE(fManager->PushRequest(a, a.fTicket));
    EXPECT_FALSE(fManager->PushRequest(b, b.fTicket));
    EXPECT_EQ(a.fTicket.load(), last);
    EXPECT_EQ(b.fTicket.load(), 0u);
    fManager->Start();
    fManager->Stop();
}

TEST_F(SampleLoader, HandlesUnloadRequestsWithoutAnyJobToWakeIt)
{
    cRecordingSource a("a", &fLog);
    fManager->Start();
    push({a.job(1, 1)});
    waitUntilIdle();  // the loader goes to sleep
    // Requests never signal the loader: it finds this one at its next wake.
    ASSERT_TRUE(fManager->PushRequest(a, a.fTicket));
    // No job follows the request, so the second event arrives only if the loader wakes by itself.
    fLog.waitForCount(2);
    EXPECT_EQ(fLog.events(), tEvents({"run a 0 @0", "unload a 1"}));
}

TEST_F(SampleLoader, AnUnloadThatThrowsIsTracedAndTheLoaderGoesOn)
{
    cRecordingSource bad("bad", &fLog), a("a", &fLog);
    bad.fThrows = true;
    ASSERT_TRUE(fManager->PushRequest(bad, bad.fTicket));
    fManager->Start();
    fLog.waitForCount(1);
    push({a.job(1, 1)});
    // The loader can run a only after it has dealt with the exception, so the trace line exists by
    // the second event.
    fLog.waitForCount(2);
    EXPECT_EQ(fLog.events(), tEvents({"unload bad 1", "run a 0 @0"}));
    // Written with verbose tracing off too.
    bool traced = false;
    for (const std::string& line : fLines)
        traced |= line.find("scAESampleManager::run unknown exception") != std::string::npos;
    EXPECT_TRUE(traced);
}

TEST_F(SampleLoader, StopDropsQueuedWorkAndEndsTheLoaderForGood)
{
    cRecordingSource a("a", &fLog), probe("probe", nullptr);
    startHeld();
    push({a.job(1, 1), a.job(2, 2)});
    ASSERT_TRUE(fManager->PushRequest(a, a.fTicket));
    // Stop gets its own thread because the loader is still at the gate, which this thread has to
    // open later. Opening it before the queues are dropped could let a's jobs run.
    std::thread stopper([&] { fManager->Stop(); });
    // Stop drops the queues before it sets the flag that refuses requests.
    while (fManager->PushRequest(probe, probe.fTicket))
        TakThreads::yieldThread();
    fGate.release();
    stopper.join();
    EXPECT_EQ(fLog.events(), tEvents{});
    EXPECT_EQ(fHolder.fRuns.load(), 1);

    cAESampleLoadJob job = a.job(1, 1);
    EXPECT_TRUE(fManager->PushJobs(1, &job));  // accepted and dropped, as after any stop
    fManager->Start();                          // no second run
    fManager->Stop();
    EXPECT_EQ(fLog.events(), tEvents{});
    EXPECT_EQ(probe.fUnloads.load(), 0);
}

TEST_F(SampleLoader, IsIdleOnlyWithNothingQueuedWaitingOrRunning)
{
    cRecordingSource a("a", &fLog);
    EXPECT_TRUE(fManager->IsIdle());
    push({a.job(1, 1)});
    EXPECT_FALSE(fManager->IsIdle());  // queued, no loader yet
    // The jobs of a and the holder may run in either order; only a logs, so the events are the
    // same.
    startHeld();
    EXPECT_FALSE(fManager->IsIdle());  // running
    fGate.release();
    fLog.waitForCount(1);
    waitUntilIdle();
    EXPECT_EQ(fLog.events(), tEvents({"run a 0 @0"}));
}

TEST_F(SampleLoader, NeverWaitsForALoaderThatIsNotRunning)
{
    cRecordingSource a("a", nullptr);
    std::vector<cAESampleLoadJob> jobs;
    // The jobs share key and priority but differ in their first block, so no two merge and the run
    // count equals the jobs accepted.
    for (int32_t i = 0; i < kSampleJobQueueCapacity + 1; ++i)
        jobs.push_back(a.job(2, 1, i));
    EXPECT_FALSE(fManager->PushJobs(0, jobs.data()));
    EXPECT_TRUE(fManager->PushJobs(kSampleJobQueueCapacity, jobs.data(), ePushWait::kNever));
    struct sFullCase
    {
        const char* fWhat;
        ePushWait fWait;
        bool fAudioThread;
    };
    const sFullCase cases[] = {
        {"never-wait push", ePushWait::kNever, false},
        {"waiting push before Start", ePushWait::kUntilQueued, false},
        {"audio thread", ePushWait::kUntilQueued, true},
    };
    for (const sFullCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        bool pushed = true;
        // The audio scope is created inside the thread it is meant to mark. A push that waited
        // here would hang join(), since no loader makes room.
        std::thread producer([&] {
            std::unique_ptr<TakThreads::AudioThreadScope> audio;
            if (c.fAudioThread)
                audio = std::make_unique<TakThreads::AudioThreadScope>();
            pushed = fManager->PushJobs(1, &jobs.back(), c.fWait);
        });
        producer.join();
        EXPECT_FALSE(pushed);
    }
    fManager->Start();
    waitUntilIdle();
    EXPECT_EQ(a.fRuns.load(), kSampleJobQueueCapacity);
}

TEST_F(SampleLoader, TheAudioThreadNeverWaitsForAHeldLoaderButOthersDo)
{
    cRecordingSource a("a", nullptr);
    startHeld();
    std::vector<cAESampleLoadJob> jobs;
    for (int32_t i = 0; i < kSampleJobQueueCapacity + 2; ++i)
        jobs.push_back(a.job(2, 1, i));
    ASSERT_TRUE(fManager->PushJobs(kSampleJobQueueCapacity, jobs.data()));
    bool audioPushed = true;
    std::thread audio([&] {
        TakThreads::AudioThreadScope scope;
        audioPushed = fManager->PushJobs(1, &jobs[size_t(kSampleJobQueueCapacity)]);
    });
    audio.join();  // returns while the loader is still held
    EXPECT_FALSE(audioPushed);
    bool otherPushed = false;
    // Whether this push meets the full queue or the gate opens first, it must succeed. The runs
    // then come to the capacity plus this one; the refused audio job is not among them.
    std::thread other([&] { otherPushed = fManager->PushJobs(1, &jobs[size_t(kSampleJobQueueCapacity) + 1]); });
    fGate.release();
    other.join();
    EXPECT_TRUE(otherPushed);
    waitUntilIdle();
    EXPECT_EQ(a.fRuns.load(), kSampleJobQueueCapacity + 1);
}

TEST_F(SampleLoader, PushesAllocateNothing)
{
    cRecordingSource a("a", nullptr);
    cAESampleLoadJob jobs[4] = {a.job(1, 1), a.job(2, 2), a.job(3, 3), a.job(4, 4)};
    fManager->PushJobs(4, jobs);  // warm-up
    // The manager is not started, so no loader works during the count.
    PevrelTest::AllocationScope scope;
    fManager->PushJobs(4, jobs);
    fManager->PushJobs(1, jobs, ePushWait::kNever);
    fManager->PushRequest(a, a.fTicket);
    fManager->RequestYield();
    EXPECT_EQ(scope.count(), 0u);
}
