#pragma once
// What the two distortion plugs ("distort", "magicDistort") are built from:
// the shared parameter-and-state record with its three-band split (only the
// middle band is distorted), the one-pole section and its designs, the four
// fixed curves of "distort" and the three multi-stage band processors of
// "magicDistort", plus the parameter slots both plugs answer alike.
//
// Threads and audio path as for every plug (PlugChain/Plug.h): designs,
// steps and clears run on the audio thread and never allocate; the slew
// band's rings are allocated once, at construction, and a clear only zeroes
// them. Inside, amount is limited to 0..100, mix to 0..100 %, the dB values
// to +-kMaxDistortionDb, frequencies to 0 and above and a rate to a finite
// positive one, so no finite parameter makes a coefficient non-finite or a
// recursion unstable.
#include <cstdint>

#include "BlockSystem/Dsp/DspPrimitives.h"
#include "PlugChain/Plug.h"
#include "PlugChain/PlugSettingGlides.h"

/// The largest gain or reference level magnitude in dB that is computed.
constexpr float kMaxDistortionDb = 300.0f;

/// A silent input is processed until every memory that holds the signal
/// lies within this.
constexpr float kSettledLimit = 1e-6f;

/// y = a y1 + b x + c x1, per channel.
struct cAEOnePoleSection
{
    float fA = 0.0f;
    float fB = 0.0f;
    float fC = 0.0f;
    float fY1[2] = {0.0f, 0.0f};
    float fX1[2] = {0.0f, 0.0f};

    float step(float iX, int iChannel)
    {
        const float y = fA * fY1[iChannel] + fB * iX + fC * fX1[iChannel];
        fX1[iChannel] = iX;
        fY1[iChannel] = y;
        return y;
    }
    /// As step, with the output rounded through (y + 1e-4) - 1e-4 so that
    /// tails reach zero instead of denormals.
    float stepGuarded(float iX, int iChannel)
    {
        const float y = guardDenormal(fA * fY1[iChannel] + fB * iX + fC * fX1[iChannel]);
        fX1[iChannel] = iX;
        fY1[iChannel] = y;
        return y;
    }
    void clear();
    /// True when both channels' memories lie within +-iLimit.
    bool settled(float iLimit) const;
    /// Channel iChannel's output stands at iTarget (within its rounding).
    bool standsAt(float iTarget, int iChannel) const;
    /// Channel iChannel as iSteps steps of the held input iX would leave it:
    /// one by one until it settles (kMostCatchUpSteps at most), the rest of
    /// a longer run in closed form. For a smoother whose plug slept.
    void catchUp(float iX, int iChannel, int64_t iSteps);

    /// Smoothing low-pass: unity at DC, a zero at z = -0.12.
    void designLowPassZ(float iFreq, float iRate);
    void designHighPass(float iFreq, float iRate);
    /// Low shelf of iGainDb below iFreq, near 1 above.
    void designLowShelf(float iFreq, float iGainDb, float iRate);
};

/// The parameters, derived values and split states both plugs embed.
struct cAEDistortionCore
{
    enum eParam
    {
        kAmount,
        kDistDB,
        kDistLP,
        kHighFreq,
        kLowFreq,
        kMix,
        kPassDB,
        kRefLevel,
        kShape,
        kParamCount
    };

    bool fDirty = true;
    int32_t fShape = 0;
    float fSampleRate = 44100.0f;
    int32_t fBlockSize = 0;
    bool fStereo = false;
    float fAmount = 0.0f;
    float fDistDB = 0.0f;
    float fPassDB = 0.0f;
    float fHighFreq = 20000.0f;
    float fLowFreq = 20.0f;
    float fMix = 100.0f;
    float fRefLevel = 0.0f;
    float fMixGain = 0.0f;
    float fDistGain = 0.0f;
    float fPassGain = 0.0f;
    float fRefGain = 1.0f;
    float fLowCoef = 0.0f;
    float fHighCoef = 0.0f;
    float fLowState[2] = {0.0f, 0.0f};
    float fMidState[2] = {0.0f, 0.0f};
    float fK1 = 0.0f;
    float fK2 = 0.0f;
    float fK3 = 0.0f;
    float fK4 = 0.0f;
    float fDistLP = 20000.0f;
    float fLpCoef = 0.0f;
    float fLpState[2] = {0.0f, 0.0f};

