// The PNG decoder on files as libpng writes them: every colour type and bit
// depth the decoder reads, each row filter forced in turn and libpng's own
// adaptive choice, plain and Adam7-interlaced, in many IDAT chunks; the
// bitmap's words and its alpha flag against libpng's own decode of the same
// file (palette and grey expanded, colour keys made alpha, 16-bit samples cut
// to their high byte).
#include "Render/ImageDecode.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if PEVREL_HAVE_LIBPNG
#include "LibpngWrite.h"
#endif

namespace {

#if PEVREL_HAVE_LIBPNG

// One file shape to test. makeRows takes the sample data from it, writeWithLibpng the header,
// palette and key, and the test the pixel count. fName is used for the failure trace alone.
struct sLibpngCase
{
    const char* fName;
    int fColourType;
    int fBitDepth;
    int fWidth;
    int fHeight;
    bool fColourKey; ///< a tRNS colour key (grey, RGB) or palette alphas
    int fOpaque;     ///< alpha samples: 0 noise; 1 all opaque; 2 opaque but the last pixel
};

// A width of 37 leaves the last byte of the sub-byte rows partly filled: at 1 bit a row is 5 bytes
// with 3 bits unused, at 2 bits 10 bytes with 6 unused. The 509 x 131 RGBA case holds 266,716
// bytes of pixels before filtering, the 4001 x 301 grey one 301,301.
const sLibpngCase kLibpngCases[] = {
    {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, 37, 23, false, 0},
    {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, 37, 23, false, 0},
    {"grey 4-bit with a colour key", PNG_COLOR_TYPE_GRAY, 4, 37, 23, true, 0},
    {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, 37, 23, false, 0},
    {"grey 16-bit with a colour key", PNG_COLOR_TYPE_GRAY, 16, 37, 23, true, 0},
    {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, 37, 23, false, 0},
    {"RGB 8-bit with a colour key", PNG_COLOR_TYPE_RGB, 8, 37, 23, true, 0},
    {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, 37, 23, false, 0},
    {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, 37, 23, false, 0},
    {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2, 37, 23, false, 0},
    {"palette 4-bit with alphas", PNG_COLOR_TYPE_PALETTE, 4, 37, 23, true, 0},
    {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8, 37, 23, false, 0},
    {"grey + alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 37, 23, false, 0},
    {"grey + alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 37, 23, false, 0},
    {"RGBA 8-bit", PNG_COLOR_TYPE_RGBA, 8, 37, 23, false, 0},
    {"RGBA 8-bit, one pixel wide", PNG_COLOR_TYPE_RGBA, 8, 1, 9, false, 0},
    {"RGBA 8-bit, opaque", PNG_COLOR_TYPE_RGBA, 8, 37, 23, false, 1},
    {"RGBA 8-bit, opaque but the last pixel", PNG_COLOR_TYPE_RGBA, 8, 37, 23, false, 2},
    {"RGBA 8-bit, wide, in many chunks", PNG_COLOR_TYPE_RGBA, 8, 301, 97, false, 0},
    {"RGBA 8-bit, inflating to more than the decoder's window", PNG_COLOR_TYPE_RGBA, 8, 509, 131, false, 0},
    {"grey 2-bit, inflating to more than the decoder's window", PNG_COLOR_TYPE_GRAY, 2, 4001, 301, false, 0},
    {"RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16, 37, 23, false, 0},
};

struct sFilter
{
    const char* fName;
    // A set of libpng filter bits. A single bit forces that filter on the rows, while
    // PNG_ALL_FILTERS lets libpng pick one for each row.
    int fMask;
};

const sFilter kFilters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                            {"average", PNG_FILTER_AVG}, {"Paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS}};

// Samples per pixel as stored in the file. The default covers grey and palette images, whose
// single sample is a grey level or a palette index.
int channels(int iColourType)
{
    switch (iColourType)
    {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGBA: return 4;
    default: return 1;
    }
}

/// Packed rows of smooth gradients with a little noise in every sample, so
/// every filter has something to predict.
std::vector<std::vector<uint8_t>> makeRows(const sLibpngCase& c)
{
    const int perPixel = channels(c.fColourType);
    // Row length rounded up to whole bytes, as PNG packs rows. 37 pixels of 4-bit grey are 148
    // bits, and (148 + 7) / 8 gives 19 bytes.
    const size_t bytes = (size_t(c.fWidth) * perPixel * c.fBitDepth + 7) / 8;
    const int bytesPerSample = c.fBitDepth == 16 ? 2 : 1;
    std::vector<std::vector<uint8_t>> rows(size_t(c.fHeight), std::vector<uint8_t>(bytes));
    // The seed is fixed, so a case produces the same rows for every filter and interlace setting
    // and a failure can be repeated.
    uint32_t seed = 7;
    for (int y = 0; y < c.fHeight; ++y)
        for (size_t i = 0; i < bytes; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const size_t sample = i / size_t(bytesPerSample);
            // From 8 bits up, x and channel are those of the sample, and both bytes of a 16-bit
            // sample share them. Below 8 bits a byte holds several pixels, so the gradient runs
            // over bytes instead.
            const int x = c.fBitDepth >= 8 ? int(sample / size_t(perPixel)) : int(i);
            const int channel = c.fBitDepth >= 8 ? int(sample % size_t(perPixel)) : 0;
            // The top three bits of the seed add noise of 0 to 7. For x 4, y 2, channel 0 the
            // gradient is (4 * 2 + 2 * 3) >> 1 = 7, so the byte lies in 7..14. Larger sums wrap at
            // 256.
            uint8_t value = uint8_t(((x * (channel + 2) + y * (3 - channel)) >> 1) + (seed >> 29));
            // Alpha is the last sample of a pixel in both colour types that have it. At 16 bits
            // the override below is applied to both bytes, so 0xFF becomes 0xFFFF.
            const bool alpha = c.fBitDepth >= 8 && (c.fColourType & PNG_COLOR_MASK_ALPHA) && channel == perPixel - 1;
            if (alpha && c.fOpaque != 0)
            {
                const bool lastPixel = y == c.fHeight - 1 && x == c.fWidth - 1;
                value = c.fOpaque == 2 && lastPixel ? 0x40 : 0xFF;
            }
            rows[size_t(y)][i] = value;
        }
    return rows;
}

std::string writeWithLibpng(const sLibpngCase& c, bool iInterlaced, int iFilters)
{
    const std::vector<std::vector<uint8_t>> rows = makeRows(c);
    // These point into the rows above, which therefore have to stay alive and unresized until the
    // writer returns.
    std::vector<const uint8_t*> pointers;
    for (const std::vector<uint8_t>& row : rows)
        pointers.push_back(row.data());
    const int entries = 1 << c.fBitDepth;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    // The colour type is part of the loop condition, so the other types leave both tables empty.
    // This matters at 16 bits, where entries is 65536 and no palette exists.
    for (int i = 0; i < entries && c.fColourType == PNG_COLOR_TYPE_PALETTE; ++i)
    {
        // The casts wrap modulo 256, which keeps neighbouring entries far apart: entry 7 has red
        // 259 - 256 = 3, green 178 and blue 38.
        palette.push_back({png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5 + 3)});
        alphas.push_back(png_byte(255 - i * 13));
    }
    // Small IDAT chunks: the image data spans many of them.
    const PevrelTest::sLibpngFormat format{.fWidth = c.fWidth,
                                           .fHeight = c.fHeight,
                                           .fBitDepth = c.fBitDepth,
                                           .fColourType = c.fColourType,
                                           .fInterlaced = iInterlaced,
                                           .fFilters = iFilters,
                                           .fChunkBytes = 512};
    return PevrelTest::writeWithLibpng(format, pointers, [&](png_structp ioWriter, png_infop ioInfo) {
        if (c.fColourType == PNG_COLOR_TYPE_PALETTE)
        {
            png_set_PLTE(ioWriter, ioInfo, palette.data(), entries);
            // Half the entries get an alpha; PNG treats the rest as opaque. With 16 entries, 0 to
            // 7 run from 255 down to 164 and 8 to 15 stay at 255, so both kinds are decoded.
            if (c.fColourKey)
                png_set_tRNS(ioWriter, ioInfo, alphas.data(), entries / 2, nullptr);
        }
        else if (c.fColourKey)
        {
            // A key that some samples of the gradient meet.
            png_color_16 key{};
            // The two bytes of a 16-bit sample share one gradient value and differ by their noise,
            // so 13 followed by 14 can occur. The key 3 fits the 4-bit samples.
            key.gray = png_uint_16(c.fBitDepth == 16 ? 0x0D0E : 3);
            key.red = 9;
            key.green = 13;
            key.blue = 3;
            png_set_tRNS(ioWriter, ioInfo, nullptr, 0, &key);
        }
    });
}

/// libpng's own decode as 0xAARRGGBB words.
std::vector<uint32_t> readWithLibpng(const std::string& iFile)
{
    std::vector<uint32_t> words;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    // A libpng error jumps back to this point. The empty result then fails the caller's check of
    // the word count.
    if (setjmp(png_jmpbuf(reader)))
    {
        png_destroy_read_struct(&reader, &info, nullptr);
        return {};
    }
    PevrelTest::sLibpngSource source{&iFile, 0};
    PevrelTest::readFromMemory(reader, source);
    png_read_info(reader, info);
    const int colourType = png_get_color_type(reader, info);
    const int depth = png_get_bit_depth(reader, info);
    const bool keyed = png_get_valid(reader, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(reader);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(reader);
    // The key or palette alphas become a real alpha channel, so the filler below is skipped for
    // such files. libpng compares a 16-bit key before it strips the low bytes, whatever the order
    // of these calls.
    if (keyed)
        png_set_tRNS_to_alpha(reader);
    if (depth == 16)
        png_set_strip_16(reader);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(reader);
    // Files without any transparency get an opaque fourth byte. With grey and palette expanded
    // above, every file now yields R, G, B, A, which the buffer size below depends on.
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !keyed)
        png_set_filler(reader, 0xFF, PNG_FILLER_AFTER);
    // This has to come before png_read_update_info; png_read_image then runs all the Adam7 passes
    // over the same rows.
    png_set_interlace_handling(reader);
    png_read_update_info(reader, info);
    const png_uint_32 width = png_get_image_width(reader, info);
    const png_uint_32 height = png_get_image_height(reader, info);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    std::vector<png_bytep> rows;
    for (png_uint_32 y = 0; y < height; ++y)
        rows.push_back(rgba.data() + size_t(y) * width * 4);
    png_read_image(reader, rows.data());
    png_destroy_read_struct(&reader, &info, nullptr);
    for (size_t i = 0; i < size_t(width) * height; ++i)
    {
        const uint8_t* px = rgba.data() + i * 4;
        // libpng delivers bytes in R, G, B, A order, so they are reordered here: 10 20 30 FF in
        // hex becomes 0xFF102030.
        words.push_back(uint32_t(px[3]) << 24 | uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]);
    }
    return words;
}

// 22 cases, six filter settings and both interlace modes make 264 files. Each is written by
// libpng, then decoded by libpng and by decodeImage.
TEST(LibpngFiles, EveryFilterColourTypeAndDepthDecodesAsLibpngDecodesIt)
{
    for (const sLibpngCase& c : kLibpngCases)
        for (const sFilter& filter : kFilters)
            for (const bool interlaced : {false, true})
            {
                SCOPED_TRACE(std::string(c.fName) + ", filter " + filter.fName +
                             (interlaced ? ", interlaced" : ", not interlaced"));
                const std::string file = writeWithLibpng(c, interlaced, filter.fMask);
                ASSERT_FALSE(file.empty());
                const std::vector<uint32_t> expected = readWithLibpng(file);
                ASSERT_EQ(expected.size(), size_t(c.fWidth) * c.fHeight);
                sdFileReadMemory memory(static_cast<int32_t>(file.size()), reinterpret_cast<const uint8_t*>(file.data()));
                sdBitmap* bitmap = decodeImage(memory, nullptr);
                ASSERT_NE(bitmap, nullptr);
                // The words are copied out so that the bitmap can be freed before the assertions,
                // which leave the test at the first mismatch. The pixel array is released
                // separately from the bitmap.
                const std::vector<uint32_t> words(bitmap->pixels, bitmap->pixels + expected.size());
                const bool alphaFlag = (bitmap->flags & kBitmapHasAlpha) != 0;
                delete[] bitmap->pixels;
                delete bitmap;
                for (size_t i = 0; i < words.size(); ++i)
                    ASSERT_EQ(words[i], expected[i]) << "pixel " << i % size_t(c.fWidth) << ", " << i / size_t(c.fWidth);
                // The flag has to follow the pixels and not the colour type. An RGBA file with
                // every alpha at 255 must leave it clear, and a single last pixel at 0x40 must set
                // it.
                bool translucent = false;
                for (const uint32_t word : expected)
                    translucent = translucent || (word >> 24) != 255;
                EXPECT_EQ(alphaFlag, translucent);
            }
}

#else

// The same test name is kept without libpng, so a run reports it as skipped instead of silently
// lacking it.
TEST(LibpngFiles, EveryFilterColourTypeAndDepthDecodesAsLibpngDecodesIt)
{
    GTEST_SKIP() << "libpng was not found when this was built";
}

#endif

} // namespace
