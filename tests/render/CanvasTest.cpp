// Canvas life, getters, scale and clip, the byte source, and the canvas-level
// drawing of bitmaps, nine-slices, rectangles and lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Render/Canvas.h"

namespace {

// Small canvases are filled with pixels that encode their own position, drawn onto others, and
// read back one pixel at a time, so a wrong result tells which source pixel landed there. Reading
// back uses physical pixels whatever the scale, and checks neither the range nor that a bitmap
// exists. Each test builds its own canvases, so their order doesn't matter.
uint32_t pixelAt(const sdCanvas& iCanvas, int32_t iX, int32_t iY)
{
    return iCanvas.getPixels()[int64_t(iY) * iCanvas.getPixelWidth() + iX];
}

// A canvas whose pixel (x, y) is (x, y)-coded with the given alpha.
void makeCoded(sdCanvas& ioCanvas, int32_t iWidth, int32_t iHeight, uint32_t iFlags = 0, uint32_t iAlpha = 0xFF)
{
    // Pixel (3, 2) with the default alpha becomes 0xFF000302. Coordinates must stay below 256, or
    // x would spill into the next channel and y into x.
    ioCanvas.create(iWidth, iHeight, iFlags);
    for (int32_t y = 0; y < ioCanvas.getPixelHeight(); ++y)
        for (int32_t x = 0; x < ioCanvas.getPixelWidth(); ++x)
            ioCanvas.getPixels()[y * ioCanvas.getPixelWidth() + x] = iAlpha << 24 | uint32_t(x) << 8 | uint32_t(y);
}

TEST(CanvasLife, ANewCanvasIsTransparentBlackWithAFullClipAndScaleOne)
{
    sdCanvas canvas;
    canvas.create(7, 5, kBitmapHasAlpha);
    ASSERT_NE(nullptr, canvas.getBitmap());
    for (int32_t i = 0; i < 35; ++i)
        EXPECT_EQ(0u, canvas.getPixels()[i]);
    const sdRect clip = canvas.getClipRect();
    EXPECT_EQ(0, clip.x);
    EXPECT_EQ(7, clip.w);
    EXPECT_EQ(5, clip.h);
    EXPECT_EQ(1.0f, canvas.getScale());
    // Only the alpha flag was asked for; the two ownership flags are added because the canvas
    // allocated both the record and the pixels.
    EXPECT_EQ(kBitmapHasAlpha | kBitmapOwnsRecord | kBitmapOwnsPixels, canvas.getBitmap()->flags);
}

TEST(CanvasLife, SizesOutOfRangeLeaveTheCanvasEmpty)
{
    struct sSizeCase
    {
        int32_t w, h;
    };
    // In the last case neither side exceeds kMaxBitmapSide, yet the pair must be refused.
    const sSizeCase kCases[] = {{0, 5}, {5, 0}, {-1, 5}, {5, std::numeric_limits<int32_t>::min()},
                                {kMaxBitmapSide + 1, 1}, {kMaxBitmapSide, kMaxBitmapSide}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        sdCanvas canvas;
        // Starts from a valid bitmap, so the test also shows that a failed create drops the old
        // one instead of keeping it.
        canvas.create(3, 3);
        canvas.create(c.w, c.h);
        EXPECT_EQ(nullptr, canvas.getBitmap());
        EXPECT_EQ(0, canvas.getWidth());
        EXPECT_EQ(0, canvas.getPixelHeight());
        EXPECT_EQ(nullptr, canvas.getPixels());
        EXPECT_EQ(1.0f, canvas.getScale());
        canvas.fillRect({0, 0, 10, 10}, 0xFFFFFF, 1, 255); // no bitmap: nothing happens
        canvas.fillEllipse(1, 1, 1, 1, 0xFFFFFF, 255, -1, -1);
    }
}

TEST(CanvasLife, ImportsWrapsAndCopies)
{
    const uint32_t words[4] = {1, 2, 3, 4};
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t wide[12] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
    const uint8_t grey[2] = {0x10, 0x20};
    sdCanvas canvas;
    canvas.create(2, 1, kBitmapHasAlpha, words, 2, 0); // stride in pixels: the second row is not read
    ASSERT_NE(nullptr, canvas.getBitmap());
    EXPECT_EQ(1u, pixelAt(canvas, 0, 0));
    EXPECT_EQ(0u, canvas.getBitmap()->flags & kBitmapHasAlpha); // flags are not applied to imports
    // Three bytes per pixel: 1, 2, 3 fill the word from bit 8 upwards and the low byte stays 0,
    // giving 0x03020100.
    canvas.create(2, 1, 0, rgb, -1, 1);
    EXPECT_EQ(0x03020100u, pixelAt(canvas, 0, 0));
    // Two bytes per channel, of which the second is kept: the second pixel's pairs 0 4, 0 5, 0 6
    // become 0x06050400.
    canvas.create(2, 1, 0, wide, -1, 2);
    EXPECT_EQ(0x06050400u, pixelAt(canvas, 1, 0));
    // One byte per pixel, repeated in the three lower channels.
    canvas.create(2, 1, 0, grey, -1, 3);
    EXPECT_EQ(0x202020u, pixelAt(canvas, 1, 0));
    // A last argument of 4 is no known layout and leaves the canvas empty, although it held a
    // bitmap before.
    canvas.create(2, 1, 0, grey, -1, 4);
    EXPECT_EQ(nullptr, canvas.getBitmap());

    uint32_t caller[4] = {9, 9, 9, 9};
    // Wrapping, unlike importing, applies the alpha flag. The flags checked below lack
    // kBitmapOwnsPixels, which is why release leaves the array alone.
    canvas.create(2, 2, 0x2 | kBitmapHasAlpha, caller);
    EXPECT_EQ(caller, canvas.getPixels());
    EXPECT_EQ(kBitmapHasAlpha | kBitmapOwnsRecord, canvas.getBitmap()->flags);
    canvas.fillRectSolid({1, 1, 1, 1}, 0xABCDEF01);
    canvas.release();
    EXPECT_EQ(0xABCDEF01u, caller[3]); // the caller's memory is still there and written
}

TEST(CanvasLife, CopyFromKeepsPixelsAlphaFlagAndScaleAndCropsOrPads)
{
    sdCanvas source;
    // Odd pixel sizes at scale 2 have no exact logical size: copied in pixels.
    makeCoded(source, 4, 3, kBitmapHasAlpha, 0x7F);
    source.setScale(2.0f);
    sdCanvas copy;
    copy.copyFrom(source);
    ASSERT_EQ(4, copy.getPixelWidth());
    EXPECT_EQ(2.0f, copy.getScale());
    EXPECT_EQ(kBitmapHasAlpha, copy.getBitmap()->flags & kBitmapHasAlpha);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(source, x, y), pixelAt(copy, x, y));
    sdCanvas larger;
    // The source has 4 x 3 pixels, so columns 4 and 5 and row 3 have nothing to copy and must be
    // transparent black.
    larger.copyFrom(source, 6, 4);
    EXPECT_EQ(pixelAt(source, 3, 2), pixelAt(larger, 3, 2));
    EXPECT_EQ(0u, pixelAt(larger, 4, 0));
    EXPECT_EQ(0u, pixelAt(larger, 0, 3));
    // A canvas may copy itself.
    larger.copyFrom(larger, 2, 2);
    EXPECT_EQ(2, larger.getPixelWidth());
    EXPECT_EQ(pixelAt(source, 1, 1), pixelAt(larger, 1, 1));
}

