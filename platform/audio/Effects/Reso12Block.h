#pragma once
// "cReso12": sympathetic resonance. Twelve tuned delay-line resonators per
// channel, one per semitone of an octave, are fed by the input and summed
// into a wet signal crossfaded with the dry one. "Transpose" and the
// instance-wide fine tuning "Tuning_Master" set the pitches; the block runs
// when "Enable" and the model key "HiddenEnable" are both on, switching in
// and out with timed fades (and a tail that empties the lines), and stops
// working on silent input once its resonators have died away.
//
// Built on the booting thread; prepare (which sizes the lines) and
// processFilter run on the audio thread, and processFilter never allocates,
// locks or throws. objectChanged ("Tuning_Master") runs where the record's
// first observer handle delivers and only raises an atomic retune flag; its
// registration belongs to the block and leaves with it. A processed batch
// gets its lazy gain applied first, so the loops hold real levels.
#include <atomic>
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Effects/ResonatorSupport.h"
#include "Model/FloatWrap.h"

namespace Block {

class cReso12Block : public abcFilter, public Model::iObserver
{
public:
    static constexpr int kResonators = 12;
    /// The wet share at the largest level: sin(pi / 4) 0.33 in floats.
    static constexpr float kMostWet = 0.23334524f;

    explicit cReso12Block(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// After a sleep: the fades step on for the batches slept.
    void reset() override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    bool clearSignal() override;
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// Semitone offset of a "Transpose" position (-11 at 0, 0 at 0.5, 12 at 1).
    static int semitonesOfTranspose(float iTranspose);

    const cResonator& getResonator(int iChannel, int iIndex) const { return fChannels[iChannel].fResonators[iIndex]; }
    float getFade() const { return fFade; }
    bool isActive() const { return fActive; }
    float getDryGain() const { return fGains.fDry; }
    float getWetGain() const { return fGains.fWet; }
    int getFadeInBatches() const { return fFadeInLength; }
    int getFadeOutBatches() const { return fFadeOutLength; }

private:
    struct sChannel
    {
        cResonator fResonators[kResonators];
        float fSoftenY1 = 0.0f;
    };

    /// One step of the activation machine; false when the block is off and
    /// not asked to run.
    bool stepActivation(bool iRequest);
    /// No fade or tail runs, and the block is on exactly when asked to be.
    bool restsAt(bool iRequest) const;
    /// The batches of the tail that empties the lines after a fade out.
    int tailBatches() const;
    /// The frames of the longest line.
    int longestLoop() const;
    void retune(int iChannels);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fDecay;
    Model::cFloatWrap fDampen;
    Model::cFloatWrap fSoften;
    Model::cFloatWrap fTranspose;
    Model::cFloatWrap fLevel;
    int32_t fHiddenEnableId = -1;
    int32_t fTuningId = -1;
    std::shared_ptr<Model::iStore> fModel;
    int fFadeInLength = 1;
    int fFadeOutLength = 1;
    float fLastDecay = -1.0f;
    float fLastTranspose = -1.0f;
    float fLastGainSource = -1.0f;
    std::atomic<bool> fRetune{true};
    bool fActive = false;
    cGainRamp fGains;
    int fSilenceCountdown = -1;
    cQuietLoops fQuietLoops;
    int fFadeDirection = 0;
    int fFadeCounter = 0;
    int fTailCountdown = 0;
    float fFade = 0.0f;
    cLoopFilters fFilters;
    sChannel fChannels[2];
};

std::shared_ptr<iBlock> createReso12Block(const cConstructInfo& iInfo);

} // namespace Block
