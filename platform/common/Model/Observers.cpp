// Listener registrations, notification and observer handles of the store.
#include "Model/StoreImpl.h"

#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <bitset>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Model {

namespace {

int32_t queueCapacityFor(int32_t iItemCount)
{
    // The smallest power of two above the item count, so every item fits at
    // once and a push never fails.
    uint32_t v = static_cast<uint32_t>(iItemCount);
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int32_t>(v + 1);
}

bool isLeaving(const cNotificationItem& iItem)
{
    return (iItem.fEnabled.load() & cNotificationItem::kLeaving) != 0;
}

/// A registration of this identity; iOrLeaving: also one that is leaving (M8).
bool matches(const cNotificationItem* iItem, const cInternalDataPerObserver* iHandle, int32_t iId,
             int32_t iUserId, const iObserver* iListener, bool iOrLeaving = false)
{
    return iItem != nullptr && iItem->fHandle.read() == iHandle && iItem->fObjectId.load() == iId &&
           iItem->fUserId.read() == iUserId && (iListener == nullptr || iItem->fObserver.read() == iListener) &&
           (iOrLeaving || !isLeaving(*iItem));
}

/// A joining item's place in its row's joining order, and its list (M8).
uint64_t joinedOrder(uint64_t iJoining)
{
    return iJoining / 2;
}
bool joinsDirect(const cNotificationItem& iItem)
{
    return (iItem.fJoining.read() & cNotificationItem::kJoinsDirect) != 0;
}

/// Calls iVisit (item) for every registration of the row: its lists', then
/// its joining stack's, newest first; stops at the first that returns true
/// and returns it, else null. Under the row's lock, held either way.
template <typename F>
cNotificationItem* findRegistration(const cStoreRow& iRow, F&& iVisit)
{
    for (const std::vector<cNotificationItem*>* list : {&iRow.fQueuedListeners.read(), &iRow.fDirectListeners.read()})
        for (cNotificationItem* item : *list)
            if (item != nullptr && iVisit(item))
                return item;
    // Acquire: every push released the item it put on top.
    for (cNotificationItem* item = iRow.fJoining.load(std::memory_order_acquire); item != nullptr;
         item = item->fBelow.read())
        if (iVisit(item))
            return item;
    return nullptr;
}

class cDeliveryMark;
/// The innermost queued delivery under way on this thread, whose marks link
/// to the ones around it (plain thread-local storage, kept per thread by the
/// checked build's scheduler).
thread_local const cDeliveryMark* tInnermostDelivery;
[[maybe_unused]] const bool gInnermostDeliveryKeptPerThread =
    keepPerThread([]() noexcept -> void* { return &tInnermostDelivery; }, sizeof(tInnermostDelivery));

/// Marks one queued delivery of iItem on its handle, with the delivering
/// thread, for as long as it lives (also when the listener throws).
class cDeliveryMark
{
public:
    cDeliveryMark(cInternalDataPerObserver& ioHandle, cNotificationItem* iItem)
        : fHandle(ioHandle),
          fOuterThread(ioHandle.fDeliveringThread.load(std::memory_order_relaxed)),
          fOuterMark(tInnermostDelivery)
    {
        // Relaxed: only the draining thread writes it; the exchange below publishes it.
        ioHandle.fDeliveringThread.store(thisThreadTag(), std::memory_order_relaxed);
        // Sequentially consistent: pairs with a remover's id exchange and its read of the mark.
        fOuterItem = ioHandle.fDelivering.exchange(iItem);
        tInnermostDelivery = this;
    }
    ~cDeliveryMark()
    {
        tInnermostDelivery = fOuterMark;
        // Release: a remover that reads the item gone also sees the call ended.
        fHandle.fDelivering.store(fOuterItem, std::memory_order_release);
        // Release: read only after the item above by a remover, or by this thread.
        fHandle.fDeliveringThread.store(fOuterThread, std::memory_order_release);
    }
    cDeliveryMark(const cDeliveryMark&) = delete;
    cDeliveryMark& operator=(const cDeliveryMark&) = delete;

