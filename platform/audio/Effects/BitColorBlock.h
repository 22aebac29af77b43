#pragma once
// "cBitColor": sample-rate and bit-depth colouring inside a band. The input
// is band-limited by a one-pole high-pass ("FilterLo") and low-pass
// ("FilterHi"), written into a 32-slot hold ring at 32 x "DegradeSR" writes
// per second (swept by a sine LFO), fed back into the ring ("Feedback"), read
// with a cross-fade ("AliasSmoothing"), quantised to "BitDepth" bits with a
// rounding offset ("RoundError"), slew-limited ("AA2"), low-passed ("AA3")
// and mixed with the dry signal ("Mix", "Focus"; "Focus" 0 selects two-pole
// filters and widens the band with the amount of colouring).
// "FilterLo" and "FilterHi" glide; while they move the band filters' corners
// follow them a part of a batch at a time: taken per batch, a corner stepped
// what the band takes out of the dry signal (3 times the output's own step).
// With focus zero the band's gain moves with the gliding edges frame by
// frame, and smooths only what moves it otherwise (focus, push, a reset).
//
// Threads: construction binds keys and registers the "FX_ResetCounter"
// listener (removed with the block) on the building thread; prepare,
// processFilter and the reset notification run on the audio thread, which
// never allocates, locks or traces here. A disabled block leaves the batch,
// gain included, and every state untouched; so does a silent batch once the
// filters, the hold ring and its feedback have rung out. A processed batch
// has its lazy gain applied first, so the quantiser sees real levels.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Effects/EffectHelpers.h"
#include "Model/FloatWrap.h"

namespace Block {

class cBitColorBlock : public abcFilter, public Model::iObserver
{
public:
    static constexpr int kRingSize = 32;
    static constexpr int kMaxWritesPerSample = 8;

    explicit cBitColorBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// A timeline jump keeps the colour running; after a sleep the smoothers
    /// catch up with the batches slept (at the next processed batch).
    void reset() override { fSleptBatches = sleptBatches(); }
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    bool clearSignal() override;
    /// "FX_ResetCounter" changed: clears the rings, filters and smoothers.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// Ring writes per sample of the last batch (at most 8).
    float getHoldIncrement() const { return fHoldIncrement; }
    /// Rounding offset of the last batch: 0.5 - 0.499 x mapped "RoundError".
    float getRoundingOffset() const { return fOffset; }
    /// Band gain target W of the last batch.
    float getBandGainTarget() const { return fBandGainTarget; }
    const cOnePoleCoeffs& getLowPass() const { return fLowPass; }
    const cOnePoleCoeffs& getHighPass() const { return fHighPass; }

    /// Quantises one value to the grid 1 / iScale with the rounding offset,
    /// truncating toward zero; the product saturates at the int range.
    static float quantise(float iValue, float iScale, float iOffset);

private:
    struct sChannel
    {
        float fHp1X = 0.0f, fHp1Y = 0.0f, fHp2X = 0.0f, fHp2Y = 0.0f;
        float fLp1 = 0.0f, fLp2 = 0.0f;
        float fHoldPhase = 0.0f;
        int fRingIndex = 0;
        float fRing[kRingSize] = {};
        float fSlew = 0.0f;
        float fOutput = 0.0f;
    };

