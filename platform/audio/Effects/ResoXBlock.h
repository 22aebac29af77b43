#pragma once
// "cResoX": a resonator network. Twelve feedback resonators per channel,
// tuned to MIDI notes 23 to 34, are fed from a modulated pre-delay and
// optionally followed by four all-pass diffusers, so the block is either a
// sympathetic-resonance effect or a small metallic reverb ("ReverbMode").
// Each line recirculates through a blend of a high-pass ("Dampen", Hz) and a
// low-pass ("Soften", Hz). With "StereoMode" and "ReverbMode" both 1 the
// channels are detuned apart by "StereoDetune" semitones and their diffusers
// differ by 23 samples (at 44.1 kHz). A line whose length a moved detune or
// mode changes keeps its ring and crossfades its read to the new length over
// a setting glide (cGlidingDelayLine): restarted empty, it cut the ring in
// one frame. One level meter per line and channel ("R00_0" .. "R11_1", every
// eighth batch) is published for the editor, whose ids stand in
// "FeedBackIds_1" and "FeedBackIds_2".
//
// Built on the booting thread; prepare sizes every line and ring (allocates);
// processFilter runs on the audio thread and never allocates, locks or
// throws. "FX_ResetCounter" is heard on the record's first observer handle;
// the listener only raises an atomic request that the next batch serves
// (restart the wobble, clear the loop filters); the registration belongs to
// the block and leaves with it. A processed batch gets its lazy gain applied
// first; turning "Enable" off passes batches untouched and empties the lines
// (once a switch during sound has faded). "Level" glides when moved (its
// dry and wet gains per frame); one that reaches 0 empties the lines too,
// once its glide has ended there.
#include <atomic>
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/Dsp/FixedDelayLine.h"
#include "BlockSystem/Dsp/GlidingDelayLine.h"
#include "BlockSystem/SettingGlide.h"
#include "Effects/ResonatorSupport.h"
#include "Effects/SimpleReverbBlock.h"
#include "Model/FloatWrap.h"

namespace Block {

class alignas(16) cResoXBlock : public abcFilter, public Model::iObserver
{
public:
    static constexpr int kLines = 12;
    static constexpr int kAllPasses = 4;
    /// The wet share at the largest level, 1.
    static constexpr float kMostWet = 0.2f;
    /// The diffuser section is the simple reverb's.
    using cDelayAllPass = cSimpleReverbBlock::cDelayAllPass;

    explicit cResoXBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// A timeline jump: the pre-delay glide and the wobble amount jump to
    /// their targets.
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    bool clearSignal() override;
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// A line's ring; its delay in whole frames is the line's length.
    const cGlidingDelayLine& getLine(int iChannel, int iLine) const { return fChannels[iChannel].fLines[iLine]; }
    float getLineDelay(int iChannel, int iLine) const { return fChannels[iChannel].fDelay[iLine]; }
    float getLineFeedback(int iChannel, int iLine) const { return fChannels[iChannel].fFeedback[iLine]; }
    const cDelayAllPass& getAllPass(int iChannel, int iIndex) const { return fChannels[iChannel].fAllPasses[iIndex]; }
    /// The pre-delay in samples reached at the end of the last batch.
    float getPreDelay() const { return fPreviousPreDelay; }
    float getWobbleDepth() const { return fPreviousWobbleDepth; }
    float getWobblePhase() const { return fWobble.fPhase; }
    float getDryGain() const { return fGains.fDry; }
    float getWetGain() const { return fGains.fWet; }
    float getMeter(int iChannel, int iLine) const { return fMeters[iChannel][iLine]; }
    const cPow2RingBuffer& getRing(int iIndex) const { return fRings[iIndex]; }
    /// Samples of the wobble's full swing: 1 + 2 x int(0.01 x rate).
    int getWobbleRange() const { return fWobbleRange; }

private:
    /// One batch's settings for the sample loop, fixed before it starts.
    struct sFrameSettings
    {
        float fWobbleAmount = 0.0f; ///< smoothed "PreWobbleNoiseAmount" / 16384
        bool fMeters = false;
        int fProcessing = 1; ///< channels run through the lines
        bool fDiffuse = false;
        float fInputGain = 1.0f;
        bool fDualMono = false;
        float fDepthStart = 0.0f; ///< wobble depth ramp, samples
        float fDepthStep = 0.0f;
        float fPreDelayTarget = 0.0f; ///< pre-delay ramp, samples
        float fPreDelayStep = 0.0f;
        /// "Level" glides in this batch: the gains of fLevelGains, per frame.
        bool fLevelGlides = false;
    };
    /// The dry and wet gains of a level.
    struct sMix
    {
        float fDry = 1.0f;
        float fWet = 0.0f;
    };
    /// The level curve into the equal-power crossfade; x of the curve 0
    /// (level 0) gives dry 1, wet 0.
    static sMix mixOfLevel(float iLevel);