    /// Tells a remover of any item delivered on this thread now that this
    /// thread waits to hold iLock for writing (null: no longer).
    static void markWaitsFor(const cReadWriteLock* iLock)
    {
        // Sequentially consistent: a remover that reads it returns while the
        // call it would wait for still runs, after this thread's start of it.
        for (const cDeliveryMark* mark = tInnermostDelivery; mark != nullptr; mark = mark->fOuterMark)
            mark->fHandle.fDelivererWaitsFor.store(iLock);
    }

private:
    cInternalDataPerObserver& fHandle;
    const void* fOuterThread;
    const cDeliveryMark* fOuterMark;
    cNotificationItem* fOuterItem = nullptr;
};

/// After a removal (the item's id is already -1, or it is marked leaving):
/// waits while another thread is inside the item's listener. New deliveries
/// of the item see either and skip it, so the wait ends with the call that is
/// running. The remover (editor or
/// teardown) waits; the delivering thread (the audio thread) never does, and
/// a removal from inside the call itself returns at once. So does one made
/// inside a walk whose read the call waits for (a removal of the call's own,
/// outside that walk, waits for the walks to end): the call began before the
/// removal, and would never end while the removal waits (M8).
void waitForDelivery(const cInternalDataPerObserver* iHandle, const cNotificationItem* iItem)
{
    if (iItem == nullptr || iHandle == nullptr)
        return;
    while (iHandle->fDelivering.load() == iItem)
    {
        if (iHandle->fDeliveringThread.load() == thisThreadTag())
            return;
        const cReadWriteLock* waited = iHandle->fDelivererWaitsFor.load();
        if (waited != nullptr && waited->isReadByThisThread())
            return;
        yieldWait();
    }
}

/// The handle as the store's own class, else null. The class is final: a
/// type comparison does what a dynamic_cast does, at a fraction of its cost on
/// the audio thread's drain every batch.
cInternalDataPerObserver* asModelHandle(iObserverHandle* iHandle)
{
    return iHandle != nullptr && typeid(*iHandle) == typeid(cInternalDataPerObserver)
               ? static_cast<cInternalDataPerObserver*>(iHandle)
               : nullptr;
}

/// The handle of every registration in the row's lists, null when there is
/// none or more than one. Called under the row's write lock, with nothing
/// left from walks (M8).
const iObserverHandle* onlyHandleOf(const cStoreRow& iRow)
{
    const iObserverHandle* only = nullptr;
    for (const std::vector<cNotificationItem*>* list : {&iRow.fQueuedListeners.read(), &iRow.fDirectListeners.read()})
        for (const cNotificationItem* item : *list)
        {
            if (item == nullptr)
                continue;
            if (only != nullptr && only != item->fHandle.read())
                return nullptr;
            only = item->fHandle.read();
        }
    return only;
}

/// Puts iItem into the first free slot of its list, or at its end.
void place(std::vector<cNotificationItem*>& ioList, cNotificationItem* iItem)
{
    for (cNotificationItem*& slot : ioList)
        if (slot == nullptr)
        {
            slot = iItem;
            return;
        }
    ioList.push_back(iItem);
}

/// An item whose last hold was dropped, as a free item is. Its id is
/// already -1 (its removal, or its failed registration, set it) and it is
/// not queued (a drain clears the flag before it lets go of its hold).
void resetItem(cNotificationItem& ioItem)
{
    ioItem.fEnabled.store(cNotificationItem::kEnabled);
    ioItem.fUserId.write() = 0;
    ioItem.fObserver.write() = nullptr;
}

/// The row lets go of iItem, taken out of its lists or joining stack (under
/// the row's write lock). A queued item keeps its queue hold: the drain that
/// takes it recycles it, skipping the call.
void letGo(cNotificationItem* iItem)
{
    TakThreads::atomicExchange(iItem->fObjectId, -1);
    iItem->fHandle.read()->releaseHold(iItem);
}

/// A registration made during a walk of the row (M8): iItem, filled, joins
/// the row's joining stack, and the last walk places it.
void joinDuringWalk(cStoreRow& ioRow, cNotificationItem* iItem, bool iDirect)
{
    // The item is this thread's alone until the exchange publishes it
    // (release); the top read is acquired, and the joined order, written
    // under the write lock, is read under the read lock (A10).
    const uint64_t kind = iDirect ? cNotificationItem::kJoinsDirect : 0;
    cNotificationItem* top = ioRow.fJoining.load(std::memory_order_acquire);
    do
    {
        iItem->fBelow.write() = top;
        const uint64_t below = top != nullptr ? top->fJoining.read() : ioRow.fJoined.read();
        iItem->fJoining.write() = (joinedOrder(below) + 1) * 2 | kind;
    } while (!ioRow.fJoining.compare_exchange_weak(top, iItem, std::memory_order_acq_rel, std::memory_order_acquire));
    // Sequentially consistent, the count last, as in addListener (A6, A10).
    // Another handle's registration leaves the only handle unknown until it
    // is placed; only a placement (under the write lock) sets another.
    const iObserverHandle* only = ioRow.fOnlyHandle.load();
    if (only != nullptr && only != iItem->fHandle.read())
        ioRow.fOnlyHandle.store(nullptr);
    TakThreads::atomicIncrement(ioRow.fListenerCount);
    ioRow.fListenerLock.leaveWork();
}

/// A removal made during a walk of the row (M8): marks the first match
/// leaving and returns it, else null; the last walk lets go of it.
cNotificationItem* leaveDuringWalk(cStoreRow& ioRow, const cInternalDataPerObserver* iHandle, int32_t iId,
                                   int32_t iUserId, const iObserver* iListener)
{
    // The mark is the removal (A10): of two at once, the one that set it.
    return findRegistration(ioRow, [&](cNotificationItem* iItem) {
        if (!matches(iItem, iHandle, iId, iUserId, iListener, true) ||
            (iItem->fEnabled.fetch_or(cNotificationItem::kLeaving) & cNotificationItem::kLeaving) != 0)
            return false;
        // The only handle stays right: fewer registrations have no more handles.
        TakThreads::atomicDecrement(ioRow.fListenerCount);
        ioRow.fListenerLock.leaveWork();
        return true;
    });
}

/// Under the row's write lock, with no walk under way: applies what walks
/// left (M8). False, having done nothing, on a thread that must not wait
/// while a registration waits to be placed, which may grow a list.
bool applyDeferred(cStoreRow& ioRow)
{
    if (TakThreads::isCurrentThreadNoWait() && ioRow.fJoining.load(std::memory_order_relaxed) != nullptr)
        return false;
    for (std::vector<cNotificationItem*>* list : {&ioRow.fQueuedListeners.write(), &ioRow.fDirectListeners.write()})
        for (cNotificationItem*& slot : *list)
            if (slot != nullptr && isLeaving(*slot))
                letGo(std::exchange(slot, nullptr));
    // Oldest first: the stack reversed, its links turned upwards.
    cNotificationItem* oldest = nullptr;
    for (cNotificationItem* item = ioRow.fJoining.exchange(nullptr, std::memory_order_acquire); item != nullptr;)
    {
        if (oldest == nullptr)
            ioRow.fJoined.write() = item->fJoining.read(); // the newest
        cNotificationItem* below = item->fBelow.read();
        item->fBelow.write() = oldest;
        oldest = item;
        item = below;
    }
    for (cNotificationItem* item = oldest; item != nullptr;)
    {
        cNotificationItem* newer = std::exchange(item->fBelow.write(), nullptr);
        if (isLeaving(*item))
            letGo(item);
        else
            place(joinsDirect(*item) ? ioRow.fDirectListeners.write() : ioRow.fQueuedListeners.write(), item);
        item = newer;
    }
    ioRow.fOnlyHandle.store(onlyHandleOf(ioRow));
    return true;
}

/// The row's listener lock held for writing by a registration or removal,
/// which first applies what walks left (M8). iTaken: the caller took it.
class cRowChange
{
public:
    explicit cRowChange(cStoreRow& ioRow, bool iTaken = false) : fRow(ioRow)
    {
        if (!iTaken)
            enterWrite(ioRow.fListenerLock);
        // A teardown inside a walk upgrades: what walks left stays.
        if (ioRow.fListenerLock.isReadByThisThread())
            return;
        const bool found = ioRow.fListenerLock.foundWork();
        fApplied = found && applyDeferred(ioRow);
        fSettled = fApplied || !found;
    }
    ~cRowChange() { fRow.fListenerLock.exitWrite(fApplied); }
    cRowChange(const cRowChange&) = delete;
    cRowChange& operator=(const cRowChange&) = delete;

