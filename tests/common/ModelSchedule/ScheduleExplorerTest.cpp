// The schedule explorer on small programs of its own: it finds what only
// some orders of steps show, reports livelocks and waits where none may be,
// its reduced search ends with the same outcomes as running every
// interleaving, in far fewer runs, its watches look between steps without
// adding any, a failed run leaves nothing behind that a later search meets,
// and a run that stalls ends the process saying where it stands.
#include "Model/ReadWriteLock.h"
#include "ScheduleCheck/Explorer.h"
#include "StoreScenario.h"
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace ScheduleCheck;

namespace {

using tCell = cCheckedAtomic<int>;

/// A step of a small program on two cells.
enum eOp
{
    kLoad,
    kStore,
    kAdd,
    kSwapIfZero,
    kWaitNonZero, // reads until the cell is not 0, waiting in between
    kLock,        // swaps the cell from 0 to 1, waiting while it is not 0
    kExchange,
    kFence
};
struct sOp
{
    eOp fOp;
    int fCell;
    int fValue;
    /// A load's, store's, add's, exchange's or fence's.
    std::memory_order fOrder = std::memory_order_seq_cst;
};
/// A step list per thread.
using tProgram = std::vector<std::vector<sOp>>;

/// Cells a program may use; it shows the first two, and a third it uses.
constexpr int kCells = 3;

/// The outcomes of iProgram in the runs of a search: the cells at the end,
/// then what each thread read ("1/1 [0] [0,y]": a swap reads y or n).
std::set<std::string> outcomesOf(const tProgram& iProgram, eSearch iSearch, eMemory iMemory, int64_t& oRuns)
{
    int shown = 2;
    for (const std::vector<sOp>& thread : iProgram)
        for (const sOp& op : thread)
            shown = std::max(shown, op.fOp == kFence ? 0 : op.fCell + 1);
    std::set<std::string> outcomes;
    const sExploreResult result = explore(
        [&](cRun& ioRun) {
            tCell cells[kCells] = {0, 0, 0};
            std::vector<std::vector<std::string>> seen(iProgram.size());
            for (size_t t = 0; t < iProgram.size(); ++t)
                ioRun.thread("t" + std::to_string(t), [&, t] {
                    for (const sOp& op : iProgram[t])
                        switch (op.fOp)
                        {
                            case kLoad: seen[t].push_back(std::to_string(cells[op.fCell].load(op.fOrder))); break;
                            case kStore: cells[op.fCell].store(op.fValue, op.fOrder); break;
                            case kAdd: cells[op.fCell].fetch_add(op.fValue, op.fOrder); break;
                            case kSwapIfZero:
                            {
                                int zero = 0;
                                const bool swapped = cells[op.fCell].compare_exchange_strong(zero, op.fValue);
                                seen[t].push_back(swapped ? "y" : "n");
                                break;
                            }
                            case kWaitNonZero:
                                while (cells[op.fCell].load() == 0)
                                    spinWait();
                                break;
                            case kLock:
                                for (int zero = 0; !cells[op.fCell].compare_exchange_strong(zero, 1); zero = 0)
                                    spinWait();
                                break;
                            case kExchange: cells[op.fCell].exchange(op.fValue, op.fOrder); break;
                            case kFence: fence(op.fOrder); break;
                        }
                });
            ioRun.go();
            std::string outcome = std::to_string(cells[0].load());
            for (int c = 1; c < shown; ++c)
                outcome += "/" + std::to_string(cells[c].load());
            for (const std::vector<std::string>& values : seen)
            {
                outcome += " [";
                for (size_t k = 0; k < values.size(); ++k)
                    outcome += (k == 0 ? "" : ",") + values[k];
                outcome += "]";
            }
            outcomes.insert(outcome);
        },
        {iSearch, iMemory});
    EXPECT_TRUE(result.passed() && result.fComplete) << result.describe();
    oRuns = result.fRuns;
    return outcomes;
}

struct sProgramCase
{
    const char* fName;
    tProgram fThreads;
};

/// The outcomes of every order of iProgram in iMemory, which its reduced
/// search ends with as well, in fewer runs (it says how many of how many).
std::set<std::string> everyOutcomeAsReduced(const sProgramCase& iProgram, eMemory iMemory, int64_t& oEveryRuns)
{
    int64_t reducedRuns = 0;
    const std::set<std::string> reduced = outcomesOf(iProgram.fThreads, eSearch::kReduced, iMemory, reducedRuns);
    const std::set<std::string> every = outcomesOf(iProgram.fThreads, eSearch::kEveryOrder, iMemory, oEveryRuns);
    EXPECT_EQ(reduced, every);
    EXPECT_LT(reducedRuns, oEveryRuns);
    std::printf("    %s: %lld of %lld orders run\n", iProgram.fName, static_cast<long long>(reducedRuns),
                static_cast<long long>(oEveryRuns));
    return every;
}

} // namespace

