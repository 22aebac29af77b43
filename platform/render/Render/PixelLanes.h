#pragma once
// The pixel loops that dominate drawing (the rasteriser's coverage blend, the
// alpha-blend fill and blend spans, bilinear sampling), run four pixels to an
// SSE2 register or eight to an AVX2 one, each byte in a 16-bit lane.
//
// Every level gives exactly the words of the scalar formulas written out
// below, which stay as the reference and as the code for the last few pixels
// of a run: the lanes compute the same floor divisions (a pre-multiplied
// colour or a signed high-half multiply where a product would not fit 16
// bits), never a rounding of their own. The level is chosen once, on first
// use, from the processor: AVX2 where it has it, else SSE2 on x86, else the
// scalar loops. Tests ask for each level by name and compare.
//
// Pure functions over the caller's pixels: any thread, no state besides the
// level chosen once, no allocation.
#include <cstdint>

/// Kernel sets by width; a level the processor or build lacks falls back to
/// the next narrower one.
enum ePixelLanes : int32_t
{
    kPixelLanesScalar = 0,
    kPixelLanesSse2 = 1,
    kPixelLanesAvx2 = 2
};

/// Each byte b (alpha included) of a pixel moves toward the colour word's
/// byte c by b + floor(f x (c - b) / 65536) = (b x (65536 - f) + c x f) >> 16;
/// f 0..65280.
inline uint32_t coverBlendPixel(uint32_t iPixel, uint32_t iColour, uint32_t iFactor)
{
    // Blue and red, and green and alpha, in two 32-bit lanes of one 64-bit
    // word each: both terms are non-negative and below 2^25.
    constexpr uint64_t kLanes = 0x000000FF000000FFull;
    const uint64_t keep = 65536 - iFactor;
    const uint64_t colourBR = (iColour & 0xFF) | (uint64_t(iColour & 0xFF0000) << 16);
    const uint64_t colourGA = ((iColour >> 8) & 0xFF) | (uint64_t(iColour & 0xFF000000) << 8);
    const uint64_t br = (iPixel & 0xFF) | (uint64_t(iPixel & 0xFF0000) << 16);
    const uint64_t ga = ((iPixel >> 8) & 0xFF) | (uint64_t(iPixel & 0xFF000000) << 8);
    const uint64_t outBR = ((br * keep + colourBR * iFactor) >> 16) & kLanes;
    const uint64_t outGA = ((ga * keep + colourGA * iFactor) >> 16) & kLanes;
    return static_cast<uint32_t>(outBR | (outBR >> 16) | (outGA << 8) | (outGA >> 8));
}

/// lerp(d, s, k) = d + floor((s - d) x k / 256) on red, green and blue at
/// once, alpha 0; k 0..256. It equals floor((d (256 - k) + s k) / 256), which
/// never borrows between the 16-bit lanes of red and blue.
inline uint32_t lerpRgb(uint32_t iD, uint32_t iS, uint32_t iK)
{
    const uint32_t inv = 256 - iK;
    const uint32_t rb = (((iD & 0xFF00FF) * inv + (iS & 0xFF00FF) * iK) >> 8) & 0xFF00FF;
    const uint32_t g = (((iD & 0xFF00) * inv + (iS & 0xFF00) * iK) >> 8) & 0xFF00;
    return rb | g;
}

/// One bilinear sample: all four bytes of the 2 x 2 neighbourhood s00 s01 /
/// s10 s11, top = a + ((b - a) x fx >> 16), the same below, then
/// top + ((bottom - top) x fy >> 16); fx and fy 0..65535, floor rounding.
inline uint32_t bilinearPixel(uint32_t iS00, uint32_t iS01, uint32_t iS10, uint32_t iS11, int32_t iFx, int32_t iFy)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const auto a = static_cast<int32_t>((iS00 >> shift) & 0xFF), b = static_cast<int32_t>((iS01 >> shift) & 0xFF);
        const auto c = static_cast<int32_t>((iS10 >> shift) & 0xFF), d = static_cast<int32_t>((iS11 >> shift) & 0xFF);
        const int32_t top = a + (((b - a) * iFx) >> 16);
        const int32_t bottom = c + (((d - c) * iFx) >> 16);
        out |= static_cast<uint32_t>(top + (((bottom - top) * iFy) >> 16)) << shift;
    }
    return out;
}

/// The kernels of one level. Counts <= 0 touch nothing.
struct sPixelKernels
{
    /// coverBlendPixel(d, colour, factor) over count pixels.
    void (*coverBlend)(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor);
    /// lerpRgb(d, colour, k) over count pixels; k 0..256.
    void (*lerpColour)(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iK);
    /// lerpRgb(d, s, (opacity x sa) >> 8) over count pixels, sa the source
    /// pixel's alpha; opacity 0..256 (256 blends by the source alpha alone).
    /// Source and destination may overlap as the blend spans allow: the
    /// result is that of a pass pixel by pixel, left to right.
    void (*lerpSource)(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity);
    /// Destination pixel i takes bilinearPixel of columns col = x >> 16 and
    /// min(col + 1, lastColumn) of both rows, fx = x & 0xFFFF, then
    /// x += step; fy 0..65535 (only its low 16 bits are used). Rows overlapping
    /// the destination give the pixel-by-pixel result.
    void (*bilinear)(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount, int64_t iX,
                     int64_t iStep, int32_t iFy, int32_t iLastColumn);
};

/// The widest level this processor and build run, at most iMost.
ePixelLanes availablePixelLanes(ePixelLanes iMost = kPixelLanesAvx2);
/// The kernels of availablePixelLanes(iLevel).
const sPixelKernels& pixelKernels(ePixelLanes iLevel);
/// The kernels of the widest level, chosen on first use.
const sPixelKernels& activePixelKernels();
