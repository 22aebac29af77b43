#pragma once
// What the store's schedule scenarios share: a store to explore, whose rows
// are checked after every step that writes and once the run is over (the
// versions' counters and the state word, as the store's protocol has them),
// how a reader reads an object, a thread's bounded no-wait calls, the
// history of one object's sets and reads with the checks every scenario
// makes on it (a thread reads its own last set unless another thread's set
// took effect in between; the last set of an object wins), a text held back
// behind a reader's pin, a cached reader and a listener that fails a run
// when called after its removal.
#include "Model/FloatWrap.h"
#include "Model/StoreImpl.h"
#include "ScheduleCheck/Explorer.h"
#include "StoreTestAccess.h"
#include "TakThreads/TakThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace StoreScenario {

using namespace Model;
using namespace ScheduleCheck;

/// Steps one store call of a thread that must not wait may take: a bound,
/// so a call that loops on another thread's progress fails.
constexpr int64_t kNoWaitCallSteps = 200;

/// How long a watched store lives: kept by the watch until the run ends, so
/// that its rows are checked settled once the scenario returned, or only as
/// long as the scenario holds it, so that a store the scenario lets go of in
/// the run (an instance that closes) is destroyed there and then.
enum class eStoreLife
{
    kKeptToTheEnd,
    kClosesInTheRun
};

/// Every row of iStore is as the store's protocol has it (rowFault);
/// iSettled: once the scenario returned, when the held-back table is
/// checked too (heldBackFault).
inline void checkRows(cRun& ioRun, cStore& ioStore, bool iSettled)
{
    const int32_t count = ioStore.getObjectCount();
    for (int32_t id = 0; id < count; ++id)
    {
        const std::string fault = cStoreTestAccess::rowFault(ioStore, id, iSettled);
        if (!fault.empty())
            ioRun.check(false, "row " + std::to_string(id) + (iSettled ? " once the run ended: " : " after a step: ") +
                                   fault);
    }
    if (!iSettled)
        return;
    const std::string fault = cStoreTestAccess::heldBackFault(ioStore);
    ioRun.check(fault.empty(), "the held-back table once the run ended: " + fault);
}

/// Watches every row of iStore for the rest of the run (rowFault): after
/// every step that wrote, and, settled, with its held-back table
/// (heldBackFault), once the scenario returned. Keeps
/// the store until the run ends, unless it closes in the run: then its rows
/// are watched while it lives.
inline void watchRows(cRun& ioRun, const std::shared_ptr<cStore>& iStore, eStoreLife iLife)
{
    if (iLife == eStoreLife::kKeptToTheEnd)
        return ioRun.watch([&ioRun, iStore](eWatchPoint iPoint) {
            checkRows(ioRun, *iStore, iPoint == eWatchPoint::kScenarioEnd);
        });
    ioRun.watch([&ioRun, weak = std::weak_ptr<cStore>(iStore)](eWatchPoint iPoint) {
        // Null once its destructor began: a watch runs between two steps.
        if (const std::shared_ptr<cStore> store = weak.lock())
            checkRows(ioRun, *store, iPoint == eWatchPoint::kScenarioEnd);
    });
}

/// A store of iCapacity objects whose MIDI scratch pad holds one event: no
/// scenario records MIDI, and making and destroying the product's pad of
/// 32768 events (each sequence number a checked atomic here) took more than
/// half of each run's time, three quarters under AddressSanitizer. Made in
/// a run (its scenario or a thread), its rows are watched (watchRows), so
/// every scenario checks them.
inline std::shared_ptr<cStore> makeStore(int32_t iCapacity, eStoreLife iLife = eStoreLife::kKeptToTheEnd)
{
    auto store = std::make_shared<cStore>(iCapacity, 1);
    if (cRun* run = thisRun())
        watchRows(*run, store, iLife);
    return store;
}

inline std::shared_ptr<cStore> makeStore()
{
    return makeStore(8);
}

inline std::string textOf(iStore& ioStore, int32_t iId)
{
    std::string text;
    return ioStore.getString(iId, text);
}

inline std::string number(float iValue)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(iValue));
    return text;
}

/// What a reader reads: a float as a number, a text in quotes. Two reads
/// (the kind, then the value) may straddle another thread's set of the
/// other kind: read again until the kind stands around the value.
inline std::string valueOf(iStore& ioStore, int32_t iId)
{
    for (;;)
    {
        const int32_t type = ioStore.getType(iId);
        const std::string value =
            type == kTypeString ? "\"" + textOf(ioStore, iId) + "\"" : number(ioStore.getFloat(iId));
        if (ioStore.getType(iId) == type)
            return value;
    }
}

/// What a scenario sets an object to: the kind says how a read takes it.
enum class eKinds
{
    kFloats,
    kTexts,
    kMixed
};

/// What a reader reads when the scenario's kinds are known: one getter's
/// steps, not three.
inline std::string readAs(iStore& ioStore, int32_t iId, eKinds iKinds)
{
    switch (iKinds)
    {
        case eKinds::kFloats: return number(ioStore.getFloat(iId));
        case eKinds::kTexts: return "\"" + textOf(ioStore, iId) + "\"";
        case eKinds::kMixed: break;
    }
    return valueOf(ioStore, iId);
}