TEST(CanvasScale, LogicalSizesAndRectanglesFollowTheScale)
{
    sdCanvas canvas;
    canvas.create(200, 100);
    canvas.setScale(2.0f);
    EXPECT_EQ(100, canvas.getWidth());
    EXPECT_EQ(50, canvas.getHeight());
    // At scale 2 this covers pixels 20 to 29 both ways. The loops check two more pixels on every
    // side to catch an edge that is off by one.
    canvas.fillRect({10, 10, 5, 5}, 0xFFFFFF, 1, 255);
    for (int y = 18; y < 32; ++y)
        for (int x = 18; x < 32; ++x)
            EXPECT_EQ((x >= 20 && x < 30 && y >= 20 && y < 30) ? 0xFFFFFFu : 0u, pixelAt(canvas, x, y));
}

TEST(CanvasScale, ScalesOutOfRangeAreKeptInsideTheCapAndNaNIsIgnored)
{
    struct sScaleCase
    {
        float scale;
        int32_t scaleFixed;
    };
    // The scale is stored in 1024ths, so 1.5 is 1536. The cases share one canvas and their order
    // matters: NaN expects the 1536 left by the case before it. Zero and negative scales become 1,
    // the smallest value that can still be divided by.
    const sScaleCase kCases[] = {{1.5f, 1536},
                                 {std::nanf(""), 1536},
                                 {0.0f, 1},
                                 {1e-9f, 1},
                                 {-3.0f, 1},
                                 {1e30f, kMaxScaleFixed},
                                 {std::numeric_limits<float>::infinity(), kMaxScaleFixed}};
    sdCanvas canvas;
    canvas.create(100, 100);
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.scale);
        canvas.setScale(c.scale);
        EXPECT_EQ(c.scaleFixed, canvas.getBitmap()->scaleFixed);
        EXPECT_EQ(float(c.scaleFixed) / 1024.0f, canvas.getScale());
        (void)canvas.getWidth(); // divides by scaleFixed
        (void)canvas.getClipRect();
    }
}

