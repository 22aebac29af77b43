#pragma once
// The tests' way into the store's protocol (a friend of Model::cStore and of
// its state word): a reader's pin held as long as a test likes, to hold
// writers up; a row's count of sets put near its wrap; a row's listener
// lock, and another thread holding it as a registration does; a read with
// hooks that move a writer on in the middle of it; what is wrong with a
// row's versions and state word.
#include "Model/StoreImpl.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace Model {

struct cStoreTestAccess
{
    /// Pins the version the next set retires (the current one, also while
    /// a float parked over it is what readers read) and returns its index:
    /// while pinned, the second set from now finds no free version.
    static int32_t pinCurrentVersion(cStore& ioStore, int32_t iId)
    {
        cStoreRow& row = ioStore.fRows[iId];
        for (;;)
        {
            const int32_t version = cStore::stateOf(row).index();
            if (!cStore::tryPin(row, version))
                continue;
            if (cStore::stateOf(row).index() == version)
                return version;
            cStore::unpin(row, version);
        }
    }
    static void unpinVersion(cStore& ioStore, int32_t iId, int32_t iVersion)
    {
        cStore::unpin(ioStore.fRows[iId], iVersion);
    }
    /// Objects whose value is parked, and texts held back: what sets could
    /// not write into a version.
    static int32_t keptAside(cStore& ioStore)
    {
        int32_t count = ioStore.fHeldBackCount.load();
        for (int32_t id = 0; id < ioStore.getObjectCount(); ++id)
            count += cStore::stateOf(ioStore.fRows[id]).parked() ? 1 : 0;
        return count;
    }
    /// A writer's first steps by hand: claims the version that is not
    /// current and fills it with iText, not yet published (false when the
    /// version is not free).
    static bool claimAndFill(cStore& ioStore, int32_t iId, const char* iText)
    {
        cStoreRow& row = ioStore.fRows[iId];
        const int32_t other = 1 - cStore::stateOf(row).index();
        if (!TakThreads::atomicCompareExchange(row.fPins[other], 0, 1))
            return false;
        auto* text = new cString(iText, static_cast<int32_t>(std::strlen(iText)) + 1);
        row.fVersions[other].write() = cValue(text);
        row.fPins[other].store(2);
        return true;
    }
    /// The rest of that writer's set: publishes the filled version and
    /// retires the one that was current (its listeners are not told).
    static void publishFilled(cStore& ioStore, int32_t iId)
    {
        cStoreRow& row = ioStore.fRows[iId];
        const cRowState state = cStore::stateOf(row);
        const int32_t filled = 1 - state.index();
        row.fState.store(state.published(filled, row.fVersions[filled].read()).bits());
        cStore::unpin(row, state.index());
    }
    /// What is wrong with row iId's versions and state word, empty when
    /// nothing is. Between any two steps of the store's threads: a
    /// version's counter is never below 0, the current version's never
    /// below 2 (1, and 1 while current), a free version (0) is cleared, and
    /// the state word, unless a float is parked, shows the current
    /// version's float when it holds one, bit for bit, and no float when it
    /// holds a text. iSettled (no call under way, no pin held): the current
    /// version's counter is 2 and the other version is free, so a set that
    /// must not wait finds it, and no change of the row's listeners made
    /// during a walk is left deferred (the last walk applied it), and its
    /// listener count says what its lists hold (registrationsListed).
    static std::string rowFault(cStore& ioStore, int32_t iId, bool iSettled)
    {
        const cStoreRow& row = ioStore.fRows[iId];
        const cRowState state = cStore::stateOf(row);
        const int32_t current = state.index();
        char fault[160];
        for (int32_t version = 0; version < cStoreRow::kVersionCount; ++version)
        {
            const int32_t count = row.fPins[version].load();
            const cValue& value = row.fVersions[version].read();
            const bool isCurrent = version == current;
            const char* wrong = nullptr;
            if (count < 0)
                wrong = "below 0";
            else if (isCurrent && count < 2)
                wrong = "below 2 while current";
            else if (count == 0 && (value.fIsObject || value.fObject != nullptr))
                wrong = "free (0) with a value not cleared";
            else if (iSettled && isCurrent && count != 2)
                wrong = "not 2 once settled: a pin left behind";
            else if (iSettled && !isCurrent && count != 0)
                wrong = "not 0 once settled: a set that must not wait finds no free version";
            if (wrong != nullptr)
            {
                std::snprintf(fault, sizeof(fault), "version %d%s has counter %d, %s", version,
                              isCurrent ? " (current)" : "", count, wrong);
                return fault;
            }
        }
        if (iSettled && (row.fListenerLock.hasWork() || row.fJoining.load() != nullptr))
            return "a change of its listeners made during a walk is still deferred once settled";
        if (iSettled)
            if (const int32_t listed = registrationsListed(row); row.fListenerCount.load() != listed)
                return "its listener count is " + std::to_string(row.fListenerCount.load()) +
                       " once settled, its lists hold " + std::to_string(listed);
        if (iSettled)
            if (std::string fault = roomFault(ioStore, iId); !fault.empty())
                return fault;
        if (state.parked())
            return {};
        const cValue& shown = row.fVersions[current].read();
        const bool sameBits =
            !shown.fIsObject && std::bit_cast<uint32_t>(shown.fFloat) == std::bit_cast<uint32_t>(state.wordFloat());
        if (state.showsFloat() && !sameBits)
        {
            if (shown.fIsObject)
                std::snprintf(fault, sizeof(fault), "the state word shows the float %g, the current version %d a text",
                              static_cast<double>(state.wordFloat()), current);
            else
                std::snprintf(fault, sizeof(fault), "the state word shows the float %g, the current version %d holds %g",
                              static_cast<double>(state.wordFloat()), current, static_cast<double>(shown.fFloat));
            return fault;
        }
        if (!state.showsFloat() && !shown.fIsObject)
        {
            std::snprintf(fault, sizeof(fault), "the current version %d holds the float %g, which the state word does "
                                                "not show", current, static_cast<double>(shown.fFloat));
            return fault;
        }
        return {};
    }
    /// The registrations in row iRow's two lists. Once settled, its listener
    /// count says as many: one left higher makes every set of the object
    /// take the listener lock for nobody; one left lower lets a set skip a
    /// listener.
    static int32_t registrationsListed(const cStoreRow& iRow)
    {
        int32_t listed = 0;
        for (const auto* list : {&iRow.fDirectListeners.read(), &iRow.fQueuedListeners.read()})
            for (const cNotificationItem* item : *list)
                listed += item != nullptr ? 1 : 0;
        return listed;
    }
    /// What is wrong with the held-back table (M5), empty when nothing is.
    /// Once settled (no call under way; the retry may be in the middle of
    /// compacting otherwise): every entry in use is of an object whose row
    /// names it, and every row that names an entry is that entry's object,
    /// so no row is left naming an entry that compaction dropped or moved;
    /// an entry done with (landed, dropped or cancelled) keeps no text, and
    /// every slot of the table beyond the entries in use is empty, so no
    /// slot that compaction moved an entry out of still holds its text.
    static std::string heldBackFault(const cStore& iStore)
    {
        const int32_t count = iStore.fHeldBackCount.load();
        const int32_t objects = iStore.fObjectCount.load();
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t id = iStore.fHeldBack[i].read().fId;
            if (id < 0 || id >= objects || iStore.fRows[id].fHeldBack.load() != i)
                return "entry " + std::to_string(i) + " of " + std::to_string(count) + " is of object " +
                       std::to_string(id) + ", whose row does not name it";
        }
        for (int32_t i = 0; i < iStore.fCapacity; ++i)
        {
            const cHeldBackSet& entry = iStore.fHeldBack[i].read();
            const bool keepsText = entry.fValue.fIsObject || entry.fValue.fObject != nullptr;
            if (i < count && !entry.fHasValue && keepsText)
                return "entry " + std::to_string(i) + " of " + std::to_string(count) +
                       " is done with but keeps its text";
            if (i >= count && (entry.fId != -1 || entry.fHasValue || keepsText))
                return "slot " + std::to_string(i) + ", beyond the " + std::to_string(count) +
                       " entries in use, is not empty: it " +
                       (keepsText ? "keeps a text" : "names object " + std::to_string(entry.fId));
        }
        for (int32_t id = 0; id < objects; ++id)
        {
            const int32_t index = iStore.fRows[id].fHeldBack.load();
            if (index >= 0 && (index >= count || iStore.fHeldBack[index].read().fId != id))
                return "row " + std::to_string(id) + " names entry " + std::to_string(index) + " of " +
                       std::to_string(count) + ", which is not its own";
        }
        return {};
    }
    /// What is wrong with row iId's string room, empty when nothing is (or
    /// it has none). Once settled: a string of the room is held by the room
    /// and by what holds it in the store, the row's versions and the live
    /// held-back entries, and by nothing else, so that the audio thread's
    /// next text finds as many free strings as the room was made for.
    static std::string roomFault(const cStore& iStore, int32_t iId)
    {
        const cStoreRow& row = iStore.fRows[iId];
        const cStringRoom* room = row.fStringRoom.load();
        if (room == nullptr)
            return {};
        const int32_t count = iStore.fHeldBackCount.load();
        for (int32_t k = 0; k < cStringRoom::kStrings; ++k)
        {
            const cString* text = room->fStrings[k];
            int32_t holders = 1;
            auto holds = [text](const cValue& iValue) { return iValue.fIsObject && iValue.fObject == text; };
            for (const tPlain<cValue>& version : row.fVersions)
                holders += holds(version.read()) ? 1 : 0;
            for (int32_t i = 0; i < count; ++i)
            {
                const cHeldBackSet& entry = iStore.fHeldBack[i].read();
                holders += entry.fHasValue && holds(entry.fValue) ? 1 : 0;
            }
            const int32_t references = text->fRefCount.load();
            if (references != holders)
                return "string " + std::to_string(k) + " of its room has " + std::to_string(references) +
                       " references and " + std::to_string(holders) + " holders";
        }
        return {};
    }
    /// Where a row's count of sets wraps to 0 (M2).
    static constexpr uint32_t kSetsWrap = cRowState::kSetsMask + 1;
    /// The row's count of sets that took effect, as its state word holds it.
    static uint32_t setsOf(cStore& ioStore, int32_t iId) { return cStore::stateOf(ioStore.fRows[iId]).sets(); }
    /// Puts the row's count of sets at iSets (modulo the wrap) and leaves the
    /// rest of its state word as it is: a row starts near the wrap without
    /// a quarter of a billion sets first. No set may be under way.
    static void setSetCount(cStore& ioStore, int32_t iId, uint32_t iSets)
    {
        tAtomic<uint64_t>& word = ioStore.fRows[iId].fState;
        const uint64_t field = static_cast<uint64_t>(cRowState::kSetsMask) << cRowState::kSetsShift;
        const uint64_t sets = static_cast<uint64_t>(iSets & cRowState::kSetsMask) << cRowState::kSetsShift;
        word.store((word.load() & ~field) | sets);
    }
    /// What iId reads as on the audio thread: its held-back text while the
    /// entry is live (off the explorer's threads, or on the audio thread),
    /// else the value the row shows.
    static cValue audioThreadsValue(cStore& ioStore, int32_t iId)
    {
        cValue value;
        ioStore.readValue(iId, [&](const cValue& iValue) { value = iValue; });
        return value;
    }
    /// Whether iValue is a text of iId's string room.
    static bool isRoomText(const cStore& iStore, int32_t iId, const cValue& iValue)
    {
        const cStringRoom* room = iStore.fRows[iId].fStringRoom.load();
        if (room == nullptr || !iValue.fIsObject)
            return false;
        for (const cString* text : room->fStrings)
            if (text == iValue.fObject)
                return true;
        return false;
    }
    /// A string of iId's room taken as a writer takes it before it stores
    /// it (null when none is free); the caller releases it.
    static cString* takeRoomText(cStore& ioStore, int32_t iId, const char* iText)
    {
        return ioStore.fRows[iId].fStringRoom.load()->take(iText, static_cast<int32_t>(std::strlen(iText)) + 1);
    }
    static int32_t heldBackCount(const cStore& iStore) { return iStore.fHeldBackCount.load(); }
    static const cReadWriteLock& listenerLockOf(const cStore& iStore, int32_t iId)
    {
        return iStore.fRows[iId].fListenerLock;
    }
    /// A read of iId as the store's getters make it, with ioHooks.beforePin
    /// (row, version) and ioHooks.afterPin (row, version) around the pin of
    /// a text (a float is read from the state word, without one); returns
    /// the value read and, in oVersion, the version it came from (-1: a
    /// float the word carries).
    template <typename H>
    static cValue readWith(cStore& ioStore, int32_t iId, H& ioHooks, int32_t& oVersion)
    {
        cValue result;
        cStoreRow& row = ioStore.fRows[iId];
        cStore::readShown(
            row,
            [&](const cValue& iValue, cRowState iState) {
                result = iValue;
                oVersion = iState.parked() || iState.showsFloat() ? -1 : iState.index();
            },
            ioHooks);
        return result;
    }
};

