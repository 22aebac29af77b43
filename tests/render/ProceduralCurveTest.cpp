// The procedural curve: its noise tables against an independent computation,
// the curve's shape (peak positions, spike and tail heights) as a table, its
// determinism, hostile operands (no write outside the canvas, no
// non-finite or runaway curve values) and a small golden scene; the heat
// colours against the ramp's anchors and midpoints.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "AllocCounter.h"
#include "PngFile.h"
#include "Render/Canvas.h"
#include "Render/ProceduralCurve.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults describe an ordinary drawing, so a test sets just the operands it is about.
struct sCurveOperands
{
    float x = 0, y = 0, width = 120, height = 60;
    float shape = 0.5f, spacing = 0.5f, ratio = 0.7f, oddShift = 0.5f, gap = 0, texture = 0.3f, tailDecay = 0.5f;
    int32_t variant = 0;
};

// All eleven floats are passed by position, so their order here has to follow drawProceduralCurve:
// a swapped pair would still compile. The default colours and alphas give a translucent fill under
// an opaque line.
void draw(cProceduralCurve& ioState, sdCanvas& ioCanvas, const sCurveOperands& iOps,
          uint32_t iFill = 0x30A0FF, int32_t iFillAlpha = 160, uint32_t iLine = 0xFFFFFF, int32_t iLineAlpha = 255)
{
    drawProceduralCurve(ioState, ioCanvas, iOps.x, iOps.y, iOps.width, iOps.height, iOps.shape, iOps.spacing,
                        iOps.ratio, iOps.oddShift, iOps.gap, iOps.texture, iOps.tailDecay, iOps.variant, iFill,
                        iFillAlpha, iLine, iLineAlpha);
}

std::vector<uint32_t> pixelsOf(const sdCanvas& iCanvas)
{
    // Copies the canvas by its pixel size, not its logical size, so at scale 2 all four pixels per
    // unit are included.
    const uint32_t* p = iCanvas.getPixels();
    return {p, p + size_t(iCanvas.getPixelWidth()) * size_t(iCanvas.getPixelHeight())};
}

TEST(ProceduralCurve, NoiseTablesMatchTheSeededGeneratorAndItsSmoothing)
{
    // Expected values computed apart from this code, in double precision.
    struct sNoiseCase
    {
        int32_t index;
        float expected;
    };
    // The zeros at 0, 14, 998, 999, 2988 and 2999 pin quiet stretches, with the first non-zero
    // sample listed at 15. The other indices are spread over the table, so an error that builds up
    // along the sequence shows.
    const sNoiseCase kCases[] = {
        {0, 0},           {14, 0},          {15, -0.38935f},  {16, -0.36335f},  {17, -0.30045f},
        {499, 0.15035f},  {600, -0.257967f}, {750, -0.136019f}, {998, 0},        {999, 0},
        {1250, -0.115505f}, {1750, -0.147069f}, {2250, -0.195477f}, {2600, -0.163551f}, {2750, -0.265634f},
        {2988, 0},        {2999, 0},
    };
    // The tables are built directly, without a canvas or a drawing, so a failure here points at
    // the generator or its smoothing.
    cProceduralCurve state;
    buildCurveTables(state);
    EXPECT_TRUE(state.fBuilt);
    for (const sNoiseCase& c : kCases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_NEAR(c.expected, state.fNoise[size_t(c.index)], 2e-5);
    }
}

