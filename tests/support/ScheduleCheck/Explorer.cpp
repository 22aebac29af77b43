#include "ScheduleCheck/Explorer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/context/fiber.hpp>
#include <csignal>
#include <cxxabi.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include "TakThreads/TakThreads.h"

#if defined(__SANITIZE_ADDRESS__)
#define SCHEDULE_CHECK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCHEDULE_CHECK_ASAN 1
#endif
#endif
#if defined(SCHEDULE_CHECK_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace ScheduleCheck {

namespace {

/// Threads of one run at most: the sets of the search are bit masks.
constexpr int kMaxThreads = 32;
/// A scenario thread's stack: the store's calls and a check's texts take a
/// few kilobytes, a sanitizer's frames some more.
constexpr size_t kStackBytes = 512 * 1024;

using tClock = std::vector<uint32_t>;
/// A location of the run: an atomic, from its first step until it is
/// destroyed (another one made at its address is another location). 0: none.
using tLocation = uint32_t;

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
    tLocation fLocation = 0;
    eAccess fAccess = eAccess::kRead;
    std::source_location fWhere;
    /// The thread has not started: its first step touches nothing.
    bool fBegin = true;
    /// A wait's locations: those its thread read since its last wait.
    std::shared_ptr<const std::vector<tLocation>> fWaitReads;
    /// The scenario thread whose step it is, or whose store lands in it.
    int fOwner = -1;
    /// The order it names (a landing: its store's).
    std::memory_order fOrder = std::memory_order_seq_cst;
    /// A store of fOwner's buffer lands: a write of the location.
    bool fLands = false;
    /// As it ran: a read of its thread's own buffer, which touches no
    /// location; a read-modify-write whose write waits in the buffer.
    bool fOwnBuffer = false;
    bool fWriteWaits = false;

    bool waitsFor(tLocation iLocation) const
    {
        return fWaitReads && std::find(fWaitReads->begin(), fWaitReads->end(), iLocation) != fWaitReads->end();
    }
    /// A step of a thread that goes only once iLanding, a store of its own
    /// buffer, has landed (the mode with store buffers): a read-modify-write
    /// or a fence waits for every store of the buffer, a sequentially
    /// consistent load for the sequentially consistent ones.
    bool waitsForLanding(const sPending& iLanding) const
    {
        if (fLands || !iLanding.fLands)
            return false;
        if (fAccess == eAccess::kUpdate || fAccess == eAccess::kFence)
            return true;
        return fAccess == eAccess::kRead && fOrder == std::memory_order_seq_cst &&
               iLanding.fOrder == std::memory_order_seq_cst;
    }
};

bool writes(eAccess iAccess)
{
    return iAccess == eAccess::kWrite || iAccess == eAccess::kUpdate;
}

/// A read of a thread and a landing of its own buffer, of the location
/// it reads (the mode with store buffers): before, it reads its own store
/// from the buffer; after, the location, where another thread's store may
/// have landed on top meanwhile.
bool readsWhatItsThreadLands(const sPending& iRead, const sPending& iLanding)
{
    return iRead.fAccess == eAccess::kRead && !iRead.fLands && iLanding.fLands &&
           iRead.fLocation == iLanding.fLocation;
}

/// Two steps that may not commute: on one location with a write among
/// them, or a wait and a write of a location the wait reads (it goes on
/// once one of them changed). Of a thread and its own buffer's landings
/// (the mode with store buffers): two landings (each takes the buffer's
/// oldest store), a step that waits for the landing, and a read of the
/// location that lands: the two read the same when nothing comes between,
/// but only once it landed may another thread's store of it come between,
/// and the search must run that order too (readsWhatItsThreadLands). A read
/// of its own store from the buffer commutes with every other thread's step.
bool dependent(const sPending& iA, const sPending& iB)
{
    if (iA.fBegin || iB.fBegin)
        return false;
    if (iA.fOwner == iB.fOwner)
        return (iA.fLands && iB.fLands) || iA.waitsForLanding(iB) || iB.waitsForLanding(iA) ||
               readsWhatItsThreadLands(iA, iB) || readsWhatItsThreadLands(iB, iA);
    if (iA.fAccess == eAccess::kWait)
        return writes(iB.fAccess) && iA.waitsFor(iB.fLocation);
    if (iB.fAccess == eAccess::kWait)
        return writes(iA.fAccess) && iB.waitsFor(iA.fLocation);
    if (iA.fOwnBuffer || iB.fOwnBuffer)
        return false;
    return iA.fLocation == iB.fLocation && (writes(iA.fAccess) || writes(iB.fAccess));
}

/// A step that ran.
struct sEvent
{
    int fThread = 0;
    /// As it ran: an update is recorded as what it did (a write, or a read).
    sPending fStep;
    /// 1 for the thread's first step.
    uint32_t fIndexInThread = 0;
    /// What happened before it (a vector clock: steps of each thread).
    tClock fClock;
};

/// Event iA happened before the point whose clock is iClock.
bool happenedBefore(const sEvent& iA, const tClock& iClock)
{
    return static_cast<size_t>(iA.fThread) < iClock.size() &&
           iClock[static_cast<size_t>(iA.fThread)] >= iA.fIndexInThread;
}

/// One choice of the search: the threads that could move, the ones still to
/// try from here (backtrack), the ones tried (done), and the ones whose step
/// here would only repeat an order already run (sleep).
struct sNode
{
    uint32_t fEnabled = 0;
    uint32_t fBacktrack = 0;
    uint32_t fDone = 0;
    uint32_t fSleep = 0;
    int fChosen = 0;
    /// Every thread's next step here.
    std::vector<sPending> fNext;
};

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
            const uint32_t left = node.fBacktrack & ~node.fDone & ~node.fSleep;
            if (left != 0)
            {
                node.fChosen = lowestThread(left);
                node.fDone |= bit(node.fChosen);
                return true;
            }
            fNodes.pop_back();
        }
        return false;
    }
};

/// The thread-locals the model declared with keepPerThread.
struct sKeptLocal
{
    void* (*fAddress)() noexcept;
    size_t fBytes;
};

std::vector<sKeptLocal>& keptLocals()
{
    static std::vector<sKeptLocal> kept;
    return kept;
}

/// The C++ runtime's record of the exceptions a thread handles (the Itanium
/// ABI's: the stack of those caught, the count of those in flight).
struct sExceptionGlobals
{
    void* fCaught = nullptr;
    unsigned int fUncaught = 0;
};

/// What a scenario thread carries across the explorer's switches: one system
/// thread runs them all, so what the system keeps per thread is put in place
/// for each: its marks, the exceptions it handles, the model's kept
/// thread-locals (zero at its start).
struct sCarried
{
    TakThreads::ThreadMarks fMarks;
    sExceptionGlobals fExceptions;
    std::vector<std::byte> fLocals;

    sCarried()
    {
        size_t bytes = 0;
        for (const sKeptLocal& local : keptLocals())
            bytes += local.fBytes;
        fLocals.assign(bytes, std::byte{0});
    }
    void save()
    {
        fMarks = TakThreads::currentThreadMarks();
        std::memcpy(&fExceptions, static_cast<const void*>(abi::__cxa_get_globals()), sizeof(fExceptions));
        std::byte* into = fLocals.data();
        for (const sKeptLocal& local : keptLocals())
        {
            std::memcpy(into, local.fAddress(), local.fBytes);
            into += local.fBytes;
        }
    }
    void load() const
    {
        TakThreads::setCurrentThreadMarks(fMarks);
        std::memcpy(static_cast<void*>(abi::__cxa_get_globals()), &fExceptions, sizeof(fExceptions));
        const std::byte* from = fLocals.data();
        for (const sKeptLocal& local : keptLocals())
        {
            std::memcpy(local.fAddress(), from, local.fBytes);
            from += local.fBytes;
        }
    }
};

/// The stacks of a search's runs, used again by each run: the scenario's
/// (0) and its threads' (1 on). A failed run keeps them, as its scenario
/// and threads stop on them for good.
class cStacks
{
public:
    std::byte* stackOf(size_t iIndex)
    {
        while (fStacks.size() <= iIndex)
            fStacks.push_back(std::make_unique_for_overwrite<std::byte[]>(kStackBytes));
#if defined(SCHEDULE_CHECK_ASAN)
        // What ran on it before left its frames' poison behind.
        ASAN_UNPOISON_MEMORY_REGION(fStacks[iIndex].get(), kStackBytes);
#endif
        return fStacks[iIndex].get();
    }
    std::vector<std::unique_ptr<std::byte[]>> giveAway() { return std::move(fStacks); }

private:
    std::vector<std::unique_ptr<std::byte[]>> fStacks;
};