/// Registrations under way on another thread, as long as it lives: that
/// thread holds the listener locks of the given objects for writing (this
/// thread's own write lock would let its own reads in). A set on a thread
/// that must not wait owes its notification meanwhile.
class cListenerLocksHeldElsewhere
{
public:
    cListenerLocksHeldElsewhere(const cStore& iStore, std::initializer_list<int32_t> iIds)
    {
        for (const int32_t id : iIds)
            fLocks.push_back(&cStoreTestAccess::listenerLockOf(iStore, id));
        fHolder = std::thread([this] {
            for (const cReadWriteLock* lock : fLocks)
                lock->enterWrite();
            fStep = 1;
            fStep.notify_one();
            fStep.wait(1);
            for (const cReadWriteLock* lock : fLocks)
                lock->exitWrite();
        });
        fStep.wait(0);
    }
    ~cListenerLocksHeldElsewhere() { release(); }
    cListenerLocksHeldElsewhere(const cListenerLocksHeldElsewhere&) = delete;
    cListenerLocksHeldElsewhere& operator=(const cListenerLocksHeldElsewhere&) = delete;

    /// The registrations end: the locks are free when it returns.
    void release()
    {
        if (!fHolder.joinable())
            return;
        fStep = 2;
        fStep.notify_one();
        fHolder.join();
    }

private:
    std::vector<const cReadWriteLock*> fLocks;
    std::atomic<int> fStep{0};
    std::thread fHolder;
};

} // namespace Model