    /// Nothing is left from walks: no item leaving, none joining.
    bool settled() const { return fSettled; }

private:
    /// Inside a queued delivery, a remover of the item delivered that walks
    /// this row (and so holds up the write) is told that the delivery waits
    /// for it meanwhile (waitForDelivery).
    static void enterWrite(const cReadWriteLock& iLock)
    {
        if (tInnermostDelivery == nullptr)
            return iLock.enterWrite();
        if (iLock.tryEnterWrite())
            return;
        cDeliveryMark::markWaitsFor(&iLock);
        iLock.enterWrite();
        cDeliveryMark::markWaitsFor(nullptr);
    }

    cStoreRow& fRow;
    bool fApplied = false;
    bool fSettled = false;
};

/// A read of the row's lists (M8): a walk of its listeners, or a
/// registration that joins. Its read, taken by the caller, ends with it, and
/// the last one applies what walks left.
class cWalk
{
public:
    explicit cWalk(cStoreRow& ioRow) : fRow(ioRow) {}
    ~cWalk()
    {
        if (fRow.fListenerLock.exitReadToWork())
            fRow.fListenerLock.exitWrite(applyDeferred(fRow));
    }
    cWalk(const cWalk&) = delete;
    cWalk& operator=(const cWalk&) = delete;

private:
    cStoreRow& fRow;
};

} // namespace

