// Halving, resizing and recolouring a canvas, against integer references
// written out here from the operations' definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Render/Canvas.h"

namespace {

// Runs the canvas's halving, resizing and colour adjustment on repeatable noise and compares the
// resulting pixel words exactly, with no tolerance. Most tests take one path: noise() builds an
// sImage, load() copies it into a canvas, the operation runs, and read() copies the pixels back
// out to be set against a reference computed from the same input. The references work on plain
// sImage values and never touch a canvas. Tests share no state, but within one test a canvas may
// carry its pixels from one step to the next.
struct sImage
{
    int32_t w = 0;
    int32_t h = 0;
    std::vector<uint32_t> px;
    // Row-major with no padding and no bounds check, so callers clamp their coordinates first.
    uint32_t at(int32_t iX, int32_t iY) const { return px[size_t(iY) * w + iX]; }
};

// Pseudo-random pixels, alpha included.
sImage noise(int32_t iW, int32_t iH, uint32_t iSeed)
{
    sImage image{iW, iH, std::vector<uint32_t>(size_t(iW) * iH)};
    for (auto& p : image.px)
    {
        // Unsigned arithmetic wraps by definition, so a seed gives the same image on each run and
        // a failure can be repeated.
        iSeed = iSeed * 1664525u + 1013904223u;
        p = iSeed;
    }
    return image;
}

// create() has to come before the copy, because it sets up the pixels that getPixels() points to.
void load(sdCanvas& oCanvas, const sImage& iImage, uint32_t iFlags = 0)
{
    oCanvas.create(iImage.w, iImage.h, iFlags);
    std::copy(iImage.px.begin(), iImage.px.end(), oCanvas.getPixels());
}

// Takes a copy, so the result stays valid as a "before" image when the canvas is changed later.
sImage read(const sdCanvas& iCanvas)
{
    sImage image{iCanvas.getPixelWidth(), iCanvas.getPixelHeight(), {}};
    image.px.assign(iCanvas.getPixels(), iCanvas.getPixels() + size_t(image.w) * image.h);
    return image;
}

// Returns a signed value because the callers subtract bytes and need negative differences.
int32_t byteOf(uint32_t iWord, int iShift) { return int32_t((iWord >> iShift) & 255); }

sImage halveReference(const sImage& iIn)
{
    // Integer division drops an odd last column or row: 5x3 becomes 2x1.
    sImage out{iIn.w / 2, iIn.h / 2, {}};
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x)
        {
            uint32_t word = 0;
            for (int shift = 0; shift < 32; shift += 8)
            {
                const int32_t sum = byteOf(iIn.at(2 * x, 2 * y), shift) + byteOf(iIn.at(2 * x + 1, 2 * y), shift) +
                                    byteOf(iIn.at(2 * x, 2 * y + 1), shift) +
                                    byteOf(iIn.at(2 * x + 1, 2 * y + 1), shift);
                // The sum is at most 1020 and the division truncates: 1 + 2 + 2 + 2 = 7 gives 1.
                // Alpha is averaged like the other bytes.
                word |= uint32_t(sum / 4) << shift;
            }
            out.px.push_back(word);
        }
    return out;
}

// Bilinear: 16.16 steps from the top-left pixel, right column clamped, the
// next row paired unless the fraction is 0 or it leaves the image.
sImage bilinearReference(const sImage& iIn, int32_t iW, int32_t iH)
{
    // The step is rounded down: 11 -> 10 gives 720896 / 10 = 72089. Hence x * stepX stays below w
    // * 65536 and col never leaves the image; only col + 1 needs a clamp.
    const int64_t stepX = int64_t(iIn.w) * 65536 / iW;
    const int64_t stepY = int64_t(iIn.h) * 65536 / iH;
    sImage out{iW, iH, {}};
    for (int32_t y = 0; y < iH; ++y)
    {
        const int64_t yPos = y * stepY;
        const auto row = int32_t(yPos >> 16);
        const auto fy = int32_t(yPos & 0xFFFF);
        const int32_t row1 = (fy == 0 || row + 1 >= iIn.h) ? row : row + 1;
        for (int32_t x = 0; x < iW; ++x)
        {
            const int64_t xPos = x * stepX;
            const auto col = int32_t(xPos >> 16);
            const int32_t col1 = std::min(col + 1, iIn.w - 1);
            const auto fx = int32_t(xPos & 0xFFFF);
            uint32_t word = 0;
            for (int shift = 0; shift < 32; shift += 8)
            {
                const int32_t s00 = byteOf(iIn.at(col, row), shift), s01 = byteOf(iIn.at(col1, row), shift);
                const int32_t s10 = byteOf(iIn.at(col, row1), shift), s11 = byteOf(iIn.at(col1, row1), shift);
                // The shift rounds toward minus infinity, so direction matters: from 10 to 9 at
                // half way, -32768 >> 16 is -1 and gives 9, and from 9 to 10 it also gives 9. The
                // canvas must round the same way to match.
                const int32_t top = s00 + (((s01 - s00) * fx) >> 16);
                const int32_t bottom = s10 + (((s11 - s10) * fx) >> 16);
                word |= uint32_t(top + (((bottom - top) * fy) >> 16)) << shift;
            }
            out.px.push_back(word);
        }
    }
    return out;
}

