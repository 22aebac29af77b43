#include "Model/ReadWriteLock.h"

#include "Model/Atomic.h"

namespace Model {

namespace {

// The locks this thread holds for reading, with their nesting counts and
// whether it left work under them (marked on the lock as its read ends), and
// those it holds for writing, with their depths and whether work was left
// when it took them. A lock needs no word of its own to name its writer: only
// the writer asks. Beyond the tables, reads go untracked, and a write names
// its writer on the lock. Plain trivially constructible thread-local storage:
// no allocation, no init guard.
struct sHeldRead
{
    const cReadWriteLock* fLock;
    int32_t fCount;
    bool fLeftWork;
};
struct sHeldWrite
{
    const cReadWriteLock* fLock;
    int32_t fDepth;
    bool fFoundWork;
};
struct sHeldLocks
{
    sHeldRead fReads[cReadWriteLock::kMaxTrackedReads];
    int32_t fCount;
    sHeldWrite fWrites[cReadWriteLock::kMaxTrackedWrites];
    int32_t fWriteCount;
    int32_t fUntrackedWrites;
};
thread_local sHeldLocks tHeld;
[[maybe_unused]] const bool gHeldKeptPerThread =
    keepPerThread([]() noexcept -> void* { return &tHeld; }, sizeof(tHeld));

int32_t findHeldRead(const cReadWriteLock* iLock) noexcept
{
    for (int32_t i = tHeld.fCount - 1; i >= 0; --i)
        if (tHeld.fReads[i].fLock == iLock)
            return i;
    return -1;
}

sHeldWrite* findHeldWrite(const cReadWriteLock* iLock) noexcept
{
    for (int32_t i = tHeld.fWriteCount - 1; i >= 0; --i)
        if (tHeld.fWrites[i].fLock == iLock)
            return &tHeld.fWrites[i];
    return nullptr;
}

void trackRead(const cReadWriteLock* iLock) noexcept
{
    if (tHeld.fCount < cReadWriteLock::kMaxTrackedReads)
        tHeld.fReads[tHeld.fCount++] = {iLock, 1, false};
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
    if (isWriter())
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
    if (findHeldRead(this) >= 0 || isWriter())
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

int cReadWriteLock::endRead() const noexcept
{
    const int32_t held = findHeldRead(this);
    if (held < 0)
        return kReadEnds;
    sHeldRead& read = tHeld.fReads[held];
    if (--read.fCount > 0)
        return kReadGoesOn;
    const bool leftWork = read.fLeftWork;
    read = tHeld.fReads[--tHeld.fCount];
    return leftWork ? kReadEndsWithWork : kReadEnds;
}

void cReadWriteLock::exitRead() const noexcept
{
    switch (endRead())
    {
        case kReadGoesOn: return;
        case kReadEndsWithWork: fState.fetch_or(kWorkBit, std::memory_order_release); break; // for the next one
        default: break;
    }
    fState.fetch_sub(1, std::memory_order_release);
}

bool cReadWriteLock::exitReadToWork() const noexcept
{
    const int ends = endRead();
    if (ends == kReadGoesOn)
        return false;
    if (ends == kReadEndsWithWork)
    {
        // Leaves the work with its exit, in one exchange: the last reader
        // takes the lock for writing with it.
        uint32_t state = fState.load(std::memory_order_relaxed);
        for (;;)
        {
            const bool last = (state & ~kWorkBit) == 1;
            const uint32_t next = last ? kWorkBit | kWriterBit : (state - 1) | kWorkBit;
            // Release: whoever finds the mark finds what the work is.
            if (fState.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_relaxed))
            {
                if (!last)
                    return false;
                becomeWriter(next);
                return true;
            }
        }
    }
    // Acquire as well: the work's, left by another reader's release.
    if (fState.fetch_sub(1, std::memory_order_acq_rel) != (kWorkBit | 1))
        return false;
    // The last reader, and work left: a thread that came in meanwhile finds
    // the mark instead (a reader at its exit, a writer as it enters).
    uint32_t left = kWorkBit;
    if (!fState.compare_exchange_strong(left, kWorkBit | kWriterBit, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return false;
    becomeWriter(kWorkBit);
    return true;
}

void cReadWriteLock::leaveWork() const noexcept
{
    // Marked on the lock when this thread's read ends: one step fewer, and
    // with the last reader's exit, the lock taken in that same step.
    const int32_t held = findHeldRead(this);
    if (held >= 0)
        tHeld.fReads[held].fLeftWork = true;
    else
        fState.fetch_or(kWorkBit, std::memory_order_release); // an untracked read
}

bool cReadWriteLock::isReadByThisThread() const noexcept
{
    return findHeldRead(this) >= 0;
}

bool cReadWriteLock::isWriter() const noexcept
{
    return findHeldWrite(this) != nullptr ||
           (tHeld.fUntrackedWrites != 0 && fWriter.load(std::memory_order_relaxed) == thisThreadTag());
}

void cReadWriteLock::becomeWriter(uint32_t iState) const noexcept
{
    const bool foundWork = (iState & kWorkBit) != 0;
    if (tHeld.fWriteCount < kMaxTrackedWrites)
    {
        tHeld.fWrites[tHeld.fWriteCount++] = {this, 1, foundWork};
        return;
    }
    fWriter.store(thisThreadTag(), std::memory_order_relaxed);
    fWriteDepth.write() = 1;
    fFoundWork.write() = foundWork;
    ++tHeld.fUntrackedWrites;
}

bool cReadWriteLock::foundWork() const noexcept
{
    const sHeldWrite* held = findHeldWrite(this);
    return held != nullptr ? held->fFoundWork : fFoundWork.read();
}

void cReadWriteLock::enterWrite() const noexcept
{
    if (sHeldWrite* held = findHeldWrite(this))
    {
        ++held->fDepth;
        return;
    }
    if (isWriter())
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
        if ((state & ~kWorkBit) == ownReads &&
            fState.compare_exchange_weak(state, state | kWriterBit, std::memory_order_acquire,
                                         std::memory_order_relaxed))
        {
            becomeWriter(state);
            return;
        }
        backOff(spins);
    }
}

bool cReadWriteLock::tryEnterWrite() const noexcept
{
    if (sHeldWrite* held = findHeldWrite(this))
    {
        ++held->fDepth;
        return true;
    }
    if (isWriter())
    {
        ++fWriteDepth.write();
        return true;
    }
    uint32_t state = fState.load(std::memory_order_relaxed);
    if ((state & ~kWorkBit) != 0 ||
        !fState.compare_exchange_strong(state, state | kWriterBit, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return false;
    becomeWriter(state);
    return true;
}

void cReadWriteLock::exitWrite(bool iWorkDone) const noexcept
{
    if (sHeldWrite* held = findHeldWrite(this))
    {
        if (--held->fDepth > 0)
            return;
        *held = tHeld.fWrites[--tHeld.fWriteCount];
    }
    else
    {
        if (--fWriteDepth.write() > 0)
            return;
        --tHeld.fUntrackedWrites;
        fWriter.store(nullptr, std::memory_order_relaxed);
    }
    fState.fetch_and(iWorkDone ? ~(kWriterBit | kWorkBit) : ~kWriterBit, std::memory_order_release);
}

} // namespace Model
