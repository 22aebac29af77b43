#pragma once
// A re-entrant reader-writer lock for the model's per-object listener lists
// and name index. Same rules as a JUCE ReadWriteLock: a thread that holds it
// (for reading or writing) may take it again either way, and the only reader
// may take it for writing. Unlike JUCE's, a read enter/exit is two atomic
// operations and a short scan of this thread's held-read list, with no event
// signalling: the notification walk of every model set takes it.
//
// Readers are preferred: a waiting writer does not hold back new readers, so a
// thread that re-enters a read it already holds never waits. Waiting threads
// spin briefly and then yield; the lock is only ever held for short walks.
//
// A reader that must change what the lock guards, but cannot wait for the
// other readers to leave (they may be waiting for it), leaves work instead: a
// mark in the lock's state word beside the reader count, set by its exit. The
// reader whose exit takes the count to 0 reads the mark with that very exit
// and takes the lock for writing to do the work, unless another thread came
// in first: a reader, whose exit then finds it, or a writer, who is told when
// it enters. The lock itself does nothing with the mark but keep it until the
// work is done.
#include "Model/Atomic.h"

#include <atomic>
#include <cstdint>

namespace Model {

class cReadWriteLock
{
public:
    cReadWriteLock() = default;
    cReadWriteLock(const cReadWriteLock&) = delete;
    cReadWriteLock& operator=(const cReadWriteLock&) = delete;

    void enterRead() const noexcept;
    /// enterRead without waiting: false, holding nothing, while another
    /// thread holds the lock for writing. An audio thread's set uses it.
    bool tryEnterRead() const noexcept;
    void exitRead() const noexcept;
    void enterWrite() const noexcept;
    /// enterWrite without waiting, on a thread that holds no read of it:
    /// false, holding nothing, while another thread holds it either way.
    bool tryEnterWrite() const noexcept;
    /// iWorkDone: the writer did the work left (foundWork), which clears
    /// the mark; otherwise the mark stays for the next one.
    void exitWrite(bool iWorkDone = false) const noexcept;
    /// This thread holds the lock for reading (a read it tracks).
    bool isReadByThisThread() const noexcept;

    /// Under a read: leaves work for whoever next holds the lock alone once
    /// this thread's read ends.
    void leaveWork() const noexcept;
    /// exitRead of a lock that may have work left: true when this thread
    /// was its last reader and work was left; it then holds the lock for
    /// writing, to do the work and exitWrite.
    [[nodiscard]] bool exitReadToWork() const noexcept;
    /// For its writer: work was left when it took the lock.
    bool foundWork() const noexcept;
    /// Work is left (a look for checks: another thread may change it).
    bool hasWork() const noexcept { return (fState.load() & kWorkBit) != 0; }

    /// Most distinct locks one thread can hold for reading at once and still
    /// re-enter or upgrade them; deeper nesting still locks correctly but an
    /// untracked read cannot be upgraded to a write.
    static constexpr int kMaxTrackedReads = 32;
    /// Most distinct locks one thread can hold for writing at once without a
    /// store of its own: deeper, a write names its writer on the lock.
    static constexpr int kMaxTrackedWrites = 8;

private:
    static constexpr uint32_t kWriterBit = 0x80000000u;
    static constexpr uint32_t kWorkBit = 0x40000000u;

    /// This thread holds the lock for writing.
    bool isWriter() const noexcept;
    /// How this thread's exit of a read goes on.
    enum
    {
        kReadGoesOn, // re-entered: still held
        kReadEnds,
        kReadEndsWithWork // and it left work
    };
    int endRead() const noexcept;
    /// The lock is this thread's to write, from iState on.
    void becomeWriter(uint32_t iState) const noexcept;

    mutable tAtomic<uint32_t> fState{0}; // reader count | kWorkBit | kWriterBit
    // A writer beyond the tracked ones (kMaxTrackedWrites); the rest is
    // touched only by that writer.
    mutable tAtomic<const void*> fWriter{nullptr};
    mutable tPlain<int32_t> fWriteDepth{0};
    mutable tPlain<bool> fFoundWork{false};
};

class cScopedReadLock
{
public:
    explicit cScopedReadLock(const cReadWriteLock& iLock) : fLock(iLock) { fLock.enterRead(); }
    ~cScopedReadLock() { fLock.exitRead(); }
    cScopedReadLock(const cScopedReadLock&) = delete;
    cScopedReadLock& operator=(const cScopedReadLock&) = delete;

private:
    const cReadWriteLock& fLock;
};

class cScopedWriteLock
{
public:
    explicit cScopedWriteLock(const cReadWriteLock& iLock) : fLock(iLock) { fLock.enterWrite(); }
    ~cScopedWriteLock() { fLock.exitWrite(); }
    cScopedWriteLock(const cScopedWriteLock&) = delete;
    cScopedWriteLock& operator=(const cScopedWriteLock&) = delete;

private:
    const cReadWriteLock& fLock;
};

} // namespace Model