    /// The rate the designs use: a non-finite or non-positive one is 44100.
    float rate() const;
    /// amount limited to 0..100.
    float amount() const;
    /// 10^(dB / 20), with dB limited to +-kMaxDistortionDb.
    static float dbToGain(float iDb);
    /// lowCoef, highCoef and lpCoef from the frequencies and the rate.
    void computeSplit();
    /// How far the middle band summed over time now stands from its sum
    /// with the split at iLowCoef and iHighCoef, on channel iChannel (0
    /// where either split is none): what a split's move hands an integrator.
    float midSumShift(float iLowCoef, float iHighCoef, int iChannel) const;
    /// k1..k4 of curve fShape (0..3) from amount and refGain.
    void computeCurveConstants();
    /// True when every split and post-filter state lies within
    /// +-kSettledLimit.
    bool statesSettled() const;
    void zeroStates();
    /// Keeps a new rate or block size (marking the plug dirty) and the
    /// stereo flag; zeroes the split and post-filter states.
    void prepare(float iSampleRate, int32_t iBlockSize, bool iStereo);
    /// A block of another size than the last marks the plug dirty.
    void noteBlockSize(int32_t iCount);
    /// Passes every split and post-filter state through guardDenormal;
    /// after a mono block channel 1 takes channel 0's states.
    void finishBlock(bool iMono);
};

/// What a band processor derives from its amount and smooths.
struct sAEBandSettings
{
    float fDrive; ///< input gain
    float fLevel; ///< the half-wave band's trim, the others' output gain
    float fKeep;  ///< what the accumulator keeps a sample (decay, leak; 1 in the half-wave band)
};

/// A band processor derives several settings from its amount (a drive up,
/// a trim or an output down, a decay or a leak) and smooths each apart, as
/// it always did: held, and fading in from a clear, they run so. Moved, the
/// settings smoothed apart no longer belong to one amount: the drive lags
/// its rise and the trim its fall, so the band's net gain overshoots both
/// ends (the half-wave band's output stepped 1.85 times what it steps held
/// at either amount, the slew band's 12 times). So while the amount moves,
/// a band takes all of them from this one smoothed amount (the same 50 Hz
/// smoother), and hands back to its own smoothers once they stand at their
/// targets again, within their rounding. Per channel; the band asks.
struct cAEBandAmountGlide
{
    cAEOnePoleSection fSmoother;
    float fAmount = 0.0f;
    bool fKnown = false;
    bool fMoving[2] = {false, false};

    /// A design of amount iAmount at iRate. A channel whose smoothers stood
    /// at the last design's settings (iStood) starts to move from the last
    /// amount; one still fading or moving stays as it goes.
    void design(float iRate, float iAmount, const bool iStood[2]);
    /// The settings of channel iChannel's next sample: iOwn (the band's own
    /// smoothers, stepped) unless it moves, then iDerive of the smoothed
    /// amount; it lands once the amount has arrived and iStands() says the
    /// band's smoothers stand at their targets.
    template <class tDerive, class tStands>
    sAEBandSettings next(const sAEBandSettings& iOwn, int iChannel, tDerive&& iDerive, tStands&& iStands)
    {
        if (!fMoving[iChannel])
            return iOwn;
        const sAEBandSettings moving = iDerive(fSmoother.step(fAmount, iChannel));
        land(iStands(), iChannel);
        return moving;
    }
    /// No channel moves (after a clear, or a sleep the smoothers caught up
    /// over).
    void stop() { fMoving[0] = fMoving[1] = false; }

private:
    void land(bool iStands, int iChannel);
};

/// Magic mode 0: two inverting stages that each compress one half-wave.
struct cAEHalfWaveAtanBand
{
    cAEOnePoleSection fHp1, fHp2, fLp, fSDrive, fSTrim;
    float fDriveTarget = 0.0f;
    float fTrimTarget = 0.0f;
    cAEBandAmountGlide fGlide;

