// Megapixels per second of the software renderer beside JUCE's software
// renderer (juce::Image of juce::SoftwareImageType drawn through
// juce::Graphics, i.e. LowLevelGraphicsSoftwareRenderer) on the same scenes
// and sizes, into a 512 x 512 ARGB image. The "MP/s" counter is the area the
// operation covers (rectangle, ellipse, shape) per second. Not like for like:
// JUCE works on premultiplied ARGB while our blend spans use their own
// straight formulas; JUCE strokes with joins (beveled, the cheapest) where
// ours have none; JUCE's medium resampling is its bilinear filter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Render/Canvas.h"
#include "Render/Spans.h"

#include <juce_graphics/juce_graphics.h>

namespace {

// Each benchmark builds its own fixture, cOurs or cJuce, outside the timed loop, then repeats one
// drawing operation and hands setMegapixels the area that one iteration covers. The two halves of
// a pair must keep matching geometry, colours and area figures, or their rates stop being
// comparable. Nothing clears the image between iterations, so translucent fills keep blending over
// their own earlier result. The span benchmarks at the end work on plain 1024-pixel rows and have
// no JUCE counterpart.
constexpr int kSide = 512;

void setMegapixels(benchmark::State& ioState, double iPixelsPerIteration)
{
    // The library multiplies an iteration-invariant rate by the iteration count and divides by the
    // elapsed time, so the caller passes the area of one iteration. For 400 x 300 pixels the value
    // is 0.12, and 1000 iterations in 0.1 s give 1200 MP/s.
    ioState.counters["MP/s"] = benchmark::Counter(iPixelsPerIteration * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

struct cOurs
{
    sdCanvas canvas;
    sdCanvas source;
    cOurs()
    {
        canvas.create(kSide, kSide);
        canvas.fillRectSolid({0, 0, kSide, kSide}, 0xFF203040);
        source.create(128, 128, kBitmapHasAlpha);
        // The unsigned product wraps modulo 2^32, and the shift by 8 empties the top byte for the
        // opaque alpha. For i = 1 the product is 0x9E3779B1 and the pixel becomes 0xFF9E3779.
        for (int i = 0; i < 128 * 128; ++i)
            source.getPixels()[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    }
};

struct cJuce
{
    juce::Image image{juce::Image::ARGB, kSide, kSide, true, juce::SoftwareImageType()};
    juce::Image source{juce::Image::ARGB, 128, 128, true, juce::SoftwareImageType()};
    // Must stay declared after image: members are built in declaration order and destroyed in
    // reverse, so the context never outlives the image it draws into.
    juce::Graphics g{image};
    cJuce()
    {
        g.fillAll(juce::Colour(0xFF203040));
        // y * 128 + x is the running index of the loop in cOurs, so both sources hold the same
        // texels.
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                source.setPixelAt(x, y, juce::Colour(0xFF000000u | uint32_t((y * 128 + x) * 2654435761u >> 8)));
    }
};

// A 24-point star around (256, 256), outer radius 200.
std::vector<float> starPoints()
{
    std::vector<float> points;
    for (int i = 0; i < 24; ++i)
    {
        // The step is 15 degrees in radians (2 pi / 24). Even points lie on radius 200 and odd
        // ones on 90, starting straight up at (256, 56) because y grows downwards.
        const float a = float(i) * 0.2617994f, r = (i % 2) ? 90.0f : 200.0f;
        points.push_back(256 + r * std::sin(a));
        points.push_back(256 - r * std::cos(a));
    }
    return points;
}
// 0.258819 is sin 15 degrees, the angle between neighbouring points, which gives about 55905
// pixels.
constexpr double kStarArea = 24 * 0.5 * 200 * 90 * 0.258819; // 24 triangles of the two radii

// A 40-segment zig-zag polyline over the image.
std::vector<float> zigzagPoints()
{
    std::vector<float> points;
    // The inclusive bound yields 41 points for 40 segments, with x running from 16 to 496, inside
    // the image.
    for (int i = 0; i <= 40; ++i)
    {
        points.push_back(16 + float(i) * 12);
        points.push_back((i % 2) ? 100.0f : 400.0f);
    }
    return points;
}
constexpr float kStrokeWidth = 3.0f;

// Expects x, y pairs and at least one point, since the first pair is read without a check.
juce::Path jucePathOf(const std::vector<float>& iPoints, bool iClosed)
{
    juce::Path path;
    path.startNewSubPath(iPoints[0], iPoints[1]);
    for (size_t i = 2; i < iPoints.size(); i += 2)
        path.lineTo(iPoints[i], iPoints[i + 1]);
    if (iClosed)
        path.closeSubPath();
    return path;
}

double zigzagArea()
{
    // Segment length times width: 40 * 300.24 * 3, about 36029 pixels. Overlap at the turns is
    // counted twice.
    return 40 * std::hypot(12.0, 300.0) * kStrokeWidth;
}

// --- Rectangle fill with alpha ----------------------------------------------------

void BM_FillRectAlpha_Pevrel(benchmark::State& state)
{
    cOurs ours;
    for (auto _ : state)
        ours.canvas.fillRect({50, 60, 400, 300}, 0xC08040, 0, 128);
    setMegapixels(state, 400 * 300);
}
BENCHMARK(BM_FillRectAlpha_Pevrel);

void BM_FillRectAlpha_Juce(benchmark::State& state)
{
    cJuce juce;
    // JUCE takes alpha in the top byte: 0x80 is the 128 given to our fillRect.
    juce.g.setColour(juce::Colour(0x80C08040));
    for (auto _ : state)
        juce.g.fillRect(50, 60, 400, 300);
    setMegapixels(state, 400 * 300);
}
BENCHMARK(BM_FillRectAlpha_Juce);

// --- Bilinear scaled blit -----------------------------------------------------------

void BM_BlitBilinear_Pevrel(benchmark::State& state)
{
    cOurs ours;
    // The 128 x 128 source is enlarged 3.125 times across and about 2.34 times down.
    for (auto _ : state)
        blitBitmapScaledBilinear(*ours.canvas.getBitmap(), 50, 60, 400, 300, *ours.source.getBitmap(), 0, 0, 128, 128,
                                 spanBilinear);
    setMegapixels(state, 400 * 300);
}
BENCHMARK(BM_BlitBilinear_Pevrel);

void BM_BlitBilinear_JuceMedium(benchmark::State& state)
{
    cJuce juce;
    juce.g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
    for (auto _ : state)
        juce.g.drawImage(juce.source, 50, 60, 400, 300, 0, 0, 128, 128);
    setMegapixels(state, 400 * 300);
}
BENCHMARK(BM_BlitBilinear_JuceMedium);

// --- Anti-aliased ellipse and path -------------------------------------------------

void BM_FillEllipse_Pevrel(benchmark::State& state)
{
    cOurs ours;
    for (auto _ : state)
        ours.canvas.fillEllipse(256, 256, 200, 120, 0xC08040, 200, -1, -1);
    setMegapixels(state, M_PI * 200 * 120);
}
BENCHMARK(BM_FillEllipse_Pevrel);

void BM_FillEllipse_Juce(benchmark::State& state)
{
    cJuce juce;
    juce.g.setColour(juce::Colour(0xC8C08040));
    // JUCE wants the bounding box: centre 256 less radii 200 and 120 gives the corner (56, 136),
    // and the size is twice the radii.
    for (auto _ : state)
        juce.g.fillEllipse(56, 136, 400, 240);
    setMegapixels(state, M_PI * 200 * 120);
}
BENCHMARK(BM_FillEllipse_Juce);

void BM_FillPath_Pevrel(benchmark::State& state)
{
    cOurs ours;
    const std::vector<float> p = starPoints();
    // The points are fed in again on every pass, so building the path is part of the measured
    // time.
    for (auto _ : state)
    {
        ours.canvas.moveTo(p[0], p[1]);
        for (size_t i = 2; i < p.size(); i += 2)
            ours.canvas.lineTo(p[i], p[i + 1]);
        ours.canvas.fillPath(0x40C080, 200);
    }
    setMegapixels(state, kStarArea);
}
BENCHMARK(BM_FillPath_Pevrel);

void BM_FillPath_Juce(benchmark::State& state)
{
    cJuce juce;
    const std::vector<float> p = starPoints();
    juce.g.setColour(juce::Colour(0xC840C080));
    for (auto _ : state)
        juce.g.fillPath(jucePathOf(p, true)); // built per call, as ours is
    setMegapixels(state, kStarArea);
}
BENCHMARK(BM_FillPath_Juce);

// --- Stroke ----------------------------------------------------------------------------

void BM_Stroke_Pevrel(benchmark::State& state)
{
    cOurs ours;
    const std::vector<float> p = zigzagPoints();
    for (auto _ : state)
    {
        ours.canvas.beginStrokeAt(p[0], p[1], kStrokeWidth);
        for (size_t i = 2; i < p.size(); i += 2)
            ours.canvas.strokeLineTo(p[i], p[i + 1]);
        ours.canvas.renderStroke(0xFFFFFF, 255);
    }
    setMegapixels(state, zigzagArea());
}
BENCHMARK(BM_Stroke_Pevrel);

void BM_Stroke_JuceBeveled(benchmark::State& state)
{
    cJuce juce;
    const std::vector<float> p = zigzagPoints();
    juce.g.setColour(juce::Colours::white);
    // Butt caps add nothing beyond the end points, in line with zigzagArea, which counts no caps.
    const juce::PathStrokeType type(kStrokeWidth, juce::PathStrokeType::beveled, juce::PathStrokeType::butt);
    for (auto _ : state)
        juce.g.strokePath(jucePathOf(p, false), type);
    setMegapixels(state, zigzagArea());
}
BENCHMARK(BM_Stroke_JuceBeveled);

// --- A 500 px disc and 200 small rings ------------------------------------------------

void BM_Disc500_Pevrel(benchmark::State& state)
{
    cOurs ours;
    for (auto _ : state)
        ours.canvas.fillEllipse(256, 256, 250, 250, 0x80C0FF, 255, -1, -1);
    setMegapixels(state, M_PI * 250 * 250);
}
BENCHMARK(BM_Disc500_Pevrel);

void BM_Disc500_Juce(benchmark::State& state)
{
    cJuce juce;
    juce.g.setColour(juce::Colour(0xFF80C0FF));
    // The box from 6 to 506 is the disc of radius 250 around (256, 256).
    for (auto _ : state)
        juce.g.fillEllipse(6, 6, 500, 500);
    setMegapixels(state, M_PI * 250 * 250);
}
BENCHMARK(BM_Disc500_Juce);

// Outer radius 12 and inner radius 9, a band 3 wide: about 198 pixels per ring, 39584 for all 200.
constexpr double kRingArea = 200 * M_PI * (12.0 * 12.0 - 9.0 * 9.0);

void BM_Rings200_Pevrel(benchmark::State& state)
{
    cOurs ours;
    // One iteration draws all 200 rings, in 20 columns 24 apart and 10 rows 48 apart. The last
    // centre is (476, 452), so every ring stays inside the image.
    for (auto _ : state)
        for (int i = 0; i < 200; ++i)
            ours.canvas.fillRing(float(20 + (i % 20) * 24), float(20 + (i / 20) * 48), 12, float(i * 17), 0x40FF80, 255,
                                 3, 0.4f, 1, 1);
    setMegapixels(state, kRingArea);
}
BENCHMARK(BM_Rings200_Pevrel);

void BM_Rings200_JuceDrawEllipse(benchmark::State& state)
{
    cJuce juce;
    juce.g.setColour(juce::Colour(0xFF40FF80));
    // drawEllipse centres its line on the outline, so diameter 21 with thickness 3 covers radii 9
    // to 12, the band kRingArea assumes.
    for (auto _ : state)
        for (int i = 0; i < 200; ++i)
            juce.g.drawEllipse(float(20 + (i % 20) * 24) - 10.5f, float(20 + (i / 20) * 48) - 10.5f, 21, 21, 3);
    setMegapixels(state, kRingArea);
}
BENCHMARK(BM_Rings200_JuceDrawEllipse);

// --- Per span: one 1024-pixel row -----------------------------------------------------

void BM_BlendSpan(benchmark::State& state)
{
    const auto op = static_cast<int>(state.range(0));
    std::vector<uint32_t> dst(1024), src(1024);
    // Fixed patterns make runs repeatable. The dst values spread over all 32 bits, while src
    // climbs slowly and its top byte only reaches 2.
    for (size_t i = 0; i < 1024; ++i)
    {
        dst[i] = uint32_t(i * 2654435761u);
        src[i] = uint32_t(i * 40503u + 12345u);
    }
    // Carries only the colour and opacity settings here; the pixels are in the two vectors.
    sdBitmap regs;
    regs.colour = 0x80FF8040;
    regs.opacity = 200;
    for (auto _ : state)
    {
        blendSpanTable.direct[op](regs, dst.data(), src.data(), 1024);
        // Keeps the compiler from treating the row as unused and dropping the work.
        benchmark::DoNotOptimize(dst.data());
    }
    setMegapixels(state, 1024);
}
// DenseRange includes its upper end, hence the - 1 to stay within the table.
BENCHMARK(BM_BlendSpan)->DenseRange(0, kBlendOpCount - 1);

void BM_FillSpan(benchmark::State& state)
{
    // The order defines the benchmark argument, so a new entry also needs the number list and the
    // DenseRange below extended.
    const tFillSpan kFills[] = {fillAdd, fillBlend, fillStore, fillMultiply, fillScreen};
    const tFillSpan fill = kFills[state.range(0)];
    std::vector<uint32_t> dst(1024);
    for (size_t i = 0; i < 1024; ++i)
        dst[i] = uint32_t(i * 2654435761u);
    sdBitmap regs;
    regs.colour = 0x80FF8040;
    for (auto _ : state)
    {
        fill(regs, dst.data(), 1024);
        benchmark::DoNotOptimize(dst.data());
    }
    setMegapixels(state, 1024);
}
// 0 add, 1 blend, 2 store, 3 multiply, 4 screen
BENCHMARK(BM_FillSpan)->DenseRange(0, 4);

} // namespace
