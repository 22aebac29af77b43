#pragma once
// Blend spans, fill spans, plot functions and the row drivers that clip a
// rectangle or a line to a bitmap's clip rectangle and call a span per row.
//
// Every pixel the renderer writes outside the path rasteriser goes through
// one of these. A span reads the destination bitmap's colour and opacity
// registers, which the selection functions load just before the span runs.
// Spans process pixels left to right, so overlapping source and destination
// runs give the result of a pixel-by-pixel pass. Called on the thread that
// draws on the bitmap (the editor's message thread, never the audio path);
// the span table is constant and there is no other shared state. Nothing here
// allocates.
//
// Formulas per colour channel (d destination, s source, sa source alpha, op
// the opacity register, q and qa the colour register's channel and alpha):
// lerp(d, s, k) = d + floor((s - d) x k / 256), sat(v) = min(255, v).
#include <cstdint>

#include "Render/Bitmap.h"

/// Source pixel i onto destination pixel i, count pixels (none for count <= 0).
using tBlendSpan = void (*)(sdBitmap& ioBitmap, uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount);
/// Destination pixel i takes source pixel (x >> 16) of the row, then x += step
/// (16.16 fixed point, 64 bits so wide sources never wrap).
using tNearestSpan = void (*)(sdBitmap& ioBitmap, uint32_t* ioDst, const uint32_t* iSrcRow, int32_t iCount,
                              int64_t iX, int64_t iStep);
/// Bilinear sampling of two source rows; the right-hand column is clamped to
/// iLastColumn; iFy is the row fraction 0..65535.
using tBilinearSpan = void (*)(sdBitmap& ioBitmap, uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1,
                               int32_t iCount, int64_t iX, int64_t iStep, int32_t iFy, int32_t iLastColumn);
/// The colour register onto count destination pixels.
using tFillSpan = void (*)(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount);
/// The colour register onto pixel (x, y); the caller keeps (x, y) inside the clip.
using tPlot = void (*)(sdBitmap& ioBitmap, int32_t iX, int32_t iY);

/// Blend span operations, the index within each group of blendSpanTable.
enum eBlendOp : int32_t
{
    kOpCopy = 0,              ///< the source word as it is
    kOpCopyOpacity = 1,       ///< lerp(d, s, op), alpha 0
    kOpAdd = 2,               ///< sat(d + s), alpha 0
    kOpAddOpacity = 3,        ///< sat(d + s x op / 256), blue rounded up; alpha 0
    kOpMultiply = 4,          ///< d x s / 256, source alpha
    kOpMultiplyOpacity = 5,   ///< d x (255 - (255 - s) x op / 256) / 256, source alpha
    kOpScreen = 6,            ///< screen(d, s, sa), source alpha
    kOpScreenOpacity = 7,     ///< screen(d, s, sa x op / 256), source alpha
    kOpAlpha = 8,             ///< lerp(d, s, sa), alpha 0
    kOpAlphaOpacity = 9,      ///< lerp(d, s, op x sa / 256), alpha 0
    kOpTint = 10,             ///< lerp(d, q, sa x qa / 256), alpha 0
    kOpColourMultiply = 11,   ///< lerp(d, sat(s x q / 128), op x sa / 256), alpha 0
    kBlendOpCount = 12
};

/// The 36 blend spans: direct, nearest-scaled and bilinear groups of 12,
/// indexed by eBlendOp. Every bilinear entry is spanBilinear, which copies
/// whatever the mode.
struct sBlendSpanTable
{
    tBlendSpan direct[kBlendOpCount];
    tNearestSpan nearest[kBlendOpCount];
    tBilinearSpan bilinear[kBlendOpCount];
};
extern const sBlendSpanTable blendSpanTable;

/// Interpolates all four bytes of the 2 x 2 neighbourhood, floor rounding.
void spanBilinear(sdBitmap& ioBitmap, uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1,
                  int32_t iCount, int64_t iX, int64_t iStep, int32_t iFy, int32_t iLastColumn);

/// sat(d + q), alpha 0.
void fillAdd(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount);
/// lerp(d, q, qa), alpha 0.
void fillBlend(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount);
/// The colour register stored as a whole word.
void fillStore(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount);
/// d x q / 256, alpha qa.
void fillMultiply(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount);
/// screen(d, q, qa), alpha qa.
void fillScreen(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount);