/// Lends boost::context a stack of cStacks.
struct sStackLender
{
    std::byte* fBase;

    boost::context::stack_context allocate() const noexcept
    {
        boost::context::stack_context context;
        context.size = kStackBytes;
        context.sp = fBase + kStackBytes;
        return context;
    }
    void deallocate(boost::context::stack_context&) const noexcept {}
};

/// The sanitizer's view of a switch between stacks (nothing without one).
struct sSwitchNotes
{
#if defined(SCHEDULE_CHECK_ASAN)
    void* fFakeStack = nullptr;
#endif
    /// Leaving for the stack at iBottom; iEnds: this stack is never resumed.
    void leave([[maybe_unused]] const void* iBottom, [[maybe_unused]] size_t iBytes,
               [[maybe_unused]] bool iEnds = false) noexcept
    {
#if defined(SCHEDULE_CHECK_ASAN)
        __sanitizer_start_switch_fiber(iEnds ? nullptr : &fFakeStack, iBottom, iBytes);
#endif
    }
    /// Back on this stack: where the one it came from lies.
    void arrive([[maybe_unused]] const void** oFromBottom = nullptr,
                [[maybe_unused]] size_t* oFromBytes = nullptr) noexcept
    {
#if defined(SCHEDULE_CHECK_ASAN)
        __sanitizer_finish_switch_fiber(fFakeStack, oFromBottom, oFromBytes);
#endif
    }
};

/// A store that waits in its thread's buffer (the mode with store buffers).
struct sBuffered
{
    /// The checked atomic, and what lands it there.
    void* fAtomic = nullptr;
    void (*fLand)(void*, const void*) noexcept = nullptr;
    std::array<std::byte, 8> fBytes{};
    tLocation fLocation = 0;
    std::memory_order fOrder = std::memory_order_seq_cst;
    /// A read-modify-write's write: the location is its until it lands.
    bool fUpdate = false;
    /// A sequentially consistent fence happened before it: its thread's, or
    /// another thread's that its thread synchronised with since.
    bool fAfterFence = false;
    std::source_location fWhere;
    /// What its landing follows from: its thread's steps then.
    tClock fThreadClock;
    /// Its thread's synchronisation then (what happened before it), and
    /// what it releases (empty: nothing).
    tClock fSync;
    tClock fReleases;
};

/// The last write that landed on a location in the mode with store buffers,
/// and the reads of it, for a later store that may land beneath it.
struct sLanded
{
    /// The scenario thread that stored it (-1: written before the run, which
    /// happened before everything of it), its epoch then.
    int fThread = -1;
    uint32_t fEpoch = 0;
    bool fUpdate = false;
    /// Thread and epoch of each read of it.
    std::vector<std::pair<int, uint32_t>> fReads;
};

struct sThreadRecord
{
    std::string fName;
    std::function<void()> fBody;
    bool fMustNotWait = false;
    bool fFinished = false;
    /// A thread of the explorer's own that lands the stores of scenario
    /// thread fLandsFor's buffer (-1: a scenario thread), beneath the last
    /// write of their location when fBeneath.
    int fLandsFor = -1;
    bool fBeneath = false;
    sPending fPending;
    bool fWaiting = false;
    /// This thread's look: the steps since its last wait (or its start),
    /// whose reads a wait is based on: where they began in the run's writes
    /// and what they read.
    uint64_t fLookBegan = 0;
    std::vector<tLocation> fLookReads;
    bool fLooking = false;
    tClock fClock;
    uint32_t fEvents = 0;
    int64_t fSteps = 0;
    /// What the run's synchronisation orders before the thread's next plain
    /// access (a vector clock whose own entry counts its steps from 1).
    tClock fSync;
    /// What its last release fence released (empty: none), and what the
    /// relaxed reads since its last acquire fence could acquire.
    tClock fFenceReleased;
    tClock fAcquirable;
    /// The mode with store buffers: its stores that have not landed, oldest
    /// first; the clocks of its buffer's last landing and of the last
    /// landing of a sequentially consistent store; the epoch of its first
    /// sequentially consistent fence (0: none yet), which happened before
    /// whatever its later ones did.
    std::deque<sBuffered> fBuffer;
    tClock fLandedClock;
    tClock fSequentialLandedClock;
    uint32_t fFirstFence = 0;
    /// The thread while another one runs (empty before its first pick and
    /// once it ended), and the explorer's while it runs.
    boost::context::fiber fFiber;
    boost::context::fiber fExplorer;
    std::byte* fStack = nullptr;
    sSwitchNotes fNotes;
    sCarried fCarried;
};

struct sWriteMark
{
    int fThread = -1;
    uint64_t fSequence = 0;
};

/// What the run knows of one location.
struct sLocationState
{
    tClock fLastWrite;
    tClock fReadsSince;
    /// Who wrote it last, and the run's write count then.
    sWriteMark fLastWriteBy;
    /// What its release sequence released (empty: none).
    tClock fReleased;
    /// The mode with store buffers: its last write that landed.
    sLanded fLanded;
};

/// An access to a plain field.
struct sPlainAccess
{
    int fThread = -1;
    /// Its thread's epoch then.
    uint32_t fEpoch = 0;
    ePlainAccess fAccess = ePlainAccess::kRead;
    std::source_location fWhere;
};

/// What the run knows of one plain field.
struct sPlainShadow
{
    /// The last write (or the making).
    sPlainAccess fWrite;
    /// Each thread's last read since.
    std::vector<sPlainAccess> fReads;
};

class cRunImpl;

thread_local cRunImpl* tRun = nullptr;
/// The run whose scenario runs now on its own stack, outside its threads.
thread_local cRunImpl* tScenario = nullptr;
/// The run whose process-wide objects the model gets (processWide): from
/// its scenario's start until what it kept is destroyed.
thread_local cRunImpl* tProcessOf = nullptr;
thread_local sThreadRecord* tSelf = nullptr;
thread_local int tSelfIndex = -1;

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
        case eAccess::kFence: return "fence";
    }
    return "?";
}

// One system thread runs a scenario's threads, each on a stack of its own
// (a fiber): only the thread the explorer picked moves, and a pick switches
// to it. A switch costs no system call.
class cRunImpl final : public cRun
{
public:
    cRunImpl(sSearch& ioSearch, cStacks& ioStacks) : fSearch(ioSearch), fStacks(ioStacks) {}
    /// A passed run's: what it kept (its watches, its threads' functions)
    /// may hold the scenario's objects, which reach the run's process-wide
    /// ones as they go; those go last.
    ~cRunImpl()
    {
        fStage = kDestroying;
        fWatches.clear();
        fThreads.clear();
        for (auto object = fProcessWide.rbegin(); object != fProcessWide.rend(); ++object)
            object->fDestroy(object->fObject);
    }
    cRunImpl(const cRunImpl&) = delete;
    cRunImpl& operator=(const cRunImpl&) = delete;

