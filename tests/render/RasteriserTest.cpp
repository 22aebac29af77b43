// The scan-line rasteriser: coverage against the exact area of the same
// 1/256-quantised polygon, the non-zero rule, closing and refilling, the
// guard band for far and non-finite points, reuse without allocation, and
// scenes that must keep every word they drew.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Render/Canvas.h"
#include "Render/Rasteriser.h"

namespace {

struct sPoint
{
    double x, y;
};
using tPolygon = std::vector<sPoint>;

// Area of a polygon inside the unit pixel at (px, py): the polygon clipped to
// the pixel square (Sutherland-Hodgman; right for any simple polygon), then
// the shoelace formula.
double areaInPixel(const tPolygon& iPolygon, int iPx, int iPy)
{
    tPolygon poly = iPolygon;
    const auto clip = [&](auto inside, auto cross) {
        tPolygon out;
        for (size_t i = 0; i < poly.size(); ++i)
        {
            const sPoint a = poly[i], b = poly[(i + 1) % poly.size()];
            if (inside(a))
                out.push_back(a);
            if (inside(a) != inside(b))
                out.push_back(cross(a, b));
        }
        poly = out;
    };
    const auto atX = [](double iX) {
        return [iX](sPoint a, sPoint b) { return sPoint{iX, a.y + (b.y - a.y) * (iX - a.x) / (b.x - a.x)}; };
    };
    const auto atY = [](double iY) {
        return [iY](sPoint a, sPoint b) { return sPoint{a.x + (b.x - a.x) * (iY - a.y) / (b.y - a.y), iY}; };
    };
    clip([&](sPoint p) { return p.x >= iPx; }, atX(iPx));
    clip([&](sPoint p) { return p.x <= iPx + 1; }, atX(iPx + 1));
    clip([&](sPoint p) { return p.y >= iPy; }, atY(iPy));
    clip([&](sPoint p) { return p.y <= iPy + 1; }, atY(iPy + 1));
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i)
    {
        const sPoint a = poly[i], b = poly[(i + 1) % poly.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return std::fabs(area) / 2;
}

// The byte an opaque white fill of coverage c leaves on black.
int byteOfCoverage(int iCoverage) { return (255 * std::clamp(iCoverage, 0, 255) * 255) >> 16; }

// Checks every pixel of the canvas against the polygon's exact area a: the
// coverage lies within 1 of a x 256 rounded down or up (the sweep's shift
// rounds toward minus infinity before the absolute value, so the orientation
// decides the direction), give or take the stepping: an edge's crossings of
// row and column lines are computed in whole 1/256 units, and a pixel holds at
// most two rounded crossings (a row line and a column line, or two edges
// meeting at a corner), each moving the area by less than one unit.
void expectExactCoverage(const sdCanvas& iCanvas, const tPolygon& iPolygon)
{
    for (int y = 0; y < iCanvas.getPixelHeight(); ++y)
        for (int x = 0; x < iCanvas.getPixelWidth(); ++x)
        {
            const double exact = areaInPixel(iPolygon, x, y) * 256;
            const int low = static_cast<int>(std::floor(exact)) - 2;
            const int high = static_cast<int>(std::ceil(exact)) + 2;
            const uint32_t pixel = iCanvas.getPixels()[y * iCanvas.getPixelWidth() + x];
            const int actual = static_cast<int>(pixel & 0xFF);
            ASSERT_GE(actual, byteOfCoverage(low)) << "pixel " << x << "," << y << " exact " << exact;
            ASSERT_LE(actual, byteOfCoverage(high)) << "pixel " << x << "," << y << " exact " << exact;
            ASSERT_EQ(pixel & 0xFF, (pixel >> 24) & 0xFF) << "alpha moves like the colour";
        }
}

void fillPolygon(sdCanvas& ioCanvas, const tPolygon& iPolygon, uint32_t iColour = 0xFFFFFF, int iAlpha = 255)
{
    ioCanvas.moveTo(float(iPolygon[0].x), float(iPolygon[0].y));
    for (size_t i = 1; i < iPolygon.size(); ++i)
        ioCanvas.lineTo(float(iPolygon[i].x), float(iPolygon[i].y));
    ioCanvas.fillPath(iColour, iAlpha);
}

double quantise(double iV) { return std::round(iV * 256) / 256; }

TEST(Rasteriser, CoverageOfRandomPolygonsMatchesTheirExactAreaPerPixel)
{
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> centre(8, 40), radius(0.3, 20), turn(0, 2 * M_PI);
    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE(round);
        // A star-shaped polygon: angles sorted around a centre, so it is simple.
        const int corners = 3 + round % 7;
        std::vector<double> angles(static_cast<size_t>(corners));
        for (double& a : angles)
            a = turn(random);
        std::sort(angles.begin(), angles.end());
        if (round % 2)
            std::reverse(angles.begin(), angles.end()); // both orientations
        const double cx = centre(random), cy = centre(random);
        tPolygon polygon;
        for (double a : angles)
        {
            const double r = radius(random);
            polygon.push_back({quantise(cx + r * std::cos(a)), quantise(cy + r * std::sin(a))});
        }
        sdCanvas canvas;
        canvas.create(48, 48);
        fillPolygon(canvas, polygon);
        expectExactCoverage(canvas, polygon);
    }
}

TEST(Rasteriser, AxisAlignedEdgesGiveFullAndHalfCoverage)
{
    sdCanvas canvas;
    canvas.create(24, 6);
    fillPolygon(canvas, {{10.5, 1}, {20.5, 1}, {20.5, 4}, {10.5, 4}});
    const auto at = [&](int x, int y) { return canvas.getPixels()[y * 24 + x] & 0xFF; };
    EXPECT_EQ(uint32_t(byteOfCoverage(128)), at(10, 2));
    EXPECT_EQ(uint32_t(byteOfCoverage(128)), at(20, 2));
    EXPECT_EQ(253u, at(15, 2)); // opaque white over black: f = 65025
    EXPECT_EQ(0u, at(9, 2));
    EXPECT_EQ(0u, at(21, 2));
    EXPECT_EQ(0u, at(15, 0));
    EXPECT_EQ(0u, at(15, 4));
}

TEST(Rasteriser, NonZeroRuleOverlapsAndHoles)
{
    sdCanvas canvas;
    canvas.create(20, 20);
    // Two squares of the same orientation overlap at full coverage.
    canvas.moveTo(2, 2);
    canvas.lineTo(10, 2);
    canvas.lineTo(10, 10);
    canvas.lineTo(2, 10);
    canvas.moveTo(6, 6);
    canvas.lineTo(14, 6);
    canvas.lineTo(14, 14);
    canvas.lineTo(6, 14); // closed automatically
    canvas.fillPath(0xFFFFFF, 255);
    const auto at = [&](int x, int y) { return canvas.getPixels()[y * 20 + x] & 0xFF; };
    EXPECT_EQ(253u, at(3, 3));
    EXPECT_EQ(253u, at(8, 8));
    EXPECT_EQ(253u, at(13, 13));
    EXPECT_EQ(0u, at(12, 3));

    // An inner square of the opposite orientation cuts a hole.
    sdCanvas holed;
    holed.create(20, 20);
    holed.moveTo(2, 2);
    holed.lineTo(18, 2);
    holed.lineTo(18, 18);
    holed.lineTo(2, 18);
    holed.moveTo(6, 6);
    holed.lineTo(6, 14);
    holed.lineTo(14, 14);
    holed.lineTo(14, 6);
    holed.fillPath(0xFFFFFF, 255);
    EXPECT_EQ(253u, holed.getPixels()[3 * 20 + 3] & 0xFF);
    EXPECT_EQ(0u, holed.getPixels()[10 * 20 + 10]);
}

TEST(Rasteriser, FillingAgainBlendsTheSameShapeAgainAndANewPathStartsFresh)
{
    sdCanvas canvas;
    canvas.create(8, 8);
    fillPolygon(canvas, {{1, 1}, {5, 1}, {5, 5}, {1, 5}}, 0xFFFFFF, 128);
    const uint32_t once = canvas.getPixels()[2 * 8 + 2];
    canvas.fillPath(0xFFFFFF, 128);
    const uint32_t twice = canvas.getPixels()[2 * 8 + 2];
    EXPECT_GT(twice & 0xFF, once & 0xFF);
    EXPECT_EQ(0u, canvas.getPixels()[6 * 8 + 6]);
    fillPolygon(canvas, {{6, 6}, {7, 6}, {7, 7}, {6, 7}}, 0xFFFFFF, 255);
    EXPECT_EQ(twice, canvas.getPixels()[2 * 8 + 2]); // the old square is not drawn a third time
    EXPECT_EQ(253u, canvas.getPixels()[6 * 8 + 6] & 0xFF);
}

TEST(Rasteriser, CellsOfAnUnfilledPathAreDrawnByTheNextFillUnlessDiscarded)
{
    for (bool discard : {false, true})
    {
        SCOPED_TRACE(discard);
        sdCanvas canvas;
        canvas.create(8, 8);
        canvas.moveTo(0, 0);
        canvas.lineTo(2, 0);
        canvas.lineTo(2, 2);
        canvas.lineTo(0, 2);
        if (discard)
            canvas.discardPath();
        fillPolygon(canvas, {{5, 5}, {7, 5}, {7, 7}, {5, 7}});
        EXPECT_EQ(discard ? 0u : 253u, canvas.getPixels()[1 * 8 + 1] & 0xFF);
        EXPECT_EQ(253u, canvas.getPixels()[6 * 8 + 6] & 0xFF);
    }
}

TEST(Rasteriser, PathsOutsideTheClipDrawNothingAndClippedPathsStayInside)
{
    sdCanvas canvas;
    canvas.create(16, 16);
    fillPolygon(canvas, {{-30, -30}, {-20, -30}, {-20, -20}});
    fillPolygon(canvas, {{100, 1}, {200, 1}, {150, 9}});
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(0u, canvas.getPixels()[i]);
    canvas.setClipRect(4, 4, 8, 8);
    fillPolygon(canvas, {{0, 0}, {16, 0}, {16, 16}, {0, 16}});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ((x >= 4 && x < 12 && y >= 4 && y < 12) ? 0xFDFDFDFDu : 0u, canvas.getPixels()[y * 16 + x])
                << x << "," << y;
}

TEST(Rasteriser, FarPointsAreClippedToTheGuardAndKeepTheVisibleCoverage)
{
    // Each polygon reaches far beyond the 16-bit cell range; the visible
    // pixels must still match the exact area of the polygon.
    const std::vector<tPolygon> kPolygons = {
        {{-1e7, 20}, {40, 2}, {30, 45}},
        {{5, 5}, {1e9, 7}, {20, 40}},
        {{10, -5e8}, {40, 30}, {2, 44}},
        {{-3e8, -3e8}, {3e8, -3e8}, {3e8, 3e8}, {-3e8, 3e8}},
        {{24, 24}, {-1e8, 1e8 + 0.5}, {-1e8, -1e8}},
    };
    for (size_t i = 0; i < kPolygons.size(); ++i)
    {
        SCOPED_TRACE(i);
        sdCanvas canvas;
        canvas.create(48, 48);
        fillPolygon(canvas, kPolygons[i]);
        expectExactCoverage(canvas, kPolygons[i]);
    }
}

TEST(Rasteriser, APolygonWithANonFinitePointIsDroppedAndTheOthersDrawn)
{
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3e38f};
    for (float bad : kBad)
    {
        SCOPED_TRACE(bad);
        sdCanvas canvas;
        canvas.create(16, 16);
        canvas.setScale(2.0f); // 3e38 x 2 overflows to infinity
        canvas.moveTo(0, 0);
        canvas.lineTo(4, 0);
        canvas.lineTo(bad, 4); // drops this polygon, whose first edge is already in cells
        canvas.lineTo(0, 4);
        canvas.moveTo(5, 5);
        canvas.lineTo(7, 5);
        canvas.lineTo(7, 7);
        canvas.lineTo(5, 7);
        canvas.fillPath(0xFFFFFF, 255);
        EXPECT_EQ(0u, canvas.getPixels()[2 * 16 + 2]);
        EXPECT_EQ(253u, canvas.getPixels()[12 * 16 + 12] & 0xFF);
        // A path made only of a dropped polygon draws nothing, not the last path.
        canvas.moveTo(bad, 1);
        canvas.lineTo(3, 3);
        canvas.lineTo(1, 3);
        canvas.fillPath(0x0000FF, 255);
        EXPECT_EQ(253u, canvas.getPixels()[12 * 16 + 12] & 0xFF);
    }
}