TEST(Processing, HalveSizeAveragesBlocksAndDropsTheOddEdge)
{
    const sImage in = noise(5, 3, 7);
    sdCanvas canvas;
    load(canvas, in, kBitmapHasAlpha);
    // A scale other than the default, so that a reset by halveSize() would show.
    canvas.setScale(2.0f);
    canvas.halveSize();
    const sImage got = read(canvas);
    EXPECT_EQ(got.w, 2);
    EXPECT_EQ(got.h, 1);
    EXPECT_EQ(got.px, halveReference(in).px);
    EXPECT_EQ(canvas.getScale(), 2.0f);
    EXPECT_TRUE(canvas.getBitmap()->flags & kBitmapHasAlpha);
}

TEST(Processing, HalveSizeOfASinglePixelSideLeavesTheCanvas)
{
    sdCanvas canvas;
    load(canvas, noise(1, 6, 3));
    const sImage before = read(canvas);
    canvas.halveSize();
    EXPECT_EQ(read(canvas).px, before.px);
    EXPECT_EQ(canvas.getPixelWidth(), 1);
}

TEST(Processing, SmoothResizeHalvesThenMakesOneBilinearPass)
{
    struct sResizeCase
    {
        // The number of halvings is written by hand, not computed, so the table pins the stopping
        // rule: 45x30 halves to 22x15, and another halving would make the height 7, below 10.
        int32_t fromW, fromH, toW, toH, halvings;
    };
    const sResizeCase kCases[] = {
        {40, 40, 10, 10, 2}, // halvings reach the target: no bilinear pass
        {45, 45, 10, 10, 2}, // 45 -> 22 -> 11, then 11 -> 10
        {45, 30, 10, 10, 1}, // the height stops the halving first
        {7, 5, 13, 9, 0},    // enlarging
        {9, 9, 9, 4, 0},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.fromW << "x" << c.fromH << " -> " << c.toW << "x" << c.toH);
        const sImage in = noise(c.fromW, c.fromH, 11);
        sImage expected = in;
        for (int32_t i = 0; i < c.halvings; ++i)
            expected = halveReference(expected);
        if (expected.w != c.toW || expected.h != c.toH)
            expected = bilinearReference(expected, c.toW, c.toH);
        sdCanvas canvas;
        load(canvas, in);
        canvas.resize(c.toW, c.toH, true);
        const sImage got = read(canvas);
        ASSERT_EQ(got.w, c.toW);
        ASSERT_EQ(got.h, c.toH);
        EXPECT_EQ(got.px, expected.px);
    }
}

TEST(Processing, PlainResizeRepeatsPixelsAndResetsTheScale)
{
    const sImage in = noise(2, 2, 5);
    sdCanvas canvas;
    load(canvas, in, kBitmapHasAlpha);
    canvas.setScale(2.0f);
    canvas.moveTo(0, 0); // makes a path renderer, which does not survive
    canvas.resize(4, 4, false);
    const sImage got = read(canvas);
    ASSERT_EQ(got.w, 4);
    // Doubling each side turns every source pixel into a 2x2 block, hence the division by 2.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(got.at(x, y), in.at(x / 2, y / 2)) << x << "," << y;
    EXPECT_EQ(canvas.getScale(), 1.0f);
    EXPECT_EQ(canvas.getPathRenderer(), nullptr);
    EXPECT_TRUE(canvas.getBitmap()->flags & kBitmapHasAlpha);
}

TEST(Processing, ResizeToTheSameSizeKeepsScaleAndImpossibleSizesChangeNothing)
{
    const sImage in = noise(6, 4, 9);
    sdCanvas canvas;
    load(canvas, in);
    canvas.setScale(2.0f);
    canvas.resize(6, 4, true);
    EXPECT_EQ(canvas.getScale(), 2.0f);
    // One canvas goes through all the sizes, so damage done by an earlier call would still show in
    // later ones.
    for (const auto& size : {std::pair{0, 3}, {3, 0}, {-5, -5}, {kMaxBitmapSide + 1, 1}})
    {
        for (bool smooth : {true, false})
        {
            canvas.resize(size.first, size.second, smooth);
            EXPECT_EQ(read(canvas).px, in.px);
        }
    }
    sdCanvas empty;
    empty.resize(4, 4, true);
    EXPECT_EQ(empty.getBitmap(), nullptr);
}

