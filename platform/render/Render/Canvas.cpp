/*
 * Turns a canvas's logical requests into pixel work on its single sdBitmap: rectangles are
 * converted to pixels, a span is chosen from mode, alpha and colour, and both go to the shared row
 * and blit routines. The calls share the state in the bitmap record, namely its scale, clip
 * rectangle and colour register, so setting the scale or clip affects whatever is drawn later.
 * Making, copying and loading a bitmap replace the record and go through release, which reads the
 * record's flags to decide what to delete. Drawing on a canvas without a bitmap does nothing.
 */
#include "Render/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Render/ImageDecode.h"
#include "Render/Rasteriser.h"
#include "Render/Spans.h"

namespace {

constexpr uint32_t kWrapCallerPixels = 0x2;

// Position and size are rounded down apart, so two rectangles that touch in logical units may not
// touch in pixels: at scale 1.5 (1536), x 1 and w 1 give pixels 1 to 2, while a neighbour at x 2
// starts at pixel 3.
sdRect toPixelRect(const sdRect& iRect, int32_t iScaleFixed)
{
    return {toPixels(iRect.x, iScaleFixed), toPixels(iRect.y, iScaleFixed), toPixels(iRect.w, iScaleFixed),
            toPixels(iRect.h, iScaleFixed)};
}

// One imported pixel of formats 1 to 3.
uint32_t importPixel(const uint8_t* iBytes, int32_t iFormat)
{
    switch (iFormat)
    {
    case 1: return uint32_t(iBytes[0]) << 8 | uint32_t(iBytes[1]) << 16 | uint32_t(iBytes[2]) << 24;
    case 2: return uint32_t(iBytes[1]) << 8 | uint32_t(iBytes[3]) << 16 | uint32_t(iBytes[5]) << 24;
    default: return iBytes[0] * 0x010101u;
    }
}

int32_t bytesPerPixel(int32_t iFormat)
{
    switch (iFormat)
    {
    case 0: return 4;
    case 1: return 3;
    case 2: return 6;
    case 3: return 1;
    default: return 0;
    }
}

// Saturated sum of two pixel values.
inline int32_t add32(int64_t iA, int64_t iB) { return saturateToInt32(iA + iB); }

} // namespace

sdCanvas::sdCanvas() = default;

sdCanvas::~sdCanvas() { release(); }

void sdCanvas::create(int32_t iWidth, int32_t iHeight, uint32_t iFlags, const void* iData, int32_t iStride,
                      int32_t iFormat)
{
    // Runs before the size check, so a refused call leaves the canvas empty rather than with its
    // old picture. iData must therefore not point into pixels this canvas owns.
    release();
    if (!isBitmapSize(iWidth, iHeight))
        return;
    // Stride and format are not looked at here: the caller's memory is taken as rows of exactly
    // iWidth 32-bit words, and it has to stay alive as long as the canvas uses it.
    if (iData != nullptr && (iFlags & kWrapCallerPixels))
    {
        fBitmap = new sdBitmap;
        fBitmap->pixels = static_cast<uint32_t*>(const_cast<void*>(iData));
        fBitmap->flags = (iFlags & ~kWrapCallerPixels) | kBitmapOwnsRecord;
    }
    else
    {
        const int32_t bpp = bytesPerPixel(iFormat);
        if (iData != nullptr && (bpp == 0 || iStride < -1))
            return;
        const auto count = static_cast<size_t>(int64_t(iWidth) * iHeight);
        auto* pixels = new (std::nothrow) uint32_t[count];
        if (pixels == nullptr)
            return;
        fBitmap = new sdBitmap;
        fBitmap->pixels = pixels;
        fBitmap->flags = kBitmapOwnsRecord | kBitmapOwnsPixels | (iData == nullptr ? iFlags : 0);
        if (iData == nullptr)
            std::fill_n(pixels, count, 0u);
        else
        {
            const auto* bytes = static_cast<const uint8_t*>(iData);
            // The stride counts pixels, not bytes: width 5, stride 8 and format 1 step 24 bytes
            // per row and read the first 15.
            const int64_t rowBytes = int64_t(iStride == -1 ? iWidth : iStride) * bpp;
            for (int32_t y = 0; y < iHeight; ++y)
            {
                const uint8_t* row = bytes + y * rowBytes;
                uint32_t* out = pixels + int64_t(y) * iWidth;
                if (iFormat == 0)
                    std::memcpy(out, row, static_cast<size_t>(iWidth) * 4);
                else
                    for (int32_t x = 0; x < iWidth; ++x)
                        out[x] = importPixel(row + int64_t(x) * bpp, iFormat);
            }
        }
    }
    fBitmap->width = iWidth;
    fBitmap->height = iHeight;
    fBitmap->clipX1 = iWidth;
    fBitmap->clipY1 = iHeight;
}