    /// Where the run stands, for a stall's report: its scenario before or
    /// after go(), one of its threads (0 on), or the destruction of what
    /// it kept.
    static constexpr int kScenarioBeforeGo = -1;
    static constexpr int kScenarioAfterGo = -2;
    static constexpr int kDestroying = -3;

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
        record->fSync.assign(fThreads.size() + 1, 0);
        record->fSync.back() = 1;
        record->fPending.fOwner = static_cast<int>(fThreads.size());
        fThreads.push_back(std::move(record));
    }

    void go() override
    {
        fStarted = true;
        fScenarioThreads = fThreads.size();
        if (fBuffered)
            addLanders();
        for (int next = decide(); next >= 0; next = fHandOff)
            runUntilHandOff(next);
        fStage = kScenarioAfterGo;
        if (failed())
            stopScenario();
    }

    void check(bool iCondition, const std::string& iWhat) override
    {
        if (iCondition)
            return;
        fail(iWhat);
        if (tRun == this)
            stopForGood();
        if (tScenario == this)
            stopScenario();
    }

    /// Runs iScenario on a stack of its own, from the explorer's: a failed
    /// run's scenario stops there for good, with its threads, so what it
    /// would do next (its checks, its objects' destruction) never runs into
    /// what a stopped thread holds.
    void runScenario(const std::function<void(cRun&)>& iScenario)
    {
        fScenarioStack = fStacks.stackOf(0);
        boost::context::fiber scenario(std::allocator_arg, sStackLender{fScenarioStack},
                                       [this, &iScenario](boost::context::fiber&& ioCaller) {
                                           return scenarioMain(iScenario, std::move(ioCaller));
                                       });
        sCarried caller;
        caller.save();
        sCarried().load();
        tScenario = this;
        fStage = kScenarioBeforeGo;
        fCallerNotes.leave(fScenarioStack, kStackBytes);
        scenario = std::move(scenario).resume();
        fCallerNotes.arrive();
        tScenario = nullptr;
        caller.load();
        // A scenario stopped for good stays where it stopped.
        fStoppedScenario = std::move(scenario);
    }

    bool failed() const override { return !fFailure.empty(); }
    void watch(std::function<void(eWatchPoint)> iWatch) override { fWatches.push_back(std::move(iWatch)); }
    bool started() const { return fStarted; }
    const std::string& failure() const { return fFailure; }
    int32_t steps() const { return static_cast<int32_t>(fTrace.size()); }

    void before(const void* iLocation, eAccess iAccess, const std::source_location& iWhere, std::memory_order iOrder)
    {
        sThreadRecord& self = *tSelf;
        const bool located = iAccess != eAccess::kWait && iAccess != eAccess::kFence;
        self.fPending = {located ? locationOf(iLocation) : 0, iAccess, iWhere, false, nullptr, tSelfIndex, iOrder};
        if (iAccess == eAccess::kWait)
        {
            if (self.fMustNotWait)
            {
                fail("thread " + self.fName + ", which must not wait, waits at " + where(iWhere));
                stopForGood();
            }
            self.fWaiting = true;
            self.fPending.fWaitReads = std::make_shared<const std::vector<tLocation>>(self.fLookReads);
        }
        const int next = decide();
        if (next != tSelfIndex)
            handOff(next);
    }

    void after(bool iWrote, std::memory_order iOrder) { record(iWrote, iOrder); }

    /// A store of this thread waits in its buffer (tStoresWait).
    void bufferStore(void* iAtomic, const void* iBytes, size_t iSize, void (*iLand)(void*, const void*) noexcept,
                     std::memory_order iOrder, bool iUpdate, const std::source_location& iWhere)
    {
        sThreadRecord& self = *tSelf;
        sBuffered store;
        store.fAtomic = iAtomic;
        store.fLand = iLand;
        std::memcpy(store.fBytes.data(), iBytes, std::min(iSize, store.fBytes.size()));
        store.fLocation = locationOf(iAtomic);
        store.fOrder = iOrder;
        store.fUpdate = iUpdate;
        store.fAfterFence = fenceHappenedBefore(self.fSync);
        store.fWhere = iWhere;
        self.fBuffer.push_back(std::move(store));
        // A read-modify-write's clocks are its step's (record); a store is
        // no step, and begins an epoch of its own.
        if (!iUpdate)
        {
            completeBuffered(self, self.fClock);
            ++self.fSync[static_cast<size_t>(tSelfIndex)];
        }
    }

    /// This thread's newest store to iAtomic in its buffer, if any.
    bool readOwnStore(const void* iAtomic, void* oBytes, size_t iSize)
    {
        sThreadRecord& self = *tSelf;
        const auto found = fLocationIds.find(iAtomic);
        if (found == fLocationIds.end())
            return false;
        for (auto store = self.fBuffer.rbegin(); store != self.fBuffer.rend(); ++store)
            if (store->fLocation == found->second)
            {
                std::memcpy(oBytes, store->fBytes.data(), std::min(iSize, store->fBytes.size()));
                self.fPending.fOwnBuffer = true;
                return true;
            }
        return false;
    }

    /// A fence of this thread (Model::threadFence).
    void fence(std::memory_order iOrder, const std::source_location& iWhere)
    {
        sThreadRecord& self = *tSelf;
        if (fBuffered && iOrder == std::memory_order_seq_cst)
        {
            waitForOwnStores(iWhere);
            if (self.fFirstFence == 0)
                self.fFirstFence = self.fSync[static_cast<size_t>(tSelfIndex)];
        }
        fenceSynchronises(self, iOrder);
    }

    /// A sequentially consistent fence of some scenario thread happened
    /// before the point whose synchronisation is iSync: its thread's own
    /// steps after it, or a release after it that iSync acquired.
    bool fenceHappenedBefore(const tClock& iSync) const
    {
        for (size_t k = 0; k < fScenarioThreads; ++k)
            if (fThreads[k]->fFirstFence != 0 && covers(iSync, static_cast<int>(k), fThreads[k]->fFirstFence))
                return true;
        return false;
    }

    /// A step of this thread that goes once its buffer has emptied.
    void waitForOwnStores(const std::source_location& iWhere)
    {
        before(nullptr, eAccess::kFence, iWhere, std::memory_order_seq_cst);
        record(false, std::memory_order_seq_cst);
    }

    /// The location at iAddress now, made at its first step.
    tLocation locationOf(const void* iAddress)
    {
        const auto found = fLocationIds.try_emplace(iAddress, static_cast<tLocation>(fLocations.size()));
        if (found.second)
            fLocations.emplace_back();
        return found.first->second;
    }
    /// The object at iAddress is destroyed: its location ends. Its
    /// destroyer's stores to it land first; another thread's that have not
    /// landed are a race with the destruction.
    void forget(const void* iAddress)
    {
        const auto found = fLocationIds.find(iAddress);
        if (found == fLocationIds.end())
            return;
        const tLocation location = found->second;
        for (size_t k = 0; k < fScenarioThreads && fBuffered; ++k)
            for (const sBuffered& store : fThreads[k]->fBuffer)
                if (store.fLocation == location && static_cast<int>(k) != tSelfIndex)
                {
                    fail("thread " + tSelf->fName + " destroys an atomic that thread " + fThreads[k]->fName +
                         " stored to at " + where(store.fWhere) + ", a store that has not landed");
                    stopForGood();
                }
                else if (store.fLocation == location)
                {
                    waitForOwnStores(store.fWhere);
                    break;
                }
        fLocationIds.erase(iAddress);
    }

    /// A wait off the run's threads (the scenario's own code, or a watch):
    /// only a step of a thread could end it, and none runs meanwhile.
    void waitOutsideThreads(const std::source_location& iWhere)
    {
        check(false, std::string(fWatching ? "a watch" : "the scenario") + " waits at " + where(iWhere) +
                         ", outside the run's threads: no step of theirs can end the wait (a lock one of them "
                         "still holds?)");
    }

    /// The run's own object for iProcessObject (processWide).
    void* processWide(void* iProcessObject, void* (*iMake)(), void (*iDestroy)(void*) noexcept)
    {
        for (const sProcessObject& object : fProcessWide)
            if (object.fKey == iProcessObject)
                return object.fObject;
        fProcessWide.push_back({iProcessObject, iMake(), iDestroy});
        return fProcessWide.back().fObject;
    }

    /// A plain access of the running thread: a race with an access of
    /// another thread that the run's synchronisation does not order before
    /// it fails the run.
    void plain(const void* iAddress, ePlainAccess iAccess, const std::source_location& iWhere)
    {
        sThreadRecord& self = *tSelf;
        const sPlainAccess access{tSelfIndex, self.fSync[static_cast<size_t>(tSelfIndex)], iAccess, iWhere};
        sPlainShadow& shadow = fPlain[iAddress];
        if (iAccess == ePlainAccess::kMade)
        {
            shadow = {access, {}};
            return;
        }
        if (!orderedBefore(shadow.fWrite, self))
            return race(shadow.fWrite, access);
        if (iAccess == ePlainAccess::kRead)
        {
            for (sPlainAccess& read : shadow.fReads)
                if (read.fThread == tSelfIndex)
                {
                    read = access;
                    return;
                }
            shadow.fReads.push_back(access);
            return;
        }
        for (const sPlainAccess& read : shadow.fReads)
            if (!orderedBefore(read, self))
                return race(read, access);
        shadow = {access, {}};
    }
    /// The plain fields from iBegin on, iBytes long, are destroyed: a write
    /// of each, and fields made there later are others.
    void plainGone(const void* iBegin, size_t iBytes)
    {
        const auto* begin = static_cast<const std::byte*>(iBegin);
        auto field = fPlain.lower_bound(iBegin);
        while (field != fPlain.end() && static_cast<const std::byte*>(field->first) < begin + iBytes)
        {
            plain(field->first, ePlainAccess::kGone, std::source_location());
            field = fPlain.erase(field);
        }
    }

    /// Where the run stands (fStage), in words.
    std::string describeStage() const
    {
        const int stage = fStage.load();
        switch (stage)
        {
            case kScenarioBeforeGo: return "its scenario, before go()";
            case kScenarioAfterGo: return "its scenario, after go()";
            case kDestroying: return "the destruction of what it kept (its watches, its threads' functions)";
            default: break;
        }
        std::string text = "thread " + fThreads[static_cast<size_t>(stage)]->fName;
        for (size_t i = fTrace.size(); i-- > 0;)
            if (fTrace[i].fThread == stage && !fTrace[i].fStep.fBegin)
                return text + ", after its step at " + where(fTrace[i].fStep.fWhere) + " (step " + std::to_string(i) +
                       " of the run)";
        return text + ", before its first step";
    }

    std::string describeTrace() const
    {
        std::unordered_map<tLocation, int> names;
        std::ostringstream text;
        for (size_t i = 0; i < fTrace.size(); ++i)
        {
            const sEvent& event = fTrace[i];
            text << "  " << i << "  " << fThreads[static_cast<size_t>(event.fThread)]->fName << "  ";
            if (event.fStep.fBegin)
            {
                text << "starts\n";
                continue;
            }
            text << accessName(event.fStep.fWriteWaits ? eAccess::kUpdate : event.fStep.fAccess);
            if (event.fStep.fAccess != eAccess::kWait && event.fStep.fAccess != eAccess::kFence)
            {
                const auto found = names.emplace(event.fStep.fLocation, static_cast<int>(names.size())).first;
                text << " #" << found->second;
            }
            text << "  " << where(event.fStep.fWhere);
            if (event.fStep.fWriteWaits)
                text << "  (its write waits in its buffer)";
            if (event.fStep.fOwnBuffer)
                text << "  (its own store, from its buffer)";
            text << "\n";
        }
        return text.str();
    }

    /// Gives up the stacks of a failed run's threads: they stop on them for
    /// good.
    void keepStacks(std::vector<std::unique_ptr<std::byte[]>> iStacks) { fKeptStacks = std::move(iStacks); }