TEST(ProceduralCurve, PeaksAndTailsLieWhereTheOperandsPutThem)
{
    // A single term a maps back to a / 0.7, so a lone spike of height O shows
    // as O and a lone tail as its profile.
    struct sShapeCase
    {
        const char* what;
        float shape, spacing, ratio, oddShift, gap;
        int32_t index;
        float expected;
    };
    // The expected heights follow from the operands. With ratio 0.5 the next spike is 0.9 * 0.5 *
    // 0.5 = 0.225, and an offset of half a point shares 0.9 out as 0.45 on either side of the
    // peak. A gap of 0.5 moves the first tail from point 10 to point 30.
    const sShapeCase kCases[] = {
        {"spacing 0: nothing before the first spike", 0, 0, 0.5f, 0.5f, 0, 12, 0},
        {"spacing 0: the first spike, 4 points on", 0, 0, 0.5f, 0.5f, 0, 13, 0.9f},
        {"spacing 0: the first spike's peak", 0, 0, 0.5f, 0.5f, 0, 14, 0.9f},
        {"spacing 0: no fraction, nothing after it", 0, 0, 0.5f, 0.5f, 0, 15, 0},
        {"spacing 0: the next spike by the squared ratio", 0, 0, 0.5f, 0.5f, 0, 17, 0.225f},
        {"odd shift: a half-point offset splits the spike", 0, 0, 0.5f, 0.625f, 0, 13, 0.45f},
        {"odd shift: the spike's peak", 0, 0, 0.5f, 0.625f, 0, 14, 0.9f},
        {"odd shift: the other half", 0, 0, 0.5f, 0.625f, 0, 15, 0.45f},
        {"spacing 1: 160 points apart", 0, 1, 1, 0.5f, 0, 169, 0.9f},
        {"spacing 1: quiet before the spike", 0, 1, 1, 0.5f, 0, 168, 0},
        {"spacing 1: quiet between spikes", 0, 1, 1, 0.5f, 0, 250, 0},
        {"spacing 1: the second spike at full ratio", 0, 1, 1, 0.5f, 0, 330, 0.9f},
        {"shape 0.5: tails only, none before the first", 0.5f, 1, 1, 0.5f, 0, 9, 0},
        {"shape 0.5: the first tail starts at its profile", 0.5f, 1, 1, 0.5f, 0, 10, 0.9f},
        {"gap: the tail waits out the lead", 1, 1, 1, 0.5f, 0.5f, 29, 0},
        {"gap: and starts after it", 1, 1, 1, 0.5f, 0.5f, 30, 0.9f},
    };
    sdCanvas canvas;
    canvas.create(520, 80);
    // One state serves all the cases, so a value left over from the previous curve would show up
    // as a wrong height.
    cProceduralCurve state;
    for (const sShapeCase& c : kCases)
    {
        SCOPED_TRACE(c.what);
        sCurveOperands ops;
        // Wide enough for the curve to reach index 330, the highest in the table, and still within
        // the 520-pixel canvas.
        ops.width = 499;
        ops.shape = c.shape;
        ops.spacing = c.spacing;
        ops.ratio = c.ratio;
        ops.oddShift = c.oddShift;
        ops.gap = c.gap;
        draw(state, canvas, ops);
        // The height is read from the curve the drawing leaves in its state, so colours, blending
        // and rasterising play no part in this check.
        EXPECT_NEAR(c.expected, state.fCurve[size_t(c.index)], 1e-4);
    }
}

TEST(ProceduralCurve, ShapeOneDrawsOnlyTheFirstTail)
{
    // These textures all lie below 0.8, and the same curve is expected from each of them.
    for (float texture : {0.0f, 0.5f, 0.79f})
    {
        SCOPED_TRACE(texture);
        sdCanvas canvas;
        canvas.create(520, 80);
        cProceduralCurve state;
        sCurveOperands ops;
        ops.width = 499;
        ops.shape = 1;
        ops.spacing = 0.3f;
        ops.texture = texture;
        draw(state, canvas, ops);
        for (int32_t i = 0; i < 10; ++i)
            EXPECT_EQ(0.0f, state.fCurve[size_t(i)]) << i;
        // From point 10 on the curve has to equal the profile shifted by ten points, up to index
        // 498. Any spike or second tail would break the match.
        for (int32_t m = 0; m + 10 < 499; ++m)
            ASSERT_NEAR(state.fProfile[size_t(m)], state.fCurve[size_t(10 + m)], 1e-5) << m;
    }
}