void sdCanvas::release()
{
    // fill is given no bitmap and relies on the one passed to begin, so the renderer has to go
    // together with the bitmap it was aimed at.
    fPathRenderer.reset();
    if (fBitmap == nullptr)
        return;
    if (fBitmap->flags & kBitmapOwnsPixels)
        delete[] fBitmap->pixels;
    // A record the canvas does not own stays in place with its flags cleared, so it no longer
    // claims pixels that were just deleted.
    if (fBitmap->flags & kBitmapOwnsRecord)
        delete fBitmap;
    else
        fBitmap->flags = 0;
    fBitmap = nullptr;
}

void sdCanvas::copyFrom(const sdCanvas& iSource, int32_t iWidth, int32_t iHeight)
{
    // Built aside first, so a canvas can copy itself.
    sdCanvas copy;
    if (const sdBitmap* src = iSource.fBitmap)
    {
        copy.create(iWidth == -1 ? src->width : iWidth, iHeight == -1 ? src->height : iHeight,
                    src->flags & kBitmapHasAlpha);
        if (copy.fBitmap != nullptr)
        {
            copy.fBitmap->scaleFixed = src->scaleFixed;
            copy.fBitmap->scale = src->scale;
            // In pixels: a logical round trip would drop the last row or
            // column of an odd-sized bitmap at scale 2.
            const int32_t op = selectBlendSpan(*copy.fBitmap, *src, 1, 255, 0x808080);
            // The source's full size is passed and the new bitmap's clip cuts it: a 10 x 10 source
            // copied to 4 x 20 fills 4 x 10 pixels and leaves rows 10 to 19 at 0.
            blitBitmap(*copy.fBitmap, 0, 0, *src, 0, 0, src->width, src->height, blendSpanTable.direct[op]);
        }
    }
    // The source is no longer read from here on, so it may be this canvas. An empty source or a
    // failed create ends in an empty canvas, and the path renderer is dropped as well.
    release();
    std::swap(fBitmap, copy.fBitmap);
}

bool sdCanvas::loadFromMemory(int32_t iSize, const uint8_t* iData, eImageError* oError)
{
    release();
    sdFileReadMemory file(iData == nullptr ? 0 : iSize, iData);
    fBitmap = decodeImage(file, nullptr, oError);
    return fBitmap != nullptr;
}

// --- Getters, scale and clip ----------------------------------------------------------

int32_t sdCanvas::getPixelWidth() const { return fBitmap ? fBitmap->width : 0; }
int32_t sdCanvas::getPixelHeight() const { return fBitmap ? fBitmap->height : 0; }
int32_t sdCanvas::getWidth() const { return fBitmap ? toLogical(fBitmap->width, fBitmap->scaleFixed) : 0; }
int32_t sdCanvas::getHeight() const { return fBitmap ? toLogical(fBitmap->height, fBitmap->scaleFixed) : 0; }
float sdCanvas::getScale() const { return fBitmap ? fBitmap->scale : 1.0f; }
uint32_t* sdCanvas::getPixels() const { return fBitmap ? fBitmap->pixels : nullptr; }