private:
    /// On the explorer's own stack: runs thread iThread until it hands off
    /// (fHandOff) or ends.
    void runUntilHandOff(int iThread)
    {
        sThreadRecord& thread = *fThreads[static_cast<size_t>(iThread)];
        if (thread.fLandsFor >= 0)
        {
            fStage = iThread;
            land(iThread);
            fHandOff = decide();
            return;
        }
        if (thread.fStack == nullptr)
        {
            thread.fStack = fStacks.stackOf(static_cast<size_t>(iThread) + 1);
            thread.fFiber = boost::context::fiber(std::allocator_arg, sStackLender{thread.fStack},
                                                  [this, iThread](boost::context::fiber&& ioExplorer) {
                                                      return threadMain(iThread, std::move(ioExplorer));
                                                  });
        }
        fExplorerCarried.save();
        thread.fCarried.load();
        tScenario = nullptr;
        tRun = this;
        tOnRunThread = true;
        tStoresWait = fBuffered;
        tSelf = &thread;
        tSelfIndex = iThread;
        fStage = iThread;
        fExplorerNotes.leave(thread.fStack, kStackBytes);
        thread.fFiber = std::move(thread.fFiber).resume();
        fExplorerNotes.arrive();
        tRun = nullptr;
        tOnRunThread = false;
        tStoresWait = false;
        tSelf = nullptr;
        tSelfIndex = -1;
        tScenario = this;
        thread.fCarried.save();
        fExplorerCarried.load();
    }

    /// On a scenario thread: the explorer runs thread iNext now (none when
    /// the run is over), and this one once it is picked again.
    void handOff(int iNext)
    {
        sThreadRecord& self = *tSelf;
        fHandOff = iNext;
        self.fNotes.leave(fExplorerStackBottom, fExplorerStackBytes);
        self.fExplorer = std::move(self.fExplorer).resume();
        self.fNotes.arrive(&fExplorerStackBottom, &fExplorerStackBytes);
    }

    boost::context::fiber threadMain(int iIndex, boost::context::fiber&& ioExplorer)
    {
        sThreadRecord& self = *fThreads[static_cast<size_t>(iIndex)];
        self.fExplorer = std::move(ioExplorer);
        self.fNotes.arrive(&fExplorerStackBottom, &fExplorerStackBytes);
        record(false, std::memory_order_relaxed); // the start: touches nothing
        std::string threw;
        try
        {
            self.fBody();
        }
        catch (const std::exception& e)
        {
            threw = "thread " + self.fName + " threw: " + e.what();
        }
        catch (...)
        {
            threw = "thread " + self.fName + " threw";
        }
        // Outside the handler: a failed run's thread never leaves its stop.
        if (!threw.empty())
            check(false, threw);
        self.fFinished = true;
        fHandOff = decide();
        self.fNotes.leave(fExplorerStackBottom, fExplorerStackBytes, true);
        return std::move(self.fExplorer);
    }

    /// A failed run's thread stops here for good.
    [[noreturn]] void stopForGood()
    {
        handOff(-1);
        std::fprintf(stderr, "ScheduleCheck: a failed run's thread was picked again\n");
        std::abort();
    }

    boost::context::fiber scenarioMain(const std::function<void(cRun&)>& iScenario, boost::context::fiber&& ioCaller)
    {
        fCaller = std::move(ioCaller);
        fScenarioNotes.arrive(&fCallerStackBottom, &fCallerStackBytes);
        std::string threw;
        try
        {
            iScenario(*this);
        }
        catch (const std::exception& e)
        {
            threw = std::string("the scenario threw: ") + e.what();
        }
        catch (...)
        {
            threw = "the scenario threw";
        }
        if (!threw.empty())
            fail(threw);
        else if (fStarted && !failed())
            look(eWatchPoint::kScenarioEnd);
        fScenarioNotes.leave(fCallerStackBottom, fCallerStackBytes, true);
        return std::move(fCaller);
    }

    /// On the scenario's stack, once the run failed: it stops here for good.
    [[noreturn]] void stopScenario()
    {
        fScenarioNotes.leave(fCallerStackBottom, fCallerStackBytes);
        fCaller = std::move(fCaller).resume();
        std::fprintf(stderr, "ScheduleCheck: a failed run's scenario went on\n");
        std::abort();
    }

    /// The first failure counts, also one the test finds after the run.
    void fail(const std::string& iWhat)
    {
        if (fFailure.empty())
            fFailure = iWhat;
    }

    /// A waiting thread goes on once another thread wrote a location its
    /// look read, since the look began: what it read may have changed (also
    /// before it decided to wait, as when a claim fails on a state read
    /// earlier).
    bool enabled(int iThread) const
    {
        const sThreadRecord& thread = *fThreads[static_cast<size_t>(iThread)];
        if (thread.fLandsFor >= 0)
            return landerEnabled(thread);
        if (thread.fFinished || (fBuffered && !bufferLets(iThread)))
            return false;
        if (!thread.fWaiting)
            return true;
        for (const tLocation location : thread.fLookReads)
        {
            const sWriteMark& last = fLocations[location].fLastWriteBy;
            if (last.fThread >= 0 && last.fThread != iThread && last.fSequence > thread.fLookBegan)
                return true;
        }
        return false;
    }

    /// The choice at this step: -1 when the run is over (every thread
    /// ended, or it failed).
    int decide()
    {
        if (!fFailure.empty())
            return -1;
        if (fBuffered)
            refreshLanders();
        uint32_t enabledMask = 0;
        bool anyLeft = false;
        for (size_t k = 0; k < fThreads.size(); ++k)
        {
            const sThreadRecord& thread = *fThreads[k];
            anyLeft = anyLeft || (k < fScenarioThreads && (!thread.fFinished || !thread.fBuffer.empty()));
            if (enabled(static_cast<int>(k)))
                enabledMask |= bit(static_cast<int>(k));
        }
        if (!anyLeft)
            return -1;
        if (enabledMask == 0)
        {
            fail("every thread waits for another one (a livelock)");
            return -1;
        }
        const size_t depth = fTrace.size();
        if (static_cast<int32_t>(depth) >= fSearch.fOptions.fMaxSteps)
        {
            fail("a run took more than " + std::to_string(fSearch.fOptions.fMaxSteps) + " steps (a livelock?)");
            return -1;
        }
        const bool reduced = fSearch.fOptions.fSearch == eSearch::kReduced;
        if (reduced && !fRedundant)
            addBacktracks();
        if (depth < fSearch.fNodes.size())
        {
            sNode& node = fSearch.fNodes[depth];
            if (node.fEnabled != enabledMask || (node.fEnabled & bit(node.fChosen)) == 0)
            {
                fail("the scenario ran differently for the same order of steps (step " + std::to_string(depth) +
                     "): it must not depend on time, chance or addresses");
                return -1;
            }
            fLast = node.fChosen;
            return node.fChosen;
        }
        sNode node;
        node.fEnabled = enabledMask;
        node.fNext.reserve(fThreads.size());
        for (const auto& thread : fThreads)
            node.fNext.push_back(thread->fPending);
        node.fSleep = reduced && !fRedundant ? sleepAt(depth, node) : 0;
        const uint32_t awake = enabledMask & ~node.fSleep;
        if (awake == 0)
        {
            // Every order from here was run already: the run only ends.
            fRedundant = true;
            node.fSleep = 0;
        }
        const uint32_t candidates = awake != 0 ? awake : enabledMask;
        const int chosen = fLast >= 0 && (candidates & bit(fLast)) != 0 ? fLast : lowestThread(candidates);
        node.fBacktrack = reduced ? bit(chosen) : enabledMask;
        // The other lander of the buffer could land the same store here (and
        // not once this one has): both are tried.
        if (const int sibling = siblingOf(chosen); sibling >= 0 && (enabledMask & bit(sibling)) != 0)
            node.fBacktrack |= bit(sibling);
        node.fDone = bit(chosen);
        node.fChosen = chosen;
        fSearch.fNodes.push_back(std::move(node));
        fLast = chosen;
        return chosen;
    }

    /// The threads asleep at a new node: those asleep at its parent, or tried
    /// there before the parent's choice, whose step commutes with the step
    /// the parent chose (their order was run with that step's other side).
    uint32_t sleepAt(size_t iDepth, const sNode& iNode) const
    {
        if (iDepth == 0)
            return 0;
        const sNode& parent = fSearch.fNodes[iDepth - 1];
        const sPending& taken = parent.fNext[static_cast<size_t>(parent.fChosen)];
        uint32_t candidates = (parent.fSleep | parent.fDone) & ~bit(parent.fChosen);
        uint32_t sleep = 0;
        while (candidates != 0)
        {
            const int q = lowestThread(candidates);
            candidates &= candidates - 1;
            if (!dependent(parent.fNext[static_cast<size_t>(q)], taken) &&
                static_cast<size_t>(q) < iNode.fNext.size())
                sleep |= bit(q);
        }
        return sleep;
    }

    /// For each thread's next step, the steps of other threads it races
    /// with (dependent, and not ordered before it through another step):
    /// the search must also run, from before such a step, an order in which
    /// what did not follow from it comes first, then this thread's step. A
    /// thread that can start that order is added there unless one already is
    /// (source sets, Abdulla, Aronis, Jonsson and Sagonas).
    void addBacktracks()
    {
        for (size_t p = 0; p < fThreads.size(); ++p)
        {
            const sThreadRecord& thread = *fThreads[p];
            // A lander with nothing to land has no next step.
            if (thread.fFinished || (thread.fLandsFor >= 0 && thread.fPending.fBegin))
                continue;
            const sPending& next = thread.fPending;
            // What the next step follows from: its thread's past and every
            // step it depends on. A step of a scenario thread and a landing
            // of its own buffer that it depends on have one order only (a
            // store lands after it was made, a step that waits for it after
            // it landed), but for a read of its own store from the buffer,
            // which may also come after the store landed; the two landers of
            // one buffer race for its stores.
            tClock nextClock = thread.fClock;
            std::vector<size_t> dependentSteps;
            for (size_t j = 0; j < fTrace.size(); ++j)
                if ((fTrace[j].fStep.fOwner != next.fOwner || (fTrace[j].fStep.fLands && next.fLands) ||
                     readsWhatItsThreadLands(fTrace[j].fStep, next)) &&
                    dependent(fTrace[j].fStep, next))
                {
                    dependentSteps.push_back(j);
                    joinInto(nextClock, fTrace[j].fClock);
                }
            for (size_t k = dependentSteps.size(); k-- > 0;)
            {
                const size_t i = dependentSteps[k];
                const sEvent& racing = fTrace[i];
                if (happenedBefore(racing, thread.fClock))
                    continue;
                bool throughAnother = false;
                for (size_t m = k + 1; m < dependentSteps.size() && !throughAnother; ++m)
                    throughAnother = happenedBefore(racing, fTrace[dependentSteps[m]].fClock);
                if (throughAnother)
                    continue;
                sNode& node = fSearch.fNodes[i];
                const uint32_t starters = initialsAfter(i, static_cast<int>(p), nextClock) & node.fEnabled;
                if ((node.fBacktrack & starters) != 0)
                    continue;
                node.fBacktrack |= starters != 0 ? ((starters & bit(static_cast<int>(p))) != 0
                                                        ? bit(static_cast<int>(p))
                                                        : bit(lowestThread(starters)))
                                                 : node.fEnabled;
            }
        }
    }

    /// The threads that can start the order of the steps after step iRacing
    /// that do not follow from it, followed by thread iThread's next step
    /// (whose past is iNextClock): those whose first step there follows from
    /// none before it there.
    uint32_t initialsAfter(size_t iRacing, int iThread, const tClock& iNextClock) const
    {
        const sEvent& racing = fTrace[iRacing];
        std::vector<size_t> kept;
        for (size_t j = iRacing + 1; j < fTrace.size(); ++j)
            if (!happenedBefore(racing, fTrace[j].fClock))
                kept.push_back(j);
        uint32_t seen = 0;
        uint32_t initials = 0;
        for (size_t a = 0; a < kept.size(); ++a)
        {
            const sEvent& first = fTrace[kept[a]];
            if ((seen & bit(first.fThread)) != 0)
                continue;
            seen |= bit(first.fThread);
            bool follows = false;
            for (size_t b = 0; b < a && !follows; ++b)
                follows = happenedBefore(fTrace[kept[b]], first.fClock);
            if (!follows)
                initials |= bit(first.fThread);
        }
        if ((seen & bit(iThread)) == 0)
        {
            bool follows = false;
            for (size_t b = 0; b < kept.size() && !follows; ++b)
                follows = happenedBefore(fTrace[kept[b]], iNextClock);
            if (!follows)
                initials |= bit(iThread);
        }
        return initials;
    }

    void record(bool iWrote, std::memory_order iOrder)
    {
        sThreadRecord& self = *tSelf;
        const size_t selfIndex = static_cast<size_t>(tSelfIndex);
        const bool located = !self.fPending.fBegin && self.fPending.fAccess != eAccess::kWait &&
                             self.fPending.fAccess != eAccess::kFence;
        // A read-modify-write whose write waits in the buffer: its step read.
        const bool buffered = fBuffered && self.fPending.fAccess == eAccess::kUpdate && iWrote;
        if (located && self.fPending.fOwnBuffer)
            ++self.fSync[selfIndex];
        else if (located)
        {
            sLocationState& location = fLocations[self.fPending.fLocation];
            if (fBuffered)
                location.fLanded.fReads.emplace_back(tSelfIndex, self.fSync[selfIndex]);
            synchronise(self, location, self.fPending.fAccess, iWrote && !buffered, iOrder,
                        buffered ? &self.fBuffer.back() : nullptr);
        }
        sEvent event;
        event.fThread = tSelfIndex;
        event.fStep = self.fPending;
        sPending& step = event.fStep;
        if (step.fAccess == eAccess::kUpdate)
            step.fAccess = iWrote && !buffered ? eAccess::kWrite : eAccess::kRead;
        step.fWriteWaits = buffered;
        if (!self.fLooking)
        {
            self.fLooking = true;
            self.fLookBegan = fWrites;
            self.fLookReads.clear();
        }
        tClock clock = self.fClock;
        if (!step.fBegin)
        {
            if (step.fAccess == eAccess::kWait)
            {
                for (const tLocation location : *step.fWaitReads)
                    joinInto(clock, fLocations[location].fLastWrite);
            }
            else if (located && !step.fOwnBuffer)
            {
                joinInto(clock, fLocations[step.fLocation].fLastWrite);
                if (step.fAccess == eAccess::kWrite)
                    joinInto(clock, fLocations[step.fLocation].fReadsSince);
            }
            // What it waited for in its buffer (dependent, waitsForLanding).
            if (self.fPending.fAccess == eAccess::kUpdate || step.fAccess == eAccess::kFence)
                joinInto(clock, self.fLandedClock);
            else if (step.fAccess == eAccess::kRead && step.fOrder == std::memory_order_seq_cst)
                joinInto(clock, self.fSequentialLandedClock);
        }
        ++self.fEvents;
        ++self.fSteps;
        if (clock.size() <= selfIndex)
            clock.resize(selfIndex + 1, 0);
        clock[selfIndex] = self.fEvents;
        event.fIndexInThread = self.fEvents;
        event.fClock = clock;
        if (buffered)
            self.fBuffer.back().fThreadClock = clock;
        if (!step.fBegin && step.fAccess == eAccess::kWrite)
        {
            sLocationState& location = fLocations[step.fLocation];
            location.fLastWrite = clock;
            location.fReadsSince.clear();
            ++fWrites;
            location.fLastWriteBy = {tSelfIndex, fWrites};
        }
        else if (located && step.fAccess == eAccess::kRead)
        {
            if (!step.fOwnBuffer)
                joinInto(fLocations[step.fLocation].fReadsSince, clock);
            if (std::find(self.fLookReads.begin(), self.fLookReads.end(), step.fLocation) == self.fLookReads.end())
                self.fLookReads.push_back(step.fLocation);
        }
        self.fClock = std::move(clock);
        if (step.fAccess == eAccess::kWait)
        {
            // The next look begins with the next step.
            self.fWaiting = false;
            self.fLooking = false;
        }
        checkReplay(tSelfIndex, self.fPending);
        self.fPending.fBegin = false;
        const bool wrote = !step.fBegin && step.fAccess == eAccess::kWrite;
        fTrace.push_back(std::move(event));
        if (wrote)
            look(eWatchPoint::kAfterWrite);
    }

    /// A replay must run the step its node recorded.
    void checkReplay(int iThread, const sPending& iStep)
    {
        const sPending& expected = fSearch.fNodes[fTrace.size()].fNext[static_cast<size_t>(iThread)];
        if (expected.fWhere.line() != iStep.fWhere.line() || expected.fBegin != iStep.fBegin)
            fail("the scenario ran differently for the same order of steps (step " + std::to_string(fTrace.size()) +
                 ")");
    }

    /// The last of ioThread's buffered stores was made at the moment whose
    /// clock is iClock: what its landing follows from, and what it releases.
    static void completeBuffered(sThreadRecord& ioThread, const tClock& iClock)
    {
        sBuffered& store = ioThread.fBuffer.back();
        store.fThreadClock = iClock;
        store.fSync = ioThread.fSync;
        store.fReleases = releases(store.fOrder) ? ioThread.fSync : ioThread.fFenceReleased;
    }

    // ---- The mode with store buffers

    /// Adds a thread of the explorer's own for each scenario thread's
    /// buffer that lands its oldest store, and one that lands it beneath the
    /// last write of its location (C++ lets a write take its place before
    /// another one it does not follow from, unless a sequentially consistent
    /// order puts it after).
    void addLanders()
    {
        const size_t count = fThreads.size();
        if (3 * count > static_cast<size_t>(kMaxThreads))
        {
            std::fprintf(stderr, "ScheduleCheck: more than %d threads with store buffers\n", kMaxThreads / 3);
            std::abort();
        }
        for (const bool beneath : {false, true})
            for (size_t k = 0; k < count; ++k)
            {
                auto lander = std::make_unique<sThreadRecord>();
                lander->fName = fThreads[k]->fName + (beneath ? "'s store lands beneath" : "'s store lands");
                lander->fLandsFor = static_cast<int>(k);
                lander->fBeneath = beneath;
                lander->fPending.fOwner = static_cast<int>(k);
                lander->fPending.fLands = true;
                fThreads.push_back(std::move(lander));
            }
    }

    /// Each lander's next step: its buffer's oldest store lands (none, a
    /// step that touches nothing, when the buffer is empty).
    void refreshLanders()
    {
        for (size_t k = fScenarioThreads; k < fThreads.size(); ++k)
        {
            sThreadRecord& lander = *fThreads[k];
            const std::deque<sBuffered>& buffer = fThreads[static_cast<size_t>(lander.fLandsFor)]->fBuffer;
            sPending& next = lander.fPending;
            next.fBegin = buffer.empty();
            if (buffer.empty())
                continue;
            next.fLocation = buffer.front().fLocation;
            next.fAccess = eAccess::kWrite;
            next.fWhere = buffer.front().fWhere;
            next.fOrder = buffer.front().fOrder;
        }
    }

    /// The lander of the same buffer as lander iThread (-1: it is none).
    int siblingOf(int iThread) const
    {
        if (static_cast<size_t>(iThread) < fScenarioThreads)
            return -1;
        const int buffers = static_cast<int>(fScenarioThreads);
        return fThreads[static_cast<size_t>(iThread)]->fBeneath ? iThread - buffers : iThread + buffers;
    }

    /// A read-modify-write's write to iLocation waits in the buffer of a
    /// scenario thread other than iExcept (it is always the oldest there:
    /// a read-modify-write waits for an empty buffer).
    bool updateWaits(tLocation iLocation, int iExcept) const
    {
        for (size_t k = 0; k < fScenarioThreads; ++k)
        {
            const std::deque<sBuffered>& buffer = fThreads[k]->fBuffer;
            if (static_cast<int>(k) != iExcept && !buffer.empty() && buffer.front().fUpdate &&
                buffer.front().fLocation == iLocation)
                return true;
        }
        return false;
    }

    /// Scenario thread iThread's next step may go as far as its buffer goes:
    /// a read-modify-write once the buffer is empty (and no other thread's
    /// read-modify-write of the location waits to land), a sequentially
    /// consistent fence once it is empty, a sequentially consistent load once
    /// it holds no sequentially consistent store.
    bool bufferLets(int iThread) const
    {
        const sThreadRecord& thread = *fThreads[static_cast<size_t>(iThread)];
        const sPending& next = thread.fPending;
        if (next.fBegin)
            return true;
        switch (next.fAccess)
        {
            case eAccess::kUpdate: return thread.fBuffer.empty() && !updateWaits(next.fLocation, iThread);
            case eAccess::kFence: return thread.fBuffer.empty();
            case eAccess::kRead:
                return next.fOrder != std::memory_order_seq_cst ||
                       std::none_of(thread.fBuffer.begin(), thread.fBuffer.end(), [](const sBuffered& iStore) {
                           return iStore.fOrder == std::memory_order_seq_cst;
                       });
            default: return true;
        }
    }

    static bool covers(const tClock& iSync, int iThread, uint32_t iEpoch)
    {
        return static_cast<size_t>(iThread) < iSync.size() && iSync[static_cast<size_t>(iThread)] >= iEpoch;
    }

    /// Lander iLander may land its buffer's oldest store: not a plain store
    /// over another thread's read-modify-write that has not landed (which
    /// must stay next to what it read); beneath the last write of its
    /// location only when C++ lets it take its place before that one: it is
    /// neither sequentially consistent nor after a sequentially consistent
    /// fence (its thread's, or another thread's that happened before it),
    /// that write is a plain store of another thread that did not happen
    /// before it, and no read of that write did. After such a fence C++
    /// forbids it whenever that write is sequentially consistent or happens
    /// before a fence of the kind (the single order would have each fence
    /// before the other); the explorer cannot yet know the later fences, so
    /// it never lands such a store beneath: it shows fewer outcomes, never
    /// one C++ forbids.
    bool landerEnabled(const sThreadRecord& iLander) const
    {
        const std::deque<sBuffered>& buffer = fThreads[static_cast<size_t>(iLander.fLandsFor)]->fBuffer;
        if (buffer.empty())
            return false;
        const sBuffered& store = buffer.front();
        if (!store.fUpdate && updateWaits(store.fLocation, iLander.fLandsFor))
            return false;
        if (!iLander.fBeneath)
            return true;
        if (store.fUpdate || store.fOrder == std::memory_order_seq_cst || store.fAfterFence)
            return false;
        const sLanded& last = fLocations[store.fLocation].fLanded;
        if (last.fThread < 0 || last.fThread == iLander.fLandsFor || last.fUpdate ||
            covers(store.fSync, last.fThread, last.fEpoch))
            return false;
        return std::none_of(last.fReads.begin(), last.fReads.end(), [&](const std::pair<int, uint32_t>& iRead) {
            return covers(store.fSync, iRead.first, iRead.second);
        });
    }

    /// Lander iLander lands its buffer's oldest store: it writes the
    /// location, or, beneath, takes its place before the last write there
    /// and leaves the location as it is.
    void land(int iLander)
    {
        sThreadRecord& lander = *fThreads[static_cast<size_t>(iLander)];
        sThreadRecord& owner = *fThreads[static_cast<size_t>(lander.fLandsFor)];
        const sBuffered store = std::move(owner.fBuffer.front());
        owner.fBuffer.pop_front();
        sLocationState& location = fLocations[store.fLocation];
        sEvent event;
        event.fThread = iLander;
        event.fStep = lander.fPending;
        // After the buffer's landings before it and its own store, and, as a
        // write of the location, after its last write and the reads since.
        tClock clock = owner.fLandedClock;
        joinInto(clock, store.fThreadClock);
        joinInto(clock, location.fLastWrite);
        joinInto(clock, location.fReadsSince);
        ++lander.fEvents;
        if (clock.size() <= static_cast<size_t>(iLander))
            clock.resize(static_cast<size_t>(iLander) + 1, 0);
        clock[static_cast<size_t>(iLander)] = lander.fEvents;
        event.fIndexInThread = lander.fEvents;
        event.fClock = clock;
        location.fLastWrite = clock;
        location.fReadsSince.clear();
        lander.fClock = clock;
        owner.fLandedClock = clock;
        if (store.fOrder == std::memory_order_seq_cst)
            owner.fSequentialLandedClock = clock;
        if (!lander.fBeneath)
        {
            store.fLand(store.fAtomic, store.fBytes.data());
            ++fWrites;
            location.fLastWriteBy = {lander.fLandsFor, fWrites};
            if (store.fUpdate)
                joinInto(location.fReleased, store.fReleases);
            else
                location.fReleased = store.fReleases;
            const uint32_t epoch = store.fSync[static_cast<size_t>(lander.fLandsFor)];
            location.fLanded = {lander.fLandsFor, epoch, store.fUpdate, {}};
        }
        checkReplay(iLander, lander.fPending);
        fTrace.push_back(std::move(event));
        if (!lander.fBeneath)
            look(eWatchPoint::kAfterWrite);
    }

    /// A fence's synchronisation: an acquire fence takes in what the relaxed
    /// reads before it could acquire, a release fence releases through the
    /// relaxed writes after it. It begins a new epoch of its thread.
    static void fenceSynchronises(sThreadRecord& ioThread, std::memory_order iOrder)
    {
        if (iOrder == std::memory_order_relaxed)
            return;
        if (acquires(iOrder))
            joinInto(ioThread.fSync, ioThread.fAcquirable);
        if (releases(iOrder))
            ioThread.fFenceReleased = ioThread.fSync;
        ++ioThread.fSync[static_cast<size_t>(tSelfIndex)];
    }

    /// Calls the watches, their reads no steps: the checked types are what
    /// they stand for while they look.
    void look(eWatchPoint iPoint)
    {
        const bool onRunThread = tOnRunThread;
        tOnRunThread = false;
        fWatching = true;
        // By index: a watch may add another.
        for (size_t k = 0; k < fWatches.size() && !failed(); ++k)
            fWatches[k](iPoint);
        fWatching = false;
        tOnRunThread = onRunThread;
    }

    static bool acquires(std::memory_order iOrder)
    {
        return iOrder != std::memory_order_relaxed && iOrder != std::memory_order_release;
    }
    static bool releases(std::memory_order iOrder)
    {
        return iOrder == std::memory_order_release || iOrder == std::memory_order_acq_rel ||
               iOrder == std::memory_order_seq_cst;
    }

    /// What a step synchronises: a read that acquires takes in what the
    /// release sequence it reads from released (the last release write and
    /// the read-modify-writes after it), one that does not keeps it for an
    /// acquire fence; a write that releases heads a new one (a
    /// read-modify-write that releases adds to it; a plain store that does
    /// not ends it), and so does one after a release fence, with what the
    /// fence released. A read-modify-write whose write waits in the buffer
    /// (ioBuffered) keeps what the write releases for its landing. Each step
    /// begins a new epoch of its thread.
    static void synchronise(sThreadRecord& ioThread, sLocationState& ioLocation, eAccess iAccess, bool iWrote,
                            std::memory_order iOrder, sBuffered* ioBuffered)
    {
        if (iAccess != eAccess::kWrite)
            joinInto(acquires(iOrder) ? ioThread.fSync : ioThread.fAcquirable, ioLocation.fReleased);
        const tClock& released = releases(iOrder) ? ioThread.fSync : ioThread.fFenceReleased;
        if (ioBuffered != nullptr)
        {
            ioBuffered->fSync = ioThread.fSync;
            ioBuffered->fReleases = released;
        }
        else if (iAccess == eAccess::kWrite)
            ioLocation.fReleased = released;
        else if (iWrote)
            joinInto(ioLocation.fReleased, released);
        ++ioThread.fSync[static_cast<size_t>(tSelfIndex)];
    }

    /// iEarlier, an access before now, is ordered before thread ioNow's
    /// next access: its own, or synchronised with since.
    bool orderedBefore(const sPlainAccess& iEarlier, const sThreadRecord& iNow) const
    {
        if (iEarlier.fThread < 0 || &iNow == fThreads[static_cast<size_t>(iEarlier.fThread)].get())
            return true;
        const size_t thread = static_cast<size_t>(iEarlier.fThread);
        return thread < iNow.fSync.size() && iNow.fSync[thread] >= iEarlier.fEpoch;
    }

    std::string describe(const sPlainAccess& iAccess) const
    {
        const std::string& name = fThreads[static_cast<size_t>(iAccess.fThread)]->fName;
        switch (iAccess.fAccess)
        {
            case ePlainAccess::kRead: return "thread " + name + " reads it at " + where(iAccess.fWhere);
            case ePlainAccess::kWrite: return "thread " + name + " writes it at " + where(iAccess.fWhere);
            case ePlainAccess::kMade: return "thread " + name + " makes it";
            case ePlainAccess::kGone: return "thread " + name + " destroys it";
        }
        return "?";
    }

    [[noreturn]] void race(const sPlainAccess& iEarlier, const sPlainAccess& iNow)
    {
        fail("a race on a plain field: " + describe(iEarlier) + ", then " + describe(iNow) +
             ", and no synchronisation of the run orders the two");
        stopForGood();
    }

    sSearch& fSearch;
    cStacks& fStacks;
    const bool fBuffered = fSearch.fOptions.fMemory == eMemory::kStoreBuffers;
    /// The scenario's threads, counted at go(); the threads after them land
    /// stores (the mode with store buffers).
    size_t fScenarioThreads = 0;
    std::vector<std::unique_ptr<std::byte[]>> fKeptStacks;
    std::vector<std::unique_ptr<sThreadRecord>> fThreads;
    /// The thread to run next, as the one that ran last decided (-1: none).
    int fHandOff = -1;
    /// The scenario's own stack, and the explorer's while the scenario runs.
    std::byte* fScenarioStack = nullptr;
    boost::context::fiber fCaller;
    boost::context::fiber fStoppedScenario;
    sSwitchNotes fCallerNotes;
    sSwitchNotes fScenarioNotes;
    const void* fCallerStackBottom = nullptr;
    size_t fCallerStackBytes = 0;
    sCarried fExplorerCarried;
    sSwitchNotes fExplorerNotes;
    const void* fExplorerStackBottom = nullptr;
    size_t fExplorerStackBytes = 0;
    bool fStarted = false;
    /// From here on the run repeats an order already run (sleep sets).
    bool fRedundant = false;
    int fLast = -1;
    std::string fFailure;
    std::vector<sEvent> fTrace;
    /// By tLocation (0 unused).
    std::vector<sLocationState> fLocations = std::vector<sLocationState>(1);
    std::unordered_map<const void*, tLocation> fLocationIds;
    uint64_t fWrites = 0;
    /// The plain fields the run's threads touched, by address.
    std::map<const void*, sPlainShadow> fPlain;
    std::vector<std::function<void(eWatchPoint)>> fWatches;
    bool fWatching = false;
    struct sProcessObject
    {
        void* fKey;
        void* fObject;
        void (*fDestroy)(void*) noexcept;
    };
    std::vector<sProcessObject> fProcessWide;