TEST(ProceduralCurve, EqualOperandsGiveEqualPixelsInEveryWindow)
{
    sCurveOperands ops;
    ops.x = 6;
    ops.y = 3;
    ops.texture = 0.9f;
    ops.variant = 2;
    sdCanvas first, second;
    first.create(140, 70);
    second.create(140, 70);
    // Each window has its own state and so its own tables. Equal pixels mean that nothing depends
    // on which state draws or on what was drawn before.
    cProceduralCurve firstWindow, secondWindow;
    draw(firstWindow, first, ops);
    draw(secondWindow, second, ops);
    EXPECT_EQ(pixelsOf(first), pixelsOf(second));
    // Two blank canvases would also be equal, so this makes sure that something was drawn.
    EXPECT_NE(std::vector<uint32_t>(140 * 70, 0), pixelsOf(first));

    // Another drawing in between leaves nothing behind.
    sCurveOperands other = ops;
    other.shape = 0.1f;
    other.gap = 0.7f;
    sdCanvas scratch;
    scratch.create(140, 70);
    draw(secondWindow, scratch, other);
    // The canvas is created again before the repeat, because a fill of alpha 160 laid over the
    // earlier drawing would blend twice and change the pixels.
    second.create(140, 70);
    draw(secondWindow, second, ops);
    EXPECT_EQ(pixelsOf(first), pixelsOf(second));
}

TEST(ProceduralCurve, LaterDrawingsAllocateNothing)
{
    sdCanvas canvas;
    canvas.create(140, 70);
    cProceduralCurve state;
    sCurveOperands ops;
    // The first drawing may allocate while it sets up the state, so it runs before the counting
    // scope opens.
    draw(state, canvas, ops);
    PevrelTest::AllocationScope scope;
    // A different shape keeps the second drawing from being a plain repeat, so a result kept from
    // the first could not explain a count of zero.
    ops.shape = 0.2f;
    draw(state, canvas, ops);
    EXPECT_EQ(0u, scope.count());
}

