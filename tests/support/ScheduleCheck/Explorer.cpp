#include "ScheduleCheck/Explorer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ScheduleCheck {

namespace {

/// Threads of one run at most: the sets of the search are bit masks.
constexpr int kMaxThreads = 32;
/// How long a run may go without a step before the explorer gives up on
/// it: a thread is blocked where it cannot see (a plain lock held across a
/// step), which no order of steps can undo.
constexpr auto kStallLimit = std::chrono::seconds(120);

using tClock = std::vector<uint32_t>;

void joinInto(tClock& ioInto, const tClock& iFrom)
{
    if (ioInto.size() < iFrom.size())
        ioInto.resize(iFrom.size(), 0);
    for (size_t k = 0; k < iFrom.size(); ++k)
        ioInto[k] = std::max(ioInto[k], iFrom[k]);
}

uint32_t bit(int iThread)
{
    return 1u << static_cast<unsigned>(iThread);
}

int lowestThread(uint32_t iMask)
{
    return __builtin_ctz(iMask);
}

/// A thread's next step, as it announced it.
struct sPending
{
    const void* fLocation = nullptr;
    eAccess fAccess = eAccess::kRead;
    std::source_location fWhere;
    /// The thread has not started: its first step touches nothing.
    bool fBegin = true;
};

/// A step that ran.
struct sEvent
{
    int fThread = 0;
    const void* fLocation = nullptr;
    /// kRead, kWrite or kWait: an update is recorded as what it did.
    eAccess fAccess = eAccess::kRead;
    bool fBegin = false;
    /// 1 for the thread's first step.
    uint32_t fIndexInThread = 0;
    std::source_location fWhere;
};

/// One choice of the search: the threads that could move, the ones still to
/// try from here (backtrack) and the ones tried (done).
struct sNode
{
    uint32_t fEnabled = 0;
    uint32_t fBacktrack = 0;
    uint32_t fDone = 0;
    int fChosen = 0;
    /// The chosen step, to notice a scenario that runs differently.
    const char* fFile = nullptr;
    unsigned fLine = 0;
};

struct sThreadRecord
{
    std::string fName;
    std::function<void()> fBody;
    bool fMustNotWait = false;
    std::thread fThread;
    std::binary_semaphore fGo{0};
    bool fFinished = false;
    sPending fPending;
    bool fWaiting = false;
    uint64_t fWaitWrites = 0;
    tClock fClock;
    uint32_t fEvents = 0;
    int64_t fSteps = 0;
};

class cRunImpl;

thread_local cRunImpl* tRun = nullptr;
thread_local sThreadRecord* tSelf = nullptr;
thread_local int tSelfIndex = -1;

/// Threads of failed runs: they wait on their semaphores for good, and
/// their records stay reachable.
std::mutex gAbandonedMutex;
std::vector<std::unique_ptr<sThreadRecord>> gAbandoned;

std::string where(const std::source_location& iWhere)
{
    std::string file = iWhere.file_name();
    const size_t slash = file.find_last_of('/');
    if (slash != std::string::npos)
        file = file.substr(slash + 1);
    return file + ":" + std::to_string(iWhere.line());
}

const char* accessName(eAccess iAccess)
{
    switch (iAccess)
    {
        case eAccess::kRead: return "read ";
        case eAccess::kWrite: return "write";
        case eAccess::kUpdate: return "rmw  ";
        case eAccess::kWait: return "wait ";
    }
    return "?";
}

/// The search over runs: its nodes outlive each run.
struct sSearch
{
    sExploreOptions fOptions;
    std::vector<sNode> fNodes;

    /// Prepares the next run's order; false when every one has run.
    bool next()
    {
        while (!fNodes.empty())
        {
            sNode& node = fNodes.back();
            const uint32_t left = node.fBacktrack & ~node.fDone;
            if (left != 0)
            {
                node.fChosen = lowestThread(left);
                node.fDone |= bit(node.fChosen);
                node.fFile = nullptr;
                return true;
            }
            fNodes.pop_back();
        }
        return false;
    }
};

class cRunImpl final : public cRun
{
public:
    explicit cRunImpl(sSearch& ioSearch) : fSearch(ioSearch) {}
    ~cRunImpl()
    {
        for (auto& thread : fThreads)
            if (thread->fThread.joinable())
            {
                // Only a failed run leaves threads behind.
                thread->fThread.detach();
                std::lock_guard<std::mutex> lock(gAbandonedMutex);
                gAbandoned.push_back(std::move(thread));
            }
    }

