#pragma once
// A schedule explorer: runs a small scenario of two or three threads again
// and again, each time in another order of their steps, until every order
// that can make a difference has run, and stops at the first run that breaks
// a check, with the steps of that run.
//
// A step is one operation on a ScheduleCheck::cCheckedAtomic (the model's
// atomics in its checked build), a retry loop's wait, or, with store
// buffers (below), a fence or a store's landing. Only one thread of a run
// moves at a time; before each step the explorer picks which one. The
// threads are not the system's: one system thread runs them all, each on a
// stack of its own, and a pick switches stacks without a system call. What
// the system keeps per thread is kept per scenario thread (the thread marks
// of TakThreads, the exceptions it handles, the model's thread-locals named
// by Model::keepPerThread, Model::thisThreadTag). An atomic is a location
// from its first step until it is destroyed. It explores by dynamic
// partial-order reduction (Flanagan and Godefroid): two orders that differ
// only in steps on different locations, or in reads of the same one, end
// alike, so one of them is run; every order of steps that touch one
// location and of which one writes is run. With kEveryOrder it runs every
// interleaving instead, which the explorer's own tests compare with the
// reduced search on small programs.
//
// A plain field that several threads reach (ScheduleCheck::cCheckedPlain,
// the model's Model::tPlain in its checked build) is no step: the explorer
// checks each access to it against the other threads' accesses. Two, one a
// write, that the run's synchronisation does not order (an acquire read of
// what a release write, or a read-modify-write after it, wrote, and the
// same through a release fence before the write or an acquire fence after
// the read; a vector clock per thread) are a race, which fails the run with
// both source lines. Synchronisation through the explorer's own hand-overs
// does not count: the threads are taken to run at once.
//
// A wait (Model::spinPause, Model::yieldWait in the checked build) holds its
// thread until another thread writes anything, so a retry loop costs one
// step per change it could see, and a run in which every thread waits is a
// livelock that fails. A thread marked as one that must not wait (an audio
// thread) fails at its first wait.
//
// By default every step takes effect at once, whatever order it names: the
// runs are the interleavings of a sequentially consistent machine. With
// store buffers (eMemory::kStoreBuffers) a store waits in its thread's
// buffer, in order, and lands later: each landing is a step of a thread of
// the explorer's own, which the search places like any other. The thread's
// own loads read its newest store still waiting there. So a store passes
// the thread's later loads of other locations, except that a sequentially
// consistent store never passes a sequentially consistent load (a release
// store passing a later load is what x86 does, a sequentially consistent
// store passing a later acquire load what ARM does; C++ allows both). A
// read-modify-write and a sequentially consistent fence first wait until
// the buffer has emptied; the write of a read-modify-write then waits there
// too, and no other thread writes its location until it landed. A store
// that is not sequentially consistent, after no sequentially consistent
// fence (of its thread, or of another one through what it acquired), may
// also land beneath the last write of its location (take its place before
// it in the location's order and leave the location as it is) when that
// write is a plain store of another thread that neither it nor a read of it
// happened before: C++ allows it unless a sequentially consistent order
// puts it after, and POWER shows it. The explorer's own tests hold the mode
// to what C++ allows and forbids of store buffering (two threads that each
// store, then load what the other stored), of a write fenced against a
// later one, of message passing, of two writers in crossed orders (also
// fenced), of a fenced write against a fenced read (R), of a write after an
// acquire against the write released before it (S), of a fence that reaches
// a third thread's store through a release, and of a thread's loads of its
// own waiting stores. It never lets one thread's two stores, or two loads,
// pass each other, nor one store reach some threads before others. It
// costs several times the runs: scenarios that hold such a pair
// use it.
//
// A watch (cRun::watch) looks at the scenario's shared state after every
// step that wrote a location (with store buffers, every store that landed
// there), and once more when the scenario returned: it checks what must
// hold between any two steps (an invariant of the middle of a protocol,
// which the end of a run may no longer show) and what must hold once
// everything is done. What it reads is no step.
//
// Scenario code must run the same way for the same order of steps: no clock,
// no random numbers, no plain lock held across a step (a second thread that
// blocks on it blocks the one system thread that runs them all: a run that
// stalls ends the process after fStallSeconds, saying where it stands, with
// its steps and that thread's stack). A wait off the run's threads (in the
// scenario's own code, or in a watch) fails the run at once: only their
// steps could end it.
//
// Each run is a process of its own to the model (Model::processWide, such
// as the list of every store): it meets nothing that an earlier run made,
// and a failed run, whose scenario and threads stop for good where they
// stand with whatever they hold, holds up no later run or search.
#include "ScheduleCheck/CheckedAtomic.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ScheduleCheck {

enum class eSearch
{
    kReduced,
    kEveryOrder
};

