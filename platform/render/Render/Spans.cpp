#include "Render/Spans.h"

#include <algorithm>

#include "Render/PixelLanes.h"

namespace {

// The registers are copied out of the bitmap once per span: a destination
// pointer could alias them as far as the compiler knows.
struct sRegs
{
    uint32_t colour;
    uint32_t opacity;
};

inline sRegs regsOf(const sdBitmap& iBitmap)
{
    return {iBitmap.colour, static_cast<uint32_t>(iBitmap.opacity) & 0xFF};
}

inline uint32_t chan(uint32_t iPixel, int iShift) { return (iPixel >> iShift) & 0xFF; }
inline uint32_t alphaOf(uint32_t iPixel) { return iPixel >> 24; }
inline uint32_t sat(uint32_t iValue) { return iValue > 255 ? 255 : iValue; }

inline uint32_t rgb(uint32_t iR, uint32_t iG, uint32_t iB) { return iR << 16 | iG << 8 | iB; }

inline uint32_t screenRgb(uint32_t iD, uint32_t iS, uint32_t iE)
{
    const uint32_t kr = (65536 - chan(iS, 16) * iE) >> 8;
    const uint32_t r = 255 - ((kr * (255 - chan(iD, 16))) >> 8);
    const uint32_t kg = (65791 - chan(iS, 8) * iE) >> 8;
    const uint32_t g = 255 - ((kg * (255 - chan(iD, 8))) >> 8);
    const uint32_t b = 255 - (((65791 - chan(iS, 0) * iE) * (255 - chan(iD, 0))) >> 16);
    return rgb(r, g, b);
}

inline uint32_t multiplyRgb(uint32_t iD, uint32_t iM)
{
    return rgb((chan(iD, 16) * chan(iM, 16)) >> 8, (chan(iD, 8) * chan(iM, 8)) >> 8, (chan(iD, 0) * chan(iM, 0)) >> 8);
}

// sat(d + s) on red and blue in one word and green in another: a lane that
// carries into bit 8 is filled with ones.
inline uint32_t addRgb(uint32_t iD, uint32_t iS)
{
    uint32_t rb = (iD & 0xFF00FF) + (iS & 0xFF00FF);
    rb = (rb | (0x1000100 - ((rb >> 8) & 0x10001))) & 0xFF00FF;
    uint32_t g = (iD & 0xFF00) + (iS & 0xFF00);
    g = (g | (0x10000 - ((g >> 8) & 0x100))) & 0xFF00;
    return rb | g;
}

// --- Per-pixel operations of the blend spans -----------------------------------

using tPixelOp = uint32_t (*)(const sRegs&, uint32_t, uint32_t);

uint32_t opCopy(const sRegs&, uint32_t, uint32_t iS) { return iS; }
uint32_t opCopyOpacity(const sRegs& iR, uint32_t iD, uint32_t iS) { return lerpRgb(iD, iS, iR.opacity); }
uint32_t opAdd(const sRegs&, uint32_t iD, uint32_t iS) { return addRgb(iD, iS); }
uint32_t opAddOpacity(const sRegs& iR, uint32_t iD, uint32_t iS)
{
    const uint32_t r = (chan(iS, 16) * iR.opacity) >> 8;
    const uint32_t g = (chan(iS, 8) * iR.opacity) >> 8;
    const uint32_t b = (chan(iS, 0) * iR.opacity + 255) >> 8;
    return addRgb(iD, rgb(r, g, b));
}
uint32_t opMultiply(const sRegs&, uint32_t iD, uint32_t iS) { return multiplyRgb(iD, iS) | (iS & 0xFF000000); }
uint32_t opMultiplyOpacity(const sRegs& iR, uint32_t iD, uint32_t iS)
{
    const auto weaken = [&](uint32_t iC) { return 255 - (((255 - iC) * iR.opacity) >> 8); };
    const uint32_t m = rgb(weaken(chan(iS, 16)), weaken(chan(iS, 8)), weaken(chan(iS, 0)));
    return multiplyRgb(iD, m) | (iS & 0xFF000000);
}
uint32_t opScreen(const sRegs&, uint32_t iD, uint32_t iS) { return screenRgb(iD, iS, alphaOf(iS)) | (iS & 0xFF000000); }
uint32_t opScreenOpacity(const sRegs& iR, uint32_t iD, uint32_t iS)
{
    return screenRgb(iD, iS, (alphaOf(iS) * iR.opacity) >> 8) | (iS & 0xFF000000);
}
uint32_t opAlpha(const sRegs&, uint32_t iD, uint32_t iS) { return lerpRgb(iD, iS, alphaOf(iS)); }
uint32_t opAlphaOpacity(const sRegs& iR, uint32_t iD, uint32_t iS)
{
    return lerpRgb(iD, iS, (iR.opacity * alphaOf(iS)) >> 8);
}
uint32_t opTint(const sRegs& iR, uint32_t iD, uint32_t iS)
{
    return lerpRgb(iD, iR.colour, (alphaOf(iS) * alphaOf(iR.colour)) >> 8);
}
uint32_t opColourMultiply(const sRegs& iR, uint32_t iD, uint32_t iS)
{
    const auto tint = [&](int iShift) { return sat((chan(iS, iShift) * chan(iR.colour, iShift)) >> 7); };
    return lerpRgb(iD, rgb(tint(16), tint(8), tint(0)), (iR.opacity * alphaOf(iS)) >> 8);
}

template <tPixelOp Op>
void directSpan(sdBitmap& ioBitmap, uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount)
{
    const sRegs regs = regsOf(ioBitmap);
    for (int32_t i = 0; i < iCount; ++i)
        ioDst[i] = Op(regs, ioDst[i], iSrc[i]);
}

// Blending by the source alpha, the common case of drawing bitmaps and text,
// runs in lanes (the same words as the operations above).
template <>
void directSpan<opAlpha>(sdBitmap&, uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount)
{
    activePixelKernels().lerpSource(ioDst, iSrc, iCount, 256);
}

template <>
void directSpan<opAlphaOpacity>(sdBitmap& ioBitmap, uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount)
{
    activePixelKernels().lerpSource(ioDst, iSrc, iCount, regsOf(ioBitmap).opacity);
}

template <tPixelOp Op>
void nearestSpan(sdBitmap& ioBitmap, uint32_t* ioDst, const uint32_t* iSrcRow, int32_t iCount, int64_t iX,
                 int64_t iStep)
{
    const sRegs regs = regsOf(ioBitmap);
    for (int32_t i = 0; i < iCount; ++i, iX += iStep)
        ioDst[i] = Op(regs, ioDst[i], iSrcRow[iX >> 16]);
}

// --- Fill operations -------------------------------------------------------------

uint32_t fillOpAdd(const sRegs& iR, uint32_t iD) { return addRgb(iD, iR.colour); }
uint32_t fillOpStore(const sRegs& iR, uint32_t) { return iR.colour; }
uint32_t fillOpMultiply(const sRegs& iR, uint32_t iD) { return multiplyRgb(iD, iR.colour) | (iR.colour & 0xFF000000); }
uint32_t fillOpScreen(const sRegs& iR, uint32_t iD)
{
    return screenRgb(iD, iR.colour, alphaOf(iR.colour)) | (iR.colour & 0xFF000000);
}

using tFillOp = uint32_t (*)(const sRegs&, uint32_t);

template <tFillOp Op>
void fillSpan(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount)
{
    const sRegs regs = regsOf(ioBitmap);
    for (int32_t i = 0; i < iCount; ++i)
        ioDst[i] = Op(regs, ioDst[i]);
}

template <tFillOp Op>
void plot(sdBitmap& ioBitmap, int32_t iX, int32_t iY)
{
    uint32_t& pixel = ioBitmap.pixels[int64_t(iY) * ioBitmap.width + iX];
    pixel = Op(regsOf(ioBitmap), pixel);
}

// A clipped interval [start, end) of one axis, in 64 bits so x + w never wraps.
struct sRun
{
    int64_t start;
    int64_t end;
    bool empty() const { return end <= start; }
};

inline sRun clipRun(int64_t iPos, int64_t iSize, int32_t iClip0, int32_t iClip1)
{
    return {std::max<int64_t>(iPos, iClip0), std::min<int64_t>(iPos + iSize, iClip1)};
}

inline uint32_t* rowOf(sdBitmap& ioBitmap, int64_t iY) { return ioBitmap.pixels + iY * ioBitmap.width; }

// Cuts a source rectangle to the source bitmap: the start clamped to 0..size,
// the size to what is left. False when nothing is left.
bool clampSourceRect(const sdBitmap& iSrc, int32_t& ioX, int32_t& ioY, int32_t& ioW, int32_t& ioH)
{
    if (ioW < 1 || ioH < 1 || iSrc.pixels == nullptr)
        return false;
    ioX = std::clamp(ioX, 0, iSrc.width);
    ioY = std::clamp(ioY, 0, iSrc.height);
    ioW = std::min(ioW, iSrc.width - ioX);
    ioH = std::min(ioH, iSrc.height - ioY);
    return ioW >= 1 && ioH >= 1;
}

} // namespace