    void thread(std::string iName, std::function<void()> iBody, bool iMustNotWait) override
    {
        if (fStarted || fThreads.size() >= kMaxThreads)
        {
            std::fprintf(stderr, "ScheduleCheck: a thread added after go() or more than %d threads\n", kMaxThreads);
            std::abort();
        }
        auto record = std::make_unique<sThreadRecord>();
        record->fName = std::move(iName);
        record->fBody = std::move(iBody);
        record->fMustNotWait = iMustNotWait;
        fThreads.push_back(std::move(record));
    }

    void go() override
    {
        fStarted = true;
        for (size_t k = 0; k < fThreads.size(); ++k)
            fThreads[k]->fThread = std::thread([this, k] { threadMain(static_cast<int>(k)); });
        {
            std::unique_lock<std::mutex> lock(fMutex);
            const int first = decideLocked();
            if (first >= 0)
                fThreads[static_cast<size_t>(first)]->fGo.release();
        }
        if (!fOverSignal.try_acquire_for(kStallLimit))
        {
            std::fprintf(stderr,
                         "ScheduleCheck: a run made no step for %lld s: a thread is blocked where the explorer "
                         "cannot see (a plain lock held across a step?)\n%s",
                         static_cast<long long>(kStallLimit.count()), describeTrace().c_str());
            std::abort();
        }
        if (fFailure.empty())
            for (auto& thread : fThreads)
                thread->fThread.join();
    }

    void check(bool iCondition, const std::string& iWhat) override
    {
        if (iCondition)
            return;
        std::unique_lock<std::mutex> lock(fMutex);
        failLocked(iWhat);
        if (tRun == this)
            waitForGoodLocked(lock);
    }

    bool failed() const override { return !fFailure.empty(); }
    bool started() const { return fStarted; }
    const std::string& failure() const { return fFailure; }
    int32_t steps() const { return static_cast<int32_t>(fTrace.size()); }

    void before(const void* iLocation, eAccess iAccess, const std::source_location& iWhere)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        sThreadRecord& self = *tSelf;
        self.fPending = {iLocation, iAccess, iWhere, false};
        if (iAccess == eAccess::kWait)
        {
            if (self.fMustNotWait)
            {
                failLocked("thread " + self.fName + ", which must not wait, waits at " + where(iWhere));
                waitForGoodLocked(lock);
            }
            self.fWaiting = true;
            self.fWaitWrites = fWrites;
        }
        handOverLocked(lock);
    }

    void after(bool iWrote)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        recordLocked(iWrote);
    }

    std::string describeTrace() const
    {
        std::unordered_map<const void*, int> names;
        std::ostringstream text;
        for (size_t i = 0; i < fTrace.size(); ++i)
        {
            const sEvent& event = fTrace[i];
            text << "  " << i << "  " << fThreads[static_cast<size_t>(event.fThread)]->fName << "  ";
            if (event.fBegin)
            {
                text << "starts\n";
                continue;
            }
            text << accessName(event.fAccess);
            if (event.fAccess != eAccess::kWait)
            {
                const auto found = names.emplace(event.fLocation, static_cast<int>(names.size())).first;
                text << " #" << found->second;
            }
            text << "  " << where(event.fWhere) << "\n";
        }
        return text.str();
    }