// The edges are converted and the size is their difference. This is not a lossless save and
// restore: at scale 2 a clip edge at pixel 5 reads as 2, and setting 2 again gives pixel 4.
sdRect sdCanvas::getClipRect() const
{
    if (fBitmap == nullptr)
        return {};
    const int32_t s = fBitmap->scaleFixed;
    const int32_t x0 = toLogical(fBitmap->clipX0, s), y0 = toLogical(fBitmap->clipY0, s);
    const int32_t x1 = toLogical(fBitmap->clipX1, s), y1 = toLogical(fBitmap->clipY1, s);
    return {x0, y0, x1 - x0, y1 - y0};
}

void sdCanvas::setScale(float iScale)
{
    if (fBitmap == nullptr || std::isnan(iScale))
        return;
    // Clamped before the conversion: 0 would be divided by, huge values do
    // not fit an int.
    const float fixed = std::clamp(iScale * 1024.0f, 1.0f, float(kMaxScaleFixed));
    fBitmap->scaleFixed = static_cast<int32_t>(fixed);
    // Taken back from the integer so that float paths and integer rectangles use the same factor:
    // 1.3 becomes 1331 and then 1.2998. The clip is kept in pixels and does not change with the
    // scale.
    fBitmap->scale = static_cast<float>(fBitmap->scaleFixed) / 1024.0f;
}

void sdCanvas::setClipRect(int32_t iX, int32_t iY, int32_t iW, int32_t iH)
{
    if (fBitmap == nullptr)
        return;
    sdBitmap& b = *fBitmap;
    const sdRect p = toPixelRect({iX, iY, iW, iH}, b.scaleFixed);
    b.clipX0 = std::clamp(p.x, 0, b.width);
    // The size is limited to the room right of the start instead of adding first, which cannot
    // overflow: on 100 pixels, x 90 and w 30 give 90 to 100, and a negative width gives an empty
    // clip.
    b.clipX1 = b.clipX0 + std::min(std::max(p.w, 0), b.width - b.clipX0);
    b.clipY0 = std::clamp(p.y, 0, b.height);
    b.clipY1 = b.clipY0 + std::min(std::max(p.h, 0), b.height - b.clipY0);
}

void sdCanvas::intersectClipRect(int32_t iX, int32_t iY, int32_t iW, int32_t iH)
{
    if (fBitmap == nullptr)
        return;
    sdBitmap& b = *fBitmap;
    const sdRect p = toPixelRect({iX, iY, iW, iH}, b.scaleFixed);
    const auto axis = [](int32_t iPos, int32_t iSize, int32_t iClip0, int32_t iClip1, int32_t iLimit,
                         int32_t& oStart, int32_t& oEnd) {
        const int64_t start = std::max<int64_t>(iClip0, iPos);
        // Sums are 64-bit because position plus size may pass the int range. A clip of 10 to 50
        // met by position 40, size 30 gives 40 to 50; position 60 misses it, and the end is raised
        // to the start for an empty clip.
        const int64_t end = std::max<int64_t>(std::min<int64_t>(int64_t(iPos) + iSize, iClip1), start);
        oStart = static_cast<int32_t>(std::clamp<int64_t>(start, 0, iLimit));
        oEnd = oStart + static_cast<int32_t>(std::min<int64_t>(end - start, iLimit - oStart));
    };
    axis(p.x, p.w, b.clipX0, b.clipX1, b.width, b.clipX0, b.clipX1);
    axis(p.y, p.h, b.clipY0, b.clipY1, b.height, b.clipY0, b.clipY1);
}

// --- Bitmaps ----------------------------------------------------------------------------

