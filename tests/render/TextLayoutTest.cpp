// Text layout on a glyph set of round metrics (every glyph 5 wide advancing
// 6, space advancing 4, line height 12), and text drawing on a canvas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PngFile.h"
#include "FontTestSupport.h"
#include "Render/Canvas.h"
#include "Render/TextLayout.h"

namespace {

// Checks where text layout puts each glyph and what size it reports, then checks the pixels that
// text drawing leaves on a canvas. The layout cases form a table: each text goes through
// layoutText, and the filled placements are turned into sPlaced values for comparison. The drawing
// tests look at inked rows and columns, compare two ways of drawing the same text, and count
// allocations. The last two tests draw one scene in two different fonts and compare it with stored
// images.
struct sPlaced
{
    int32_t x, y, index;
    // Lets whole vectors of placements be compared in a single expectation.
    bool operator==(const sPlaced& o) const { return x == o.x && y == o.y && index == o.index; }
};

// GoogleTest finds this operator through the type's namespace and prints readable positions on
// failure instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const sPlaced& p)
{
    return os << "{" << p.x << "," << p.y << " #" << p.index << "}";
}

struct sLayoutCase
{
    const char* name;
    const char* text;
    int32_t widthLimit, heightLimit, tracking;
    uint32_t flags;
    // The index is the glyph's byte offset in the text. Spaces and newlines advance it but get no
    // placement, so in "ab cd" the c has index 3.
    std::vector<sPlaced> placed;
    int32_t width, height, boundsX;
};

TEST(TextLayout, PlacesWrapsAlignsAndLimits)
{
    const auto font = RenderTest::makeRoundFont();
    const sLayoutCase kCases[] = {
        {"two words", "ab cd", 999, 999, 0, 0, {{0, 1, 0}, {6, 1, 1}, {16, 1, 3}, {22, 1, 4}}, 28, 12, 0},
        {"tracking after each glyph", "a b", 999, 999, 1, 0, {{0, 1, 0}, {11, 1, 2}}, 18, 12, 0},
        {"wrap moves the word that does not fit",
         "ab cd", 20, 999, 0, kTextWrap, {{0, 1, 0}, {6, 1, 1}, {0, 13, 3}, {6, 13, 4}}, 12, 24, 0},
        {"centred lines without their trailing space",
         "ab cd", 20, 999, 0, kTextWrap | kTextCentre, {{4, 1, 0}, {10, 1, 1}, {4, 13, 3}, {10, 13, 4}}, 12, 24, 4},
        {"right-aligned", "ab", 20, 999, 0, kTextRight, {{8, 1, 0}, {14, 1, 1}}, 12, 12, 8},
        {"a trailing newline adds an empty line", "ab\n", 999, 999, 0, 0, {{0, 1, 0}, {6, 1, 1}}, 12, 24, 0},
        {"the height limit ends the layout", "ab\ncd", 999, 12, 0, 0, {{0, 1, 0}, {6, 1, 1}}, 12, 12, 0},
        {"a tab belongs to the word", "a\tb", 999, 999, 0, 0, {{0, 1, 0}, {6, 1, 1}, {12, 1, 2}}, 18, 12, 0},
        {"without wrap the rest of the line is skipped",
         "ab cd\nef", 14, 999, 0, 0, {{0, 1, 0}, {6, 1, 1}, {0, 13, 6}, {6, 13, 7}}, 14, 24, 0},
        {"a word wider than the limit continues on the next lines",
         "abcde", 14, 999, 0, kTextWrap,
         {{0, 13, 0}, {6, 13, 1}, {0, 25, 2}, {6, 25, 3}, {0, 37, 4}}, 12, 48, 0},
        {"a glyph wider than the limit alone is dropped", "aWb", 8, 999, 0, kTextWrap,
         {{0, 13, 0}, {0, 25, 2}}, 6, 36, 0},
        {"height limit inside a wrapped word", "abcde", 14, 24, 0, kTextWrap, {{0, 13, 0}, {6, 13, 1}}, 12, 24, 0},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = c.text;
        // The caller owns the array. Each placement belongs to a different byte of the text, so
        // the text length is enough room.
        std::vector<sdGlyphPlacement> out(text.size() + 1);
        const sdTextMetrics m = layoutText(*font->glyphSet, reinterpret_cast<const uint8_t*>(c.text), c.widthLimit,
                                           c.heightLimit, c.tracking, 0, 0, c.flags, out.data());
        std::vector<sPlaced> got;
        // Only the first count entries are results; the rest of the array is unused.
        for (int32_t i = 0; i < m.count; ++i)
            got.push_back({out[size_t(i)].x, out[size_t(i)].y, out[size_t(i)].index});
        EXPECT_EQ(got, c.placed);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.bounds.x, c.boundsX);
    }
}

