#pragma once
// "tapeSat": drives the signal into a cubic soft clipper after reshaping two
// bands on the way: the lows below LowFreq are replaced by a saturated
// envelope of themselves (warmth), and the highs above HighFreq are squeezed
// through a table of power curves. One meter: the clipper's gain reduction
// in dB. Parameters are normalised 0..1.
//
// Threads and audio path as for every plug (PlugChain/Plug.h). The curve
// table is process-wide, filled once (std::call_once) by the first
// construction and only read afterwards. Inside, a parameter is clamped to
// 0..1 (NaN stores 0), a host rate outside 20 kHz..200 kHz counts as 44.1 kHz,
// and the high branch's table position is clamped, so neither a hostile
// value nor a runaway level reads outside the table. A tiny noise offset
// added on every sample keeps states away from denormals and 0/0; after a
// quarter second of input and output below -120 dB the plug writes exact
// zeros until the input comes back. A silent input is processed while that
// tail runs, so the filters and envelopes ring out as over any quiet input;
// once it has run out the plug sleeps with its states cleared, and wakes as
// one that never sounded, its smoothers where their glide would have taken
// them meanwhile. A plug fresh, reset or woken keeps that gate shut until
// its input first rises above -120 dB: nothing comes out before the sound.
//
// The stereo kernel runs the two channels as the lanes of SSE registers and
// a batch as a few passes, each over every frame; the frame-by-frame scalar
// code stays as its reference (ProcessReference), which it equals bit for
// bit, and still runs the batches in which the quiet tail may run out.
//
// The settings but the two statuses glide when moved while sound plays
// (PlugChain/PlugSettingGlides.h), taken again before each group of four
// frames; the smoothers glide on from there.
#include <cstdint>

#include "PlugChain/Plug.h"
#include "PlugChain/PlugSettingGlides.h"

class TapeSatPlugIn : public abcAEPlug
{
public:
    /// Rows of (k / 64)^(0.5946^(row / 15)), k = 0 .. kCurveLength - 1.
    static constexpr int kCurveRows = 17;
    static constexpr int kCurveLength = 4096;
    /// Quiet samples before the output gates to zero: a quarter second at
    /// the rate the tail was always counted in.
    static constexpr float kTailRate = 44100.0f;
    /// That tail in frames, at any sample rate.
    static constexpr int32_t kTailFrames = static_cast<int32_t>(0.25f * kTailRate);

    enum eParam
    {
        kDrive,
        kLowStatus,
        kLowFreq,
        kLowWarmth,
        kHighStatus,
        kHighFreq,
        kHighComp,
        kBias,
        kGainReduction, ///< the meter's name; setting it does nothing
        kParamCount
    };

    TapeSatPlugIn();

    int GetNumParams() override { return kParamCount; }
    int GetNumMeters() override { return 1; }
    /// "Drive", "LowStatus", "LowFreq", "LowWarmth", "HighStatus",
    /// "HighFreq", "HighComp", "Bias", "G.R.".
    int GetParamIndex(const char* iName) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    void SetParam(int iIndex, float iValue) override;
    /// The clipper's gain reduction in dB: 0 or less.
    float GetMeter(int iIndex) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;
    /// Process() with the stereo kernel taken channel by channel in scalar
    /// code: the reference Process() must equal bit for bit, output, meter
    /// and state alike (tests).
    void ProcessReference(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight);

    /// True once the quiet tail has run out (the output is gated to zero).
    virtual bool TailRanOut() { return fTailCounter <= 0; }
    /// Sets the tail length and restarts the tail counter at it.
    virtual void SetTailLength(int32_t iSamples)
    {
        fTailLength = iSamples;
        fTailCounter = iSamples;
    }

    /// The process-wide table (filled by the first construction).
    static const float* curveRow(int iRow);

    float getParam(int iIndex) const { return fParams[iIndex]; }
    float getDriveGain() const { return fDriveGain; }
    float getHighFreq() const { return fHiF; }
    float getLowFreq() const { return fLowF; }
    float getCompAmount() const { return fCompAmt; }
    int32_t getHighCompRow() const { return fHighCompRow; }
    float getBiasA() const { return fBiasA; }
    float getWarmC() const { return fWarmC; }
    float getWarmD() const { return fWarmD; }
    float getWarmGainA() const { return fWarmGainA; }
    float getSampleRate() const { return 1.0f / fT; }
    bool isActive() const { return fActive; }

