#pragma once
// "cSimpleReverb": a small stereo reverb. A mono sum of the input (times
// 0.015) runs through a pre-delay into two banks of eight damped feedback
// combs, one bank per output channel, each followed by four all-pass
// sections; the two reverb signals are added to the dry input times "Mix".
// A moved "Mix" or "RoomSize" glides (the room size as the combs' feedback),
// frame by frame. A moved "PreDelay" crossfades the combs' feed from the old
// tap of the pre-delay's line to the new one (cGlidingDelayLine): the line
// keeps the input it holds, so the combs are fed the input as it really was
// at the new delay, not a restarted line's silence.
// The right bank's lines are 23 samples (at 44.1 kHz) longer than the left
// bank's, which gives the stereo spread. Silent input is processed until
// the tail has decayed by 120 dB; after that the block passes the silence
// on (gain 0), so what follows it may sleep.
//
// Threads: construction binds the keys on the building thread; prepare sizes
// (allocates) every line; processFilter runs on the audio thread and never
// allocates, locks, traces or reads the model inside its frame loop.
// A one-channel block ("mono") feeds channel 0 alone and adds the mean of
// both banks to it; channel 1 is never touched.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"
#include "BlockSystem/Dsp/GlidingDelayLine.h"
#include "Model/FloatWrap.h"

namespace Block {

class cSimpleReverbBlock : public abcFilter
{
public:
    static constexpr int kCombsPerBank = 8;
    static constexpr int kAllPassesPerBank = 4;

    /// A damped feedback comb: the line's output is low-passed in the
    /// feedback path.
    class cDelayComb : public cFixedDelayLineBase<float>
    {
    public:
        float fFeedback = 0.5f;
        float fDampingState = 0.0f;
        float fDamp1 = 0.5f; ///< weight of the previous damping state
        float fDamp2 = 0.5f; ///< weight of the line output
    };

    /// A Schroeder all-pass section (also the diffuser of the resonator network).
    class cDelayAllPass : public cFixedDelayLineBase<float>
    {
    public:
        float fFeedback = 0.5f;

        /// Stores input + delayed x feedback, advances, returns delayed - input.
        float process(float iInput)
        {
            const float b = *fCursor;
            *fCursor = iInput + b * fFeedback;
            advance();
            return b - iInput;
        }
    };

    explicit cSimpleReverbBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// A timeline jump keeps the tail.
    void reset() override {}
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    bool clearSignal() override;

    /// Comb 0..7 feed the left channel, 8..15 the right.
    const cDelayComb& getComb(int iIndex) const { return fCombs[iIndex]; }
    /// All-pass 0..3 serve the left channel, 4..7 the right.
    const cDelayAllPass& getAllPass(int iIndex) const { return fAllPasses[iIndex]; }
    /// The pre-delay's line: its delay in whole frames is the length L of
    /// a line written before it is read (L - 1 samples late; 1: no delay).
    const cGlidingDelayLine& getPreDelay() const { return fPreDelay; }
    /// Samples a silent input still rings for, from the current lengths and
    /// feedback (INT_MAX for a tail that would not decay).
    int tailSamples() const;
    /// Frames left of the running ring-out; -1 while the input sounds.
    int getTailCount() const { return fTailCount; }

private:
    void updateCoefficients();
    void setFeedback(float iFeedback);
    /// One frame of the pre-delay's output through the combs and the
    /// all-passes.
    void processFrame(float iDelayed, float& oLeft, float& oRight);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fRoomSize;
    Model::cFloatWrap fDampening;
    Model::cFloatWrap fPreDelayTime;
    Model::cFloatWrap fMix;
    cSettingGlide fMixGlide;
    /// The combs' feedback glides with the room size, frame by frame.
    cSettingGlide fFeedbackGlide;
    /// The feedback the glide goes to, as the tail was last counted for.
    float fTailFeedback = -1.0f;
    std::shared_ptr<Model::iStore> fModel;
    cGlidingDelayLine fPreDelay;
    cDelayComb fCombs[2 * kCombsPerBank];
    cDelayAllPass fAllPasses[2 * kAllPassesPerBank];
    int fTailCount = -1;
};

std::shared_ptr<iBlock> createSimpleReverbBlock(const cConstructInfo& iInfo);

} // namespace Block