#define PEVREL_SPAN_GROUP(Wrap)                                                                              \
    {                                                                                                        \
        Wrap<opCopy>, Wrap<opCopyOpacity>, Wrap<opAdd>, Wrap<opAddOpacity>, Wrap<opMultiply>,                \
            Wrap<opMultiplyOpacity>, Wrap<opScreen>, Wrap<opScreenOpacity>, Wrap<opAlpha>, Wrap<opAlphaOpacity>, \
            Wrap<opTint>, Wrap<opColourMultiply>                                                             \
    }

const sBlendSpanTable blendSpanTable = {
    PEVREL_SPAN_GROUP(directSpan),
    PEVREL_SPAN_GROUP(nearestSpan),
    {spanBilinear, spanBilinear, spanBilinear, spanBilinear, spanBilinear, spanBilinear, spanBilinear,
     spanBilinear, spanBilinear, spanBilinear, spanBilinear, spanBilinear},
};

#undef PEVREL_SPAN_GROUP

void spanBilinear(sdBitmap&, uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount,
                  int64_t iX, int64_t iStep, int32_t iFy, int32_t iLastColumn)
{
    activePixelKernels().bilinear(ioDst, iRow0, iRow1, iCount, iX, iStep, iFy, iLastColumn);
}

void fillAdd(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount) { fillSpan<fillOpAdd>(ioBitmap, ioDst, iCount); }
void fillBlend(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount)
{
    // lerp(d, q, qa) in lanes.
    const uint32_t colour = ioBitmap.colour;
    activePixelKernels().lerpColour(ioDst, iCount, colour, alphaOf(colour));
}
void fillStore(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount)
{
    if (iCount > 0)
        std::fill(ioDst, ioDst + iCount, ioBitmap.colour);
}
void fillMultiply(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount)
{
    fillSpan<fillOpMultiply>(ioBitmap, ioDst, iCount);
}
void fillScreen(sdBitmap& ioBitmap, uint32_t* ioDst, int32_t iCount)
{
    fillSpan<fillOpScreen>(ioBitmap, ioDst, iCount);
}

