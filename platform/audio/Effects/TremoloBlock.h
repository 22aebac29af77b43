#pragma once
// "cTremolo": one LFO modulates the input in up to three stages, in this
// order: amplitude (tremolo), a resonant low-pass whose cutoff follows the
// same LFO, and an auto-panner driven by a second LFO at half the rate. The
// LFO runs free or follows the host's bar position ("TempoSync"). Depth,
// cutoff, filter depth and panner depth can be pushed by "XMod".
//
// Built on the booting thread; prepare and processFilter run on the audio
// thread and never allocate. A processed batch's lazy gain is applied to the
// samples first (gain 1 afterwards), so the filter state holds real levels;
// "Enable" below 0.5 passes the batch untouched. A silent batch stays silent
// (both LFOs restart at phase 0) once the filter, when on, has rung out.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/FloatWrap.h"

namespace Block {

class cTremoloBlock : public abcFilter
{
public:
    explicit cTremoloBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    bool clearSignal() override;

    const cLfo& getLfo(int iIndex) const { return fLfos[iIndex]; }

private:
    /// The LFOs' shape and rate; synced, their phases at the batch of iTick.
    void updateShapeAndRate(tTick iTick);
    /// Both ramps restart and every limiter jumps at its next step.
    void restartSmoothers();
    void fillLfoValues(cLfo& ioLfo, float& ioState, const cOnePoleCoeffs& iSmoother, float* oValues);
    void applyTremolo(cAudioBatchBuffer& ioBatch, int iChannels, float iXMod);
    void applyFilter(cAudioBatchBuffer& ioBatch, int iChannels, float iXMod);
    void applyPanner(cAudioBatchBuffer& ioBatch, int iChannels, float iXMod);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fRate;
    Model::cFloatWrap fShape;
    Model::cFloatWrap fShapeInvert;
    Model::cFloatWrap fTempoSyncOn;
    Model::cFloatWrap fDepth;
    Model::cFloatWrap fXMod2Depth;
    Model::cFloatWrap fFilterEnable;
    Model::cFloatWrap fFilterCutoff;
    Model::cFloatWrap fFilterDepth;
    Model::cFloatWrap fXMod2FilterCutoff;
    Model::cFloatWrap fXMod2FilterDepth;
    Model::cFloatWrap fPannerDepth;
    Model::cFloatWrap fXMod2PannerDepth;
    Model::cFloatWrap fXMod;

    float fSamplePeriod = 1.0f / 44100.0f;
    cRampSmoother fDepthSmoother;
    cSlewLimiter fLimiters[4]; ///< cutoff, filter depth, modulated cutoff, resonance
    cRampSmoother fPannerSmoother;
    cHostTempoSync fTempoSync;
    bool fInitialised = false;
    float fStoredRate = -1.0f;
    float fStoredShape = -1.0f;
    float fStoredInvert = -1.0f;
    int fShapeIndex = 0;
    cLfo fLfos[2]; ///< tremolo and filter; panner at half rate
    cSVFCoeffs fFilterCoeffs;
    float fLfoStates[2] = {0.0f, 0.0f};
    cOnePoleCoeffs fLfoSmoothers[2];
    cSVFState fFilterStates[2];
    float fPreviousDepth = 0.0f;
    float fPreviousPanDepth = 0.0f;
    float fLfoValues[2][kBatchFrames] = {};
    /// The filter's ring-out over silence (startBatchOrRingOut); 0: nothing
    /// to ring out.
    int fTailCount = 0;
};

std::shared_ptr<iBlock> createTremoloBlock(const cConstructInfo& iInfo);

} // namespace Block
