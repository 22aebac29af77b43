#include "Samplers/LiveSampleBuffers.h"

#include <atomic>
#include <utility>

namespace Block {

namespace {

/// A slot's sequence is odd while its owner changes it and even otherwise;
/// a reader trusts begin and end only when the sequence was the same even
/// number before and after reading them. That holds only when a reader that
/// sees a field written by a change also sees the change's first increment:
/// the fields are stored with release after that increment and loaded with
/// acquire, so a reader that reads a new begin reads an odd or later sequence
/// the second time and refuses (on processors that reorder stores a relaxed
/// field could otherwise arrive before the increment, and a slot being
/// reused could vouch for a begin of one buffer with the end of the next).
struct sBufferEntry
{
    std::atomic<uint32_t> fSequence{0};
    std::atomic<bool> fClaimed{false};
    std::atomic<bool> fLive{false};
    std::atomic<uint64_t> fBegin{0};
    std::atomic<uint64_t> fEnd{0};
};

sBufferEntry gBuffers[kMaxLiveSampleBuffers];

void writeEntry(sBufferEntry& ioEntry, bool iLive, uint64_t iBegin, uint64_t iEnd)
{
    ioEntry.fSequence.fetch_add(1, std::memory_order_acq_rel);
    // Release, each: ordered after the odd sequence (a fence would do the
    // same, but ThreadSanitizer does not model fences).
    ioEntry.fLive.store(iLive, std::memory_order_release);
    ioEntry.fBegin.store(iBegin, std::memory_order_release);
    ioEntry.fEnd.store(iEnd, std::memory_order_release);
    ioEntry.fSequence.fetch_add(1, std::memory_order_release);
}

bool entryHolds(const sBufferEntry& iEntry, uint64_t iBegin, uint64_t iEnd)
{
    const uint32_t before = iEntry.fSequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;
    // Acquire loads pair with the writer's release stores of the fields and
    // keep the second sequence read after them.
    const bool live = iEntry.fLive.load(std::memory_order_acquire);
    const uint64_t begin = iEntry.fBegin.load(std::memory_order_acquire);
    const uint64_t end = iEntry.fEnd.load(std::memory_order_acquire);
    if (iEntry.fSequence.load(std::memory_order_relaxed) != before || !live)
        return false;
    return iBegin >= begin && iEnd <= end && (iBegin - begin) % sizeof(float) == 0;
}

} // namespace

cLiveSampleBuffer::cLiveSampleBuffer(const float* iBegin, int64_t iFrames)
{
    if (iBegin == nullptr || iFrames <= 0)
        return;
    const uint64_t begin = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(iBegin));
    const uint64_t end = begin + static_cast<uint64_t>(iFrames) * sizeof(float);
    for (int i = 0; i < kMaxLiveSampleBuffers; ++i)
    {
        bool expected = false;
        if (!gBuffers[i].fClaimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            continue;
        writeEntry(gBuffers[i], true, begin, end);
        fEntry = i;
        return;
    }
}

cLiveSampleBuffer::cLiveSampleBuffer(cLiveSampleBuffer&& ioOther) noexcept : fEntry(std::exchange(ioOther.fEntry, -1))
{
}

cLiveSampleBuffer& cLiveSampleBuffer::operator=(cLiveSampleBuffer&& ioOther) noexcept
{
    if (this != &ioOther)
    {
        reset();
        fEntry = std::exchange(ioOther.fEntry, -1);
    }
    return *this;
}

void cLiveSampleBuffer::reset()
{
    if (fEntry < 0)
        return;
    writeEntry(gBuffers[fEntry], false, 0, 0);
    gBuffers[fEntry].fClaimed.store(false, std::memory_order_release);
    fEntry = -1;
}

bool isLiveSampleRange(uint64_t iBegin, uint64_t iEnd)
{
    if (iBegin == 0 || iEnd < iBegin || (iEnd - iBegin) % sizeof(float) != 0)
        return false;
    for (const sBufferEntry& entry : gBuffers)
        if (entryHolds(entry, iBegin, iEnd))
            return true;
    return false;
}

} // namespace Block
