/*
 * Mixes a stereo pair in place through a 2x2 matrix that follows pan, width, routing type and
 * polarity. Setting a parameter marks the target matrix stale; the next Process call rebuilds it,
 * then applies a settled matrix to the whole block or moves the current one towards the target as
 * it goes. Entries 0 and 1 weigh the left and right input for the left output, entries 2 and 3 for
 * the right output.
 */
#include "PlugChain/PanWidthPlug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Model/FaderLaw.h"

namespace {

// The parabola (1 - pan)(3 + pan) / 4: 1 at hard left, 0.75 in the centre, 0 at hard right. Pan
// 0.5 gives 0.4375 here and 0.9375 from panRight, its mirror image.
float panLeft(float iPan)
{
    return (0.25f - 0.25f * iPan) * (iPan + 3.0f);
}

float panRight(float iPan)
{
    return (3.0f - iPan) * (0.25f * iPan + 0.25f);
}

const char* const kTypeNames[5] = {"CrossMix", "Stereo", "Reversed", "Only Left Source", "Only Right Source"};

} // namespace

int cAEPanWidthPlug::GetParamIndex(const char* iName)
{
    const char* const names[4] = {"pan", "width", "type", "phaseinv"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(iName, names[i]) == 0)
            return i;
    return -1;
}

void cAEPanWidthPlug::GetParamRange(int iIndex, float& oMin, float& oMax)
{
    if (iIndex == 0 || iIndex == 1)
    {
        oMin = -1.0f;
        oMax = 1.0f;
    }
    else if (iIndex == 2)
    {
        oMin = 0.0f;
        oMax = 4.0f;
    }
    else if (iIndex == 3)
    {
        oMin = 0.0f;
        oMax = 1.0f;
    }
}

bool cAEPanWidthPlug::GetParamText(int iIndex, float iValue, std::string& oText)
{
    char text[64];
    switch (iIndex)
    {
    case 0:
        std::snprintf(text, sizeof(text), "%c%.0f", iValue < 0.0f ? '<' : (iValue > 0.0f ? '>' : ' '),
                      static_cast<double>(std::fabs(iValue * 100.0f)));
        oText = text;
        return true;
    case 1:
        std::snprintf(text, sizeof(text), "%+.0f", static_cast<double>(iValue * 100.0f));
        oText = text;
        return true;
    case 2:
    {
        const float type = std::trunc(iValue);
        // Guards the table index: 2.7 truncates to 2, "Reversed", and a type outside 0..4 leaves
        // oText as it was.
        if (type >= 0.0f && type <= 4.0f)
            oText = kTypeNames[static_cast<int>(type)];
        return true;
    }
    case 3:
        oText = iValue >= 0.5f ? "Inverted" : "Normal";
        return true;
    default:
        return false;
    }
}

void cAEPanWidthPlug::Prepare(float iSampleRate, int, bool)
{
    // Takes the last computed target; a parameter change still pending waits for the next block.
    // Before the first block both matrices are zeros, which makes the fade-in.
    std::copy(fTarget, fTarget + 4, fCurrent);
    fCoef = 1.0f - std::exp(-6.2831855f * std::min(20.0f / iSampleRate, 0.49999f));
    fFrameCounter = 0;
    // Left true, it would make the next block jump to its target and skip the glide.
    fUntouched = false;
}

void cAEPanWidthPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    if (iIndex == 3)
    {
        // Compared after the threshold, so a move from 0.6 to 0.9 rebuilds nothing.
        const bool invert = iValue >= 0.5f;
        if (invert != fPhaseInvert)
        {
            fPhaseInvert = invert;
            fDirty = true;
        }
        return;
    }
    float* const parameters[3] = {&fPan, &fWidth, &fType};
    if (iIndex < 0 || iIndex > 2 || *parameters[iIndex] == iValue)
        return;
    *parameters[iIndex] = iValue;
    fDirty = true;
}

