// Image fonts cut from strips, the "SFON" glyph-set reader and the font
// getters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "FontTestSupport.h"
#include "Render/Canvas.h"
#include "Render/Font.h"

namespace {

using RenderTest::sStripFont;

// Loads the strip as a 32-bit TGA and hands the font over to the caller. The check is an EXPECT
// because an ASSERT returns without a value, which a function with a result cannot do, so callers
// test the pointer before using it.
std::unique_ptr<sdFont> loadStrip(const sStripFont& iStrip, float iScale, int32_t iSpacing = kAutoSpacing)
{
    const auto bytes = iStrip.tga();
    std::unique_ptr<sdFont> font;
    EXPECT_TRUE(loadImageFont(font, int32_t(bytes.size()), bytes.data(), iSpacing, iScale));
    return font;
}

TEST(ImageFont, StripScanFindsEveryBoxWithAutomaticSpacing)
{
    struct sScaleCase
    {
        float scale;
        int32_t lead;         // leading separator: spacing 2 at both scales
        int32_t spaceAdjust;  // -1 at scale 1, -2 at scale 2
        bool even;
    };
    const sScaleCase kCases[] = {{1.0f, 34, -1, false}, {2.0f, 66, -2, true}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.scale);
        sStripFont strip;
        strip.lead = c.lead;
        const auto font = loadStrip(strip, c.scale);
        ASSERT_TRUE(font && font->glyphSet);
        const sdGlyphSet& set = *font->glyphSet;
        EXPECT_EQ(set.bandTop, 2);
        EXPECT_EQ(set.bandHeight, 12);
        EXPECT_EQ(set.rowsBelowBand, 1);
        EXPECT_EQ(set.evenAlignment, c.even);
        EXPECT_EQ(set.glyphCount, kStripGlyphCount);
        EXPECT_EQ(set.highestCode, 255);
        for (int32_t g = 0; g < kStripGlyphCount; ++g)
        {
            SCOPED_TRACE(g);
            const sdGlyph& glyph = set.glyphs[size_t(g)];
            // Glyph 5, for example, is 3 columns wide with its top at row 3, and h is 13 - 3 = 10
            // because the last inked row is 12. ASSERT ends the test at the first wrong box, since
            // one slip in the scan would shift the glyphs after it too.
            ASSERT_EQ(glyph.x, strip.glyphX(g));
            ASSERT_EQ(glyph.w, sStripFont::glyphW(g));
            ASSERT_EQ(glyph.y, sStripFont::glyphTop(g));
            ASSERT_EQ(glyph.yOffset, sStripFont::glyphTop(g));
            ASSERT_EQ(glyph.h, 13 - sStripFont::glyphTop(g));
            // Glyph 1 alone takes the adjustment: it is 2 wide, so it advances 2 + 2 - 1 = 3 at
            // scale 1 and 2 + 2 - 2 = 2 at scale 2.
            ASSERT_EQ(glyph.advance, glyph.w + 2 + (g == 1 ? c.spaceAdjust : 0));
        }
        // Unlisted codes and glyph 0 (the glyph of 127).
        EXPECT_EQ(&set.glyphFor(128), &set.glyphs[0]);
        EXPECT_EQ(&set.glyphFor(9), &set.glyphs[0]);
        EXPECT_EQ(&set.glyphFor(127), &set.glyphs[0]);
        // Glyphs are stored 31 below their codes here, so 'A' (65) is glyph 34 and the space (32)
        // glyph 1. Comparing addresses shows that the very same record is returned, not an equal
        // one.
        EXPECT_EQ(&set.glyphFor('A'), &set.glyphs['A' - 31]);
        EXPECT_EQ(&set.glyphFor(160), &set.glyphs[96]);
        // The getter divides the strip's 16 rows by the fixed-point scale, where 1024 stands for
        // 1: 16 at scale 1, 8 at scale 2.
        EXPECT_EQ(getFontHeight(font), 16 * 1024 / int32_t(c.scale * 1024));
    }
}

