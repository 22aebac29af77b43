#pragma once
// The store's implementation types. Users code against Model/Store.h; this
// header is for the store's own sources and tests.
//
// Versions. Every object row keeps two value versions. Readers pin the
// current version by raising its counter, read it and unpin; a writer claims
// the version that is not current (its counter 0 -> 1), fills it, publishes it
// by storing the current index and retires the old one, which is freed by
// whoever drops its counter to 1 (the writer, or the last reader). Counter of
// a version: 0 free; 1 being filled (or, for an instant, freed); otherwise
// 1 + 1 while current + the readers pinning it. Only the holder of the claim
// writes the current index and the row's write count (fWrites), so while a
// writer holds it the current version cannot change under it: the claim
// orders every set of one object, and the last one published wins.
//
// A reader keeps a pin only while the version is still current: between its
// read of the index and its pin, the version may have been retired, freed,
// claimed and filled again by a writer that has not yet published it.
//
// Registrations against sets. A listener that registers and then reads
// (cFloatWrap::bind, then get) must be told of a concurrent set or read its
// value. Each side stores, then loads what the other stores: the registration
// raises the row's listener count, then its read loads the current index; the
// set stores the current index, then loads the count. Release and acquire
// alone would let both loads miss both stores. The set's store of the current
// index stays a release (sequentially consistent, it would cost every set a
// third locked instruction); the pair is ordered through the pin counts
// instead. Between its two steps every set retires the old version with a
// sequentially consistent decrement of that version's pin count, and after
// raising the count a registration touches both versions' pin counts with
// sequentially consistent read-modify-writes (addListener). If the
// registration's touch of the old version's count comes first, the raised
// count precedes the set's load in the single order of sequentially
// consistent operations, and that load sees it. If the set's decrement comes
// first, the touch reads what the set wrote after publishing, or what a
// thread wrote that had read that with a read-modify-write of its own (every
// later write of a pin count follows one), so the read after the
// registration finds the new version. A registration that the set's load
// misses was made concurrently with the set: the set may count as earlier.
//
// Held-back sets. A set on a thread marked as an audio thread
// (TakThreads::AudioThreadScope) never waits for a reader. When the version
// it needs is still pinned after kAudioThreadClaimPasses attempts, the set is
// held back: kept in the store's table, one entry per object at most (a newer
// set of the object replaces it), the table sized by the capacity so that it
// is never full, the row's fHeldBack its index. The table belongs to the
// audio thread; fHeldBackBusy only keeps a second thread marked as one out
// of it (that one then waits as any writer). An entry is live while no other
// set of its object has been published: the row's write count still equals
// the one taken when it was held back. Consequences:
// - the audio thread reads its own held value while the entry is live (only
//   when the table is not empty: one relaxed load of its count otherwise);
// - its own later set replaces the entry, lands (and so kills it), or, when
//   the object already holds that value, drops it;
// - a set by any other thread that finds the row's fHeldBack set publishes
//   even an unchanged value, so the older held set, which re-checks the
//   write count under its claim, never lands over it; and tells the
//   listeners, as the audio thread's readers (a cached cFloatWrap among
//   them) saw the held value, which this one replaces. The setter reads fHeldBack under its own claim, and a hold
//   that happened before the set started is visible to it by coherence; a
//   hold concurrent with the set may be ordered either way.
// - retryHeldBackSets lands each live entry with one claim attempt, drops
//   the dead ones and keeps the rest; all in bounded time.
// The write count is written only under the claim and read under a claim
// (exact) or by the audio thread to choose between its held value and the
// current version (either answer is right for a concurrent set).
//
// Notifications. A set takes the row's listener lock for reading to walk the
// registrations. On an audio thread it only tries: while another thread
// holds it for writing (a registration coming or going), the notification is
// kept in the object's table entry, coalesced, and delivered by the next
// retry, which walks the lists as they are then, so a registration removed
// meanwhile is never called.
#include "Model/LockFreeFifo.h"
#include "Model/ReadWriteLock.h"
#include "Model/Store.h"
#include "TakThreads/TakThreads.h"

#include "Model/Atomic.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Model {

class iRefCounted
{
public:
    virtual ~iRefCounted() = default;
    virtual bool isEqual(const iRefCounted& iOther) const = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
};

