#pragma once
// The store's implementation types. Users code against Model/Store.h; this
// header is for the store's own sources and tests. The protocol below is
// written as what it promises (C), how it works (M), and why the promises
// hold (A); the code names the step it relies on.
//
// Contract.
// C1 Reads take no lock and never wait for a writer; a write never blocks a
//    reader.
// C2 A set on a thread that may wait waits only while a reader still holds
//    the version it needs (then it yields), or while a registration holds
//    the object's listener lock.
// C3 A set on a thread that must not wait (an audio thread,
//    TakThreads::AudioThreadScope, or any call in a TakThreads::NoWaitScope,
//    such as a host's parameter change) finishes in a bounded number of its
//    own steps: a float it cannot write into a version is parked in the row
//    (every reader reads it at once); a text an audio thread cannot write is
//    held back for retryHeldBackSets; a notification it cannot hand over is
//    owed to the next retry. A text set in a NoWaitScope off the audio thread
//    still waits for its version (hosts' parameters are floats). The change
//    monitor, a debugging aid, is no part of this: while it is on, a set
//    asks it under its mutex and looks up the object's name.
// C4 The last set of an object wins, whatever its value: a set that starts
//    after another one returned is never undone by it, nor by what the other
//    held back. Of two sets that overlap in time either may end up last.
// C5 A thread reads its own last set (getFloat, getType, getString,
//    copyString, getStringSize), unless a set by another thread took effect
//    since; other threads read an audio thread's held-back text only once it
//    lands.
// C6 A listener registered before a change took effect is told of it, once
//    the change's notification is delivered (at once on the setting thread,
//    or by the next retry when it was owed); a listener that registers and
//    then reads is told of a change it did not read. No listener is called
//    after its removal returned. Queued listeners hear of it when their
//    owner drains its handle. A direct listener may add or remove listeners
//    of its own object from inside its call, and waits meanwhile for no
//    other thread that tells the object's listeners (two threads that set
//    one object tell them at once): no call of the one it removes begins
//    after the removal returned, though one that another thread began before
//    may still run (a listener told on two threads at once lives until both
//    calls end, and a queued listener whose delivery waits, in a removal of
//    its own, for this walk to end), and the one it adds is told of every
//    change that takes effect after the addition returned.
//
// Mechanism.
// M1 Versions. Every row keeps two value versions. A reader of a text pins
//    the current version by raising its counter, reads it and unpins (a
//    float needs no pin: M2); a writer claims the version that is not
//    current (its counter 0 -> 1), fills it, publishes it and retires the
//    old one, which is freed by whoever drops its counter to 1 (the writer,
//    or the last reader). Counter of a version: 0 free; 1 being filled (or,
//    for an instant, freed); otherwise 1 + 1 while current + the readers
//    pinning it.
// M2 The row's state word (cRowState, one atomic 64-bit word): the current
//    version's index, a float with a flag that says whose it is (a parked
//    float, or the current version's own float, shown), whether the version
//    was published by the retry landing a held-back text (M5), and the count
//    of sets that took effect on the row (28 bits, wrapping). Publishing a
//    version and parking a float are each one compare-exchange of the word,
//    which raises the count; nothing else changes it. A float is read from
//    the word alone, one load: readers hold no version of a float object.
// M3 Claims. A set claims the version that is not current; holding the claim
//    it reads what the row shows (the parked float, else the current
//    version), decides with writes() whether it writes, fills the claimed
//    version and publishes it with a compare-exchange of the state word
//    against the state it read. Only the claim's holder publishes a version.
// M4 Parks. A float set on a thread that must not wait whose claim finds the
//    other version still held parks the float in the state word instead, with
//    one compare-exchange against the state under which it read what the row
//    shows. A parked float is the object's value for every reader until the
//    next published version replaces it; it is never moved into a version.
// M5 Held-back texts. A text set on an audio thread whose claim fails
//    kAudioThreadClaimPasses times is kept in the store's table (one entry
//    per object at most, the row's fHeldBack its index; the table belongs to
//    the audio thread, fHeldBackBusy only keeps a second thread marked as
//    one out of it), with the row's set count at that moment. The entry is
//    live while that count stands. The audio thread reads its live entry's
//    text; its next set of the object replaces the entry, lands and so kills
//    it, or, when it sets what the row shows, cancels it. retryHeldBackSets
//    lands each live entry with one claim and drops the dead ones.
// M6 Notifications. A change is told under the row's listener lock held for
//    reading. A thread that must not wait only tries the lock: while a
//    registration holds it, the row's notification is owed (fNotifyOwed, and
//    its id in the store's owed queue, once; a push the queue turns away
//    leaves the row to be found by its flag), and the next retry, on any
//    thread, tells the listeners as they are then. An owed notification
//    tells every listener, the writer's own handle included.
// M7 Given-back items. A handle's free registrations are a list under its
//    lock, which a registration holds while it takes one. An item whose
//    last hold is dropped (its row registration, or its place in the queue:
//    the audio thread's drain drops those) is not put there: it is pushed
//    onto the handle's given-back stack, one compare-exchange of the stack's
//    top. The next registration, under the lock, takes the whole stack with
//    one exchange and puts it on the free list, the last given back on top;
//    a free count does the same first.
// M8 Walks. A walk tells the row's listeners under its listener lock held for
//    reading (M6); the lists change under the lock held for writing, which
//    waits for every walk to end. A direct listener that changes its own
//    object's listeners from inside its call walks the row itself; were it to
//    wait for the lock alone, it would wait for any other thread that walks
//    the row, which may be waiting for it. So a change made on a thread that
//    holds the row's read is left for later, without the write lock: a removal
//    marks the item leaving (kLeaving in its state) and lowers the row's
//    count, and the walks skip it; a registration fills its item, pushes it
//    onto the row's joining stack, clears the only handle when it is another
//    handle's (unknown until placed) and raises the count, and every walk
//    tells the joining items after the direct list's, oldest first, and queues
//    them after the queued list's. Either leaves work on the lock
//    (cReadWriteLock::leaveWork), which the last walk to end finds with its
//    exit and does under the lock held for writing, taken in the same step (a
//    thread that must not wait leaves the work when an item waits to be
//    placed, which may grow a list); a registration or removal outside a walk
//    finds it as it takes the lock, and does it before its own change. A
//    registration waits for no walk at all: one made while another thread
//    walks the row joins in the same way, under a read of its own (that walk
//    may wait for this thread: a removal inside it waits for the delivery the
//    registration may be made in), and waits only for a writer, who waits for
//    no one once it holds the lock. A removal outside a walk still waits for
//    the walks to end, so that no call of its listener is under way once it
//    returned; made inside a queued delivery, it says so on the delivered
//    item's handle while it waits, and a removal of that item inside a walk
//    of the row, which would wait for the delivery, returns instead (the
//    call began before it). A handle's teardown inside a walk still takes the write lock:
//    its items go with it, so the row may not keep them; as the row's only
//    walker it upgrades, unhooks them at once and leaves the rest of the work.
//    Only the row a thread walks is spared: a removal from another row, made
//    inside a walk, waits for that row's walks like one made outside any, so
//    two direct listeners that each remove a listener of the other's row,
//    at once on two threads, would wait for each other. No listener of ours
//    does: the one that changes listeners, a relation spec's, is queued and
//    runs in its owner's drain, outside any walk.
//
// Argument.
// A1 A pin keeps its version only while it is still current and not
//    shadowed by a parked float: between a reader's read of the state and its
//    pin, the version may have been retired, freed, claimed and filled again
//    by a writer that has not published it yet (its counter is then 2 again);
//    a reader that kept it would read a value that is not current, then the
//    older one that still is. So a reader pins, reads the state again and
//    keeps the pin only when the same version is current and nothing is
//    parked. A float shown in the word needs none of this: the exchange that
//    makes its version current writes the float into the same word, from
//    the claimed version its writer alone filled, and a current version
//    never changes; so the one load reads what the row showed at that
//    moment. As readers hold no float version, a float set finds the other
//    version held only by another writer (or a text's reader).
// A2 Under a claim the current version stays current and unretired: only a
//    claim's holder publishes (M3), and with two versions the claimed one is
//    the only other. So the holder reads the current version without a pin,
//    and the index in the state word does not move under it.
// A3 Every decision whether a set writes is made by writes() on what the row
//    shows in one state word: under the claim (M3) or against the state that
//    the park's compare-exchange then requires unchanged (M4). A set that
//    finds the row's fHeldBack set (another thread's older held-back text)
//    writes even the value the row shows and tells the listeners, as the
//    audio thread's readers saw the held text: its count raise kills the
//    entry (M5), so the older text can never land over it. A hold that
//    happened before the set started is seen by the set's read of
//    fHeldBack; a hold concurrent with it may be ordered either way (its
//    count, read after, says which).
// A4 A compare-exchange of the state word fails only when another set took
//    effect since the state was read (M2: only sets change the word). The
//    set that failed is then taken as made just before that one, which
//    replaced it: it writes nothing, tells nobody and returns. Its thread
//    reads the newer value from then on (C5). A claim's holder that fails
//    retires the version it filled (M1) and gives the claim up with it. A
//    held-back text that lands is no such set: it was made before the park
//    it beat began, or while that was made, so a park whose exchange finds
//    a land decides again against the state the land left (a claim's holder
//    never meets a land: the land holds the claim itself).
// A5 A held-back text is live exactly while no set took effect since it was
//    held back (M5), so the retry lands it only while it is still the
//    object's last set: it compares the count under its claim and publishes
//    with a compare-exchange against the very state it compared (A4). The
//    audio thread's reads compare the count in the same state word they read
//    the current version from, so they never fall back to a version older
//    than both its held text and a set about to replace it.
// A6 A registration raises the row's listener count and then reads; a set
//    changes the state word with a compare-exchange and then loads the count.
//    All four are sequentially consistent, so in their single order either
//    the set's load sees the count (and tells the listener) or the
//    registration's read sees the set.
// A7 The audio thread's calls are bounded: a float read is one load of the
//    word (M2); a text read retries only when a set took effect meanwhile
//    (A1); a set makes at most kAudioThreadClaimPasses claims, then parks (one compare-exchange, and one more for each
//    held-back text landed meanwhile, A4) or holds back; the listener lock
//    is only tried (M6); the retry makes one claim per entry; a drain gives
//    items back without a lock (A9).
// A8 Every plain field that two threads reach is ordered by the atomics'
//    release and acquire, and is a Model::tPlain, which the schedule explorer
//    checks for a race at every access: a version's value (its pin and the
//    state word, A1, A2), a held-back entry (fHeldBackBusy), the listener lists
//    and a handle's free items (the listener and handle locks), a notification
//    item's user id, observer, handle and link on the given-back stack (those
//    locks, the handle's queue and that stack, A9) or on its row's joining
//    stack, with its joining order and the row's (the push and the listener
//    lock, A10), a string's bytes (the version that holds it; a room's string
//    by its sole-holder claim), a float parameter's metadata (its slots word,
//    cFloatParam), the name index and id table (the store lock),
//    the process's list of stores (its lock, under which a store that opens or
//    closes also sets every store's count), the monitor's answers and its
//    pointers to them and to its patterns (the monitor's mutex, a
//    Model::tMutex, which the checked build makes of a checked atomic so that
//    the explorer sees its order and runs another thread while one waits for
//    it), the write depth of a read-write lock held beyond the ones its
//    writer tracks (its state word), and the queues' slots (their sequences,
//    named slot by slot where they are copied as bytes). These need none:
//    what the constructor sets and nothing changes after (fCapacity, fRows,
//    fValueRanges, fMidiScratchPad, fInstanceCountId, a room's strings, a
//    handle's store, queue and items, a queue's capacity: published with the
//    object that holds them), and so a monitor's pattern list (made before its
//    pointer is set under the mutex, read through a copy of the pointer taken
//    under it); fStringRooms, written under the store lock held for writing
//    and read only by the destructor, when no other thread may use the store.
// A9 Nobody waits to give an item back (M7): the push takes no lock, and
//    its compare-exchange fails only when another thread pushed or took the
//    stack since the top was read, so each retry follows another thread's
//    step (and a thread gives back only items whose holds it dropped to 0,
//    each once per registration: fHolds). The stack is never popped an item
//    at a time, only taken whole, so a top that was taken and pushed again
//    meanwhile (the same item) is still the right one to link below the new
//    item. The pusher writes the reset item and its link before its release
//    exchange; the taker's acquire exchange reads the top of a chain of
//    compare-exchanges, each a release, so it sees every item of the stack as
//    given back; the registration then writes the item under the lock.
//    Taking the stack before each registration, onto a list reserved for
//    every item, keeps the order the free list always had and allocates
//    nothing.
// A10 A change made during a walk waits for no walk (M8), and no walk reads
//    what another thread writes: the lists, the links below the joining
//    stack's top and the joined order change only under the write lock, when
//    no walk is under way but the upgrading teardown's own, which reads the
//    lists by index and finds its next joining item from the top again after
//    every call; a push writes only its own item, before its release
//    exchange, and a walk reads the stack from an acquire load. A removal
//    marks its item leaving with one read-modify-write before it returns (of
//    two at once, the one that set the mark removes it), and a walk reads an
//    item's state as its last step before the call, so a call that begins
//    after the removal returned finds the mark and is not made; a drain
//    reads it after its delivery mark, as it reads the id (sequentially
//    consistent both: a removal that misses the mark is seen by the drain,
//    one that sees it waits for the call). A registration pushes its item and
//    then raises the count (sequentially consistent): a set whose load of the
//    count sees it reads the stack after it (A6), and nothing can move the
//    item between the walk's read of the lists and its read of the stack, as
//    the walk holds the lock for reading. The work left is done once every
//    walk that left it ended: the mark and the reader count share the lock's
//    one word, so the exit that takes the count to 0 reads the mark; a thread
//    that enters before that exit takes the lock finds the mark as it leaves
//    (a reader) or enters (a writer), and the mark goes only with the work
//    done (cReadWriteLock::exitWrite).

