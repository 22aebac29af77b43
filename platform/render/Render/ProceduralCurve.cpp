#include "Render/ProceduralCurve.h"

#include <algorithm>
#include <cmath>

#include "Render/Canvas.h"

namespace {

constexpr int32_t kNoiseSize = kCurveNoiseBlocks * kCurvePoints;
constexpr uint32_t kNoiseSeed = 666;
/// Raw noise starts after this many zeros, so the tail fades in from silence.
constexpr int32_t kNoiseLeadZeros = 15;
/// Largest term the soft accumulation takes: at 1 it would divide by zero,
/// which a ratio above 1 or a shape outside 0..1 can reach.
constexpr float kMaxSoftTerm = 0.999f;
/// Positions and sizes are kept within this many points before they become
/// integers, far beyond any canvas.
constexpr float kMaxCoordinate = 1 << 20;
/// 1 / 0.7, mapping the accumulated curve back to 0..1.
constexpr float kSoftUnmap = 1.4285715f;

float clampUnit(float iValue)
{
    return std::isnan(iValue) ? 0.0f : std::clamp(iValue, 0.0f, 1.0f);
}

/// c = c + a / (1 - a); a non-finite term is dropped.
void softAdd(float& ioValue, float iTerm)
{
    if (!std::isfinite(iTerm))
        return;
    iTerm = std::min(iTerm, kMaxSoftTerm);
    ioValue += iTerm / (1.0f - iTerm);
}

/// 0 below a, 1 above b, else (v - a) x 5.
float ramp(float iValue, float iA, float iB)
{
    if (iValue < iA)
        return 0.0f;
    if (iValue > iB)
        return 1.0f;
    return (iValue - iA) * 5.0f;
}

/// Adds the peaks and their tails of the curve's first iCount entries.
void accumulatePeaks(cProceduralCurve& ioState, int32_t iCount, float iShape, float iSpacing, float iRatio,
                     float iOddShift)
{
    float* curve = ioState.fCurve.get();
    const float* profile = ioState.fProfile.get();
    const float tailShare = std::min(1.0f, 2.0f * iShape);
    const float spikeScale = iShape >= 0.5f ? 2.0f - 2.0f * iShape : 1.0f;
    const float spacingSquared = iSpacing * iSpacing;
    const float e = std::clamp(spacingSquared, 0.025f, 1.0f);
    float ratio = iRatio;
    if (spacingSquared < 0.025f)
        ratio = iRatio * (iRatio * (1.0f - 40.0f * spacingSquared) + 40.0f * spacingSquared);

    const auto addAt = [&](int32_t iIndex, float iTerm) {
        if (iIndex >= 0 && iIndex < iCount)
            softAdd(curve[iIndex], iTerm);
    };
    for (int32_t j = 0; j < 100; ++j)
    {
        const float position = (j & 1) == 0 ? float(j) : float(j) + iOddShift - 0.5f;
        const float q = position * 1000.0f * 0.16f * e + 10.0f;
        if (!(q < float(iCount)))
            break;
        // An odd shift can move a peak before the first point; beyond the
        // reach of its tail it contributes nothing.
        if (q <= -float(iCount) - 2.0f)
            continue;
        const int32_t idx = int32_t(q);
        const float frac = q - float(idx);
        float height = 0.0f;
        if (j >= 1)
        {
            const float amplitude = j == 1 ? 1.0f : std::pow(ratio, position - 1.0f);
            height = amplitude * spikeScale * 0.9f;
            const float spike = (1.0f - tailShare) * height;
            addAt(idx - 1, (1.0f - frac) * spike * 0.7f);
            addAt(idx, spike * 0.7f);
            addAt(idx + 1, frac * spike * 0.7f);
        }
        if (j < 8)
        {
            const float tail = j == 0 ? tailShare : height * tailShare * float(8 - j) * 0.125f;
            for (int32_t m = std::max(0, -idx); m < iCount && idx + m < iCount; ++m)
                softAdd(curve[idx + m], tail * profile[m] * 0.7f);
        }
    }
}

} // namespace

void buildCurveTables(cProceduralCurve& ioState)
{
    ioState.fNoise = std::make_unique<float[]>(kNoiseSize);
    ioState.fProfile = std::make_unique<float[]>(kCurvePoints);
    ioState.fCurve = std::make_unique<float[]>(kCurvePoints);
    float* noise = ioState.fNoise.get();

    uint32_t state = kNoiseSeed;
    for (int32_t i = kNoiseLeadZeros; i < kCurvePoints; ++i)
    {
        state = state * 214013u + 2531011u;
        const uint32_t output = (state >> 16) & 0x7FFFu;
        noise[i] = float(output % 20001u) * 0.00005f - 0.5f;
    }

    for (int32_t k = 1; k < kCurveNoiseBlocks; ++k)
    {
        const float* prev = noise + (k - 1) * kCurvePoints;
        float* block = noise + k * kCurvePoints;
        const int32_t window = 5 * k;
        const int32_t half = window / 2;
        std::copy(prev, prev + half, block);
        float sum = 0.0f;
        for (int32_t i = 0; i < window; ++i)
            sum += prev[i];
        const int32_t last = kCurvePoints - 1 - half;
        for (int32_t p = half; p <= last; ++p)
        {
            const float a = 1.4f * sum / float(window);
            block[p] = a + (prev[p] - a) * float(kCurvePoints - p) * 0.5f * 0.002f;
            // The window of the next position; none after the last, whose
            // window end would lie past the block for odd widths.
            if (p < last)
                sum += prev[p - half + window] - prev[p - half];
        }
    }
    ioState.fBuilt = true;
}

