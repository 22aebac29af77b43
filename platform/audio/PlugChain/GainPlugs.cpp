/*
 * Applies a smoothed gain to one or two buffers, set either by a linear factor times a dB value or
 * by a dB level worked out from three parameters. Both plugs turn their parameters into a target
 * and hand the audio to a shared stage, which ramps towards that target or applies it flat. One
 * plug computes its target as soon as a parameter is set; the other marks it stale and recomputes
 * it in Prepare or at the next block. The stage has to be prepared before its first block, since
 * its glide step is 0 until then.
 */
#include "PlugChain/GainPlugs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kGainTwoPi = 6.2831855f;
constexpr float kGainLn10 = 2.3025851f;

// Share of the remaining distance a one-pole glide covers per step, for a corner in cycles per
// step. The cap keeps it below 1: at 0.49999 it is 1 - e^-3.14, about 0.957.
float glideCoef(float iFrequency)
{
    return 1.0f - std::exp(-kGainTwoPi * std::min(iFrequency, 0.49999f));
}

float limitGain(float iGain)
{
    // std::clamp hands a NaN back unchanged, as its comparisons are false, so it is caught first.
    if (std::isnan(iGain))
        return 0.0f;
    return std::clamp(iGain, -kMaxPlugGain, kMaxPlugGain);
}

void scaleBuffer(float* ioSamples, int iCount, float iGain)
{
    for (int k = 0; k < iCount; ++k)
        ioSamples[k] *= iGain;
}

} // namespace

void cGainStage::prepare(float iSampleRate)
{
    // One step serves four frames, so 10 Hz becomes 40 / rate per step: about 0.0052 at 48000 Hz.
    fGroupCoef = glideCoef(40.0f / iSampleRate);
    fCurrent = fTarget;
}

void cGainStage::process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    // Targets within 1e-9 of 0 or 1 are made exact in a local copy, so the equality tests below
    // can pick the cheap paths.
    float t = fTarget;
    if (std::fabs(t) < 1e-9f)
        t = 0.0f;
    else if (std::fabs(t - 1.0f) < 1e-9f)
        t = 1.0f;
    const bool stereo = ioRight != ioLeft;
    // Over a silent input or bypassed no one hears the gain: it takes its
    // target at once (below), as a block takes a setting after a gap, and
    // so does the first block heard after one such.
    const bool heard = !iBypass && !ioSilent;
    const bool heardBefore = fHeard;
    fHeard = heard;
    if (std::fabs(fCurrent - t) >= 1e-4f && heard && heardBefore)
    {
        for (int k = 0; k < iCount; k += 4)
        {
            // The gains rise by a quarter of d per frame and the next group starts at the full d,
            // so groups join without a jump: from 1 towards 0 with a coefficient of 0.005 they are
            // 1, 0.99875, 0.9975, 0.99625, then 0.995. A count that is no multiple of 4 would run
            // past the buffer.
            const float d = (t - fCurrent) * fGroupCoef;
            const float g[4] = {fCurrent, fCurrent + 0.25f * d, fCurrent + 0.5f * d, fCurrent + 0.75f * d};
            for (int j = 0; j < 4; ++j)
                ioLeft[k + j] *= g[j];
            if (stereo)
                for (int j = 0; j < 4; ++j)
                    ioRight[k + j] *= g[j];
            fCurrent += d;
        }
        // ioSilent stays false even on the way to 0; the flag waits for a block written as exact
        // zeros.
        return;
    }
    fCurrent = t;
    if (iBypass || ioSilent || t == 1.0f)
        return;
    if (t == 0.0f)
    {
        std::memset(ioLeft, 0, sizeof(float) * static_cast<std::size_t>(iCount));
        if (stereo)
            std::memset(ioRight, 0, sizeof(float) * static_cast<std::size_t>(iCount));
        ioSilent = true;
        return;
    }
    scaleBuffer(ioLeft, iCount, t);
    if (stereo)
        scaleBuffer(ioRight, iCount, t);
}

