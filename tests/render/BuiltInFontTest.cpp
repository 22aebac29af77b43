// The built-in font: its committed pixels match its text art, and the strip
// scan finds every glyph.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <tuple>

#include "Render/Font.h"
#include "TempDir.h"
#include "SourceTree.h"

namespace {

namespace fs = std::filesystem;

// Checks the glyph boxes that the scan of the font strip yields, then checks that the committed
// pixel data is what the art script produces. The first test works on the font in memory, the
// second on source files, and they share no state.
TEST(BuiltInFont, ScansToDistinctBoxesForEveryListedCharacter)
{
    std::unique_ptr<sdFont> font;
    createBuiltInFont(font);
    ASSERT_TRUE(font && font->glyphSet);
    const sdGlyphSet& set = *font->glyphSet;
    EXPECT_EQ(set.bandTop, 0);
    EXPECT_EQ(set.bandHeight, kBuiltInFontHeight);
    EXPECT_EQ(set.ascent, 9);
    EXPECT_EQ(getFontHeight(font), 12);
    ASSERT_EQ(set.glyphCount, kStripGlyphCount);
    std::set<std::tuple<int32_t, int32_t, int32_t, int32_t>> boxes;
    int32_t previousEnd = -1;
    for (const sdGlyph& glyph : set.glyphs)
    {
        boxes.insert({glyph.x, glyph.y, glyph.w, glyph.h});
        // The end is exclusive, so a strict comparison demands a blank column between neighbours:
        // after a glyph in columns 0 to 4 the next may start at 6. Starting from -1 admits a first
        // glyph at 0.
        EXPECT_GT(glyph.x, previousEnd); // in strip order, apart
        EXPECT_EQ(glyph.advance, glyph.w);
        previousEnd = glyph.x + glyph.w;
    }
    EXPECT_EQ(boxes.size(), size_t(kStripGlyphCount));
    // Glyph 0 is a hollow box; the space a four-pixel line on the baseline.
    const sdGlyph& box = set.glyphs[0];
    const uint32_t* px = font->atlas.pixels;
    EXPECT_EQ(px[(box.y + 1) * kBuiltInFontWidth + box.x], kBuiltInFontInk);
    EXPECT_EQ(px[(box.y + 1) * kBuiltInFontWidth + box.x + 1], 0u);
    const sdGlyph& space = set.glyphFor(' ');
    EXPECT_EQ(space.w, 4);
    EXPECT_EQ(space.h, 1);
    EXPECT_EQ(space.y, 9);
}

// Needs python3 on the PATH. The files are compared byte for byte, so changing the art without
// regenerating the data fails here.
TEST(BuiltInFont, CommittedPixelsEqualAFreshRunOfTheArtScript)
{
    const fs::path folder = PevrelTest::sourceTree() / "platform" / "render";
    PevrelTest::TempDir dir;
    const std::string out = dir.file("BuiltInFontData.cpp");
    const std::string command =
        "python3 '" + (folder / "BuiltInFont" / "make_font.py").string() + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(PevrelTest::readFileBytes(out), PevrelTest::readFileBytes(folder / "Render" / "BuiltInFontData.cpp"));
}

} // namespace