    void design(float iRate, float iAmount);
    float step(float iX, int iChannel);
    void clear();
    /// True when what the band keeps of the signal (not its smoothed
    /// settings) lies within +-iLimit.
    bool signalSettled(float iLimit) const;
    /// Zeroes what the band keeps of the signal; the smoothers stay.
    void clearSignal();
    /// The smoothers of the first iChannels channels as iSteps samples would
    /// have moved them.
    void catchUpSmoothers(int iChannels, int64_t iSteps);

private:
    bool smoothersStand(int iChannel) const;
};

/// Magic mode 1: limits the signal's slope against a copy 1/44100 s old,
/// integrates it back with a leak and removes the drift.
struct cAESlewAtanBand
{
    cAESlewAtanBand();

    float fAcc[2] = {0.0f, 0.0f};
    float fDriveTarget = 0.0f;
    float fOutputTarget = 0.0f;
    float fDecayTarget = 0.0f;
    cAEOnePoleSection fHp, fSDrive, fSOutput, fSDecay;
    cPow2RingBuffer fRings[2];
    int32_t fPos[2] = {0, 0};
    float fDelay = 1.0f; ///< D, samples
    float fScale = 1.0f; ///< K = 1 / D
    float fRate = 44100.0f;
    cAEBandAmountGlide fGlide;

    void design(float iRate, float iAmount);
    float step(float iX, int iChannel);
    /// Zeroes states and ring contents; the rings keep their 16 samples.
    void clear();
    bool signalSettled(float iLimit) const;
    void clearSignal();
    void catchUpSmoothers(int iChannels, int64_t iSteps);

private:
    bool smoothersStand(int iChannel) const;
};

/// Magic mode 2: a leaky integrator through an arctangent, differentiated
/// again, then a low-pass and a low shelf.
struct cAEIntegratorAtanBand
{
    float fAcc[2] = {0.0f, 0.0f};
    float fPrev[2] = {0.0f, 0.0f};
    float fDriveTarget = 0.0f;
    float fOutputTarget = 0.0f;
    float fLeakTarget = 0.0f;
    cAEOnePoleSection fLp, fShelf, fSDrive, fSOutput, fSLeak;
    float fRate = 44100.0f;
    cAEBandAmountGlide fGlide;

    void design(float iRate, float iAmount);
    float step(float iX, int iChannel);
    void clear();
    bool signalSettled(float iLimit) const;
    void clearSignal();
    void catchUpSmoothers(int iChannels, int64_t iSteps);
    /// The band's sum of its input on channel iChannel moved by iShift, at
    /// the drive it stands at: for a split moved under it.
    void shiftIntegral(float iShift, int iChannel) { fAcc[iChannel] += fSDrive.fY1[iChannel] * iShift; }

private:
    bool smoothersStand(int iChannel) const;
};

/// The nine parameter slots both distortion plugs answer alike.
class abcAEDistortionPlug : public abcAEPlug
{
public:
    /// The split corners and distLP glide by ratio.
    abcAEDistortionPlug();

    int GetNumParams() override { return cAEDistortionCore::kParamCount; }
    /// Exact names, in byte order: "amount", "distDB", "distLP", "highFreq",
    /// "lowFreq", "mix", "passDB", "refLevel", "shape".
    int GetParamIndex(const char* iName) override;
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    /// "%.0f" or "%.2f"; false for shape.
    bool GetParamText(int iIndex, float iValue, std::string& oText) override;
    /// Stores a changed value and marks the plug dirty; NaN stores nothing,
    /// shape is truncated toward zero. The settings but shape glide when
    /// they move after the first (PlugChain/PlugSettingGlides.h).
    void SetParam(int iIndex, float iValue) override;

    const cAEDistortionCore& core() const { return fCore; }

protected:
    /// The core's settings from where their glides stand, the plug marked
    /// dirty when one changed.
    void takeGlides();
    /// The glides' length at the rate; every setting at its target.
    void prepareGlides(float iSampleRate);
    /// takeGlides, then the derived values when the plug is dirty.
    void deriveFromGlides();
    /// The plug's gains, split and curve or band designs from its settings.
    virtual void computeDerived() = 0;

    cAEDistortionCore fCore;
    /// The settings before shape (cAEDistortionCore::eParam).
    cPlugSettingGlides<cAEDistortionCore::kShape> fGlides;
};
