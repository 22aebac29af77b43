#pragma once
// "cTransientShaper": raises or lowers the attack and the decay of its input
// with a per-sample gain from four pairs of envelope followers on a
// band-weighted detector signal (the channel sum of a two-channel block).
// "Attack" and "Decay" above their centre boost onsets and tails, below it
// cut them; "AttackDecayEnvTime" holds the attack gain; a compensation gain
// ramped over 40 ms (a batch at a time, frame by frame within it) keeps the
// level steady, and follows a gliding attack or hold time frame by frame. An attack
// glided across its centre fades the gain's rule from one side's into the
// other's (cCentreCrossing), and so does a hold time moved to or from 0
// from the hold's rule into the unheld one's (cRuleFade). "GuiFeedback" shows the largest gain change of
// recent batches while the editor is open.
//
// Built on the booting thread (which allocates the gain array); prepare and
// processFilter run on the audio thread and never allocate, lock or throw.
// A "FX_ResetCounter" change, delivered on the record's first observer
// handle, only raises an atomic request: the audio thread clears its own
// followers at the next batch. The listener belongs to the block and leaves
// with it.
#include <atomic>
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "Effects/TransientFollowers.h"
#include "Model/FloatWrap.h"

namespace Block {

/// A two-segment skew curve through (0, y0), (0.25, y1), (0.5, y2),
/// (0.75, y3) and (1, y4).
float fivePointCurve(float iX, float iY0, float iY1, float iY2, float iY3, float iY4);

class cTransientShaperBlock : public abcFilter, public Model::iObserver
{
public:
    explicit cTransientShaperBlock(const cConstructInfo& iInfo);
    ~cTransientShaperBlock() override;

    void prepare(float iSampleRate) override;
    /// A timeline jump restarts the compensation ramp; after a sleep it
    /// catches up with the batches slept (at the next processed batch).
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    float getCompensationTarget() const { return fCompensationTarget; }

private:
    /// The followers' rates and the compensation's target for an attack,
    /// a decay and a hold time.
    void recompute(float iAttack, float iDecay, float iEnvTime);
    void clearDetector();
    /// Replaces the detector input in fGains (the summed channels) with the
    /// per-sample gains of the frames iBegin to iEnd (excluded), the
    /// compensation going from iFrom (the frame before's) to iTo (the last
    /// frame's) frame by frame; with iHoldGain the held attack ratio keeps
    /// its gain as the compensation moves.
    void followerGains(float iFrom, float iTo, int iBegin, int iEnd, bool iHoldGain);
    /// The compensation of the frames iBegin to iEnd: iFrom to iTo in
    /// equal steps, the last frame's iTo exactly, iTo throughout when both
    /// are the same.
    void compensationGains(float iFrom, float iTo, int iBegin, int iEnd);
    /// followerGains over the batch, the rates following the attack and
    /// decay as they glide a part of the batch at a time; the compensation
    /// follows a gliding attack's, else goes from iFrom to iTo.
    void glidingGains(float iFrom, float iTo);
    /// Keeps the batch's largest log gain and sends it to "GuiFeedback"
    /// every 16 batches while the editor is open.
    void reportPeak();

    Model::cFloatWrap fEnable;
    int32_t fResetCounterId = -1;
    Model::cFloatWrap fAttack;
    Model::cFloatWrap fEnvTime;
    Model::cFloatWrap fDecay;
    cSettingGlide fAttackGlide;
    cSettingGlide fDecayGlide;
    cSettingGlide fEnvTimeGlide;
    /// The attack, decay and hold time the rates were last computed from.
    float fComputedAttack = 0.0f;
    float fComputedDecay = 0.0f;
    float fComputedEnvTime = 0.0f;
    int32_t fGuiFeedbackId = -1;
    Model::cFloatWrap fGuiWindowIsOpen;
    std::shared_ptr<Model::iStore> fModel;
    float fSamplePeriod = 1.0f / 44100.0f;
    bool fResetPending = true;
    std::atomic<bool> fResetRequested{false};
    bool fCoefficientsStale = true;
    cRampSmoother fCompensation;
    /// The compensation of the last frame shaped, which the next batch's
    /// frames go on from; not known after a clear or a gap (taken at once).
    float fLastCompensation = 1.0f;
    bool fCompensationKnown = false;
    float fCompensations[kBatchFrames] = {};
    /// The side of the attack's centre the gain rule stands on.
    cCentreCrossing fCrossing{cCentreCrossing::eHeld::kRatio};
    /// Whether the attack's gain is held ("on": a hold time above 0), and
    /// the last hold time above 0, at which the hold relaxes as it fades
    /// out.
    cRuleFade fHoldRule;
    float fLastEnvTime = 0.0f;
    /// Batches the block slept through, which the compensation catches up.
    int64_t fSleptBatches = 0;
    float fHold = 1.0f;
    float fLastGui = 0.5f;
    float fLogPeak = 0.0f;
    int fBatchCounter = 0;
    float fAttackA = 0.0f;
    float fAttackB = 0.0f;
    float fRelease = 0.0f;
    float fRise = 0.0f;
    float fFall1 = 0.0f;
    float fFall2 = 0.0f;
    float fSign = 1.0f;
    float fCompensationTarget = 1.0f;
    float fFollowers[8] = {};
    cOnePoleCoeffs fHighPass;
    float fHighPassX1 = 0.0f;
    float fHighPassY1 = 0.0f;
    cBiquadCoefs fPeaking;
    cBiquadState fPeakingState;
    float* fGains = nullptr; ///< kBatchFrames floats, 16-byte aligned, owned
};

std::shared_ptr<iBlock> createTransientShaperBlock(const cConstructInfo& iInfo);

} // namespace Block