class iString : public iRefCounted
{
public:
    /// Byte count, a stored terminating NUL included.
    virtual int32_t getSize() const = 0;
    /// The bytes up to the first NUL; never reads past the stored bytes.
    virtual std::string& getString(std::string& oText) const = 0;
    /// Copies min(max, size) raw bytes without adding a NUL; returns the count.
    virtual int32_t copyTo(void* oBuffer, int32_t iMaxBytes) const = 0;
};

class cString final : public iString
{
public:
    cString(const char* iBytes, int32_t iLength);
    bool isEqual(const iRefCounted& iOther) const override;
    void addRef() override { fRefCount.fetch_add(1); }
    void release() override;
    int32_t getSize() const override { return static_cast<int32_t>(fBytes.size()); }
    std::string& getString(std::string& oText) const override;
    int32_t copyTo(void* oBuffer, int32_t iMaxBytes) const override;
    bool equalsBytes(const char* iBytes, int32_t iLength) const;

    /// An empty string with room for iCapacity bytes (for cStringRoom).
    static cString* withCapacity(int32_t iCapacity);
    /// Takes a second reference when the caller's is the only one: nobody
    /// else can then reach the string, and its bytes may be rewritten.
    bool claimIfSoleHolder();
    /// Rewrites the bytes of a claimed string; false, unchanged, when they do
    /// not fit in its capacity (it never grows).
    bool refill(const char* iBytes, int32_t iLength);

    /// The process-wide null string (0 bytes) and empty string (one NUL);
    /// each holds one permanent reference, so neither is ever deleted.
    static cString& nullString();
    static cString& emptyString();

private:
    tAtomic<int32_t> fRefCount{0};
    std::vector<char> fBytes;
};

/// A few strings of fixed capacity, kept for one object whose writer must not
/// allocate. The room holds one reference to each; a writer claims a string
/// that nothing else references (no version, no reader), refills it and
/// stores it like a new one, so readers see no difference.
class cStringRoom
{
public:
    /// Two for the object's versions (current and retired-but-pinned), two
    /// for writers between claim and store.
    static constexpr int kStrings = 4;

    explicit cStringRoom(int32_t iMaxBytes);
    ~cStringRoom();
    cStringRoom(const cStringRoom&) = delete;
    cStringRoom& operator=(const cStringRoom&) = delete;

    int32_t getMaxBytes() const { return fMaxBytes; }
    /// A string of the room holding the bytes, with one reference for the
    /// caller; null when they do not fit or every string is in use.
    cString* take(const char* iBytes, int32_t iLength);

private:
    const int32_t fMaxBytes;
    cString* fStrings[kStrings];
};

/// The value of one object version: a float or a counted object.
struct cValue
{
    union
    {
        float fFloat;
        iRefCounted* fObject;
    };
    bool fIsObject = false;

    cValue() : fObject(nullptr) {}
    explicit cValue(float iValue) : fObject(nullptr) { fFloat = iValue; }
    /// Takes a new reference to the object.
    explicit cValue(iRefCounted* iObject) : fObject(iObject), fIsObject(true) { iObject->addRef(); }
    cValue(const cValue& iOther) : fObject(nullptr) { assign(iOther); }
    cValue& operator=(const cValue& iOther)
    {
        if (this != &iOther)
        {
            clear();
            assign(iOther);
        }
        return *this;
    }
    ~cValue() { clear(); }

    /// Drops an object reference and holds 0.0.
    void clear()
    {
        if (fIsObject && fObject != nullptr)
            fObject->release();
        fObject = nullptr;
        fIsObject = false;
    }
    bool sameAs(const cValue& iOther) const;

private:
    void assign(const cValue& iOther)
    {
        fIsObject = iOther.fIsObject;
        fObject = iOther.fObject;
        if (fIsObject && fObject != nullptr)
            fObject->addRef();
        else if (!fIsObject)
            fFloat = iOther.fFloat;
    }
};

/// A float as "%g"; an object as its byte count, a blank and as many raw bytes
/// as fit; at most 63 characters and a NUL.
void formatVersionForMonitor(const cValue& iValue, char (&oBuffer)[64]);

class cInternalDataPerObserver;

/// One listener registration of a handle.
struct cNotificationItem
{
    tAtomic<int32_t> fEnabled{1};
    tAtomic<int32_t> fQueued{0};
    tAtomic<int32_t> fObjectId{-1};
    // Holders of the item: its row registration and its presence in (or
    // delivery from) the queue. Whoever drops the last one returns the item
    // to the free list, so a registration removed while queued is recycled
    // exactly once.
    tAtomic<int32_t> fHolds{0};
    int32_t fUserId = 0;
    iObserver* fObserver = nullptr;
    cInternalDataPerObserver* fHandle = nullptr;
};