TEST(ImageFont, AscentIsThreeQuartersOfTheHeightEvenWhenScaled)
{
    struct sAscentCase
    {
        int32_t height;
        float scale;
        int32_t ascent;
    };
    // Three quarters of 22 is 16.5, cut to 16. For 26 it is 19.5, cut to 19 at scale 1, but taken
    // down to the even 18 at scale 2.
    const sAscentCase kCases[] = {{24, 2.0f, 18}, {22, 2.0f, 16}, {26, 2.0f, 18}, {26, 1.0f, 19}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.height << " at " << c.scale);
        sStripFont strip;
        strip.height = c.height;
        const auto font = loadStrip(strip, c.scale);
        ASSERT_TRUE(font && font->glyphSet);
        EXPECT_EQ(font->glyphSet->ascent, c.ascent);
        // glyphSet->ascent is in atlas rows, while the getter returns it unscaled: 18 rows at
        // scale 2 give 18 * 1024 / 2048 = 9.
        EXPECT_EQ(getFontAscent(font), c.ascent * 1024 / font->atlas.scaleFixed);
    }
}

TEST(ImageFont, ShortStripsCopyGlyphZeroAndEmptyOnesMakeNoFont)
{
    sStripFont strip;
    strip.glyphs = 10;
    const auto font = loadStrip(strip, 1.0f, 1);
    ASSERT_TRUE(font && font->glyphSet);
    // The scan finds glyphs 0 to 9 only, and the later entries must still hold a usable box, so
    // they repeat glyph 0's.
    for (int32_t g = 10; g < kStripGlyphCount; ++g)
        EXPECT_EQ(font->glyphSet->glyphs[size_t(g)].x, font->glyphSet->glyphs[0].x);
    // An explicit spacing of 1 replaces the automatic one: glyph 3 is 1 wide and advances 2.
    EXPECT_EQ(font->glyphSet->glyphs[3].advance, sStripFont::glyphW(3) + 1);

    strip.glyphs = 0; // all marker: no band
    const auto bytes = strip.tga();
    std::unique_ptr<sdFont> empty;
    EXPECT_FALSE(loadImageFont(empty, int32_t(bytes.size()), bytes.data(), kAutoSpacing, 1.0f));
    // A failed load still leaves an sdFont record behind, only without a glyph set, so this
    // dereference is valid and the getter has to cope with the missing set.
    EXPECT_FALSE(empty->glyphSet);
    EXPECT_EQ(getFontAscent(empty), 0);
    const uint8_t junk[] = {9, 9, 9};
    EXPECT_FALSE(loadImageFont(empty, 3, junk, kAutoSpacing, 1.0f));
    deleteFont(empty);
    EXPECT_EQ(empty, nullptr);
}

// A font's strip may be a grey image: its glyphs read as opaque grey, so
// text in the fonts' tint (and screened, as a "__screen" font draws) shows
// as it does from the same strip at 24 or 32 bits. Read with alpha 0, it
// drew nothing.
TEST(ImageFont, AGreyStripDrawsAsTheSameStripInTrueColour)
{
    sStripFont strip;
    // Makes the three files hold the same colours: the 8-bit file stores just the blue byte, so
    // the 24 and 32-bit ones need red and green equal to it.
    strip.grey = true;
    struct sDrawCase
    {
        const char* fName;
        int32_t fMode;
        int32_t fAlpha;
    };
    const sDrawCase draws[] = {{"tint", 5, 255}, {"tint at half opacity", 5, 128}, {"screen", 4, 255}};
    const auto drawn = [](const std::vector<uint8_t>& iStrip, const sDrawCase& iDraw) {
        std::unique_ptr<sdFont> font;
        EXPECT_TRUE(loadImageFont(font, int32_t(iStrip.size()), iStrip.data(), kAutoSpacing, 1.0f));
        sdCanvas canvas;
        canvas.create(120, 24);
        canvas.fillRectSolid({0, 0, 120, 24}, 0xFF203040);
        canvas.drawText("Pevrel 0.9 QM-70", font, 2, 16, 0xE0C060, 0, 0, iDraw.fMode, iDraw.fAlpha);
        // The pixels are copied out because the canvas ends with this call.
        return std::vector<uint32_t>(canvas.getPixels(), canvas.getPixels() + 120 * 24);
    };
    for (const sDrawCase& d : draws)
    {
        SCOPED_TRACE(d.fName);
        const std::vector<uint32_t> grey = drawn(strip.tga(8), d);
        EXPECT_EQ(grey, drawn(strip.tga(24), d));
        EXPECT_EQ(grey, drawn(strip.tga(32), d));
        // Three blank canvases would also compare equal, so more than 100 pixels must differ from
        // the background.
        EXPECT_GT(std::count_if(grey.begin(), grey.end(), [](uint32_t p) { return p != 0xFF203040u; }), 100);
    }
}

