#pragma once
// The hi-hat pedal's recent movement: every change of the curved pedal value
// stays recorded for one window (130 ms at the filter's sample rate) and the
// history keeps the total rise and total fall of the value over that window,
// from which the filter detects chick and splash strokes.
//
// Time is in samples. The owner feeds elapsed time as pending time and records
// values; advancing removes what left the window. The ring is allocated at
// construction, so recording and advancing (audio thread) never allocate.
// Not thread-safe: the filter's owner serialises all calls.
#include <cstdint>
#include <vector>

namespace DrumMap {

class cPedalHistory
{
public:
    /// Most entries the window can hold (one per sample of the longest window).
    static constexpr int32_t kEntryLimit = 49920;

    cPedalHistory();

    /// Records the value at the current time (pending time applied first).
    /// A change at the same instant as the newest entry replaces its value.
    void record(int iValue);
    /// Lets iSamples pass; changes older than the window leave.
    void advance(int64_t iSamples);
    /// Time that passed but is not applied yet; applied by the next record.
    void addPendingTime(int64_t iSamples) { fPending += iSamples; }
    /// The window for a sample rate: 130 ms, at most kEntryLimit samples. The
    /// recorded changes are forgotten.
    void setSampleRate(double iRate);

    int64_t getRiseSum() const { return fRises; }
    int64_t getFallSum() const { return fFalls; }
    int32_t getWindow() const { return fWindow; }
    int32_t getEntryCount() const { return fCount; }
    /// The newest value (the base value when nothing is recorded).
    int getCurrentValue() const;

private:
    struct sEntry
    {
        int32_t fDuration; ///< samples from the previous change (the oldest: until it leaves)
        int32_t fValue;
        int32_t fRise;     ///< what this entry added to the sums, taken out when it leaves
        int32_t fFall;
    };

    void forgetAll();
    sEntry& newest() { return fRing[static_cast<std::size_t>((fHead + fCount - 1) % kRingSize)]; }

    static constexpr int32_t kRingSize = kEntryLimit + 1;
    std::vector<sEntry> fRing;
    int32_t fHead = 0;
    int32_t fCount = 0;
    int32_t fBase = 0;
    int32_t fWindow = kEntryLimit;
    int64_t fGap = kEntryLimit;
    int64_t fPending = 0;
    int64_t fRises = 0;
    int64_t fFalls = 0;
};

} // namespace DrumMap
