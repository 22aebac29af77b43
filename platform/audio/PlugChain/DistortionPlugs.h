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
//
// "magicDistort"'s integrator band (modes 2 and 3) sums the middle band over
// a memory of about 80 ms. A split corner moved re-weighs the split's
// states in that sum: kept as it was, the sum stands off the new split's
// for as long as the memory (lowFreq 1000 -> 50 Hz bent the band 1.25 to
// 2.0 times the held output's step); handed over at once, it forces the
// band's level to follow the corner within a frame. The band follows the
// difference with a time constant of kSplitSumSeconds instead.
#include "PlugChain/DistortionBands.h"

/// Curve fCore.fShape (0..3; others give 0) of one middle-band sample, as
/// "distort" computes it one sample at a time.
float applyDistortionCurve(const cAEDistortionCore& iCore, float iMid);
/// The same for four samples at once, as its grouped path does.
void applyDistortionCurve4(const cAEDistortionCore& iCore, const float* iMid, float* oY);

/// How fast "magicDistort"'s integrator band follows the middle band's sum
/// when a split corner moves (the time constant), and after how many of
/// them it takes the rest (e^-20 of it: nothing heard) at once.
constexpr float kSplitSumSeconds = 0.002f;
constexpr float kSplitSumSpans = 20.0f;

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
    /// The split moved from iLowCoef, iHighCoef: the current mode's
    /// integrator band is to take the middle band's new sum.
    void noteSplitMoved(float iLowCoef, float iHighCoef);
    /// One frame's share of what a moved split still has to hand the
    /// integrator band ioBand, on channels 0..iChannels-1.
    void handSumShift(cAEIntegratorAtanBand& ioBand, int iChannels);
    void dropSumShift();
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
    /// What a split moved under the current mode's integrator band still
    /// has to hand it, per channel, and over how many more frames.
    float fSumShift[2] = {0.0f, 0.0f};
    int32_t fSumShiftFrames = 0;
    float fSumShiftShare = 0.0f; ///< of what is left, a frame's share
    int32_t fSumShiftMode = 0;
    /// The smoothers moved since the last prepare or reset.
    bool fSmoothing = false;
    /// Frames the plug slept through since then.
    int64_t fSleptFrames = 0;
};