TEST(ImageFont, ScalesThatRoundToZeroAreClamped)
{
    // 1e-6 * 1024 truncates to 0, and 1e9 * 1024 is beyond an int32_t. The getters below divide by
    // scaleFixed, so a value of 0 there would be a division by zero.
    for (float scale : {0.0f, -3.0f, 1e-6f, std::numeric_limits<float>::quiet_NaN(), 1e9f})
    {
        SCOPED_TRACE(scale);
        const auto font = loadStrip(sStripFont{}, scale);
        ASSERT_TRUE(font);
        EXPECT_GE(font->atlas.scaleFixed, 1);
        EXPECT_LE(font->atlas.scaleFixed, kMaxScaleFixed);
        (void)getFontAscent(font);
        (void)getFontHeight(font);
    }
}

// An "SFON" file: highest code M, N glyph records.
std::vector<uint8_t> sfon(int16_t iHighest, int32_t iCount, int32_t iAtlasW = 40, int32_t iAtlasH = 12)
{
    // Values are little-endian. The magic, one word and six more words take 32 bytes, and the
    // highest code ends at 34. The map follows with 2 bytes for each code from 0 to iHighest, then
    // the count and 24 bytes per glyph.
    std::vector<uint8_t> bytes = {'S', 'F', 'O', 'N'};
    auto put32 = [&](int32_t v) {
        for (int s = 0; s < 32; s += 8)
            bytes.push_back(uint8_t(uint32_t(v) >> s));
    };
    auto put16 = [&](int32_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(uint32_t(v) >> 8));
    };
    put32(1);
    for (int32_t v : {iAtlasW, iAtlasH, 10, 1, 0, 9})
        put32(v);
    put16(iHighest);
    // Keeps map entries below the glyph count; the max avoids a modulo by zero when iCount is 0. A
    // negative iHighest writes no map.
    for (int32_t c = 0; c <= iHighest; ++c)
        put16(c % std::max(iCount, 1));
    put32(iCount);
    for (int32_t g = 0; g < iCount; ++g)
    {
        // The box as x, y, w and h. Boxes start 4 columns apart, so a narrow iAtlasW leaves the
        // last ones partly or wholly outside.
        for (int32_t v : {g * 4, 1, 3, 9})
            put32(v);
        for (int32_t v : {0, 1, 4, 0})
            put16(v);
    }
    return bytes;
}

bool readSet(sdGlyphSet& ioSet, const std::vector<uint8_t>& iBytes, bool iAllocate)
{
    sdFileReadMemory file(int32_t(iBytes.size()), iBytes.data());
    return readGlyphSet(ioSet, file, iAllocate);
}

