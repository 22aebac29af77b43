#pragma once
// "cReso1": one tuned delay-line resonator per channel with a stereo detune
// that spreads the two channels' pitches apart, a high-pass inside the loop,
// a low-pass on the resonator output, an equal-power dry and wet crossfade
// and a level meter ("GR", every eighth processed batch) for the editor.
// Turning "Enable" off freezes the resonators and passes the batch untouched.
// A moved "Tuning" or "StereoDetune" starts fresh resonators at the new
// pitches and crossfades to them over a setting glide while the old ones,
// fed nothing more, ring on under the fade: a line restarted empty in place
// cut the ring in one frame. A move during a crossfade waits for its end.
// A moved "Soften" or "Dampen" glides, its filter's corner following a part
// of a batch at a time; turned on at 0 the filter starts from the ring it
// is fed, turned off it fades out over a setting glide (cCutFade): taken in
// one frame, both stepped the output by what the filter took away (the
// loops' high-pass: what it took from every pass of the ring).
//
// Built on the booting thread; prepare (which sizes the lines) and
// processFilter run on the audio thread, and processFilter never allocates,
// locks or throws. A processed batch gets its lazy gain applied first so the
// loops hold real levels; on silent input the block rings out for the time
// its decay needs to fall by 120 dB, then leaves the batches silent.
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/DspPrimitives.h"
#include "BlockSystem/SettingGlide.h"
#include "Effects/ResonatorSupport.h"
#include "Model/FloatWrap.h"

namespace Block {

class cReso1Block : public abcFilter
{
public:
    explicit cReso1Block(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    bool clearSignal() override;

    /// MIDI note of a "Tuning" position (-3 at 0, 33 at 0.5, 69 at 1).
    static float noteOfTuning(float iTuning) { return (iTuning - 0.5f) * 2.0f * 36.0f + 33.0f; }
    /// Meter value of a squared peak before smoothing: -42 dB maps to 0, +12 dB to 1.
    static float meterOfPeak(float iSquaredPeak);

    /// The resonator that plays (the one faded to during a retune).
    const cResonator& getResonator(int iChannel) const { return fResonators[fLive][iChannel]; }
    float getDryGain() const { return fGains.fDry; }
    float getWetGain() const { return fGains.fWet; }
    /// The loop high-pass cutoff (normalised) of the last processed batch.
    float getDampenFrequency() const { return fFilters.fDampen.fFrequency; }

private:
    void retune(bool iFade);
    /// A loop filter whose setting glides or which fades out at 0: the
    /// fade, and in the batch the filter of each part, whether it runs and
    /// whether it starts from its input there (turned on), and each frame's
    /// share of its output (the rest its input as it comes).
    struct sFilterMove
    {
        cCutFade fFade;
        cOnePoleCoeffs fParts[kCoefficientParts];
        bool fRuns[kCoefficientParts] = {};
        bool fStarts[kCoefficientParts] = {};
        float fShares[kBatchFrames] = {};

        /// The glide or the fade moves in the coming batch.
        bool moves(const cSettingGlide& iGlide) const { return iGlide.movesInBatch() || fFade.fFading; }
        /// Part iPart of the batch: the filter was on before it, is on in
        /// it, with the coefficients iCoeffs.
        void takePart(int iPart, bool iWasOn, bool iIsOn, const cOnePoleCoeffs& iCoeffs);
        /// What the filter passes of iInput at iFrame, given its output
        /// there (iFiltered).
        float passed(int iFrame, float iInput, float iFiltered) const
        {
            const float share = fShares[iFrame];
            return share == 1.0f ? iFiltered : iInput + share * (iFiltered - iInput);
        }
    };

    /// The loop filters for the batch; true when the soften or the dampen
    /// glides or fades in it (the moves' parts and shares then hold them).
    bool followFilters();
    /// A ring sample of channel iChannel at frame iFrame through the soften
    /// while a filter glides or fades.
    float softenMoving(float iRing, int iChannel, int iFrame);
    /// A step of resonator ioResonator at frame iFrame, its loop's high-pass
    /// as the dampen's move has it.
    float stepMoving(cResonator& ioResonator, float iInput, int iFrame);
    void updateMeter();

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fDecay;
    Model::cFloatWrap fDampen;
    Model::cFloatWrap fSoften;
    Model::cFloatWrap fLevel;
    Model::cFloatWrap fTuning;
    Model::cFloatWrap fStereoDetune;
    int32_t fMeterId = -1;
    std::shared_ptr<Model::iStore> fModel;
    float fLastDecay = -1.0f;
    float fLastLevel = -1.0f;
    /// A moved level glides; while it does, its gains per frame stand in
    /// for the batch's ramp.
    cSettingGlide fLevelGlide;
    float fLevelDry[kBatchFrames] = {};
    float fLevelWet[kBatchFrames] = {};
    cGainRamp fGains;
    int fSilenceCountdown = -1;
    cQuietLoops fQuietLoops;
    bool fRetune = true;
    /// Tuning or detune moved while a crossfade ran: retuned when it ends.
    bool fRetuneWaits = false;
    cLoopFilters fFilters;
    cSVFCoeffs fMeterCoeffs;
    cSVFState fMeterState;
    float fBatchPeak = 0.0f;
    int fMeterCounter = 0;
    /// Two banks of a resonator per channel, both sized in prepare: the
    /// live one, and the one a retune fades out (fed no input) over
    /// fFadeFrames; fFadeDone of them have passed.
    cResonator fResonators[2][2];
    int fLive = 0;
    int fFadeFrames = 1;
    float fInverseFadeFrames = 1.0f;
    int fFadeDone = 1;
    float fSoftenY1[2] = {0.0f, 0.0f};
    /// The soften's and the dampen's glides, and their filters' moves.
    cSettingGlide fSoftenGlide;
    sFilterMove fSoftenMove;
    cSettingGlide fDampenGlide;
    sFilterMove fDampenMove;
};

std::shared_ptr<iBlock> createReso1Block(const cConstructInfo& iInfo);

} // namespace Block