TEST(CanvasClip, SetAndIntersectStayInsideTheBitmap)
{
    struct sClipCase
    {
        const char* name;
        bool intersect;
        sdRect rect;
        int32_t x0, y0, x1, y1;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // An empty clip keeps its start and gets an end equal to it, never a smaller one. In the first
    // case x = -5 becomes 0 and the width -3 becomes 0, so x runs from 0 to 0, while y = 2 with
    // height 4 still gives 2 to 6.
    const sClipCase kCases[] = {
        {"negative x and w clamp to 0", false, {-5, 2, -3, 4}, 0, 2, 0, 6},
        {"larger than the bitmap is cut", false, {10, 10, 1000, 1000}, 10, 10, 40, 30},
        {"beyond the bitmap is empty at its edge", false, {50, 50, 3, 3}, 40, 30, 40, 30},
        {"huge values saturate", false, {kMax, 0, kMax, kMax}, 40, 0, 40, 30},
        {"intersection", true, {5, 6, 10, 10}, 5, 6, 15, 16},
        {"intersection outside the old clip is empty", true, {35, 0, 10, 10}, 35, 0, 35, 10},
        {"intersection with a negative size is empty", true, {5, 5, -4, 20}, 5, 5, 5, 25},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        sdCanvas canvas;
        canvas.create(40, 30);
        if (c.intersect)
        {
            // Smaller than the bitmap on purpose: x = 35 is inside the 40 pixel width but outside
            // this clip, so cutting against the bitmap alone would fail.
            canvas.setClipRect(0, 0, 30, 25);
            canvas.intersectClipRect(c.rect.x, c.rect.y, c.rect.w, c.rect.h);
        }
        else
            canvas.setClipRect(c.rect.x, c.rect.y, c.rect.w, c.rect.h);
        const sdBitmap& b = *canvas.getBitmap();
        EXPECT_EQ(c.x0, b.clipX0);
        EXPECT_EQ(c.y0, b.clipY0);
        EXPECT_EQ(c.x1, b.clipX1);
        EXPECT_EQ(c.y1, b.clipY1);
    }
}

// Edges are converted and rounded down, not sizes. The right edge (3 + 20) x 1.5 = 34.5 becomes
// 34, and back 34 / 1.5 = 22.67 becomes 22. The clip set as 3, 5, 20, 10 thus reads back as 2, 4,
// 20, 10, so a clip saved and restored in logical units can move at fractional scales.
TEST(CanvasClip, TheLogicalClipConvertsEachEdgeBack)
{
    sdCanvas canvas;
    canvas.create(100, 100);
    canvas.setScale(1.5f);
    canvas.setClipRect(3, 5, 20, 10); // pixels 4..34 x 7..22
    const sdRect clip = canvas.getClipRect();
    EXPECT_EQ(2, clip.x); // 4 x 1024 / 1536
    EXPECT_EQ(4, clip.y);
    EXPECT_EQ(22 - 2, clip.w);
    EXPECT_EQ(14 - 4, clip.h);
}

TEST(ByteSource, ReadsAndSkipsStopAtTheEndAndOutsideTheBlock)
{
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    sdFileReadMemory file(5, bytes);
    uint8_t out[8] = {};
    EXPECT_EQ(5, file.getSize());
    EXPECT_EQ(bytes, file.getData());
    file.seek(3);
    // Two of the five bytes remain after position 3, so a request for four is cut short and the
    // next one gets nothing.
    EXPECT_EQ(2, file.read(out, 4));
    EXPECT_EQ(4, out[0]);
    EXPECT_EQ(0, file.read(out, 4));
    struct sSeekCase
    {
        int32_t position;
        int32_t read;
    };
    // Seeking accepts any position; it is the read or skip afterwards that yields 0 outside the
    // block. Position 1 leaves four bytes.
    const sSeekCase kCases[] = {{-1, 0}, {-100000, 0}, {6, 0}, {std::numeric_limits<int32_t>::max(), 0}, {1, 4}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.position);
        // Repeated before every call, because a read or skip moves the position.
        file.seek(c.position);
        EXPECT_EQ(c.read, file.read(out, 8));
        file.seek(c.position);
        EXPECT_EQ(c.read, file.skip(8));
        file.seek(c.position);
        EXPECT_EQ(0, file.read(out, -2));
    }
}

