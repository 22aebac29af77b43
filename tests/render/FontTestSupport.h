#pragma once
// Fonts built in code for the font and text tests: a strip image with known
// glyph boxes, and a hand-made glyph set with round metrics.
#include <cstdint>
#include <memory>
#include <vector>

#include "Render/Font.h"

namespace RenderTest {

/// A strip atlas: marker colour everywhere except the glyphs; rows 0, 1 and
/// from 13 down are marker rows, so the band is rows 2..13 (bandTop 2,
/// bandHeight 12, one row below the band at height 16). After a leading separator of iLead columns, glyph i is
/// 1 + i % 3 columns wide with rows 2 + i % 4 .. 12 inked (colour
/// 0xFF000000 | i), glyphs separated by one marker column. iGlyphs glyphs.
struct sStripFont
{
    int32_t lead = 34;
    int32_t glyphs = kStripGlyphCount;
    int32_t height = 16;
    uint32_t marker = 0xFFFF00FF;
    /// Every pixel its blue byte as grey: the marker white, glyph i grey i.
    bool grey = false;

    int32_t width() const;
    int32_t glyphX(int32_t iGlyph) const;
    static int32_t glyphW(int32_t iGlyph) { return 1 + iGlyph % 3; }
    static int32_t glyphTop(int32_t iGlyph) { return 2 + iGlyph % 4; }
    /// The atlas as an uncompressed top-down TGA file of iBits: 32, 24, or
    /// 8 (the blue bytes, a grey TGA).
    std::vector<uint8_t> tga(int iBits = 32) const;
};

/// A glyph set where every glyph is 5 x 8 at row 1 advancing 6, the space
/// (code 32) 3 wide advancing 4 and 'W' 9 wide advancing 10; bandHeight 10
/// (line height 12), ascent 8; glyph boxes side by side in a 64 x 10 atlas.
std::unique_ptr<sdFont> makeRoundFont();

} // namespace RenderTest