#include "Model/Atomic.h"
#include "Model/LockFreeFifo.h"
#include "Model/ReadWriteLock.h"
#include "Model/Store.h"
#include "Model/ValueRange.h"
#include "TakThreads/TakThreads.h"

#include <atomic>
#include <bit>
#include <mutex>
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
    int32_t getSize() const override { return static_cast<int32_t>(fBytes.read().size()); }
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
    /// The tests count a string's holders against its references.
    friend struct cStoreTestAccess;

    tAtomic<int32_t> fRefCount{0};
    tPlain<std::vector<char>> fBytes;
};

/// A few strings of fixed capacity, kept for one object whose writer must not
/// allocate. The room holds one reference to each; a writer claims a string
/// that nothing else references (no version, no reader), refills it and
/// stores it like a new one, so readers see no difference.
class cStringRoom
{
public:
    /// Two for the object's versions (current, and retired but still
    /// pinned), one for a text the audio thread holds back (M5), one for
    /// another thread's writer between taking it and storing it (waiting for
    /// a version), and one that the audio thread's next text so always finds.
    static constexpr int kStrings = 5;

    explicit cStringRoom(int32_t iMaxBytes);
    ~cStringRoom();
    cStringRoom(const cStringRoom&) = delete;
    cStringRoom& operator=(const cStringRoom&) = delete;