void buildCurveProfile(cProceduralCurve& ioState, int32_t iCount, float iGap, float iTexture, float iTailDecay,
                       int32_t iVariant)
{
    float* profile = ioState.fProfile.get();
    const float* noise = ioState.fNoise.get();
    std::fill(profile, profile + kCurvePoints, 0.0f);
    const int32_t count = std::clamp(iCount, 0, kCurvePoints);
    const int32_t lead = int32_t(clampUnit(iGap) * 80.0f);

    const float texture = clampUnit(iTexture) * 4.9999f;
    const int32_t blockIndex = int32_t(texture);
    const float frac = texture - float(blockIndex);
    const int32_t start = blockIndex * kCurvePoints + 141 - 32 * (iVariant & 3);
    const int32_t n = std::min(count - lead, kNoiseSize - start);
    const float decay = iTailDecay >= 0.0000001f ? iTailDecay : 1.0f;
    const float k = 0.1f / decay;

    for (int32_t i = 0; i < n; ++i)
    {
        const float near = noise[start + i];
        // Block 4's partner lies past the table for the last points of a long
        // curve: count it as the silence the blocks end in.
        const int32_t partnerIndex = start + i + kCurvePoints;
        const float partner = partnerIndex < kNoiseSize ? noise[partnerIndex] : 0.0f;
        float t = near + (partner - near) * frac;
        if (i <= 9)
            t = t * float(i) * 0.1f;
        profile[lead + i] = (t * 0.34f + 0.9f) / (1.0f + float(i) * k) * float(count - i) / float(count);
    }
}

void drawProceduralCurve(cProceduralCurve& ioState, sdCanvas& ioCanvas, float iX, float iY, float iWidth,
                         float iHeight, float iShape, float iSpacing, float iRatio, float iOddShift, float iGap,
                         float iTexture, float iTailDecay, int32_t iVariant, uint32_t iFillColour, int32_t iFillAlpha,
                         uint32_t iLineColour, int32_t iLineAlpha)
{
    if (!std::isfinite(iX) || !std::isfinite(iY) || !std::isfinite(iWidth) || !std::isfinite(iHeight))
        return;
    if (!ioState.fBuilt)
        buildCurveTables(ioState);

    const float width = std::clamp(iWidth, 0.0f, float(kCurveMaxWidth));
    const float height = std::clamp(iHeight, 0.0f, kMaxCoordinate);
    const int32_t count = std::max(int32_t(width), 0);
    const int32_t plotW = std::min(int32_t(width - 8.0f), kCurveMaxWidth);
    const int32_t plotH = int32_t(height - 8.0f);

    buildCurveProfile(ioState, count, iGap * iGap, iTexture, iTailDecay, iVariant);
    float* curve = ioState.fCurve.get();
    std::fill(curve, curve + kCurvePoints, 0.0f);
    accumulatePeaks(ioState, count, iShape, iSpacing, iRatio, iOddShift);
    for (int32_t i = 0; i < count; ++i)
    {
        // Terms below zero come only from shapes outside 0..1; the base line
        // is the floor, which also keeps c + 1 away from zero.
        const float c = std::max(curve[i], 0.0f);
        curve[i] = c * kSoftUnmap / (c + 1.0f);
    }

    if (plotW <= 0 || plotH <= 0)
        return;
    const float x = std::clamp(iX, -kMaxCoordinate, kMaxCoordinate) + 4.0f;
    const float y = std::clamp(iY, -kMaxCoordinate, kMaxCoordinate) + 4.0f;
    const sdRect savedClip = ioCanvas.getClipRect();
    ioCanvas.intersectClipRect(int32_t(x), int32_t(y), plotW, plotH);
    const sdRect plot{int32_t(x), int32_t(y - 1.0f), plotW, plotH + 2};
    const float divisor = -1.0f / float(plotH);
    ioCanvas.plotValues(true, plot, divisor, float(plotH), curve, count, iFillColour, iFillAlpha);
    ioCanvas.plotValues(false, plot, divisor, float(plotH), curve, count, iLineColour, iLineAlpha);
    ioCanvas.setClipRect(savedClip.x, savedClip.y, savedClip.w, savedClip.h);
}

uint32_t heatColour(float iValue)
{
    if (std::isnan(iValue))
        return 0;
    const auto channel = [](float iLevel) { return uint32_t(std::clamp(int32_t(255.0f * iLevel), 0, 255)); };
    const uint32_t red = channel(ramp(iValue, 0.2f, 0.4f));
    const uint32_t green = channel(ramp(iValue, 0.6f, 0.8f));
    const uint32_t blue =
        channel(ramp(iValue, 0.0f, 0.2f) - ramp(iValue, 0.4f, 0.6f) + ramp(iValue, 0.8f, 1.0f));
    return red << 16 | green << 8 | blue;
}