// ---------------------------------------------------------------------------
// Observer handles

cInternalDataPerObserver::cInternalDataPerObserver(cStore& iOwner, std::weak_ptr<cStore> iStoreRef,
                                                   iObserver* iDefaultObserver, bool iQueued)
    : fStore(&iOwner),
      fStoreRef(std::move(iStoreRef)),
      fDefaultObserver(iDefaultObserver),
      fQueued(iQueued),
      fItems(new cNotificationItem[kMaxListenersPerHandle]),
      fQueue(1)
{
    if (fQueued)
        fQueue.Resize(queueCapacityFor(kMaxListenersPerHandle));
    // A resize swaps the indices' values, never their places.
    fQueueStart = &fQueue.GetReadReserveIndex();
    fQueueEnd = &fQueue.GetWriteCommitIndex();
    fNotificationItemsFree.write().reserve(kMaxListenersPerHandle);
    // Used as a stack: the last freed item is the next one taken.
    for (int32_t i = 0; i < kMaxListenersPerHandle; ++i)
    {
        fItems[i].fHandle.write() = this;
        fNotificationItemsFree.write().push_back(&fItems[i]);
    }
}

cInternalDataPerObserver::~cInternalDataPerObserver()
{
    // Unhook every registration so no later change reaches these items. A
    // free item is registered nowhere: only the others' ids are read, not
    // all of the handle's thousands.
    if (const std::shared_ptr<cStore> store = fStoreRef.lock())
    {
        std::bitset<kMaxListenersPerHandle> free;
        {
            cScopedWriteLock lock(fHandleLock);
            collectGivenBack();
            for (const cNotificationItem* item : fNotificationItemsFree.read())
                free.set(static_cast<size_t>(item - fItems.get()));
        }
        for (int32_t i = 0; i < kMaxListenersPerHandle; ++i)
            if (!free[static_cast<size_t>(i)] && fItems[i].fObjectId.load() != -1)
                store->removeItem(*this, &fItems[i]);
    }
    // Whatever is still queued is discarded with the queue.
}

void cInternalDataPerObserver::releaseHold(cNotificationItem* iItem)
{
    if (TakThreads::atomicDecrement(iItem->fHolds) != 0)
        return;
    resetItem(*iItem);
    // M7, A9: no lock, as the audio thread's drain gives items back while a
    // registration may hold the handle's. Release: the collector reads the
    // item as reset, and the link below it.
    cNotificationItem* below = fGivenBack.load(std::memory_order_relaxed);
    do
        iItem->fBelow.write() = below;
    while (!fGivenBack.compare_exchange_weak(below, iItem, std::memory_order_release, std::memory_order_relaxed));
}

void cInternalDataPerObserver::collectGivenBack()
{
    // A9: the whole stack at once, so no item leaves it while a pusher reads
    // it. Acquire: every push of the stack released its item.
    cNotificationItem* item = fGivenBack.exchange(nullptr, std::memory_order_acquire);
    std::vector<cNotificationItem*>& free = fNotificationItemsFree.write();
    const size_t first = free.size();
    for (; item != nullptr; item = item->fBelow.read())
        free.push_back(item); // reserved for every item: no allocation
    // Last given back on top, as if each had gone straight to the list.
    std::reverse(free.begin() + static_cast<std::ptrdiff_t>(first), free.end());
}

int32_t cInternalDataPerObserver::freeCount()
{
    cScopedWriteLock lock(fHandleLock);
    collectGivenBack();
    return static_cast<int32_t>(fNotificationItemsFree.read().size());
}

tObserverHandlePtr cStore::createObserverHandle(iObserver* iDefaultObserver, bool iDirectOnly)
{
    return std::make_shared<cInternalDataPerObserver>(*this, weak_from_this(), iDefaultObserver, !iDirectOnly);
}

