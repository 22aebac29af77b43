/*
 * Places a string's glyphs line by line and measures the result in pixels. layoutText scans for a
 * space, newline or terminator, has measureTextLine place each word as an isolated run, then
 * shifts those glyphs onto the line held in sLine, whose finish() aligns it and moves down. The
 * placement array serves as scratch space and result at once, so it needs its full size before a
 * layout starts. For sdTextLayout, setLayoutText runs the layout; creation and both size getters
 * go through it.
 */
#include "Render/TextLayout.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kNoLimit = 999999;
constexpr int32_t kMaxTracking = 4096;

// The state of the line being filled.
struct sLine
{
    const sdGlyphSet& set;
    int32_t widthLimit;
    int32_t lineGap;
    uint32_t flags;
    int32_t spaceWidth;
    sdGlyphPlacement* placements;
    int32_t width = 0;       // line width
    int32_t position = 0;    // line position (top of the line)
    int32_t widest = 0;
    // True while the width ends in a space that no placed glyph has followed.
    bool trailingSpace = false;
    int32_t lineStart = 0;   // first placement of the line
    int32_t count = 0;       // placements so far

    // Closes the line; a newline keeps a trailing space counted.
    void finish(bool iTakeOffTrailingSpace)
    {
        // Without wrapping, glyphs past the limit are left out but their advance still enters the
        // width. The clamp keeps the reported width within the limit and the alignment offset
        // below from going negative.
        width = std::min(width, widthLimit);
        if (iTakeOffTrailingSpace && trailingSpace)
            width -= spaceWidth;
        trailingSpace = false;
        if (flags & (kTextCentre | kTextRight))
        {
            int32_t offset = widthLimit - width;
            if (flags & kTextCentre)
            {
                // With a limit of 100 and a width of 85, 15 is halved to 7, and evenAlignment
                // lowers that to 6.
                offset /= 2;
                if (set.evenAlignment)
                    offset -= offset & 1;
            }
            for (int32_t i = lineStart; i < count; ++i)
                placements[i].x += offset;
        }
        widest = std::max(widest, width);
        position += lineGap + lineHeightOf(set);
        width = 0;
        lineStart = count;
    }
};

const sdGlyph& spaceGlyph(const sdGlyphSet& iSet) { return iSet.glyphFor(32); }

} // namespace

// The cast truncates: a band height of 16 gives 19.2, so 19.
int32_t lineHeightOf(const sdGlyphSet& iSet) { return int32_t(double(iSet.bandHeight) * 1.2); }

sdTextMetrics measureTextLine(const sdGlyphSet& iSet, const uint8_t* iText, int32_t iCount,
                              sdGlyphPlacement* oPlacements)
{
    sdTextMetrics result;
    const int32_t lineHeight = lineHeightOf(iSet);
    int32_t pen = 0, position = 0, widest = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int32_t i = 0; i < iCount; ++i)
    {
        if (iText[i] == 10)
        {
            // layoutText cuts its words at newlines, so its runs never reach this branch.
            widest = std::max(widest, pen);
            position += lineHeight;
            pen = 0;
            continue;
        }
        const sdGlyph& glyph = iSet.glyphFor(iText[i]);
        sdGlyphPlacement& p = oPlacements[result.count];
        // Newlines take no placement, so the character index is stored; it can run ahead of the
        // placement's own position in the array.
        p = {pen + glyph.xOffset, position + glyph.yOffset, glyph.x, glyph.y, glyph.w, glyph.h, i};
        // The first glyph seeds the box; starting from zeros would always pull the origin into it.
        if (result.count++ == 0)
            x0 = p.x, y0 = p.y, x1 = p.x + p.w, y1 = p.y + p.h;
        else
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x + p.w), y1 = std::max(y1, p.y + p.h);
        // The advance counts from the glyph box's left edge, so the offset is part of the step.
        pen += glyph.xOffset + glyph.advance;
    }
    result.width = std::max(widest, pen);
    result.height = position + lineHeight;
    result.bounds = {x0, y0, x1 - x0, y1 - y0};
    return result;
}

