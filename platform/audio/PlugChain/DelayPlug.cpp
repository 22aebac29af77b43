/*
 * Turns a time in milliseconds into a whole number of samples and plays the input back that much
 * later from a power-of-two ring. SetParam, ReserveParam and Prepare go through update(), which
 * works out the target delay and, where it may allocate, sizes the line. Process moves the current
 * delay towards the target once per call, writes the input into the ring and only then reads the
 * output into the same buffers. The ring counts the zeros at its newest end, so silence can be
 * answered without reading. Prepare comes before the first Process, as it sets the glide's
 * coefficient.
 */
#include "PlugChain/DelayPlug.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// cAEDelay

void cAEDelay::sFree::operator()(float* iBuffer) const
{
    std::free(iBuffer);
}

void cAEDelay::resize(int iLength)
{
    // The samples and the write position stay as they are here, which is why Prepare calls clear()
    // itself.
    if (iLength == fLength && fBuffer)
        return;
    int capacity = 1;
    while (capacity < iLength)
        capacity *= 2;
    // aligned_alloc wants a size that is a multiple of the alignment; capacities 1 and 2 would
    // give 4 and 8 bytes, hence at least 16.
    void* memory = std::aligned_alloc(16, std::max<std::size_t>(16, sizeof(float) * static_cast<std::size_t>(capacity)));
    if (memory == nullptr)
        throw std::bad_alloc();
    fBuffer.reset(static_cast<float*>(memory));
    fCapacity = capacity;
    fMask = static_cast<uint64_t>(capacity - 1);
    fLength = iLength;
    clear();
}

void cAEDelay::clear()
{
    fSilentRun = fLength;
    fWritePos = 0;
    if (fBuffer)
        std::memset(fBuffer.get(), 0, sizeof(float) * static_cast<std::size_t>(fCapacity));
}

void cAEDelay::write(int iCount, const float* iSamples)
{
    for (int i = 0; i < iCount; ++i)
        fBuffer[(static_cast<uint64_t>(fWritePos) + static_cast<uint64_t>(i)) & fMask] = iSamples[i];
    fWritePos = static_cast<int>((static_cast<uint64_t>(fWritePos) + static_cast<uint64_t>(iCount)) & fMask);
    fSilentRun = 0;
}

void cAEDelay::writeInterleaved(int iCount, const float* iLeft, const float* iRight)
{
    for (int i = 0; i < iCount; ++i)
    {
        fBuffer[(static_cast<uint64_t>(fWritePos) + 2 * static_cast<uint64_t>(i)) & fMask] = iLeft[i];
        fBuffer[(static_cast<uint64_t>(fWritePos) + 2 * static_cast<uint64_t>(i) + 1) & fMask] = iRight[i];
    }
    fWritePos = static_cast<int>((static_cast<uint64_t>(fWritePos) + 2 * static_cast<uint64_t>(iCount)) & fMask);
    fSilentRun = 0;
}

// iCount counts samples, so a stereo caller passes twice its frames. The run stops at fLength,
// which keeps it from overflowing in a long silence and is the value Process tests for.
void cAEDelay::writeSilence(int iCount)
{
    for (int i = 0; i < iCount; ++i)
        fBuffer[(static_cast<uint64_t>(fWritePos) + static_cast<uint64_t>(i)) & fMask] = 0.0f;
    fWritePos = static_cast<int>((static_cast<uint64_t>(fWritePos) + static_cast<uint64_t>(iCount)) & fMask);
    fSilentRun = std::min(fSilentRun + iCount, fLength);
}

// ---------------------------------------------------------------------------
// cAEDelayPlug

int cAEDelayPlug::GetParamIndex(const char* iName)
{
    const char* const names[3] = {"time", "maxTime", "roundTo"};
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(iName, names[i]) == 0)
            return i;
    return -1;
}

void cAEDelayPlug::GetParamRange(int, float& oMin, float& oMax)
{
    oMin = 0.0f;
    oMax = 10000.0f;
}

// At 44100 Hz, 100 ms with iRoundTo 64 gives n = 4410 and (4410 - 1 + 64) / 64 * 64 = 4416; an n
// that is a multiple already stays, and 0 stays 0. An iRoundTo of 0 returns early, before the
// division.
int cAEDelayPlug::samples(float iMs, int iRoundTo) const
{
    if (iRoundTo == 0)
        return static_cast<int>(iMs * 0.001f * fSampleRate + 0.5f);
    const float seconds = iMs * 0.001f;
    const float base = seconds >= 1.0f ? static_cast<float>(iRoundTo) : fSampleRate;
    const int n = static_cast<int>(base * seconds + 0.5f);
    return (n - 1 + iRoundTo) / iRoundTo * iRoundTo;
}

