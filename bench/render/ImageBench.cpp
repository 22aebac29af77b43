// Megabytes of 0xAARRGGBB / RGBA output per second ("MB/s") of our PNG
// decoder (own inflate) beside juce::PNGImageFormat and, where pkg-config
// finds it, libspng, on the same in-memory files: a 1024 x 1024 photo-like
// RGBA image (Paeth rows), a palette image and an interlaced RGBA image, all
// compressed by the system zlib at level 6, and, where pkg-config finds
// libpng, the photo-like image plain and interlaced as libpng writes it by
// default (rows filtered adaptively, 8 KB IDAT chunks; "file_kB" gives each
// file's size). A 3000 x 1400 screenshot-like RGBA image (flat panels,
// text-like glyphs, thin borders) as libpng writes it in 8 KB IDAT chunks
// is decoded beside libpng and libspng, with the most heap bytes each has
// live at once during one decode ("peak_MB", output included; measured as
// PeakMemory.h says). Also BMP/TGA reading, layout and drawing of 512
// characters, resize 2048^2 -> 100^2 and adjustColours on 4 MP. Not like for like: JUCE converts to its premultiplied ARGB image and
// libspng to RGBA bytes; ours ends in a straight 0xAARRGGBB bitmap. The
// resize figure includes copying the 16 MB source into the canvas each time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "Render/Canvas.h"
#include "Render/Font.h"
#include "Render/ImageDecode.h"
#include "Render/TextLayout.h"

#include "PeakMemory.h"

#include <juce_graphics/juce_graphics.h>

#if PEVREL_HAVE_SPNG
#include <spng.h>
#endif
#if PEVREL_HAVE_LIBPNG
#include "LibpngWrite.h"
#endif