TEST(CanvasBitmaps, EqualPixelSizesCopyOneToOneWhateverTheLogicalSizes)
{
    sdCanvas source;
    makeCoded(source, 4, 4);
    sdCanvas target;
    target.create(8, 8);
    target.setScale(2.0f);
    // Logical 2 x 2 at scale 2 is 4 x 4 pixels, the source's logical 4 x 4 at scale 1.
    target.drawBitmapScaled(source, {1, 1, 2, 2}, {0, 0, 4, 4}, 1, 255, 0x808080);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(source, x, y), pixelAt(target, x + 2, y + 2));
    // Other sizes stretch by nearest sampling.
    target.drawBitmapScaled(source, {0, 0, 4, 4}, {0, 0, 2, 2}, 1, 255, 0x808080);
    // Two source pixels stretch over 4 x 2 = 8 target pixels, so columns 0 to 3 show source column
    // 0 and columns 4 to 7 show column 1.
    EXPECT_EQ(pixelAt(source, 0, 0), pixelAt(target, 3, 3));
    EXPECT_EQ(pixelAt(source, 1, 1), pixelAt(target, 4, 7));
}

TEST(CanvasBitmaps, SourceRectanglesAreClampedToTheSource)
{
    sdCanvas source;
    makeCoded(source, 3, 3);
    sdCanvas target;
    target.create(6, 6);
    // The rectangle is cut to columns 0 to 2 and rows 1 to 2. The two columns lost on the left
    // don't shift the destination: what is left starts at (0, 0) and covers 3 x 2 pixels.
    target.drawBitmapPart(source, 0, 0, {-2, 1, 10, 10}, 1, 255, 0x808080);
    EXPECT_EQ(pixelAt(source, 0, 1), pixelAt(target, 0, 0));
    EXPECT_EQ(pixelAt(source, 2, 2), pixelAt(target, 2, 1));
    EXPECT_EQ(0u, pixelAt(target, 3, 0));
    EXPECT_EQ(0u, pixelAt(target, 0, 2));
}

