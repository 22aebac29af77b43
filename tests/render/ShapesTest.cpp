// Strokes and shapes: point counts, the circle polynomial, areas near the
// true ones, the stroke's missing joins and the guards on caller numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Render/Canvas.h"

namespace {

constexpr float kShapesNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kShapesInf = std::numeric_limits<float>::infinity();

// Covered area in pixels of an opaque white fill on transparent black.
double coveredArea(const sdCanvas& iCanvas)
{
    double sum = 0;
    const int64_t count = int64_t(iCanvas.getPixelWidth()) * iCanvas.getPixelHeight();
    for (int64_t i = 0; i < count; ++i)
        sum += (iCanvas.getPixels()[i] & 0xFF) / 253.0;
    return sum;
}

uint32_t coverageAt(const sdCanvas& iCanvas, int iX, int iY)
{
    return iCanvas.getPixels()[iY * iCanvas.getPixelWidth() + iX] & 0xFF;
}

TEST(Arcs, PointCountsFollowTheRadiusSweepAndQuality)
{
    EXPECT_EQ(190, arcPointCount(60, 1, 1));
    EXPECT_EQ(2, arcPointCount(0, 1, 1));
    for (float r = 0.25f; r < 3000; r *= 1.17f)
        for (float sweep : {-2.0f, -0.3f, 0.1f, 0.5f, 1.0f, 7.0f})
            for (float quality : {0.5f, 1.0f, 3.0f})
            {
                SCOPED_TRACE(testing::Message() << r << " " << sweep << " " << quality);
                const float m = std::min(std::fabs(sweep), 1.0f);
                const float v = quality * 2.0f * 3.14159265f * r * m * 60.0f / (r + 60.0f);
                EXPECT_EQ(std::max(0, int(v)) + 2, arcPointCount(r, sweep, quality));
            }
    struct sGuardCase
    {
        float r, sweep, quality;
        int32_t count;
    };
    const sGuardCase kCases[] = {{kShapesNaN, 1, 1, 2},        {10, kShapesInf, 1, 2},  {-60, 1, 1, 2},
                                 {-5, 1, 1, 2},          {1e30f, 1, 1, 378}, {100, 1, 1e30f, kMaxArcPoints},
                                 {100, 1, -1, 2}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.sweep << " " << c.quality);
        EXPECT_EQ(c.count, arcPointCount(c.r, c.sweep, c.quality));
    }
}

TEST(Arcs, ThePolynomialFollowsSineAndCosine)
{
    double worst = 0;
    for (float t = 0.0f; t < 1.0f; t += 1.0f / 4096.0f)
    {
        const float a = t + 128.0f; // as the shapes call it
        worst = std::max(worst, std::fabs(circlePolynomial(a) - std::sin(2 * M_PI * double(t))));
        worst = std::max(worst, std::fabs(circlePolynomial(a + 0.25f) - std::cos(2 * M_PI * double(t))));
    }
    // The fixed coefficients reach 1.00003 at the peaks; a little float noise on top.
    EXPECT_LT(worst, 0.0001);
    EXPECT_NEAR(1.0f / std::sqrt(2.0f), fastRsqrt(2.0f), 0.002);
    EXPECT_NEAR(0.01, fastRsqrt(10000.0f), 0.00002);
}

