/*
 * Scales samples by an input gain, shapes them with a clamped cubic and scales them back, so the
 * peak lands at about the threshold. Process drives the threshold glide, which calls deriveGains
 * for the gains that clip uses. clip returns the energy of the difference the curve makes, and
 * Process folds it into fEnergy with a per-block decay. GetMeter turns that energy into dB.
 * updateMeter must run again whenever rate, block size, channel layout or decay time changes.
 */
#include "PlugChain/SaturatingLimiterPlug.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BlockSystem/StateBound.h"

namespace {

constexpr float kLimiterLn10 = 2.3025851f;

} // namespace

int cAESaturatingLimiter::GetParamIndex(const char* iName)
{
    if (std::strcmp(iName, "threshold") == 0)
        return 0;
    if (std::strcmp(iName, "dispdecay") == 0)
        return 1;
    return -1;
}

void cAESaturatingLimiter::GetParamRange(int iIndex, float& oMin, float& oMax)
{
    if (iIndex == 0)
    {
        oMin = -100.0f;
        oMax = 100.0f;
    }
    else if (iIndex == 1)
    {
        oMin = 1.0f;
        oMax = 100000.0f;
    }
}

void cAESaturatingLimiter::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    fSampleRate = iSampleRate;
    fBlockSize = iBlockSize;
    fStereo = iStereo;
    fEnergy = 0.0f;
    updateMeter();
    fThreshold.prepare(iSampleRate);
    if (fHasThreshold)
        deriveGains();
}

void cAESaturatingLimiter::SetParam(int iIndex, float iValue)
{
    // NaN would pass through std::clamp unchanged and end up in the gains.
    if (!std::isfinite(iValue))
        return;
    if (iIndex == 0)
    {
        fHasThreshold = true;
        if (fThreshold.set(0, std::clamp(iValue, -kMaxLimiterDb, kMaxLimiterDb)))
            deriveGains();
    }
    else if (iIndex == 1)
    {
        fDispDecay = std::max(iValue, 0.0f);
        updateMeter();
    }
}

void cAESaturatingLimiter::deriveGains()
{
    const float threshold = fThreshold.value(0);
    // At -20 dB the input gain is 10 * 0.725 = 7.25 and the output gain 0.1.
    fInGain = std::exp(threshold * -0.05f * kLimiterLn10) * 0.72538453f;
    fOutGain = std::exp(threshold * 0.05f * kLimiterLn10);
}

void cAESaturatingLimiter::updateMeter()
{
    if (fBlockSize == 0)
    {
        fBlockDecay = 0.0f;
        fInWeight = 0.0f;
        return;
    }
    const float samples = fDispDecay * 0.001f * fSampleRate;
    // This is 10^(-2.4 / samples), so energy falls 24 dB over that many samples: 500 ms at 44.1
    // kHz is 22050.
    const float a = samples == 0.0f ? 0.0f : std::exp(std::log(1.0f / std::exp(-2.4f * kLimiterLn10)) * (-1.0f / samples));
    fInWeight = 1.0f - a;
    fBlockDecay = std::pow(a, static_cast<float>(fBlockSize * (fStereo ? 2 : 1)));
}

float cAESaturatingLimiter::GetMeter(int)
{
    return 20.0f * std::log10(std::max(std::sqrt(fEnergy * fInWeight), 3.1622776e-13f));
}

float cAESaturatingLimiter::clip(float* ioSamples, int iCount) const
{
    float s = 0.0f;
    for (int k = 0; k < iCount; ++k)
    {
        float f = ioSamples[k] * fInGain;
        // Adding and subtracting 8 rounds tiny values to zero; reordering the float arithmetic
        // would remove the effect.
        f = (f + 8.0f) - 8.0f;
        const float g = std::clamp(f, -1.0f, 1.0f);
        // At g = 1 this gives exactly 1, so the curve meets the clamp without a jump.
        const float y = 1.54f * g - 0.54f * g * g * g;
        ioSamples[k] = y * fOutGain;
        // What the curve took off, as the meter keeps it: a huge sample
        // would square to infinity, which the meter's decay never leaves.
        const float over = std::clamp(f - y, -Block::kLoudestKept, Block::kLoudestKept);
        s += over * over;
    }
    return s;
}

void cAESaturatingLimiter::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    if (iCount == 0)
        return;
    if (iCount != fBlockSize)
    {
        fBlockSize = iCount;
        updateMeter();
    }
    const auto derive = [this] { deriveGains(); };
    if (iBypass)
    {
        fThreshold.skip(iCount, derive);
        fEnergy = 0.0f;
        return;
    }
    float s = 0.0f;
    if (ioSilent)
        fThreshold.skip(iCount, derive);
    else
        fThreshold.run(iCount, 1, derive, [&](int iOffset, int iFrames) {
            s += clip(ioLeft + iOffset, iFrames);
            // A shared buffer must not be clipped twice.
            if (fStereo && ioRight != ioLeft)
                s += clip(ioRight + iOffset, iFrames);
        });
    // On silent input s is 0, so the meter just falls.
    fEnergy = (fEnergy + s) * fBlockDecay;
    fEnergy = (fEnergy + 0.0001f) - 0.0001f;
}
