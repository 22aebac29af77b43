/*
 * Keeps a sliding window of value changes as a ring of entries timed relative to each other, so
 * letting time pass only touches the oldest end. Recording appends at the newest end and adds the
 * change to running rise and fall sums; an entry that leaves subtracts the same amounts, so
 * nothing is rescanned. The entries' durations plus fGap always add up to fWindow, and recording
 * and advancing both rely on that.
 */
#include "DrumMapping/PedalHistory.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "DrumMapping/DrumCurves.h"

namespace DrumMap {

namespace {

int32_t saturatingAdd(int32_t iA, int64_t iB)
{
    return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, iA + iB));
}

} // namespace

cPedalHistory::cPedalHistory() : fRing(static_cast<std::size_t>(kRingSize)) {}

int cPedalHistory::getCurrentValue() const
{
    return fCount > 0 ? fRing[static_cast<std::size_t>((fHead + fCount - 1) % kRingSize)].fValue : fBase;
}

void cPedalHistory::record(int iValue)
{
    if (fPending > 0)
    {
        advance(fPending);
        fPending = 0;
    }
    const int32_t current = getCurrentValue();
    if (iValue == current)
        return;
    const int64_t change = static_cast<int64_t>(iValue) - current;
    const int64_t rise = change > 0 ? change : 0;
    const int64_t fall = change < 0 ? -change : 0;
    if (fGap != 0)
    {
        if (fCount >= kEntryLimit)
            return;
        ++fCount;
        sEntry& entry = newest();
        // In an empty history fGap equals the window, so the first entry lasts a full window. With
        // a window of 6240, changes at samples 0 and 1000 get durations 6240 and 1000, so the
        // second leaves 1000 samples after the first.
        entry = {static_cast<int32_t>(fGap), iValue, 0, 0};
        fGap = 0;
        entry.fRise = saturatingAdd(0, rise);
        entry.fFall = saturatingAdd(0, fall);
        fRises += entry.fRise;
        fFalls += entry.fFall;
        return;
    }
    if (fCount == 0)
        return; // a zero-length window records nothing
    // The same instant: the entry carries every movement it saw, so that it
    // takes exactly that out of the sums when it leaves.
    sEntry& entry = newest();
    // Moving 0 to 100 to 40 in one instant leaves value 40, rise 100 and fall 60.
    entry.fValue = iValue;
    const int32_t newRise = saturatingAdd(entry.fRise, rise);
    const int32_t newFall = saturatingAdd(entry.fFall, fall);
    fRises += newRise - entry.fRise;
    fFalls += newFall - entry.fFall;
    entry.fRise = newRise;
    entry.fFall = newFall;
}

void cPedalHistory::advance(int64_t iSamples)
{
    if (iSamples <= 0 || fCount == 0)
        return;
    fGap += iSamples;
    if (fGap >= fWindow)
    {
        forgetAll();
        fGap = fWindow;
        return;
    }
    int64_t left = iSamples;
    while (fCount > 0)
    {
        sEntry& oldest = fRing[static_cast<std::size_t>(fHead)];
        if (oldest.fDuration > left)
        {
            oldest.fDuration -= static_cast<int32_t>(left);
            return;
        }
        fRises -= oldest.fRise;
        fFalls -= oldest.fFall;
        fBase = oldest.fValue;
        left -= oldest.fDuration;
        fHead = (fHead + 1) % kRingSize;
        --fCount;
    }
}

void cPedalHistory::forgetAll()
{
    // Must be read before fCount is cleared, or the last pedal value would be lost.
    fBase = getCurrentValue();
    fHead = 0;
    fCount = 0;
    fRises = 0;
    fFalls = 0;
}

void cPedalHistory::setSampleRate(double iRate)
{
    const int32_t samples = saturatingTruncate(iRate * 0.001 * 130.0);
    // 48000 Hz gives about 6240 samples; the cap takes effect above 384000 Hz.
    fWindow = std::clamp<int32_t>(samples, 0, kEntryLimit);
    forgetAll();
    fGap = fWindow;
}

} // namespace DrumMap
