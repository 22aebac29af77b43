#pragma once
// "satLimit": a cubic soft clipper placed at a threshold in dB, with one
// meter: the energy of what the clipper takes away, as a decaying average in
// dB. A table that sets no threshold leaves both gains at 0, so the plug
// outputs silence: table authors always give a "threshold" row.
//
// Threads and audio path as for every plug (PlugChain/Plug.h). Inside, the
// threshold is limited to +-kMaxLimiterDb and dispdecay to 0 and above, so
// no finite value overflows a gain or lets the meter grow without end. A
// mono call processes one buffer even after a stereo Prepare. A threshold
// moved while sound plays glides (PlugChain/PlugSettingGlides.h), the gains
// following it frame by frame.
#include "PlugChain/Plug.h"
#include "PlugChain/PlugSettingGlides.h"

/// The largest threshold magnitude in dB the gains are computed for.
constexpr float kMaxLimiterDb = 300.0f;

class cAESaturatingLimiter : public abcAEPlug
{
public:
    int GetNumParams() override { return 2; }
    int GetNumMeters() override { return 1; }
    /// "threshold" 0, "dispdecay" 1 (ms for 24 dB of meter fall).
    int GetParamIndex(const char* iName) override;
    /// threshold -100 .. 100, dispdecay 1 .. 100000.
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void SetParam(int iIndex, float iValue) override;
    /// The clipped energy in dB, never below -250.
    float GetMeter(int iIndex) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    float getInGain() const { return fInGain; }
    float getOutGain() const { return fOutGain; }

private:
    void updateMeter();
    /// The gains from the threshold where its glide stands.
    void deriveGains();
    float clip(float* ioSamples, int iCount) const;

    float fSampleRate = 44100.0f;
    int fBlockSize = 0;
    bool fStereo = false;
    float fDispDecay = 500.0f;
    float fBlockDecay = 0.0f;
    float fInWeight = 0.0f;
    float fEnergy = 0.0f;
    float fInGain = 0.0f;
    float fOutGain = 0.0f;
    /// The threshold in dB, limited.
    cPlugSettingGlides<1> fThreshold;
    /// A threshold was set: until then both gains stay 0.
    bool fHasThreshold = false;
};
