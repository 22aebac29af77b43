// Listener registrations, notification and observer handles of the store.
#include "Model/StoreImpl.h"

#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <bitset>
#include <stdexcept>
#include <typeinfo>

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

bool matches(const cNotificationItem* iItem, const cInternalDataPerObserver* iHandle, int32_t iId,
             int32_t iUserId, const iObserver* iListener)
{
    return iItem != nullptr && iItem->fHandle.read() == iHandle && iItem->fObjectId.load() == iId &&
           iItem->fUserId.read() == iUserId && (iListener == nullptr || iItem->fObserver.read() == iListener);
}

/// Marks one queued delivery of iItem on its handle, with the delivering
/// thread, for as long as it lives (also when the listener throws).
class cDeliveryMark
{
public:
    cDeliveryMark(cInternalDataPerObserver& ioHandle, cNotificationItem* iItem)
        : fHandle(ioHandle), fOuterThread(ioHandle.fDeliveringThread.load(std::memory_order_relaxed))
    {
        // Relaxed: only the draining thread writes it; the exchange below publishes it.
        ioHandle.fDeliveringThread.store(thisThreadTag(), std::memory_order_relaxed);
        // Sequentially consistent: pairs with a remover's id exchange and its read of the mark.
        fOuterItem = ioHandle.fDelivering.exchange(iItem);
    }
    ~cDeliveryMark()
    {
        // Release: a remover that reads the item gone also sees the call ended.
        fHandle.fDelivering.store(fOuterItem, std::memory_order_release);
        // Release: read only after the item above by a remover, or by this thread.
        fHandle.fDeliveringThread.store(fOuterThread, std::memory_order_release);
    }
    cDeliveryMark(const cDeliveryMark&) = delete;
    cDeliveryMark& operator=(const cDeliveryMark&) = delete;

private:
    cInternalDataPerObserver& fHandle;
    const void* fOuterThread;
    cNotificationItem* fOuterItem = nullptr;
};