void cAEDelayPlug::update(bool iMayAllocate)
{
    fTargetDelay = static_cast<float>(samples(std::min(fTime, fMaxTime), fRoundTo));
    if (iMayAllocate)
    {
        // The reach covers every maxTime and roundTo up to the reserved ones:
        // samples() grows with both, by at most roundTo for the rounding.
        const float maxTime = std::max(fMaxTime, fReservedMaxTime);
        const int roundTo = std::max(fRoundTo, fReservedRoundTo);
        int reach = samples(maxTime, fRoundTo);
        if (roundTo != fRoundTo || maxTime != fMaxTime)
        {
            const float seconds = maxTime * 0.001f;
            reach = std::max(reach, static_cast<int>(std::max(fSampleRate, static_cast<float>(roundTo)) * seconds) +
                                        roundTo + 1);
        }
        // Process writes a block before it reads, so the oldest frame it wants lies a delay plus a
        // block back.
        const int needed = (reach + fBlockSize) * (fStereo ? 2 : 1);
        if (needed != fLine.getLength())
            fLine.resize(needed);
    }
    const float reach = static_cast<float>(fLine.getLength() / (fStereo ? 2 : 1) - fBlockSize);
    fTargetDelay = std::clamp(fTargetDelay, 0.0f, std::max(reach, 0.0f));
}

void cAEDelayPlug::ReserveParam(int iIndex, float iLargest)
{
    // A NaN or infinite value reserves the largest the index can have. Reservations only grow, and
    // after Prepare they wait for the next one.
    if (!std::isfinite(iLargest))
        iLargest = iIndex == 1 ? kMaxDelayMs : static_cast<float>(kMaxDelayRoundTo);
    if (iIndex == 1)
        fReservedMaxTime = std::max(fReservedMaxTime, std::clamp(iLargest, 0.0f, kMaxDelayMs));
    else if (iIndex == 2)
        fReservedRoundTo =
            std::max(fReservedRoundTo, static_cast<int>(std::clamp(iLargest, 0.0f, static_cast<float>(kMaxDelayRoundTo))));
    update(!fPrepared);
}

void cAEDelayPlug::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    fSampleRate = iSampleRate;
    fBlockSize = iBlockSize;
    fStereo = iStereo;
    // The share of the remaining way covered per Process call: 64 frames at 44100 Hz give 1 -
    // exp(-0.0456), about 4.5 percent.
    fCoef = 1.0f - std::exp(-6.2831855f * static_cast<float>(iBlockSize) * 5.0f / iSampleRate);
    update(true);
    fCurrentDelay = fTargetDelay;
    fLine.clear();
    fPrepared = true;
}

void cAEDelayPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    if (iIndex == 0)
        fTime = std::clamp(iValue, 0.0f, kMaxDelayMs);
    else if (iIndex == 1)
        fMaxTime = std::clamp(iValue, 0.0f, kMaxDelayMs);
    else if (iIndex == 2)
        fRoundTo = static_cast<int>(std::clamp(iValue, 0.0f, static_cast<float>(kMaxDelayRoundTo)));
    update(!fPrepared);
}

void cAEDelayPlug::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    // A line that holds only zeros played nothing for as long as it
    // reaches: a time moved meanwhile is heard by no one and taken at once,
    // as a block takes a setting after a gap, so the sound that comes plays
    // at it from its first frame.
    if (fLine.getSilentRun() >= fLine.getLength())
        fCurrentDelay = fTargetDelay;
    const float previous = fCurrentDelay;
    fCurrentDelay = previous + (fTargetDelay - previous) * fCoef;
    const int p = static_cast<int>(previous);
    const int q = static_cast<int>(fCurrentDelay);
    const int64_t writeEnd = [&] {
        if (fStereo)
        {
            if (ioSilent)
                fLine.writeSilence(2 * iCount);
            else
                fLine.writeInterleaved(iCount, ioLeft, ioRight);
        }
        else if (ioSilent)
            fLine.writeSilence(iCount);
        else
            fLine.write(iCount, ioLeft);
        return static_cast<int64_t>(fLine.getWritePos());
    }();
    if (iBypass)
        return;
    const int frame = fStereo ? 2 : 1;
    // The oldest frame read lies max(p, q) + iCount frames behind the write position; if the
    // silent run reaches that far, every read would give 0.
    if (frame * (std::max(p, q) + iCount) <= fLine.getSilentRun())
    {
        if (ioSilent)
            return;
        std::memset(ioLeft, 0, sizeof(float) * static_cast<std::size_t>(iCount));
        if (fStereo)
            std::memset(ioRight, 0, sizeof(float) * static_cast<std::size_t>(iCount));
        ioSilent = true;
        return;
    }
    ioSilent = false;
    if (p == q && q == 0)
        return;
    const float change = fCurrentDelay - previous;
    const float count = static_cast<float>(iCount);
    for (int i = 0; i < iCount; ++i)
    {
        // The delay moves in a line across the block: from 100 to 104 over 64 frames it grows by
        // one every 16 frames, is 103 from frame 48, and the next block starts at 104.
        const int d = p == q ? q : static_cast<int>(previous + change * static_cast<float>(i) / count);
        // j may be negative. at() wraps it with the mask, which works because the capacity is a
        // power of two: -154 in a ring of 32768 reads entry 32614.
        const int64_t j = writeEnd + static_cast<int64_t>(frame) * (i - iCount - d);
        ioLeft[i] = fLine.at(j);
        if (fStereo)
            ioRight[i] = fLine.at(j + 1);
    }
}
