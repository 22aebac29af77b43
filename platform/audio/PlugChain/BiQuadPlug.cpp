#include "PlugChain/BiQuadPlug.h"

#include "BlockSystem/Block.h"
#include "BlockSystem/Dsp/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

int cAEBiQuadPlug::GetParamIndex(const char* iName)
{
    if (std::strcmp(iName, "freq") == 0)
        return 0;
    if (std::strcmp(iName, "q") == 0)
        return 1;
    if (fType >= kPeak && std::strcmp(iName, "db") == 0)
        return 2;
    return -1;
}

void cAEBiQuadPlug::GetParamRange(int iIndex, float& oMin, float& oMax)
{
    const float ranges[3][2] = {{20.0f, 20000.0f}, {0.01f, 10000.0f}, {-100.0f, 100.0f}};
    if (iIndex < 0 || iIndex > 2)
        return;
    oMin = ranges[iIndex][0];
    oMax = ranges[iIndex][1];
}

bool cAEBiQuadPlug::GetParamText(int iIndex, float iValue, std::string& oText)
{
    if (iIndex < 0 || iIndex > 2)
        return false;
    char text[64];
    std::snprintf(text, sizeof(text), iIndex == 0 ? "%.0f" : "%.2f", static_cast<double>(iValue));
    oText = text;
    return true;
}

void cAEBiQuadPlug::Prepare(float iSampleRate, int, bool)
{
    fSampleRate = iSampleRate;
    clearMemory();
    fFirstUpdate = true;
    fFadeLength = static_cast<int>(iSampleRate * 0.01f) / 64 * 64;
    // No crossfade below 6400 Hz, rather than a step of infinity.
    fFadeStep = fFadeLength > 0 ? 1.0f / static_cast<float>(fFadeLength) : 0.0f;
    updateCoefficients();
    fInUse = fGlideTo;
    takeInUse();
    fRampBase = static_cast<int>(iSampleRate * 0.075f);
    cancelFade();
}

void cAEBiQuadPlug::Reset()
{
    clearMemory();
    fFirstUpdate = true;
    fInUse = fGlideTo;
    takeInUse();
    cancelFade();
}

void cAEBiQuadPlug::cancelFade()
{
    fFadeActive = false;
    fRampLeft = 0;
    fFadeLeft = 0;
    if (fFadeToBypass == 1)
        fBypassed = true;
}

void cAEBiQuadPlug::SetParam(int iIndex, float iValue)
{
    if (!std::isfinite(iValue))
        return;
    if (iIndex == 0)
        fFreq = iValue;
    else if (iIndex == 1)
        fQ = iValue;
    else if (iIndex == 2)
        fDb = iValue;
    updateCoefficients();
}

bool cAEBiQuadPlug::isNeutral() const
{
    const bool flatQ = std::fabs(fQ - 0.707f) < 0.02f;
    switch (fType)
    {
    case kLowPass:
        return fFreq > 37461.0f && flatQ;
    case kBandPass:
        return false;
    case kHighPass:
        return fFreq < 6.0f && flatQ;
    case kNotch:
        return (fFreq < 6.0f || fFreq > 37461.0f) && flatQ;
    default:
        return std::fabs(fDb) < 0.0001f;
    }
}

