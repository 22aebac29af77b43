// Drawing text on a canvas from a font's atlas.
#include "Render/Canvas.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "Render/Spans.h"
#include "Render/TextLayout.h"

// Converts the logical coordinates to pixels, has layoutText place the glyphs, then blits each one
// from the font's atlas. Without a bitmap, text, font or glyph set it draws nothing.
void sdCanvas::drawTextInRect(const char* iText, const std::unique_ptr<sdFont>& iFont, int32_t iX, int32_t iY,
                              sdRect iRect, uint32_t iColour, uint32_t iFlags, int32_t iTracking, int32_t iMode,
                              int32_t iAlpha)
{
    if (fBitmap == nullptr || iText == nullptr || !iFont || !iFont->glyphSet)
        return;
    sdBitmap& dst = *fBitmap;
    const int32_t scale = dst.scaleFixed;
    const sdRect rect{toPixels(iRect.x, scale), toPixels(iRect.y, scale), toPixels(iRect.w, scale),
                      toPixels(iRect.h, scale)};
    const int32_t tracking = toPixels(iTracking, scale);
    const auto* text = reinterpret_cast<const uint8_t*>(iText);
    const size_t length = std::strlen(iText);
    std::array<sdGlyphPlacement, kTextStackGlyphs> local;
    std::vector<sdGlyphPlacement> heap;
    sdGlyphPlacement* placements = local.data();
    // One placement is reserved per text byte, and the heap is used only when the text outgrows
    // the local array. layoutText is given no capacity, so this sizing must stay ahead of it.
    if (length > local.size())
    {
        heap.resize(length);
        placements = heap.data();
    }
    // The clip lives in the bitmap itself, so a return added between here and the restore at the
    // end would leave it changed for later drawing.
    const int32_t saved[4] = {dst.clipX0, dst.clipY0, dst.clipX1, dst.clipY1};
    if (iFlags & kTextClip)
    {
        const auto clamp = [](int64_t v, int32_t hi) { return int32_t(std::clamp<int64_t>(v, 0, hi)); };
        // The rectangle replaces the current clip instead of intersecting it. With x = -10 and w =
        // 50 the clip runs from 0 to 40; a negative size counts as 0.
        dst.clipX0 = clamp(rect.x, dst.width);
        dst.clipY0 = clamp(rect.y, dst.height);
        dst.clipX1 = std::max(dst.clipX0, clamp(int64_t(rect.x) + std::max(rect.w, 0), dst.width));
        dst.clipY1 = std::max(dst.clipY0, clamp(int64_t(rect.y) + std::max(rect.h, 0), dst.height));
    }
    const sdGlyphSet& set = *iFont->glyphSet;
    const sdTextMetrics metrics = layoutText(set, text, rect.w, rect.h, tracking, 0, 0, iFlags, placements);
    int64_t ox = toPixels(iX, scale) + ((scale != kScaleOne && (iFlags & kTextCentre)) ? 1 : 0);
    int64_t oy = toPixels(iY, scale);
    if (iFlags & kTextAnchor)
    {
        // Taking off half or all of the rectangle's width makes iX the centre or right edge of the
        // text, and the ascent makes iY its baseline.
        if (iFlags & kTextCentre)
            ox -= rect.w / 2;
        else if (iFlags & kTextRight)
            ox -= rect.w;
        oy -= set.ascent;
    }
    const sdBitmap& atlas = iFont->atlas;
    const int32_t op = selectBlendSpan(dst, atlas, iMode, iAlpha, iColour);
    for (int32_t i = 0; i < metrics.count; ++i)
    {
        const sdGlyphPlacement& p = placements[i];
        // The origin is summed in 64 bits and saturated, so extreme coordinates can't wrap back
        // into view.
        blitBitmap(dst, saturateToInt32(ox + p.x), saturateToInt32(oy + p.y), atlas, p.srcX, p.srcY, p.w, p.h,
                   blendSpanTable.direct[op]);
    }
    dst.clipX0 = saved[0];
    dst.clipY0 = saved[1];
    dst.clipX1 = saved[2];
    dst.clipY1 = saved[3];
}

// The very wide rectangle is only something to align in: kTextAnchor makes drawTextInRect subtract
// that width again for centred or right-aligned text.
void sdCanvas::drawText(const char* iText, const std::unique_ptr<sdFont>& iFont, int32_t iX, int32_t iY,
                        uint32_t iColour, uint32_t iFlags, int32_t iTracking, int32_t iMode, int32_t iAlpha)
{
    drawTextInRect(iText, iFont, iX, iY, {-50000, -500000, 100001, 100001}, iColour, iFlags | kTextAnchor,
                   iTracking, iMode, iAlpha);
}
