#pragma once
// "modernSoftComp": a feed-forward peak compressor with a soft knee, a
// table-driven gain curve for ratios 1:1 to 8:1 (32 rows, the nearest table
// ratio at or below the ratio), optional automatic make-up, and one meter of
// the gain reduction in dB. One gain decision per group of four frames, with
// a ramp inside the group; frames of a last partial group are their own
// shorter group, so nothing past count is read or written.
//
// Threads and audio path as for every plug (PlugChain/Plug.h). The curve
// table is process-wide, filled once (std::call_once) by the first
// construction and only read afterwards. Inside, Ratio is at least
// kMinCompRatio, Attack and Release at least kMinCompTimeMs, the dB
// parameters within +-kMaxCompDb, and a make-up that would not be finite
// is 1; a non-finite level reads the last table entry and restarts the
// detector. Threshold, Ratio, Output and Make-upRef moved while sound plays
// glide (PlugChain/PlugSettingGlides.h), taken again before each group of
// four frames. The detector holds the sound's level against the threshold;
// a threshold that moves takes that level with it, so that a move is not
// answered at the attack's pace as a louder sound would be.
#include "PlugChain/Plug.h"
#include "PlugChain/PlugSettingGlides.h"

constexpr float kMinCompRatio = 0.001f;
constexpr float kMinCompTimeMs = 0.001f;
constexpr float kMaxCompDb = 200.0f;

class ModernCompPlugIn : public abcAEPlug
{
public:
    /// Rows of ratios 8^(i/31), 1024 levels of 1/4 threshold each.
    static constexpr int kCurveRows = 32;
    static constexpr int kCurveLength = 1024;

    ModernCompPlugIn();

    int GetNumParams() override { return 10; }
    int GetNumMeters() override { return 1; }
    /// "Threshold", "Ratio", "Attack", "Release", "Output", "Make-up",
    /// "Make-upMult", "Make-upRef", "Make-upAttack", "Make-upRelease".
    int GetParamIndex(const char* iName) override;
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    /// Ratio "%.2f : 1", Make-up "In" or "Out".
    bool GetParamText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override;
    void SetParam(int iIndex, float iValue) override;
    /// 20 log10 of the smoothed gain: 0 dB or less.
    float GetMeter(int iIndex) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    /// The process-wide table (filled by the first construction).
    static const float* curveRow(int iRow);
    int getCurveRow() const { return fCurveRow; }
    float getEnvelope() const { return fEnv; }
    float getOutTarget() const { return fOutTarget; }
    float getParam(int iIndex) const { return fParams[iIndex]; }

private:
    /// The tests' way to have everything worked out again (defined in the
    /// tests): what a change feeds alone is held to that.
    friend struct cCompressorTestAccess;

    void updateCoefficients();
    /// Stores a parameter's value and marks what it feeds.
    void storeParam(int iIndex, float iValue);
    /// The gliding parameters from where their glides stand.
    void takeGlides();
    /// Threshold scale, make-up and output target, from the factors and
    /// gains worked out before.
    void updateTargets();
    /// The row of the ratio (the nearest table ratio at or below it); with
    /// iBlend, its share of the way to the next row too, which the gain
    /// curve then reads between the two (a ratio gliding: row by row, its
    /// gain would step).
    void selectCurve(float iRatio, bool iBlend = false);
    void runKernel(int iCount, bool iRamping, float* ioLeft, float* ioRight);
    float staticGain() const;

    /// What a change left to work out again before the next batch, so a
    /// host that automates the threshold every batch costs the targets
    /// alone: the targets (every parameter feeds them), the detector's times
    /// (attack, release, rate), the make-up's time factors (attack, release
    /// and their make-up weights), the output and reference gains, and the
    /// ramps (rate, batch length).
    enum : unsigned
    {
        kDirtyTargets = 1,
        kDirtyTimes = 2,
        kDirtyMakeUpTimes = 4,
        kDirtyGains = 8,
        kDirtyRate = 16,
        kDirtyAll = 31
    };
    unsigned fDirty = kDirtyAll;
    float fSampleRate = 44100.0f;
    int fBlockSize = 64;
    float fParams[10] = {0.0f, 1.0f, 0.1f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float fThrTarget = 1.0f;
    float fEnv = 1e-9f;
    alignas(16) float fPrevGain[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float fMeterGain = 1.0f;
    float fOutGain = 1.0f;
    float fThrScale = 1.0f;
    float fRatio = 1.0f;
    float fMeterCoef = 0.0f;
    float fOutTarget = 1.0f;
    float fRampCoef = 0.0f;
    float fBlockCoef = 0.0f;
    float fMakeUpAttackFactor = 1.0f;
    float fMakeUpReleaseFactor = 1.0f;
    float fRefGain = 1.0f;
    float fOutputGain = 1.0f;
    float fAttackCoef = 0.0f;
    float fReleaseCoef = 0.0f;
    alignas(16) float fAttackWeights[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    int fCurveRow = 0;
    /// The share of the next row in the curve (0 but while the ratio glides).
    float fCurveBlend = 0.0f;
    /// By parameter index; only the levels and the ratio glide.
    cPlugSettingGlides<10> fGlides;
};