private:
    void threadMain(int iIndex)
    {
        sThreadRecord& self = *fThreads[static_cast<size_t>(iIndex)];
        tRun = this;
        tSelf = &self;
        tSelfIndex = iIndex;
        self.fGo.acquire();
        after(false); // the start: touches nothing
        try
        {
            self.fBody();
        }
        catch (const std::exception& e)
        {
            check(false, "thread " + self.fName + " threw: " + e.what());
        }
        catch (...)
        {
            check(false, "thread " + self.fName + " threw");
        }
        std::unique_lock<std::mutex> lock(fMutex);
        self.fFinished = true;
        const int next = decideLocked();
        if (next >= 0)
            fThreads[static_cast<size_t>(next)]->fGo.release();
        tRun = nullptr;
        tSelf = nullptr;
        tSelfIndex = -1;
    }

    /// Picks who moves next and lets it go; this thread goes on when it is
    /// the one, else waits until it is chosen.
    void handOverLocked(std::unique_lock<std::mutex>& ioLock)
    {
        const int next = decideLocked();
        if (next == tSelfIndex)
            return;
        if (next >= 0)
            fThreads[static_cast<size_t>(next)]->fGo.release();
        ioLock.unlock();
        tSelf->fGo.acquire(); // a failed run never lets it go again
        ioLock.lock();
    }

    /// A failed run's thread stops here for good.
    void waitForGoodLocked(std::unique_lock<std::mutex>& ioLock)
    {
        sThreadRecord* self = tSelf;
        ioLock.unlock();
        for (;;)
            self->fGo.acquire();
    }

    /// The first failure counts, also one the test finds after the run.
    void failLocked(const std::string& iWhat)
    {
        if (!fFailure.empty())
            return;
        fFailure = iWhat;
        if (fOver)
            return;
        fOver = true;
        fOverSignal.release();
    }

    bool enabled(const sThreadRecord& iThread) const
    {
        return !iThread.fFinished && (!iThread.fWaiting || fWrites > iThread.fWaitWrites);
    }

    /// The choice at this step: -1 when the run is over (every thread
    /// ended, or it failed).
    int decideLocked()
    {
        if (fOver)
            return -1;
        uint32_t enabledMask = 0;
        bool anyLeft = false;
        for (size_t k = 0; k < fThreads.size(); ++k)
        {
            anyLeft = anyLeft || !fThreads[k]->fFinished;
            if (enabled(*fThreads[k]))
                enabledMask |= bit(static_cast<int>(k));
        }
        if (!anyLeft)
        {
            fOver = true;
            fOverSignal.release();
            return -1;
        }
        if (enabledMask == 0)
        {
            failLocked("every thread waits for another one (a livelock)");
            return -1;
        }
        const size_t depth = fTrace.size();
        if (static_cast<int32_t>(depth) >= fSearch.fOptions.fMaxSteps)
        {
            failLocked("a run took more than " + std::to_string(fSearch.fOptions.fMaxSteps) +
                       " steps (a livelock?)");
            return -1;
        }
        if (fSearch.fOptions.fSearch == eSearch::kReduced)
            addBacktracksLocked();
        int chosen;
        if (depth < fSearch.fNodes.size())
        {
            sNode& node = fSearch.fNodes[depth];
            chosen = node.fChosen;
            if (node.fEnabled != enabledMask || (node.fEnabled & bit(chosen)) == 0)
            {
                failLocked("the scenario ran differently for the same order of steps (step " +
                           std::to_string(depth) + "): it must not depend on time, chance or addresses");
                return -1;
            }
        }
        else
        {
            chosen = fLast >= 0 && (enabledMask & bit(fLast)) != 0 ? fLast : lowestThread(enabledMask);
            sNode node;
            node.fEnabled = enabledMask;
            node.fBacktrack =
                fSearch.fOptions.fSearch == eSearch::kEveryOrder ? enabledMask : bit(chosen);
            node.fDone = bit(chosen);
            node.fChosen = chosen;
            fSearch.fNodes.push_back(node);
        }
        fLast = chosen;
        return chosen;
    }

    static bool writes(eAccess iAccess) { return iAccess == eAccess::kWrite || iAccess == eAccess::kUpdate; }

    /// Steps that may not commute: on one location with a write among them,
    /// or a wait and any write (a wait reads whatever changes).
    static bool dependent(const sEvent& iDone, const sPending& iNext)
    {
        if (iDone.fBegin || iNext.fBegin)
            return false;
        if (iDone.fAccess == eAccess::kWait)
            return writes(iNext.fAccess);
        if (iNext.fAccess == eAccess::kWait)
            return iDone.fAccess == eAccess::kWrite;
        return iDone.fLocation == iNext.fLocation && (iDone.fAccess == eAccess::kWrite || writes(iNext.fAccess));
    }

    /// For each thread's next step, the last step of another thread that it
    /// races with (dependent, and not already ordered before it): the search
    /// also runs the order in which the thread moves first there.
    void addBacktracksLocked()
    {
        for (size_t p = 0; p < fThreads.size(); ++p)
        {
            const sThreadRecord& thread = *fThreads[p];
            if (thread.fFinished)
                continue;
            for (size_t i = fTrace.size(); i-- > 0;)
            {
                const sEvent& event = fTrace[i];
                if (event.fThread == static_cast<int>(p) || !dependent(event, thread.fPending))
                    continue;
                const bool ordered = static_cast<size_t>(event.fThread) < thread.fClock.size() &&
                                     thread.fClock[static_cast<size_t>(event.fThread)] >= event.fIndexInThread;
                if (ordered)
                    continue;
                sNode& node = fSearch.fNodes[i];
                node.fBacktrack |= (node.fEnabled & bit(static_cast<int>(p))) != 0 ? bit(static_cast<int>(p))
                                                                                     : node.fEnabled;
                break;
            }
        }
    }

    void recordLocked(bool iWrote)
    {
        sThreadRecord& self = *tSelf;
        const sPending& step = self.fPending;
        sEvent event;
        event.fThread = tSelfIndex;
        event.fLocation = step.fLocation;
        event.fBegin = step.fBegin;
        event.fWhere = step.fWhere;
        event.fAccess = step.fAccess == eAccess::kWait ? eAccess::kWait : iWrote ? eAccess::kWrite : eAccess::kRead;
        tClock clock = self.fClock;
        if (!event.fBegin)
        {
            if (event.fAccess == eAccess::kWait)
                joinInto(clock, fAllWrites);
            else
            {
                joinInto(clock, fLastWrite[step.fLocation]);
                if (event.fAccess == eAccess::kWrite)
                    joinInto(clock, fReadsSince[step.fLocation]);
            }
        }
        ++self.fEvents;
        ++self.fSteps;
        if (clock.size() <= static_cast<size_t>(tSelfIndex))
            clock.resize(static_cast<size_t>(tSelfIndex) + 1, 0);
        clock[static_cast<size_t>(tSelfIndex)] = self.fEvents;
        event.fIndexInThread = self.fEvents;
        if (!event.fBegin && event.fAccess == eAccess::kWrite)
        {
            fLastWrite[step.fLocation] = clock;
            fReadsSince[step.fLocation].clear();
            joinInto(fAllWrites, clock);
            ++fWrites;
        }
        else if (!event.fBegin && event.fAccess == eAccess::kRead)
            joinInto(fReadsSince[step.fLocation], clock);
        self.fClock = std::move(clock);
        if (step.fAccess == eAccess::kWait)
            self.fWaiting = false;
        // The node of this step remembers where it ran, so a replay that
        // runs differently is caught.
        sNode& node = fSearch.fNodes[fTrace.size()];
        if (node.fFile == nullptr)
        {
            node.fFile = step.fWhere.file_name();
            node.fLine = step.fWhere.line();
        }
        else if (node.fLine != step.fWhere.line())
            failLocked("the scenario ran differently for the same order of steps (step " +
                       std::to_string(fTrace.size()) + ")");
        self.fPending.fBegin = false;
        fTrace.push_back(event);
    }

    sSearch& fSearch;
    std::vector<std::unique_ptr<sThreadRecord>> fThreads;
    std::mutex fMutex;
    std::binary_semaphore fOverSignal{0};
    bool fStarted = false;
    bool fOver = false;
    int fLast = -1;
    std::string fFailure;
    std::vector<sEvent> fTrace;
    std::unordered_map<const void*, tClock> fLastWrite;
    std::unordered_map<const void*, tClock> fReadsSince;
    tClock fAllWrites;
    uint64_t fWrites = 0;
};

} // namespace