TEST(CanvasNineSlice, CornersEdgesAndTheInteriorColour)
{
    // 6 x 6 source: corners 2 x 2, the centre's first pixel at (2, 2).
    sdCanvas source;
    makeCoded(source, 6, 6);
    sdCanvas target;
    target.create(11, 9);
    // Corners take two pixels at each end, leaving columns 2 to 8 for the top edge. The middle
    // tile is two wide, so tiles start at 2, 4, 6 and 8, the last with room for one column. Column
    // 5 is therefore the second column of the second tile, source column 3.
    target.drawNineSlice(source, {0, 0, 11, 9}, {0, 0, 6, 6}, 1, 255, 0x808080);
    EXPECT_EQ(pixelAt(source, 1, 1), pixelAt(target, 1, 1));          // top-left corner
    EXPECT_EQ(pixelAt(source, 5, 0), pixelAt(target, 10, 0));         // top-right corner
    EXPECT_EQ(pixelAt(source, 4, 5), pixelAt(target, 9, 8));          // bottom-right corner
    EXPECT_EQ(pixelAt(source, 2, 0), pixelAt(target, 2, 0));          // top edge, first tile
    EXPECT_EQ(pixelAt(source, 3, 0), pixelAt(target, 5, 0));          // second tile, second column
    EXPECT_EQ(pixelAt(source, 2, 1), pixelAt(target, 8, 1));          // last tile cut to one column
    // Rows 2 to 6 repeat in the same way, so row 4 starts the second tile and shows source row 2
    // again.
    EXPECT_EQ(pixelAt(source, 0, 2), pixelAt(target, 0, 4));          // left edge tiles along y
    // Interior: (pixel x colour) >> 7 with the neutral colour keeps the channels;
    // the store fill writes the colour word, whose alpha byte is 0.
    EXPECT_EQ(pixelAt(source, 2, 2) & 0xFFFFFF, pixelAt(target, 5, 4));
}

TEST(CanvasNineSlice, ANarrowDestinationShrinksTheCornersAndDrawsNoMiddle)
{
    sdCanvas source;
    makeCoded(source, 9, 9);
    sdCanvas target;
    // Wider than the five columns drawn, so that column 5 can show that nothing spills past the
    // destination.
    target.create(8, 8);
    // Width 5 < 2 x 3: deficit -1; the first corner keeps 3 (half of -1 rounds to 0), the second 2.
    target.drawNineSlice(source, {0, 0, 5, 8}, {0, 0, 9, 9}, 1, 255, 0x808080);
    EXPECT_EQ(pixelAt(source, 2, 0), pixelAt(target, 2, 0));
    EXPECT_EQ(pixelAt(source, 7, 0), pixelAt(target, 3, 0)); // the outer part of the right corner
    EXPECT_EQ(pixelAt(source, 8, 0), pixelAt(target, 4, 0));
    EXPECT_EQ(0u, pixelAt(target, 5, 0));
    // The height of 8 still leaves rows 3 and 4 between the corners, so the side edges are drawn
    // although the middle columns are gone.
    EXPECT_EQ(pixelAt(source, 8, 3), pixelAt(target, 4, 3)); // right edge
}