void sdCanvas::drawBitmapScaled(const sdCanvas& iSource, sdRect iDst, sdRect iSrc, int32_t iMode, int32_t iAlpha,
                                uint32_t iColour)
{
    if (iAlpha == 0 || fBitmap == nullptr || iSource.fBitmap == nullptr)
        return;
    const sdBitmap& src = *iSource.fBitmap;
    const sdRect d = toPixelRect(iDst, fBitmap->scaleFixed);
    const sdRect s = toPixelRect(iSrc, src.scaleFixed);
    const int32_t op = selectBlendSpan(*fBitmap, src, iMode, iAlpha, iColour);
    // Pixel sizes decide, not logical ones: 10 units of a scale 2 source drawn onto a scale 1
    // canvas are 20 pixels going into 10 and take the nearest-neighbour way. The same op indexes
    // both tables.
    if (d.w == s.w && d.h == s.h)
        blitBitmap(*fBitmap, d.x, d.y, src, s.x, s.y, s.w, s.h, blendSpanTable.direct[op]);
    else
        blitBitmapScaledNearest(*fBitmap, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, blendSpanTable.nearest[op]);
}

void sdCanvas::drawBitmapPart(const sdCanvas& iSource, int32_t iX, int32_t iY, sdRect iSrc, int32_t iMode,
                              int32_t iAlpha, uint32_t iColour)
{
    drawBitmapScaled(iSource, {iX, iY, iSrc.w, iSrc.h}, iSrc, iMode, iAlpha, iColour);
}

void sdCanvas::drawBitmap(const sdCanvas& iSource, int32_t iX, int32_t iY, int32_t iMode, int32_t iAlpha,
                          uint32_t iColour)
{
    const int32_t w = iSource.getWidth(), h = iSource.getHeight();
    drawBitmapScaled(iSource, {iX, iY, w, h}, {0, 0, w, h}, iMode, iAlpha, iColour);
}

namespace {

// Lays tiles of the piece's size along an edge from its start while a whole
// tile fits, then one tile cut to what is left. An empty piece draws nothing.
void tileEdge(sdBitmap& ioDst, const sdBitmap& iSrc, tBlendSpan iSpan, bool iAlongX, int32_t iX, int32_t iY,
              int32_t iLength, int32_t iThickness, int32_t iSrcX, int32_t iSrcY, int32_t iTile)
{
    if (iTile <= 0 || iLength <= 0 || iThickness <= 0)
        return;
    // Only the tiles that meet the clip are visited: an edge may be billions
    // of pixels long.
    const int64_t start = iAlongX ? iX : iY;
    const int64_t clip0 = iAlongX ? ioDst.clipX0 : ioDst.clipY0;
    const int64_t clip1 = iAlongX ? ioDst.clipX1 : ioDst.clipY1;
    const int64_t end = std::min<int64_t>(iLength, clip1 - start);
    // Starts at the last whole tile at or before the clip, so the pattern does not shift with it:
    // start 10, tile 16 and clip 100 give 90 / 16 * 16 = 80, a first tile at pixel 90. An edge
    // that starts inside the clip begins at 0.
    for (int64_t done = std::max<int64_t>(0, (clip0 - start) / iTile * iTile); done < end; done += iTile)
    {
        const auto piece = static_cast<int32_t>(std::min<int64_t>(iTile, iLength - done));
        if (iAlongX)
            blitBitmap(ioDst, add32(iX, done), iY, iSrc, iSrcX, iSrcY, piece, iThickness, iSpan);
        else
            blitBitmap(ioDst, iX, add32(iY, done), iSrc, iSrcX, iSrcY, iThickness, piece, iSpan);
    }
}

// Column or row sizes of a nine-slice: both corners and the middle, with the
// corners giving way by half the deficit each when the middle is negative.
struct sSlices
{
    int32_t first, middle, second;
};

sSlices sliceAxis(int32_t iDstSize, int32_t iCorner)
{
    const int64_t middle = int64_t(iDstSize) - 2 * int64_t(iCorner);
    if (middle >= 0)
        return {iCorner, static_cast<int32_t>(middle), iCorner};
    // Division rounds towards 0 and the second corner takes the rest, so the parts add up to the
    // size: size 9 with corner 8 has middle -7, split into -3 and -4, giving corners 5 and 4.
    const auto half = static_cast<int32_t>(middle / 2);
    const auto rest = static_cast<int32_t>(middle - half);
    return {add32(iCorner, half), 0, add32(iCorner, rest)};
}

} // namespace