TEST(TextLayout, SingleRunMeasuringCountsNewlinesAsLines)
{
    const auto font = RenderTest::makeRoundFont();
    std::unique_ptr<sdTextLayout> layout;
    createTextLayout(layout, "ab\ncde", font, -1, -1, kTextSingleRun, 0);
    EXPECT_EQ(layout->metrics.count, 5);
    // The width is that of the longest line, 3 glyphs of 6, and not of all five glyphs in a row.
    EXPECT_EQ(getTextLayoutWidth(layout), 18);
    EXPECT_EQ(getTextLayoutHeight(layout), 24);
    EXPECT_EQ(layout->metrics.bounds.y, 1);
    // The second line's glyphs start at y = 13 and are 8 rows high, so the bounds run from 1 up to
    // 21.
    EXPECT_EQ(layout->metrics.bounds.h, 20);
    // Limits given are the box; -1 takes the measured size.
    createTextLayout(layout, "ab", font, 50, -1, 0, 0);
    EXPECT_EQ(getTextLayoutWidth(layout), 50);
    EXPECT_EQ(getTextLayoutHeight(layout), 12);
    setLayoutText(layout, "a b c d", 2);
    EXPECT_EQ(layout->tracking, 2);
    // Four letters are placed and the three spaces are not counted.
    EXPECT_EQ(layout->metrics.count, 4);
    std::unique_ptr<sdFont> noFont;
    // A null font is accepted and yields an empty layout of width 0.
    createTextLayout(layout, "abc", noFont, -1, -1, 0, 0);
    EXPECT_EQ(getTextLayoutWidth(layout), 0);
    deleteTextLayout(layout);
    // The getter may still be called after deletion and then reports 0.
    EXPECT_EQ(getTextLayoutWidth(layout), 0);
}

TEST(TextLayout, LineHeightIsBandHeightTimesOnePointTwo)
{
    sdGlyphSet set;
    // 12 * 1.2 is 14.4 and ends as 14, while the other two products are whole.
    for (auto [band, line] : {std::pair{12, 14}, {15, 18}, {10, 12}})
    {
        set.bandHeight = band;
        EXPECT_EQ(lineHeightOf(set), line);
    }
}

// Columns of the canvas holding any pixel other than 0.
std::pair<int32_t, int32_t> inkColumns(const sdCanvas& iCanvas)
{
    // Both ends are inclusive, so the inked width is x1 - x0 + 1. A blank canvas gives the canvas
    // width and -1, which no drawn text can produce.
    int32_t x0 = iCanvas.getPixelWidth(), x1 = -1;
    for (int32_t y = 0; y < iCanvas.getPixelHeight(); ++y)
        for (int32_t x = 0; x < iCanvas.getPixelWidth(); ++x)
            if (iCanvas.getPixels()[y * iCanvas.getPixelWidth() + x] != 0)
                x0 = std::min(x0, x), x1 = std::max(x1, x);
    return {x0, x1};
}

TEST(TextDrawing, AnchoredCentredTextSitsOnThePointAndTheBaseline)
{
    const auto font = RenderTest::makeRoundFont();
    sdCanvas canvas;
    canvas.create(200, 40);
    canvas.drawText("abcd", font, 100, 20, 0xFFFFFF, kTextCentre, 0, 1, 255);
    const auto [x0, x1] = inkColumns(canvas);
    // The layout centres 24 pixels in the 100001 wide limit, and the anchor
    // moves the limit's centre onto x = 100: 23 inked pixels from 88.
    EXPECT_EQ(x0, 100 + (100001 - 24) / 2 - 100001 / 2);
    // Four advances make 24, but the last glyph inks only 5 of its 6 columns.
    EXPECT_EQ(x1 - x0 + 1, 23);
    // The glyph rows 1..8 of the atlas land at 20 - ascent + 1.
    EXPECT_NE(canvas.getPixels()[(20 - 8 + 1) * 200 + x0], 0u);
    EXPECT_EQ(canvas.getPixels()[(20 - 8) * 200 + x0], 0u);
    EXPECT_EQ(canvas.getPixels()[(20 + 1) * 200 + x0], 0u);
}

TEST(TextDrawing, ClipFlagKeepsGlyphsInsideTheRectangleAndRestoresTheClip)
{
    const auto font = RenderTest::makeRoundFont();
    sdCanvas canvas;
    canvas.create(60, 20);
    // The glyphs cover rows 1 to 8, and the rectangle ends before row 5, so only rows 1 to 4 may
    // show ink.
    canvas.drawTextInRect("ab", font, 0, 0, {0, 0, 60, 5}, 0xFFFFFF, kTextClip, 0, 1, 255);
    // The second glyph starts at 6 and is 5 wide, so column 10 is the last one; the clip does not
    // cut the text horizontally.
    EXPECT_EQ(inkColumns(canvas).second, 10);
    for (int32_t y = 0; y < 20; ++y)
        EXPECT_EQ(canvas.getPixels()[y * 60 + 2] != 0, y >= 1 && y < 5) << y;
    const sdRect clip = canvas.getClipRect();
    EXPECT_EQ(clip.w, 60);
    std::unique_ptr<sdFont> none;
    canvas.drawText("abc", none, 0, 10, 0xFFFFFF, 0, 0, 1, 255); // nothing, no crash
}

