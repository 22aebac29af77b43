#pragma once
// A source with no frames that answers every query with a neutral value and
// finishes every load job at once: the base of the sample manager's test and
// benchmark sources, which override the loader's side.
#include "SamplePlayback/SampleDataSupplier.h"

#include <string>

namespace SampleTest {

class cQuietSource : public iAESampleDataSupplier
{
public:
    explicit cQuietSource(std::string iName) : fName(std::move(iName)) {}

    const std::string& GetName() const override { return fName; }
    bool IsMono() const override { return true; }
    int32_t GetLength() const override { return 0; }
    float GetSampleRate() const override { return 44100.0f; }
    int32_t AlignPosition(int32_t iPosition) const override { return iPosition; }
    bool IsRangeLoaded(int32_t, int32_t) override { return true; }
    bool RequestRange(int32_t, int32_t, int32_t) override { return false; }
    int32_t ReadStereo(int32_t, int32_t, float*, float*) override { return 0; }
    float GetLevelAt(int32_t) const override { return 1.0f; }
    int32_t GetPeakPosition() const override { return 0; }
    int32_t AddUsers(int32_t) override { return 0; }
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t) override { return iJob.fBlockCount; }
    void Unload(uint32_t) override {}

    std::string fName;
};

} // namespace SampleTest
