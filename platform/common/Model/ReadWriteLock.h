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
    void exitWrite() const noexcept;

    /// Most distinct locks one thread can hold for reading at once and still
    /// re-enter or upgrade them; deeper nesting still locks correctly but an
    /// untracked read cannot be upgraded to a write.
    static constexpr int kMaxTrackedReads = 32;

private:
    static constexpr uint32_t kWriterBit = 0x80000000u;

    mutable tAtomic<uint32_t> fState{0}; // reader count | kWriterBit
    mutable tAtomic<const void*> fWriter{nullptr};
    mutable tPlain<int32_t> fWriteDepth{0}; // touched only by the writing thread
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

/// Releases at scope exit a read the caller has already entered.
class cAdoptedReadLock
{
public:
    explicit cAdoptedReadLock(const cReadWriteLock& iLock) : fLock(iLock) {}
    ~cAdoptedReadLock() { fLock.exitRead(); }
    cAdoptedReadLock(const cAdoptedReadLock&) = delete;
    cAdoptedReadLock& operator=(const cAdoptedReadLock&) = delete;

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
