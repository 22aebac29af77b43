#pragma once
// "cSimpleComp": a feed-forward compressor with a decibel-domain gain
// computer: RMS (5 ms) or peak detection, a hard knee at the threshold,
// ratios 1:1 to 8:1, attack and release smoothing of the overshoot in dB,
// automatic make-up gain and a gain-reduction value "GuiFeedback" for the
// editor (every 16th batch, only while "GuiWindowIsOpen" is not 0). Built with
// arguments beginning "sidechain" the detector listens to "insidechain"
// (optionally high-passed at 80 Hz) instead of "in"; with nothing connected
// there it hears silence.
//
// Built on the booting thread (which also allocates the side-chain batch);
// prepare and processFilter run on the audio thread and never allocate. Lazy
// gains are made real before use: the main batch's once the block processes
// it, the side chain's always (so the detector and the high-pass see real
// levels and a silent side chain reads as zeros). "Enable" not exactly 1, or a silent input,
// passes the batch untouched and forgets the envelope.
#include <memory>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/FilterDesign.h"
#include "Model/FloatWrap.h"

namespace Block {

class cSimpleCompBlock : public abcFilter
{
public:
    explicit cSimpleCompBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    /// After a gap the make-up's share is taken at once, as the glided
    /// settings are.
    void reset() override { fMakeUpShare.forget(); }
    void processFilter(cAudioBatchBuffer& ioBatch) override;

    /// Seconds of an "Attack" or "Release" value: (lo + value x (hi - lo))^2
    /// with lo, hi the square roots of the range ends.
    static float attackSeconds(float iValue);
    static float releaseSeconds(float iValue);

private:
    void pullAndFilterSideChain(tTick iTick);
    void publishReduction(float iReduction);
    /// The gain computer's values at one frame.
    struct sCurve
    {
        float fThreshold;
        float fSlope;
        float fMakeUp;
    };
    sCurve curveAt(int iFrame) const;
    /// The envelope's coefficients of an "Attack" and a "Release" value.
    float attackCoefficient(float iValue) const;
    float releaseCoefficient(float iValue) const;

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fThreshold;
    Model::cFloatWrap fRatio;
    Model::cFloatWrap fAttack;
    Model::cFloatWrap fRelease;
    Model::cFloatWrap fAveraging;
    Model::cFloatWrap fGainComp;
    Model::cFloatWrap fHiPassSideChain;
    Model::cFloatWrap fGuiFeedback;
    Model::cFloatWrap fGuiWindowIsOpen;

    // Threshold and ratio glide; "GainComp" is a switch (any value above 0
    // makes up), so what glides is the make-up's share, 0 or 1 held.
    cSettingGlide fThresholdGlide;
    cSettingGlide fRatioGlide;
    cSettingGlide fMakeUpShare;
    // Attack and release glide too; held, their coefficients are the
    // batch's, computed when the value changes.
    cSettingGlide fAttackGlide;
    cSettingGlide fReleaseGlide;

    cAudioBatchBuffer fSideBatch;
    /// In double precision: 80 Hz lies at 4e-4 of a 192 kHz rate.
    cPreciseBiquadCoefs fHighPass;
    cPreciseBiquadState fHighPassStates[2];
    float fLastGuiValue = 0.0f;
    float fLastAttack = -1.0f;
    float fLastRelease = -1.0f;
    float fAttackCoefficient = 0.0f;
    float fReleaseCoefficient = 0.0f;
    int fBatchCounter = 0;
    float fEnvelope = 1e-25f;
    float fRmsCoefficient = 0.0f;
    float fRmsState = 1e-25f;
};

std::shared_ptr<iBlock> createSimpleCompBlock(const cConstructInfo& iInfo);

} // namespace Block
