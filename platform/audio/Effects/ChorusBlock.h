#pragma once
// "cChorus": one to eight voices read the (optionally band-limited) input
// from a short ring at delays swept by one sine LFO per voice around a 13 ms
// centre; the voice sum is mixed with the dry input by an equal-power law
// normalised to the voice count. In stereo the voices can be spread between
// the channels ("StereoWidth"); "Alternate" runs the voices in phase at
// halving rates. "XMod" can push the mix.
//
// Built on the booting thread; prepare sizes the rings (the only allocation);
// processFilter runs on the audio thread and never allocates. A processed
// batch's lazy gain is applied to the samples first (gain 1 afterwards), so
// the rings hold real levels; "Enable" below 0.5 passes the batch untouched.
// Read delays stay inside the ring for any "Depth" and "Rate".
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Effects/EffectHelpers.h"
#include "Model/FloatWrap.h"

namespace Block {

class cChorusBlock : public abcFilter
{
public:
    static constexpr int kMaxVoices = 8;

    explicit cChorusBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// A timeline jump lets the depth jump to its target; after a sleep the
    /// gains catch up with the batches slept (at the next processed batch).
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;

    /// Sweep depth in samples of a "Depth" value, before the range limit.
    static float depthCurve(float iDepth, float iDepthRange);
    /// LFO rate in Hz of a "Rate" value (at least 0.1).
    static float rateCurve(float iRate);

    int getVoiceCount() const { return static_cast<int>(fVoiceCount); }
    float getDryGain() const { return fDryGain; }
    float getWetGain() const { return fWetGain; }
    float getDepthInSamples() const { return fDepthInSamples; }
    const cLfo& getLfo(int iVoice) const { return fLfos[iVoice]; }

private:
    struct sChannel
    {
        cPow2RingBuffer fRing;
        int32_t fWrite = 0;
        float fLowPass = 0.0f;
        float fHighPassX1 = 0.0f;
        float fHighPassY1 = 0.0f;
    };

    void updateVoices();
    void updateMixAndWidth();
    /// The width or its odd voice count's weighting moves in the batch.
    bool widthMoves() const { return fStereoWidthGlide.movesInBatch() || fOddWeightingGlide.movesInBatch(); }
    /// Each voice's left and right weight at a stereo width; iOddWeighting
    /// is the share of an odd voice count's channel weights (1 at every
    /// width but 0, where no voice is weighted).
    void setVoiceGains(float iWidth, float iOddWeighting);
    float updateDepthAndRate();
    float filterAndStore(sChannel& ioChannel, float iInput);
    float readVoice(sChannel& ioChannel, float iDelay);
    void processSamples(cAudioBatchBuffer& ioBatch, int iChannels, float iDepth);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fVoices;
    Model::cFloatWrap fRate;
    Model::cFloatWrap fDepth;
    Model::cFloatWrap fMix;
    Model::cFloatWrap fXMod2Mix;
    Model::cFloatWrap fFilterLo;
    Model::cFloatWrap fFilterHi;
    Model::cFloatWrap fAlternate;
    Model::cFloatWrap fStereoWidth;
    Model::cFloatWrap fXMod;

    float fSamplePeriod = 1.0f / 44100.0f;
    float fDepthRange = 441.0f;
    float fCentreDelay = 573.3f;
    cSlewLimiter fDepthLimiter;
    float fStoredVoices = -1.0f;
    float fStoredRate = -1.0f;
    float fStoredDepth = -1.0f;
    float fStoredMix = -1.0f;
    float fStoredWidth = -1.0f;
    bool fInitialised = false;
    bool fAlternateOn = false;
    bool fStereo = false;
    float fDepthInSamples = 0.0f;
    float fDryGain = 1.0f;
    float fWetGain = 0.0f;
    float fVoiceGains[kMaxVoices][2] = {};
    float fPreviousDepth = 0.0f;
    cOnePoleCoeffs fGainSmoother;
    float fDryState = 0.0f;
    float fWetState = 0.0f;
    unsigned fVoiceCount = 1;
    cCutFilters fCuts;
    cSettingGlide fFilterLoGlide;
    cSettingGlide fFilterHiGlide;
    cSettingGlide fStereoWidthGlide;
    /// An odd voice count weights the channels (1.08 and 0.84) at every
    /// width but 0: moved to or from 0, the weighting glides in step with
    /// the width instead of coming or going in one frame.
    cSettingGlide fOddWeightingGlide;
    int fTailCount = -1;
    /// Batches the block slept through, which the gain smoothing catches up.
    int64_t fSleptBatches = 0;
    sChannel fChannels[2];
    cLfo fLfos[kMaxVoices];
    float fDelays[kMaxVoices] = {};
};

std::shared_ptr<iBlock> createChorusBlock(const cConstructInfo& iInfo);

} // namespace Block