void cAEBiQuadPlug::updateCoefficients()
{
    float r = fFreq / fSampleRate;
    float q = fQ;
    if (r > 0.49f)
        r = 0.49f;
    else if (r < 4.2e-5f)
    {
        const float qb = q + (0.707f - q) * 0.06f;
        q = r > 3.125e-5f ? qb + (r - 3.125e-5f) * 93023.27f * (q - qb) : qb;
        r = 4.2e-5f;
    }
    q = std::max(q, kMinBiQuadQ);
    // Asleep, the filter plays nothing: a change is taken at once, as a
    // block takes a setting after a gap, and the sound that comes plays at
    // it from its first frame.
    const bool atOnce = fFirstUpdate || fAsleep;
    if (atOnce)
        fRampLeft = 0;
    else
    {
        fRampLeft = static_cast<int>(std::pow(2.0f * r, 0.1771f) * static_cast<float>(fRampBase));
        if (fRampLeft != 0)
            fRampStep = 1.0f / static_cast<float>(fRampLeft);
    }
    // The ramp goes on from where it stands.
    fGlideFrom = fInUse;

    const bool neutral = isNeutral();
    if (neutral && atOnce)
        fBypassed = true;
    else if (neutral && !fWasNeutral)
        startFade(1);
    else if (!neutral)
    {
        fBypassed = false;
        if (fWasNeutral)
            startFade(0);
    }
    fWasNeutral = neutral;

    // The toolkit's kinds number the shelves after a second peak form.
    static constexpr int kKinds[7] = {kBiquadLowPass, kBiquadBandPass, kBiquadHighPass,  kBiquadNotch,
                                      kBiquadPeakingDb, kBiquadLowShelf, kBiquadHighShelf};
    CalcTptBiquadCoefs(fGlideTo, kKinds[std::clamp(fType, 0, 6)], r, q, std::clamp(fDb, -kMaxBiQuadDb, kMaxBiQuadDb));
    cPreciseBiquadCoefs direct;
    directFormOfTpt(direct, fGlideTo);
    const double coefficients[5] = {direct.fA1, direct.fA2, direct.fB0, direct.fB1, direct.fB2};
    std::copy(coefficients, coefficients + 5, fTarget);
    // Without a ramp the design is taken at once; with one, what is in use
    // stays until the next block glides from it, so several settings
    // changed between two blocks glide together.
    if (fRampLeft == 0)
    {
        fInUse = fGlideTo;
        takeInUse();
    }
    fFirstUpdate = false;
    // A tail counts its fall from the coefficients it now decays with.
    fRungFrames = 0;
}

void cAEBiQuadPlug::startFade(int iToBypass)
{
    // A fade the other way still running stands at the mix its remaining
    // frames give; the new one starts there instead of at its far end.
    const bool turning = fFadeActive && fFadeLeft > 0 && fFadeToBypass != iToBypass;
    fFadeToBypass = iToBypass;
    fFadeActive = true;
    fFadeLeft = turning ? fFadeLength - fFadeLeft : fFadeLength;
    if (turning && fFadeLeft <= 0)
    {
        // Turned before its first frame: it stands where the new one ends.
        fFadeActive = false;
        if (iToBypass == 1)
        {
            fBypassed = true;
            clearMemory();
        }
    }
}

void cAEBiQuadPlug::takeInUse()
{
    cPreciseBiquadCoefs direct;
    directFormOfTpt(direct, fInUse);
    const double coefficients[5] = {direct.fA1, direct.fA2, direct.fB0, direct.fB1, direct.fB2};
    std::copy(coefficients, coefficients + 5, fCurrent);
}

void cAEBiQuadPlug::clearMemory()
{
    std::fill(fMemory, fMemory + 8, 0.0);
}

bool cAEBiQuadPlug::memoryIsQuiet() const
{
    return std::fabs(fMemory[2]) + std::fabs(fMemory[3]) + std::fabs(fMemory[6]) + std::fabs(fMemory[7]) <= 1e-5;
}

bool cAEBiQuadPlug::memoryIsEmpty() const
{
    return std::all_of(fMemory, fMemory + 8, [](double iValue) { return iValue == 0.0; });
}

void cAEBiQuadPlug::flushMemory()
{
    // Values this small go, so nothing sinks into denormals over zeros. Far
    // below any level that matters: a threshold near the ring-out level
    // would cut a slow tail where it passes zero (20 Hz at 192 kHz moves by
    // 6.5e-4 of its swing a frame), which the ring-out's own rule ends.
    for (double& value : fMemory)
        if (std::fabs(value) < 1e-30)
            value = 0.0;
    // A sample that is not a finite number (from a plug-in before ours, a
    // broken file) would hold a channel's memory at it for good: the
    // channel starts over instead, on the sound after it. No finite input
    // makes a memory non-finite, so this costs a held sound nothing.
    for (double* channel : {fMemory, fMemory + 4})
        if (!std::all_of(channel, channel + 4, [](double iValue) { return std::isfinite(iValue); }))
            std::fill(channel, channel + 4, 0.0);
}

