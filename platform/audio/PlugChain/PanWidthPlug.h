#pragma once
// "panWidth": a 2x2 matrix mixes left and right by pan, width, one of five
// routing types (0 CrossMix, 1 Stereo, 2 Reversed, 3 Only Left Source,
// 4 Only Right Source) and an optional phase inversion. The matrix glides
// (20 Hz, one step per pair of frames on a grid that does not depend on the
// block length); after a block bypassed or over a silent input, where no one
// hears it, it takes its target at once. Mono calls pass unchanged; the
// silent flag is never changed. After the first Prepare the output fades in
// from silence.
//
// Threads and audio path as for every plug (PlugChain/Plug.h). Pan and width
// are limited to +-kMaxPanWidth inside, so no finite value overflows the
// matrix.
#include "PlugChain/Plug.h"

/// The largest pan or width magnitude the matrix is computed for.
constexpr float kMaxPanWidth = 1000.0f;

class cAEPanWidthPlug : public abcAEPlug
{
public:
    int GetNumParams() override { return 4; }
    /// "pan" 0, "width" 1, "type" 2, "phaseinv" 3.
    int GetParamIndex(const char* iName) override;
    /// pan and width -1 .. 1, type 0 .. 4, phaseinv 0 .. 1.
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    /// pan "<25" / " 0" / ">25", width "+50", the type's name, "Inverted" or
    /// "Normal".
    bool GetParamText(int iIndex, float iValue, std::string& oText) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void SetParam(int iIndex, float iValue) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;

    const float* getCurrent() const { return fCurrent; }
    const float* getTarget() const { return fTarget; }

private:
    void updateTarget();
    bool isSettled() const;
    void flushTinyEntries();
    void step();

    float fPan = 0.0f;
    float fWidth = 0.0f;
    float fType = 0.0f;
    bool fPhaseInvert = false;
    bool fDirty = true;
    float fTarget[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fCurrent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fCoef = 0.0f;
    int fFrameCounter = 0;
    bool fUntouched = false; ///< the last block was bypassed, silent or mono
};