TEST(Arcs, ThePolynomialFourAtATimeGivesTheSameBitsAsOneAtATime)
{
    // Segment ends as ellipses make them, then the truncation's edges: whole
    // and negative turns, the 2^23 limit, beyond 32 bits, and non-finite.
    std::vector<float> turns;
    for (int i = 0; i <= 1000; ++i)
    {
        turns.push_back(float(i) * (1.0f / 1000.0f));
        turns.push_back(float(i) * (1.0f / 1000.0f) + 0.25f);
    }
    for (const float t : {-0.75f, -1.0f, -2.5f, 128.0f, 128.25f, 8388607.0f, 8388608.0f, 8388609.0f, -8388608.0f,
                          3.0e9f, -3.0e9f, 1.0e-30f, kShapesNaN, kShapesInf, -kShapesInf})
        turns.push_back(t);
    for (const int32_t count : {0, 1, 3, 4, 5, 8, 13, int32_t(turns.size())})
        for (const int32_t offset : {0, 1, 2, 3})
        {
            SCOPED_TRACE(testing::Message() << "count " << count << " offset " << offset);
            const int32_t n = std::min<int32_t>(count, int32_t(turns.size()) - offset);
            std::vector<float> out(size_t(n) + 1, 7.0f);
            circlePolynomials(turns.data() + offset, out.data(), n);
            for (int32_t i = 0; i < n; ++i)
            {
                const float expected = circlePolynomial(turns[size_t(offset + i)]);
                if (std::isnan(expected)) // which NaN comes out is not the point
                    ASSERT_TRUE(std::isnan(out[size_t(i)])) << "turn " << turns[size_t(offset + i)];
                else
                    ASSERT_EQ(std::memcmp(&out[size_t(i)], &expected, sizeof(float)), 0)
                        << "turn " << turns[size_t(offset + i)];
            }
            EXPECT_EQ(out[size_t(n)], 7.0f);
        }
}

// An arc as its points, appended one by one through moveTo and lineTo:
// the same turns, polynomial and order as addArc.
struct sArcCase
{
    float cx, cy, r, start, end;
    bool reverse;
    float quality;
};

void arcPointByPoint(sdCanvas& ioCanvas, const sArcCase& iArc)
{
    const float sweep = iArc.end - iArc.start;
    const int32_t count = arcPointCount(iArc.r, sweep, iArc.quality);
    const float inv = 1.0f / static_cast<float>(count - 1);
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t t = iArc.reverse ? count - 1 - i : i;
        const float a = iArc.start + sweep * (static_cast<float>(t) * inv);
        const float x = iArc.cx - iArc.r * circlePolynomial(a + 128.0f);
        const float y = iArc.cy - iArc.r * circlePolynomial(a + 128.0f + 0.25f);
        if (i == 0)
            ioCanvas.moveTo(x, y);
        else
            ioCanvas.lineTo(x, y);
    }
}

TEST(Arcs, AnArcDrawsTheWordsOfItsPointsAppendedOneByOne)
{
    const sArcCase kCases[] = {
        {40, 30, 20, 0, 1, false, 1},          // a few chunks of points
        {40, 30, 25.5f, 0.1f, 0.85f, true, 3}, // reversed, many chunks
        {10.3f, 50.7f, 3, -0.2f, 0.3f, false, 1},
        {40, 30, 12, 0.3f, 0.3f, false, 1},     // no sweep: two points
        {40, 30, 5e6f, 0, 0.001f, false, 0.5f}, // beyond the guard band
        {-30, 20, 60, 0.2f, 0.7f, true, 20},   // capped point count, partly off the canvas
    };
    for (size_t i = 0; i < std::size(kCases); ++i)
    {
        SCOPED_TRACE(i);
        const sArcCase& c = kCases[i];
        sdCanvas together, one;
        for (sdCanvas* canvas : {&together, &one})
        {
            canvas->create(80, 64);
            for (uint32_t p = 0; p < 80 * 64; ++p)
                canvas->getPixels()[p] = p * 2654435761u;
        }
        together.beginPath();
        together.addArc(c.cx, c.cy, c.r, c.start, c.end, c.reverse, c.quality);
        together.fillPath(0x3080F0, 210);
        arcPointByPoint(one, c);
        one.fillPath(0x3080F0, 210);
        for (uint32_t p = 0; p < 80 * 64; ++p)
            ASSERT_EQ(one.getPixels()[p], together.getPixels()[p]) << "pixel " << p;
    }
}