TEST(CanvasNineSlice, ATransparentCentreLeavesTheInteriorAndTinySourcesFinish)
{
    sdCanvas source;
    makeCoded(source, 6, 6);
    // The first pixel of the centre decides about the interior. Its channels are white and only
    // the alpha is 0, so it is the alpha that suppresses the fill.
    source.getPixels()[2 * 6 + 2] = 0x00FFFFFF;
    sdCanvas target;
    target.create(12, 12);
    target.fillRectSolid({0, 0, 12, 12}, 0x11223344);
    target.drawNineSlice(source, {0, 0, 12, 12}, {0, 0, 6, 6}, 1, 255, 0x808080);
    EXPECT_EQ(0x11223344u, pixelAt(target, 6, 6));
    EXPECT_EQ(pixelAt(source, 0, 0), pixelAt(target, 0, 0));

    // Sources of 1 and 2 pixels have empty tiles: the call must return.
    for (int side : {1, 2})
    {
        SCOPED_TRACE(side);
        sdCanvas tiny;
        makeCoded(tiny, side, side);
        target.drawNineSlice(tiny, {0, 0, 12, 12}, {0, 0, side, side}, 0, 200, 0x808080);
    }
}

TEST(CanvasRectangles, FramesAndLinesLoadTheWordAsGiven)
{
    sdCanvas canvas;
    canvas.create(10, 10);
    canvas.frameRect({1, 1, 8, 8}, 1, 0x80102030, 2, 255);
    EXPECT_EQ(0x102030u, pixelAt(canvas, 1, 1)); // add keeps alpha 0 and adds the word's channels
    EXPECT_EQ(0u, pixelAt(canvas, 2, 2));
    canvas.frameRect({0, 0, 10, 10}, 1, 0x0000FF, 0, 128);
    EXPECT_EQ(0x7Fu, pixelAt(canvas, 0, 0)); // blend with alpha in the top byte
    // The end point is not drawn: a line from 0 to 4 colours columns 0 to 3.
    canvas.drawLine(0, 5, 4, 5, 0xAABBCCDD, 7);
    EXPECT_EQ(0xAABBCCDDu, pixelAt(canvas, 3, 5));
    EXPECT_EQ(0u, pixelAt(canvas, 4, 5));
    canvas.fillRect({0, 0, 10, 10}, 0xFFFFFF, 1, 0); // alpha 0 draws nothing
    EXPECT_EQ(0u, pixelAt(canvas, 5, 5));
    canvas.fillRectGradient({0, 0, 10, 10}, 0xFFFFFF, 0, 0, 0);
    EXPECT_EQ(0u, pixelAt(canvas, 5, 5));
}

TEST(CanvasRectangles, CoordinatesNearTheIntegerLimitsSaturateInsteadOfWrapping)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    sdCanvas canvas;
    canvas.create(10, 10);
    // At scale 4 a 32-bit product turns kMax / 2 into -4, and a rectangle 40 pixels wide from
    // there would cover the whole bitmap. Likewise kMin would become 0.
    canvas.setScale(4.0f);
    // With 32-bit products these would wrap around onto the bitmap.
    canvas.fillRect({kMax / 2, 0, 10, 10}, 0xFFFFFF, 1, 255);
    canvas.fillRect({kMin, 0, kMax, 10}, 0xFFFFFF, 1, 255);
    canvas.frameRect({kMax - 1, kMax - 1, kMax, kMax}, kMax, 0xFFFFFF, 1, 255);
    // This line and the next stay far to the left and right of the bitmap; only the third, from
    // corner to corner of the integer range, crosses it.
    canvas.drawLine(kMin, kMin, kMin + 5, kMax, 0xFFFFFFFF, 0);
    canvas.drawLine(kMax, kMin, kMax - 3, kMax, 0xFFFFFFFF, 0);
    canvas.drawLine(kMin, kMin, kMax, kMax, 0xFFFFFFFF, 0);
    for (int i = 0; i < 100; ++i)
    {
        // Pixel i is row i / 10, column i % 10, so multiples of 11 are the diagonal. Those pixels
        // are skipped, not checked.
        if (i % 11 != 0) // the line runs down the diagonal
        {
            EXPECT_EQ(0u, canvas.getPixels()[i]) << i;
        }
    }
}

} // namespace