    int32_t getMaxBytes() const { return fMaxBytes; }
    /// A string of the room holding the bytes, with one reference for the
    /// caller; null when they do not fit or every string is in use.
    cString* take(const char* iBytes, int32_t iLength);

private:
    /// The tests ask whether a text is one of the room's.
    friend struct cStoreTestAccess;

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
    /// fEnabled: kEnabled while the registration is told (0 while disabled),
    /// and kLeaving once it was removed during a walk (M8), until the row
    /// lets go of it.
    static constexpr int32_t kEnabled = 1;
    static constexpr int32_t kLeaving = 2;
    tAtomic<int32_t> fEnabled{kEnabled};
    tAtomic<int32_t> fQueued{0};
    tAtomic<int32_t> fObjectId{-1};
    // Holders of the item: its row registration and its presence in (or
    // delivery from) the queue. Whoever drops the last one gives the item
    // back to its handle (M7), so a registration removed while queued is
    // recycled exactly once.
    tAtomic<int32_t> fHolds{0};
    tPlain<int32_t> fUserId{0};
    tPlain<iObserver*> fObserver{nullptr};
    tPlain<cInternalDataPerObserver*> fHandle{nullptr};
    /// The item pushed before it onto the stack it is on: its handle's
    /// given-back stack while given back (M7), its row's joining stack while
    /// it joins (M8).
    tPlain<cNotificationItem*> fBelow{nullptr};
    /// While it joins: its place in the row's joining order, times two, plus
    /// kJoinsDirect when it is told directly (the list it goes to).
    tPlain<uint64_t> fJoining{0};
    static constexpr uint64_t kJoinsDirect = 1;
};

