#pragma once
// "gain" (a linear gain times a gain in dB) and "kwgain" (a level in dB from
// x, n and k, x = 0 meaning silence). Both run one gain stage: a one-pole
// glide (about 10 Hz) stepped every four frames and interpolated linearly
// inside the group, a snap once within 1e-4 of the target, nothing at unity,
// and zeros plus the silent flag at an exact zero. Over a silent input or
// bypassed, no one hears the gain: it takes its target at once, as a block
// takes a setting after a gap, so a sound after a pause plays at the gain
// set in it from its first frame.
//
// Threads and audio path as for every plug (PlugChain/Plug.h): no state is
// allocated; targets are clamped to +-kMaxPlugGain so that no finite
// parameter overflows them.
#include "PlugChain/Plug.h"

/// The largest gain magnitude (about +180 dB) a gain plug applies.
constexpr float kMaxPlugGain = 1e9f;

/// The smoothed gain shared by both plugs.
struct cGainStage
{
    float fCurrent = 1.0f;
    float fTarget = 1.0f;
    float fGroupCoef = 0.0f; ///< glide step per four frames
    bool fHeard = true;      ///< the last block was neither silent nor bypassed

    /// The glide's coefficient for the rate; the gain jumps to the target.
    void prepare(float iSampleRate);
    /// The stage over iCount (a multiple of 4) frames of one or two buffers.
    void process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight);
};

class cAEGainPlug : public abcAEPlug
{
public:
    int GetNumParams() override { return 2; }
    /// "gain" 0, "db" 1.
    int GetParamIndex(const char* iName) override;
    /// -100 .. 100 for every index.
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    /// Target := gain * 10^(db / 20), limited to +-kMaxPlugGain.
    void SetParam(int iIndex, float iValue) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    const cGainStage& stage() const { return fStage; }

private:
    float fGain = 1.0f;
    float fDb = 0.0f;
    cGainStage fStage;
};

class cAEKWGainPlug : public abcAEPlug
{
public:
    cAEKWGainPlug() { fStage.fCurrent = fStage.fTarget = 0.0f; }

    int GetNumParams() override { return 3; }
    /// "x" 0, "n" 1, "k" 2.
    int GetParamIndex(const char* iName) override;
    /// x 0 .. 1; n and k -10000 .. 10000.
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    /// Index 0 only: the level n x + k - 1/x as "%.2f", "-oo" below -250 dB
    /// or for x below 1e-9.
    bool GetParamText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    const cGainStage& stage() const { return fStage; }

private:
    /// The target from x, n and k, when they changed.
    void updateLevel();

    float fX = 0.0f;
    float fN = 0.0f;
    float fK = 0.0f;
    bool fDirty = true;
    cGainStage fStage;
};