struct cStoreRow
{
    static constexpr int32_t kVersionCount = 2;

    cValue fVersions[kVersionCount];
    tAtomic<int32_t> fPins[kVersionCount] = {2, 0};
    tAtomic<int32_t> fCurrent{0};
    /// Versions published so far, changed only by the writer that holds the
    /// claim (so never by two at once): a held-back set learns from it
    /// whether another set landed after it was held back.
    tAtomic<uint32_t> fWrites{0};
    cReadWriteLock fListenerLock;
    std::vector<cNotificationItem*> fDirectListeners; // null: removed
    std::vector<cNotificationItem*> fQueuedListeners;
    /// Registrations in the two lists, changed under the write lock: a set
    /// of an object nobody listens to skips the lock.
    tAtomic<int32_t> fListenerCount{0};
    /// The handle of every registration, null when none or several; written
    /// before the count on a registration.
    tAtomic<const iObserverHandle*> fOnlyHandle{nullptr};
    /// Preallocated strings for writes of this object; null for most.
    tAtomic<cStringRoom*> fStringRoom{nullptr};
    /// Index of this object's entry in the store's held-back table, -1 when
    /// it has none. Written by the audio thread that owns the table, read by
    /// setters on other threads whose value is unchanged.
    tAtomic<int32_t> fHeldBack{-1};

    cStoreRow() { fVersions[0] = cValue(0.0f); }
};

class cStore;

/// What an audio thread could not finish on one object without waiting: a
/// set a reader held up, a notification a registration held up, or both.
struct cHeldBackSet
{
    int32_t fId = -1;
    /// A value still to write.
    bool fHasValue = false;
    /// A change landed whose listeners are still to be told.
    bool fNotify = false;
    /// The row's write count when the value was held back.
    uint32_t fWritesBefore = 0;
    const iObserverHandle* fValueQuiet = nullptr;
    /// Null when coalesced notifications named different writers.
    const iObserverHandle* fNotifyQuiet = nullptr;
    cValue fValue;
};

/// Passes over the versions an audio thread's set makes before it is held
/// back: a reader on another processor that is about to let go is given
/// the moment it needs; one that was preempted is not waited for.
constexpr int32_t kAudioThreadClaimPasses = 4;

class cInternalDataPerObserver final : public iObserverHandle
{
public:
    cInternalDataPerObserver(cStore& iStore, std::weak_ptr<cStore> iStoreRef, iObserver* iDefaultObserver,
                             bool iQueued);
    ~cInternalDataPerObserver() override;

    cReadWriteLock fHandleLock;
    cStore* fStore;
    // The store may go first; then there is nothing left to unhook.
    std::weak_ptr<cStore> fStoreRef;
    iObserver* fDefaultObserver;
    bool fQueued;
    std::unique_ptr<cNotificationItem[]> fItems;
    std::vector<cNotificationItem*> fNotificationItemsFree;
    cLockFreeFifo<cNotificationItem*> fQueue;
    /// The item whose listener sendNotifications is calling now, else null.
    /// A removal on another thread waits until that call returned, so the
    /// memory of an observer that unregisters on its way out is never called
    /// into while it goes.
    tAtomic<cNotificationItem*> fDelivering{nullptr};
    /// The thread of that call: a removal on the same thread (inside the
    /// call, however deeply nested) cannot wait for it.
    tAtomic<std::thread::id> fDeliveringThread{};

    /// Drops one hold; the last returns the item to the free list.
    void releaseHold(cNotificationItem* iItem);
    int32_t freeCount();
};

/// Made through createStore: its observer handles find it through a weak
/// pointer when they unhook their registrations.
class cStore final : public iStore, public std::enable_shared_from_this<cStore>
{
public:
    explicit cStore(int32_t iCapacity);
    ~cStore() override;

