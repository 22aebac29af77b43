#pragma once
// Text laid out glyph by glyph from a font's glyph set: word wrapping, left,
// centred or right alignment per line, width and height limits, tracking and
// a baseline anchor. The same layout serves drawing (sdCanvas::drawText,
// sdCanvas::drawTextInRect in Canvas.h) and measuring (sdTextLayout).
//
// Text is a zero-terminated byte string read as Latin-1. Layout places glyphs
// into a caller-supplied array of one placement per character; drawing needs
// no allocation for texts of up to kTextStackGlyphs characters. GUI thread
// only; never the audio path.
//
// Where a word with wrapping is wider than the limit, it continues on the
// next lines, each taking the glyphs that fit; a glyph wider than the limit
// on an empty line is dropped, so every line advances. Reaching the height
// limit ends the layout and the line begun at the limit is dropped, so no
// glyph is placed below the limit.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Render/Bitmap.h"
#include "Render/Font.h"

/// Text flags.
constexpr uint32_t kTextCentre = 0x1;
constexpr uint32_t kTextRight = 0x2;        ///< ignored with kTextCentre
constexpr uint32_t kTextWrap = 0x10;
constexpr uint32_t kTextClip = 0x20;        ///< clip drawing to the text rectangle
constexpr uint32_t kTextSingleRun = 0x1000; ///< measure as one run (sdTextLayout)
constexpr uint32_t kTextAnchor = 0x40000000; ///< the point is on the baseline (centre/right end)
/// Tracking that keeps the current tracking in setLayoutText.
constexpr int32_t kKeepTracking = -6666;
/// Characters drawn without a heap buffer.
constexpr int32_t kTextStackGlyphs = 512;

/// One placed glyph: its box's top-left relative to the layout's origin, its
/// box in the atlas and the index of its character in the text.
struct sdGlyphPlacement
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t srcX = 0;
    int32_t srcY = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t index = 0;
};

/// What a layout or a run measured.
struct sdTextMetrics
{
    int32_t width = 0;
    int32_t height = 0;
    sdRect bounds; ///< run: the ink box; layout: (alignment offset, 0, width, height)
    int32_t count = 0; ///< placements written
};

/// int(bandHeight x 1.2): the advance of every line.
int32_t lineHeightOf(const sdGlyphSet& iSet);

/// Places iCount characters as one run (newlines start lines); oPlacements
/// holds at least iCount entries.
sdTextMetrics measureTextLine(const sdGlyphSet& iSet, const uint8_t* iText, int32_t iCount,
                              sdGlyphPlacement* oPlacements);

/// Lays out the zero-terminated text; oPlacements holds at least one entry
/// per character. Tracking is kept within +-4096 pixels.
sdTextMetrics layoutText(const sdGlyphSet& iSet, const uint8_t* iText, int32_t iWidthLimit, int32_t iHeightLimit,
                         int32_t iTracking, int32_t iExtraSpace, int32_t iLineGap, uint32_t iFlags,
                         sdGlyphPlacement* oPlacements);

/// A measured text box.
struct sdTextLayout
{
    sdTextMetrics metrics;
    std::vector<sdGlyphPlacement> placements;
    int32_t boxWidth = 0;    ///< the width limit, or the measured width when it is -1
    int32_t boxHeight = 0;
    int32_t widthLimit = -1; ///< -1 = none
    int32_t heightLimit = -1;
    uint32_t flags = 0;
    int32_t tracking = 0;
    const std::unique_ptr<sdFont>* font = nullptr; ///< the font owner, not owned
    std::string text;
};

/// Frees the owner's layout and makes one for the text (null = empty).
void createTextLayout(std::unique_ptr<sdTextLayout>& ioOwner, const char* iText,
                      const std::unique_ptr<sdFont>& iFont, int32_t iWidthLimit, int32_t iHeightLimit,
                      uint32_t iFlags, int32_t iTracking);
/// Replaces the text (null keeps it) and tracking (kKeepTracking keeps it)
/// and lays it out again. A font without a glyph set measures 0.
void setLayoutText(std::unique_ptr<sdTextLayout>& ioOwner, const char* iText, int32_t iTracking);
/// Lays out again; boxWidth / boxHeight in logical units (0 without a layout).
int32_t getTextLayoutWidth(std::unique_ptr<sdTextLayout>& ioOwner);
int32_t getTextLayoutHeight(std::unique_ptr<sdTextLayout>& ioOwner);
/// Frees the owner's layout.
void deleteTextLayout(std::unique_ptr<sdTextLayout>& ioOwner);