/// The row's state word (M2) as a value: which version is current, a parked
/// or shown float, and the count of sets that took effect on the row.
class cRowState
{
public:
    constexpr cRowState() = default;
    constexpr explicit cRowState(uint64_t iBits) : fBits(iBits) {}

    constexpr uint64_t bits() const { return fBits; }
    int32_t index() const { return static_cast<int32_t>(fBits & kIndexBit); }
    bool parked() const { return (fBits & kParkedBit) != 0; }
    /// The current version holds a float, and the word shows it (M2).
    bool showsFloat() const { return (fBits & kShownFloatBit) != 0; }
    /// The version was published by the retry landing a held-back text (A4).
    bool landed() const { return (fBits & kLandedBit) != 0; }
    /// Wraps at 2^28: an entry held back would have to wait for a quarter of
    /// a billion sets of its object between two batches to be taken for live
    /// again.
    uint32_t sets() const { return static_cast<uint32_t>(fBits >> kSetsShift) & kSetsMask; }
    /// The float the word carries: parked, or shown (either flag set).
    float wordFloat() const { return std::bit_cast<float>(static_cast<uint32_t>(fBits >> 32)); }

    /// A row's first state: version 0 current, holding 0 (cStoreRow), shown.
    static constexpr cRowState initial() { return make(0, kShownFloatBit, 0, 0); }
    /// After a set published version iIndex, which it filled with iValue
    /// (iLanded: the retry, landing a held-back text): nothing parked, one
    /// set more, and a float shown.
    cRowState published(int32_t iIndex, const cValue& iValue, bool iLanded = false) const
    {
        const uint64_t landed = iLanded ? kLandedBit : 0;
        if (iValue.fIsObject)
            return make(iIndex, landed, sets() + 1, 0);
        return make(iIndex, landed | kShownFloatBit, sets() + 1, std::bit_cast<uint32_t>(iValue.fFloat));
    }
    /// After a set parked iValue: the same version, one set more.
    cRowState parking(float iValue) const
    {
        return make(index(), kParkedBit, sets() + 1, std::bit_cast<uint32_t>(iValue));
    }

private:
    /// The tests' way to start a row's count near its wrap (defined in the
    /// tests).
    friend struct cStoreTestAccess;

    static constexpr uint64_t kIndexBit = 1;
    static constexpr uint64_t kParkedBit = 2;
    static constexpr uint64_t kLandedBit = 4;
    static constexpr uint64_t kShownFloatBit = 8;
    static constexpr unsigned kSetsShift = 4;
    static constexpr uint32_t kSetsMask = 0x0FFFFFFFu;

    static constexpr cRowState make(int32_t iIndex, uint64_t iFlags, uint32_t iSets, uint32_t iFloatBits)
    {
        return cRowState((static_cast<uint64_t>(iFloatBits) << 32) |
                         (static_cast<uint64_t>(iSets & kSetsMask) << kSetsShift) | iFlags |
                         static_cast<uint64_t>(iIndex & 1));
    }

    uint64_t fBits = 0;
};

struct cStoreRow
{
    static constexpr int32_t kVersionCount = 2;