TEST(ProceduralCurve, HostileOperandsStayInsideTheCanvasAndTheTables)
{
    struct sHostileCase
    {
        const char* what;
        sCurveOperands ops;
        // True if every pixel must keep the background. False makes no claim about the pixels; the
        // guard, clip and curve checks still apply.
        bool drawsNothing;
    };
    // Builds the operands for one case: a rectangle that starts left of and above the canvas and
    // ends beyond it on the right and below, so all four edges need clipping. The callback then
    // replaces the operands under test.
    const auto with = [](auto iSet) {
        sCurveOperands ops;
        ops.x = -3;
        ops.y = -2;
        ops.width = 499;
        ops.height = 90;
        iSet(ops);
        return ops;
    };
    const sHostileCase kCases[] = {
        {"NaN x", with([](sCurveOperands& o) { o.x = kNaN; }), true},
        {"infinite y", with([](sCurveOperands& o) { o.y = -kInf; }), true},
        {"NaN width", with([](sCurveOperands& o) { o.width = kNaN; }), true},
        {"infinite height", with([](sCurveOperands& o) { o.height = kInf; }), true},
        {"width 8", with([](sCurveOperands& o) { o.width = 8; }), true},
        {"height 8", with([](sCurveOperands& o) { o.height = 8; }), true},
        {"negative width", with([](sCurveOperands& o) { o.width = -1e30f; }), true},
        {"far left", with([](sCurveOperands& o) { o.x = -1e30f; }), true},
        {"far right and huge", with([](sCurveOperands& o) { o.x = 1e30f; o.height = 1e30f; }), true},
        {"tall", with([](sCurveOperands& o) { o.height = 1e9f; }), false},
        {"ratio 2", with([](sCurveOperands& o) { o.ratio = 2; o.shape = 0; o.spacing = 0; }), false},
        {"ratio exactly reaching 1", with([](sCurveOperands& o) { o.ratio = 1.5873017f; o.shape = 0; }), false},
        {"negative ratio", with([](sCurveOperands& o) { o.ratio = -2; o.shape = 0.2f; }), false},
        {"shape below 0", with([](sCurveOperands& o) { o.shape = -3; }), false},
        {"shape above 1", with([](sCurveOperands& o) { o.shape = 4; }), false},
        {"NaN shape", with([](sCurveOperands& o) { o.shape = kNaN; }), false},
        {"NaN spacing", with([](sCurveOperands& o) { o.spacing = kNaN; }), false},
        {"NaN ratio", with([](sCurveOperands& o) { o.ratio = kNaN; }), false},
        {"odd peaks before the first point", with([](sCurveOperands& o) { o.oddShift = -100; o.spacing = 0; }), false},
        {"odd peaks far before", with([](sCurveOperands& o) { o.oddShift = -1e30f; }), false},
        {"odd shift past the end", with([](sCurveOperands& o) { o.oddShift = 1e30f; }), false},
        {"NaN odd shift", with([](sCurveOperands& o) { o.oddShift = kNaN; }), false},
        {"texture 0.8", with([](sCurveOperands& o) { o.texture = 0.8f; o.variant = 0; }), false},
        {"texture 1", with([](sCurveOperands& o) { o.texture = 1; }), false},
        {"texture 7", with([](sCurveOperands& o) { o.texture = 7; }), false},
        {"NaN texture", with([](sCurveOperands& o) { o.texture = kNaN; }), false},
        {"NaN gap", with([](sCurveOperands& o) { o.gap = kNaN; }), false},
        {"gap beyond 1", with([](sCurveOperands& o) { o.gap = -9; }), false},
        {"tail decay 0", with([](sCurveOperands& o) { o.tailDecay = 0; }), false},
        {"negative tail decay", with([](sCurveOperands& o) { o.tailDecay = -0.1f; }), false},
        {"NaN tail decay", with([](sCurveOperands& o) { o.tailDecay = kNaN; }), false},
        {"infinite tail decay", with([](sCurveOperands& o) { o.tailDecay = kInf; }), false},
        {"lowest variant", with([](sCurveOperands& o) { o.variant = INT_MIN; }), false},
    };
    // The guard words stand directly before and after the pixels, so a write that strays up to 64
    // words in either direction is caught.
    constexpr int32_t kGuard = 64, kWidth = 60, kHeight = 40;
    constexpr uint32_t kSentinel = 0xA5A5A5A5u, kBackground = 0xFF102030u;
    for (const sHostileCase& c : kCases)
    {
        SCOPED_TRACE(c.what);
        for (int scale : {1, 2})
        {
            SCOPED_TRACE(scale);
            // Counted in real pixels: 60 * 40 = 2400 at scale 1 and 9600 at scale 2.
            const int32_t area = kWidth * kHeight * scale * scale;
            std::vector<uint32_t> memory(size_t(area + 2 * kGuard), kSentinel);
            std::fill(memory.begin() + kGuard, memory.end() - kGuard, kBackground);
            sdCanvas canvas;
            // The canvas draws straight into the middle of this vector, which has to outlive it
            // and must not be resized.
            canvas.create(kWidth * scale, kHeight * scale, 0x2, memory.data() + kGuard);
            canvas.setScale(float(scale));
            canvas.setClipRect(1, 2, 50, 30);
            cProceduralCurve state;
            draw(state, canvas, c.ops);

            // One pass checks both guards: index i lies in the one before the pixels, and 64 +
            // area + i in the one after them.
            for (int32_t i = 0; i < kGuard; ++i)
            {
                ASSERT_EQ(kSentinel, memory[size_t(i)]);
                ASSERT_EQ(kSentinel, memory[size_t(kGuard + area + i)]);
            }
            // The drawing may narrow the clip for its own use but has to put it back, including
            // when it draws nothing.
            const sdRect clip = canvas.getClipRect();
            EXPECT_EQ(1, clip.x);
            EXPECT_EQ(2, clip.y);
            EXPECT_EQ(50, clip.w);
            EXPECT_EQ(30, clip.h);
            if (c.drawsNothing)
            {
                EXPECT_EQ(std::vector<uint32_t>(size_t(area), kBackground), pixelsOf(canvas));
            }
            // A drawing that was turned down may leave the tables unbuilt, and then there is no
            // curve to check.
            if (!state.fBuilt)
                continue;
            for (int32_t i = 0; i < kCurvePoints; ++i)
            {
                ASSERT_TRUE(std::isfinite(state.fProfile[size_t(i)])) << i;
                ASSERT_TRUE(std::isfinite(state.fCurve[size_t(i)])) << i;
                ASSERT_GE(state.fCurve[size_t(i)], 0.0f) << i;
                // The limit is 1 / 0.7, rounded up in single precision: a term of 1 maps back to
                // that height, and no operand may push the curve above it.
                ASSERT_LE(state.fCurve[size_t(i)], 1.4285715f) << i;
            }
        }
    }
}