// Index 0 of gain and offset belongs to bits 16-23, 1 to bits 8-15, 2 to bits 0-7. For s, 0 is
// neutral, -1 gives grey and positive values move away from grey.
struct sAdjust
{
    float s, contrast, brightness, gain[3], offset[3];
};

// The per-channel formula, written out in 64-bit integers.
uint32_t adjustReference(uint32_t iPixel, const sAdjust& iA)
{
    const int64_t c[3] = {(iPixel >> 16) & 255, (iPixel >> 8) & 255, iPixel & 255};
    // The weights add up to 256, so equal channels keep their value; the lowest channel does not
    // count.
    const int64_t grey = (184 * c[1] + 72 * c[0]) >> 8;
    // k is the share of the way to grey in 256ths: s = -1 gives 256, the whole way. s = 0.7 gives
    // -179, so a channel of 200 with grey 100 becomes 200 + (17900 >> 8) = 269. Such values are
    // not clamped until the end.
    const auto k = int64_t(iA.s * -256.0f);
    uint32_t out = iPixel & 0xFF000000u;
    for (int i = 0; i < 3; ++i)
    {
        const int64_t v = iA.s == 0.0f ? c[i] : c[i] + (((grey - c[i]) * k) >> 8);
        // Both conversions truncate toward zero before use: a contrast of 1.3 becomes 332, and v =
        // 100 then gives 33200 >> 8 = 129. The offset is added after the shift, so 0.5 adds
        // exactly 128.
        const auto offset = int64_t((iA.brightness + iA.offset[i]) * 256.0f);
        const auto gain = int64_t(iA.contrast * iA.gain[i] * 256.0f);
        out |= uint32_t(std::clamp<int64_t>(offset + ((gain * v) >> 8), 0, 255)) << (16 - 8 * i);
    }
    return out;
}

void adjust(sdCanvas& ioCanvas, const sAdjust& iA)
{
    ioCanvas.adjustColours(iA.s, iA.contrast, iA.brightness, iA.gain[0], iA.gain[1], iA.gain[2], iA.offset[0],
                           iA.offset[1], iA.offset[2]);
}

TEST(Processing, AdjustColoursFollowsTheIntegerFormula)
{
    const sAdjust kCases[] = {
        {0, 1, 0, {1, 1, 1}, {0, 0, 0}},             // neutral: nothing changes
        {-1, 1, 0, {1, 1, 1}, {0, 0, 0}},            // grey
        {0.7f, 1, 0, {1, 1, 1}, {0, 0, 0}},          // away from grey
        {0, 1, 0.5f, {1, 1, 1}, {0, 0, 0}},          // adds 128
        {0, 1.3f, -0.1f, {0.5f, 2, 1}, {0.1f, 0, -0.2f}},
        {-0.3f, 0.8f, 0.05f, {1, 1, 1.5f}, {0, 0.3f, 0}},
    };
    const sImage in = noise(16, 16, 21);
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.s << " " << c.contrast << " " << c.brightness);
        sdCanvas canvas;
        load(canvas, in);
        adjust(canvas, c);
        const sImage got = read(canvas);
        for (size_t i = 0; i < in.px.size(); ++i)
            ASSERT_EQ(got.px[i], adjustReference(in.px[i], c)) << "pixel " << i;
    }
}

TEST(Processing, AdjustColoursTakesNeutralValuesForNaNAndSaturatesHugeOnes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 1e30f;
    const sImage in = noise(8, 8, 4);
    sdCanvas canvas;
    load(canvas, in);
    // Expectations are spelled out in this test because adjustReference() cannot serve: converting
    // NaN or 1e30 to int64_t is undefined.
    adjust(canvas, {nan, nan, nan, {nan, nan, nan}, {nan, nan, nan}});
    EXPECT_EQ(read(canvas).px, in.px);
    // The canvas still holds the noise here, since the NaN call changed nothing.
    adjust(canvas, {0, huge, 0, {1, 1, 1}, {0, 0, 0}});
    for (uint32_t p : read(canvas).px)
    {
        // Every channel above 0 saturates to 255, a 0 stays 0.
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_TRUE(byteOf(p, shift) == 0 || byteOf(p, shift) == 255);
    }
    // Reloads the noise, which the huge contrast has overwritten.
    load(canvas, in);
    // The hugely negative brightness must win over the huge s, leaving colour 0 and the alpha
    // untouched.
    adjust(canvas, {huge, 1, -huge, {1, 1, 1}, {0, 0, 0}});
    for (size_t i = 0; i < in.px.size(); ++i)
        EXPECT_EQ(read(canvas).px[i], in.px[i] & 0xFF000000u);
    sdCanvas empty;
    adjust(empty, {-1, 1, 0, {1, 1, 1}, {0, 0, 0}});
    EXPECT_EQ(empty.getBitmap(), nullptr);
}

} // namespace