void cAEPanWidthPlug::updateTarget()
{
    if (!fDirty)
        return;
    fDirty = false;
    const float pan = std::clamp(fPan, -kMaxPanWidth, kMaxPanWidth);
    const float width = std::clamp(fWidth, -kMaxPanWidth, kMaxPanWidth);
    const float type = std::trunc(fType);
    float* m = fTarget;
    if (type == 0.0f)
        CalcPanWidthMatrix(pan, width, m);
    else if (type == 1.0f)
    {
        // Width crossfades between straight and swapped channels. At centre pan, width 0 gives
        // 0.75 on the diagonal, 0.5 gives 0.375 in all four entries (a mono sum), and -1 gives 1.5
        // and -0.75, which widens.
        m[0] = panLeft(pan) * (1.0f - width);
        m[1] = panLeft(pan) * width;
        m[2] = panRight(pan) * width;
        m[3] = panRight(pan) * (1.0f - width);
    }
    else if (type == 2.0f)
    {
        m[0] = 0.0f;
        m[1] = panLeft(pan);
        m[2] = panRight(pan);
        m[3] = 0.0f;
    }
    else if (type == 3.0f)
    {
        m[0] = panLeft(pan);
        m[1] = 0.0f;
        m[2] = panRight(pan);
        m[3] = 0.0f;
    }
    else if (type == 4.0f)
    {
        m[0] = 0.0f;
        m[1] = panLeft(pan);
        m[2] = 0.0f;
        m[3] = panRight(pan);
    }
    // Negates both outputs alike; a glide then carries the entries through 0 instead of flipping
    // the waveform at once.
    if (fPhaseInvert)
        for (int i = 0; i < 4; ++i)
            m[i] = -m[i];
}

bool cAEPanWidthPlug::isSettled() const
{
    // Written as a negated "less than" so that a NaN difference counts as not settled.
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(fCurrent[i] - fTarget[i]) < 1e-4f))
            return false;
    return true;
}

void cAEPanWidthPlug::flushTinyEntries()
{
    // An entry gliding to 0 shrinks by a fixed share per step and would drift into denormal
    // floats, which are slow on many processors.
    for (float& entry : fCurrent)
        if (std::fabs(entry) < 1e-9f)
            entry = 0.0f;
}

void cAEPanWidthPlug::step()
{
    for (int i = 0; i < 4; ++i)
        fCurrent[i] += (fTarget[i] - fCurrent[i]) * fCoef;
}

void cAEPanWidthPlug::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    // Has to come first: the copies and the settled test below read fTarget.
    updateTarget();
    const bool untouched = iBypass || ioSilent || ioLeft == ioRight;
    // In a block left untouched (bypassed, silent, mono) the matrix is heard
    // by no one: after one it takes its target at once, as a block takes a
    // setting after a gap, so a sound after a pause plays at the pan and
    // width set in it from its first frame.
    if (fUntouched)
        std::copy(fTarget, fTarget + 4, fCurrent);
    fUntouched = untouched;
    const bool settled = isSettled();
    // Takes up the remaining difference, under 1e-4 per entry, so the block runs on the exact
    // target.
    if (settled)
        std::copy(fTarget, fTarget + 4, fCurrent);
    if (untouched || settled)
    {
        if (!untouched)
        {
            const float m0 = fCurrent[0], m1 = fCurrent[1], m2 = fCurrent[2], m3 = fCurrent[3];
            for (int k = 0; k < iCount; ++k)
            {
                // Both inputs are read before either output is written, as the buffers are
                // overwritten in place.
                const float l = ioLeft[k];
                const float r = ioRight[k];
                ioLeft[k] = m0 * l + m1 * r;
                ioRight[k] = m2 * l + m3 * r;
            }
        }
        // Counted here too, so the pair grid runs on through blocks that do not glide.
        fFrameCounter += iCount;
        return;
    }
    flushTinyEntries();
    for (int k = 0; k < iCount; ++k)
    {
        // Steps on even frames of the running count: frame 0 steps, frame 1 reuses its matrix,
        // frame 2 steps again.
        if (((fFrameCounter + k) & 1) == 0)
            step();
        const float l = ioLeft[k];
        const float r = ioRight[k];
        ioLeft[k] = fCurrent[0] * l + fCurrent[1] * r;
        ioRight[k] = fCurrent[2] * l + fCurrent[3] * r;
    }
    fFrameCounter += iCount;
}