TEST(ProceduralCurve, CurvesAndHeatBarsMatchTheirGoldenAtScaleOneAndTwo)
{
    for (int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        sdCanvas canvas;
        canvas.create(160 * scale, 80 * scale);
        canvas.setScale(float(scale));
        // From here on coordinates are logical, so the same rectangle fills 160 x 80 pixels at
        // scale 1 and 320 x 160 at scale 2.
        canvas.fillRectSolid({0, 0, 160, 80}, 0xFF181C24u);
        cProceduralCurve state;
        sCurveOperands soft;
        soft.width = 150;
        soft.height = 64;
        soft.shape = 0.3f;
        soft.spacing = 0.35f;
        draw(state, canvas, soft);
        // The second curve takes the rectangle of the first and is drawn over it from the same
        // state, so the golden also covers blending on top of existing pixels.
        sCurveOperands spiky = soft;
        spiky.x = 0;
        spiky.shape = 0.8f;
        spiky.spacing = 0.1f;
        spiky.texture = 0.85f;
        spiky.variant = 1;
        draw(state, canvas, spiky, 0xFF6020, 90, 0xFFD080, 200);
        // The value bars' fill: mode 0 multiplies, so they stand on white.
        canvas.fillRectSolid({0, 70, 160, 10}, 0xFFFFFFFFu);
        // Sixteen bars of width 10 fill the 160 units exactly, and dividing by 15 makes the first
        // bar value 0 and the last one value 1.
        for (int32_t i = 0; i < 16; ++i)
            canvas.fillRect({i * 10, 70, 10, 10}, heatColour(float(i) / 15.0f), 0, 229);
        // Each scale has its own golden image, curve_scale1 and curve_scale2, because the larger
        // one is drawn at that size and not enlarged from the smaller.
        EXPECT_TRUE(PevrelTest::matchesGolden("render", "curve_scale" + std::to_string(scale),
                                              canvas.getPixelWidth(), canvas.getPixelHeight(), canvas.getPixels()));
    }
}

TEST(HeatColour, FollowsTheRampBetweenItsAnchors)
{
    // The ramp is computed in single precision, as the value bars always
    // have been: 0.8 and 1 land a hair below their anchors, so one channel
    // truncates to 254 there.
    struct sHeatCase
    {
        float value;
        uint32_t expected;
    };
    // The anchors are 0.2 apart and the odd tenths lie halfway, where 127.5 truncates to 0x7F.
    // Values outside 0..1 take the end colours, so 7 gives a full 0xFFFFFF although 1 gives
    // 0xFFFFFE. NaN gives black.
    const sHeatCase kCases[] = {
        {0, 0x000000},      {0.1f, 0x00007F},  {0.2f, 0x0000FF}, {0.3f, 0x7F00FF},   {0.4f, 0xFF00FF},
        {0.5f, 0xFF007F},   {0.6f, 0xFF0000},  {0.7f, 0xFF7F00}, {0.8f, 0xFFFE00},   {0.9f, 0xFFFF7F},
        {1, 0xFFFFFE},      {-0.5f, 0x000000}, {7, 0xFFFFFF},    {-kInf, 0x000000}, {kInf, 0xFFFFFF},
        {kNaN, 0x000000},
    };
    for (const sHeatCase& c : kCases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.expected, heatColour(c.value));
    }
}

} // namespace
