#pragma once
// "lp12", "bp12", "hp12", "notch12", "bpPeak", "lpShelf", "hpShelf": a
// second-order filter (the cookbook forms) in seven types. Coefficient
// changes ramp linearly, a group of four frames at a time (a step per block
// stepped a peak's or a shelf's gain moved at once), over a time that
// shrinks toward low frequencies, but are taken at once after a block that
// played nothing (a silent input, the memory empty); settings that make the
// filter transparent crossfade it out and bypass it, and a change
// crossfades it back in; cutoffs below 4.2e-5 of the rate are held there
// with the Q pulled toward 0.707. One instance runs both channels with
// separate memories; a mono call uses the left memory.
//
// The filter runs in the trapezoidal state-variable form
// (cTptBiquadCoefs, BlockSystem/Dsp/FilterDesign.h), which gives the
// cookbook response held and stays within the responses it passes while a
// host sweeps it; the ramp glides its gain, damping and output shares.
// Coefficients and memories are doubles: the lowest corner lies at 1e-4 of a
// 192 kHz rate, where single precision makes another filter of it; samples
// come and go as floats. A fade that turns round (a gain moved through 0 dB)
// goes on from the mix it stands at.
//
// Threads and audio path as for every plug (PlugChain/Plug.h). Inside, q is
// at least kMinBiQuadQ and db within +-kMaxBiQuadDb, so every finite value
// gives finite, stable coefficients; below 6400 Hz no crossfade runs.
#include "BlockSystem/Dsp/FilterDesign.h"
#include "PlugChain/Plug.h"

/// The smallest Q the coefficients are computed for.
constexpr float kMinBiQuadQ = 0.001f;
/// The largest gain magnitude in dB of the peak and shelf types.
constexpr float kMaxBiQuadDb = 120.0f;

class cAEBiQuadPlug : public abcAEPlug
{
public:
    enum eType
    {
        kLowPass = 0,
        kBandPass = 1,
        kHighPass = 2,
        kNotch = 3,
        kPeak = 4,
        kLowShelf = 5,
        kHighShelf = 6
    };
    explicit cAEBiQuadPlug(int iType) : fType(iType) {}

    int GetNumParams() override { return 3; }
    /// "freq" 0, "q" 1, and "db" 2 for the peak and shelf types only.
    int GetParamIndex(const char* iName) override;
    /// freq 20 .. 20000, q 0.01 .. 10000, db -100 .. 100.
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    /// freq "%.0f", q and db "%.2f".
    bool GetParamText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    /// Clears the memories, takes the target at once, cuts a fade short.
    void Reset() override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    int getType() const { return fType; }
    bool isBypassed() const { return fBypassed; }
    bool isFading() const { return fFadeActive; }
    int getRampLeft() const { return fRampLeft; }
    int getFadeLength() const { return fFadeLength; }
    /// The direct form of the response in use and of the target: a1, a2,
    /// b0, b1, b2 normalised by a0.
    const double* getCurrent() const { return fCurrent; }
    const double* getTarget() const { return fTarget; }

private:
    bool isNeutral() const;
    void updateCoefficients();
    /// Starts a fade toward bypass (1) or in (0); one that turns round goes
    /// on from the mix it stands at.
    void startFade(int iToBypass);
    /// fCurrent from fInUse.
    void takeInUse();
    void cancelFade();
    void clearMemory();
    bool memoryIsQuiet() const;
    bool memoryIsEmpty() const;
    void flushMemory();
    /// Whether all a channel's memory will still put out over zeros lies at
    /// or below the ring-out level.
    bool rangOut(const double* iMemory) const;
    /// Filters the left channel, and the right one beside it unless it is
    /// null, in place; iFade mixes dry and wet from iMixStart to iMixEnd over
    /// the block.
    void filterChannels(float* ioLeft, float* ioRight, int iCount, bool iFade, float iMixStart, float iMixEnd);

    int fType;
    float fSampleRate = 44100.0f;
    float fFreq = 20.0f;
    float fQ = 1.0f;
    float fDb = 0.0f;
    /// In use, where the running ramp began, and its target.
    cTptBiquadCoefs fInUse;
    cTptBiquadCoefs fGlideFrom;
    cTptBiquadCoefs fGlideTo;
    /// The direct forms of fInUse and fGlideTo.
    double fCurrent[5] = {0.0, 0.0, 1.0, 0.0, 0.0};
    double fTarget[5] = {0.0, 0.0, 1.0, 0.0, 0.0};
    int fRampBase = 5000;
    int fRampLeft = 0;
    float fRampStep = 0.0002f;
    /// Left band and low integrators, the last output but one and the last,
    /// then right.
    double fMemory[8] = {};
    bool fBypassed = false;
    bool fWasNeutral = false;
    bool fFadeActive = false;
    int fFadeLeft = 0;
    int fFadeLength = 0;
    float fFadeStep = 0.0f;
    int fFadeToBypass = 0;
    bool fFirstUpdate = true;
    /// The last block was silent with the memory empty: nothing played.
    bool fAsleep = false;
    /// Frames of the current ring-out on a silent input (0 while sound comes).
    int fRungFrames = 0;
    /// The block in process ramps, from and to these progresses.
    bool fBlockRamps = false;
    double fBlockRampStart = 0.0;
    double fBlockRampEnd = 0.0;
};