public:
    /// Where the run stands (kScenarioBeforeGo...), read by the watchdog.
    std::atomic<int> fStage{kScenarioBeforeGo};
};

/// Set by the explorer's system thread once it wrote its stack.
std::atomic<bool> gStackWritten{false};

/// On the explorer's system thread, stalled: writes its stack (the frames
/// of the thread of the run it stands in) to stderr.
void writeStack(int)
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    gStackWritten.store(true);
}

/// Ends the process when a run stalls: when a run does not end in the
/// search's stall limit, the system thread that runs every thread of it is
/// blocked where the explorer cannot see, or loops without a step. It says
/// where the run stands, its steps, and that thread's stack.
class cWatchdog
{
public:
    explicit cWatchdog(std::chrono::seconds iLimit)
        : fLimit(iLimit), fExplorer(pthread_self()), fThread([this] { loop(); })
    {
        // Loads the unwinder now, not in the signal handler.
        void* frame[1];
        backtrace(frame, 1);
    }
    ~cWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fQuit = true;
        }
        fChanged.notify_all();
        fThread.join();
    }
    cWatchdog(const cWatchdog&) = delete;
    cWatchdog& operator=(const cWatchdog&) = delete;

    /// iRun, the search's run iNumber, begins (null: it ended, and what it
    /// kept is gone).
    void watch(const cRunImpl* iRun, int64_t iNumber = 0)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fRun = iRun;
        fNumber = iNumber;
        ++fChanges;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        while (!fQuit)
        {
            const int64_t changes = fChanges;
            if (fChanged.wait_for(lock, fLimit, [&] { return fQuit || fChanges != changes; }) || fRun == nullptr)
                continue;
            // The explorer's thread stands still for good: so do its run's
            // trace and stage.
            std::fprintf(stderr,
                         "ScheduleCheck: run %lld did not end in %lld s. It stands in %s, and the one system "
                         "thread that runs every thread of it is blocked where the explorer cannot see (a lock "
                         "of the system's such as a std::mutex, a condition variable, a join, a sleep) or "
                         "loops without a step.\nThe run's steps (thread, access, #location, source):\n%s",
                         static_cast<long long>(fNumber), static_cast<long long>(fLimit.count()),
                         fRun->describeStage().c_str(), fRun->describeTrace().c_str());
            std::fprintf(stderr, "That system thread's stack (addr2line -f -C -e <program> <offset>):\n");
            struct sigaction action = {};
            action.sa_handler = writeStack;
            sigaction(SIGUSR2, &action, nullptr);
            pthread_kill(fExplorer, SIGUSR2);
            for (int tries = 0; tries < 200 && !gStackWritten.load(); ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::abort();
        }
    }

    const std::chrono::seconds fLimit;
    const pthread_t fExplorer;
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fQuit = false;
    int64_t fChanges = 0;
    const cRunImpl* fRun = nullptr;
    int64_t fNumber = 0;
    std::thread fThread;
};

} // namespace