void sdCanvas::drawNineSlice(const sdCanvas& iSource, sdRect iDst, sdRect iSrc, int32_t iMode, int32_t iAlpha,
                             uint32_t iColour)
{
    if (iAlpha == 0 || fBitmap == nullptr || iSource.fBitmap == nullptr)
        return;
    sdBitmap& dst = *fBitmap;
    const sdBitmap& src = *iSource.fBitmap;
    const sdRect d = toPixelRect(iDst, dst.scaleFixed);
    const sdRect s = toPixelRect(iSrc, src.scaleFixed);
    const tBlendSpan span = blendSpanTable.direct[selectBlendSpan(dst, src, iMode, iAlpha, iColour)];
    // Rounded down, so up to two source columns or rows at the far side are unused: a width of 32
    // gives pieces at 0, 10 and 20, and columns 30 and 31 are left out.
    const int32_t cw = s.w / 3, ch = s.h / 3;
    const sSlices cols = sliceAxis(d.w, cw), rows = sliceAxis(d.h, ch);

    // Destination and source positions of the three columns and rows; the
    // second corner keeps the outer part of the source corner.
    const int32_t dx[3] = {d.x, add32(d.x, cols.first), add32(int64_t(d.x) + cols.first, cols.middle)};
    const int32_t dy[3] = {d.y, add32(d.y, rows.first), add32(int64_t(d.y) + rows.first, rows.middle)};
    const int32_t sx[3] = {s.x, add32(s.x, cw), add32(int64_t(s.x) + 2 * int64_t(cw), int64_t(cw) - cols.second)};
    const int32_t sy[3] = {s.y, add32(s.y, ch), add32(int64_t(s.y) + 2 * int64_t(ch), int64_t(ch) - rows.second)};

    blitBitmap(dst, dx[0], dy[0], src, sx[0], sy[0], cols.first, rows.first, span);
    blitBitmap(dst, dx[2], dy[0], src, sx[2], sy[0], cols.second, rows.first, span);
    blitBitmap(dst, dx[0], dy[2], src, sx[0], sy[2], cols.first, rows.second, span);
    blitBitmap(dst, dx[2], dy[2], src, sx[2], sy[2], cols.second, rows.second, span);

    tileEdge(dst, src, span, true, dx[1], dy[0], cols.middle, rows.first, sx[1], sy[0], cw);
    tileEdge(dst, src, span, true, dx[1], dy[2], cols.middle, rows.second, sx[1], sy[2], cw);
    tileEdge(dst, src, span, false, dx[0], dy[1], rows.middle, cols.first, sx[0], sy[1], ch);
    tileEdge(dst, src, span, false, dx[2], dy[1], rows.middle, cols.second, sx[2], sy[1], ch);

    if (cols.middle == 0 || rows.middle == 0)
        return;
    // The centre pixel is read straight from memory without the clipping of a blit, so a source
    // rectangle outside the bitmap has to be caught here.
    if (sx[1] < 0 || sx[1] >= src.width || sy[1] < 0 || sy[1] >= src.height)
        return;
    const uint32_t centre = src.pixels[int64_t(sy[1]) * src.width + sx[1]];
    const uint32_t pixelAlpha = centre >> 24;
    // 255 is handled apart because the shift would lower it: 255 x 255 >> 8 is 254, so an opaque
    // centre would come out slightly transparent.
    const uint32_t alpha = iAlpha == 255 ? pixelAlpha : (pixelAlpha * (static_cast<uint32_t>(iAlpha) & 0xFF)) >> 8;
    if (alpha == 0)
        return;
    uint32_t colour = 0;
    // A colour byte of 0x80 is neutral: 200 x 128 >> 7 stays 200, 0x40 halves it to 100, and 0xFF
    // would give 398, which is held at 255.
    for (int shift = 0; shift < 24; shift += 8)
        colour |= std::min<uint32_t>((((centre >> shift) & 0xFF) * ((iColour >> shift) & 0xFF)) >> 7, 255) << shift;
    const tFillSpan fill = selectFillSpan(dst, iMode, static_cast<int32_t>(alpha), colour);
    fillRectRows(dst, dx[1], dy[1], cols.middle, rows.middle, fill);
}

