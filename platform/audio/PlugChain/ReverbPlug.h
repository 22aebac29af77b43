#pragma once
// "ambienceVerb", "roomVerb", "hallVerb" and "plateVerb": one algorithmic
// reverb with four networks (0 ambience, 1 room, 2 hall, 3 plate) that turns
// the sum of its two inputs into a fully wet stereo reverberation written
// over the input buffers. Every delay line of a network lives in one delay
// memory, addressed through tap positions that advance one frame per frame;
// a guard zone after the window mirrors its start so a block addresses the
// memory linearly. The network runs at an internal rate of 19.2 to 66.15 kHz,
// behind 2:1 or 4:1 decimators and interpolators at higher host rates.
// After 2048 quiet output frames (at the network's rate) with silent input
// nothing is computed.
//
// Threads and audio path as for every plug (PlugChain/Plug.h): every buffer
// is allocated at construction. Inside, Decay, Damp and Diffusion start at
// 0.5 and are clamped to 0..1; a host rate that is not finite and positive
// (or a Process before any Prepare) counts as 44.1 kHz; an algorithm outside
// 0..3 outputs silence; the plate's lines take a window of 65536 frames when
// they do not fit 32768 (internal rates above about 51.6 kHz). Decay, Damp
// and Diffusion moved while sound plays glide (PlugChain/PlugSettingGlides.h),
// taken again before each group of frames the network runs at once.
#include <cstdint>
#include <string>

#include "PlugChain/Plug.h"
#include "PlugChain/PlugSettingGlides.h"

/// A second-order filter of the reverb (only all-passes are used).
struct VerbBiquad
{
    float fSampleRate = 44100.0f;
    int fType = 10;
    float fFrequency = 1000.0f;
    float fQ = 0.5f;
    float fGainDb = 24.0f;
    float fA0 = 1.0f; ///< 1 + alpha, unnormalised
    float fA1 = 1.0f, fA2 = 1.0f, fB0 = 1.0f, fB1 = 1.0f, fB2 = 1.0f;
    float fX0 = 0.0f, fX1 = 0.0f, fX2 = 0.0f, fY0 = 0.0f, fY1 = 0.0f, fY2 = 0.0f;

    float filter(float iU)
    {
        const float y = fB0 * iU + fB1 * fX1 + fB2 * fX2 - fA1 * fY1 - fA2 * fY2;
        fX2 = fX1;
        fX1 = iU;
        fX0 = iU;
        fY2 = fY1;
        fY1 = y;
        fY0 = y;
        return y;
    }
};

/// Coefficients from rate, type, frequency, Q and gain; clears the state.
void designReverbBiquad(VerbBiquad& ioBiquad);

/// One tap of the delay memory.
struct VerbTap
{
    uint8_t fScan = 0;      ///< takes part in the guard refresh
    uint8_t fWriteBack = 0; ///< writes: its guard-zone writes go back to the start
    int32_t fPosition = 0;  ///< a multiple of 4 in [0, window)
};

class OrviVerbPlugIn : public abcAEPlug
{
public:
    enum eAlgorithm
    {
        kAmbience,
        kRoom,
        kHall,
        kPlate
    };
    static constexpr int kMemorySize = 65600;
    static constexpr int kTapCount = 100;
    static constexpr int kQuietFrames = 2048;

    explicit OrviVerbPlugIn(int iAlgorithm);
    ~OrviVerbPlugIn() override;
    OrviVerbPlugIn(const OrviVerbPlugIn&) = delete;
    OrviVerbPlugIn& operator=(const OrviVerbPlugIn&) = delete;

    int GetNumParams() override { return 4; }
    /// "Algorithm" 0, "Decay" 1, "Damp" 2, "Diffusion" 3.
    int GetParamIndex(const char* iName) override;
    /// Decay as seconds "%.3f" by the current algorithm, Damp and Diffusion
    /// as percent "%.0f", Algorithm as the empty text; always true.
    bool GetParamText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    /// The current algorithm's network over iCount frames, resampled by the
    /// rate mode; inputs and outputs may be the same buffers.
    virtual void ProcessReverbNetwork(float* const* iInputs, float* const* oOutputs, int iCount);
    /// Reverb parameter 0 Decay, 1 Damp, 2 Diffusion; 64-byte buffer.
    virtual void FormatReverbParam(int iParam, char* oText, float iValue);
    /// The inverse of FormatReverbParam.
    virtual float ParseReverbParam(int iParam, const char* iText);
    virtual float ReverbParamMax(int) { return 1.0f; }
    virtual void SetReverbParam(int iParam, float iValue);
    virtual float GetReverbParam(int iParam);
    virtual void GetReverbParamName(int iParam, char* oText);
    virtual void SuspendReverb() {}
    /// Rebuilds the whole processing state: resamplers, rate mode, biquads,
    /// the algorithm's set-up (memory cleared) and the quiet count.
    virtual void RestartReverb();