    /// One first-order section: bilinear low- or high-pass.
    struct sSection
    {
        float fX1 = 1e-6f;
        float fY1 = 1e-6f;
        float fC0 = 0.0f;
        float fC1 = 0.0f;
    };
    /// The sections of a channel, for tests: 0..2 = L1..L3, 3..4 = H1..H2.
    const sSection& getSection(int iChannel, int iIndex) const;

private:
    struct sChannel
    {
        float fLowEnv = 0.0f;
        float fHighEnv = 0.0f;
        sSection fL1, fL2, fL3, fH1, fH2;
    };
    /// Per-block constants of the kernel.
    struct sBlockCoefs
    {
        float fAttackHi;
        float fReleaseHi;
        float fGrRelease;
        float fLowRelease;
        float fTargetWarmLevel;
        float fTargetWarmGain;
        bool fLowOn;
        bool fHighOn;
    };

    void deriveParam(int iIndex);
    /// The gliding settings from where their glides stand.
    void takeGlides();
    void designLow();
    void designHigh();
    void clearStates();
    /// Gates the output to zero until the input rises above -120 dB.
    void shutGate();
    /// Whether every filter and envelope state is a finite number.
    bool statesAreFinite() const;
    void snapSmoothers();
    /// The smoothers moved as iFrames of their glide would have moved them.
    void catchUpSmoothers(int32_t iFrames);
    void redesignAndClear();
    void activate();
    float nextNoise();
    float shapeChannel(float iP, sChannel& ioChannel, const sBlockCoefs& iCoefs, float iO) const;
    void processMono(int iCount, float* ioSamples);
    /// Both channels as the two lanes of SSE registers, pass by pass (the
    /// scalar reference where SSE2 is missing or the tail may run out).
    void processStereo(int iCount, float* ioLeft, float* ioRight);
    void processStereoReference(int iCount, float* ioLeft, float* ioRight);
    /// The passes, in this order, over at most kStageFrames frames: noise,
    /// smoothers, drive and the low branch to its envelope; the warmth; the
    /// high branch to its envelope; its curve; the clipper, gain reduction,
    /// tail and output.
    static constexpr int kStageFrames = 64;
    struct sStage;
    void passLow(int iCount, const float* iLeft, const float* iRight, const sBlockCoefs& iCoefs, sStage& oStage);
    void passWarmth(int iCount, sStage& ioStage) const;
    void passHigh(int iCount, const sBlockCoefs& iCoefs, sStage& ioStage);
    void passCurve(int iCount, sStage& ioStage) const;
    void passClip(int iCount, const sBlockCoefs& iCoefs, sStage& ioStage, float* oLeft, float* oRight);
    void process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight, bool iReference);
    sBlockCoefs blockCoefs() const;

    bool fActive = false;
    float fParams[kParamCount] = {0.0f, 1.0f, 0.5f, 0.0f, 1.0f, 0.5f, 0.0f, 0.5f, 0.0f};
    float fMeter = 1.0f;

    float fDriveGain = 0.5f;
    float fHiF = 0.0f;
    float fCompAmt = 1.0f;
    float fBiasA = 1.0f;
    float fBiasInv = 1.0f;
    float fLowF = 0.0f;
    float fWarmGainA = 1.0f;
    float fWarmC = 0.0f;
    float fWarmD = 0.0f;

    /// The envelopes' per-sample rates from hiF and T (designHigh).
    float fAttackHi = 0.0f;
    float fReleaseHi = 0.0f;
    float fGrRelease = 0.0f;

    float fSDrive = 0.0f;
    float fSWarmGain = 0.0f;
    float fSWarmLevel = 0.0f;
    float fGr = 1.0f;

    float fT = 1.0f / 44100.0f;
    sChannel fChannels[2];

    uint32_t fNoise1 = 592;
    uint32_t fNoise2 = 153768;
    uint32_t fNoise3 = 1526;

    int32_t fHighCompRow = 0;
    int32_t fTailCounter = 0;
    int32_t fTailLength = 0;
    /// Frames of silent input slept through since the plug last processed
    /// or took a setting (at most twice the tail's length).
    int32_t fSleptFrames = 0;
    /// A sound came since the states were last cleared: while its quiet
    /// tail runs, a silent input still has something to ring out.
    bool fRinging = false;
    /// By parameter index; the statuses are taken at once.
    cPlugSettingGlides<kGainReduction> fGlides;
};