    tPlain<cValue> fVersions[kVersionCount];
    tAtomic<int32_t> fPins[kVersionCount] = {2, 0};
    /// cRowState's bits (M2).
    tAtomic<uint64_t> fState{cRowState::initial().bits()};
    cReadWriteLock fListenerLock;
    tPlain<std::vector<cNotificationItem*>> fDirectListeners; // null: removed
    tPlain<std::vector<cNotificationItem*>> fQueuedListeners;
    /// Registrations in the two lists, changed under the write lock: a set
    /// of an object nobody listens to skips the lock.
    tAtomic<int32_t> fListenerCount{0};
    /// The handle of every registration, null when none or several; written
    /// before the count on a registration.
    tAtomic<const iObserverHandle*> fOnlyHandle{nullptr};
    /// Preallocated strings for writes of this object; null for most.
    tAtomic<cStringRoom*> fStringRoom{nullptr};
    /// Index of this object's entry in the store's held-back table, -1 when
    /// it has none (M5). Written by the audio thread that owns the table.
    tAtomic<int32_t> fHeldBack{-1};
    /// 1 while a notification of this row is owed to the next retry (M6).
    tAtomic<int32_t> fNotifyOwed{0};
    /// Registrations made during a walk (M8), the newest on top, linked
    /// through their fBelow; the lists take them when the walks end.
    tAtomic<cNotificationItem*> fJoining{nullptr};
    /// The joining order (fJoining) of the newest item the lists took.
    tPlain<uint64_t> fJoined{0};

    cStoreRow() { fVersions[0].write() = cValue(0.0f); }
};

class cStore;

/// A text an audio thread could not write without waiting (M5).
struct cHeldBackSet
{
    int32_t fId = -1;
    /// The text is still to write; false once it landed, was dropped or
    /// cancelled (the entry then goes at the retry's compaction).
    bool fHasValue = false;
    /// The row's set count when the text was held back: live while it stands.
    uint32_t fSetsBefore = 0;
    cValue fValue;
};

/// Claims an audio thread's text set makes before it is held back: a reader
/// on another processor that is about to let go is given the moment it
/// needs; one that was preempted is not waited for.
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
    /// Under fHandleLock; the last item given back is the next one taken.
    tPlain<std::vector<cNotificationItem*>> fNotificationItemsFree;
    /// The top of the items given back and not yet on the free list (M7).
    tAtomic<cNotificationItem*> fGivenBack{nullptr};
    cLockFreeFifo<cNotificationItem*> fQueue;
    /// The item whose listener sendNotifications is calling now, else null.
    /// A removal on another thread waits until that call returned, so the
    /// memory of an observer that unregisters on its way out is never called
    /// into while it goes.
    tAtomic<cNotificationItem*> fDelivering{nullptr};
    /// The thread of that call: a removal on the same thread (inside the
    /// call, however deeply nested) cannot wait for it.
    tAtomic<const void*> fDeliveringThread{nullptr};
    /// The listener lock that the thread of that call waits to hold for
    /// writing (a removal inside the call, outside a walk of that row), else
    /// null: a removal on a thread that reads that lock (inside a walk) does
    /// not wait for the call, which waits for it (M8).
    tAtomic<const cReadWriteLock*> fDelivererWaitsFor{nullptr};

    /// Drops one hold; the last gives the item back (M7), without a lock.
    void releaseHold(cNotificationItem* iItem);
    /// Moves the items given back onto the free list, in the order given
    /// back; under fHandleLock held for writing (M7).
    void collectGivenBack();
    /// Items not registered: free, or given back and not yet collected.
    int32_t freeCount();
};

/// Made through createStore: its observer handles find it through a weak
/// pointer when they unhook their registrations.
class cStore final : public iStore, public std::enable_shared_from_this<cStore>
{
public:
    /// The MIDI scratch pad's room, in events, unless the maker asks for
    /// another.
    static constexpr int32_t kMidiScratchPadEvents = 32768;

    /// iMidiEvents: the scratch pad's room (rounded up to a power of two).
    explicit cStore(int32_t iCapacity, int32_t iMidiEvents = kMidiScratchPadEvents);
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
        float result = 0.0f;
        readShown(fRows[iId], [&](const cValue& iValue, cRowState) {
            result = iValue.fIsObject ? 0.0f : iValue.fFloat;
        });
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
    cValueRanges* getValueRanges() override { return fValueRanges.get(); }

    /// Removes a registration found by its item; used by the handle's teardown.
    void removeItem(cInternalDataPerObserver& iHandle, cNotificationItem* iItem);

private:
    /// The tests' way to the protocol: they pin versions to hold writers up
    /// and move writers on in the middle of a read (defined in the tests).
    friend struct cStoreTestAccess;

    bool isValidId(int32_t iId) const
    {
        return static_cast<uint32_t>(iId) < static_cast<uint32_t>(fObjectCount.load(std::memory_order_acquire));
    }
    /// isMonitored without a call while the monitor is off: every set asks
    /// twice. Relaxed, as isMonitored's own first read: the switch orders nothing.
    bool monitors(int32_t iId) { return fMonitorOn.load(std::memory_order_relaxed) && isMonitored(iId); }

    // ---- Reading (M1, M2, A1)