/// After a removal (the item's id is already -1): waits while another thread
/// is inside the item's listener. New deliveries of the item see -1 and skip
/// it, so the wait ends with the call that is running. The remover (editor or
/// teardown) waits; the delivering thread (the audio thread) never does, and
/// a removal from inside the call itself returns at once.
void waitForDelivery(const cInternalDataPerObserver* iHandle, const cNotificationItem* iItem)
{
    if (iItem == nullptr || iHandle == nullptr)
        return;
    while (iHandle->fDelivering.load() == iItem)
    {
        if (iHandle->fDeliveringThread.load() == thisThreadTag())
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
/// none or more than one. Called under the row's write lock.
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

void resetItem(cNotificationItem& ioItem)
{
    ioItem.fObjectId.store(-1);
    ioItem.fEnabled.store(1);
    ioItem.fQueued.store(0);
    ioItem.fUserId.write() = 0;
    ioItem.fObserver.write() = nullptr;
}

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
        iItem->fGivenBackBelow.write() = below;
    while (!fGivenBack.compare_exchange_weak(below, iItem, std::memory_order_release, std::memory_order_relaxed));
}

void cInternalDataPerObserver::collectGivenBack()
{
    // A9: the whole stack at once, so no item leaves it while a pusher reads
    // it. Acquire: every push of the stack released its item.
    cNotificationItem* item = fGivenBack.exchange(nullptr, std::memory_order_acquire);
    std::vector<cNotificationItem*>& free = fNotificationItemsFree.write();
    const size_t first = free.size();
    for (; item != nullptr; item = item->fGivenBackBelow.read())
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
    try
    {
        cScopedWriteLock lock(row.fListenerLock);
        std::vector<cNotificationItem*>& list = direct ? row.fDirectListeners.write() : row.fQueuedListeners.write();
        bool placed = false;
        for (cNotificationItem*& slot : list)
            if (slot == nullptr)
            {
                slot = item;
                placed = true;
                break;
            }
        if (!placed)
            list.push_back(item);
        // Both sequentially consistent, the count last: a set that reads the
        // new count also reads this handle and finds the item; a read after
        // this call either sees a concurrent set or is told of it (A6).
        row.fOnlyHandle.store(onlyHandleOf(row));
        TakThreads::atomicIncrement(row.fListenerCount);
    }
    catch (...)
    {
        handle->releaseHold(item);
        throw;
    }
}

cNotificationItem* cStore::removeFromRow(cStoreRow& ioRow, const cInternalDataPerObserver* iHandle, int32_t iId,
                                         int32_t iUserId, const iObserver* iListener,
                                         const cNotificationItem* iItem)
{
    for (std::vector<cNotificationItem*>* list : {&ioRow.fQueuedListeners.write(), &ioRow.fDirectListeners.write()})
        for (cNotificationItem*& slot : *list)
        {
            const bool hit = iItem != nullptr ? slot == iItem : matches(slot, iHandle, iId, iUserId, iListener);
            if (!hit)
                continue;
            cNotificationItem* item = slot;
            slot = nullptr;
            // A queued item keeps its queue hold: the drain that takes it
            // recycles it, skipping the call.
            TakThreads::atomicExchange(item->fObjectId, -1);
            TakThreads::atomicDecrement(ioRow.fListenerCount);
            ioRow.fOnlyHandle.store(onlyHandleOf(ioRow)); // sequentially consistent, as in addListener
            item->fHandle.read()->releaseHold(item);
            return item;
        }
    return nullptr;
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
    {
        cScopedWriteLock lock(row.fListenerLock);
        removed = removeFromRow(row, handle, iId, iUserId, iListener, nullptr);
    }
    // Outside the row's lock: the running call may itself touch this row.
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
        cScopedWriteLock lock(row.fListenerLock);
        removed = removeFromRow(row, &iHandle, id, 0, nullptr, iItem);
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
    cScopedReadLock lock(row.fListenerLock);
    for (const std::vector<cNotificationItem*>* list : {&row.fQueuedListeners.read(), &row.fDirectListeners.read()})
        for (cNotificationItem* item : *list)
            if (matches(item, handle, iId, iUserId, iListener))
            {
                TakThreads::atomicExchange(item->fEnabled, iEnable ? 1 : 0);
                return;
            }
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
    const cAdoptedReadLock lock(ioRow.fListenerLock);

    // Indices, not iterators: a direct listener may add or remove listeners
    // of this object on this thread while we walk.
    for (size_t i = 0; i < ioRow.fDirectListeners.read().size(); ++i)
    {
        cNotificationItem* item = ioRow.fDirectListeners.read()[i];
        if (item == nullptr || item->fHandle.read() == iQuiet || item->fEnabled.load() == 0)
            continue;
        try
        {
            if (iMonitored)
            {
                cTraceScope scope(true);
                scope.open("Model set direct notification nr %d", static_cast<int>(i));
                item->fObserver.read()->objectChanged(iId, item->fUserId.read());
            }
            else
                item->fObserver.read()->objectChanged(iId, item->fUserId.read());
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
    }

    if (iMonitored && isTraceEnabled())
        tracePrintf("Model set queued notifications (%d)", static_cast<int>(ioRow.fQueuedListeners.read().size()));
    for (cNotificationItem* item : ioRow.fQueuedListeners.read())
    {
        if (item == nullptr || item->fHandle.read() == iQuiet || item->fObjectId.load() == -1 ||
            item->fEnabled.load() == 0)
            continue;
        if (TakThreads::atomicExchange(item->fQueued, 1) != 0)
            continue; // already waiting for a drain: coalesced
        TakThreads::atomicIncrement(item->fHolds);
        if (item->fHandle.read()->fQueue.Push(1, &item) != 1)
        {
            // Cannot happen: the queue has a slot for every item twice over,
            // and with one drain at a time (the delivery mark assumes it)
            // every slot from the oldest one not yet given back up to the
            // next push holds a different queued item, so a push never finds
            // its slot still taken. Keep the item consistent.
            TakThreads::atomicExchange(item->fQueued, 0);
            item->fHandle.read()->releaseHold(item);
        }
    }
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
            if (id != -1 && item->fEnabled.load() != 0)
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
