#pragma once
// "cDelay": a feedback echo with swing, ping-pong weighting, tempo sync and
// damping filters in the feedback paths. The output is the echo signal only
// (no dry). Each channel runs two interleaved chains: a straight one that
// repeats every two periods and a swing one that starts after a fraction of
// two periods set by "Swing" and then also repeats every two periods;
// "PingPong" weights the two chains differently in the two channels. A
// change of "FX_ResetCounter" clears the lines at the next enabled batch.
// A moved "Time" or "Swing" keeps the lines' past and crossfades each read
// to its new delay over 10 ms (cGlidingDelayLine), so the new echo is the
// sound as it was, never a restart.
//
// Built on the booting thread; prepare sizes the lines (4 s of period, the
// only allocation); processFilter runs on the audio thread and never
// allocates. A processed batch's lazy gain is applied to the samples first
// (gain 1 afterwards), so the lines hold real levels; "Enable" below 0.5
// passes the batch untouched. "Level" is kept to at most 1, so echoes never
// grow. The block's "FX_ResetCounter" listener belongs to the block's
// listener set and goes with the block.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/GlidingDelayLine.h"
#include "Effects/EffectHelpers.h"
#include "Model/FloatWrap.h"

namespace Block {

class cDelayBlock : public abcFilter, public Model::iObserver
{
public:
    explicit cDelayBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    bool clearSignal() override;
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// A cut a moving position turned off during sound (the low cut at
    /// position 0, the high cut at 1): 20 Hz or 20 kHz is no cut, and
    /// their stages' phase against their input stepped the echoes (by 0.3
    /// at 44.1 kHz). Such a cut runs on and fades from its output to its
    /// input over a setting glide; turned on again meanwhile, it fades back
    /// from where it stands. Not fading, a cut is on or off as its position
    /// says, as it always was.
    struct sCutFade
    {
        cSettingGlide fGlide;
        float fShare = 1.0f;
        bool fFading = false;

        /// After an update of the cuts: the cut was on, and is on now.
        void follow(bool iWasOn, bool iIsOn, bool& ioStarts);
        /// The share of the coming frame.
        void next();
        /// After the frame: a fade that arrived ends.
        void settle();
    };

    /// The echo period in seconds last applied (-1 before).
    float getPeriod() const { return fStoredTime; }
    float getFeedback() const { return fFeedback; }
    int getTailCount() const { return fTailCount; }

private:
    struct sOnePoleHighPass
    {
        float fX1 = 0.0f;
        float fY1 = 0.0f;
    };
    struct sChannel
    {
        cGlidingDelayLine fStraightLine;
        float fStraightLowPass[2] = {};
        sOnePoleHighPass fStraightHighPass[2];
        float fStraightWeight = 0.5f;
        cGlidingDelayLine fSwingLine;
        cGlidingDelayLine fSwingEchoLine;
        float fFirstSwingLowPass = 0.0f;
        float fSwingLowPass[2] = {};
        sOnePoleHighPass fFirstSwingHighPass;
        sOnePoleHighPass fSwingHighPass[2];
        float fSwingWeight = 0.5f;
        /// The swing path's input gain, left out of its line and cuts (its
        /// weight cancels it); the ring-out watch weighs its echoes by it.
        float fSwingInputGain = 1.0f;
        /// The smallest swing echo kept: as small, weighed by the gain, as
        /// the straight line's.
        float fSwingTinyEcho = 1e-9f;
    };

    /// No echo above the ring-out level was written for longer than the
    /// lines' longest delay: the tail has rung out.
    bool linesAreQuiet() const;
    /// The frames past a line's longest read a tail is still watched for
    /// (0.1 s, well beyond a crossfade).
    int32_t lengthFadeFrames() const;
    float periodSeconds();
    void updateLines();
    /// The feedback and the weights of a "Level", a "PingPong" and a
    /// "Swing" value (the straight echoes' weight follows the swing's
    /// share of the period).
    void updateGains(float iLevel, float iPingPong, float iSwing);
    /// A level, ping-pong or cut that glides in the batch.
    bool gainsOrCutsMove() const;
    /// The batch's frames through the lines; with tWatchEchoes the loudest
    /// echo written is kept in fLoudestEcho.
    template <bool tWatchEchoes>
    void processFrames(cAudioBatchBuffer& ioBatch);
    template <bool tWatchEchoes>
    float processSample(sChannel& ioChannel, float iInput);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fTime;
    Model::cFloatWrap fLevel;
    Model::cFloatWrap fSwing;
    Model::cFloatWrap fPingPong;
    Model::cFloatWrap fTempoSyncOn;
    Model::cFloatWrap fFilterHi;
    Model::cFloatWrap fFilterLo;
    Model::cFloatWrap fMidiPlayerTempo;
    Model::cFloatWrap fUseHostTempo;
    Model::cFloatWrap fHostTempo; ///< bound only when the key exists
    cSettingGlide fLevelGlide;
    cSettingGlide fPingPongGlide;
    cSettingGlide fFilterHiGlide;
    cSettingGlide fFilterLoGlide;
    /// The swing's share of the weights glides; its reads crossfade on
    /// their own (cGlidingDelayLine).
    cSettingGlide fSwingGlide;
    int fResetCounterId = -1;

    float fStoredTime = -1.0f;
    float fStoredLevel = -1.0f;
    float fStoredSwing = -1.0f;
    float fStoredPingPong = -1.0f;
    bool fInitialised = false;
    float fSwingFraction = 0.0f;
    /// The swing fraction the weights were last computed with.
    float fGainSwingFraction = -1.0f;
    cCutFilters fCuts;
    sCutFade fLowFade;
    sCutFade fHighFade;
    int fTailCount = -1;
    /// The loudest echo written into the lines in the batch, and the frames
    /// of ring-out since one above the ring-out level: watched only in a
    /// ring-out, elsewhere 0 frames (not known quiet).
    float fLoudestEcho = 0.0f;
    int fQuietFrames = 0;
    float fFeedback = 0.0f;
    sChannel fChannels[2];
};

std::shared_ptr<iBlock> createDelayBlock(const cConstructInfo& iInfo);

} // namespace Block