cInternalDataPerObserver* cStore::ownHandle(const tObserverHandlePtr& iHandle, const char* iOperation)
{
    auto* handle = dynamic_cast<cInternalDataPerObserver*>(iHandle.get());
    if (handle == nullptr)
        PEVREL_THROW(std::runtime_error(std::string(iOperation) + ": not an observer handle of the model"));
    // A registration of a foreign handle would outlive that handle's unhooking.
    if (handle->fStore != this)
        PEVREL_THROW(std::runtime_error(std::string(iOperation) + ": observer handle of another model store"));
    return handle;
}

// ---------------------------------------------------------------------------
// Registrations

void cStore::addListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId, iObserver* iListener,
                         bool iDirect)
{
    cInternalDataPerObserver* handle = ownHandle(iHandle, "addListener");
    if (!isValidId(iId))
        PEVREL_THROW(std::runtime_error("addListener: no model object with id " + std::to_string(iId)));
    iObserver* observer = iListener != nullptr ? iListener : handle->fDefaultObserver;
    if (observer == nullptr)
        PEVREL_THROW(std::runtime_error("addListener: no observer and no default observer"));
    const bool direct = !handle->fQueued || iDirect;
    if (isMonitored(iId))
        tracePrintf("Model Monitor:  %s   addListener() h = %p  userId = %d (value : %s) %s", getName(iId),
                    static_cast<void*>(handle), iUserId, formatCurrent(iId).c_str(), direct ? "direct" : "queued");

    cNotificationItem* item;
    {
        cScopedWriteLock lock(handle->fHandleLock);
        handle->collectGivenBack();
        std::vector<cNotificationItem*>& free = handle->fNotificationItemsFree.write();
        if (free.empty())
            PEVREL_THROW(std::runtime_error("c.fNotificationItemsFree.empty()  (you need to set a higher MaxListeners)"));
        item = free.back();
        free.pop_back();
    }
    item->fObserver.write() = observer;
    item->fHandle.write() = handle;
    item->fUserId.write() = iUserId;
    item->fHolds.store(1); // the row registration
    TakThreads::atomicExchange(item->fObjectId, iId);

    cStoreRow& row = fRows[iId];
    // A registration waits for no walk (M8): a direct listener of this
    // object registers from inside its call, and another thread's walk may
    // wait for this one (a removal inside it waits for the delivery this
    // registration may be made in). Both join; only a writer holds them up.
    if (row.fListenerLock.isReadByThisThread())
        return joinDuringWalk(row, item, direct);
    if (!row.fListenerLock.tryEnterWrite())
    {
        row.fListenerLock.enterRead();
        const cWalk join(row);
        return joinDuringWalk(row, item, direct);
    }
    try
    {
        const cRowChange change(row, true);
        place(direct ? row.fDirectListeners.write() : row.fQueuedListeners.write(), item);
        // Both sequentially consistent, the count last: a set that reads the
        // new count also reads this handle and finds the item; a read after
        // this call either sees a concurrent set or is told of it (A6). The
        // handle is unknown while a registration waits to be placed (M8).
        row.fOnlyHandle.store(change.settled() ? onlyHandleOf(row) : nullptr);
        TakThreads::atomicIncrement(row.fListenerCount);
    }
    catch (...)
    {
        TakThreads::atomicExchange(item->fObjectId, -1);
        handle->releaseHold(item);
        throw;
    }
}

cNotificationItem* cStore::removeFromRow(cStoreRow& ioRow, const cInternalDataPerObserver* iHandle, int32_t iId,
                                         int32_t iUserId, const iObserver* iListener,
                                         const cNotificationItem* iItem, bool iSettled)
{
    // Unsettled (M8), an item may be leaving (removed already) or joining.
    auto hit = [&](const cNotificationItem* iSlot) {
        return iItem != nullptr ? iSlot == iItem : matches(iSlot, iHandle, iId, iUserId, iListener, iSettled);
    };
    cNotificationItem* item = nullptr;
    for (std::vector<cNotificationItem*>* list : {&ioRow.fQueuedListeners.write(), &ioRow.fDirectListeners.write()})
    {
        const auto found = std::find_if(list->begin(), list->end(), [&](const cNotificationItem* iSlot) {
            return iSlot != nullptr && hit(iSlot);
        });
        if (found != list->end())
        {
            item = std::exchange(*found, nullptr);
            break;
        }
    }
    // Taken off the joining stack where it stands: a walk on this thread
    // (a teardown's) finds its next joining item from the top again.
    for (cNotificationItem *below = nullptr, *joining = iSettled ? nullptr : ioRow.fJoining.load();
         item == nullptr && joining != nullptr; below = joining, joining = joining->fBelow.read())
        if (hit(joining))
        {
            item = joining;
            if (below == nullptr)
                ioRow.fJoining.store(item->fBelow.read());
            else
                below->fBelow.write() = item->fBelow.read();
        }
    if (item == nullptr)
        return nullptr;
    // One that is leaving was counted out when it was removed.
    if (iSettled || !isLeaving(*item))
        TakThreads::atomicDecrement(ioRow.fListenerCount);
    // Sequentially consistent, as in addListener.
    ioRow.fOnlyHandle.store(iSettled ? onlyHandleOf(ioRow) : nullptr);
    letGo(item);
    return item;
}