/// One pixel with the formula of fillAdd, fillStore, fillMultiply, fillScreen.
void plotAdd(sdBitmap& ioBitmap, int32_t iX, int32_t iY);
void plotStore(sdBitmap& ioBitmap, int32_t iX, int32_t iY);
void plotMultiply(sdBitmap& ioBitmap, int32_t iX, int32_t iY);
void plotScreen(sdBitmap& ioBitmap, int32_t iX, int32_t iY);

/// The blend operation (eBlendOp) for a canvas blend mode (0 blend, 1 copy,
/// 2 add, 3 multiply, 4 screen, 5 tint, others copy), an alpha 0..255 and a
/// colour 0xRRGGBB; loads the destination's colour and opacity registers.
/// Mode 0 with the neutral colour 0x808080 blends by the source alpha when
/// the source has the alpha flag and copies otherwise; any other colour
/// multiplies. An alpha below 255 picks the variant with opacity.
int32_t selectBlendSpan(sdBitmap& ioDst, const sdBitmap& iSrc, int32_t iMode, int32_t iAlpha, uint32_t iColour);

/// The fill span for a mode, alpha and colour; loads the colour register.
/// Mode 3 below alpha 255 weakens the colour toward white: each channel
/// becomes 255 - floor((255 - q) x alpha / 256), as spanMultiplyOpacity does.
tFillSpan selectFillSpan(sdBitmap& ioDst, int32_t iMode, int32_t iAlpha, uint32_t iColour);

// --- Row drivers (pixel coordinates; each clips to the clip rectangle) --------

/// The visible part of a w x h source block at (srcX, srcY) onto (x, y); the
/// caller guarantees the block lies inside the source.
void blitRect(sdBitmap& ioDst, int32_t iX, int32_t iY, const uint32_t* iSrcPixels, int32_t iSrcStride,
              int32_t iSrcX, int32_t iSrcY, int32_t iW, int32_t iH, tBlendSpan iSpan);
/// blitRect after clamping the source rectangle to the source bitmap.
void blitBitmap(sdBitmap& ioDst, int32_t iX, int32_t iY, const sdBitmap& iSrc, int32_t iSrcX, int32_t iSrcY,
                int32_t iW, int32_t iH, tBlendSpan iSpan);
/// Stretches the sw x sh source block onto dw x dh by nearest sampling, the
/// first destination pixel on the first source pixel; steps are 64-bit
/// (sw x 65536 / dw, truncated).
void blitScaledNearest(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh, const uint32_t* iSrcPixels,
                       int32_t iSrcStride, int32_t iSrcX, int32_t iSrcY, int32_t iSw, int32_t iSh, tNearestSpan iSpan);
/// blitScaledNearest after clamping the source rectangle to the source bitmap.
void blitBitmapScaledNearest(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh, const sdBitmap& iSrc,
                             int32_t iSrcX, int32_t iSrcY, int32_t iSw, int32_t iSh, tNearestSpan iSpan);
/// As blitScaledNearest with two source rows per destination row; the second
/// is the first again when the row fraction is 0 or the next row would leave
/// the source block. The right-hand column is clamped to the block's last.
void blitScaledBilinear(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh, const uint32_t* iSrcPixels,
                        int32_t iSrcStride, int32_t iSrcX, int32_t iSrcY, int32_t iSw, int32_t iSh,
                        tBilinearSpan iSpan);
/// blitScaledBilinear after clamping the source rectangle to the source bitmap.
void blitBitmapScaledBilinear(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh,
                              const sdBitmap& iSrc, int32_t iSrcX, int32_t iSrcY, int32_t iSw, int32_t iSh,
                              tBilinearSpan iSpan);
/// The fill span over every visible row of the rectangle.
void fillRectRows(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH, tFillSpan iSpan);
/// As fillRectRows, rewriting the colour register's alpha byte per row from
/// topAlpha toward bottomAlpha (both 0..255); the register keeps the last
/// row's value.
void fillRectGradientRows(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH, tFillSpan iSpan,
                          int32_t iTopAlpha, int32_t iBottomAlpha);
/// A frame of the given thickness (pixels); a rectangle thinner than two
/// thicknesses is filled whole.
void frameRectRows(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH, int32_t iThickness,
                   tFillSpan iSpan);
/// A one-pixel line without its last point, clipped; 64-bit stepping.
void drawLineRows(sdBitmap& ioDst, int32_t iX0, int32_t iY0, int32_t iX1, int32_t iY1, tPlot iPlot);