    void resetState();
    /// Smooths "DegradeSR" and sweeps the hold rate with the mod LFO; returns
    /// the smoothed rate in Hz.
    float updateHoldRate(float iFs);
    /// Smooths "BitDepth" and sets the quantiser's scales; returns the bits.
    float updateBitDepth();
    /// "Focus" pushes the band filters open as rate and bits rise; a changed
    /// edge retunes its filter; true when an edge glides in the batch (the
    /// parts' coefficients then hold the filters). iLastEdgeGain: the band
    /// gain the edges set at the previous batch's end (below 0: unknown).
    bool updateBandFilters(float iFs, float iLastEdgeGain);
    /// With focus zero, the band gain the gliding edges set at each frame of
    /// the batch, and the one they set before it (iLastEdgeGain, or the
    /// first frame's when unknown).
    void glideBandGain(float iPush, float iLastEdgeGain);
    /// iPosition pushed by iPush towards iOpen with focus zero, else itself.
    float pushedPosition(float iPosition, float iOpen, float iPush) const;
    /// The corner in Hz of the band's edge iParam at the normalised iPosition,
    /// pushed open by iPush towards iOpen (the position the edge opens to)
    /// with focus zero; oPosition the position taken.
    float cornerOf(Model::cFloatParam& ioParam, float iPosition, float iOpen, float iPush, float& oPosition) const;
    /// The slew and output smoothing that tame aliasing, and the mix target
    /// (faded out when both rate and bits are near transparent).
    void updateAntiAliasing(float iFs, float iRate, float iBits, float iAliasSmoothing);
    /// The ring's feedback and the band's gain into the ring that goes
    /// with it (1 / (1 - 0.77 x feedback)).
    void setFeedback(float iFeedback);
    void processChannel(sChannel& ioChannel, float* ioSamples, int iFrame, const cOnePoleCoeffs& iHighPass,
                        const cOnePoleCoeffs& iLowPass);

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fMix;
    Model::cFloatParam fFilterLo;
    Model::cFloatParam fFilterHi;
    Model::cFloatParam fDegradeSR;
    Model::cFloatParam fBitDepth;
    Model::cFloatParam fRoundError;
    Model::cFloatParam fStereo;
    Model::cFloatParam fFocus;
    Model::cFloatWrap fModRate;
    Model::cFloatWrap fModDepth;
    Model::cFloatWrap fAliasSmoothing;
    Model::cFloatWrap fAA2;
    Model::cFloatWrap fAA3;
    Model::cFloatWrap fFeedback;
    /// "Feedback" glides: taken at once, the gain into the ring stepped
    /// every value the ring wrote from then on (3.5 times at 44.1 kHz).
    cSettingGlide fFeedbackGlide;
    cSettingGlide fFilterLoGlide;
    cSettingGlide fFilterHiGlide;

    cOnePoleCoeffs fHighPass;
    cOnePoleCoeffs fLowPass;
    /// The band filters of each part of a batch in which an edge glides.
    cOnePoleCoeffs fHighPassParts[kCoefficientParts];
    cOnePoleCoeffs fLowPassParts[kCoefficientParts];
    cOnePoleCoeffs fBitSmoother;
    cOnePoleCoeffs fRateSmoother;
    cOnePoleCoeffs fGainSmoother;
    cOnePoleCoeffs fMixSmoother;

    sChannel fChannels[2];
    float fLfoPhase = 0.0f;
    float fPreviousFocusPush = -1.0f;
    float fLowPosition = 0.0f;
    float fHighPosition = 1.0f;
    float fSmoothedBits = 5.0f;
    float fSmoothedRate = 0.5f;
    float fSmoothedBandGain = 1.0f;
    /// The band gain the edges set at the last processed batch's end (below
    /// 0: unknown, as after a silence, a sleep or a reset).
    float fEdgeBandGain = -1.0f;
    /// While the edges glide with focus zero, the gain follows them frame by
    /// frame (fBandGains), carrying each frame's move (from fBandGainFrom)
    /// straight: through the 10 Hz smoother alone a band opened in 10 ms
    /// kept up to 4 times its gain, twice the output's held step.
    bool fBandGainGlides = false;
    float fBandGainFrom = 1.0f;
    float fBandGains[kBatchFrames] = {};
    float fSmoothedMix = 1.0f;
    // Raw values of the last batch: a parameter "changed" when they differ.
    float fLastFocus = -1.0f;
    float fLastFilterLo = -1.0f;
    float fLastFilterHi = -1.0f;

    // Per-batch values used by the sample loop.
    float fFeedbackLevel = 0.0f;
    float fFeedbackGain = 1.0f;
    float fHoldIncrement = 0.0f;
    float fCrossfade = 1.0f;
    float fScale = 1.0f;
    float fOffset = 0.5f;
    float fOutScale = 1.0f;
    float fFocusValue = 1.0f;
    bool fFocusZero = false;
    float fSlewStep = 10000.0f;
    float fSmoothing = 1.0f;
    float fBandGainTarget = 1.0f;
    float fMixTarget = 1.0f;

    std::shared_ptr<Model::iStore> fModel;
    int32_t fResetId = -1;
    /// The ring-out over silence (startBatchOrRingOut); 0: nothing to ring out.
    int fTailCount = 0;
    /// Batches the block slept through, which the smoothers have to catch up.
    int64_t fSleptBatches = 0;
};

std::shared_ptr<iBlock> createBitColorBlock(const cConstructInfo& iInfo);

} // namespace Block