TEST(GlyphSetFile, ReadsAWellFormedSetAndClampsBoxesToTheAtlas)
{
    auto bytes = sfon(65, 12, 38);
    sdGlyphSet set;
    ASSERT_TRUE(readSet(set, bytes, true));
    EXPECT_EQ(set.glyphCount, 12);
    EXPECT_EQ(set.highestCode, 65);
    EXPECT_EQ(set.ascent, 9);
    EXPECT_EQ(set.glyphs[9].x, 36);
    EXPECT_EQ(set.glyphs[9].w, 2); // 36 + 3 > 38: clamped
    // Its x of 11 * 4 = 44 is past the atlas, so it is pulled back to the edge and no width
    // remains.
    EXPECT_EQ(set.glyphs[11].x, 38);
    EXPECT_EQ(set.glyphs[11].w, 0);
    EXPECT_EQ(set.charMap[65], 65 % 12);
    EXPECT_EQ(set.glyphs[2].advance, 4);
    for (const sdGlyph& glyph : set.glyphs)
    {
        EXPECT_LE(glyph.x + glyph.w, 38);
        EXPECT_LE(glyph.y + glyph.h, 12);
    }
    // Filling existing arrays of the right size.
    EXPECT_TRUE(readSet(set, bytes, false));
}

TEST(GlyphSetFile, RefusesWrongMagicAndCountsBeyondTheBytesOrArrays)
{
    struct sBadCase
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool allocate;
    };
    auto wrongMagic = sfon(10, 2);
    wrongMagic[3] = 'X';
    auto shortGlyphs = sfon(10, 4);
    // One byte less leaves the fourth record with 23 of its 24 bytes.
    shortGlyphs.resize(shortGlyphs.size() - 1);
    auto shortMap = sfon(300, 1);
    // 301 codes need 602 bytes of map from offset 34, far more than these 200.
    shortMap.resize(200);
    auto hugeCount = sfon(10, 1);
    // The map of 11 codes takes 22 bytes from offset 34, so this changes the count from 1 to 255
    // while a single record follows.
    hugeCount[34 + 22] = 0xff; // glyph count's high byte
    const sBadCase kCases[] = {
        {"wrong magic, allocating", wrongMagic, true},
        {"wrong magic, filling", wrongMagic, false},
        {"glyph records beyond the bytes", shortGlyphs, true},
        {"character map beyond the bytes", shortMap, true},
        {"huge glyph count", hugeCount, true},
        {"negative highest code", sfon(-2, 1), true},
        {"no glyphs", sfon(10, 0), true},
        {"header only", std::vector<uint8_t>(wrongMagic.begin(), wrongMagic.begin() + 20), true},
        {"more glyphs than the arrays hold", sfon(10, 40), false},
        {"more codes than the map holds", sfon(200, 4), false},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        sdGlyphSet set;
        // Room for 20 codes and 10 glyphs. Of the filling cases, 40 glyphs overrun only the glyph
        // array and 201 codes only the map.
        set.charMap.assign(20, 0);
        set.glyphs.assign(10, sdGlyph{});
        EXPECT_FALSE(readSet(set, c.bytes, c.allocate));
    }
}

TEST(GlyphSetFile, MetricsFileReplacesTheScan)
{
    const sStripFont strip;
    const auto image = strip.tga();
    // Three glyphs tell this set apart from a scanned one, and the atlas size it states is far
    // larger than the image.
    const auto metrics = sfon(255, 3, 100000, 100000);
    sdFileReadMemory file(int32_t(metrics.size()), metrics.data());
    std::unique_ptr<sdFont> font;
    ASSERT_TRUE(loadImageFont(font, int32_t(image.size()), image.data(), kAutoSpacing, 1.0f, &file));
    EXPECT_EQ(font->glyphSet->glyphCount, 3);
    for (const sdGlyph& glyph : font->glyphSet->glyphs)
        EXPECT_LE(glyph.y + glyph.h, strip.height); // clamped to the decoded atlas
    const std::vector<uint8_t> bad = {'S', 'F'};
    sdFileReadMemory badFile(2, bad.data());
    // Loading into the font used above must also drop its earlier glyph set: the new image stays,
    // but the unreadable metrics leave no set.
    EXPECT_FALSE(loadImageFont(font, int32_t(image.size()), image.data(), kAutoSpacing, 1.0f, &badFile));
    EXPECT_TRUE(font->atlas.pixels != nullptr);
    EXPECT_FALSE(font->glyphSet);
}

} // namespace
