#pragma once
// "cPhaser": per channel a chain of up to 104 first-order all-pass stages
// whose common coefficient is swept by an LFO of selectable shape, with
// feedback from the chain's output to its input, mixed with the dry input by
// an equal-power law. The LFO runs free or follows the host's bar position;
// in stereo each channel has its own LFO, offset by a quarter or half cycle.
// Feedback and level can be pushed by "XMod".
//
// Built on the booting thread; prepare and processFilter run on the audio
// thread and never allocate (the stage storage is fixed). A processed batch's
// lazy gain is applied to the samples first (gain 1 afterwards), so the
// feedback loop carries real levels; "Enable" below 0.5 passes the batch
// untouched.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/FloatWrap.h"

namespace Block {

class cPhaserBlock : public abcFilter
{
public:
    static constexpr int kMaxStages = 104;

    explicit cPhaserBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    bool clearSignal() override;

    /// Stages in use per channel; -1 before the first enabled batch.
    int getActiveStages() const { return fActiveStages; }
    const cLfo& getLfo(int iChannel) const { return fChannels[iChannel].fLfo; }

    /// One all-pass stage: previous input and output.
    struct sStage
    {
        float fX1 = 0.0f;
        float fY1 = 0.0f;
    };

private:
    struct sChannel
    {
        cLfo fLfo;
        float fLastP = -1.0f;
        float fA = 0.0f;
        sStage fStages[kMaxStages];
        float fFeedback = 0.0f;
        float fSmoothedP = 0.0f;
    };

    void updateStages();
    void updateShape();
    /// The LFOs' rate; synced, their phases at the batch of iTick.
    void updateRate(tTick iTick);
    void setChannelPhases(float iStartPhase);
    void processSamples(cAudioBatchBuffer& ioBatch, int iChannels);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fStages;
    Model::cFloatWrap fPhase;
    Model::cFloatWrap fFeedbackParam;
    Model::cFloatWrap fXMod2Feedback;
    Model::cFloatWrap fModShape;
    Model::cFloatWrap fModShapeInvert;
    Model::cFloatWrap fModRate;
    Model::cFloatWrap fModDepth;
    Model::cFloatWrap fModStereo;
    Model::cFloatWrap fTempoSyncOn;
    Model::cFloatWrap fLevel;
    Model::cFloatWrap fXMod2Level;
    Model::cFloatWrap fXMod;

    cRampSmoother fLevelSmoother;
    cRampSmoother fFeedbackSmoother;
    cHostTempoSync fTempoSync;
    float fStoredStages = -1.0f;
    float fStoredPhase = -1.0f;
    float fStoredShape = -1.0f;
    float fStoredInvert = -1.0f;
    float fStoredRate = -1.0f;
    float fStoredDepth = -1.0f;
    float fStoredStereo = -1.0f;
    bool fInitialised = false;
    bool fStereo = false;
    int fActiveStages = -1;
    /// The stages the chain last ran with (-1: none yet); kept over a
    /// switch off and on, which sets fActiveStages to -1.
    int fRanStages = -1;
    int fRoundedStages = 1;
    int fShapeIndex = 0;
    float fPhaseBase = 0.01f;
    float fDepthTimesTwo = 1.4f;
    float fDryGain = 1.0f;
    float fWetGain = 0.0f;
    /// The dry and wet gains glide to each batch's values: the level and
    /// feedback ramps move once a batch.
    /// The LFO's depth glides, taken per frame while it moves.
    cSettingGlide fDepthGlide;
    cSettingGlide fDryGlide;
    cSettingGlide fWetGlide;
    /// The smoothed feedback steps once a batch inside the loop, where each
    /// step rings through the stages: it glides on per frame.
    cSettingGlide fFeedbackGlide;
    float fStartPhase = 0.0f;
    int fTailCount = -1;
    sChannel fChannels[2];
    cOnePoleCoeffs fShapeSmoother;
};

std::shared_ptr<iBlock> createPhaserBlock(const cConstructInfo& iInfo);

} // namespace Block