    static cRowState stateOf(const cStoreRow& iRow) noexcept { return cRowState(iRow.fState.load()); }
    struct sNoReadHooks
    {
        static void beforePin(cStoreRow&, int32_t) noexcept {}
        static void afterPin(cStoreRow&, int32_t) noexcept {}
    };
    /// Calls iRead (value, state) with what the row shows: the float the
    /// word carries (M2), or the current version, pinned for the call (A1);
    /// the state is the one under which that is so. ioHooks.beforePin (row,
    /// version) runs between the read of the state and the pin,
    /// ioHooks.afterPin between the pin and the check that the version is
    /// still shown: a test moves a writer on at either point; the store's own
    /// reads run hooks that do nothing.
    template <typename F, typename H = sNoReadHooks>
    static void readShown(cStoreRow& ioRow, F&& iRead, H&& ioHooks = H()) noexcept;
    /// Inline, as freeVersion: every write retires a version through them.
    /// Raises iVersion's counter for a reader (M1); false, unchanged, when
    /// the version is free or being filled (below 2: a writer moved on) or
    /// another reader changed the counter meanwhile. Whether the pinned
    /// version is still the one to read is the caller's check (A1).
    static bool tryPin(cStoreRow& ioRow, int32_t iVersion) noexcept
    {
        const int32_t count = ioRow.fPins[iVersion].load();
        return count >= 2 && TakThreads::atomicCompareExchange(ioRow.fPins[iVersion], count, count + 1);
    }
    static void unpin(cStoreRow& ioRow, int32_t iVersion) noexcept
    {
        if (TakThreads::atomicDecrement(ioRow.fPins[iVersion]) == 1)
            freeVersion(ioRow, iVersion);
    }
    /// Clears a version whose last holder let go and marks it free.
    static void freeVersion(cStoreRow& ioRow, int32_t iVersion) noexcept
    {
        ioRow.fVersions[iVersion].write().clear();
        // Release: the writer whose claim (0 -> 1) reads this finds the value cleared.
        ioRow.fPins[iVersion].store(0, std::memory_order_release);
    }
    /// On an audio thread whose text of iId is held back and live (M5),
    /// calls iRead with it and returns true; otherwise false.
    template <typename F>
    bool readOwnHeld(int32_t iId, F&& iRead);
    /// iRead (value) with what this thread reads of iId (C5).
    template <typename F>
    void readValue(int32_t iId, F&& iRead);
    /// getFloat while the held-back table is not empty.
    float getFloatAside(int32_t iId);

    // ---- Deciding and writing (M3, M4, A2, A3, A4)

    /// Whether a set of iValue writes, given what the row shows (A3): a
    /// change, or the value shown over another thread's older held-back
    /// text (a change for the audio thread's readers, who saw that text).
    /// A set that writes also tells the listeners.
    static bool writes(const cValue& iShown, const cValue& iValue, const cStoreRow& iRow) noexcept
    {
        // Two floats compare as sameAs compares them, without the call.
        const bool same = iShown.fIsObject || iValue.fIsObject ? iShown.sameAs(iValue)
                                                              : iShown.fFloat == iValue.fFloat;
        return !same || heldByAnother(iRow);
    }
    /// The row has a held-back text that is not this thread's (M5): the
    /// audio thread's own set replaces or cancels its entry instead.
    static bool heldByAnother(const cStoreRow& iRow) noexcept
    {
        return iRow.fHeldBack.load(std::memory_order_relaxed) >= 0 && !TakThreads::isCurrentThreadAudioThread();
    }
    /// What claimAndPublish did.
    enum eClaim
    {
        kBusy,      // the other version was not free: a reader still holds it, or another writer
        kGivenBack, // claimed, and given back as iFill declined
        kOvertaken, // another set took effect while this one was made (A4): nothing written
        kPublished
    };
    /// The one way a version becomes current (M3): claims the version that
    /// is not current, lets iFill (shown, state, claimed) -> bool look at
    /// what the row shows under that state and fill the claimed version, and
    /// publishes it, against that state, unless iFill declines. iLands: the
    /// retry lands a held-back text, and the state says so (A4).
    template <typename F>
    [[gnu::always_inline]] static eClaim claimAndPublish(cStoreRow& ioRow, F&& iFill, bool iLands = false) noexcept;
    /// claimAndPublish of iValue when writes() says so; kBusy, having done
    /// nothing, when the other version is held.
    static eClaim claimAndWrite(cStoreRow& ioRow, const cValue& iValue) noexcept;
    /// set's way for a float on a thread that must not wait once its claim
    /// found the other version held (M4).
    void park(int32_t iId, cStoreRow& ioRow, float iValue, const iObserverHandle* iQuiet);
    /// iQuiet: a handle whose registrations are not told (null: none).
    void set(int32_t iId, const cValue& iValue, const iObserverHandle* iQuiet = nullptr);
    /// set of a float without a cValue (setFloat, setFloatFrom): the inline
    /// claim and tell of the common write, set for the rest.
    void setFloatValue(int32_t iId, float iValue, const iObserverHandle* iQuiet);
    /// set, out of line: where setFloatValue hands over.
    void setFloatAside(int32_t iId, float iValue, const iObserverHandle* iQuiet);
    /// Traces the monitor's line of a set that changes iId.
    void traceMonitoredSet(int32_t iId, const cValue& iValue);
    /// setString's text when it equals what the row shows: true when that
    /// settled the set (unchanged, or written over another thread's held
    /// text without a new string object).
    bool setSameText(int32_t iId, const char* iBytes, int32_t iLength);