    /// A changed detune, stereo or reverb mode retunes the lines; a changed
    /// "Decay" resets their feedbacks.
    void updateTuning(int iBlockChannels);
    /// Smooths the wobble amount, moves the filters and gains to this batch,
    /// and fixes the batch's ramps and switches.
    sFrameSettings startFrames(int iBlockChannels);
    /// The sample loop: pre-delay ring, wobble, lines, all-passes, mix.
    /// Returns the largest magnitude the network put out before the mix.
    float renderFrames(cAudioBatchBuffer& ioBatch, int iBlockChannels, sFrameSettings iFrame);
    /// The frames from the pre-delay ring through the longest line and the
    /// diffusers: what the network holds comes out within them.
    int longestPath() const;
    struct sChannel
    {
        /// Read before written: a delay of the line's length.
        cGlidingDelayLine fLines[kLines];
        float fDelay[kLines] = {};
        float fFeedback[kLines] = {};
        float fHighPassX1[kLines] = {};
        float fHighPassY1[kLines] = {};
        float fLowPassY1[kLines] = {};
        cDelayAllPass fAllPasses[kAllPasses];
    };

    void clearNetwork();
    /// Takes a held level's gains (and empties the network at level 0), or
    /// marks a gliding one to be taken again once it holds. False when the
    /// level holds at 0: the block then does not run.
    bool updateLevel();
    void clearFilterStates();
    void restartWobble();
    /// Sets the lines' and diffusers' lengths for the detune and modes. A
    /// line keeps what it holds and glides to a new length: one restarted
    /// empty cut the ring (a detune moved with the channels spread 2.4
    /// times the output's own step at 192 kHz). With iKeep a diffuser whose
    /// length stays keeps what it holds.
    void retune(bool iKeep);
    void updateFilters(bool iForce);
    float preDelayTarget();
    /// One frame's pre-delay read of a ring with four-point Catmull-Rom.
    float readRing(cPow2RingBuffer& ioRing, int32_t iIndex, float iDelay) const;
    /// Sum of one channel's twelve lines for the input u.
    float runLines(sChannel& ioChannel, int iChannel, float iInput, bool iMeters);
    void fallMeters();
    void updateMeters(float iLevel, int iProcessingChannels);
    void writeMeters(int iProcessingChannels, bool iFloor);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fDecay;
    Model::cFloatParam fDampen;
    Model::cFloatParam fSoften;
    Model::cFloatWrap fLevel;
    cSettingGlide fLevelGlide;
    /// The held level fGains were set for; negative while none is (before
    /// the first batch, during a glide).
    float fLastLevel = -1.0f;
    /// While "Level" glides: the batch's gains, one per frame.
    sMix fLevelGains[kBatchFrames];
    /// The frame of the fade-in of the network's input after level 0
    /// emptied it (over a glide's frames); negative when none runs.
    int fInputFadeFrame = -1;
    Model::cFloatWrap fStereoDetune;
    Model::cFloatWrap fStereoMode;
    Model::cFloatWrap fDualMono;
    Model::cFloatWrap fEnableFeedBacks;
    /// The network was emptied since the block last ran switched on.
    bool fNetworkEmptied = false;
    Model::cFloatWrap fDoAllPass;
    Model::cFloatWrap fReverbMode;
    Model::cFloatParam fPreDelay;
    Model::cFloatWrap fPreWobbleNoise;
    Model::cFloatWrap fPreWobbleNoiseAmount;
    int32_t fMeterIds[2][kLines] = {};
    float fMeterFall = 0.0f;
    std::shared_ptr<Model::iStore> fModel;
    cPow2RingBuffer fRings[2];
    int32_t fRingIndex = 0;
    int fWobbleRange = 1;
    int fRingLength = 1;
    cSlewLimiter fWobbleAmount;
    cLfo fWobble;
    float fPreviousWobbleDepth = 0.0f;
    float fLastDecay = -1.0f;
    bool fRetune = true;
    cGainRamp fGains;
    int fSilenceCountdown = -1;
    cQuietLoops fQuietLoops;
    float fLastDampen = -1.0f;
    float fLastSoften = -1.0f;
    cOnePoleCoeffs fDampenCoeffs;
    cOnePoleCoeffs fSoftenCoeffs;
    float fEnergies[2][kLines] = {};
    float fMeters[2][kLines] = {};
    int fMeterCounter = 0;
    sChannel fChannels[2];
    float fPreviousPreDelay = 1.0f;
    float fPreDelayState = 0.0f;
    cOnePoleCoeffs fPreDelayCoeffs;
    int32_t fResetCounterId = -1;
    std::atomic<bool> fResetRequest{false};
};

std::shared_ptr<iBlock> createResoXBlock(const cConstructInfo& iInfo);

} // namespace Block