TEST(Shapes, EllipseRingAndBandAreasAreNearTheTrueOnes)
{
    struct sAreaCase
    {
        const char* name;
        double expected;
        void (*draw)(sdCanvas&);
    };
    const sAreaCase kCases[] = {
        {"ellipse", M_PI * 40 * 25, [](sdCanvas& c) { c.fillEllipse(60, 50, 40, 25, 0xFFFFFF, 255, -1, -1); }},
        {"ellipse with a hole", M_PI * (40 * 25 - 30 * 15),
         [](sdCanvas& c) { c.fillEllipse(60, 50, 40, 25, 0xFFFFFF, 255, 10, -1); }},
        {"hole as thick as the smaller radius fills", M_PI * 40 * 25,
         [](sdCanvas& c) { c.fillEllipse(60, 50, 40, 25, 0xFFFFFF, 255, 25, -1); }},
        {"arc band quarter", M_PI * (45 * 45 - 35 * 35) / 4,
         [](sdCanvas& c) { c.fillArcBand(60, 50, 45, 0, 90, 0xFFFFFF, 255, 10, 1); }},
        {"ring without pointer width", M_PI * (45 * 45 - 35 * 35),
         [](sdCanvas& c) { c.fillRing(60, 50, 45, 0, 0xFFFFFF, 255, 10, 0, 0, 1); }},
        {"ring thicker than its radius is a disc", M_PI * 20 * 20,
         [](sdCanvas& c) { c.fillRing(60, 50, 20, 30, 0xFFFFFF, 255, 25, 0.5f, 1, 1); }},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        sdCanvas canvas;
        canvas.create(120, 100);
        c.draw(canvas);
        EXPECT_NEAR(c.expected, coveredArea(canvas), c.expected * 0.01);
    }
}

TEST(Shapes, AnglesStartStraightUpAndTurnClockwise)
{
    sdCanvas canvas;
    canvas.create(100, 100);
    canvas.fillArcBand(50, 50, 40, 0, 90, 0xFFFFFF, 255, 10, 1);
    EXPECT_EQ(253u, coverageAt(canvas, 70, 20));  // up and right
    EXPECT_EQ(0u, coverageAt(canvas, 30, 20));    // up and left
    EXPECT_EQ(0u, coverageAt(canvas, 70, 80));    // down and right
    EXPECT_EQ(253u, coverageAt(canvas, 52, 14));  // just right of straight up
    EXPECT_EQ(253u, coverageAt(canvas, 85, 48));  // just above straight right
}

TEST(Shapes, TheRingPointerRunsFromTheInnerEdgeToItsTip)
{
    for (float inset : {0.0f, 1.0f})
    {
        SCOPED_TRACE(inset);
        sdCanvas canvas;
        canvas.create(100, 100);
        // Pointer straight up; ring between radii 30 and 40, pointer 6 wide.
        canvas.fillRing(50, 50, 40, 0, 0xFFFFFF, 255, 6, inset, 1, 1);
        EXPECT_EQ(253u, coverageAt(canvas, 60, 12)); // the ring
        EXPECT_EQ(0u, coverageAt(canvas, 60, 30));   // inside the ring, off the pointer
        // Inset 1 puts the tip centre on the ring's centre: the bar reaches down to it.
        EXPECT_EQ(inset == 1.0f ? 253u : 0u, coverageAt(canvas, 49, 48));
        EXPECT_EQ(inset == 1.0f ? 253u : 0u, coverageAt(canvas, 49, 30));
        EXPECT_EQ(0u, coverageAt(canvas, 49, 56)); // the half disc ends the bar
    }
}

TEST(Strokes, SegmentsHaveNoJoinsSoASharpCornerShowsANotch)
{
    sdCanvas canvas;
    canvas.create(80, 50);
    canvas.beginStrokeAt(10, 40, 8);
    canvas.strokeLineTo(40, 10);
    canvas.strokeLineTo(70, 40);
    canvas.renderStroke(0xFFFFFF, 255);
    EXPECT_EQ(0u, coverageAt(canvas, 39, 6));    // outside the corner: a notch, no join
    EXPECT_EQ(253u, coverageAt(canvas, 39, 12)); // inside: overlapping rectangles stay full
    EXPECT_EQ(253u, coverageAt(canvas, 25, 25)); // on the first segment
    EXPECT_EQ(0u, coverageAt(canvas, 40, 30));
}

