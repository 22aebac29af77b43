#pragma once
// "cFlutter": the level flutter of a worn tape. Each channel is multiplied by
// the product of a sine LFO dip ("Depth", "Rate", with a fixed level lift), a
// steady wear loss ("WearGain", "WearDepth", optionally panned between the
// channels) and a dropout factor steered by an external signal
// ("DropOutSteerSig" inside "DropOutsMin" .. "DropOutsMax"). Nothing is
// delayed or re-pitched. With a "size" cell in the arguments two
// visualisation histories ("1", "2") receive the applied gains.
//
// Threads: construction binds the keys, builds the feeds and registers the
// "FX_ResetCounter" listener (removed with the block) on the building thread;
// prepare, reset, processFilter and the reset notification run on the audio
// thread, which never allocates, locks or traces here. The lazy batch gain is
// kept: the block's own gains multiply the stored samples.
#include <memory>

#include "BlockSystem/AudioViz/AudioVizFeed.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/SettingGlide.h"
#include "Model/FloatWrap.h"

namespace Block {

class cFlutterBlock : public abcFilter, public Model::iObserver
{
public:
    /// Wear factors never fall below this.
    static constexpr float kWearFloor = 0.031f;

    explicit cFlutterBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// A timeline jump: the limiters jump to their next targets; after a
    /// sleep the next batch's ramps start at its values, as for a block fed
    /// all along; a lead still gliding stands at its target.
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    /// "FX_ResetCounter" changed: both LFOs restart at phase 0.25, without
    /// a lead until "StereoPhase" moves again.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// The steering curve: smoothstep of (v + 0.1) / 1.2, 1 above 1.1.
    static float steer(float iMagnitude);

    const cLfo& getLfo(int iChannel) const { return fLfos[iChannel]; }
    const cAudioVizFeed& getFeed(int iIndex) const { return fFeeds[iIndex]; }

private:
    struct sRamp
    {
        float fNew = 0.0f;
        float fStep = 0.0f; ///< (previous - new) / 64
        float at(int iRemaining) const { return fNew + static_cast<float>(iRemaining) * fStep; }
    };
    /// One batch's ramps and switches for the sample loop.
    struct sFrameRamps
    {
        bool fLfoOn = false;
        float fLift = 1.0f; ///< makes up for the LFO's average dip
        bool fWearOn = false;
        bool fDropoutsOn = false;
        bool fStereoWear = false;
        sRamp fDepth;
        sRamp fWear[2];
        sRamp fSteer;
        sRamp fMax;
        sRamp fMin;
        sRamp fWindow;
        sRamp fPan;
    };

    /// The slews start at their targets, and with iFromNow the next
    /// batch's ramps at its values: no frame heard the ramps since.
    void restartRamps(bool iFromNow);
    /// Sets each channel's wear gain; true when the wear is panned per channel.
    bool updateWear(int iChannels);
    /// A changed "Rate" retunes the LFOs; the first batch run after
    /// prepare starts them (the second at the lead), and a lead that
    /// glided on while the block did not run is taken.
    void updateLfos();
    /// A move of "StereoPhase" starts the lead's glide to its new value;
    /// the lead goes on by the batch whether or not the block runs.
    void followLead();
    /// Slews the dropout window and ramps everything from last batch's values.
    sFrameRamps startRamps(float iDepth, bool iStereoWear);
    /// The sample loop: LFO, wear and dropout gains, and the gain history.
    void renderFrames(cAudioBatchBuffer& ioBatch, int iChannels, sFrameRamps iRamps);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fDepth;
    Model::cFloatWrap fDepthSteer;
    Model::cFloatParam fRate;
    Model::cFloatWrap fStereoPhase;
    Model::cFloatWrap fWearGain;
    Model::cFloatWrap fWearPan;
    Model::cFloatWrap fWearPanEnable;
    Model::cFloatWrap fWearDepth;
    Model::cFloatWrap fDropOutSteer;
    Model::cFloatWrap fDropOutsMax;
    Model::cFloatWrap fDropOutsMin;
    Model::cFloatWrap fDropOutsAmount;

    /// "Depth" and the wear settings glide when moved; a batch's ramps run
    /// to where they stand at its last frame, so a held setting ramps as
    /// before.
    cSettingGlide fDepthGlide;
    cSettingGlide fWearGainGlide;
    cSettingGlide fWearPanGlide;
    cSettingGlide fWearDepthGlide;
    /// The lead of the second LFO over the first, in cycles: half of
    /// "StereoPhase", gliding from where it stands when that moves (not
    /// from half the old value: "FX_ResetCounter" drops the lead). Moved
    /// per frame while it glides (the LFOs run on, the second one set at
    /// the first's phase plus the lead); held, the LFOs run untouched.
    cSettingGlide fLeadGlide;
    /// The "StereoPhase" target the lead last set out for.
    float fLeadFor = 0.0f;
    /// The lead the LFOs stand apart by (0 after "FX_ResetCounter").
    float fAppliedLead = 0.0f;
    /// The next batch run starts the LFOs (the first after prepare).
    bool fStartLfos = true;

    std::shared_ptr<Model::iStore> fModel;
    float fDepthScale = 1.0f;
    float fSamplePeriod = 1.0f / 44100.0f;
    cSlewLimiter fLimiters[3]; ///< steered depth, "DropOutsMin", "DropOutsMax"
    bool fInitialised = false;
    /// The last batch passed its input untouched for "Depth" and
    /// "WearDepth" at 0 while switched on.
    bool fIdleAtZero = false;
    /// After a sleep the next batch's ramps start at its values.
    bool fRampsFromNow = false;
    float fScaledDepth = 0.0f;
    float fPreviousDepth = 0.0f;
    float fPreviousWear[2] = {0.0f, 0.0f};
    float fWear[2] = {1.0f, 1.0f};
    float fPreviousSteer = 0.0f;
    float fPreviousMax = 0.0f;
    float fPreviousMin = -0.1f;
    float fPreviousWindow = 0.0f;
    float fPreviousPan = 0.0f;
    float fLastRate = -1.0f; ///< raw "Rate" last applied; NaN forces a new read
    cLfo fLfos[2];
    cAudioBatchBuffer fViz[2];
    cAudioVizFeed fFeeds[2];
    int32_t fResetId = -1;
};

std::shared_ptr<iBlock> createFlutterBlock(const cConstructInfo& iInfo);

} // namespace Block
