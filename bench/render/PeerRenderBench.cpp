// Megapixels per second ("MP/s", the area the operation covers) of the
// software renderer beside cairo (pixman underneath) and, for the
// anti-aliased disc, AGG, on the same work in the same binary:
// - a disc of radius 250 at (500, 350) on a 1000 x 700 ARGB canvas, opaque
//   colour, over a one-colour background (arg 0) and a busy one (arg 1); the
//   background is put back, untimed, before every disc, since blending the
//   same disc again would flatten it;
// - a bilinear scale of a 1024 x 1024 image to 333 x 333, copied (cairo's
//   SOURCE operator, PAD extend, as ours clamps the last column and row);
// - an 800 x 500 rectangle at alpha 128 and a 512 x 512 bitmap with its own
//   alpha drawn over the canvas (cairo's OVER).
// Not like for like: cairo and AGG's pre-multiplied pixel format work on
// pre-multiplied ARGB and write the alpha byte, where our spans use their own
// straight formulas (alpha 0 for the rectangle and bitmap, the coverage blend
// of every byte for the disc); ours draws the disc as 1,000 segments, AGG's
// ellipse is given the same count and cairo flattens its arc to its default
// tolerance of 0.1 pixel; pixman's bilinear filter keeps 7 bits of each
// fraction where ours keeps 16.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Render/Canvas.h"
#include "Render/Spans.h"

#if PEVREL_HAVE_CAIRO
#include <cairo.h>
#endif

#if PEVREL_HAVE_AGG
#include <agg_ellipse.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#endif

namespace {

constexpr int kCanvasW = 1000, kCanvasH = 700;
constexpr float kDiscX = 500, kDiscY = 350, kDiscR = 250;
constexpr int kDiscSegments = 1000; // what fillEllipse picks for r 250: (rx + ry) x 2
constexpr uint32_t kDiscColour = 0x80C0FF;
constexpr uint32_t kFlatBackground = 0xFF203040;
constexpr int kScaleFrom = 1024, kScaleTo = 333;
constexpr int kRectX = 100, kRectY = 100, kRectW = 800, kRectH = 500;
constexpr uint32_t kRectColour = 0xC08040;
constexpr int kRectAlpha = 128;
constexpr int kBitmapSide = 512, kBitmapX = 244, kBitmapY = 94;

void setPeerMegapixels(benchmark::State& ioState, double iPixelsPerIteration)
{
    ioState.counters["MP/s"] = benchmark::Counter(iPixelsPerIteration * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

uint32_t hashPixel(uint32_t iIndex) { return iIndex * 2654435761u >> 8; }

// The canvas background: one colour (arg 0) or every pixel different (arg 1),
// opaque either way, so the words are valid pre-multiplied ARGB as well.
std::vector<uint32_t> background(bool iBusy)
{
    std::vector<uint32_t> pixels(size_t(kCanvasW) * kCanvasH, kFlatBackground);
    if (iBusy)
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = 0xFF000000u | hashPixel(uint32_t(i));
    return pixels;
}

// A square image with alpha: a smooth gradient under a hashed pattern, alpha
// varying over the whole range. Straight colour for ours; for cairo each
// channel is pre-multiplied by the alpha.
std::vector<uint32_t> sourceImage(int iSide, bool iPremultiplied)
{
    std::vector<uint32_t> pixels(size_t(iSide) * iSide);
    for (int y = 0; y < iSide; ++y)
        for (int x = 0; x < iSide; ++x)
        {
            const uint32_t h = hashPixel(uint32_t(y * iSide + x));
            const uint32_t a = (uint32_t(x + y) * 255 / uint32_t(2 * iSide - 2) + (h & 15)) & 0xFF;
            uint32_t c[3] = {uint32_t(x * 255 / iSide), uint32_t(y * 255 / iSide), (h >> 8) & 0xFF};
            if (iPremultiplied)
                for (uint32_t& v : c)
                    v = (v * a + 127) / 255;
            pixels[size_t(y) * iSide + x] = a << 24 | c[0] << 16 | c[1] << 8 | c[2];
        }
    return pixels;
}

struct cOursPeer
{
    sdCanvas canvas;
    std::vector<uint32_t> saved;
    explicit cOursPeer(bool iBusy) : saved(background(iBusy))
    {
        canvas.create(kCanvasW, kCanvasH);
        restore();
    }
    void restore() { std::memcpy(canvas.getPixels(), saved.data(), saved.size() * 4); }
};

// --- Anti-aliased disc ------------------------------------------------------------

void BM_Disc250_Pevrel(benchmark::State& state)
{
    cOursPeer ours(state.range(0) != 0);
    for (auto _ : state)
    {
        state.PauseTiming();
        ours.restore();
        state.ResumeTiming();
        ours.canvas.fillEllipse(kDiscX, kDiscY, kDiscR, kDiscR, kDiscColour, 255, -1, -1);
    }
    setPeerMegapixels(state, M_PI * kDiscR * kDiscR);
}
BENCHMARK(BM_Disc250_Pevrel)->Arg(0)->Arg(1);

#if PEVREL_HAVE_CAIRO
// A cairo image surface over a copy of the background.
struct cCairo
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCanvasW, kCanvasH);
    cairo_t* cr = cairo_create(surface);
    std::vector<uint32_t> saved;
    explicit cCairo(std::vector<uint32_t> iBackground) : saved(std::move(iBackground)) { restore(); }
    ~cCairo()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void restore()
    {
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < kCanvasH; ++y)
            std::memcpy(data + size_t(y) * stride, saved.data() + size_t(y) * kCanvasW, size_t(kCanvasW) * 4);
        cairo_surface_mark_dirty(surface);
    }
};

