#pragma once
// "cNoiseFX": replaces its input with recorded noise whose loudness follows
// the input. An envelope follower (after a high-pass pre-filter) turns the
// input into a per-frame gain for the noise; the noise comes from the noise
// stacks (kit piece 990101) through a looping sample stream player that
// starts at a random 64-frame position, coloured by a tilt shelf ("Tone") and
// scaled by a smoothed level. It can publish a peak history of its input.
// "Enable" switched during sound fades between the input and the noise
// (Block::cSwitchFade).
//
// A driven block: the engine ticks it once per batch, so follower and player
// run whether or not anything pulls it; a pull copies the batch already made.
// It therefore needs a construct record with a drive registry (the editor's
// graph building passes one); without one it refuses to be made.
//
// Arguments: "ch",n (port channels, default 2; "in": "NumInChannels" at
// every prepare), "wsize",n (peak history size; above 0 enables it, at most
// kMaxNoiseHistory), "types",n (default 7), "driverprio",p (drive id
// 1000 x (p + 80) + count).
//
// Threads: made and destroyed on the message thread (it leaves the drive
// registry first, which waits out a tick in progress); prepare, tick,
// process and the model deliveries run on the audio thread, where nothing
// allocates, locks or throws.
#include <cstdint>

#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "BlockSystem/SwitchFade.h"
#include "Model/FloatWrap.h"
#include "Samplers/NoiseStackChoice.h"
#include "Samplers/SamplePlayer.h"
#include "Samplers/SamplerBlock.h"

namespace Block {

/// Most points of the peak history ("wsize" beyond it is capped: each point
/// is a model key).
constexpr int kMaxNoiseHistory = 4096;

class cNoiseFXBlock : public abcBlock, public Model::iObserver
{
public:
    explicit cNoiseFXBlock(const cConstructInfo& iInfo);
    ~cNoiseFXBlock() override;

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick iTick) override;
    void wake(int, tTick) override {}
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// One batch of the tick, once per tick.
    void run(tTick iTick);

    // For tests.
    int getChannelCount() const { return fChannels; }
    int getDriveId() const { return fDriveId; }
    const cAudioBatchBuffer& getOwnBatch() const { return fOwn; }
    cNoiseStackChoice& getChoice() { return fChoice; }
    const cAESamplePlayer& getPlayer() const { return fPlayer; }
    float getLevelTarget() const { return fLevelTarget; }
    float getToneGain() const { return fToneGain; }
    bool isToneActive() const { return fToneActive; }
    const cPreciseBiquadCoefs& getToneCoefs() const { return fToneCoefs; }
    int getNonSilenceInterval() const { return fNonSilenceInterval; }
    int getHistoryInterval() const { return fHistoryInterval; }
    const float* getFollowerGains() const { return fGains; }
    bool hasFollowerGains() const { return fGainsMade; }

private:
    void bindKeys(const sSamplerArguments& iArguments);
    /// Puts the noise that follows the input in its place.
    void replaceInput();
    void updateTone();
    void followInput();
    void renderNoise();
    /// Whether the shelf stands flat at the centre, its gain ramp done and
    /// its memory settled: it then passes the noise untouched.
    bool toneIsFlat() const;
    void applyTone();
    void pushHistory();
    void takePeak();

    sSamplerArguments fArguments;
    Model::cFloatWrap fEnable;
    Model::cFloatWrap fNoiseType;
    Model::cFloatParam fNoiseLevel;
    Model::cFloatWrap fGateLevel;
    Model::cFloatWrap fDecayTime;
    Model::cFloatWrap fRandomSeek;
    Model::cFloatWrap fTone;
    Model::cFloatParam fFollow;
    Model::cFloatParam fFollowThreshold;
    Model::cFloatParam fFollowGainComp;
    Model::cFloatParam fFollowAttack;
    Model::cFloatParam fFollowDecay0;
    Model::cFloatParam fFollowDecay1;
    Model::cFloatParam fFollowDecayCurve;
    Model::cFloatParam fPreFilterFrequency;
    Model::cFloatWrap fPeakMsPerPoint;
    Model::cFloatWrap fNonSilenceTick;
    int32_t fHostIsPlayingId = -1;
    int32_t fResetId = -1;
    int32_t fNumInChannelsId = -1;

    cRampSmoother fRamp;
    float fLevelTarget = 0.0f;
    bool fLevelKnown = false;
    float fCachedLevel = 0.0f;
    bool fReseek = true;

    cSlewLimiter fToneSlew;
    float fToneLast = -1.0f;
    // The tone shelf and the follower's high pass in double precision: the
    // shelf at 800 Hz and the high pass down to 80 Hz lie at 4e-3 and 4e-4
    // of a 192 kHz rate, where single precision bends their responses.
    cPreciseBiquadCoefs fToneCoefs;
    cPreciseBiquadState fToneStates[kMaxSamplerChannels];
    float fToneGain = 1.0f;
    float fPreviousToneGain = 1.0f;
    bool fToneActive = false;

    cPreciseBiquadCoefs fPreCoefs;
    cPreciseBiquadState fPreState;
    float fEnv1 = 0.0f;
    float fEnv2 = 0.0f;
    alignas(16) float fGains[kBatchFrames] = {};
    bool fGainsMade = false;

    float fSampleRate = 44100.0f;
    int fChannels = 2;
    cAudioBatchBuffer fOwn;
    /// The switch's fade, and the input while it fades.
    cSwitchFade fSwitchFade;
    cAudioBatchBuffer fInput;
    tTick fLastTick = -1;
    bool fRunning = false;
    int fDriveId = -1;

    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection* fOutputSlot = nullptr;

    bool fHistoryOn = false;
    cAudioVizHistory fHistory;
    float fPeak = 0.0f;
    int fHistoryInterval = 1;
    int fHistoryCountdown = 1;
    float fPeakMsUsed = 0.0f;
    int fBatchCounter = 0;
    int fNonSilenceInterval = 1;

    // The player follows the stacks, so it drops its source while they live.
    cNoiseStackChoice fChoice;
    cAESamplePlayer fPlayer;
};

std::shared_ptr<iBlock> createNoiseFXBlock(const cConstructInfo& iInfo);

} // namespace Block