namespace {

/// A coefficient ramp over one block: from, to, and its progress at the
/// block's start and end.
struct sBiQuadRamp
{
    const cTptBiquadCoefs* fFrom;
    const cTptBiquadCoefs* fTo;
    double fStart;
    double fEnd;
};

// iChannels (1 or 2) channels side by side: their recurrences wait on their
// own previous samples only, so two in one loop cost about what one does.
// A ramp (iRamp) moves the coefficients from its progress at the block's
// start to its progress at the end, a step per group of four frames, each
// group taking the progress at its end.
template <int tChannels>
void filterSideBySide(const cTptBiquadCoefs& iCoefs, const sBiQuadRamp* iRamp, double* const* ioMemories,
                      float* const* ioSamples, int iCount, bool iFade, float iMixStart, float iMixEnd)
{
    // Locals the loop keeps in registers.
    cTptBiquadCoefs coefs = iCoefs;
    cTptBiquadState states[tChannels];
    double y2[tChannels], y1[tChannels];
    for (int c = 0; c < tChannels; ++c)
    {
        states[c] = {ioMemories[c][0], ioMemories[c][1]};
        y2[c] = ioMemories[c][2];
        y1[c] = ioMemories[c][3];
    }
    const float count = static_cast<float>(iCount);
    for (int i = 0; i < iCount; ++i)
    {
        // The mix steps with each group of four frames, then frame by frame.
        const int step = i + 4 - i % 4 <= iCount ? i - i % 4 : i;
        const float mix = iMixStart + (iMixEnd - iMixStart) * static_cast<float>(step) / count;
        if (iRamp != nullptr && i % 4 == 0)
        {
            const double share = static_cast<double>(std::min(i + 4, iCount)) / static_cast<double>(iCount);
            glideTptBiquadCoefs(coefs, *iRamp->fFrom, *iRamp->fTo,
                                iRamp->fStart + (iRamp->fEnd - iRamp->fStart) * share);
        }
        for (int c = 0; c < tChannels; ++c)
        {
            const float in = ioSamples[c][i];
            // No rounding of the memory: in double precision nothing sinks
            // into denormals within a block, and the flush after it keeps
            // them out.
            const double y = states[c].step(coefs, in);
            y2[c] = y1[c];
            y1[c] = y;
            const float out = static_cast<float>(y);
            ioSamples[c][i] = iFade ? (1.0f - mix) * in + mix * out : out;
        }
    }
    for (int c = 0; c < tChannels; ++c)
    {
        ioMemories[c][0] = states[c].fIc1;
        ioMemories[c][1] = states[c].fIc2;
        ioMemories[c][2] = y2[c];
        ioMemories[c][3] = y1[c];
    }
}

} // namespace

void cAEBiQuadPlug::filterChannels(float* ioLeft, float* ioRight, int iCount, bool iFade, float iMixStart,
                                   float iMixEnd)
{
    double* memories[2] = {fMemory, fMemory + 4};
    float* samples[2] = {ioLeft, ioRight};
    const sBiQuadRamp ramp{&fGlideFrom, &fGlideTo, fBlockRampStart, fBlockRampEnd};
    const sBiQuadRamp* ramping = fBlockRamps ? &ramp : nullptr;
    if (ioRight != nullptr)
        filterSideBySide<2>(fInUse, ramping, memories, samples, iCount, iFade, iMixStart, iMixEnd);
    else
        filterSideBySide<1>(fInUse, ramping, memories, samples, iCount, iFade, iMixStart, iMixEnd);
}