/// What a run's memory lets a thread see.
enum class eMemory
{
    /// Every step takes effect at once, in one order that every thread
    /// sees (sequentially consistent), whatever order it names.
    kSequential,
    /// Each thread's stores wait in a buffer of its own and land later
    /// (above).
    kStoreBuffers
};

struct sExploreOptions
{
    eSearch fSearch = eSearch::kReduced;
    eMemory fMemory = eMemory::kSequential;
    /// Runs at most; a search cut short says so (fComplete false).
    int64_t fMaxRuns = 2'000'000;
    /// Steps of one run at most, all threads together: more is taken for a
    /// livelock.
    int32_t fMaxSteps = 20'000;
    /// A run that has not ended after this long ends the process, saying
    /// where it stands: its threads run on one system thread, which then is
    /// blocked where the explorer cannot see, or loops without a step.
    int32_t fStallSeconds = 120;
};

struct sExploreResult
{
    int64_t fRuns = 0;
    /// Every order that can make a difference has run.
    bool fComplete = false;
    /// The most steps one run took.
    int32_t fMostSteps = 0;
    double fSeconds = 0.0;
    /// Empty when every run passed; else the first failure and the steps of
    /// its run, one line each.
    std::string fFailure;

    bool passed() const { return fFailure.empty(); }
    /// "N runs, complete, at most S steps, T s" and the failure, if any.
    std::string describe() const;
};

/// Where a watch looks (cRun::watch).
enum class eWatchPoint
{
    /// Right after a step that wrote a location, on the thread that took
    /// it: the other threads may be in the middle of an operation.
    kAfterWrite,
    /// The scenario returned, its run passed: its threads ended, and what it
    /// did after go() is done.
    kScenarioEnd
};

/// One run of a scenario, given to the scenario's function.
class cRun
{
public:
    /// Adds a thread; it starts at go(). iMustNotWait: a wait fails the run.
    virtual void thread(std::string iName, std::function<void()> iBody, bool iMustNotWait = false) = 0;
    /// Runs the threads, one step at a time, until all have ended; afterwards
    /// the scenario checks what they left. A failed run's scenario does not
    /// return (the scenario runs on a stack of its own and stops there for
    /// good with its threads): nothing after it runs into what a stopped
    /// thread holds, and what the run made is never destroyed.
    virtual void go() = 0;
    /// Fails the run when iCondition is false (from any thread of it, or from
    /// the scenario, which then stops as after a failed go()).
    virtual void check(bool iCondition, const std::string& iWhat) = 0;
    virtual bool failed() const = 0;
    /// Calls iWatch at every eWatchPoint from now on, for the rest of the
    /// run. Its reads of checked atomics and plain fields are no steps and
    /// no accesses: the search runs the same orders with it as without. It
    /// fails the run with check(). It keeps what it looks at (the run drops
    /// it when it ends): it is called once more after the scenario's own
    /// objects are gone.
    virtual void watch(std::function<void(eWatchPoint)> iWatch) = 0;

protected:
    ~cRun() = default;
};

/// The run whose scenario or thread calls, null off the explorer: a helper
/// that makes state for a scenario watches it (cRun::watch) without being
/// told of the run.
cRun* thisRun() noexcept;

/// Steps this thread has taken in the current run (0 off the explorer).
int64_t stepsOfThisThread() noexcept;
/// Steps all threads of the current run have taken so far (0 off the
/// explorer). Orders that the reduced search counts as one number their
/// steps differently: to judge what ended before what began, use moments.
int64_t stepOfRun() noexcept;

/// A point of the current run on one of its threads, with what happened
/// before it: its thread's steps so far and, through them, every step of
/// another thread on a location they touch, one of the two a write (a
/// vector clock over the run's steps). The orders of steps that the reduced
/// search counts as one (they differ only in steps that commute) have the
/// same moments, so a check of real-time order made with moments ("ended
/// before it began") holds or fails in all of them alike, and is as strict
/// as the check run in every one of them.
class cMoment
{
public:
    /// Before the run.
    cMoment() = default;

    /// This moment comes before iLater (or is it) in every order of the
    /// run's steps that the search counts as this run's; false when some
    /// such order has iLater first.
    bool before(const cMoment& iLater) const noexcept;

private:
    friend cMoment thisMoment();
    int32_t fThread = -1;
    std::vector<uint32_t> fClock;
};

/// The calling thread's moment now (off the run's threads: before the run).
cMoment thisMoment();

/// Calls iScenario once per run; it builds fresh state, adds its threads,
/// calls go() and checks the end. Failures of the scenario's own threads
/// and livelocks end the search.
sExploreResult explore(const std::function<void(cRun&)>& iScenario, const sExploreOptions& iOptions = {});

} // namespace ScheduleCheck