    // ---- Held-back texts (M5, A5)

    /// The held-back table, for this thread alone; false when another thread
    /// marked as an audio thread is in it.
    bool takeHeldBackTable() noexcept { return !fHeldBackBusy.exchange(true, std::memory_order_acquire); }
    void giveHeldBackTable() noexcept { fHeldBackBusy.store(false, std::memory_order_release); }
    /// The entry of iId, made when it has none; with the table taken. The
    /// table has a row for every object, so there is always room.
    cHeldBackSet& heldEntryFor(int32_t iId) noexcept;
    /// Keeps the text for retryHeldBackSets, replacing one of the same
    /// object; false when another thread is in the table.
    bool holdBack(int32_t iId, const cValue& iValue);
    /// An audio thread's set of iId while its own entry may be live: true
    /// when the entry settled it (the same text again, or a cancel by the
    /// value the row shows, which tells the listeners its readers saw the
    /// held text); false for set to go on.
    bool setOverOwnHeld(int32_t iId, cStoreRow& ioRow, const cValue& iValue, const iObserverHandle* iQuiet);
    /// What the retry's land step made of one entry.
    enum eLanding
    {
        kStillHeld,
        kLanded,
        kDropped
    };
    eLanding land(const cHeldBackSet& iSet) noexcept;
    /// retryHeldBackSets' land step, with the table taken: each live text
    /// lands with one claim (A5); a landed row is owed its notification.
    void landHeldBackTexts();
    /// retryHeldBackSets' compact step, with the table taken: landed and
    /// dropped entries go, the rest keep their order. Returns the entries
    /// left.
    int32_t compactHeldBack() noexcept;

    // ---- Notifications (M6, A6)

    /// Tells the row's listeners of a change; returns at once, without a
    /// call, when there is nobody to tell.
    void notify(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet)
    {
        const bool monitored = monitors(iId);
        if (!monitored && nobodyToTell(ioRow, iQuiet))
            return;
        notifyListeners(iId, ioRow, iQuiet, monitored);
    }
    /// No registration, or only the writer's own: telling costs no lock. The
    /// count is loaded sequentially consistent, after the state word's
    /// compare-exchange (A6).
    [[gnu::always_inline]] static bool nobodyToTell(const cStoreRow& iRow, const iObserverHandle* iQuiet) noexcept
    {
        const int32_t count = iRow.fListenerCount.load();
        return count == 0 || (iQuiet != nullptr && iRow.fOnlyHandle.load() == iQuiet);
    }
    void notifyListeners(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet, bool iMonitored);
    /// Keeps iId's notification for the next retry (M6); once per row.
    void owe(int32_t iId);
    /// Tells the rows owed a notification when the retry began. Returns how
    /// many are owed again (their listener lock still taken).
    int32_t tellOwed();
    /// Tells iId's listeners when its notification is owed; false when it
    /// is not (any more).
    bool tellOwedRow(int32_t iId);
    /// Whether a telling has work: ids queued, or a row that did not fit.
    bool hasOwed() const { return fOwed.GetCount() != 0 || fOwedSpilled.load(std::memory_order_relaxed); }
    /// sendNotifications of iHandle (ioHandle) with iPending notifications
    /// queued. It holds a reference of its own while it delivers: a listener
    /// may let go of the handle's last owner, even through iHandle itself (an
    /// editor closing on a change); the drain then ends after that call, and
    /// the handle, with what is still queued, goes when it returns.
    int32_t deliver(const tObserverHandlePtr& iHandle, cInternalDataPerObserver& ioHandle, int32_t iPending);
    /// The item it unhooked (its hold released), else null. Called under the
    /// row's lock; the caller then waits for a delivery of the item outside
    /// it (waitForDelivery). iSettled: nothing is left from walks (M8).
    cNotificationItem* removeFromRow(cStoreRow& ioRow, const cInternalDataPerObserver* iHandle, int32_t iId,
                                     int32_t iUserId, const iObserver* iListener, const cNotificationItem* iItem,
                                     bool iSettled);
    /// A walk's telling of the direct listeners (M8); returns the joining
    /// stack's top as the last call left it.
    cNotificationItem* tellDirect(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet, bool iMonitored);
    /// Then of the queued ones, of the lists and below iJoining.
    static void queueListeners(cStoreRow& ioRow, const iObserverHandle* iQuiet, cNotificationItem* iJoining);
    cInternalDataPerObserver* ownHandle(const tObserverHandlePtr& iHandle, const char* iOperation);
    std::string formatCurrent(int32_t iId);

    const int32_t fCapacity;
    std::unique_ptr<cStoreRow[]> fRows;
    tAtomic<int32_t> fObjectCount{0};
    tPlain<std::unordered_map<std::string, int32_t>> fNameIndex;
    cReadWriteLock fStoreLock;
    tPlain<std::vector<const std::string*>> fIdTable;