// Straight 0xRRGGBB and alpha 0..255 as cairo's colour components.
void setCairoColour(cairo_t* iCr, uint32_t iColour, int iAlpha)
{
    cairo_set_source_rgba(iCr, ((iColour >> 16) & 0xFF) / 255.0, ((iColour >> 8) & 0xFF) / 255.0,
                          (iColour & 0xFF) / 255.0, iAlpha / 255.0);
}

void BM_Disc250_Cairo(benchmark::State& state)
{
    cCairo cairo(background(state.range(0) != 0));
    setCairoColour(cairo.cr, kDiscColour, 255);
    for (auto _ : state)
    {
        state.PauseTiming();
        cairo.restore();
        state.ResumeTiming();
        cairo_new_path(cairo.cr);
        cairo_arc(cairo.cr, kDiscX, kDiscY, kDiscR, 0, 2 * M_PI);
        cairo_fill(cairo.cr);
        cairo_surface_flush(cairo.surface);
    }
    setPeerMegapixels(state, M_PI * kDiscR * kDiscR);
}
BENCHMARK(BM_Disc250_Cairo)->Arg(0)->Arg(1);
#endif

#if PEVREL_HAVE_AGG
void BM_Disc250_Agg(benchmark::State& state)
{
    std::vector<uint32_t> saved = background(state.range(0) != 0), pixels = saved;
    agg::rendering_buffer buffer(reinterpret_cast<agg::int8u*>(pixels.data()), kCanvasW, kCanvasH, kCanvasW * 4);
    agg::pixfmt_bgra32_pre format(buffer);
    agg::renderer_base<agg::pixfmt_bgra32_pre> base(format);
    agg::rasterizer_scanline_aa<> rasteriser;
    agg::scanline_u8 scanline;
    const agg::rgba8 colour((kDiscColour >> 16) & 0xFF, (kDiscColour >> 8) & 0xFF, kDiscColour & 0xFF, 255);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::memcpy(pixels.data(), saved.data(), saved.size() * 4);
        state.ResumeTiming();
        rasteriser.reset();
        agg::ellipse disc(kDiscX, kDiscY, kDiscR, kDiscR, kDiscSegments);
        rasteriser.add_path(disc);
        agg::render_scanlines_aa_solid(rasteriser, scanline, base, colour);
        benchmark::DoNotOptimize(pixels.data());
    }
    setPeerMegapixels(state, M_PI * kDiscR * kDiscR);
}
BENCHMARK(BM_Disc250_Agg)->Arg(0)->Arg(1);
#endif

// --- Bilinear scale 1024^2 -> 333^2 -------------------------------------------------

