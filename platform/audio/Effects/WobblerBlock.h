#pragma once
// "cWobbler": bends the pitch of its input by reading it from a short delay
// line (up to 40 ms) whose length two sine LFOs per channel sweep (a slow one,
// "Rate"/"Depth", and a fast one, "Rate2"/"Depth2") together with an external
// noise signal ("LfoNoise" x "LfoNoiseScaler"), then mixes the delayed signal
// with the dry input ("Mix", lifted by up to 3 dB when modulated). "Enable"
// below 0.5 passes the batch untouched (a switch during sound fades, as every
// block's: Block::abcFilter::fadeSwitch). With a "size" cell in the
// arguments two visualisation histories ("1", "2") receive the per-channel
// modulation signal.
//
// Threads: construction binds the keys, builds the feeds and registers the
// "FX_ResetCounter" listener (removed with the block) on the building thread;
// prepare sizes the rings (allocates); reset, processFilter and the reset
// notification run on the audio thread, which never allocates, locks or
// traces here. A processed batch has its lazy gain applied first, so the
// delay rings hold real levels.
#include <memory>

#include "BlockSystem/AudioViz/AudioVizFeed.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/FloatWrap.h"

namespace Block {

class cWobblerBlock : public abcFilter, public Model::iObserver
{
public:
    explicit cWobblerBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// A timeline jump (once initialised): the limiters jump to their next
    /// targets.
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    /// "FX_ResetCounter" changed: clears both rings and restarts the LFOs.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// 2 x int(fs x 0.02) + 1 samples.
    int getDelaySpan() const { return fDelaySpan; }
    int getRingSize(int iChannel) const { return fRings[iChannel].getSize(); }
    const cPow2RingBuffer& getRing(int iChannel) const { return fRings[iChannel]; }
    const cLfo& getLfo(int iIndex) const { return fLfos[iIndex]; }
    float getDelay(int iChannel) const { return fDelayState[iChannel]; }
    const cAudioVizFeed& getFeed(int iIndex) const { return fFeeds[iIndex]; }

private:
    /// One batch's per-frame ramps, from last batch's values to this one's.
    struct sBatchRamps
    {
        float fDepth = 0.0f;  ///< slewed "Depth", 0..1
        float fDepth2 = 0.0f; ///< slewed "Depth2", 0..1
        float fMaxDepth = 0.0f;
        float fNoise = 0.0f;
        float fNoiseStep = 0.0f;
        float fOffset = 0.0f;
        float fOffsetStep = 0.0f;
        float fMix = 0.0f;
        float fMixStep = 0.0f;
        float fOutputGain = 1.0f;
        float fGainStep = 0.0f;
        float fModulatedDelay = 0.0f;
        bool fNoiseOn = false;
    };

    /// Silent input plays the delay's tail once, then stops the batch (false);
    /// sound gets its lazy gain applied and restarts after silence.
    bool takeInput(cAudioBatchBuffer& ioBatch, bool iActive);
    /// A changed "Rate"/"Rate2" retunes its pair of LFOs.
    void updateRates();
    /// The right slow LFO follows the slewed "StereoPhase".
    void updateStereoPhase();
    /// Advances the noise fade one batch and slews "Mix" and the wet gate.
    sBatchRamps computeRamps(float iDepth, float iDepth2, float iNoiseScale, bool iActive);
    /// The sample loop: LFOs, delay smoothing, ring write and read, mix. The
    /// ramps come by value so the loop keeps them in registers.
    void renderFrames(cAudioBatchBuffer& ioBatch, int iChannels, sBatchRamps iRamps);
    void resetLfos();
    void startNoiseFade(bool iActive);
    /// The ring read at a fractional delay (cubic from one sample on, linear
    /// below it).
    float readDelayed(int iChannel, float iDelay) const;

    Model::cFloatWrap fEnable;
    Model::cFloatParam fDepth;
    Model::cFloatParam fDepth2;
    Model::cFloatParam fRate;
    Model::cFloatParam fRate2;
    Model::cFloatWrap fLfoNoise;
    Model::cFloatWrap fLfoNoiseScaler;
    Model::cFloatWrap fStereoPhase;
    Model::cFloatWrap fMix;

    std::shared_ptr<Model::iStore> fModel;
    bool fInitialised = false;
    float fAppliedStereoPhase = 0.0f;
    float fPreviousNoise = 0.0f;
    bool fPreviousActive = false;
    int fTailCount = -1;
    float fPreviousOffset = 0.0f;
    int fDelaySpan = 1;
    float fSamplePeriod = 1.0f / 44100.0f;
    cPow2RingBuffer fRings[2];
    int32_t fWriteIndex[2] = {0, 0};
    cLfo fLfos[4]; ///< 0 left slow, 1 right slow, 2 left fast, 3 right fast
    float fDelayState[2] = {0.0f, 0.0f};
    cOnePoleCoeffs fDelaySmoothing;
    cSlewLimiter fLimiters[6]; ///< Depth, Depth2, StereoPhase, LfoNoiseScaler, Mix, wet gate
    cAudioBatchBuffer fViz[2];
    cAudioVizFeed fFeeds[2];
    int fNoiseFade = 0;
    int fHalfSecondBatches = 1;
    bool fInputWasSilent = false;
    /// The tail ran out and nothing sounded since: the next sound's mix and
    /// gain start at their values, not at those of the sound before.
    bool fRampsFromNow = false;
    int32_t fResetId = -1;
    float fCompensationDb = 3.0f;
    float fPreviousMix = 0.0f;
    float fPreviousOutputGain = 0.0f;
    float fLastRate = -1.0f;  ///< raw "Rate" last applied; NaN forces a new read
    float fLastRate2 = -1.0f; ///< raw "Rate2" last applied
};

std::shared_ptr<iBlock> createWobblerBlock(const cConstructInfo& iInfo);

} // namespace Block