thread_local constinit bool tOnRunThread = false;
thread_local constinit bool tStoresWait = false;

void beforeStep(const void* iLocation, eAccess iAccess, const std::source_location& iWhere,
                std::memory_order iOrder) noexcept
{
    if (tRun != nullptr)
        tRun->before(iLocation, iAccess, iWhere, iOrder);
}

void bufferStore(void* iLocation, const void* iBytes, size_t iSize, void (*iLand)(void*, const void*) noexcept,
                 std::memory_order iOrder, bool iUpdate, const std::source_location& iWhere) noexcept
{
    tRun->bufferStore(iLocation, iBytes, iSize, iLand, iOrder, iUpdate, iWhere);
}

bool readOwnStore(const void* iLocation, void* oBytes, size_t iSize) noexcept
{
    return tRun->readOwnStore(iLocation, oBytes, iSize);
}

void fence(std::memory_order iOrder, const std::source_location& iWhere) noexcept
{
    if (tRun != nullptr && tOnRunThread)
        tRun->fence(iOrder, iWhere);
    else
        std::atomic_thread_fence(iOrder);
}

void afterStep(bool iWrote, std::memory_order iOrder) noexcept
{
    if (tRun != nullptr)
        tRun->after(iWrote, iOrder);
}

void plainAccess(const void* iAddress, ePlainAccess iAccess, const std::source_location& iWhere) noexcept
{
    if (tRun != nullptr)
        tRun->plain(iAddress, iAccess, iWhere);
}