TEST(Rasteriser, SimilarPathsAllocateNothingAfterTheFirst)
{
    sdCanvas canvas;
    canvas.create(256, 256);
    const auto star = [&](float iShift) {
        canvas.moveTo(128 + iShift, 10);
        for (int i = 1; i < 40; ++i)
        {
            const float a = float(i) * 2.513274f;
            canvas.lineTo(128 + iShift + 100 * std::sin(a), 120 - 100 * std::cos(a));
        }
        canvas.fillPath(0x336699, 200);
    };
    star(0);
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 20; ++i)
        star(float(i % 5) * 0.37f);
    EXPECT_EQ(0u, scope.count());
}

TEST(Rasteriser, AnEnormousPathIsDrawnIncompleteWithoutFailing)
{
    sdCanvas canvas;
    canvas.create(512, 512);
    // Zig-zags over the full height: each edge crosses 512 rows. 9000 edges
    // need about 4.6 million cells, above the budget of 1024 blocks.
    canvas.moveTo(0, 0);
    for (int i = 1; i < 9000; ++i)
        canvas.lineTo(float(i % 512), (i % 2) ? 511.5f : 0.5f);
    canvas.fillPath(0xFFFFFF, 255);
    EXPECT_EQ(kMaxCellBlocks * kCellsPerBlock, canvas.getPathRenderer()->cells.cellCount());
}

