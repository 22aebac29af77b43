#pragma once
// The two distortion plugs. Both split the input into three bands at lowFreq
// and highFreq, distort the middle band, low-pass it at distLP and mix it
// back with the untouched bands ("passDB") and the dry input ("mix").
// "distort" bends the band with one of four fixed curves (shape 0 soft clip,
// 1 biased rational clip, 2 sine fold, 3 quantiser); "magicDistort" runs
// multi-stage band processors (shape = mode 0 half-wave, 1 slew, 2
// integrator, 3 integrator into half-wave averaged with a slew band) and
// fades its wet share in with a smoothed mix.
//
// Threads and audio path as for every plug (PlugChain/Plug.h); limits on
// the parameters as in PlugChain/DistortionBands.h. Parameter changes take
// effect at the next processed block; "magicDistort" then first moves its
// smoothers on by the frames it slept, as a plug fed all along would have.
#include "PlugChain/DistortionBands.h"

/// Curve fCore.fShape (0..3; others give 0) of one middle-band sample, as
/// "distort" computes it one sample at a time.
float applyDistortionCurve(const cAEDistortionCore& iCore, float iMid);
/// The same for four samples at once, as its grouped path does.
void applyDistortionCurve4(const cAEDistortionCore& iCore, const float* iMid, float* oY);

class cAESingleBandDistortion : public abcAEDistortionPlug
{
public:
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

private:
    void computeDerived() override;
};

class cAEMagicDistortion : public abcAEDistortionPlug
{
public:
    cAEMagicDistortion();

    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    /// The current wet share (0 after prepare or reset, gliding to mix / 100).
    float getWetShare() const { return fMixSmoother.fY1[0]; }
    const cAESlewAtanBand& modeThreeSlewBand() const { return fSlew3; }
    const cAEHalfWaveAtanBand& modeThreeHalfWaveBand() const { return fHalfWave3; }

private:
    void computeDerived() override;
    void clearBands();
    /// The current mode's band memories within +-kSettledLimit.
    bool bandSettled() const;
    /// Zeroes the current mode's band memories (not their smoothers).
    void clearBandSignal();
    /// The smoothers of the mix and of the current mode's bands (of the
    /// first iChannels channels) as the frames slept would have moved them.
    void catchUpSmoothers(int iChannels);
    /// iVisit on each band of the current mode while it returns true.
    template <class tSelf, class tVisit>
    static bool everyBandOfMode(tSelf& iSelf, tVisit&& iVisit);
    template <int tMode, bool tStereo>
    void runKernel(int iCount, float* ioLeft, float* ioRight);

    cAEHalfWaveAtanBand fHalfWave0;
    cAESlewAtanBand fSlew1;
    cAEIntegratorAtanBand fIntegrator2;
    cAEIntegratorAtanBand fIntegrator3;
    cAEHalfWaveAtanBand fHalfWave3;
    cAESlewAtanBand fSlew3;
    cAEOnePoleSection fMixSmoother;
    /// The smoothers moved since the last prepare or reset.
    bool fSmoothing = false;
    /// Frames the plug slept through since then.
    int64_t fSleptFrames = 0;
};