void plainGone(const void* iBegin, size_t iBytes) noexcept
{
    if (tRun != nullptr)
        tRun->plainGone(iBegin, iBytes);
}

void forgetLocation(const void* iLocation) noexcept
{
    if (tRun != nullptr)
        tRun->forget(iLocation);
}

void spinWait(const std::source_location& iWhere) noexcept
{
    if (tRun != nullptr && tOnRunThread)
    {
        beforeStep(nullptr, eAccess::kWait, iWhere, std::memory_order_relaxed);
        afterStep(false, std::memory_order_relaxed);
        return;
    }
    if (cRunImpl* run = tRun != nullptr ? tRun : tScenario)
        return run->waitOutsideThreads(iWhere);
    std::this_thread::yield();
}

const void* thisThreadTag() noexcept
{
    // The explorer's own system thread has a tag of its own.
    static thread_local char tTag;
    return tSelf != nullptr ? static_cast<const void*>(tSelf) : &tTag;
}

bool keepPerThread(void* (*iAddress)() noexcept, size_t iBytes) noexcept
{
    keptLocals().push_back({iAddress, iBytes});
    return true;
}

void* processWide(void* iProcessObject, void* (*iMake)(), void (*iDestroy)(void*) noexcept) noexcept
{
    return tProcessOf != nullptr ? tProcessOf->processWide(iProcessObject, iMake, iDestroy) : iProcessObject;
}