void cStore::removeListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId, iObserver* iListener)
{
    const auto* handle = dynamic_cast<const cInternalDataPerObserver*>(iHandle.get());
    if (handle == nullptr || !isValidId(iId))
        return;
    if (isMonitored(iId))
        tracePrintf("Model Monitor:  %s   removeListener() h = %p (value : %s)", getName(iId),
                    static_cast<const void*>(handle), formatCurrent(iId).c_str());
    cStoreRow& row = fRows[iId];
    const cNotificationItem* removed;
    // A direct listener of this object that removes from inside its call:
    // the lock held alone would wait for every other walk (M8).
    if (row.fListenerLock.isReadByThisThread())
        removed = leaveDuringWalk(row, handle, iId, iUserId, iListener);
    else
    {
        const cRowChange change(row);
        removed = removeFromRow(row, handle, iId, iUserId, iListener, nullptr, change.settled());
    }
    // Outside the row's write lock: the running call may itself touch this row.
    waitForDelivery(handle, removed);
}

void cStore::removeItem(cInternalDataPerObserver& iHandle, cNotificationItem* iItem)
{
    const int32_t id = iItem->fObjectId.load();
    if (!isValidId(id))
        return;
    cStoreRow& row = fRows[id];
    const cNotificationItem* removed;
    {
        // The handle's items go with it, so the row may not keep this one for
        // later: a teardown inside a walk upgrades (M8).
        const cRowChange change(row);
        removed = removeFromRow(row, &iHandle, id, 0, nullptr, iItem, change.settled());
    }
    waitForDelivery(&iHandle, removed);
}

