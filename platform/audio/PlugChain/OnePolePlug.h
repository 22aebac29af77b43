#pragma once
// "lp6" and "hp6": a 6 dB per octave filter whose coefficient glides (10 Hz,
// stepped per block; after a block asleep, where no one hears it, it takes
// its target at once) and which switches itself off at the open end of its
// range (low pass at 20000 Hz, high pass at 20 Hz), so an open filter costs
// nothing. The only plug that is not stereo: a stereo chain runs one
// instance per channel, and only the left buffer is used.
//
// Threads and audio path as for every plug (PlugChain/Plug.h). A frequency
// below 0 counts as 0 and one above 0.49999 of the rate as that, so the
// coefficient stays in 0..1 and the recursion stable.
#include "PlugChain/Plug.h"

class cAELHP6Plug : public abcAEPlug
{
public:
    enum eMode
    {
        kLowPass = 0,
        kHighPass = 1
    };
    explicit cAELHP6Plug(int iMode);

    bool IsStereo() override { return false; }
    int GetNumParams() override { return 1; }
    /// "freq" 0.
    int GetParamIndex(const char* iName) override;
    /// 20 .. 20000 Hz.
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    /// "%.0f".
    bool GetParamText(int iIndex, float iValue, std::string& oText) override;
    /// Clears the memory; the coefficient jumps to the target of the old rate
    /// and glides to the new one.
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    /// Any index sets the frequency in Hz.
    void SetParam(int iIndex, float iValue) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    bool isOff() const { return fOff; }
    float getCoef() const { return fCoef; }
    float getTarget() const { return fTarget; }
    float getState() const { return fState; }

private:
    void update();
    bool isOpen() const;

    int fMode;
    float fSampleRate = 44100.0f;
    float fFreq = 441.0f;
    float fTarget = 0.0f;
    float fGlide = 0.0f;
    float fCoef = 0.0f;
    float fState = 0.0f;
    bool fOff = false;
    bool fAsleep = false; ///< the last block ran asleep
};
