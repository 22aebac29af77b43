/*
 * Builds the test fonts from simple formulas, so that expected values can be computed rather than
 * measured. The strip's width and its painted pixels both go through glyphX, the same function the
 * tests compare against. The round font skips image decoding and fills in its glyph set and atlas
 * by hand.
 */
#include "FontTestSupport.h"

namespace RenderTest {

// glyphX(glyphs) is the column after the last glyph's separator; three more marker columns follow.
// With no glyphs the width is lead + 3.
int32_t sStripFont::width() const { return glyphX(glyphs) + 3; }

int32_t sStripFont::glyphX(int32_t iGlyph) const
{
    int32_t x = lead;
    for (int32_t i = 0; i < iGlyph; ++i)
        x += glyphW(i) + 1;
    return x;
}

std::vector<uint8_t> sStripFont::tga(int iBits) const
{
    const int32_t w = width();
    const auto shown = [&](uint32_t iWord) { return grey ? 0xFF000000u | (iWord & 0xFF) * 0x010101u : iWord; };
    std::vector<uint32_t> pixels(size_t(w) * height, shown(marker));
    for (int32_t g = 0; g < glyphs; ++g)
        for (int32_t y = glyphTop(g); y <= 12; ++y)
            for (int32_t x = 0; x < glyphW(g); ++x)
                pixels[size_t(y) * w + glyphX(g) + x] = shown(0xFF000000u | uint32_t(g));
    // An 18-byte TGA header: type 3 is grey, 2 true colour. 0x20 means top-down rows, and 0x28
    // adds 8 alpha bits.
    std::vector<uint8_t> file = {0, 0, uint8_t(iBits == 8 ? 3 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w),
                                 uint8_t(w >> 8), uint8_t(height), uint8_t(height >> 8), uint8_t(iBits),
                                 uint8_t(iBits == 32 ? 0x28 : 0x20)};
    // Lowest byte first, so blue leads and 8 bits keep blue alone.
    for (uint32_t p : pixels)
        for (int shift = 0; shift < iBits; shift += 8)
            file.push_back(uint8_t(p >> shift));
    return file;
}

std::unique_ptr<sdFont> makeRoundFont()
{
    auto font = std::make_unique<sdFont>();
    auto set = std::make_unique<sdGlyphSet>();
    set->atlasWidth = 64;
    set->atlasHeight = 10;
    set->bandHeight = 10;
    set->ascent = 8;
    set->highestCode = 255;
    set->charMap.assign(256, 0);
    set->charMap[32] = 1;
    set->charMap['W'] = 2;
    set->glyphCount = 3;
    set->glyphs = {{0, 1, 5, 8, 0, 1, 6}, {6, 9, 3, 1, 0, 9, 4}, {10, 1, 9, 8, 0, 1, 10}};
    font->glyphSet = std::move(set);
    font->atlas.pixels = new uint32_t[64 * 10];
    for (int32_t i = 0; i < 640; ++i)
        font->atlas.pixels[i] = 0xFF000000u | uint32_t(i);
    font->atlas.width = 64;
    font->atlas.height = 10;
    font->atlas.clipX1 = 64;
    font->atlas.clipY1 = 10;
    // Hands the array allocated above to the bitmap.
    font->atlas.flags = kBitmapOwnsPixels;
    return font;
}

} // namespace RenderTest
