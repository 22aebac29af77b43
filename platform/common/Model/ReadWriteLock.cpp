#include "Model/ReadWriteLock.h"

#include "Model/Atomic.h"

namespace Model {

namespace {

// The locks this thread holds for reading, with their nesting counts. Plain
// trivially constructible thread-local storage: no allocation, no init guard.
struct sHeldRead
{
    const cReadWriteLock* fLock;
    int32_t fCount;
};
struct sHeldReads
{
    sHeldRead fReads[cReadWriteLock::kMaxTrackedReads];
    int32_t fCount;
};
thread_local sHeldReads tHeld;
[[maybe_unused]] const bool gHeldKeptPerThread =
    keepPerThread([]() noexcept -> void* { return &tHeld; }, sizeof(tHeld));

int32_t findHeldRead(const cReadWriteLock* iLock) noexcept
{
    for (int32_t i = tHeld.fCount - 1; i >= 0; --i)
        if (tHeld.fReads[i].fLock == iLock)
            return i;
    return -1;
}

void trackRead(const cReadWriteLock* iLock) noexcept
{
    if (tHeld.fCount < cReadWriteLock::kMaxTrackedReads)
        tHeld.fReads[tHeld.fCount++] = {iLock, 1};
}

// Spin a little, then give the time slice away.
void backOff(int& ioSpins) noexcept
{
    if (++ioSpins < 64)
        return spinPause();
    yieldWait();
}

} // namespace

void cReadWriteLock::enterRead() const noexcept
{
    const int32_t held = findHeldRead(this);
    if (held >= 0)
    {
        ++tHeld.fReads[held].fCount;
        return;
    }
    if (fWriter.load(std::memory_order_relaxed) == thisThreadTag())
    {
        // The writer may read its own data.
        fState.fetch_add(1, std::memory_order_acquire);
        trackRead(this);
        return;
    }
    int spins = 0;
    for (;;)
    {
        uint32_t state = fState.load(std::memory_order_relaxed);
        if ((state & kWriterBit) == 0 &&
            fState.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            break;
        backOff(spins);
    }
    trackRead(this);
}

bool cReadWriteLock::tryEnterRead() const noexcept
{
    if (findHeldRead(this) >= 0 || fWriter.load(std::memory_order_relaxed) == thisThreadTag())
    {
        enterRead(); // re-entered or the writer's own: never waits
        return true;
    }
    // A failed exchange is another reader's change of the count: try again.
    // A writer's bit ends the try.
    uint32_t state = fState.load(std::memory_order_relaxed);
    while ((state & kWriterBit) == 0)
        if (fState.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed))
        {
            trackRead(this);
            return true;
        }
    return false;
}

void cReadWriteLock::exitRead() const noexcept
{
    const int32_t held = findHeldRead(this);
    if (held >= 0)
    {
        if (--tHeld.fReads[held].fCount > 0)
            return;
        tHeld.fReads[held] = tHeld.fReads[--tHeld.fCount];
    }
    fState.fetch_sub(1, std::memory_order_release);
}

void cReadWriteLock::enterWrite() const noexcept
{
    if (fWriter.load(std::memory_order_relaxed) == thisThreadTag())
    {
        ++fWriteDepth.write();
        return;
    }
    // A thread that is the only reader may upgrade.
    const uint32_t ownReads = findHeldRead(this) >= 0 ? 1u : 0u;
    int spins = 0;
    for (;;)
    {
        uint32_t state = fState.load(std::memory_order_relaxed);
        if (state == ownReads &&
            fState.compare_exchange_weak(state, state | kWriterBit, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            break;
        backOff(spins);
    }
    fWriter.store(thisThreadTag(), std::memory_order_relaxed);
    fWriteDepth.write() = 1;
}

void cReadWriteLock::exitWrite() const noexcept
{
    if (--fWriteDepth.write() > 0)
        return;
    fWriter.store(nullptr, std::memory_order_relaxed);
    fState.fetch_and(~kWriterBit, std::memory_order_release);
}

} // namespace Model
