#pragma once
// "cTransientShaperFX": shapes the attack and the sustain of one band with a
// per-sample gain from envelope followers, in a classic or a "Natural"
// algorithm, and delays its output by "Nat_Latency" (the Natural detector
// sees the undelayed input, so the delay is its look-ahead), switched off as
// well, so that "Enable" never moves the output in time. It is a driven
// block: the engine ticks it every batch, so it keeps pulling its input and
// flushing its delay while nobody pulls "out"; it renders each tick once,
// from whichever of tick and process comes first, and goes idle by itself
// after its input fell silent and the delay ran out. Optional histories
// ("wsize") show the detected level and the applied gain to the editor.
// The classic algorithm's attack ramped across its centre fades the gain's
// rule from one side's into the other's (cCentreCrossing), its scale
// following the ramp frame by frame; a hold time moved to or from 0 fades
// the hold's rule into the unheld one's likewise (cRuleFade).
//
// Threads: built on the booting thread (binds the parameters, creates the
// visualisation keys, registers with the drive registry); prepare allocates
// the delay lines; renderTick, process and tick run on the audio thread and
// never allocate, lock, throw or trace. "out" serves one consumer per tick:
// the rendered batch changes places with the consumer's (no copy), so a
// second pull in the same tick gets a silent batch.
// Ownership: the block owns its batch, gain buffer and lines; the model
// keys outlive it.
#include <memory>
#include <vector>

#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"
#include "BlockSystem/SwitchFade.h"
#include "Effects/EffectHelpers.h"
#include "Effects/TransientFollowers.h"
#include "Model/FloatWrap.h"

namespace Block {

class cTransientShaperFXBlock : public abcBlock
{
public:
    explicit cTransientShaperFXBlock(const cConstructInfo& iInfo);
    ~cTransientShaperFXBlock() override;

    void prepare(float iSampleRate) override;
    /// Renders the tick and hands the batch to the caller.
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    /// Renders the tick; wakes "out" when the batch is audible.
    void tick(tTick iTick) override;
    void wake(int, tTick) override {}
    /// Renders the batch of a tick, once per tick.
    void renderTick(tTick iTick);

    int getChannelCount() const { return fChannels; }
    int getDriveId() const { return fDriveId; }
    bool isIdle() const { return fIdle; }
    /// Samples the output is delayed by, enabled or not.
    int getDelayLength() const;
    int getDelayCapacity() const;

private:
    /// renderTick's batch, for a tick not rendered yet.
    void renderBatch(tTick iTick);
    void resetEnvelopes();
    void computeClassic(float iA, float iS);
    void computeNatural(float iA, float iS);
    int latencySamples();
    void setDelayLength(int iLength);
    /// Delays the batch, runs the detector and fills d[]; returns false when
    /// every delayed sample is 0.
    bool delayAndDetect(bool iNatural, bool iNeutral, float& oLevelPeak);
    /// The gains of the batch's frames iBegin to iEnd (excluded); the
    /// attack's scale goes from iScaleFrom (the frame before's) to its
    /// value frame by frame, the last frame's exactly.
    void classicGains(float iScaleFrom, int iBegin, int iEnd);
    void naturalGains(int iBegin, int iEnd);
    /// The gains of the batch, the coefficients following the gliding
    /// attack, sustain and hold time a part of the batch at a time.
    void glidingGains(bool iNatural);
    void applyGains();
    void visualisationIdle();
    void visualisationActive(bool iNeutral, float iLevelPeak);
    void pushVisualisation(float iLevel, float iLogGain);

    // Parameters, in binding order.
    Model::cFloatWrap fEnable;
    Model::cFloatWrap fNatural;
    Model::cFloatWrap fAttack;
    Model::cFloatWrap fEnvTime;
    Model::cFloatWrap fSustain;
    Model::cFloatWrap fAttackTime;
    Model::cFloatWrap fSustainTime;
    Model::cFloatWrap fLatency;
    Model::cFloatWrap fNatF1;
    Model::cFloatWrap fNatF2;
    Model::cFloatWrap fNatF3;
    Model::cFloatWrap fNatD1;
    Model::cFloatWrap fNatSm;
    Model::cFloatWrap fMsPerPoint;
    Model::cFloatWrap fNonSilenceTick;
    cAudioVizHistory fHistoryL;
    cAudioVizHistory fHistoryR;
    int32_t fNumInChannelsId = -1;