/// Runs a store call of a thread that must not wait and checks it took a
/// bounded number of its own steps (the explorer fails it at any wait).
template <typename F>
auto bounded(cRun& ioRun, const char* iWhat, F&& iCall)
{
    const int64_t before = stepsOfThisThread();
    auto result = iCall();
    ioRun.check(stepsOfThisThread() - before <= kNoWaitCallSteps,
                std::string(iWhat) + " took " + std::to_string(stepsOfThisThread() - before) + " steps");
    return result;
}

/// iMustComplete false: a search too large to finish, bounded on purpose.
inline void expectPasses(const sExploreResult& iResult, bool iMustComplete = true)
{
    EXPECT_TRUE(iResult.passed()) << iResult.describe();
    if (iMustComplete)
    {
        EXPECT_TRUE(iResult.fComplete) << iResult.describe();
    }
    std::printf("    explored: %s\n", iResult.describe().c_str());
}

/// The sets and reads of one object in a run, each with the moments it
/// began and ended at, and the checks of the file's top on them. What ended
/// before what began is judged by moments: in every order of the steps that
/// the search counts as the run's.
class cHistory
{
public:
    cHistory(cRun& ioRun, iStore& ioStore, int32_t iId, eKinds iKinds)
        : fRun(ioRun), fStore(ioStore), fId(iId), fKinds(iKinds)
    {
    }

    /// A set by thread iThread of the value written as iValue (valueOf's
    /// form), made by iSet.
    template <typename F>
    void set(int iThread, const std::string& iValue, F&& iSet)
    {
        // Known from its first step on: another thread may read its value
        // before it returns.
        const size_t index = fSets.size();
        const bool mayLandLater = TakThreads::isCurrentThreadAudioThread() && iValue.starts_with('"');
        fSets.push_back({iThread, iValue, thisMoment(), std::nullopt, mayLandLater});
        iSet();
        fSets[index].fEnd = thisMoment();
    }
    /// A read by iThread: its own last set while no set of another thread
    /// replaced it (began after it ended and ended before the read began,
    /// with another value), or a set of another thread that did not end
    /// before that one began (or that began after it).
    std::string read(int iThread)
    {
        const cMoment begin = thisMoment();
        const std::string value = readAs(fStore, fId, fKinds);
        const sSet* own = nullptr;
        for (const sSet& set : fSets)
            if (set.fThread == iThread)
                own = &set;
        if (own == nullptr)
            return value;
        const sSet* replacing = nullptr;
        for (const sSet& set : fSets)
            if (set.fThread != iThread && set.fValue != own->fValue && replaces(set, *own, begin))
                replacing = &set;
        bool allowed = value == own->fValue && replacing == nullptr;
        for (const sSet& set : fSets)
            if (set.fThread != iThread && !endedBefore(set, own->fBegin) && set.fValue == value)
                allowed = true;
        std::string what = "thread " + std::to_string(iThread) + " reads " + value + " after its own set of " +
                           own->fValue;
        if (replacing != nullptr)
            what += ", which thread " + std::to_string(replacing->fThread) + "'s set of " + replacing->fValue +
                    " replaced";
        fRun.check(allowed, what);
        return value;
    }
    /// After the run: the value left is one of the last sets.
    void checkLastSetWins(const std::string& iInitial)
    {
        const std::string value = valueOf(fStore, fId);
        bool allowed = fSets.empty() && value == iInitial;
        for (size_t i = 0; i < fSets.size(); ++i)
        {
            bool overtaken = false;
            for (size_t later = 0; later < fSets.size(); ++later)
                overtaken = overtaken || (later != i && mayBeginAfter(fSets[later], fSets[i], later > i));
            allowed = allowed || (!overtaken && fSets[i].fValue == value);
        }
        fRun.check(allowed, "the object ends on " + value + ", which a later set replaced");
    }

private:
    struct sSet
    {
        int fThread;
        std::string fValue;
        cMoment fBegin;
        /// None while it runs.
        std::optional<cMoment> fEnd;
        /// A text set on an audio thread: it may be held back and take
        /// effect only once a retry lands it, after it ended.
        bool fMayLandLater = false;
    };
    /// iSet took effect after iEarlier and before iRead in every order of
    /// the run's steps: it began after iEarlier ended and ended before
    /// iRead. A set that may land later is never known to have. Both made
    /// before the run, the one made later (later in fSets) came after.
    static bool replaces(const sSet& iSet, const sSet& iEarlier, const cMoment& iRead)
    {
        return !iSet.fMayLandLater && &iSet > &iEarlier && iEarlier.fEnd && iEarlier.fEnd->before(iSet.fBegin) &&
               iSet.fEnd && iSet.fEnd->before(iRead);
    }
    /// iSet ended before iMoment in some order of the run's steps.
    static bool endedBefore(const sSet& iSet, const cMoment& iMoment)
    {
        return iSet.fEnd && !iMoment.before(*iSet.fEnd);
    }
    /// iLater began after iSet ended in some order of the run's steps; on
    /// one thread, when it was made after it (iMadeAfter).
    static bool mayBeginAfter(const sSet& iLater, const sSet& iSet, bool iMadeAfter)
    {
        if (iLater.fThread == iSet.fThread)
            return iMadeAfter;
        return iSet.fEnd && !iLater.fBegin.before(*iSet.fEnd);
    }
    cRun& fRun;
    iStore& fStore;
    int32_t fId;
    eKinds fKinds;
    std::vector<sSet> fSets;
};

