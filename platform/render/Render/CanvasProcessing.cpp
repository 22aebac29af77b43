// Resizing, halving and recolouring a canvas's bitmap.
#include "Render/Canvas.h"

#include <algorithm>
#include <cmath>

#include "Render/Rasteriser.h"
#include "Render/Spans.h"

namespace {

// Averages four pixels one byte at a time, alpha included and unweighted. Each sum is taken on
// masked values, so no carry reaches the next channel, and the result is truncated: 255, 255, 0, 0
// sum to 510 and give 127.
inline uint32_t boxHalve(uint32_t iA, uint32_t iB, uint32_t iC, uint32_t iD)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const uint32_t sum = ((iA >> shift) & 255) + ((iB >> shift) & 255) + ((iC >> shift) & 255) +
                             ((iD >> shift) & 255);
        out |= (sum >> 2) << shift;
    }
    return out;
}

// int(value x scale), NaN taking the neutral value, clamped so the integer
// products of adjustColours stay in range.
int32_t toConstant(float iValue, float iNeutral, double iScale, double iLimit)
{
    const double v = std::isnan(iValue) ? iNeutral : iValue;
    // The clamp comes before the cast because converting an infinite or oversized double to
    // int32_t is undefined.
    return static_cast<int32_t>(std::clamp(v * iScale, -iLimit, iLimit));
}

constexpr double kConstantLimit = 1 << 20;

} // namespace

// An odd last column or row is dropped: a width of 5 gives 2, read from columns 0 to 3. If the new
// bitmap can't be made, the canvas keeps the one it has.
void sdCanvas::halveSize()
{
    if (fBitmap == nullptr || fBitmap->width / 2 < 1 || fBitmap->height / 2 < 1)
        return;
    const sdBitmap& old = *fBitmap;
    sdCanvas half;
    half.create(old.width / 2, old.height / 2, old.flags & kBitmapHasAlpha);
    if (half.fBitmap == nullptr)
        return;
    half.fBitmap->scaleFixed = old.scaleFixed;
    half.fBitmap->scale = old.scale;
    const int32_t w = half.fBitmap->width;
    for (int32_t y = 0; y < half.fBitmap->height; ++y)
    {
        const uint32_t* top = old.pixels + int64_t(2 * y) * old.width;
        const uint32_t* bottom = top + old.width;
        uint32_t* out = half.fBitmap->pixels + int64_t(y) * w;
        for (int32_t x = 0; x < w; ++x)
            out[x] = boxHalve(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
    }
    // old refers to the bitmap being released, so this must follow the last row read.
    release();
    std::swap(fBitmap, half.fBitmap);
}

void sdCanvas::resize(int32_t iWidth, int32_t iHeight, bool iSmooth)
{
    if (fBitmap == nullptr || !isBitmapSize(iWidth, iHeight))
        return;
    if (iSmooth)
        while (fBitmap->width / 2 >= iWidth && fBitmap->height / 2 >= iHeight)
            halveSize();
    if (fBitmap->width == iWidth && fBitmap->height == iHeight)
        return;
    // The old bitmap moves aside whole: the same pixels a copy would give.
    sdCanvas old;
    std::swap(old.fBitmap, fBitmap);
    fPathRenderer.reset();
    create(iWidth, iHeight, old.fBitmap->flags & kBitmapHasAlpha);
    if (fBitmap == nullptr)
    {
        // A failed create puts the previous bitmap back, though a smooth resize may already have
        // halved it.
        std::swap(old.fBitmap, fBitmap);
        return;
    }
    const sdBitmap& src = *old.fBitmap;
    if (iSmooth)
        blitScaledBilinear(*fBitmap, 0, 0, iWidth, iHeight, src.pixels, src.width, 0, 0, src.width, src.height,
                           spanBilinear);
    else
        drawBitmapScaled(old, {0, 0, iWidth, iHeight}, {0, 0, old.getWidth(), old.getHeight()}, 1, 255, 0x808080);
}

// Works in place with 8.8 fixed-point constants: saturation first, then gain, then offset, with
// alpha kept. An offset of 0.5 becomes 128 levels and a gain of 1.5 becomes 384.
void sdCanvas::adjustColours(float iSaturation, float iContrast, float iBrightness, float iRedGain, float iGreenGain,
                             float iBlueGain, float iRedOffset, float iGreenOffset, float iBlueOffset)
{
    if (fBitmap == nullptr)
        return;
    const float brightness = std::isnan(iBrightness) ? 0.0f : iBrightness;
    const float contrast = std::isnan(iContrast) ? 1.0f : iContrast;
    const auto offset = [&](float iOffset) {
        // A NaN offset yields 0 for its channel, brightness included, whereas a NaN gain below
        // still leaves the contrast.
        return toConstant(std::isnan(iOffset) ? 0.0f : iOffset + brightness, 0.0f, 256.0, kConstantLimit);
    };
    const auto gain = [&](float iGain) {
        return toConstant(std::isnan(iGain) ? contrast : contrast * iGain, 1.0f, 256.0, kConstantLimit);
    };
    const int64_t offsets[3] = {offset(iRedOffset), offset(iGreenOffset), offset(iBlueOffset)};
    const int64_t gains[3] = {gain(iRedGain), gain(iGreenGain), gain(iBlueGain)};
    // The scale is negative, so saturation -1 gives k = 256 and pulls a channel fully to grey, 0
    // changes nothing, and 1 gives k = -256, doubling the distance from grey.
    const int64_t k = toConstant(iSaturation, 0.0f, -256.0, 256.0 * 256.0);
    const size_t count = size_t(fBitmap->width) * size_t(fBitmap->height);
    uint32_t* pixels = fBitmap->pixels;
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t px = pixels[i];
        const int64_t channel[3] = {(px >> 16) & 255, (px >> 8) & 255, px & 255};
        // The weights add up to 256, so white stays 255; blue has no share.
        const int64_t grey = (184 * channel[1] + 72 * channel[0]) >> 8;
        uint32_t out = px & 0xFF000000u;
        for (int c = 0; c < 3; ++c)
        {
            const int64_t v = k == 0 ? channel[c] : channel[c] + (((grey - channel[c]) * k) >> 8);
            // Clamping waits until the offset is added, so an overshoot can be brought back: 200
            // with gain 384 gives 300, and an offset of -64 makes it 236.
            const int64_t result = std::clamp<int64_t>(offsets[c] + ((gains[c] * v) >> 8), 0, 255);
            out |= uint32_t(result) << (16 - 8 * c);
        }
        pixels[i] = out;
    }
}