void plotAdd(sdBitmap& ioBitmap, int32_t iX, int32_t iY) { plot<fillOpAdd>(ioBitmap, iX, iY); }
void plotStore(sdBitmap& ioBitmap, int32_t iX, int32_t iY) { plot<fillOpStore>(ioBitmap, iX, iY); }
void plotMultiply(sdBitmap& ioBitmap, int32_t iX, int32_t iY) { plot<fillOpMultiply>(ioBitmap, iX, iY); }
void plotScreen(sdBitmap& ioBitmap, int32_t iX, int32_t iY) { plot<fillOpScreen>(ioBitmap, iX, iY); }

int32_t selectBlendSpan(sdBitmap& ioDst, const sdBitmap& iSrc, int32_t iMode, int32_t iAlpha, uint32_t iColour)
{
    int32_t mode = iMode;
    if (mode == 0)
    {
        if ((iColour & 0xFFFFFF) == 0x808080)
            mode = (iSrc.flags & kBitmapHasAlpha) ? 11 : 12;
        else
        {
            ioDst.colour = iColour;
            mode = 10;
        }
    }
    if (iAlpha != 255)
    {
        ioDst.opacity = iAlpha;
        mode += 0x1000;
    }
    switch (mode)
    {
    case 2: return kOpAdd;
    case 3: return kOpMultiply;
    case 4: return kOpScreen;
    case 5:
    case 0x1005:
        ioDst.colour = static_cast<uint32_t>(iAlpha) << 24 | (iColour & 0xFFFFFF);
        return kOpTint;
    case 10: ioDst.opacity = 255; return kOpColourMultiply;
    case 0x100A: return kOpColourMultiply;
    case 11: return kOpAlpha;
    case 0x1001:
    case 0x100C: return kOpCopyOpacity;
    case 0x1002: return kOpAddOpacity;
    case 0x1003: return kOpMultiplyOpacity;
    case 0x1004: return kOpScreenOpacity;
    case 0x100B: return kOpAlphaOpacity;
    default: return kOpCopy;
    }
}

