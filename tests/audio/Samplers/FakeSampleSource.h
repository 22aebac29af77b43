#pragma once
// A sample source whose frames come from a function, for the player and
// noise tests: it stops each read at the next region end (as spliced and
// looped sources do), counts reads, users and requests, and can pretend its
// data is still loading.
#include <algorithm>
#include <functional>
#include <string>

#include "SamplePlayback/SampleDataSupplier.h"

namespace SamplerTest {

class cFakeSource : public iAESampleDataSupplier
{
public:
    cFakeSource(std::string iName, int32_t iLength, float iRate, std::function<float(int, int32_t)> iFrame,
                int32_t iRegion = 0x7FFFFFFF)
        : fName(std::move(iName)), fLength(iLength), fRate(iRate), fFrame(std::move(iFrame)), fRegion(iRegion)
    {
    }

    const std::string& GetName() const override { return fName; }
    bool IsMono() const override { return false; }
    int32_t GetLength() const override { return fLength; }
    float GetSampleRate() const override { return fRate; }
    int32_t AlignPosition(int32_t iPosition) const override { return iPosition; }
    bool IsRangeLoaded(int32_t, int32_t) override { return fLoaded; }
    bool RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount) override
    {
        ++fRequests;
        fLastRequest = {iPriority, iStart, iCount};
        return true;
    }
    int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) override
    {
        ++fReads;
        if (iCount <= 0)
            return 0;
        // Stop at the next region end past the offset.
        const int64_t regionEnd = (static_cast<int64_t>(iOffset) / fRegion + 1) * fRegion;
        const int32_t count = iOffset >= 0 ? static_cast<int32_t>(std::min<int64_t>(iCount, regionEnd - iOffset))
                                           : iCount;
        for (int32_t k = 0; k < count; ++k)
        {
            oLeft[k] = value(0, iOffset + k);
            oRight[k] = value(1, iOffset + k);
        }
        return count;
    }
    float GetLevelAt(int32_t) const override { return 1.0f; }
    int32_t GetPeakPosition() const override { return 0; }
    int32_t AddUsers(int32_t iDelta) override { return fUsers += iDelta; }
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t) override { return iJob.fBlockCount; }
    void Unload(uint32_t) override {}

    /// The frame the source gives (zeros outside 0 .. length - 1).
    float value(int iChannel, int64_t iFrame) const
    {
        return iFrame < 0 || iFrame >= fLength ? 0.0f : fFrame(iChannel, static_cast<int32_t>(iFrame));
    }

    struct sRequest
    {
        int32_t fPriority = 0;
        int32_t fStart = 0;
        int32_t fCount = 0;
    };

    std::string fName;
    int32_t fLength;
    float fRate;
    std::function<float(int, int32_t)> fFrame;
    int32_t fRegion;
    bool fLoaded = true;
    int fReads = 0;
    int fRequests = 0;
    int32_t fUsers = 0;
    sRequest fLastRequest;
};

/// A ramp: frame k of channel c is k + 1 (+ 0.5 on the right channel).
inline float rampFrame(int iChannel, int32_t iFrame)
{
    return static_cast<float>(iFrame + 1) + (iChannel == 1 ? 0.5f : 0.0f);
}

} // namespace SamplerTest
