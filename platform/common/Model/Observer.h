#pragma once
// Observing model objects. An observer registers a listener on one object
// through an observer handle made by the store; a direct handle (or a direct
// registration) calls the observer at once on the thread that changed the
// value, a queued one collects the change and calls the observer when the
// handle's owner drains it with iStore::sendNotifications. Queued
// notifications coalesce: however often an object changes between two drains,
// each queued listener is told once and reads the current value itself.
#include "Model/Atomic.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Model {

class iStore;

class iObserver
{
public:
    /// iUserId is the registrant's own tag, given back unchanged.
    virtual void objectChanged(int32_t iObjectId, int32_t iUserId) = 0;
    virtual ~iObserver() = default;
};

/// A pool of 8192 listener registrations with its lock-free queue; made by
/// iStore::createObserverHandle and used only with the store that made it.
class iObserverHandle
{
public:
    virtual ~iObserverHandle() = default;

    /// False when a drain of the handle (iStore::sendNotifications) would
    /// find its queue empty and return 0 at once, so that an owner draining
    /// every batch can leave the call out; true when it may deliver, or when
    /// the handle does not say. Any thread, as the drain's own test.
    bool mayHaveQueued() const noexcept
    {
        if (fQueueStart == nullptr || fQueueEnd == nullptr)
            return true;
        // Sequentially consistent, in the drain's order: the start, then the end.
        const uint32_t start = fQueueStart->load();
        return static_cast<int32_t>(fQueueEnd->load() - start) > 0;
    }

protected:
    /// The two indices of the handle's queue whose difference is what a drain
    /// would take (the store's handle sets them); null: the handle does not say.
    const tAtomic<uint32_t>* fQueueStart = nullptr;
    const tAtomic<uint32_t>* fQueueEnd = nullptr;
};

using tObserverHandlePtr = std::shared_ptr<iObserverHandle>;

/// Listener registrations per handle; "MaxListeners" in the error text.
/// The schedule-checked test build (Model/Atomic.h) makes handles of 16: its
/// scenarios make a few registrations in each of thousands of runs, and the
/// 8192 items of checked fields a handle made and destroyed took most of
/// each run's time (nine tenths under AddressSanitizer).
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
constexpr int32_t kMaxListenersPerHandle = 16;
#else
constexpr int32_t kMaxListenersPerHandle = 8192;
#endif

/// One listener registration that is removed again when this object is
/// destroyed, reset or assigned over, so an observer that keeps its
/// registrations in members of this type can never be called after its
/// destruction by a later change. Holds the store and the handle alive.
/// Not thread-safe itself: owned and destroyed by the observer's owner.
class cListenerRegistration
{
public:
    cListenerRegistration() = default;
    /// Registers at once (iStore::addListener); throws what addListener throws.
    cListenerRegistration(std::shared_ptr<iStore> iModelStore, tObserverHandlePtr iHandle, int32_t iObjectId,
                          int32_t iUserId, iObserver* iListener, bool iDirect);
    ~cListenerRegistration() { reset(); }

    cListenerRegistration(cListenerRegistration&& ioOther) noexcept;
    cListenerRegistration& operator=(cListenerRegistration&& ioOther) noexcept;
    cListenerRegistration(const cListenerRegistration&) = delete;
    cListenerRegistration& operator=(const cListenerRegistration&) = delete;

    /// Removes the registration now (iStore::removeListener); idempotent.
    void reset() noexcept;
    /// Enables or disables the registration without removing it.
    void enable(bool iEnable);

    bool isRegistered() const { return fStore != nullptr; }
    int32_t getObjectId() const { return fObjectId; }
    int32_t getUserId() const { return fUserId; }

private:
    std::shared_ptr<iStore> fStore;
    tObserverHandlePtr fHandle;
    int32_t fObjectId = -1;
    int32_t fUserId = 0;
    iObserver* fObserver = nullptr;
};

} // namespace Model