tFillSpan selectFillSpan(sdBitmap& ioDst, int32_t iMode, int32_t iAlpha, uint32_t iColour)
{
    const uint32_t a = static_cast<uint32_t>(iAlpha) & 0xFF;
    switch (iMode)
    {
    case 2:
        if (iAlpha == 255)
            ioDst.colour = iColour;
        else
            ioDst.colour = rgb((chan(iColour, 16) * a) >> 8, (chan(iColour, 8) * a) >> 8, (chan(iColour, 0) * a) >> 8);
        return fillAdd;
    case 3:
        if (iAlpha == 255)
            ioDst.colour = iColour;
        else
        {
            const auto weaken = [&](int iShift) { return 255 - (((255 - chan(iColour, iShift)) * a) >> 8); };
            ioDst.colour = (iColour & 0xFF000000) | rgb(weaken(16), weaken(8), weaken(0));
        }
        return fillMultiply;
    case 4: ioDst.colour = iColour | a << 24; return fillScreen;
    default:
        if (iAlpha == 255)
        {
            ioDst.colour = iColour;
            return fillStore;
        }
        ioDst.colour = iColour | a << 24;
        return fillBlend;
    }
}

void blitRect(sdBitmap& ioDst, int32_t iX, int32_t iY, const uint32_t* iSrcPixels, int32_t iSrcStride,
              int32_t iSrcX, int32_t iSrcY, int32_t iW, int32_t iH, tBlendSpan iSpan)
{
    const sRun xs = clipRun(iX, iW, ioDst.clipX0, ioDst.clipX1);
    const sRun ys = clipRun(iY, iH, ioDst.clipY0, ioDst.clipY1);
    if (xs.empty() || ys.empty())
        return;
    const int64_t srcX = iSrcX + (xs.start - iX);
    const auto count = static_cast<int32_t>(xs.end - xs.start);
    for (int64_t y = ys.start; y < ys.end; ++y)
    {
        const uint32_t* src = iSrcPixels + (iSrcY + (y - iY)) * iSrcStride + srcX;
        iSpan(ioDst, rowOf(ioDst, y) + xs.start, src, count);
    }
}

void blitBitmap(sdBitmap& ioDst, int32_t iX, int32_t iY, const sdBitmap& iSrc, int32_t iSrcX, int32_t iSrcY,
                int32_t iW, int32_t iH, tBlendSpan iSpan)
{
    if (!clampSourceRect(iSrc, iSrcX, iSrcY, iW, iH))
        return;
    blitRect(ioDst, iX, iY, iSrc.pixels, iSrc.width, iSrcX, iSrcY, iW, iH, iSpan);
}

namespace {

// The clipped destination block of a scaled blit and its source stepping.
struct sScaledSetup
{
    sRun xs, ys;
    int64_t stepX, stepY, xPos, yPos;
};

bool setupScaled(const sdBitmap& iDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh, int32_t iSrcX,
                 int32_t iSrcY, int32_t iSw, int32_t iSh, sScaledSetup& oSetup)
{
    if (iDw <= 0 || iDh <= 0 || iSw <= 0 || iSh <= 0)
        return false;
    oSetup.xs = clipRun(iX, iDw, iDst.clipX0, iDst.clipX1);
    oSetup.ys = clipRun(iY, iDh, iDst.clipY0, iDst.clipY1);
    if (oSetup.xs.empty() || oSetup.ys.empty())
        return false;
    oSetup.stepX = (int64_t(iSw) << 16) / iDw;
    oSetup.stepY = (int64_t(iSh) << 16) / iDh;
    oSetup.xPos = (int64_t(iSrcX) << 16) + (oSetup.xs.start - iX) * oSetup.stepX;
    oSetup.yPos = (int64_t(iSrcY) << 16) + (oSetup.ys.start - iY) * oSetup.stepY;
    return true;
}

} // namespace