    // Change monitor: the switch is read on every set; the rest only while
    // on, under the mutex. A pattern list never changes once made; the
    // answers found for it are kept with it, and go with it.
    using tMonitorAnswers = tPlain<std::unordered_map<int32_t, bool>>;
    tAtomic<bool> fMonitorOn{false};
    tMutex fMonitorMutex;
    tPlain<std::shared_ptr<tMonitorAnswers>> fMonitorAnswers;
    tPlain<std::shared_ptr<const std::vector<std::string>>> fMonitorPatterns;

    tAtomic<int32_t> fSetCount{0};
    tAtomic<int32_t> fGetCount{0};
    std::shared_ptr<iMidiScratchPad> fMidiScratchPad;
    tAtomic<iAudioScratchPad*> fAudioScratchPad{nullptr};
    std::unique_ptr<cValueRanges> fValueRanges;
    int32_t fInstanceCountId = -1;
    // Every room made, under the store lock: a replaced room may still be in
    // a writer's hands, so rooms go only with the store.
    std::vector<std::unique_ptr<cStringRoom>> fStringRooms;

    // What an audio thread held back (M5): one entry per object at most, the
    // first fHeldBackCount in use.
    std::unique_ptr<tPlain<cHeldBackSet>[]> fHeldBack;
    tAtomic<int32_t> fHeldBackCount{0};
    tAtomic<bool> fHeldBackBusy{false};
    // The rows owed a notification (M6), each once: a queue with room for
    // every row. A push still fails when it meets a slot that another
    // telling thread is copying out; the row then stays owed and fOwedSpilled
    // has the next telling look for it among the rows.
    cLockFreeFifo<int32_t> fOwed;
    tAtomic<bool> fOwedSpilled{false};
};

template <typename F, typename H>
void cStore::readShown(cStoreRow& ioRow, F&& iRead, H&& ioHooks) noexcept
{
    for (;;)
    {
        const cRowState state = stateOf(ioRow);
        if (state.parked() || state.showsFloat())
        {
            iRead(cValue(state.wordFloat()), state); // M2: no version to pin
            return;
        }
        const int32_t version = state.index();
        ioHooks.beforePin(ioRow, version);
        if (!tryPin(ioRow, version))
        {
            retryPause(); // A1: the state moved on, or another reader changed the count
            continue;
        }
        ioHooks.afterPin(ioRow, version);
        // A1: kept only while that version is still the one shown.
        const cRowState now = stateOf(ioRow);
        if (now.index() == version && !now.parked())
        {
            iRead(ioRow.fVersions[version].read(), now);
            unpin(ioRow, version);
            return;
        }
        unpin(ioRow, version);
    }
}

template <typename F>
[[gnu::always_inline]] inline cStore::eClaim cStore::claimAndPublish(cStoreRow& ioRow, F&& iFill, bool iLands) noexcept
{
    static_assert(cStoreRow::kVersionCount == 2);
    const int32_t current = stateOf(ioRow).index();
    const int32_t other = 1 - current;
    tAtomic<int32_t>& otherPin = ioRow.fPins[other];
    if (!TakThreads::atomicCompareExchange(otherPin, 0, 1))
        return kBusy;
    // A2: the claimed version is not current, so the current one is
    // `current` and stays so; a free version is always cleared (freeVersion).
    const cRowState state = stateOf(ioRow);
    cValue parked;
    if (state.parked())
        parked = cValue(state.wordFloat());
    const cValue& shown = state.parked() ? parked : ioRow.fVersions[current].read();
    if (!iFill(shown, state, ioRow.fVersions[other].write()))
    {
        // Release: gives the claim back as it found it.
        otherPin.store(0, std::memory_order_release);
        return kGivenBack;
    }
    // Counted as current before it is: a reader reaches it only through the
    // state word, and one that pins it early checks the state again (A1).
    otherPin.store(2, std::memory_order_release);
    uint64_t expected = state.bits();
    // A1: the word shows the float this writer alone filled.
    const cRowState published = state.published(other, ioRow.fVersions[other].read(), iLands);
    if (!ioRow.fState.compare_exchange_strong(expected, published.bits()))
    {
        // A4: a float was parked meanwhile; the filled version is retired.
        unpin(ioRow, other);
        return kOvertaken;
    }
    unpin(ioRow, current); // the reference of the version that was current
    return kPublished;
}

template <typename F>
bool cStore::readOwnHeld(int32_t iId, F&& iRead)
{
    cStoreRow& row = fRows[iId];
    // Only the table's owner writes the index: another thread reads -1 or
    // an entry it does not own, and goes on to what the row shows.
    if (row.fHeldBack.load(std::memory_order_relaxed) < 0 || !TakThreads::isCurrentThreadAudioThread() ||
        !takeHeldBackTable())
        return false;
    const int32_t index = row.fHeldBack.load(std::memory_order_relaxed);
    bool own = false;
    if (index >= 0)
    {
        const cHeldBackSet& held = fHeldBack[index].read();
        // A5: live while no set took effect since, in the one state word the
        // read would otherwise take the version from.
        own = held.fHasValue && stateOf(row).sets() == held.fSetsBefore;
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
    readShown(fRows[iId], [&](const cValue& iValue, cRowState) { iRead(iValue); });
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
