#pragma once
// What the kit-piece voice tests share: an aligned 64-frame buffer as the
// engine hands them out, a raw sample source that allocates nothing while it
// is read (so the real-time checks can use it), and a voice bench that binds
// voices to a real slot parameter object and renders them into nine output
// channels.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "HXSampler/Voice.h"
#include "HXSampler/VoiceTone.h"
#include "SlotTestSupport.h"

namespace PevrelTest {

/// One 16-byte aligned batch of a channel or lane, zeroed.
struct alignas(16) sKitBatch
{
    float fData[Block::kKPBatchFrames] = {};
};

/// Frames held in memory; reads outside read zeros. Reads can be cut short
/// (fMaxRead) or refused (fDeliverNothing), positions aligned to fAlignment.
class cRawSource final : public iAESampleDataSupplier
{
public:
    cRawSource(std::vector<float> iLeft, std::vector<float> iRight, float iRate = 44100.0f)
        : fLeft(std::move(iLeft)), fRight(std::move(iRight)), fRate(iRate)
    {
    }
    /// Frame i holds iBase + i on the left and iRightSign (iBase + i) on the right.
    static cRawSource ramp(int32_t iLength, float iBase, float iRate = 44100.0f, float iRightSign = 1.0f)
    {
        std::vector<float> left(iLength);
        std::vector<float> right(iLength);
        for (int32_t i = 0; i < iLength; ++i)
        {
            left[i] = iBase + float(i);
            right[i] = iRightSign * left[i];
        }
        return cRawSource(std::move(left), std::move(right), iRate);
    }

    const std::string& GetName() const override { return fName; }
    bool IsMono() const override { return false; }
    int32_t GetLength() const override { return int32_t(fLeft.size()); }
    float GetSampleRate() const override { return fRate; }
    int32_t AlignPosition(int32_t iPosition) const override
    {
        return iPosition >= 0 ? iPosition / fAlignment * fAlignment
                              : -((-iPosition + fAlignment - 1) / fAlignment) * fAlignment;
    }
    bool IsRangeLoaded(int32_t, int32_t) override { return true; }
    bool RequestRange(int32_t, int32_t, int32_t) override
    {
        ++fRequests;
        return false;
    }
    int32_t ReadStereo(int32_t iOffset, int32_t iCount, float* oLeft, float* oRight) override
    {
        ++fReads;
        if (fDeliverNothing)
            return 0;
        int32_t n = fMaxRead > 0 ? std::min(iCount, fMaxRead) : iCount;
        for (int32_t i = 0; i < n; ++i)
        {
            const int64_t at = int64_t(iOffset) + i;
            const bool inside = at >= 0 && at < int64_t(fLeft.size());
            oLeft[i] = inside ? fLeft[at] : 0.0f;
            oRight[i] = inside ? fRight[at] : 0.0f;
        }
        return n;
    }
    float GetLevelAt(int32_t) const override { return fLevel; }
    int32_t GetPeakPosition() const override { return 0; }
    int32_t AddUsers(int32_t iDelta) override { return fUsers += iDelta; }
    int32_t RunLoadJob(const cAESampleLoadJob& iJob, int32_t) override { return iJob.fBlockCount; }
    void Unload(uint32_t) override {}

    float leftAt(int64_t iFrame) const { return iFrame >= 0 && iFrame < int64_t(fLeft.size()) ? fLeft[iFrame] : 0.0f; }

    std::string fName = "raw";
    std::vector<float> fLeft;
    std::vector<float> fRight;
    float fRate;
    int32_t fAlignment = 1;
    int32_t fMaxRead = 0;
    bool fDeliverNothing = false;
    float fLevel = 0.5f;
    int32_t fUsers = 0;
    int32_t fRequests = 0;
    int32_t fReads = 0;
};

/// A slot "Kick" (columns 0..4 to outputs 0..4) with its parameters, nine
/// output channels and the scratch buffers a render needs.
class cVoiceBench
{
public:
    static constexpr int kOutputs = 9;

    explicit cVoiceBench(float iSampleRate = 44100.0f)
    {
        fModel.fStore->setFloat(fModel.id("SampleRate"), iSampleRate);
        fParams = fModel.make(HXSamplerTest::makeSlot());
        fEngine.fSampleRate = iSampleRate;
        for (int o = 0; o < kOutputs; ++o)
            fOutputPtrs[o] = fOutputs[o].fData;
        for (int k = 0; k < 4; ++k)
            fPairScratchPtrs[k] = fPairScratch[k].fData;
    }

    /// Sets a slot parameter ("Level", "Filter_Type" ...) and delivers it.
    void set(const std::string& iParam, float iValue)
    {
        fModel.set("HS_Kick_" + iParam, iValue);
        fModel.deliver();
    }
    void setText(const std::string& iParam, const std::string& iText)
    {
        fModel.setText("HS_Kick_" + iParam, iText);
        fModel.deliver();
    }

    /// Start arguments over the given stack-channel sources.
    Block::sAEKPVoiceStart start(iAESampleDataSupplier* const* iSources, int32_t iEventTime, double iRate = 1.0)
    {
        Block::sAEKPVoiceStart s;
        s.fParams = fParams.get();
        s.fSources = iSources;
        s.fChannelGains = fChannelGains.data();
        s.fEventTime = iEventTime;
        s.fRate = iRate;
        s.fVelocity = 0.8f;
        return s;
    }

    /// Clears the outputs, marks them silent and renders the voices once.
    void render(std::initializer_list<Block::cAEKPVoice*> iVoices)
    {
        for (auto& o : fOutputs)
            std::fill(o.fData, o.fData + Block::kKPBatchFrames, 0.0f);
        fSilent[0] = (1u << kOutputs) - 1u;
        for (Block::cAEKPVoice* voice : iVoices)
            voice->RenderVoice(fEngine, fSilent, fOutputPtrs, fScratch.fData, fPairScratchPtrs);
    }

    HXSamplerTest::cSlotModel fModel;
    std::unique_ptr<Block::cAEKPSlotParams> fParams;
    Block::sAEKPEngineFrame fEngine;
    std::array<float, Block::kKPVoiceStackChannels> fChannelGains{1, 1, 1, 1, 1, 1, 1, 1, 1};
    sKitBatch fOutputs[kOutputs];
    float* fOutputPtrs[kOutputs];
    sKitBatch fScratch;
    sKitBatch fPairScratch[4];
    float* fPairScratchPtrs[4];
    uint32_t fSilent[1] = {0};
};

} // namespace PevrelTest