// Point lists handed to the path renderer in one call and point by point.
struct sEdgeRunCase
{
    const char* name;
    std::vector<sPoint> points; ///< the first starts the polygon
};

std::vector<sPoint> starPoints(double iCx, double iCy, double iR, int iPoints, double iTurn)
{
    std::vector<sPoint> out;
    for (int i = 0; i < iPoints; ++i)
        out.push_back({iCx + iR * std::sin(i * iTurn), iCy - iR * std::cos(i * iTurn)});
    return out;
}

std::vector<sPoint> withPoint(std::vector<sPoint> iPoints, size_t iAt, sPoint iPoint)
{
    iPoints.insert(iPoints.begin() + static_cast<std::ptrdiff_t>(iAt), iPoint);
    return iPoints;
}

TEST(Rasteriser, EdgesHandedOverTogetherGiveTheCellsAndWordsOfEdgesOneByOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<sEdgeRunCase> kCases = {
        {"one edge", {{3.5, 4.25}, {60.7, 33.1}}},
        {"long star, several runs", starPoints(50, 40, 35, 301, 2.9)},
        {"repeated points", {{10, 10}, {10, 10}, {40.5, 12}, {40.5, 12}, {40.5, 12}, {22, 50.75}, {22, 50.75}}},
        {"far points between near ones", withPoint(withPoint(starPoints(50, 40, 30, 150, 2.5), 70, {3e7, -2e6}), 100,
                                                   {-5e8, 40})},
        {"starts beyond the guard", withPoint(starPoints(50, 40, 20, 90, 2.2), 0, {-1e6, 1e6})},
        {"a non-finite point drops the polygon", withPoint(starPoints(50, 40, 30, 130, 2.7), 80, {nan, 5})},
        {"a non-finite point at a run's end", withPoint(starPoints(50, 40, 30, 130, 2.7), 64, {5, nan})},
    };
    for (const sEdgeRunCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        sdCanvas one, together;
        for (sdCanvas* canvas : {&one, &together})
        {
            canvas->create(100, 80);
            for (uint32_t i = 0; i < 100 * 80; ++i)
                canvas->getPixels()[i] = i * 2654435761u;
            // A polygon before, so the cells of a dropped one are cut off others.
            canvas->moveTo(5, 5);
            canvas->lineTo(30, 8);
            canvas->lineTo(12, 30);
            canvas->moveTo(float(c.points[0].x), float(c.points[0].y));
        }
        std::vector<float> xs, ys;
        for (size_t i = 1; i < c.points.size(); ++i)
        {
            one.lineTo(float(c.points[i].x), float(c.points[i].y));
            xs.push_back(float(c.points[i].x));
            ys.push_back(float(c.points[i].y));
        }
        together.getPathRenderer()->polygonLinesTo(xs.data(), ys.data(), static_cast<int32_t>(xs.size()));
        sdCellRasteriser& cellsOne = one.getPathRenderer()->cells;
        sdCellRasteriser& cellsTogether = together.getPathRenderer()->cells;
        ASSERT_EQ(cellsOne.cellCount(), cellsTogether.cellCount());
        one.fillPath(0x4080C0, 230);
        together.fillPath(0x4080C0, 230);
        for (uint32_t i = 0; i < 100 * 80; ++i)
            ASSERT_EQ(one.getPixels()[i], together.getPixels()[i]) << "pixel " << i;
    }
}