sdTextMetrics layoutText(const sdGlyphSet& iSet, const uint8_t* iText, int32_t iWidthLimit, int32_t iHeightLimit,
                         int32_t iTracking, int32_t iExtraSpace, int32_t iLineGap, uint32_t iFlags,
                         sdGlyphPlacement* oPlacements)
{
    // Kept to a range no real text needs, so the line sums stay in 32 bits.
    iTracking = std::clamp(iTracking, -kMaxTracking, kMaxTracking);
    const sdGlyph& space = spaceGlyph(iSet);
    sLine line{iSet, iWidthLimit, iLineGap, iFlags, iExtraSpace + space.advance + space.xOffset, oPlacements};
    const bool wrap = (iFlags & kTextWrap) != 0;
    bool stopped = false;
    int32_t wordStart = 0;
    for (int32_t i = 0; !stopped; ++i)
    {
        const uint8_t ch = iText[i];
        if (ch != 0 && ch != 10 && ch != 32)
            continue;
        // The word before the break, measured as one run after the placed glyphs.
        sdGlyphPlacement* word = oPlacements + line.count;
        // The run is written just past the placed glyphs. Spaces and newlines take no placement,
        // so one entry per character is enough for both.
        const sdTextMetrics measured = measureTextLine(iSet, iText + wordStart, i - wordStart, word);
        // The run is measured without tracking, which is added here once per glyph. The sum is
        // 64-bit so that it cannot wrap.
        const bool fits = int64_t(measured.width) + int64_t(iTracking) * measured.count + line.width <= iWidthLimit;
        if (!fits && wrap)
        {
            line.finish(true);
            stopped = line.position >= iHeightLimit;
        }
        // The glyphs of one line's part of the word start at pen "cut" of the run.
        int32_t cut = 0;
        int32_t placed = 0;
        for (int32_t k = 0; k < measured.count && !stopped; ++k)
        {
            // Taken as a copy because the store below may land in an earlier slot: dropped glyphs
            // close up the list. It never lands beyond slot k, so the entries still to be read
            // stay intact.
            sdGlyphPlacement p = word[k];
            const sdGlyph& glyph = iSet.glyphFor(iText[wordStart + p.index]);
            const int32_t pen = p.x - glyph.xOffset;
            p.x += line.width - cut;
            p.y += line.position;
            p.index += wordStart;
            if (p.x + p.w > iWidthLimit)
            {
                if (!wrap)
                    break;
                const bool lineEmpty = line.count == line.lineStart && line.width == 0;
                if (!lineEmpty)
                {
                    // Adds the part of the run that stays on this line. With 10-pixel glyphs, no
                    // tracking and a limit of 25, the third glyph has pen 20 and would end at 30:
                    // the line closes at 20, cut becomes 20, and the fourth glyph lands at 30 - 20
                    // = 10.
                    line.width += pen - cut;
                    line.finish(true);
                    if ((stopped = line.position >= iHeightLimit))
                        break;
                }
                // The rest of the word starts at the left of the (new) line.
                cut = pen;
                p.x = glyph.xOffset;
                p.y = word[k].y + line.position;
                if (p.x + p.w > iWidthLimit)
                {
                    // Too wide even alone: dropped, the next glyph starts the line.
                    cut = pen + glyph.xOffset + glyph.advance;
                    continue;
                }
            }
            line.placements[line.count++] = p;
            line.width += iTracking;
            ++placed;
        }
        if (stopped)
            break;
        line.width += measured.width - cut;
        // A second space in a row yields an empty word, which must not clear the flag.
        if (placed > 0)
            line.trailingSpace = false;
        // A left-aligned line that has overflowed skips to its newline or the terminator, so its
        // remaining words are not measured.
        if (!fits && !wrap && !(iFlags & (kTextCentre | kTextRight)))
            while (iText[i] != 0 && iText[i] != 10)
                ++i;
        // Reads the text again instead of ch, since the skip above may have moved i. Leaving here
        // also keeps the scan from passing the terminator.
        if (iText[i] == 0)
            break;
        if (iText[i] == 10)
            line.finish(false);
        else
        {
            line.width += line.spaceWidth;
            line.trailingSpace = true;
        }
        wordStart = i + 1;
        // Only a line's top is compared with the limit. With lines of 19 and a limit of 30, the
        // line at 19 is kept whole and the height becomes 38.
        stopped = line.position >= iHeightLimit;
    }
    // After a finish() both counts are equal already; they differ only when the height limit is 0
    // or less and the first line holds glyphs.
    if (stopped)
        line.count = line.lineStart; // nothing below the height limit
    else
        line.finish(false);
    sdTextMetrics result;
    result.width = line.widest;
    result.height = line.position;
    result.count = line.count;
    int32_t offset = 0;
    if (iFlags & (kTextCentre | kTextRight))
        offset = (iFlags & kTextCentre) ? (iWidthLimit - line.widest) / 2 : iWidthLimit - line.widest;
    result.bounds = {offset, 0, result.width, result.height};
    return result;
}