TEST(Strokes, AStrokeWithoutASegmentDrawsNothingNotThePreviousPath)
{
    sdCanvas canvas;
    canvas.create(40, 40);
    canvas.fillEllipse(20, 20, 10, 10, 0x000040, 255, -1, -1);
    const std::vector<uint32_t> before(canvas.getPixels(), canvas.getPixels() + 1600);
    canvas.beginStroke(2);
    canvas.strokeLineTo(5, 5);
    canvas.renderStroke(0xFFFFFF, 255);
    const float single[1] = {3};
    canvas.plotValues(false, {5, 5, 0, 10}, 1, 0, single, 1, 0xFFFFFF, 255);
    EXPECT_EQ(before, std::vector<uint32_t>(canvas.getPixels(), canvas.getPixels() + 1600));
}

TEST(Shapes, ValueCurvesFillDownToTheBaseOrStrokeTheCurve)
{
    std::vector<float> zeros(21, 0.0f);
    sdCanvas canvas;
    canvas.create(40, 40);
    canvas.plotValues(true, {5, 5, 20, 10}, 1, 10, zeros.data(), 21, 0xFFFFFF, 255);
    EXPECT_EQ(0.0, coveredArea(canvas)); // the curve lies on the base line

    std::vector<float> ramp(21);
    for (int i = 0; i <= 20; ++i)
        ramp[size_t(i)] = float(-i);
    canvas.plotValues(true, {5, 5, 20, 10}, 2, 20, ramp.data(), 20, 0xFFFFFF, 255); // one value short
    EXPECT_EQ(0.0, coveredArea(canvas));
    canvas.plotValues(true, {5, 5, 20, 10}, 2, 20, ramp.data(), 21, 0xFFFFFF, 255);
    EXPECT_NEAR(20 * 10 / 2.0, coveredArea(canvas), 1.0); // a triangle over the base y = 25

    sdCanvas stroked;
    stroked.create(40, 40);
    stroked.plotValues(false, {5, 5, 20, 10}, 2, 20, ramp.data(), 21, 0xFFFFFF, 255);
    EXPECT_NEAR(std::hypot(20.0, 10.0) * 1.6, coveredArea(stroked), 2.0);
}

TEST(Shapes, NonFiniteArgumentsDrawNothingAndHugeOnesAreCapped)
{
    sdCanvas canvas;
    canvas.create(64, 64);
    canvas.fillEllipse(kShapesNaN, 10, 5, 5, 0xFFFFFF, 255, -1, -1);
    canvas.fillEllipse(10, 10, kShapesInf, 5, 0xFFFFFF, 255, -1, -1);
    canvas.fillEllipse(10, 10, 5, 5, 0xFFFFFF, 255, kShapesNaN, -1);
    canvas.fillEllipse(10, 10, -5, -5, 0xFFFFFF, 255, -1, -1);
    canvas.fillEllipse(10, 10, 5, 5, 0xFFFFFF, 255, -1, 0);
    canvas.fillArcBand(10, 10, kShapesNaN, 0, 90, 0xFFFFFF, 255, 3, 1);
    canvas.fillRing(10, 10, 8, kShapesInf, 0xFFFFFF, 255, 3, 0, 1, 1);
    canvas.beginStroke(kShapesNaN);
    canvas.strokeLineTo(1, 1);
    canvas.strokeLineTo(30, 30);
    canvas.renderStroke(0xFFFFFF, 255);
    EXPECT_EQ(0.0, coveredArea(canvas));
    // Counts from radii far beyond the canvas are capped, so these return.
    canvas.fillEllipse(32, 32, 1e9f, 1e9f, 0xFFFFFF, 255, 1e9f - 10, -1);
    canvas.fillEllipse(32, 32, 3e38f, 3e38f, 0xFFFFFF, 255, -1, std::numeric_limits<int32_t>::max());
    canvas.fillRing(32, 32, 1e9f, 0, 0xFFFFFF, 255, 5, 0, 1, 1e9f);
}

} // namespace