cRun* thisRun() noexcept
{
    return tRun != nullptr ? static_cast<cRun*>(tRun) : static_cast<cRun*>(tScenario);
}

int64_t stepsOfThisThread() noexcept
{
    return tSelf != nullptr ? tSelf->fSteps : 0;
}

int64_t stepOfRun() noexcept
{
    return tRun != nullptr ? tRun->steps() : 0;
}

bool cMoment::before(const cMoment& iLater) const noexcept
{
    if (fThread < 0)
        return true;
    if (iLater.fThread < 0)
        return false;
    const size_t thread = static_cast<size_t>(fThread);
    // Both clocks count this moment's thread's steps up to it.
    return thread < iLater.fClock.size() && iLater.fClock[thread] >= fClock[thread];
}

cMoment thisMoment()
{
    cMoment moment;
    if (tSelf != nullptr)
    {
        moment.fThread = tSelfIndex;
        moment.fClock = tSelf->fClock;
    }
    return moment;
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
    // Each run makes and frees the same objects again (an observer handle's
    // thousands of notification items): the allocator keeps their pages,
    // instead of giving them back at a run's end and faulting them in at
    // the next one's start, which took most of some searches' time.
    [[maybe_unused]] static const bool sKeepsPages = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        return true;
    }();
    sSearch search;
    search.fOptions = iOptions;
    // Failed runs stay, with their threads' stacks: those threads stop for
    // good on what they own.
    static std::mutex* const sAbandonedMutex = new std::mutex;
    static auto* const sAbandoned = new std::vector<std::unique_ptr<cRunImpl>>;
    cStacks stacks;
    cWatchdog watchdog{std::chrono::seconds(iOptions.fStallSeconds)};
    sExploreResult result;
    const auto start = std::chrono::steady_clock::now();
    // PEVREL_SCHEDULE_PROGRESS=1 shows a long search's progress.
    const bool progress = std::getenv("PEVREL_SCHEDULE_PROGRESS") != nullptr;
    for (;;)
    {
        auto run = std::make_unique<cRunImpl>(search, stacks);
        watchdog.watch(run.get(), result.fRuns + 1);
        tProcessOf = run.get();
        run->runScenario(iScenario);
        ++result.fRuns;
        result.fMostSteps = std::max(result.fMostSteps, run->steps());
        if (!run->started())
            result.fFailure = "the scenario never called go()";
        else if (run->failed())
        {
            result.fFailure = run->failure() + "\nsteps of the failing run (thread, access, #location, source):\n" +
                              run->describeTrace();
            run->keepStacks(stacks.giveAway());
            std::lock_guard<std::mutex> lock(*sAbandonedMutex);
            sAbandoned->push_back(std::move(run));
        }
        run.reset();
        tProcessOf = nullptr;
        watchdog.watch(nullptr);
        if (!result.fFailure.empty())
            break;
        if (!search.next())
        {
            result.fComplete = true;
            break;
        }
        if (result.fRuns >= iOptions.fMaxRuns)
            break;
        if (progress && result.fRuns % 10000 == 0)
            std::fprintf(stderr, "ScheduleCheck: %lld runs, %zu choices deep\n", static_cast<long long>(result.fRuns),
                         search.fNodes.size());
    }
    result.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

} // namespace ScheduleCheck