TEST(ScheduleExplorer, FindsALostUpdateThatOnlySomeOrdersShow)
{
    const sExploreResult result = explore([](cRun& ioRun) {
        tCell count{0};
        for (const char* name : {"a", "b"})
            ioRun.thread(name, [&] { count.store(count.load() + 1); });
        ioRun.go();
        ioRun.check(count.load() == 2, "count " + std::to_string(count.load()));
    });
    EXPECT_FALSE(result.passed());
    EXPECT_NE(result.fFailure.find("count 1"), std::string::npos) << result.fFailure;
    // The failing run's steps, with where each ran.
    EXPECT_NE(result.fFailure.find("ScheduleExplorerTest.cpp:"), std::string::npos) << result.fFailure;
}

TEST(ScheduleExplorer, ACompareExchangeLoopPassesInEveryOrder)
{
    const sExploreResult result = explore([](cRun& ioRun) {
        tCell count{0};
        for (const char* name : {"a", "b", "c"})
            ioRun.thread(name, [&] {
                int seen = count.load();
                while (!count.compare_exchange_strong(seen, seen + 1))
                {
                }
            });
        ioRun.go();
        ioRun.check(count.load() == 3, "count " + std::to_string(count.load()));
    });
    EXPECT_TRUE(result.passed()) << result.describe();
    EXPECT_TRUE(result.fComplete);
    EXPECT_GT(result.fRuns, 1);
}

TEST(ScheduleExplorer, StepsOnDifferentLocationsRunInOneOrderOnly)
{
    auto scenario = [](cRun& ioRun) {
        tCell x{0};
        tCell y{0};
        ioRun.thread("a", [&] {
            for (int i = 0; i < 3; ++i)
                x.store(i);
        });
        ioRun.thread("b", [&] {
            for (int i = 0; i < 3; ++i)
                y.store(i);
        });
        ioRun.go();
    };
    const sExploreResult reduced = explore(scenario);
    const sExploreResult every = explore(scenario, {eSearch::kEveryOrder});
    EXPECT_TRUE(reduced.passed() && reduced.fComplete);
    EXPECT_EQ(reduced.fRuns, 1);
    // Four steps each (the start and three stores): 8 choose 4 orders.
    EXPECT_EQ(every.fRuns, 70);
}

// Each thread makes a cell of its own, steps on it and destroys it: the
// allocator may give the second one the first one's address, yet they are
// two locations, and the steps of the two threads run in one order only.
TEST(ScheduleExplorer, AnObjectMadeWhereAnotherWasDestroyedIsAnotherLocation)
{
    // A size of its own, so the allocator's freed block of that size is the
    // first thread's.
    struct sCellAlone
    {
        tCell fCell{0};
        char fPadding[600] = {};
    };
    const sExploreResult result = explore([](cRun& ioRun) {
        for (const char* name : {"a", "b"})
            ioRun.thread(name, [] {
                auto alone = std::make_unique<sCellAlone>();
                alone->fCell.store(1);
                alone->fCell.fetch_add(1);
            });
        ioRun.go();
    });
    EXPECT_TRUE(result.passed() && result.fComplete) << result.describe();
    EXPECT_EQ(result.fRuns, 1);
}