namespace {

constexpr int kImageSide = 1024;

void setMegabytes(benchmark::State& ioState, double iBytesPerIteration)
{
    ioState.counters["MB/s"] = benchmark::Counter(iBytesPerIteration * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void put32(std::string& ioOut, uint32_t iValue)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        ioOut.push_back(char(iValue >> shift));
}

void chunk(std::string& ioOut, const char* iType, const std::string& iData)
{
    put32(ioOut, uint32_t(iData.size()));
    const std::string body = std::string(iType, 4) + iData;
    ioOut += body;
    put32(ioOut, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Rows of samples (bpp bytes per pixel) Paeth-filtered into a scanline block.
void filterRows(std::string& ioOut, const std::vector<std::vector<uint8_t>>& iRows, int iBpp)
{
    std::vector<uint8_t> above(iRows.empty() ? 0 : iRows[0].size(), 0);
    for (const auto& row : iRows)
    {
        ioOut.push_back(4);
        for (size_t i = 0; i < row.size(); ++i)
        {
            const int a = i >= size_t(iBpp) ? row[i - iBpp] : 0, c = i >= size_t(iBpp) ? above[i - iBpp] : 0;
            ioOut.push_back(char(row[i] - paeth(a, above[i], c)));
        }
        above = row;
    }
}

// A PNG of 8-bit samples: RGBA, or a palette of 256 greys.
std::string encodePng(ePngColourType iColourType, bool iInterlaced, const std::vector<uint8_t>& iSamples)
{
    const int bpp = iColourType == kPngColourRgba ? 4 : 1;
    std::string raw;
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const int whole[1][4] = {{0, 0, 1, 1}};
    const auto& list = iInterlaced ? passes : whole;
    for (int p = 0; p < (iInterlaced ? 7 : 1); ++p)
    {
        std::vector<std::vector<uint8_t>> rows;
        for (int y = list[p][1]; y < kImageSide; y += list[p][3])
        {
            std::vector<uint8_t> row;
            for (int x = list[p][0]; x < kImageSide; x += list[p][2])
                row.insert(row.end(), iSamples.begin() + (size_t(y) * kImageSide + x) * bpp,
                           iSamples.begin() + (size_t(y) * kImageSide + x + 1) * bpp);
            rows.push_back(row);
        }
        filterRows(raw, rows, bpp);
    }
    std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, kImageSide);
    put32(header, kImageSide);
    header += std::string{char(8), char(iColourType), 0, 0, char(iInterlaced ? 1 : 0)};
    chunk(png, "IHDR", header);
    if (iColourType == kPngColourPalette)
    {
        std::string palette;
        for (int i = 0; i < 256; ++i)
            palette += std::string(3, char(i));
        chunk(png, "PLTE", palette);
    }
    chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    chunk(png, "IEND", "");
    return png;
}

// Smooth gradients with a little noise: a photograph's statistics, roughly.
std::vector<uint8_t> photoSamples(int iBpp)
{
    std::vector<uint8_t> samples(size_t(kImageSide) * kImageSide * iBpp);
    uint32_t seed = 1;
    for (int y = 0; y < kImageSide; ++y)
        for (int x = 0; x < kImageSide; ++x)
            for (int c = 0; c < iBpp; ++c)
            {
                seed = seed * 1664525u + 1013904223u;
                const int base = c == 3 ? 255 - (x >> 3) : (x * (c + 1) + y * (3 - c)) >> 3;
                samples[(size_t(y) * kImageSide + x) * iBpp + c] = uint8_t(base + (seed >> 29));
            }
    return samples;
}

#if PEVREL_HAVE_LIBPNG
// The same RGBA samples as libpng writes them with its defaults: zlib level
// 6 with libpng's strategy for filtered rows, each row's filter chosen
// adaptively, IDAT chunks of 8 KB.
std::string encodeWithLibpng(bool iInterlaced, const std::vector<uint8_t>& iSamples)
{
    std::vector<const uint8_t*> rows;
    for (int y = 0; y < kImageSide; ++y)
        rows.push_back(iSamples.data() + size_t(y) * kImageSide * 4);
    return PevrelTest::writeWithLibpng(
        {.fWidth = kImageSide, .fHeight = kImageSide, .fColourType = PNG_COLOR_TYPE_RGBA, .fInterlaced = iInterlaced}, rows);
}
constexpr int kPngFiles = 5;
#else
constexpr int kPngFiles = 3;
#endif

const std::string& pngFile(int iWhich)
{
    static const std::string files[kPngFiles] = {
        encodePng(kPngColourRgba, false, photoSamples(4)), encodePng(kPngColourPalette, false, photoSamples(1)),
        encodePng(kPngColourRgba, true, photoSamples(4)),
#if PEVREL_HAVE_LIBPNG
        encodeWithLibpng(false, photoSamples(4)), encodeWithLibpng(true, photoSamples(4)),
#endif
    };
    return files[iWhich];
}

const char* const kNames[5] = {"photo RGBA", "palette", "interlaced RGBA", "photo RGBA by libpng",
                               "interlaced RGBA by libpng"};

void BM_PngDecode_Pevrel(benchmark::State& ioState)
{
    const std::string& file = pngFile(int(ioState.range(0)));
    {
        sdCanvas canvas;
        if (file.empty() || !canvas.loadFromMemory(int32_t(file.size()), reinterpret_cast<const uint8_t*>(file.data())))
        {
            ioState.SkipWithError("the file does not decode");
            return;
        }
    }
    for (auto _ : ioState)
    {
        sdCanvas canvas;
        benchmark::DoNotOptimize(canvas.loadFromMemory(int32_t(file.size()), reinterpret_cast<const uint8_t*>(file.data())));
    }
    ioState.SetLabel(kNames[ioState.range(0)]);
    ioState.counters["file_kB"] = double(file.size()) / 1000.0;
    setMegabytes(ioState, double(kImageSide) * kImageSide * 4);
}
BENCHMARK(BM_PngDecode_Pevrel)->DenseRange(0, kPngFiles - 1)->Unit(benchmark::kMillisecond);

void BM_PngDecode_Juce(benchmark::State& ioState)
{
    const std::string& file = pngFile(int(ioState.range(0)));
    juce::PNGImageFormat format;
    for (auto _ : ioState)
    {
        juce::MemoryInputStream stream(file.data(), file.size(), false);
        benchmark::DoNotOptimize(format.decodeImage(stream));
    }
    ioState.SetLabel(kNames[ioState.range(0)]);
    setMegabytes(ioState, double(kImageSide) * kImageSide * 4);
}
BENCHMARK(BM_PngDecode_Juce)->DenseRange(0, kPngFiles - 1)->Unit(benchmark::kMillisecond);

#if PEVREL_HAVE_SPNG
void BM_PngDecode_Spng(benchmark::State& ioState)
{
    const std::string& file = pngFile(int(ioState.range(0)));
    std::vector<uint8_t> out(size_t(kImageSide) * kImageSide * 4);
    for (auto _ : ioState)
    {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.data(), file.size());
        size_t size = 0;
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
        out.resize(size);
        spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0);
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    ioState.SetLabel(kNames[ioState.range(0)]);
    setMegabytes(ioState, double(kImageSide) * kImageSide * 4);
}
BENCHMARK(BM_PngDecode_Spng)->DenseRange(0, kPngFiles - 1)->Unit(benchmark::kMillisecond);
#endif

#if PEVREL_HAVE_LIBPNG
constexpr int kShotWidth = 3000;
constexpr int kShotHeight = 1400;

// A screenshot's statistics, roughly: a dark title bar, a side bar and a
// light content area with white cards in one-pixel borders, each carrying
// lines of text-like glyphs (8 x 12 cells, ink and anti-aliased edge pixels
// by a hash) and a photo-like thumbnail, so long runs of one colour broken
// by small detail.
std::vector<uint8_t> screenshotSamples()
{
    std::vector<uint32_t> rgb(size_t(kShotWidth) * kShotHeight, 0xF2F2F2u);
    auto fill = [&](int iX0, int iY0, int iX1, int iY1, uint32_t iColour) {
        for (int y = std::max(iY0, 0); y < std::min(iY1, kShotHeight); ++y)
        {
            const auto row = rgb.begin() + y * kShotWidth;
            std::fill(row + std::max(iX0, 0), row + std::min(iX1, kShotWidth), iColour);
        }
    };
    uint32_t seed = 5;
    auto random = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    // Lines of words from (iX0, iY0) to iX1, iLines of them iPitch apart.
    auto text = [&](int iX0, int iY0, int iX1, int iLines, int iPitch, uint32_t iInk, uint32_t iEdge) {
        for (int line = 0; line < iLines; ++line)
        {
            int x = iX0;
            const int y0 = iY0 + line * iPitch;
            const int end = iX1 - int(random() % 200);
            while (x + 80 < end)
            {
                const int glyphs = 2 + int(random() % 9);
                for (int g = 0; g < glyphs; ++g, x += 8)
                {
                    const uint32_t glyph = random() % 4096;
                    for (int gy = 1; gy < 11; ++gy)
                        for (int gx = 1; gx < 7; ++gx)
                        {
                            const uint32_t h = (glyph * 2654435761u) ^ uint32_t(gx * 97 + gy * 13) * 40503u;
                            const uint32_t level = (h >> 13) % 8;
                            if (level < 2)
                                rgb[size_t(y0 + gy) * kShotWidth + size_t(x + gx)] = level == 0 ? iInk : iEdge;
                        }
                }
                x += 8;
            }
        }
    };
    fill(0, 0, kShotWidth, 40, 0x2B2B2Bu);
    text(16, 14, 900, 1, 0, 0xF0F0F0u, 0x8A8A8Au);
    fill(0, 40, 380, kShotHeight, 0xE4E6EAu);
    fill(379, 40, 380, kShotHeight, 0xC8C8C8u);
    text(24, 64, 360, 46, 28, 0x202020u, 0x909090u);
    for (int cy = 72; cy + 200 < kShotHeight; cy += 232)
        for (int cx = 420; cx + 620 < kShotWidth; cx += 648)
        {
            fill(cx, cy, cx + 620, cy + 200, 0xC8C8C8u);
            fill(cx + 1, cy + 1, cx + 619, cy + 199, 0xFFFFFFu);
            fill(cx + 1, cy + 1, cx + 619, cy + 34, 0xF6F8FAu);
            text(cx + 16, cy + 12, cx + 600, 1, 0, 0x1A1A1Au, 0x8C8C8Cu);
            text(cx + 16, cy + 48, cx + 420, 6, 22, 0x404040u, 0xA0A0A0u);
            for (int y = cy + 48; y < cy + 184; ++y)
                for (int x = cx + 440; x < cx + 604; ++x)
                {
                    const uint32_t noise = random() % 12;
                    rgb[size_t(y) * kShotWidth + size_t(x)] = uint32_t((x - cx) / 2 + noise) << 16 |
                                                              uint32_t((y - cy) + noise) << 8 | uint32_t(90 + noise);
                }
        }
    std::vector<uint8_t> samples(rgb.size() * 4);
    for (size_t i = 0; i < rgb.size(); ++i)
    {
        samples[i * 4] = uint8_t(rgb[i] >> 16);
        samples[i * 4 + 1] = uint8_t(rgb[i] >> 8);
        samples[i * 4 + 2] = uint8_t(rgb[i]);
        samples[i * 4 + 3] = 255;
    }
    return samples;
}

// As libpng writes it by default, in IDAT chunks of 8 KB.
const std::string& screenshotFile()
{
    static const std::string file = [] {
        const std::vector<uint8_t> samples = screenshotSamples();
        std::vector<const uint8_t*> rows;
        for (int y = 0; y < kShotHeight; ++y)
            rows.push_back(samples.data() + size_t(y) * kShotWidth * 4);
        return PevrelTest::writeWithLibpng({.fWidth = kShotWidth,
                                            .fHeight = kShotHeight,
                                            .fColourType = PNG_COLOR_TYPE_RGBA,
                                            .fChunkBytes = 8192},
                                           rows);
    }();
    return file;
}

// One decode with its heap bytes counted, then the timed ones.
void runScreenshot(benchmark::State& ioState, bool (*iDecode)())
{
    size_t peak = 0;
    {
        PevrelBench::cPeakMemory memory;
        if (!iDecode())
        {
            ioState.SkipWithError("the file does not decode");
            return;
        }
        peak = memory.peak();
    }
    for (auto _ : ioState)
        iDecode();
    ioState.counters["file_kB"] = double(screenshotFile().size()) / 1000.0;
    ioState.counters["peak_MB"] = double(peak) * 1e-6;
    setMegabytes(ioState, double(kShotWidth) * kShotHeight * 4);
}

bool decodeScreenshotPevrel()
{
    const std::string& file = screenshotFile();
    sdFileReadMemory memory(int32_t(file.size()), reinterpret_cast<const uint8_t*>(file.data()));
    sdBitmap* bitmap = decodeImage(memory, nullptr);
    if (bitmap == nullptr)
        return false;
    benchmark::DoNotOptimize(bitmap->pixels);
    delete[] bitmap->pixels;
    delete bitmap;
    return true;
}

void BM_PngScreenshot_Pevrel(benchmark::State& ioState) { runScreenshot(ioState, decodeScreenshotPevrel); }
BENCHMARK(BM_PngScreenshot_Pevrel)->Unit(benchmark::kMillisecond);

// libpng's decode of the 8-bit RGBA file into rows of a new image, its
// memory through the counting functions.
bool decodeScreenshotLibpng()
{
    const std::string& file = screenshotFile();
    png_structp reader = png_create_read_struct_2(
        PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr, nullptr,
        [](png_structp, png_alloc_size_t iSize) -> png_voidp { return PevrelBench::countedMalloc(iSize); },
        [](png_structp, png_voidp iBlock) { PevrelBench::countedFree(iBlock); });
    png_infop info = png_create_info_struct(reader);
    std::unique_ptr<uint8_t[]> image;
    if (setjmp(png_jmpbuf(reader)))
    {
        png_destroy_read_struct(&reader, &info, nullptr);
        return false;
    }
    PevrelTest::sLibpngSource source{&file, 0};
    PevrelTest::readFromMemory(reader, source);
    png_read_info(reader, info);
    const size_t stride = png_get_rowbytes(reader, info);
    const png_uint_32 height = png_get_image_height(reader, info);
    image.reset(new uint8_t[stride * height]);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.get() + size_t(y) * stride;
    png_read_image(reader, rows.data());
    png_read_end(reader, nullptr);
    png_destroy_read_struct(&reader, &info, nullptr);
    benchmark::DoNotOptimize(image.get());
    return true;
}

void BM_PngScreenshot_Libpng(benchmark::State& ioState) { runScreenshot(ioState, decodeScreenshotLibpng); }
BENCHMARK(BM_PngScreenshot_Libpng)->Unit(benchmark::kMillisecond);

#if PEVREL_HAVE_SPNG
// libspng's decode to RGBA bytes into a new image, its own buffers through
// the counting functions.
bool decodeScreenshotSpng()
{
    const std::string& file = screenshotFile();
    spng_alloc functions{.malloc_fn = PevrelBench::countedMalloc,
                         .realloc_fn = PevrelBench::countedRealloc,
                         .calloc_fn = PevrelBench::countedCalloc,
                         .free_fn = PevrelBench::countedFree};
    spng_ctx* ctx = spng_ctx_new2(&functions, 0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    size_t size = 0;
    bool done = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
    done = done && spng_decode_image(ctx, image.get(), size, SPNG_FMT_RGBA8, 0) == 0;
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(image.get());
    return done;
}

void BM_PngScreenshot_Spng(benchmark::State& ioState) { runScreenshot(ioState, decodeScreenshotSpng); }
BENCHMARK(BM_PngScreenshot_Spng)->Unit(benchmark::kMillisecond);
#endif
#endif

// A 1024 x 1024 BMP (24 bits, bottom-up) or TGA (32 bits, top-down).
std::string rawFile(bool iBmp)
{
    const int bits = iBmp ? 24 : 32;
    std::string file(iBmp ? 54 : 18, '\0');
    auto put16 = [&](size_t at, int v) { file[at] = char(v); file[at + 1] = char(v >> 8); };
    if (iBmp)
    {
        file[0] = 'B';
        file[1] = 'M';
        file[10] = 54; // where the pixels start
        file[14] = 40; // the info header's size
    }
    else
        file[2] = 2;
    put16(iBmp ? 18 : 12, kImageSide);
    put16(iBmp ? 22 : 14, kImageSide);
    file[iBmp ? 28 : 16] = char(bits);
    if (!iBmp)
        file[17] = 0x28;
    const std::vector<uint8_t> samples = photoSamples(bits / 8);
    file.append(reinterpret_cast<const char*>(samples.data()), samples.size());
    return file;
}

void BM_RawDecode_Pevrel(benchmark::State& ioState)
{
    const std::string file = rawFile(ioState.range(0) == 0);
    for (auto _ : ioState)
    {
        sdCanvas canvas;
        benchmark::DoNotOptimize(canvas.loadFromMemory(int32_t(file.size()), reinterpret_cast<const uint8_t*>(file.data())));
    }
    ioState.SetLabel(ioState.range(0) == 0 ? "BMP 24" : "TGA 32");
    setMegabytes(ioState, double(kImageSide) * kImageSide * 4);
}
BENCHMARK(BM_RawDecode_Pevrel)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_Text512_Pevrel(benchmark::State& ioState)
{
    std::unique_ptr<sdFont> font;
    createBuiltInFont(font);
    std::string text;
    while (text.size() < 512)
        text += "Hello, w\xF6rld ";
    text.resize(512);
    sdCanvas canvas;
    canvas.create(400, 300);
    for (auto _ : ioState)
        canvas.drawTextInRect(text.c_str(), font, 0, 0, {0, 0, 400, 300}, 0xFFFFFF, kTextWrap | kTextCentre, 0, 5, 255);
    ioState.counters["chars/s"] = benchmark::Counter(512, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Text512_Pevrel);

void BM_Resize2048To100_Pevrel(benchmark::State& ioState)
{
    sdCanvas source;
    source.create(2048, 2048);
    for (int i = 0; i < 2048 * 2048; ++i)
        source.getPixels()[i] = uint32_t(i) * 2654435761u;
    sdCanvas canvas;
    for (auto _ : ioState)
    {
        canvas.copyFrom(source);
        canvas.resize(100, 100, ioState.range(0) != 0);
    }
    ioState.SetLabel(ioState.range(0) ? "smooth" : "nearest");
}
BENCHMARK(BM_Resize2048To100_Pevrel)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_AdjustColours4MP_Pevrel(benchmark::State& ioState)
{
    sdCanvas canvas;
    canvas.create(2048, 2048);
    for (int i = 0; i < 2048 * 2048; ++i)
        canvas.getPixels()[i] = uint32_t(i) * 2654435761u;
    for (auto _ : ioState)
        canvas.adjustColours(-0.3f, 1.1f, 0.02f, 1.0f, 0.9f, 1.2f, 0.0f, 0.01f, 0.0f);
    ioState.counters["MP/s"] = benchmark::Counter(4.194304, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AdjustColours4MP_Pevrel)->Unit(benchmark::kMillisecond);

} // namespace
