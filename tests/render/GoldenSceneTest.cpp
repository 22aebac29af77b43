// One scene with every kind of drawing, at scale 1 and 2, compared word by
// word (alpha included) with committed PNGs in tests/render/golden/. After a
// deliberate change, rerun with PEVREL_UPDATE_GOLDENS=1 to rewrite them; a
// mismatch names the first differing pixel and leaves the actual image and a
// diff in golden-failures/ of the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PngFile.h"
#include "Render/Canvas.h"
#include "Render/Spans.h"
#include "TempDir.h"

namespace {

// A 12 x 12 frame image: dark border, light inner ring, translucent centre.
void makeFrameSource(sdCanvas& oSource)
{
    oSource.create(12, 12, kBitmapHasAlpha);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
        {
            const int edge = std::min({x, y, 11 - x, 11 - y});
            const uint32_t word = edge == 0 ? 0xFF202840u : edge < 3 ? 0xFFA0B0E0u - uint32_t(x * 0x0800) : 0x90406080u;
            oSource.getPixels()[y * 12 + x] = word;
        }
}

// An 8 x 8 colourful pattern with varying alpha.
void makePatternSource(sdCanvas& oSource)
{
    oSource.create(8, 8, kBitmapHasAlpha);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            oSource.getPixels()[y * 8 + x] = uint32_t(0x60 + 0x13 * (x + y)) << 24 | uint32_t(x * 32) << 16 |
                                             uint32_t(y * 32) << 8 | uint32_t((x ^ y) * 32);
}

void drawScene(sdCanvas& ioCanvas)
{
    const float scale = ioCanvas.getScale();
    // Background: an opaque horizontal ramp.
    for (int x = 0; x < 256; x += 8)
        ioCanvas.fillRectSolid({x, 0, 8, 256}, 0xFF000000u | uint32_t(x) << 16 | uint32_t(255 - x) << 8 | 0x60);

    // Fills in modes 0 to 5 at alpha 255 (top row) and 128 (second row).
    for (int mode = 0; mode <= 5; ++mode)
    {
        ioCanvas.fillRect({4 + mode * 20, 4, 16, 16}, 0xC08040, mode, 255);
        ioCanvas.fillRect({4 + mode * 20, 24, 16, 16}, 0xC08040, mode, 128);
    }

    sdCanvas frame, pattern;
    makeFrameSource(frame);
    makePatternSource(pattern);
    ioCanvas.drawNineSlice(frame, {128, 4, 60, 36}, {0, 0, 12, 12}, 0, 255, 0x808080);
    ioCanvas.drawNineSlice(frame, {192, 4, 6, 36}, {0, 0, 12, 12}, 0, 200, 0xFF8080); // shrunken, tinted
    ioCanvas.drawBitmap(pattern, 204, 4, 0, 255, 0x808080);
    ioCanvas.drawBitmapScaled(pattern, {4, 46, 40, 40}, {0, 0, 8, 8}, 1, 255, 0x808080);
    ioCanvas.drawBitmapScaled(pattern, {48, 46, 40, 40}, {0, 0, 8, 8}, 0, 255, 0x808080);
    const auto px = [&](int v) { return static_cast<int32_t>(std::floor(float(v) * scale)); };
    blitBitmapScaledBilinear(*ioCanvas.getBitmap(), px(92), px(46), px(40), px(40), *pattern.getBitmap(), 0, 0, 8, 8,
                             spanBilinear);

    ioCanvas.fillRectGradient({136, 46, 50, 40}, 0xFFFFFF, 0, 255, 0);
    ioCanvas.frameRect({192, 46, 56, 40}, 3, 0x102040, 0, 255);
    ioCanvas.frameRect({196, 50, 48, 32}, 2, 0xFFFF00, 2, 255);

    for (int i = 0; i < 6; ++i)
        ioCanvas.drawLine(px(4), px(92 + i * 6), px(60 + i * 10), px(100 + i * 12), 0xFFFFFFFF, i % 5);

    ioCanvas.fillEllipse(110, 120, 30, 22, 0xFFE0A0, 230, 8, -1);
    ioCanvas.fillRing(180, 120, 26, 135, 0x40FF80, 255, 6, 0.4f, 1, 1);
    ioCanvas.fillArcBand(230, 120, 22, -120, 120, 0x8080FF, 200, 7, 1);

    ioCanvas.beginStrokeAt(10, 220, 6);
    ioCanvas.strokeLineTo(50, 160);
    ioCanvas.strokeLineTo(90, 220);
    ioCanvas.renderStroke(0xFF4040, 255);

    std::vector<float> values(121);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = -30.0f * std::sin(float(i) * 0.08f) - 10.0f;
    ioCanvas.plotValues(true, {110, 170, 120, 60}, 1, 50, values.data(), 121, 0x30A0FF, 160);
    ioCanvas.plotValues(false, {110, 170, 120, 60}, 1, 50, values.data(), 121, 0xFFFFFF, 255);
}

TEST(GoldenScene, TheSceneMatchesItsGoldenAtScaleOneAndTwo)
{
    for (int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        sdCanvas canvas;
        canvas.create(256 * scale, 256 * scale);
        canvas.setScale(float(scale));
        drawScene(canvas);
        EXPECT_TRUE(PevrelTest::matchesGolden("render", "scene_scale" + std::to_string(scale), canvas.getPixelWidth(),
                                              canvas.getPixelHeight(), canvas.getPixels()));
    }
}

TEST(GoldenScene, PngFilesRoundTripEveryWordAndRefuseOthers)
{
    PevrelTest::TempDir dir;
    std::vector<uint32_t> pixels(7 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0x9E3779B9u * uint32_t(i + 1);
    ASSERT_TRUE(PevrelTest::writePng(dir.file("a.png"), 7, 3, pixels.data()));
    PevrelTest::sPngImage image;
    std::string error;
    ASSERT_TRUE(PevrelTest::readPng(dir.file("a.png"), image, error)) << error;
    EXPECT_EQ(7, image.width);
    EXPECT_EQ(3, image.height);
    EXPECT_EQ(pixels, image.pixels);
    dir.write("b.png", "not a png");
    EXPECT_FALSE(PevrelTest::readPng(dir.file("b.png"), image, error));
    EXPECT_EQ("not a PNG file: " + dir.file("b.png"), error);
}

} // namespace
