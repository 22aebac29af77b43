#include "PlugChain/OnePolePlug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kOnePoleTwoPi = 6.2831855f;

} // namespace

cAELHP6Plug::cAELHP6Plug(int iMode) : fMode(iMode)
{
    update();
}

int cAELHP6Plug::GetParamIndex(const char* iName)
{
    return std::strcmp(iName, "freq") == 0 ? 0 : -1;
}

void cAELHP6Plug::GetParamRange(int, float& oMin, float& oMax)
{
    oMin = 20.0f;
    oMax = 20000.0f;
}

bool cAELHP6Plug::GetParamText(int, float iValue, std::string& oText)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f", static_cast<double>(iValue));
    oText = text;
    return true;
}

void cAELHP6Plug::Prepare(float iSampleRate, int iBlockSize, bool)
{
    fSampleRate = iSampleRate;
    fState = 0.0f;
    fGlide = 1.0f - std::exp(-kOnePoleTwoPi * static_cast<float>(iBlockSize) * 10.0f / iSampleRate);
    fCoef = fTarget;
    update();
}

void cAELHP6Plug::SetParam(int, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    fFreq = iValue;
    update();
}

bool cAELHP6Plug::isOpen() const
{
    return fMode == kHighPass ? fCoef < 1e-5f : !(fCoef <= 0.9999f);
}

void cAELHP6Plug::update()
{
    if (fMode == kLowPass && fFreq == 20000.0f)
    {
        fTarget = 1.0f;
        return;
    }
    if (fMode == kHighPass && fFreq == 20.0f)
    {
        fTarget = 0.0f;
        return;
    }
    if (isOpen())
        fOff = false;
    const float normalised = std::clamp(fFreq / fSampleRate, 0.0f, 0.49999f);
    fTarget = 1.0f - std::exp(-kOnePoleTwoPi * normalised);
}

void cAELHP6Plug::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float*)
{
    if (fOff || iBypass)
    {
        fState = 0.0f;
        fAsleep = false;
        return;
    }
    // A memory that took a NaN or an infinity holds nothing to ring out.
    if (ioSilent && !std::isfinite(fState))
        fState = 0.0f;
    // Asleep (a silent input and nothing to ring out) the corner is heard
    // by no one: after such a block it takes its target at once, as a block
    // takes a setting after a gap, and a change made in the tail or asleep
    // is not heard as a glide at the next sound. Else the glide goes on.
    const bool asleep = ioSilent && fState == 0.0f;
    fCoef = fAsleep ? fTarget : fCoef + (fTarget - fCoef) * fGlide;
    fAsleep = asleep;
    if (fMode == kHighPass ? fCoef < 1e-5f : fCoef > 0.9999f)
    {
        fOff = true;
        return;
    }
    // A silent input lets the memory ring out until the flush below has
    // taken it to 0: stopping at a level would cut the tail there, and
    // leave that much to come back at the next sound.
    if (asleep)
        return;
    float state = fState;
    const float coef = fCoef;
    if (fMode == kLowPass)
        for (int k = 0; k < iCount; ++k)
        {
            state += (ioLeft[k] - state) * coef;
            ioLeft[k] = state;
        }
    else
        for (int k = 0; k < iCount; ++k)
        {
            const float x = ioLeft[k];
            state += (x - state) * coef;
            ioLeft[k] = x - state;
        }
    fState = std::fabs(state) < 1e-9f ? 0.0f : state;
    ioSilent = false;
}