// Small programs of reads, writes and updates on two locations: the outcomes
// (the final values and every value read) of the reduced search are those of
// every interleaving.
TEST(ScheduleExplorer, TheReducedSearchEndsWithEveryOutcomeOfEveryOrder)
{
    const sProgramCase cases[] = {
        {"message passing", {{{kStore, 0, 1}, {kStore, 1, 1}}, {{kLoad, 1, 0}, {kLoad, 0, 0}}}},
        {"store buffering", {{{kStore, 0, 1}, {kLoad, 1, 0}}, {{kStore, 1, 1}, {kLoad, 0, 0}}}},
        {"three writers, one reader",
         {{{kStore, 0, 1}}, {{kStore, 0, 2}, {kLoad, 1, 0}}, {{kAdd, 1, 5}, {kLoad, 0, 0}, {kStore, 0, 3}}}},
        {"claims", {{{kSwapIfZero, 0, 1}, {kLoad, 0, 0}}, {{kSwapIfZero, 0, 2}, {kStore, 1, 7}}, {{kLoad, 1, 0}}}},
        {"counters", {{{kAdd, 0, 1}, {kAdd, 1, 1}}, {{kAdd, 1, 2}, {kLoad, 0, 0}}, {{kLoad, 1, 0}, {kAdd, 0, 4}}}},
        // Waits: a thread goes on only once its cell is no longer 0.
        {"waits", {{{kWaitNonZero, 0, 0}, {kStore, 1, 4}}, {{kStore, 0, 2}, {kWaitNonZero, 1, 0}}, {{kAdd, 0, 1}}}},
        {"spin lock",
         {{{kLock, 0, 0}, {kAdd, 1, 1}, {kStore, 0, 0}},
          {{kLock, 0, 0}, {kLoad, 1, 0}, {kStore, 0, 0}},
          {{kLoad, 1, 0}, {kAdd, 1, 10}}}},
    };
    for (const sProgramCase& program : cases)
    {
        SCOPED_TRACE(program.fName);
        int64_t everyRuns = 0;
        const std::set<std::string> every = everyOutcomeAsReduced(program, eMemory::kSequential, everyRuns);
        // Every step sequentially consistent: store buffers change no outcome.
        int64_t bufferedRuns = 0;
        const std::set<std::string> buffered =
            outcomesOf(program.fThreads, eSearch::kReduced, eMemory::kStoreBuffers, bufferedRuns);
        EXPECT_EQ(buffered, every);
        std::string ofEvery;
        if (everyRuns < 1'500)
        {
            int64_t everyBufferedRuns = 0;
            EXPECT_EQ(outcomesOf(program.fThreads, eSearch::kEveryOrder, eMemory::kStoreBuffers, everyBufferedRuns),
                      every);
            ofEvery = " of " + std::to_string(everyBufferedRuns);
        }
        std::printf("    %s with store buffers: %lld%s orders run\n", program.fName,
                    static_cast<long long>(bufferedRuns), ofEvery.c_str());
    }
}

// Relaxed and release stores in the mode with store buffers, where a thread
// reads its own store back from its buffer until it lands: a read and the
// landing of the store it reads commute, but only once the store landed may
// another thread's store of the cell come between them, and its value be
// the one read. The reduced search ends with every outcome of every order.
TEST(ScheduleExplorer, WithStoreBuffersTheReducedSearchEndsWithEveryOutcomeOfEveryOrder)
{
    constexpr auto kRelaxed = std::memory_order_relaxed;
    constexpr auto kRelease = std::memory_order_release;
    constexpr auto kAcquire = std::memory_order_acquire;
    const sProgramCase cases[] = {
        {"a thread reads back its store, which another one's may follow",
         {{{kStore, 1, 1, kRelaxed}, {kLoad, 1, 0, kAcquire}},
          {{kStore, 1, 2, kRelease}, {kStore, 0, 3, kRelease}, {kStore, 0, 4, kRelaxed}}}},
        {"a thread reads back its store, which two others' may follow",
         {{{kStore, 1, 1, kRelaxed}, {kLoad, 1, 0, kRelaxed}}, {{kStore, 1, 2, kRelease}}, {{kStore, 1, 3, kRelaxed}}}},
    };
    for (const sProgramCase& program : cases)
    {
        SCOPED_TRACE(program.fName);
        int64_t everyRuns = 0;
        everyOutcomeAsReduced(program, eMemory::kStoreBuffers, everyRuns);
    }
}

// Thread a stores and ends, thread b begins and stores. Whether a ended
// before b began, judged by step numbers, is an accident of the order the
// reduced search runs of those it counts as one: when they touch cells of
// their own, it runs one order (a, then b), where every interleaving also
// has b begin first. Judged by moments, every order of both searches says
// the same: they overlap, unless b waits for a's store.
TEST(ScheduleExplorer, WhatEndedBeforeWhatBeganIsTheSameInEveryOrderByMoments)
{
    struct sToyCase
    {
        const char* fName;
        bool fShared;   // b's cell is a's
        bool fWaits;    // b begins once it has read a's store
        size_t fStepOutcomesOfEveryOrder;
        const char* fMomentOutcome;
    };
    const sToyCase cases[] = {{"cells of their own", false, false, 2, "overlapping"},
                              {"one cell", true, false, 2, "overlapping"},
                              {"b waits for a", true, true, 1, "a, then b"}};
    for (const sToyCase& toy : cases)
    {
        SCOPED_TRACE(toy.fName);
        auto outcomesOf = [&](eSearch iSearch) {
            std::set<std::string> bySteps;
            std::set<std::string> byMoments;
            const sExploreResult result = explore(
                [&](cRun& ioRun) {
                    tCell cells[2] = {0, 0};
                    tCell& bCell = cells[toy.fShared ? 0 : 1];
                    int64_t aEnd = 0;
                    int64_t bBegin = 0;
                    cMoment aEndMoment;
                    cMoment bBeginMoment;
                    ioRun.thread("a", [&] {
                        cells[0].store(1);
                        aEnd = stepOfRun();
                        aEndMoment = thisMoment();
                    });
                    ioRun.thread("b", [&] {
                        while (toy.fWaits && bCell.load() == 0)
                            spinWait();
                        bBegin = stepOfRun();
                        bBeginMoment = thisMoment();
                        bCell.store(2);
                    });
                    ioRun.go();
                    bySteps.insert(aEnd <= bBegin ? "a, then b" : "overlapping");
                    byMoments.insert(aEndMoment.before(bBeginMoment) ? "a, then b" : "overlapping");
                },
                {iSearch});
            EXPECT_TRUE(result.passed() && result.fComplete) << result.describe();
            return std::pair(bySteps, byMoments);
        };
        const auto [reducedBySteps, reducedByMoments] = outcomesOf(eSearch::kReduced);
        const auto [everyBySteps, everyByMoments] = outcomesOf(eSearch::kEveryOrder);
        EXPECT_EQ(everyBySteps.size(), toy.fStepOutcomesOfEveryOrder);
        EXPECT_EQ(reducedByMoments, std::set<std::string>{toy.fMomentOutcome});
        EXPECT_EQ(everyByMoments, std::set<std::string>{toy.fMomentOutcome});
        if (!toy.fShared)
        {
            EXPECT_EQ(reducedBySteps.size(), 1u);
        }
    }
}

// A writer fills a plain field and raises a flag; a reader waits for the
// flag and reads the field. The reader's read is ordered after the write
// only when it acquires what the writer's flag released (directly, or
// through a third thread's read-modify-write of the flag in between); else
// the two accesses are a race, whichever order the run has them in, and the
// run fails with both source lines; with store buffers too, where the flag's
// store releases once it lands.
TEST(ScheduleExplorer, PlainAccessesThatNoSynchronisationOrdersAreARace)
{
    constexpr auto kRelaxed = std::memory_order_relaxed;
    constexpr auto kRelease = std::memory_order_release;
    constexpr auto kAcquire = std::memory_order_acquire;
    enum eThird
    {
        kNone,
        kAdds,   // a third thread adds to the flag (a read-modify-write)
        kStores  // a third thread stores to the flag
    };
    struct sRaceCase
    {
        const char* fName;
        std::memory_order fRaise;
        std::memory_order fWait;
        bool fFillAfterRaise;
        eThird fThird;
        bool fRace;
    };
    const sRaceCase cases[] = {
        {"release, then acquire", kRelease, kAcquire, false, kNone, false},
        {"a relaxed raise", kRelaxed, kAcquire, false, kNone, true},
        {"a relaxed wait", kRelease, kRelaxed, false, kNone, true},
        {"the field filled after the raise", kRelease, kAcquire, true, kNone, true},
        {"a relaxed add between", kRelease, kAcquire, false, kAdds, false},
        {"a relaxed store between", kRelease, kAcquire, false, kStores, true},
    };
    for (const eMemory memory : {eMemory::kSequential, eMemory::kStoreBuffers})
        for (const sRaceCase& test : cases)
        {
            SCOPED_TRACE(std::string(test.fName) + (memory == eMemory::kStoreBuffers ? ", with store buffers" : ""));
            sExploreOptions options;
            options.fMemory = memory;
            const sExploreResult result = explore(
                [&](cRun& ioRun) {
                    cCheckedPlain<int> field(0);
                    tCell flag{0};
                    const int raised = test.fThird == kNone ? 1 : 2;
                    ioRun.thread("writer", [&] {
                        if (!test.fFillAfterRaise)
                            field.write() = 7;
                        flag.store(1, test.fRaise);
                        if (test.fFillAfterRaise)
                            field.write() = 7;
                    });
                    if (test.fThird != kNone)
                        ioRun.thread("third", [&] {
                            while (flag.load(kRelaxed) == 0)
                                spinWait();
                            if (test.fThird == kAdds)
                                flag.fetch_add(1, kRelaxed);
                            else
                                flag.store(2, kRelaxed);
                        });
                    ioRun.thread("reader", [&] {
                        while (flag.load(test.fWait) != raised)
                            spinWait();
                        field.read();
                    });
                    ioRun.go();
                },
                options);
            EXPECT_TRUE(result.fComplete || test.fRace) << result.describe();
            if (!test.fRace)
            {
                EXPECT_TRUE(result.passed()) << result.describe();
                continue;
            }
            EXPECT_NE(
                result.fFailure.find("a race on a plain field: thread writer writes it at ScheduleExplorerTest.cpp:"),
                std::string::npos)
                << result.describe();
            EXPECT_NE(result.fFailure.find("thread reader reads it at ScheduleExplorerTest.cpp:"), std::string::npos)
                << result.describe();
        }
}

TEST(ScheduleExplorer, ALivelockAndAWaitWhereNoneMayBeFailTheRun)
{
    const sExploreResult livelock = explore([](cRun& ioRun) {
        tCell flag{0};
        ioRun.thread("waiter", [&] {
            while (flag.load() == 0)
                spinWait();
        });
        ioRun.go();
    });
    EXPECT_NE(livelock.fFailure.find("every thread waits"), std::string::npos) << livelock.describe();

    const sExploreResult audioWaits = explore([](cRun& ioRun) {
        tCell flag{0};
        ioRun.thread("audio", [&] {
            while (flag.load() == 0)
                spinWait();
        }, true);
        ioRun.thread("setter", [&] { flag.store(1); });
        ioRun.go();
    });
    EXPECT_NE(audioWaits.fFailure.find("thread audio, which must not wait, waits at ScheduleExplorerTest.cpp:"),
              std::string::npos)
        << audioWaits.describe();

    // The same wait on a thread that may wait ends once the setter has run.
    const sExploreResult waits = explore([](cRun& ioRun) {
        tCell flag{0};
        ioRun.thread("waiter", [&] {
            while (flag.load() == 0)
                spinWait();
        });
        ioRun.thread("setter", [&] { flag.store(1); });
        ioRun.go();
    });
    EXPECT_TRUE(waits.passed() && waits.fComplete) << waits.describe();

    // A thread ends holding a lock that the scenario then takes: no step can
    // let it go, and the scenario's wait fails the run where it stands.
    const sExploreResult leftHeld = explore([](cRun& ioRun) {
        Model::cReadWriteLock lock;
        ioRun.thread("writer", [&] { lock.enterWrite(); });
        ioRun.go();
        lock.enterRead();
    });
    EXPECT_NE(leftHeld.fFailure.find("the scenario waits at ReadWriteLock.cpp:"), std::string::npos)
        << leftHeld.describe();
    EXPECT_NE(leftHeld.fFailure.find("outside the run's threads"), std::string::npos) << leftHeld.describe();
}

// A failed run stops its scenario and threads for good where they stand,
// with what they hold: the lock of the list of every store (a store closing
// when the run fails), a row's claimed version (a set under way), stores the
// scenario never let go of. A later search meets none of it: a script that
// sets an object in every store of the process passes after each such
// failure as before any (a lock or a version still held would hold it up
// for good, a store left would be counted and set), and each failure names
// its own cause and steps.
TEST(ScheduleExplorer, AFailedRunLeavesNothingThatALaterSearchMeets)
{
    using namespace StoreScenario;
    const auto everyStore = [](cRun& ioRun) {
        std::shared_ptr<cStore> stores[2] = {makeStore(), makeStore()};
        for (const std::shared_ptr<cStore>& store : stores)
            store->create("X", kTypeFloat);
        const int32_t x = stores[0]->nameToId("X");
        ioRun.thread("script", [&] { stores[0]->setFloatInAllStores(x, 1.0f); });
        ioRun.go();
        for (const std::shared_ptr<cStore>& store : stores)
        {
            const float counted = store->getFloat(store->nameToId("InstanceCount"));
            ioRun.check(store->getStoreCount() == 2 && counted == 2.0f,
                        "a store counts " + number(counted) + " stores of " + std::to_string(store->getStoreCount()));
            ioRun.check(store->getFloat(x) == 1.0f, "a store reads " + number(store->getFloat(x)));
        }
    };
    const sExploreResult before = explore(everyStore);
    ASSERT_TRUE(before.passed() && before.fComplete) << before.describe();

    enum eStop
    {
        kAfterGo,
        kInASet,
        kClosing
    };
    struct sFailureCase
    {
        const char* fName;
        eStop fStop;
        const char* fCause;
    };
    const sFailureCase cases[] = {
        {"the scenario stops with its stores", kAfterGo, "the scenario fails after go()"},
        {"a thread stops in a set, its version claimed", kInASet, "a set wrote"},
        {"a thread stops closing a store, the list of every store locked", kClosing, "a store closed"}};
    for (const sFailureCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        const sExploreResult failed = explore([&test](cRun& ioRun) {
            std::shared_ptr<cStore> kept = makeStore();
            std::shared_ptr<cStore> closing = makeStore(8, eStoreLife::kClosesInTheRun);
            const int32_t x = kept->create("X", kTypeFloat);
            closing->create("X", kTypeFloat);
            bool setting = false;
            ioRun.watch([&ioRun, &test, &setting, kept](eWatchPoint) {
                if (test.fStop == kInASet)
                    ioRun.check(!setting, test.fCause);
                if (test.fStop == kClosing)
                    ioRun.check(kept->getStoreCount() == 2, test.fCause);
            });
            if (test.fStop == kInASet)
                ioRun.thread("setter", [&] {
                    setting = true;
                    kept->setFloat(x, 2.0f);
                });
            if (test.fStop == kClosing)
                ioRun.thread("closing", [&] { closing.reset(); });
            ioRun.go();
            ioRun.check(test.fStop != kAfterGo, test.fCause);
        });
        EXPECT_NE(failed.fFailure.find(test.fCause), std::string::npos) << failed.describe();
        if (test.fStop != kAfterGo)
        {
            EXPECT_NE(failed.fFailure.find("steps of the failing run"), std::string::npos) << failed.describe();
            EXPECT_NE(failed.fFailure.find("Store.cpp:"), std::string::npos) << failed.describe();
        }
        const sExploreResult after = explore(everyStore);
        EXPECT_TRUE(after.passed() && after.fComplete) << after.describe();
        EXPECT_EQ(after.fRuns, before.fRuns);
    }
}

// A thread that blocks on a lock of the system's blocks the one system
// thread that runs every thread of the run, where the explorer cannot see:
// the process ends, saying where the run stands, with its steps and that
// thread's stack.
TEST(ScheduleExplorerDeathTest, ARunThatStallsEndsTheProcessSayingWhereItStands)
{
    sExploreOptions options;
    options.fStallSeconds = 1;
    const auto stalls = [&options] {
        explore(
            [](cRun& ioRun) {
                tCell cell{0};
                std::promise<void> never;
                ioRun.thread("blocked", [&] {
                    cell.store(1);
                    never.get_future().wait();
                });
                ioRun.go();
            },
            options);
    };
    EXPECT_DEATH(stalls(), "run 1 did not end in 1 s. It stands in thread blocked, after its step at "
                           "ScheduleExplorerTest.cpp:[0-9]+ \\(step 1 of the run\\).*"
                           "That system thread's stack");
}

// Small programs in the mode with store buffers: store buffering (each
// thread raises its flag, then reads the other's), a write after a fence
// against two later writes, message passing, two writers of both cells in
// crossed orders (also fenced), R and S, a fence that reaches a third
// thread's write through a release and an acquire, and a thread's loads and
// add of a cell after its own stores to it, which still wait in its buffer.
// Each case has one outcome that no interleaving shows; C++ allows it or
// forbids it by the orders the steps name, and a neighbour case differs by
// the one fence or order that decides. The explorer finds every outcome of
// the interleavings and that one exactly when C++ allows it, in its reduced
// search as in every order (of two threads); sequentially consistent, never.
TEST(ScheduleExplorer, WithStoreBuffersThreadsSeeWhatTheirOrdersAllowAndNoMore)
{
    constexpr auto kRelaxed = std::memory_order_relaxed;
    constexpr auto kRelease = std::memory_order_release;
    constexpr auto kAcquire = std::memory_order_acquire;
    constexpr auto kSequential = std::memory_order_seq_cst;
    struct sLitmusCase
    {
        const char* fName;
        tProgram fThreads;
        /// The outcome of no interleaving (outcomesOf's).
        const char* fWeak;
        bool fAllowed;
    };
    const auto storeBuffering = [](const char* iName, std::memory_order iStore, bool iFence0, bool iFence1,
                                   std::memory_order iLoad, bool iAllowed, eOp iWrite = kStore) {
        sLitmusCase test{iName, {{}, {}}, "1/1 [0] [0]", iAllowed};
        for (int t = 0; t < 2; ++t)
        {
            test.fThreads[t].push_back({iWrite, t, 1, iStore});
            if (t == 0 ? iFence0 : iFence1)
                test.fThreads[t].push_back({kFence, 0, 0, kSequential});
            test.fThreads[t].push_back({kLoad, 1 - t, 0, iLoad});
        }
        return test;
    };
    const auto fencedWrite = [](const char* iName, std::memory_order iFirst, bool iFence, std::memory_order iLater,
                                bool iAllowed) {
        std::vector<sOp> first = {{kStore, 0, 1, iFirst}, {kLoad, 1, 0, kSequential}};
        if (iFence)
            first.insert(first.begin() + 1, {kFence, 0, 0, kSequential});
        return sLitmusCase{iName, {first, {{kStore, 1, 1, kSequential}, {kStore, 0, 2, iLater}}}, "1/1 [0] []",
                           iAllowed};
    };
    // Two steps of a thread, a fence between them when iFence.
    const auto fencedIf = [](bool iFence, sOp iBefore, sOp iAfter) {
        std::vector<sOp> steps = {iBefore};
        if (iFence)
            steps.push_back({kFence, 0, 0, kSequential});
        steps.push_back(iAfter);
        return steps;
    };
    // Cells x, y, z are 0, 1, 2. 2+2W: x=1; (fence;) y=2 || y=1; (fence;)
    // x=2, each second write before the other thread's first.
    const auto crossedWriters = [&](const char* iName, std::memory_order iOrder, bool iFence0, bool iFence1,
                                    bool iAllowed) {
        return sLitmusCase{iName,
                           {fencedIf(iFence0, {kStore, 0, 1, iOrder}, {kStore, 1, 2, iOrder}),
                            fencedIf(iFence1, {kStore, 1, 1, iOrder}, {kStore, 0, 2, iOrder})},
                           "1/1 [] []",
                           iAllowed};
    };
    // R: x=1; (fence;) y=1 || y=2; fence; read x: y ends 2, x read 0.
    const auto fencedRead = [&](const char* iName, bool iFence0, bool iAllowed) {
        return sLitmusCase{iName,
                           {fencedIf(iFence0, {kStore, 0, 1, kRelaxed}, {kStore, 1, 1, kRelaxed}),
                            fencedIf(true, {kStore, 1, 2, kRelaxed}, {kLoad, 0, 0, kRelaxed})},
                           "1/2 [] [0]",
                           iAllowed};
    };
    // S: x=2; y=1 release || read y; x=1: y read 1, x ends 2.
    const auto writeAfterAcquire = [](const char* iName, std::memory_order iRead, bool iAllowed) {
        return sLitmusCase{iName,
                           {{{kStore, 0, 2, kRelaxed}, {kStore, 1, 1, kRelease}},
                            {{kLoad, 1, 0, iRead}, {kStore, 0, 1, kRelaxed}}},
                           "2/1 [] [1]",
                           iAllowed};
    };
    // y=1; (fence;) z=1 release || read z; x=1 || x=2; fence; read y: z read
    // 1, y read 0, x ends 2. The single order of the fences forbids it when
    // the first fence happens before x=1 (x=1 before x=2 puts it before the
    // last fence, y read 0 before y=1 puts the last fence before it).
    const auto fenceThroughThird = [&](const char* iName, bool iFence0, std::memory_order iRead, bool iAllowed) {
        return sLitmusCase{iName,
                           {fencedIf(iFence0, {kStore, 1, 1, kRelaxed}, {kStore, 2, 1, kRelease}),
                            {{kLoad, 2, 0, iRead}, {kStore, 0, 1, kRelaxed}},
                            fencedIf(true, {kStore, 0, 2, kRelaxed}, {kLoad, 1, 0, kRelaxed})},
                           "2/1/1 [] [1] [0]",
                           iAllowed};
    };
    const sLitmusCase cases[] = {
        storeBuffering("store buffering, sequentially consistent throughout", kSequential, false, false, kSequential,
                       false),
        storeBuffering("store buffering, release stores and acquire loads", kRelease, false, false, kAcquire, true),
        storeBuffering("store buffering, release and acquire with a fence on each side", kRelease, true, true,
                       kAcquire, false),
        storeBuffering("store buffering, release and acquire with a fence on one side", kRelease, true, false,
                       kAcquire, true),
        storeBuffering("store buffering, relaxed with a fence on each side", kRelaxed, true, true, kRelaxed, false),
        storeBuffering("store buffering, sequentially consistent stores and acquire loads", kSequential, false,
                       false, kAcquire, true),
        storeBuffering("store buffering, release stores and sequentially consistent loads", kRelease, false, false,
                       kSequential, true),
        storeBuffering("store buffering, sequentially consistent exchanges and loads", kSequential, false, false,
                       kSequential, false, kExchange),
        storeBuffering("store buffering, sequentially consistent exchanges and acquire loads", kSequential, false,
                       false, kAcquire, true, kExchange),
        fencedWrite("a fenced write against a later release write", kRelaxed, true, kRelease, true),
        fencedWrite("a fenced write against a later sequentially consistent write", kRelaxed, true, kSequential,
                    false),
        fencedWrite("an unfenced relaxed write against a later sequentially consistent write", kRelaxed, false,
                    kSequential, true),
        fencedWrite("an unfenced sequentially consistent write against a later one", kSequential, false, kSequential,
                    false),
        {"message passing, release and acquire",
         {{{kStore, 0, 1, kRelaxed}, {kStore, 1, 1, kRelease}}, {{kLoad, 1, 0, kAcquire}, {kLoad, 0, 0, kRelaxed}}},
         "1/1 [] [1,0]",
         false},
        crossedWriters("two writers in crossed orders, release", kRelease, false, false, true),
        crossedWriters("two writers in crossed orders, sequentially consistent", kSequential, false, false, false),
        {"a thread reads back its own release store",
         {{{kStore, 0, 1, kRelease}, {kLoad, 0, 0, kAcquire}}, {{kLoad, 0, 0, kAcquire}}},
         "1/0 [0] [0]",
         false},
        {"a thread adds to its own release store",
         {{{kStore, 0, 1, kRelease}, {kAdd, 0, 1, kRelaxed}}, {{kLoad, 0, 0, kAcquire}}},
         "1/0 [] [0]",
         false},
        {"a thread reads back the newer of its two stores still in its buffer",
         {{{kStore, 0, 1, kRelaxed}, {kStore, 0, 2, kRelaxed}, {kLoad, 0, 0, kRelaxed}}},
         "2/0 [1]",
         false},
        crossedWriters("two writers in crossed orders, fenced on each side", kRelaxed, true, true, false),
        crossedWriters("two writers in crossed orders, fenced on one side", kRelaxed, false, true, true),
        fencedRead("a fenced write against a fenced read (R)", true, false),
        fencedRead("a write against a fenced read (R), the writer unfenced", false, true),
        writeAfterAcquire("a write after an acquire against the write released before (S)", kAcquire, false),
        writeAfterAcquire("a write after a relaxed read against the write released before (S)", kRelaxed, true),
        fenceThroughThird("a fence reaches a third thread's write through release and acquire", true, kAcquire,
                          false),
        fenceThroughThird("a third thread's write after no fence, through release and acquire", false, kAcquire,
                          true),
        fenceThroughThird("a fence that does not reach a third thread's write after a relaxed read", true, kRelaxed,
                          true),
    };
    for (const sLitmusCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        int64_t sequentialRuns = 0;
        int64_t reducedRuns = 0;
        int64_t everyRuns = 0;
        // Every order of three threads is thousands of runs, tens of
        // thousands with their buffers: the reduced search, held to every
        // order in the tests above, runs those.
        const bool few = test.fThreads.size() <= 2;
        const std::set<std::string> sequential = outcomesOf(
            test.fThreads, few ? eSearch::kEveryOrder : eSearch::kReduced, eMemory::kSequential, sequentialRuns);
        const std::set<std::string> reduced =
            outcomesOf(test.fThreads, eSearch::kReduced, eMemory::kStoreBuffers, reducedRuns);
        EXPECT_EQ(sequential.count(test.fWeak), 0u);
        std::set<std::string> expected = sequential;
        if (test.fAllowed)
            expected.insert(test.fWeak);
        EXPECT_EQ(reduced, expected);
        if (few)
        {
            const std::set<std::string> every =
                outcomesOf(test.fThreads, eSearch::kEveryOrder, eMemory::kStoreBuffers, everyRuns);
            EXPECT_EQ(every, expected);
            std::printf("    %s: %lld of %lld orders run\n", test.fName, static_cast<long long>(reducedRuns),
                        static_cast<long long>(everyRuns));
        }
        else
            std::printf("    %s: %lld orders run\n", test.fName, static_cast<long long>(reducedRuns));
    }
}

// One system thread runs a scenario's threads: each keeps what a thread has
// of its own across the switches, its marks and the reads of the model's
// locks it holds. An audio thread holds a read while an editor, in a no-wait
// scope of its own, takes the lock for writing: the editor must wait for the
// read, as it would on a thread of its own.
TEST(ScheduleExplorer, EachThreadKeepsItsOwnMarksAndLockReadsAcrossSwitches)
{
    const sExploreResult result = explore([](cRun& ioRun) {
        Model::cReadWriteLock lock;
        tCell reading{0};
        auto checkMarks = [&](bool iAudio, bool iNoWait) {
            ioRun.check(TakThreads::isCurrentThreadAudioThread() == iAudio &&
                            TakThreads::isCurrentThreadNoWait() == iNoWait,
                        "a thread's marks are another's");
        };
        ioRun.thread("audio", [&] {
            TakThreads::AudioThreadScope audio;
            lock.enterRead();
            reading.store(1);
            checkMarks(true, true);
            reading.store(0);
            lock.exitRead();
            checkMarks(true, true);
        });
        ioRun.thread("editor", [&] {
            checkMarks(false, false);
            TakThreads::NoWaitScope noWait;
            reading.load();
            checkMarks(false, true);
            lock.enterWrite();
            ioRun.check(reading.load() == 0, "the editor writes while the audio thread reads");
            lock.exitWrite();
        });
        ioRun.go();
        checkMarks(false, false);
    });
    EXPECT_TRUE(result.passed() && result.fComplete) << result.describe();
}

// A watch is told after every step that wrote and once the scenario
// returned; its reads are no steps (a read of a cell that another thread
// writes would be one more order to run), so the search runs the orders it
// runs without one. It finds what only the middle of a run shows (a cell raised
// and lowered again by one thread) and what the scenario's end shows.
TEST(ScheduleExplorer, AWatchLooksAfterEveryWriteAndAtTheEndWithoutStepsOfItsOwn)
{
    struct sLooks
    {
        int64_t fRuns = 0;
        int64_t fAfterWrite = 0;
        int64_t fScenarioEnd = 0;
    };
    auto scenario = [](sLooks* ioLooks) {
        return [ioLooks](cRun& ioRun) {
            auto cell = std::make_shared<tCell>(0);
            ioRun.check(thisRun() == &ioRun, "the scenario's run is another");
            if (ioLooks != nullptr)
            {
                ++ioLooks->fRuns;
                ioRun.watch([ioLooks, cell](eWatchPoint iPoint) {
                    ++(iPoint == eWatchPoint::kAfterWrite ? ioLooks->fAfterWrite : ioLooks->fScenarioEnd);
                    cell->load();
                });
            }
            ioRun.thread("a", [&ioRun, cell] {
                ioRun.check(thisRun() == &ioRun, "a thread's run is another");
                cell->store(1);
                cell->fetch_add(1);
            });
            ioRun.thread("b", [cell] { cell->fetch_add(4); });
            ioRun.go();
        };
    };
    sLooks looks;
    const sExploreResult watched = explore(scenario(&looks));
    const sExploreResult unwatched = explore(scenario(nullptr));
    EXPECT_TRUE(watched.passed() && watched.fComplete) << watched.describe();
    EXPECT_EQ(watched.fRuns, unwatched.fRuns);
    EXPECT_EQ(looks.fAfterWrite, 3 * looks.fRuns);
    EXPECT_EQ(looks.fScenarioEnd, looks.fRuns);
    EXPECT_EQ(thisRun(), nullptr);

    struct sFaultCase
    {
        const char* fName;
        eWatchPoint fPoint;
        const char* fFailure;
    };
    const sFaultCase cases[] = {{"raised between two steps", eWatchPoint::kAfterWrite, "the cell is raised"},
                                {"left raised at the end", eWatchPoint::kScenarioEnd, "the cell is left raised"}};
    for (const sFaultCase& test : cases)
    {
        SCOPED_TRACE(test.fName);
        const sExploreResult result = explore([&test](cRun& ioRun) {
            auto cell = std::make_shared<tCell>(0);
            ioRun.watch([&ioRun, &test, cell](eWatchPoint iPoint) {
                if (iPoint == test.fPoint)
                    ioRun.check(cell->load() == 0, test.fFailure);
            });
            ioRun.thread("a", [&test, cell] {
                cell->store(1);
                if (test.fPoint == eWatchPoint::kAfterWrite)
                    cell->store(0);
            });
            ioRun.go();
        });
        EXPECT_NE(result.fFailure.find(test.fFailure), std::string::npos) << result.describe();
    }
}