void beforeStep(const void* iLocation, eAccess iAccess, const std::source_location& iWhere) noexcept
{
    if (tRun != nullptr)
        tRun->before(iLocation, iAccess, iWhere);
}

void afterStep(bool iWrote) noexcept
{
    if (tRun != nullptr)
        tRun->after(iWrote);
}

void spinWait(const std::source_location& iWhere) noexcept
{
    if (tRun == nullptr)
    {
        std::this_thread::yield();
        return;
    }
    beforeStep(nullptr, eAccess::kWait, iWhere);
    afterStep(false);
}

int64_t stepsOfThisThread() noexcept
{
    return tSelf != nullptr ? tSelf->fSteps : 0;
}

std::string sExploreResult::describe() const
{
    char text[160];
    std::snprintf(text, sizeof(text), "%lld runs, %s, at most %d steps, %.1f s", static_cast<long long>(fRuns),
                  fComplete ? "complete" : "cut short", fMostSteps, fSeconds);
    return fFailure.empty() ? std::string(text) : std::string(text) + "\n" + fFailure;
}

sExploreResult explore(const std::function<void(cRun&)>& iScenario, const sExploreOptions& iOptions)
{
    sSearch search;
    search.fOptions = iOptions;
    sExploreResult result;
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        std::string failure;
        {
            cRunImpl run(search);
            iScenario(run);
            ++result.fRuns;
            result.fMostSteps = std::max(result.fMostSteps, run.steps());
            if (!run.started())
                failure = "the scenario never called go()";
            else if (run.failed())
                failure = run.failure() + "\nsteps of the failing run (thread, access, #location, source):\n" +
                          run.describeTrace();
        }
        if (!failure.empty())
        {
            result.fFailure = failure;
            break;
        }
        if (!search.next())
        {
            result.fComplete = true;
            break;
        }
        if (result.fRuns >= iOptions.fMaxRuns)
            break;
    }
    result.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

} // namespace ScheduleCheck