// ---------------------------------------------------------------------------

int cAEGainPlug::GetParamIndex(const char* iName)
{
    if (std::strcmp(iName, "gain") == 0)
        return 0;
    if (std::strcmp(iName, "db") == 0)
        return 1;
    return -1;
}

void cAEGainPlug::GetParamRange(int, float& oMin, float& oMax)
{
    oMin = -100.0f;
    oMax = 100.0f;
}

void cAEGainPlug::Prepare(float iSampleRate, int, bool)
{
    fStage.prepare(iSampleRate);
}

void cAEGainPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    if (iIndex == 0)
        fGain = iValue;
    else if (iIndex == 1)
        fDb = iValue;
    // exp overflows to infinity for huge dB, which the limit catches; a zero
    // gain times that infinity is no number and counts as silence.
    fStage.fTarget = limitGain(fGain * std::exp(kGainLn10 * fDb * 0.05f));
}

void cAEGainPlug::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    fStage.process(iCount, iBypass, ioSilent, ioLeft, ioRight);
}

// ---------------------------------------------------------------------------

int cAEKWGainPlug::GetParamIndex(const char* iName)
{
    if (std::strcmp(iName, "x") == 0)
        return 0;
    if (std::strcmp(iName, "n") == 0)
        return 1;
    if (std::strcmp(iName, "k") == 0)
        return 2;
    return -1;
}

void cAEKWGainPlug::GetParamRange(int iIndex, float& oMin, float& oMax)
{
    if (iIndex == 0)
    {
        oMin = 0.0f;
        oMax = 1.0f;
    }
    else if (iIndex == 1 || iIndex == 2)
    {
        oMin = -10000.0f;
        oMax = 10000.0f;
    }
}

// x comes from iValue but n and k are those in force: with n 10 and k -9, x 0.5 gives 5 - 9 - 2,
// shown as "-6.00".
bool cAEKWGainPlug::GetParamText(int iIndex, float iValue, std::string& oText)
{
    if (iIndex != 0)
        return false;
    oText = "-oo";
    if (iValue >= 1e-9f)
    {
        const double x = iValue;
        const double level = static_cast<double>(fN) * x + static_cast<double>(fK) - 1.0 / x;
        if (level >= -250.0)
        {
            char text[64];
            std::snprintf(text, sizeof(text), "%.2f", level);
            oText = text;
        }
    }
    return true;
}

void cAEKWGainPlug::Prepare(float iSampleRate, int, bool)
{
    // Has to precede the stage's prepare, which copies the target into the current gain; the other
    // way round the stage would start from the old target.
    updateLevel();
    fStage.prepare(iSampleRate);
}

void cAEKWGainPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    float* const parameters[3] = {&fX, &fN, &fK};
    if (iIndex < 0 || iIndex > 2 || *parameters[iIndex] == iValue)
        return;
    *parameters[iIndex] = iValue;
    // The target is only marked stale, so several changes between two blocks cost one exponential.
    fDirty = true;
}

void cAEKWGainPlug::updateLevel()
{
    if (!fDirty)
        return;
    float target = 0.0f;
    // Keeps 1 / fX finite; zero and negative x leave the target at 0.
    if (fX >= 1e-9f)
    {
        const float level = fX * fN + fK - 1.0f / fX;
        target = limitGain(std::exp(kGainLn10 * level * 0.05f));
        // The bound is 10^(-250 / 20), matching the level where the text turns to "-oo". An exact
        // 0 lets the stage write zeros and raise the silent flag.
        if (std::fabs(target) < 3.1622776e-13f)
            target = 0.0f;
    }
    fStage.fTarget = target;
    fDirty = false;
}

void cAEKWGainPlug::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    updateLevel();
    fStage.process(iCount, iBypass, ioSilent, ioLeft, ioRight);
}