    sDrivenArguments fArguments;
    int fChannels = 2;
    int fDriveId = -1;
    tTick fLastTick = -1;
    bool fHandedOut = false;
    float fRate = 44100.0f;
    float fPeriod = 1.0f / 44100.0f;
    cAudioBatchBuffer fBatch;
    float* fGains = nullptr; ///< kBatchFrames floats, 16-byte aligned, owned
    float fDetector[kBatchFrames] = {};
    std::vector<std::unique_ptr<cFixedDelayLineBase<float>>> fLines;
    bool fZeroLatency = false;
    /// The fade of "Enable", and whether this tick's input sounds.
    cSwitchFade fSwitchFade;
    bool fHeardSound = false;

    cOnePoleCoeffs fHighPass;
    float fHighPassX1 = 0.0f;
    float fHighPassY1 = 0.0f;
    cBiquadCoefs fPeaking;
    cBiquadState fPeakingState;
    cSettingGlide fAttackGlide;
    cSettingGlide fSustainGlide;
    cSettingGlide fEnvTimeGlide;
    /// The last tick the block was not idle, and the batches it then idled
    /// for, after which the glides take their values at once.
    tTick fActiveTick = -1;
    int64_t fIdleBatches = 0;
    float fA = 0.5f;
    float fS = 0.5f;
    /// The hold time ("AttackDecayEnvTime") the classic rule uses now.
    float fW = 0.0f;

    // Classic.
    float fClassic[8] = {};
    float fHeld = 1.0f;
    float fAttFast = 0.0f;
    float fAttSlow = 0.0f;
    float fRel = 0.0f;
    float fSusAtt = 0.0f;
    float fSusRelFast = 0.0f;
    float fSusRelSlow = 0.0f;
    float fSign = 1.0f;
    float fAttackScale = 1.0f;
    /// The attack's scale at the last frame shaped, which a glide goes on
    /// from; not known after a clear or a change of algorithm.
    float fLastScale = 1.0f;
    bool fScaleKnown = false;
    /// The side of the attack's centre the classic rule stands on.
    cCentreCrossing fCrossing{cCentreCrossing::eHeld::kGain};
    /// Whether the classic rule holds the attack's gain ("on": a hold time
    /// above 0), and the last hold time above 0, at which the hold relaxes
    /// as it fades out.
    cRuleFade fHoldRule;
    float fLastW = 0.0f;
    // Natural.
    float fE[4] = {};
    float fFollowA = 0.001f;
    float fFollowS = 0.001f;
    float fP1 = 1.0f;
    float fP2 = 1.0f;
    float fF1 = 0.0f;
    float fD1 = 0.0f;
    float fF2 = 0.0f;
    float fAtt = 0.0f;
    float fSus = 0.0f;
    float fSm = 1.0f;
    float fExpA = 0.0f;
    float fExpS = 0.0f;
    cOnePoleCoeffs fGainSmoothing;

    float fLastGain = 1.0f;
    bool fIdle = true;
    int fIdleCountdown = 0;

    // Visualisation.
    float fMsPerPointRead = 0.0f;
    int fSamplesPerPoint = 1;
    int fSamplesLeft = 0;
    float fPeakLevel = 0.0f;
    float fPeakLogGain = 0.0f;
    int fFlushCountdown = 0;
    bool fFlushDone = true;
    int fBatchCounter = 0;
    int fTickDivider = 1;

    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection fSpareOutputRecord;
    cPortConnection* fOutputSlot = &fSpareOutputRecord;
};

std::shared_ptr<iBlock> createTransientShaperFXBlock(const cConstructInfo& iInfo);

} // namespace Block
