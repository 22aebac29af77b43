#pragma once
// "cSampleDegrader": bit-depth and sample-rate reduction. Samples are
// truncated toward zero onto a power-of-two grid ("BitDepth", 3 to 11 bits)
// and held for a fractional number of frames ("SampleRate", 750 Hz to
// 48 kHz). Both amounts move per batch with an LFO (eight shapes,
// free-running or locked to the host's bars) and with a transient detector
// that compares a fast, a medium and a slow envelope of the input.
//
// Arguments: "mono" / "sidechain" as every filter block; a cell "ch" followed
// by "in" (follow "NumInChannels", read at prepare) or by a number sets how
// many channels the detector looks at (2 by default).
//
// Threads: construction on the building thread; prepare and processFilter on
// the audio thread, which never allocates, locks or traces here. A disabled
// block, a silent batch or both reductions off leave the batch and its lazy
// gain untouched; a processed batch has its gain applied first, so the
// quantiser and the detector see real levels. At a stop, a sample still held
// stands for the rest of its hold, as over any quiet input, before the block
// lets its output go silent.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "Model/FloatWrap.h"

namespace Block {

class cSampleDegraderBlock : public abcFilter
{
public:
    /// The longest hold in frames: an infinite period would never let the
    /// hold counter come back.
    static constexpr float kMaxHoldFrames = 1048576.0f;
    /// The detector factor stays within [1 / kMaxDetectorFactor, kMaxDetectorFactor].
    static constexpr float kMaxDetectorFactor = 65536.0f;

    explicit cSampleDegraderBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// A timeline jump changes nothing.
    void reset() override {}
    void processFilter(cAudioBatchBuffer& ioBatch) override;

    int getDetectorChannels() const { return fDetectorChannels; }
    /// Bit scale w (2^bits) and hold period P (frames) of the last batch,
    /// after the LFO and the detector.
    float getBitScale() const { return fBitScale; }
    float getHoldPeriod() const { return fHoldPeriod; }
    float getDetectorFactor() const { return fDetectorFactor; }
    const cLfo& getLfo() const { return fLfo; }

private:
    /// Which reductions run this batch and with what.
    struct sDegradeSettings
    {
        bool fBitsOn = false;
        bool fRateOn = false; ///< off too when the hold period falls to 1
        float fBitScale = 1.0f;
        float fStep = 1.0f; ///< quantiser step, 1 / the LFO-moved scale
        float fPeriod = 1.0f; ///< hold period, samples
    };

    /// After a pause the hold and the detector start from zero.
    void restartDetector();
    /// The switches, and the base scale and period of changed settings.
    sDegradeSettings baseSettings();
    /// The LFO, then the detector, move the scale and period.
    void modulate(const cAudioBatchBuffer& iBatch, sDegradeSettings& ioSettings);
    /// The sample loop: sample-and-hold and/or bit reduction.
    void renderFrames(cAudioBatchBuffer& ioBatch, sDegradeSettings iSettings);
    /// The detector factor K of this batch (1 when the detector is off).
    float runDetector(const cAudioBatchBuffer& iBatch, float iAttack, float iDecay);
    /// The LFO's shape and rate; synced, its phase at the batch of iTick.
    void updateLfo(tTick iTick);
    /// Whether a sample taken before still stands for frames to come.
    bool holdsASample() const;

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fBitDepthEnable;
    Model::cFloatWrap fSampleRateEnable;
    Model::cFloatWrap fBitDepth;
    Model::cFloatWrap fHoldRate; ///< "SampleRate"
    Model::cFloatWrap fLfoRate;
    Model::cFloatWrap fLfoShape;
    Model::cFloatWrap fLfoShapeInvert;
    Model::cFloatWrap fLfoTempoSync;
    Model::cFloatWrap fLfoDepth;
    Model::cFloatWrap fAttackDepth;
    Model::cFloatWrap fDecayDepth;

    std::shared_ptr<Model::iStore> fModel;
    int fDetectorChannels = 2;
    int32_t fNumInChannelsId = -1;
    bool fPaused = true;
    float fLastBitDepth = -1.0f;
    float fLastSampleRate = -1.0f;
    float fBaseBitScale = 128.0f;
    float fHoldCounter = 0.0f;
    float fBaseHoldPeriod = 1.0f;
    float fHeld[2] = {0.0f, 0.0f};
    cLfo fLfo;
    cOnePoleCoeffs fLfoSmoother;
    float fLfoSmoothed = 0.0f;
    float fLastRate = -1.0f;
    float fLastShape = -1.0f;
    float fLastInvert = -1.0f;
    int fShapeIndex = 0;
    cHostTempoSync fTempo;
    float fSlowCoeff = 0.0f;   ///< e1
    float fMediumCoeff = 0.0f; ///< e2
    float fFastCoeff = 0.0f;   ///< e3
    float fSlow = 0.0f;
    float fMedium = 0.0f;
    float fFast = 0.0f;
    cSVFCoeffs fDetectorFilter;
    cSVFState fDetectorState[2];
    /// The reductions of the last processed batch, which a held sample runs
    /// out its hold with when silence follows.
    sDegradeSettings fLastSettings;

    float fBitScale = 128.0f;
    float fHoldPeriod = 1.0f;
    float fDetectorFactor = 1.0f;
};

std::shared_ptr<iBlock> createSampleDegraderBlock(const cConstructInfo& iInfo);

} // namespace Block