void blitScaledNearest(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh, const uint32_t* iSrcPixels,
                       int32_t iSrcStride, int32_t iSrcX, int32_t iSrcY, int32_t iSw, int32_t iSh, tNearestSpan iSpan)
{
    sScaledSetup s;
    if (!setupScaled(ioDst, iX, iY, iDw, iDh, iSrcX, iSrcY, iSw, iSh, s))
        return;
    const auto count = static_cast<int32_t>(s.xs.end - s.xs.start);
    int64_t yPos = s.yPos;
    for (int64_t y = s.ys.start; y < s.ys.end; ++y, yPos += s.stepY)
        iSpan(ioDst, rowOf(ioDst, y) + s.xs.start, iSrcPixels + (yPos >> 16) * iSrcStride, count, s.xPos, s.stepX);
}

void blitBitmapScaledNearest(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh, const sdBitmap& iSrc,
                             int32_t iSrcX, int32_t iSrcY, int32_t iSw, int32_t iSh, tNearestSpan iSpan)
{
    if (!clampSourceRect(iSrc, iSrcX, iSrcY, iSw, iSh))
        return;
    blitScaledNearest(ioDst, iX, iY, iDw, iDh, iSrc.pixels, iSrc.width, iSrcX, iSrcY, iSw, iSh, iSpan);
}

void blitScaledBilinear(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh, const uint32_t* iSrcPixels,
                        int32_t iSrcStride, int32_t iSrcX, int32_t iSrcY, int32_t iSw, int32_t iSh,
                        tBilinearSpan iSpan)
{
    sScaledSetup s;
    if (!setupScaled(ioDst, iX, iY, iDw, iDh, iSrcX, iSrcY, iSw, iSh, s))
        return;
    const auto count = static_cast<int32_t>(s.xs.end - s.xs.start);
    const int32_t lastColumn = iSrcX + iSw - 1;
    const int64_t endRow = int64_t(iSrcY) + iSh;
    int64_t yPos = s.yPos;
    for (int64_t y = s.ys.start; y < s.ys.end; ++y, yPos += s.stepY)
    {
        const int64_t row = yPos >> 16;
        const auto fy = static_cast<int32_t>(yPos & 0xFFFF);
        const int64_t second = (fy == 0 || row + 1 >= endRow) ? row : row + 1;
        iSpan(ioDst, rowOf(ioDst, y) + s.xs.start, iSrcPixels + row * iSrcStride, iSrcPixels + second * iSrcStride,
              count, s.xPos, s.stepX, fy, lastColumn);
    }
}

void blitBitmapScaledBilinear(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iDw, int32_t iDh,
                              const sdBitmap& iSrc, int32_t iSrcX, int32_t iSrcY, int32_t iSw, int32_t iSh,
                              tBilinearSpan iSpan)
{
    if (!clampSourceRect(iSrc, iSrcX, iSrcY, iSw, iSh))
        return;
    blitScaledBilinear(ioDst, iX, iY, iDw, iDh, iSrc.pixels, iSrc.width, iSrcX, iSrcY, iSw, iSh, iSpan);
}

void fillRectRows(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH, tFillSpan iSpan)
{
    const sRun xs = clipRun(iX, iW, ioDst.clipX0, ioDst.clipX1);
    const sRun ys = clipRun(iY, iH, ioDst.clipY0, ioDst.clipY1);
    if (xs.empty() || ys.empty())
        return;
    const auto count = static_cast<int32_t>(xs.end - xs.start);
    for (int64_t y = ys.start; y < ys.end; ++y)
        iSpan(ioDst, rowOf(ioDst, y) + xs.start, count);
}

void fillRectGradientRows(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH, tFillSpan iSpan,
                          int32_t iTopAlpha, int32_t iBottomAlpha)
{
    const sRun xs = clipRun(iX, iW, ioDst.clipX0, ioDst.clipX1);
    const sRun ys = clipRun(iY, iH, ioDst.clipY0, ioDst.clipY1);
    if (xs.empty() || ys.empty())
        return;
    int64_t start = iTopAlpha;
    if (iY < ioDst.clipY0)
        start = iTopAlpha + int64_t(iBottomAlpha - iTopAlpha) * (ioDst.clipY0 - int64_t(iY)) / iH;
    const int64_t rows = ys.end - ys.start;
    const int64_t step = (iBottomAlpha - start) * 65536 / rows;
    const auto count = static_cast<int32_t>(xs.end - xs.start);
    for (int64_t i = 0; i < rows; ++i)
    {
        const auto alpha = static_cast<uint32_t>(start + ((i * step) >> 16)) & 0xFF;
        ioDst.colour = (ioDst.colour & 0xFFFFFF) | alpha << 24;
        iSpan(ioDst, rowOf(ioDst, ys.start + i) + xs.start, count);
    }
}

