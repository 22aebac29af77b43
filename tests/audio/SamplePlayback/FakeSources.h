#pragma once
// Test sources for the sample sources and the sample manager: a recording
// source whose frame i holds a known value, aligned to a chosen granularity
// and able to deliver short reads.
#include "SamplePlayback/SampleDataSupplier.h"

#include <algorithm>
#include <string>
#include <vector>

namespace SampleTest {

/// Frame i of a fake source holds fBase + i in the left channel and its
/// negation in the right; outside 0 .. length - 1 both hold 0.
class cFakeSource : public iAESampleDataSupplier
{
public:
    /// One range call: which operation, the priority (0 for IsRangeLoaded),
    /// start and count.
    struct sRangeCall
    {
        std::string fWhat;
        int32_t fPriority, fStart, fCount;
        bool operator==(const sRangeCall&) const = default;
    };

    cFakeSource(std::string iName, int32_t iLength, float iBase) : fName(std::move(iName)), fLength(iLength), fBase(iBase)
    {
    }

    float leftAt(int64_t iFrame) const { return iFrame >= 0 && iFrame < fLength ? fBase + float(iFrame) : 0.0f; }

    const std::string& GetName() const override { return fName; }
    bool IsMono() const override { return fMono; }
    int32_t GetLength() const override { return fLength; }
    float GetSampleRate() const override { return 44100.0f; }
    int32_t AlignPosition(int32_t iPosition) const override
    {
        return iPosition >= 0 ? iPosition / fAlignment * fAlignment : -((-iPosition + fAlignment - 1) / fAlignment) * fAlignment;
    }
    bool IsRangeLoaded(int32_t iStart, int32_t iCount) override
    {
        fRangeCalls.push_back({"loaded", 0, iStart, iCount});
        return fLoaded;
    }
    bool RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount) override
    {
        fRangeCalls.push_back({"request", iPriority, iStart, iCount});
        return fRequestResult;
    }
    /// Delivers at most fMaxRead frames and never crosses a multiple of the
    /// alignment beyond the first.
    int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) override
    {
        int32_t n = iCount;
        if (fMaxRead > 0)
            n = std::min(n, fMaxRead);
        if (fAlignment > 1)
            n = std::min(n, AlignPosition(iOffset) + fAlignment - iOffset);
        for (int32_t i = 0; i < n; ++i)
        {
            oLeft[i] = leftAt(int64_t(iOffset) + i);
            oRight[i] = -oLeft[i];
        }
        fReads.push_back({iOffset, iCount});
        return n;
    }
    float GetLevelAt(int32_t iPosition) const override { return fLevel >= 0.0f ? fLevel : float(iPosition); }
    int32_t GetPeakPosition() const override { return fPeak; }
    int32_t AddUsers(int32_t iDelta) override { return fUsers += iDelta; }
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t) override { return iJob.fBlockCount; }
    void Unload(uint32_t) override {}

    std::string fName;
    int32_t fLength;
    float fBase;
    bool fMono = false;
    int32_t fAlignment = 1;
    int32_t fMaxRead = 0;    // 0: no limit
    float fLevel = -1.0f;    // negative: the level is the position
    int32_t fPeak = 0;
    bool fLoaded = true;
    bool fRequestResult = false;
    int32_t fUsers = 0;
    std::vector<sRangeCall> fRangeCalls;
    std::vector<std::pair<int32_t, int32_t>> fReads;
};

} // namespace SampleTest