TEST(TextDrawing, TextsEitherSideOfTheStackBufferDrawTheSameAndShortOnesAllocateNothing)
{
    const auto font = RenderTest::makeRoundFont();
    // The two lengths are the largest that fits the stack buffer and the first that does not, so
    // both storage paths are compared with the same reference.
    for (size_t length : {size_t(kTextStackGlyphs), size_t(kTextStackGlyphs) + 1})
    {
        SCOPED_TRACE(length);
        std::string text(length, 'a');
        // Makes words of seven letters and a space, each 7 * 6 + 4 = 46 wide.
        for (size_t i = 7; i < length; i += 8)
            text[i] = ' ';
        sdCanvas wrapped, reference;
        wrapped.create(300, 300);
        reference.create(300, 300);
        wrapped.drawTextInRect(text.c_str(), font, 0, 0, {0, 0, 300, 300}, 0xFFFFFF, kTextWrap, 0, 1, 255);
        // The same lines drawn one by one.
        std::string line;
        int32_t y = 0;
        size_t pos = 0;
        while (pos < text.size())
        {
            // Six words take 276 pixels, and a seventh would need 276 + 42 = 318.
            const size_t end = std::min(text.size(), pos + 48); // 6 words of 8 fit 300
            reference.drawTextInRect(text.substr(pos, end - pos).c_str(), font, 0, y, {0, 0, 300, 300}, 0xFFFFFF,
                                     0, 0, 1, 255);
            pos = end;
            y += 12;
            // Further lines would fall below the canvas, where neither drawing leaves ink.
            if (y >= 300)
                break;
        }
        EXPECT_TRUE(std::equal(wrapped.getPixels(), wrapped.getPixels() + 300 * 300, reference.getPixels()));
    }
    sdCanvas canvas;
    canvas.create(100, 20);
    // The canvas and the string allocate, so both are built before the counting scope opens. The
    // length is the buffer's exact limit.
    const std::string text(kTextStackGlyphs, 'a');
    PevrelTest::AllocationScope scope;
    canvas.drawText(text.c_str(), font, 0, 10, 0xFFFFFF, 0, 0, 1, 255);
    canvas.drawTextInRect("ab cd", font, 0, 0, {0, 0, 10, 20}, 0xFFFFFF, kTextWrap | kTextCentre, 1, 5, 128);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace

namespace {

// "Hello, wörld" (Latin-1) centred, wrapped and right-aligned.
void drawHelloScene(sdCanvas& ioCanvas, const std::unique_ptr<sdFont>& iFont)
{
    // Creates the canvas itself, so the callers' 100 by 80 in the image comparison must match this
    // size.
    ioCanvas.create(100, 80);
    ioCanvas.fillRectSolid({0, 0, 100, 80}, 0xFF202020);
    // The r ends the hex escape because it is not a hex digit; a letter from a to f there would be
    // read as part of it.
    const char* text = "Hello, w\xF6rld";
    ioCanvas.drawTextInRect(text, iFont, 0, 0, {0, 0, 100, 16}, 0xFFFFFF, kTextCentre, 0, 5, 255);
    // The three texts use separate bands of the canvas, so a change in one does not disturb the
    // pixels of the others.
    ioCanvas.drawTextInRect(text, iFont, 2, 18, {2, 18, 40, 40}, 0x40FF40, kTextWrap | kTextClip, 1, 5, 255);
    ioCanvas.drawTextInRect(text, iFont, 0, 62, {0, 62, 100, 16}, 0xFF8040, kTextRight, 0, 5, 200);
}

TEST(TextGolden, HelloWorldInTheBuiltInFont)
{
    std::unique_ptr<sdFont> font;
    createBuiltInFont(font);
    sdCanvas canvas;
    drawHelloScene(canvas, font);
    EXPECT_TRUE(PevrelTest::matchesGolden("render", "hello_builtin", 100, 80, canvas.getPixels()));
}

TEST(TextGolden, HelloWorldInAStripImageFont)
{
    const auto bytes = RenderTest::sStripFont{}.tga();
    std::unique_ptr<sdFont> font;
    // Must stop here on failure, since without a font the scene would lack its text and the image
    // comparison would say nothing useful.
    ASSERT_TRUE(loadImageFont(font, int32_t(bytes.size()), bytes.data(), kAutoSpacing, 1.0f));
    sdCanvas canvas;
    drawHelloScene(canvas, font);
    EXPECT_TRUE(PevrelTest::matchesGolden("render", "hello_strip", 100, 80, canvas.getPixels()));
}

} // namespace