    int32_t create(const char* iName, int32_t iType) override;
    int32_t nameToId(const char* iName) override;
    int32_t getMaxObjects() override { return fCapacity; }
    int32_t getObjectCount() override { return fObjectCount.load(); }
    const char* getName(int32_t iId) override;
    int32_t getType(int32_t iId) override;
    void setFloat(int32_t iId, float iValue) override;
    void setFloatFrom(int32_t iId, float iValue, const tObserverHandlePtr& iWriter) override;
    float getFloat(int32_t iId) override
    {
        if (!isValidId(iId))
            return 0.0f;
        if (fHeldBackCount.load(std::memory_order_relaxed) != 0) [[unlikely]]
            return getFloatAside(iId);
        cStoreRow& row = fRows[iId];
        const int32_t v = pin(row);
        const cValue& value = row.fVersions[v];
        const float result = value.fIsObject ? 0.0f : value.fFloat;
        unpin(row, v);
        return result;
    }
    void setString(int32_t iId, const char* iBytes, int32_t iLength) override;
    void reserveStringRoom(int32_t iId, int32_t iMaxBytes) override;
    int32_t retryHeldBackSets() override;
    std::string& getString(int32_t iId, std::string& oText) override;
    int32_t copyString(int32_t iId, void* oBuffer, int32_t iMaxBytes) override;
    int32_t getStringSize(int32_t iId) override;

    void addListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId, iObserver* iListener,
                     bool iDirect) override;
    void removeListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId,
                        iObserver* iListener) override;
    void enableListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId, bool iEnable,
                        iObserver* iListener) override;
    int32_t sendNotifications(const tObserverHandlePtr& iHandle) override;
    tObserverHandlePtr createObserverHandle(iObserver* iDefaultObserver, bool iDirectOnly) override;

    int32_t getStoreCount() override;
    void getFloatFromAllStores(int32_t iId, std::vector<float>& oValues) override;
    void getStringFromAllStores(int32_t iId, std::vector<std::string>& oValues) override;
    void setFloatInAllStores(int32_t iId, float iValue) override;
    void setStringInAllStores(int32_t iId, const char* iText) override;

    void setMonitor(bool iEnabled, const std::vector<std::string>* iPatterns) override;
    bool setMonitorEnabled(bool iEnabled) override;
    bool isMonitored(int32_t iId) override;

    int32_t getSetCount() override { return fSetCount.load(std::memory_order_relaxed); }
    int32_t getGetCount() override { return fGetCount.load(std::memory_order_relaxed); }
    void resetSetCount() override { fSetCount.store(0, std::memory_order_relaxed); }
    void resetGetCount() override { fGetCount.store(0, std::memory_order_relaxed); }

    std::shared_ptr<iMidiScratchPad> getMidiScratchPad() override { return fMidiScratchPad; }
    iAudioScratchPad* getAudioScratchPad() override { return fAudioScratchPad.load(); }
    void setAudioScratchPad(iAudioScratchPad* iPad) override { fAudioScratchPad.store(iPad); }

    // The version protocol, public for tests that hold a version pinned.
    /// Pins the current version of the row of iId and returns its index.
    int32_t pinCurrentVersion(int32_t iId) { return pin(fRows[iId]); }
    void unpinVersion(int32_t iId, int32_t iVersion) { unpin(fRows[iId], iVersion); }
    /// The lock of the object's listener lists, for tests that hold it.
    const cReadWriteLock& listenerLockOf(int32_t iId) const { return fRows[iId].fListenerLock; }

    /// pinCurrentVersion with ioHooks.beforePin (row, version) called between
    /// the read of the current index and the pin of that version, and
    /// ioHooks.afterPin (row, version) between the pin and the check that the
    /// version is still current: a test moves a writer on at either point.
    /// The store's own reads run the same code with hooks that do nothing.
    template <typename H>
    int32_t pinCurrentVersionWith(int32_t iId, H& ioHooks)
    {
        return pinWith(fRows[iId], ioHooks);
    }

    /// Removes a registration found by its item; used by the handle's teardown.
    void removeItem(cInternalDataPerObserver& iHandle, cNotificationItem* iItem);