// --- sdTextLayout ---------------------------------------------------------------

void setLayoutText(std::unique_ptr<sdTextLayout>& ioOwner, const char* iText, int32_t iTracking)
{
    if (!ioOwner)
        return;
    sdTextLayout& layout = *ioOwner;
    if (iTracking != kKeepTracking)
        layout.tracking = iTracking;
    if (iText != nullptr)
    {
        layout.text = iText;
        // Grows but never shrinks, so laying out again with a shorter text reuses the storage.
        layout.placements.resize(std::max<size_t>(layout.placements.size(), std::max<size_t>(layout.text.size(), 8)));
    }
    // Cleared first, so a missing font or glyph set leaves zeros instead of the previous
    // measurements.
    layout.metrics = sdTextMetrics{};
    // The font is looked up through its owner on each layout, so a replaced font is picked up. The
    // owner itself must outlive the layout.
    const sdFont* font = layout.font ? layout.font->get() : nullptr;
    if (font != nullptr && font->glyphSet)
    {
        const auto* text = reinterpret_cast<const uint8_t*>(layout.text.c_str());
        // A single run ignores both limits, the tracking and the alignment flags.
        if (layout.flags & kTextSingleRun)
            layout.metrics =
                measureTextLine(*font->glyphSet, text, int32_t(layout.text.size()), layout.placements.data());
        else
            layout.metrics = layoutText(*font->glyphSet, text, layout.widthLimit == -1 ? kNoLimit : layout.widthLimit,
                                        layout.heightLimit == -1 ? kNoLimit : layout.heightLimit, layout.tracking, 0,
                                        0, layout.flags, layout.placements.data());
    }
    layout.boxWidth = layout.widthLimit == -1 ? layout.metrics.width : layout.widthLimit;
    layout.boxHeight = layout.heightLimit == -1 ? layout.metrics.height : layout.heightLimit;
}

void createTextLayout(std::unique_ptr<sdTextLayout>& ioOwner, const char* iText,
                      const std::unique_ptr<sdFont>& iFont, int32_t iWidthLimit, int32_t iHeightLimit,
                      uint32_t iFlags, int32_t iTracking)
{
    // Frees the previous layout before iText is read, so iText must not point into that layout's
    // text.
    ioOwner = std::make_unique<sdTextLayout>();
    ioOwner->font = &iFont;
    ioOwner->widthLimit = iWidthLimit;
    ioOwner->heightLimit = iHeightLimit;
    ioOwner->flags = iFlags;
    // A new layout has no earlier tracking to keep, so the marker value becomes 0 instead of being
    // stored as a distance.
    ioOwner->tracking = iTracking == kKeepTracking ? 0 : iTracking;
    setLayoutText(ioOwner, iText ? iText : "", kKeepTracking);
}

namespace {

int32_t logicalOf(const std::unique_ptr<sdTextLayout>& iOwner, int32_t iPixels)
{
    const sdFont* font = iOwner->font ? iOwner->font->get() : nullptr;
    // Without a font there is no scale to convert by, and the pixel value is returned as it is.
    return font ? toLogical(iPixels, font->atlas.scaleFixed) : iPixels;
}

} // namespace

int32_t getTextLayoutWidth(std::unique_ptr<sdTextLayout>& ioOwner)
{
    if (!ioOwner)
        return 0;
    // Laying out again picks up a changed font, limit or flag, so this getter rewrites the metrics
    // and placements.
    setLayoutText(ioOwner, nullptr, kKeepTracking);
    return logicalOf(ioOwner, ioOwner->boxWidth);
}

int32_t getTextLayoutHeight(std::unique_ptr<sdTextLayout>& ioOwner)
{
    if (!ioOwner)
        return 0;
    setLayoutText(ioOwner, nullptr, kKeepTracking);
    return logicalOf(ioOwner, ioOwner->boxHeight);
}

void deleteTextLayout(std::unique_ptr<sdTextLayout>& ioOwner) { ioOwner.reset(); }