void BM_ScaleBilinear_Pevrel(benchmark::State& state)
{
    sdCanvas source, target;
    const std::vector<uint32_t> image = sourceImage(kScaleFrom, false);
    source.create(kScaleFrom, kScaleFrom, kBitmapHasAlpha, image.data());
    target.create(kScaleTo, kScaleTo);
    for (auto _ : state)
    {
        blitBitmapScaledBilinear(*target.getBitmap(), 0, 0, kScaleTo, kScaleTo, *source.getBitmap(), 0, 0, kScaleFrom,
                                 kScaleFrom, spanBilinear);
        benchmark::DoNotOptimize(target.getPixels());
    }
    setPeerMegapixels(state, kScaleTo * kScaleTo);
}
BENCHMARK(BM_ScaleBilinear_Pevrel);

#if PEVREL_HAVE_CAIRO
// An ARGB32 surface holding a copy of the image's rows.
cairo_surface_t* cairoImage(const std::vector<uint32_t>& iPixels, int iSide)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iSide, iSide);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < iSide; ++y)
        std::memcpy(data + size_t(y) * stride, iPixels.data() + size_t(y) * iSide, size_t(iSide) * 4);
    cairo_surface_mark_dirty(surface);
    return surface;
}

void BM_ScaleBilinear_Cairo(benchmark::State& state)
{
    cairo_surface_t* source = cairoImage(sourceImage(kScaleFrom, true), kScaleFrom);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kScaleTo, kScaleTo);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_scale(cr, double(kScaleTo) / kScaleFrom, double(kScaleTo) / kScaleFrom);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    for (auto _ : state)
    {
        cairo_paint(cr);
        cairo_surface_flush(target);
    }
    setPeerMegapixels(state, kScaleTo * kScaleTo);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
}
BENCHMARK(BM_ScaleBilinear_Cairo);
#endif

// --- Alpha-blended rectangle and bitmap ---------------------------------------------

void BM_RectAlpha_Pevrel(benchmark::State& state)
{
    cOursPeer ours(true);
    for (auto _ : state)
    {
        ours.canvas.fillRect({kRectX, kRectY, kRectW, kRectH}, kRectColour, 0, kRectAlpha);
        benchmark::DoNotOptimize(ours.canvas.getPixels());
    }
    setPeerMegapixels(state, kRectW * kRectH);
}
BENCHMARK(BM_RectAlpha_Pevrel);

void BM_BitmapAlpha_Pevrel(benchmark::State& state)
{
    cOursPeer ours(true);
    sdCanvas source;
    const std::vector<uint32_t> image = sourceImage(kBitmapSide, false);
    source.create(kBitmapSide, kBitmapSide, kBitmapHasAlpha, image.data());
    source.getBitmap()->flags |= kBitmapHasAlpha;
    for (auto _ : state)
    {
        ours.canvas.drawBitmap(source, kBitmapX, kBitmapY, 0, 255, 0x808080);
        benchmark::DoNotOptimize(ours.canvas.getPixels());
    }
    setPeerMegapixels(state, kBitmapSide * kBitmapSide);
}
BENCHMARK(BM_BitmapAlpha_Pevrel);

#if PEVREL_HAVE_CAIRO
// The rectangle filled with the context's source once per iteration.
void fillCairoRect(benchmark::State& ioState, cCairo& ioCairo, int iX, int iY, int iW, int iH)
{
    for (auto _ : ioState)
    {
        cairo_rectangle(ioCairo.cr, iX, iY, iW, iH);
        cairo_fill(ioCairo.cr);
        cairo_surface_flush(ioCairo.surface);
    }
    setPeerMegapixels(ioState, double(iW) * iH);
}

void BM_RectAlpha_Cairo(benchmark::State& state)
{
    cCairo cairo(background(true));
    setCairoColour(cairo.cr, kRectColour, kRectAlpha);
    fillCairoRect(state, cairo, kRectX, kRectY, kRectW, kRectH);
}
BENCHMARK(BM_RectAlpha_Cairo);

void BM_BitmapAlpha_Cairo(benchmark::State& state)
{
    cCairo cairo(background(true));
    cairo_surface_t* source = cairoImage(sourceImage(kBitmapSide, true), kBitmapSide);
    cairo_set_source_surface(cairo.cr, source, kBitmapX, kBitmapY);
    fillCairoRect(state, cairo, kBitmapX, kBitmapY, kBitmapSide, kBitmapSide);
    cairo_surface_destroy(source);
}
BENCHMARK(BM_BitmapAlpha_Cairo);
#endif

} // namespace