    // Read-only views for tests and benchmarks.
    int getAlgorithm() const { return fAlgorithm; }
    int getRateMode() const { return fRateMode; }
    float getInternalRate() const { return fInternalRate; }
    int getWindow() const { return fWindow; }
    int getTapCount() const { return fTapCount; }
    const VerbTap& getTap(int iIndex) const { return fTaps[iIndex]; }
    float getFeedback() const { return fFeedback; }
    float getSizeFactor() const { return fSize; }
    float getDiffusionCoef() const { return fDiffusionCoef; }
    float getDampingCoef() const { return fDamping; }
    float getLaneCoef(int iLane) const { return fLaneCoefs[iLane]; }
    float getOutputGain(int iIndex) const { return fGains[iIndex]; }
    int getQuietCount() const { return fQuietCount; }
    /// Quiet output frames before the computation stops: 2048 frames of the
    /// network's rate. Counted in host frames that is 2048 times 1, 2 or 4,
    /// so the gate does not close at high host rates before a long network
    /// (hall, ambience) has answered its last input.
    int quietLimit() const { return kQuietFrames << fRateMode; }
    const VerbBiquad& getBiquad(int iIndex) const { return fBiquads[iIndex]; }

private:
    void setupAlgorithm();
    void setupRoomAlgorithm();
    void setupHallAlgorithm();
    void setupAmbienceAlgorithm();
    void setupPlateAlgorithm();
    void computeDamping();
    void computeRoomFeedback();
    void computeHallFeedback(bool iFromSetup);
    void computeAmbienceLanes();
    void computeAmbienceGains(float iScale);
    void computePlateFeedback();
    void clearMemory(int iFloats, int iLowpassStates);

    void processRoomOrHall(const float* iLeft, const float* iRight, float* oLeft, float* oRight, int iCount,
                           int iCombs);
    void processAmbience(const float* iLeft, const float* iRight, float* oLeft, float* oRight, int iCount);
    void processPlate(const float* iLeft, const float* iRight, float* oLeft, float* oRight, int iCount);
    void runNetwork(const float* iLeft, const float* iRight, float* oLeft, float* oRight, int iCount);
    /// The guard refresh before and the position advance after a block.
    void refreshGuard(int iCount);
    void advanceTaps(int iCount);
    /// Decay, Damp and Diffusion from where their glides stand.
    void takeGlides();

    float read(int iTap, int iOffset, int iFrame) const { return fMemory[fTaps[iTap].fPosition + iOffset + iFrame]; }
    void write(int iTap, int iFrame, float iValue) { fMemory[fTaps[iTap].fPosition + iFrame] = iValue; }

    float fDecay = 0.5f;
    float fDamp = 0.5f;
    float fDiffusion = 0.5f;
    float fFeedback = 0.0f;
    float fSize = 0.0f;
    float fDiffusionCoef = 0.0f;
    float* fLaneCoefs = nullptr; ///< 12
    float fGains[6] = {};
    float fDamping = 1.0f;
    int fRateMode = 0;
    float* fDecimatedIn[2] = {nullptr, nullptr};
    float* fDecimatedOut[2] = {nullptr, nullptr};
    float fDecimatorRing[2][64] = {};
    float fInterpolatorRing[2][64] = {};
    int fDecimatorIndex = 63;
    int fInterpolatorIndex = 63;
    VerbBiquad* fBiquads = nullptr; ///< 10: input A, input B, outputs 1..8
    int fAlgorithm = 0;
    float* fLowpass = nullptr; ///< 100
    VerbTap fTaps[kTapCount];
    float fInternalRate = 44100.0f;
    float fHostRate = 44100.0f;
    bool fInputSum = true;
    float* fMemory = nullptr; ///< kMemorySize
    bool fBypassed = true;
    int fQuietCount = kQuietFrames;
    int fBlockSize = 64;
    int fWindow = 65536;
    int fTapCount = 0;
    /// Decay, Damp and Diffusion, limited to 0..1.
    cPlugSettingGlides<3> fGlides;
};
