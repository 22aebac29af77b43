#pragma once
// Test doubles of the compressed sample tests: byte streams that count what
// is read from them, a little builder of hand-made files, and a sample manager
// that only records the jobs and unload requests its sources push.
#include "SamplePlayback/SampleManager.h"
#include "SamplePlayback/ZVACFormat.h"

#include "ManagerTestSupport.h"
#include "ZVACTestCodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace SampleTest {

/// A float's bit pattern, for comparisons that must be exact to the bit.
inline uint32_t bitsOf(float iValue)
{
    uint32_t bits;
    std::memcpy(&bits, &iValue, sizeof bits);
    return bits;
}

using cCountingStream = cMemoryStream;

inline std::shared_ptr<cCountingStream> streamOf(const std::string& iBytes)
{
    return std::make_shared<cCountingStream>(iBytes);
}

/// Bytes written field by field, in one byte order.
class cBytes
{
public:
    explicit cBytes(bool iBigEndian = false) : fBigEndian(iBigEndian) {}
    cBytes& u32(uint32_t iValue)
    {
        for (int i = 0; i < 4; ++i)
            fBytes.push_back(char(iValue >> (fBigEndian ? 24 - 8 * i : 8 * i)));
        return *this;
    }
    cBytes& f32(float iValue) { return u32(bitsOf(iValue)); }
    cBytes& bytes(std::initializer_list<int> iBytes)
    {
        for (int b : iBytes)
            fBytes.push_back(char(b));
        return *this;
    }
    cBytes& fill(size_t iCount, int iByte = 0)
    {
        fBytes.append(iCount, char(iByte));
        return *this;
    }
    std::string fBytes;

private:
    bool fBigEndian;
};

/// A sample manager that records what sources push; PushJobs answers
/// fPushResult (false: as a full queue would).
class cRecordingManager : public iAESampleManager
{
public:
    iScanForResourcesAction& GetScanAction() override { throw std::logic_error("not scanned"); }
    iAESampleDataSupplier* FindSample(const std::string&) const override { return nullptr; }
    iAESampleDataSupplier* CreateSplicedSample(iAESampleDataSupplier&, int32_t, iAESampleDataSupplier&, int32_t) override
    {
        return nullptr;
    }
    iAESampleDataSupplier* CreateLoopedSample(iAESampleDataSupplier&, int32_t, int32_t) override { return nullptr; }
    bool PushJobs(int32_t iCount, const cAESampleLoadJob* iJobs, ePushWait iWait) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fWaits.push_back(iWait);
        if (!fPushResult)
            return false;
        fJobs.insert(fJobs.end(), iJobs, iJobs + iCount);
        return true;
    }
    bool PushRequest(iAESampleDataSupplier&, std::atomic<uint32_t>& oTicket) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        oTicket.store(++fTickets);
        return true;
    }
    void RequestYield() override { ++fYields; }
    void Start() override {}
    void Stop() override {}
    bool IsIdle() const override { return true; }

    std::mutex fMutex;
    bool fPushResult = true;
    std::vector<cAESampleLoadJob> fJobs;
    std::vector<ePushWait> fWaits;
    uint32_t fTickets = 0;
    std::atomic<int32_t> fYields{0};
};

/// Form 1, big-endian: mono, 100 frames at 48000 Hz, table before the
/// payload (at 32), data at 48; one block of kinds (1, 0) at offset 0 and
/// iPayload bytes of 0x88 (the payload size is the file's length - 48).
inline std::string handForm1Mono(size_t iPayload = 68)
{
    cBytes b(true);
    b.u32(0x3a5920b2).u32(1).u32(100).u32(0xDEADBEEF).u32(0xDEADBEEF).f32(48000.0f).u32(32).u32(48);
    b.f32(0.0f).f32(0.5f).u32(0).bytes({1, 0, 0xEE, 0xEE});
    b.fill(iPayload, 0x88);
    return b.fBytes;
}

/// Form 2, little-endian: stereo, 2049 frames at 44100 Hz, payload of 50
/// bytes at 296, table after it at 346; block 0 kinds (0, 0) at offset 0,
/// block 1 kinds (0, 2) at offset 0, both of level 0.25.
inline std::string handForm2Stereo()
{
    cBytes b(false);
    b.u32(0x3a5920b3).u32(2).u32(2049).u32(7).u32(7).f32(44100.0f).u32(346).u32(7).u32(296).u32(50).fill(256, 0x5A);
    b.fill(50, 0x11);
    b.f32(1.0f).f32(0.25f).u32(0).bytes({0, 0, 0, 0});
    b.f32(2.0f).f32(0.25f).u32(0).bytes({0, 2, 0, 0});
    return b.fBytes;
}

/// Every frame of an open, wholly loaded sample as the reference decoder
/// reads it (zeros where a short block holds no sub-block).
inline void referenceFrames(const cAEZVACStreamData& iData, std::vector<float>& oLeft, std::vector<float>& oRight)
{
    oLeft.assign(size_t(iData.blockCount()) * kZVACFramesPerBlock, 0.0f);
    oRight.assign(oLeft.size(), 0.0f);
    for (int32_t b = 0; b < iData.blockCount(); ++b)
    {
        const sZVACBlock& block = iData.block(b);
        const int32_t size = zvacSubBlockBytes(block.fKindA, block.fKindB);
        for (int32_t s = 0; size > 0 && s < std::min(32, block.fBytes / size); ++s)
        {
            const size_t at = size_t(b * kZVACFramesPerBlock + s * kZVACFramesPerSubBlock);
            PevrelTest::referenceDecodeSubBlock(iData.payload() + block.fOffset + s * size, block.fKindA, block.fKindB,
                                                &oLeft[at], &oRight[at]);
        }
    }
}

} // namespace SampleTest