void cAEBiQuadPlug::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    const bool stereo = ioLeft != ioRight;
    bool ramping = false;
    fBlockRamps = false;
    fAsleep = false;
    if (fRampLeft != 0)
    {
        fRampLeft -= iCount;
        if (fRampLeft > 0 && !iBypass && !fBypassed)
        {
            // The block's coefficients move a group of four frames at a
            // time, to where the ramp stands at its end.
            const float progress = 1.0f - static_cast<float>(fRampLeft) * fRampStep;
            fBlockRampStart = std::max(0.0f, 1.0f - static_cast<float>(fRampLeft + iCount) * fRampStep);
            fBlockRampEnd = progress;
            fBlockRamps = true;
            glideTptBiquadCoefs(fInUse, fGlideFrom, fGlideTo, progress);
            takeInUse();
            ramping = true;
        }
        else
        {
            if (iBypass || fBypassed)
                clearMemory();
            fInUse = fGlideTo;
            takeInUse();
            fRampLeft = 0;
        }
    }
    if (!ramping && (iBypass || fBypassed))
    {
        // A quiet memory is kept as it is for the sound after the bypass.
        if (memoryIsQuiet())
            return;
        // The memory hears zeros here: over a silent input its fall counts,
        // and once it has fallen far, what the rounding holds of it goes
        // (over sound it decays as it always did).
        if (ioSilent && ringOutFellAlongPoles(fRungFrames, iCount, fCurrent[0], fCurrent[1], fSampleRate))
        {
            clearMemory();
            return;
        }
        // Let the memory decay on zeros while the audio passes.
        float zeros[2][64];
        for (int done = 0; done < iCount; done += 64)
        {
            const int n = std::min(64, iCount - done);
            std::fill(zeros[0], zeros[0] + n, 0.0f);
            std::fill(zeros[1], zeros[1] + n, 0.0f);
            filterChannels(zeros[0], zeros[1], n, false, 1.0f, 1.0f);
        }
        flushMemory();
        ioSilent = false;
        return;
    }
    // A silent input lets the memory ring out until the flush has taken
    // every value to 0, or until all the tail will still reach lies at or
    // below the ring-out level: near the lowest corners the rounding of the
    // memories could hold a slow filter's output above the flush for ever.
    // Not a block's samples: a resonant tail at a low corner passes zero
    // slowly, and a block there lies far below its swing.
    const bool ringingOut = ioSilent;
    if (!ringingOut)
        fRungFrames = 0;
    else if (memoryIsEmpty())
    {
        fAsleep = true;
        return;
    }
    if (fFadeActive && fFadeLeft > 0)
    {
        float start = 0.0f;
        float end = 0.0f;
        if (fFadeToBypass == 1)
        {
            start = static_cast<float>(fFadeLeft) * fFadeStep;
            end = static_cast<float>(fFadeLeft - iCount) * fFadeStep;
        }
        else
        {
            start = static_cast<float>(fFadeLength - fFadeLeft) * fFadeStep;
            end = static_cast<float>(fFadeLength - fFadeLeft + iCount) * fFadeStep;
        }
        end = std::clamp(end, 0.0f, 1.0f);
        fFadeLeft -= iCount;
        filterChannels(ioLeft, stereo ? ioRight : nullptr, iCount, true, start, end);
        if (fFadeLeft <= 0)
        {
            fFadeActive = false;
            if (fFadeToBypass == 1)
            {
                fBypassed = true;
                clearMemory();
            }
        }
    }
    else
    {
        filterChannels(ioLeft, stereo ? ioRight : nullptr, iCount, false, 1.0f, 1.0f);
    }
    flushMemory();
    ioSilent = false;
    if (!ringingOut)
        return;
    // Where the rounding holds the output at a level (a stuck offset near
    // the lowest corners), the tail ends when the slowest pole of the
    // coefficients in use has taken the real response far below it.
    const bool fell = ringOutFellAlongPoles(fRungFrames, iCount, fCurrent[0], fCurrent[1], fSampleRate);
    if (fell || (rangOut(fMemory) && (!stereo || rangOut(fMemory + 4))))
        clearMemory();
}

bool cAEBiQuadPlug::rangOut(const double* iMemory) const
{
    // After the block's zeros the output is the free response of its poles
    // from its last two values.
    return largestFreeResponse(fCurrent[0], fCurrent[1], iMemory[3], iMemory[2]) <= Block::kRingOutLevel;
}