// Scenes whose every word is what the rasteriser drew as it first shipped:
// faster sweeps must draw the same bits. The hashes were written down after
// several rewrites of the sweep, and the renderer's first version, built
// again, draws these same seven hashes. Each scene draws on a busy
// background (every pixel different) so a blend formula change shows too.
struct sSceneCase
{
    const char* name;
    void (*draw)(sdCanvas&);
    uint64_t hash; ///< FNV-1a of the canvas words after drawing
};

void drawStar(sdCanvas& ioCanvas, float iCx, float iCy, float iR, int iPoints, float iTurn)
{
    ioCanvas.moveTo(iCx, iCy - iR);
    for (int i = 1; i < iPoints; ++i)
    {
        const float a = float(i) * iTurn;
        ioCanvas.lineTo(iCx + iR * std::sin(a), iCy - iR * std::cos(a));
    }
}

const sSceneCase sSceneCases[] = {
    {"opaque disc", [](sdCanvas& c) { c.fillEllipse(100.3f, 75.6f, 60, 60, 0x80C0FF, 255, -1, -1); },
     4509381943801503328ull},
    {"translucent ring", [](sdCanvas& c) { c.fillEllipse(90.5f, 70.25f, 70, 45, 0x123456, 77, 9.5f, -1); },
     3611303608307670573ull},
    {"overlapping star, many cells a row",
     [](sdCanvas& c) {
         drawStar(c, 100, 75, 70, 41, 2.9f);
         c.fillPath(0xFF8000, 200);
     },
     8248441481506708010ull},
    {"spikes", [](sdCanvas& c) {
         c.moveTo(0, 140);
         for (int i = 0; i < 40; ++i)
         {
             c.lineTo(float(i) * 5 + 2.3f, 3.7f + float(i % 7));
             c.lineTo(float(i) * 5 + 4.9f, 140);
         }
         c.fillPath(0x00FF7F, 255);
     },
     12244102716608367699ull},
    {"clipped and beyond the canvas",
     [](sdCanvas& c) {
         c.setClipRect(30, 20, 120, 90);
         drawStar(c, 60, 50, 400, 9, 2.7925268f);
         c.fillPath(0xC0FFEE, 180);
         c.fillEllipse(-10, 140, 80, 80, 0x4080FF, 255, -1, -1);
     },
     3413257143105297821ull},
    {"filled twice, then alpha 0",
     [](sdCanvas& c) {
         drawStar(c, 120, 60, 50, 5, 2.5132742f);
         c.fillPath(0x336699, 100);
         c.fillPath(0x336699, 100);
         c.fillEllipse(50, 50, 40, 40, 0xFFFFFF, 0, -1, -1);
     },
     7324681510707003314ull},
    {"past the cell budget",
     [](sdCanvas& c) {
         c.moveTo(0, 0);
         // About 150 cells an edge, 4.5 million in all: the last edges' are dropped.
         for (int i = 1; i < 30000; ++i)
             c.lineTo(float(i % 200) + 0.25f, (i % 2) ? 149.5f : 0.5f);
         c.fillPath(0xFFFFFF, 255);
     },
     4567449609514866595ull},
};

TEST(Rasteriser, ScenesDrawTheWordsTheyAlwaysDrew)
{
    for (const sSceneCase& c : sSceneCases)
    {
        SCOPED_TRACE(c.name);
        sdCanvas canvas;
        canvas.create(200, 150);
        uint32_t* pixels = canvas.getPixels();
        for (uint32_t i = 0; i < 200 * 150; ++i)
            pixels[i] = i * 2654435761u;
        c.draw(canvas);
        if (std::string(c.name) == "past the cell budget")
        {
            EXPECT_EQ(kMaxCellBlocks * kCellsPerBlock, canvas.getPathRenderer()->cells.cellCount());
        }
        uint64_t hash = 14695981039346656037ull;
        for (uint32_t i = 0; i < 200 * 150; ++i)
            hash = (hash ^ pixels[i]) * 1099511628211ull;
        EXPECT_EQ(c.hash, hash);
    }
}

} // namespace