/// A listener that caches an object's value as text, read again after each
/// notification (cFloatWrap's way, for texts too).
class cCachedReader : public iObserver
{
public:
    cCachedReader(iStore& ioStore, int32_t iId) : fStore(ioStore), fId(iId) {}
    void objectChanged(int32_t, int32_t) override { fValid = false; }
    std::string get()
    {
        if (!fValid)
        {
            fValid = true;
            fValue = valueOf(fStore, fId);
        }
        return fValue;
    }

private:
    iStore& fStore;
    int32_t fId;
    bool fValid = false;
    std::string fValue;
};

/// A listener that counts its calls. Whether one came after a removal is
/// cCallMoments' question: a flag another thread sets is no step, so the
/// search would not run the orders in which it matters.
class cCountingListener : public iObserver
{
public:
    void objectChanged(int32_t, int32_t) override { ++fCalls; }
    int fCalls = 0;
};

/// Before the run's other threads: iId shows the text iShown over iPinned,
/// whose version a reader pins, so that the next set finds no version free;
/// the run's first thread, "reader", lets go of it.
inline void showBehindAReader(cRun& ioRun, cStore& ioStore, int32_t iId, const char* iPinned, const char* iShown)
{
    ioStore.setString(iId, iPinned, -1);
    const int32_t pinned = cStoreTestAccess::pinCurrentVersion(ioStore, iId);
    ioStore.setString(iId, iShown, -1);
    ioRun.thread("reader", [&ioStore, iId, pinned] { cStoreTestAccess::unpinVersion(ioStore, iId, pinned); });
}

/// showBehindAReader, then the audio thread sets iHeld before the run, which
/// it holds back as no version is free: a retry lands it once the reader
/// let go, unless a set took effect since. With ioHistory, the set is
/// iThread's in it.
inline void holdBackBehindAReader(cRun& ioRun, cStore& ioStore, int32_t iId, const char* iPinned, const char* iShown,
                                  const char* iHeld, cHistory* ioHistory = nullptr, int iThread = 0)
{
    showBehindAReader(ioRun, ioStore, iId, iPinned, iShown);
    TakThreads::AudioThreadScope audio;
    const auto hold = [&] { ioStore.setString(iId, iHeld, -1); };
    if (ioHistory == nullptr)
        return hold();
    ioHistory->set(iThread, "\"" + std::string(iHeld) + "\"", hold);
}

/// Adds a run's audio thread, which must not wait: it sets iId to iValue,
/// then retries what it held back or owes, each call bounded.
inline void addAudioSetAndRetry(cRun& ioRun, iStore& ioStore, int32_t iId, float iValue)
{
    ioRun.thread(
        "audio",
        [&ioRun, &ioStore, iId, iValue] {
            TakThreads::AudioThreadScope audio;
            bounded(ioRun, "the audio thread's set", [&] { return ioStore.setFloat(iId, iValue), 0; });
            bounded(ioRun, "the audio thread's retry", [&] { return ioStore.retryHeldBackSets(); });
        },
        true);
}

/// A listener that keeps the moment of each of its calls, for a check after
/// the run of when it was called: a flag another thread sets is no step, so
/// a check of it inside the call holds or fails by which of the orders that
/// the search counts as one it ran. Moments judge all of them alike. Each
/// call also reads the listener's own memory, a plain field, which its owner
/// lets go of once the removal returned (gone).
class cCallMoments : public iObserver
{
public:
    void objectChanged(int32_t, int32_t) override
    {
        (void)fMemory.read();
        fCalls.push_back(thisMoment());
    }
    /// Its removal returned: the owner may destroy it, and writes its memory
    /// as a destructor would. A call on another thread that the removal did
    /// not wait for, or that no synchronisation orders before the return, is
    /// then a race. Returns the moment, for checkNoneAfter.
    cMoment gone()
    {
        fMemory.write() = 0;
        return thisMoment();
    }
    /// Fails the run when a call may have come after iGone (its removal
    /// returned) in some order of the run's steps: every call must come
    /// before it in all of them.
    void checkNoneAfter(cRun& ioRun, const cMoment& iGone, const std::string& iWhat) const
    {
        for (const cMoment& call : fCalls)
            ioRun.check(call.before(iGone), iWhat + " is called after its removal returned");
    }
    std::vector<cMoment> fCalls;

private:
    tPlain<int> fMemory{0};
};

} // namespace StoreScenario