private:
    bool isValidId(int32_t iId) const
    {
        return static_cast<uint32_t>(iId) < static_cast<uint32_t>(fObjectCount.load(std::memory_order_acquire));
    }
    /// isMonitored without a call while the monitor is off: every set asks
    /// twice. Relaxed, as isMonitored's own first read: the switch orders nothing.
    bool monitors(int32_t iId) { return fMonitorOn.load(std::memory_order_relaxed) && isMonitored(iId); }
    struct sNoPinHooks
    {
        static void beforePin(cStoreRow&, int32_t) noexcept {}
        static void afterPin(cStoreRow&, int32_t) noexcept {}
    };
    template <typename H>
    static int32_t pinWith(cStoreRow& ioRow, H& ioHooks) noexcept;
    static int32_t pin(cStoreRow& ioRow) noexcept
    {
        sNoPinHooks none;
        return pinWith(ioRow, none);
    }
    /// Inline, as freeVersion: every write retires a version through them.
    static void unpin(cStoreRow& ioRow, int32_t iVersion) noexcept
    {
        if (TakThreads::atomicDecrement(ioRow.fPins[iVersion]) == 1)
            freeVersion(ioRow, iVersion);
    }
    /// What claimAndPublish did.
    enum eClaim
    {
        kBusy,      // the other version was not free: a reader still holds it, or another writer
        kGivenBack, // claimed, and given back unchanged as iFill declined
        kPublished
    };
    /// The one way a value becomes current: claims the version that is not
    /// current, lets iFill (const cValue& current, cValue& claimed) -> bool
    /// look at the current value and fill the claimed one, and publishes it
    /// unless iFill declines. While the claim is held nobody else can claim,
    /// publish or retire a version, so the current value is read without a
    /// pin and the row's write count is exact.
    template <typename F>
    [[gnu::always_inline]] static eClaim claimAndPublish(cStoreRow& ioRow, F&& iFill) noexcept;
    /// claimAndPublish until it publishes, yielding between attempts: every
    /// version is then current or still pinned by a reader.
    template <typename F>
    static void publishWaiting(cStoreRow& ioRow, F&& iFill) noexcept;
    /// Writes the value, on an audio thread unless a few attempts find the
    /// version still held: the set is then held back (false, nothing written).
    bool writeVersionOrHoldBack(int32_t iId, cStoreRow& ioRow, const cValue& iValue, const iObserverHandle* iQuiet);
    /// True when a set by this thread must publish even an unchanged value:
    /// a held-back set of the object is older and must not land over it.
    static bool supersedesHeld(const cStoreRow& iRow) noexcept
    {
        return iRow.fHeldBack.load(std::memory_order_relaxed) >= 0 && !TakThreads::isCurrentThreadAudioThread();
    }
    /// The held-back table, for this thread alone; false when another thread
    /// marked as an audio thread is in it.
    bool takeHeldBackTable() noexcept { return !fHeldBackBusy.exchange(true, std::memory_order_acquire); }
    void giveHeldBackTable() noexcept { fHeldBackBusy.store(false, std::memory_order_release); }
    /// The entry of iId, made when it has none; with the table taken. The
    /// table has a row for every object, so there is always room.
    cHeldBackSet& heldEntryFor(int32_t iId) noexcept;
    /// Keeps the set for retryHeldBackSets, replacing one of the same object;
    /// false when another thread is in the table.
    bool holdBack(int32_t iId, const cValue& iValue, const iObserverHandle* iQuiet);
    /// Keeps a notification of iId for retryHeldBackSets, coalesced with one
    /// already kept; false when another thread is in the table.
    bool deferNotify(int32_t iId, const iObserverHandle* iQuiet);
    /// A set of iId without a change, on this thread: on an audio thread it
    /// cancels a held-back set of iId (the object already holds what the
    /// thread wants it to).
    void unchangedSet(int32_t iId)
    {
        if (fHeldBackCount.load(std::memory_order_relaxed) != 0)
            dropHeldBackOnAudioThread(iId);
    }
    void dropHeldBackOnAudioThread(int32_t iId);
    /// On an audio thread whose set of iId is held back and still live, calls
    /// iRead with the held value and returns true; otherwise false.
    template <typename F>
    bool readOwnHeld(int32_t iId, F&& iRead);
    /// getFloat while the held-back table is not empty.
    float getFloatAside(int32_t iId);
    /// Pins the version an answer about iId comes from, and calls iRead with
    /// the value: the held one on its own audio thread, else the current.
    template <typename F>
    void readValue(int32_t iId, F&& iRead);
    /// What retryHeldBackSets made of one held-back value.
    enum eRetry
    {
        kStillHeld,
        kLanded,
        kDropped
    };
    eRetry retryHeldBack(const cHeldBackSet& iSet) noexcept;
    /// Clears a version whose last holder let go and marks it free.
    static void freeVersion(cStoreRow& ioRow, int32_t iVersion) noexcept
    {
        ioRow.fVersions[iVersion].clear();
        // Release: the writer whose claim (0 -> 1) reads this finds the value cleared.
        ioRow.fPins[iVersion].store(0, std::memory_order_release);
    }
    /// Writes the value, unless unchanged (oChanged), through the version
    /// that is not current; kBusy, having done nothing, when that one is not
    /// free.
    static eClaim setByClaim(cStoreRow& ioRow, const cValue& iValue, bool& oChanged) noexcept;
    /// iQuiet: a handle whose registrations are not told (null: none).
    void set(int32_t iId, const cValue& iValue, const iObserverHandle* iQuiet = nullptr);
    /// set for a value that setByClaim could not write, or while the monitor is on.
    void setTheLongWay(int32_t iId, const cValue& iValue, const iObserverHandle* iQuiet);
    /// set of a float without a cValue (setFloat, setFloatFrom).
    void setFloatValue(int32_t iId, float iValue, const iObserverHandle* iQuiet);
    /// set with cValue(iValue): where setFloatValue hands over (an unknown
    /// id, the monitor on, the other version held, an object to replace, an
    /// unchanged value to publish over a held-back set).
    void setFloatAside(int32_t iId, float iValue, const iObserverHandle* iQuiet);
    /// notify, out of line: where setFloatValue finds the monitor on.
    void notifyAside(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet);
    /// Tells the row's listeners of a change; returns at once, without a
    /// call, when there is nobody to tell.
    void notify(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet)
    {
        const bool monitored = monitors(iId);
        // Nobody to tell costs no lock: no registration, or only the writer's
        // own. The count is loaded sequentially consistent, so that a
        // registration and a set never both miss each other (see the top).
        if (!monitored)
        {
            const int32_t count = ioRow.fListenerCount.load(); // sequentially consistent, before the handle
            if (count == 0 || (iQuiet != nullptr && ioRow.fOnlyHandle.load() == iQuiet))
                return;
        }
        notifyListeners(iId, ioRow, iQuiet, monitored);
    }
    void notifyListeners(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet, bool iMonitored);
    /// sendNotifications of a handle with iPending notifications queued.
    int32_t deliver(cInternalDataPerObserver& ioHandle, int32_t iPending);
    /// The item it unhooked (its hold released), else null. Called under the
    /// row's lock; the caller then waits for a delivery of the item outside
    /// it (waitForDelivery).
    cNotificationItem* removeFromRow(cStoreRow& ioRow, const cInternalDataPerObserver* iHandle, int32_t iId,
                                     int32_t iUserId, const iObserver* iListener, const cNotificationItem* iItem);
    cInternalDataPerObserver* ownHandle(const tObserverHandlePtr& iHandle, const char* iOperation);
    std::string formatCurrent(int32_t iId);

    const int32_t fCapacity;
    std::unique_ptr<cStoreRow[]> fRows;
    tAtomic<int32_t> fObjectCount{0};
    std::unordered_map<std::string, int32_t> fNameIndex;
    cReadWriteLock fStoreLock;
    std::vector<const std::string*> fIdTable;

    // Change monitor: the switch is read on every set; the rest only while on.
    tAtomic<bool> fMonitorOn{false};
    std::mutex fMonitorMutex;
    std::shared_ptr<std::unordered_map<int32_t, bool>> fMonitorAnswers;
    std::shared_ptr<std::vector<std::string>> fMonitorPatterns;

    tAtomic<int32_t> fSetCount{0};
    tAtomic<int32_t> fGetCount{0};
    std::shared_ptr<iMidiScratchPad> fMidiScratchPad;
    tAtomic<iAudioScratchPad*> fAudioScratchPad{nullptr};
    int32_t fInstanceCountId = -1;
    // Every room made, under the store lock: a replaced room may still be in
    // a writer's hands, so rooms go only with the store.
    std::vector<std::unique_ptr<cStringRoom>> fStringRooms;

    // What an audio thread held back (retryHeldBackSets): one entry per
    // object at most, the first fHeldBackCount in use. The table is the audio
    // thread's: the busy flag only keeps a second thread marked as one (never
    // two at once for one instance) from it.
    std::unique_ptr<cHeldBackSet[]> fHeldBack;
    tAtomic<int32_t> fHeldBackCount{0};
    tAtomic<bool> fHeldBackBusy{false};
};