void cStore::enableListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId, bool iEnable,
                            iObserver* iListener)
{
    const auto* handle = dynamic_cast<const cInternalDataPerObserver*>(iHandle.get());
    if (handle == nullptr || !isValidId(iId))
        return;
    if (isMonitored(iId))
        tracePrintf("Model Monitor:  %s   enableListener(%s) h = %p (value : %s)", getName(iId),
                    iEnable ? "true" : "false", static_cast<const void*>(handle), formatCurrent(iId).c_str());
    cStoreRow& row = fRows[iId];
    row.fListenerLock.enterRead();
    const cWalk walk(row); // it tells nobody, but may be the last to leave
    findRegistration(row, [&](cNotificationItem* iItem) {
        if (!matches(iItem, handle, iId, iUserId, iListener))
            return false;
        // The leaving mark stays (M8).
        if (iEnable)
            iItem->fEnabled.fetch_or(cNotificationItem::kEnabled);
        else
            iItem->fEnabled.fetch_and(~cNotificationItem::kEnabled);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Notification

void cStore::notifyListeners(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet, bool iMonitored)
{
    if (!ioRow.fListenerLock.tryEnterRead())
    {
        // A registration is coming or going: a thread that must not wait
        // owes the notification to the next retry, which tells the
        // listeners as they are then (M6).
        if (TakThreads::isCurrentThreadNoWait())
            return owe(iId);
        ioRow.fListenerLock.enterRead();
    }
    const cWalk walk(ioRow);
    cNotificationItem* const joining = tellDirect(iId, ioRow, iQuiet, iMonitored);
    if (iMonitored && isTraceEnabled())
        tracePrintf("Model set queued notifications (%d)", static_cast<int>(ioRow.fQueuedListeners.read().size()));
    queueListeners(ioRow, iQuiet, joining);
}

cNotificationItem* cStore::tellDirect(int32_t iId, cStoreRow& ioRow, const iObserverHandle* iQuiet, bool iMonitored)
{
    auto tell = [&](const cNotificationItem& iItem, size_t iNumber) {
        // The state last, just before the call: a removal that returned
        // before it is seen (A10).
        if (iItem.fHandle.read() == iQuiet || iItem.fEnabled.load() != cNotificationItem::kEnabled)
            return;
        try
        {
            if (iMonitored)
            {
                cTraceScope scope(true);
                scope.open("Model set direct notification nr %d", static_cast<int>(iNumber));
                iItem.fObserver.read()->objectChanged(iId, iItem.fUserId.read());
            }
            else
                iItem.fObserver.read()->objectChanged(iId, iItem.fUserId.read());
        }
        catch (const std::exception& e)
        {
            // The value is already current: the other listeners must still hear of it.
            tracePrintf("Model set direct notification of %s exception: %s", getName(iId), e.what());
        }
        catch (...)
        {
            tracePrintf("Model set direct notification of %s unknown exception", getName(iId));
        }
    };
    // Indices, not iterators: a handle's teardown on this thread may unhook
    // listeners of this object while we walk (M8).
    size_t number = 0;
    for (; number < ioRow.fDirectListeners.read().size(); ++number)
        if (const cNotificationItem* item = ioRow.fDirectListeners.read()[number])
            tell(*item, number);
    // Then the registrations made during walks, oldest first, each found from
    // the top again: a call may add one, or unhook one with its handle (A10).
    // Acquire: every push released the item it put on top.
    cNotificationItem* top = ioRow.fJoining.load(std::memory_order_acquire);
    for (uint64_t told = 0; top != nullptr; top = ioRow.fJoining.load(std::memory_order_acquire), ++number)
    {
        const cNotificationItem* next = nullptr;
        for (const cNotificationItem* item = top; item != nullptr && joinedOrder(item->fJoining.read()) > told;
             item = item->fBelow.read())
            if (joinsDirect(*item))
                next = item;
        if (next == nullptr)
            break;
        told = joinedOrder(next->fJoining.read());
        tell(*next, number);
    }
    return top;
}

void cStore::queueListeners(cStoreRow& ioRow, const iObserverHandle* iQuiet, cNotificationItem* iJoining)
{
    auto queue = [&](cNotificationItem* iItem) {
        if (iItem->fHandle.read() == iQuiet || iItem->fObjectId.load() == -1 ||
            iItem->fEnabled.load() != cNotificationItem::kEnabled)
            return;
        if (TakThreads::atomicExchange(iItem->fQueued, 1) != 0)
            return; // already waiting for a drain: coalesced
        TakThreads::atomicIncrement(iItem->fHolds);
        if (iItem->fHandle.read()->fQueue.Push(1, &iItem) != 1)
        {
            // Cannot happen: the queue has a slot for every item twice over,
            // and with one drain at a time (the delivery mark assumes it)
            // every slot from the oldest one not yet given back up to the
            // next push holds a different queued item, so a push never finds
            // its slot still taken. Keep the item consistent.
            TakThreads::atomicExchange(iItem->fQueued, 0);
            iItem->fHandle.read()->releaseHold(iItem);
        }
    };
    for (cNotificationItem* item : ioRow.fQueuedListeners.read())
        if (item != nullptr)
            queue(item);
    // The stack as the direct listeners left it: a registration another walk
    // makes meanwhile comes after this change.
    for (cNotificationItem* item = iJoining; item != nullptr; item = item->fBelow.read())
        if (!joinsDirect(*item))
            queue(item);
}

void cStore::owe(int32_t iId)
{
    // Once per row: the queue has room for every row at once, but a slot that
    // another telling thread is still copying out turns a push away; the row
    // stays owed and the next telling looks for it (fOwedSpilled).
    if (TakThreads::atomicExchange(fRows[iId].fNotifyOwed, 1) == 0 && fOwed.Push(1, &iId) != 1)
        fOwedSpilled.store(true);
}

bool cStore::tellOwedRow(int32_t iId)
{
    cStoreRow& row = fRows[iId];
    // Cleared before the telling: a change owed meanwhile is owed again.
    if (TakThreads::atomicExchange(row.fNotifyOwed, 0) == 0)
        return false;
    notify(iId, row, nullptr);
    return true;
}

int32_t cStore::tellOwed()
{
    const int32_t pending = fOwed.GetCount();
    for (int32_t n = 0; n < pending; ++n)
    {
        int32_t id = -1;
        if (fOwed.Pop(1, &id) != 1)
            break;
        tellOwedRow(id);
    }
    // A row a push turned away is found by its flag: a row also queued is
    // told now and its queued id finds the flag cleared.
    if (fOwedSpilled.load() && fOwedSpilled.exchange(false))
    {
        const int32_t count = getObjectCount();
        for (int32_t id = 0; id < count; ++id)
            if (fRows[id].fNotifyOwed.load() != 0)
                tellOwedRow(id);
    }
    return fOwed.GetCount() + (fOwedSpilled.load() ? 1 : 0);
}

int32_t cStore::sendNotifications(const tObserverHandlePtr& iHandle)
{
    cInternalDataPerObserver* handle = asModelHandle(iHandle.get());
    if (handle == nullptr)
        return 0;
    const int32_t pending = handle->fQueue.GetCount();
    if (pending <= 0)
        return 0;
    return deliver(iHandle, *handle, pending);
}

// Out of line: an empty queue, as the audio thread finds it almost every
// batch, returns without saving the registers the delivery needs, nor
// copying the handle's pointer.
[[gnu::noinline]] int32_t cStore::deliver(const tObserverHandlePtr& iHandle, cInternalDataPerObserver& ioHandle,
                                          int32_t iPending)
{
    // The last owner may let go inside a call, through iHandle too.
    const tObserverHandlePtr kept = iHandle;
    // Deliver what was queued when the drain began; items that change again
    // during a call are queued anew and wait for the next drain. The items not
    // yet taken stay in the queue, so a call that throws loses nothing. Once
    // the drain's is the only reference left, the handle's listeners hear no
    // more, as after its teardown, which follows when this returns.
    int32_t calls = 0;
    for (int32_t n = 0; n < iPending && kept.use_count() > 1; ++n)
    {
        cNotificationItem* item = nullptr;
        if (ioHandle.fQueue.Pop(1, &item) != 1)
            break;
        TakThreads::atomicExchange(item->fQueued, 0);
        {
            // Marked before the id is read: a removal that this read misses
            // sees the mark and waits for the call (both are sequentially
            // consistent).
            const cDeliveryMark mark(ioHandle, item);
            const int32_t id = item->fObjectId.load();
            if (id != -1 && item->fEnabled.load() == cNotificationItem::kEnabled)
            {
                try
                {
                    item->fObserver.read()->objectChanged(id, item->fUserId.read());
                }
                catch (...)
                {
                    ioHandle.releaseHold(item);
                    throw;
                }
                ++calls;
            }
        }
        ioHandle.releaseHold(item);
    }
    return calls;
}

// ---------------------------------------------------------------------------
// Scoped registrations

cListenerRegistration::cListenerRegistration(std::shared_ptr<iStore> iModelStore, tObserverHandlePtr iHandle,
                                             int32_t iObjectId, int32_t iUserId, iObserver* iListener, bool iDirect)
{
    iModelStore->addListener(iHandle, iObjectId, iUserId, iListener, iDirect);
    fStore = std::move(iModelStore);
    fHandle = std::move(iHandle);
    fObjectId = iObjectId;
    fUserId = iUserId;
    fObserver = iListener;
}

cListenerRegistration::cListenerRegistration(cListenerRegistration&& ioOther) noexcept
    : fStore(std::move(ioOther.fStore)),
      fHandle(std::move(ioOther.fHandle)),
      fObjectId(ioOther.fObjectId),
      fUserId(ioOther.fUserId),
      fObserver(ioOther.fObserver)
{
    ioOther.fStore.reset();
    ioOther.fHandle.reset();
}

cListenerRegistration& cListenerRegistration::operator=(cListenerRegistration&& ioOther) noexcept
{
    if (this != &ioOther)
    {
        reset();
        fStore = std::move(ioOther.fStore);
        fHandle = std::move(ioOther.fHandle);
        fObjectId = ioOther.fObjectId;
        fUserId = ioOther.fUserId;
        fObserver = ioOther.fObserver;
        ioOther.fStore.reset();
        ioOther.fHandle.reset();
    }
    return *this;
}

void cListenerRegistration::reset() noexcept
{
    if (!fStore)
        return;
    try
    {
        fStore->removeListener(fHandle, fObjectId, fUserId, fObserver);
    }
    catch (...)
    {
        // removeListener reports nothing; keep destructors quiet regardless.
    }
    fStore.reset();
    fHandle.reset();
    fObjectId = -1;
}

void cListenerRegistration::enable(bool iEnable)
{
    if (fStore)
        fStore->enableListener(fHandle, fObjectId, fUserId, iEnable, fObserver);
}

} // namespace Model