// --- Rectangles and lines ----------------------------------------------------------

void sdCanvas::fillRectSolid(sdRect iRect, uint32_t iWord)
{
    if (fBitmap == nullptr)
        return;
    const sdRect p = toPixelRect(iRect, fBitmap->scaleFixed);
    fBitmap->colour = iWord;
    fillRectRows(*fBitmap, p.x, p.y, p.w, p.h, fillStore);
}

void sdCanvas::fillRect(sdRect iRect, uint32_t iColour, int32_t iMode, int32_t iAlpha)
{
    if (iAlpha == 0 || fBitmap == nullptr)
        return;
    const sdRect p = toPixelRect(iRect, fBitmap->scaleFixed);
    fillRectRows(*fBitmap, p.x, p.y, p.w, p.h, selectFillSpan(*fBitmap, iMode, iAlpha, iColour));
}

void sdCanvas::fillRectGradient(sdRect iRect, uint32_t iColour, int32_t iMode, int32_t iTopAlpha, int32_t iBottomAlpha)
{
    if ((iTopAlpha == 0 && iBottomAlpha == 0) || fBitmap == nullptr)
        return;
    const sdRect p = toPixelRect(iRect, fBitmap->scaleFixed);
    const tFillSpan span = selectFillSpan(*fBitmap, iMode, 128, iColour);
    fillRectGradientRows(*fBitmap, p.x, p.y, p.w, p.h, span, std::clamp(iTopAlpha, 0, 255),
                         std::clamp(iBottomAlpha, 0, 255));
}

void sdCanvas::frameRect(sdRect iRect, int32_t iThickness, uint32_t iColour, int32_t iMode, int32_t iAlpha)
{
    if (iAlpha == 0 || fBitmap == nullptr)
        return;
    tFillSpan span;
    switch (iMode)
    {
    // The three arithmetic modes use the colour as given; alpha counts for nothing beyond the test
    // for 0 above.
    case 2: span = fillAdd; fBitmap->colour = iColour; break;
    case 3: span = fillMultiply; fBitmap->colour = iColour; break;
    case 4: span = fillScreen; fBitmap->colour = iColour; break;
    default:
        if (iAlpha == 255)
        {
            span = fillStore;
            fBitmap->colour = iColour;
        }
        else
        {
            span = fillBlend;
            // Alpha goes into the top byte, so 128 with 0x102030 gives 0x80102030. Bits set there
            // in iColour would mix with it, hence a plain 0xRRGGBB is expected.
            fBitmap->colour = iColour | (static_cast<uint32_t>(iAlpha) & 0xFF) << 24;
        }
    }
    const sdRect p = toPixelRect(iRect, fBitmap->scaleFixed);
    frameRectRows(*fBitmap, p.x, p.y, p.w, p.h, iThickness, span);
}

void sdCanvas::drawLine(int32_t iX0, int32_t iY0, int32_t iX1, int32_t iY1, uint32_t iWord, int32_t iMode)
{
    if (fBitmap == nullptr)
        return;
    fBitmap->colour = iWord;
    // Modes outside 2 to 4 all store the word, so a line is not blended by its alpha.
    const tPlot plot = iMode == 2 ? plotAdd : iMode == 3 ? plotMultiply : iMode == 4 ? plotScreen : plotStore;
    drawLineRows(*fBitmap, iX0, iY0, iX1, iY1, plot);
}