template <typename H>
int32_t cStore::pinWith(cStoreRow& ioRow, H& ioHooks) noexcept
{
    for (;;)
    {
        const int32_t current = ioRow.fCurrent.load();
        ioHooks.beforePin(ioRow, current);
        const int32_t count = ioRow.fPins[current].load();
        // Below 2 the version is free or being filled: the writer moved on.
        if (count < 2 || !TakThreads::atomicCompareExchange(ioRow.fPins[current], count, count + 1))
        {
            spinPause();
            continue;
        }
        ioHooks.afterPin(ioRow, current);
        // Since we read the index, the version may have been retired and
        // filled again: a writer marks it ready before it publishes it. A
        // reader that kept it would see a value that is not current yet,
        // and its next read the older one that still is.
        if (ioRow.fCurrent.load() == current)
            return current;
        unpin(ioRow, current);
    }
}

template <typename F>
[[gnu::always_inline]] inline cStore::eClaim cStore::claimAndPublish(cStoreRow& ioRow, F&& iFill) noexcept
{
    static_assert(cStoreRow::kVersionCount == 2);
    // Relaxed: only picks the candidate. With two versions, the other one
    // free means this one is current, and the claim orders what we read (the
    // version was freed after this one was published, and the claim reads
    // that release).
    const int32_t current = ioRow.fCurrent.load(std::memory_order_relaxed);
    const int32_t other = 1 - current;
    tAtomic<int32_t>& otherPin = ioRow.fPins[other];
    if (!TakThreads::atomicCompareExchange(otherPin, 0, 1))
        return kBusy;
    // A free version is always cleared (freeVersion clears it before it frees it).
    if (!iFill(static_cast<const cValue&>(ioRow.fVersions[current]), ioRow.fVersions[other]))
    {
        // Release: gives the claim back as it found it.
        otherPin.store(0, std::memory_order_release);
        return kGivenBack;
    }
    // Only the claim's holder writes the count: no other writer races it.
    ioRow.fWrites.store(ioRow.fWrites.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Release: a reader reaches this version only through the publication of
    // the current index, which orders this store before it anyway.
    otherPin.store(2, std::memory_order_release);
    // Release: publishes the filled version; no other writer can race this
    // store (the top of this file says what orders it against a registration).
    ioRow.fCurrent.store(other, std::memory_order_release);
    unpin(ioRow, current); // the reference of the current version
    return kPublished;
}

template <typename F>
void cStore::publishWaiting(cStoreRow& ioRow, F&& iFill) noexcept
{
    while (claimAndPublish(ioRow, iFill) != kPublished)
        yieldWait(); // every version is current or still pinned
}

template <typename F>
bool cStore::readOwnHeld(int32_t iId, F&& iRead)
{
    cStoreRow& row = fRows[iId];
    // Only the table's owner writes the index: another thread reads -1 or
    // an entry it does not own, and goes on to the version.
    if (row.fHeldBack.load(std::memory_order_relaxed) < 0 || !TakThreads::isCurrentThreadAudioThread() ||
        !takeHeldBackTable())
        return false;
    const int32_t index = row.fHeldBack.load(std::memory_order_relaxed);
    bool own = false;
    if (index >= 0)
    {
        const cHeldBackSet& held = fHeldBack[index];
        // Another set landed since: that one is newer, and current.
        own = held.fHasValue && row.fWrites.load(std::memory_order_relaxed) == held.fWritesBefore;
        if (own)
            iRead(held.fValue);
    }
    giveHeldBackTable();
    return own;
}

template <typename F>
void cStore::readValue(int32_t iId, F&& iRead)
{
    if (fHeldBackCount.load(std::memory_order_relaxed) != 0 && readOwnHeld(iId, iRead))
        return;
    cStoreRow& row = fRows[iId];
    const int32_t v = pin(row);
    iRead(static_cast<const cValue&>(row.fVersions[v]));
    unpin(row, v);
}

class cMidiScratchPad final : public iMidiScratchPad
{
public:
    explicit cMidiScratchPad(int32_t iCapacity) : fQueue(iCapacity) {}
    int32_t clear() override { return fQueue.Pop(fQueue.GetCount(), nullptr); }
    int32_t push(const PlugWrap::cMidiEvent& iEvent) override { return fQueue.Push(1, &iEvent); }
    bool pop(PlugWrap::cMidiEvent& oEvent) override { return fQueue.Pop(1, &oEvent) == 1; }
    int32_t getCount() override { return fQueue.GetCount(); }

private:
    cLockFreeFifo<PlugWrap::cMidiEvent> fQueue;
};

} // namespace Model