void frameRectRows(sdBitmap& ioDst, int32_t iX, int32_t iY, int32_t iW, int32_t iH, int32_t iThickness,
                   tFillSpan iSpan)
{
    const int64_t t = iThickness;
    if (iW < 2 * t || iH < 2 * t)
    {
        fillRectRows(ioDst, iX, iY, iW, iH, iSpan);
        return;
    }
    // With w, h >= 2t >= 0 every piece below stays inside the rectangle.
    const auto t32 = static_cast<int32_t>(t);
    const int32_t inner = static_cast<int32_t>(iH - 2 * t);
    fillRectRows(ioDst, iX, iY, iW, t32, iSpan);
    fillRectRows(ioDst, iX, saturateToInt32(int64_t(iY) + t), t32, inner, iSpan);
    fillRectRows(ioDst, saturateToInt32(int64_t(iX) + iW - t), saturateToInt32(int64_t(iY) + t), t32, inner, iSpan);
    fillRectRows(ioDst, iX, saturateToInt32(int64_t(iY) + iH - t), iW, t32, iSpan);
}

void drawLineRows(sdBitmap& ioDst, int32_t iX0, int32_t iY0, int32_t iX1, int32_t iY1, tPlot iPlot)
{
    const bool majorIsY = std::abs(int64_t(iX1) - iX0) < std::abs(int64_t(iY1) - iY0);
    int64_t major0 = majorIsY ? iY0 : iX0, minor0 = majorIsY ? iX0 : iY0;
    int64_t major1 = majorIsY ? iY1 : iX1, minor1 = majorIsY ? iX1 : iY1;
    if (major0 == major1)
        return;
    if (major0 > major1)
    {
        std::swap(major0, major1);
        std::swap(minor0, minor1);
    }
    const int64_t minorClip0 = majorIsY ? ioDst.clipX0 : ioDst.clipY0;
    const int64_t minorClip1 = majorIsY ? ioDst.clipX1 : ioDst.clipY1;
    const int64_t majorClip0 = majorIsY ? ioDst.clipY0 : ioDst.clipX0;
    const int64_t majorClip1 = majorIsY ? ioDst.clipY1 : ioDst.clipX1;
    if (minorClip1 <= minorClip0)
        return;

    // Moves an end point along the line onto the minor clip range.
    const int64_t majorDiff = major1 - major0, minorDiff = minor1 - minor0;
    const auto clampEnd = [&](int64_t& ioMajor, int64_t& ioMinor) {
        int64_t target = ioMinor;
        if (ioMinor < minorClip0)
            target = minorClip0;
        else if (ioMinor >= minorClip1)
            target = minorClip1 - 1;
        if (target == ioMinor)
            return true;
        if (minorDiff == 0)
            return false;
        ioMajor += (target - ioMinor) * majorDiff / minorDiff;
        ioMinor = target;
        return true;
    };
    if (!clampEnd(major0, minor0) || !clampEnd(major1, minor1) || major1 <= major0)
        return;

    const int64_t step = ((minor1 - minor0) * 65536) / (major1 - major0);
    const int64_t first = std::max(major0, majorClip0);
    const int64_t last = std::min(major1, majorClip1);
    int64_t minor = minor0 * 65536 + (first - major0) * step;
    for (int64_t major = first; major < last; ++major, minor += step)
    {
        const int64_t m = minor >> 16;
        if (m < minorClip0 || m >= minorClip1)
            continue; // never taken with the ends on the clip range; kept as a bound
        if (majorIsY)
            iPlot(ioDst, static_cast<int32_t>(m), static_cast<int32_t>(major));
        else
            iPlot(ioDst, static_cast<int32_t>(major), static_cast<int32_t>(m));
    }
}
