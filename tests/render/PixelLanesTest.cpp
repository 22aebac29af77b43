// The lane kernels at every level this machine runs, word for word against
// the scalar reference level (itself checked against the written-out
// formulas): run lengths around the register widths, every start offset
// within a register, every factor boundary of the 16-bit lanes, the byte
// path of full coverage at alpha 255 over every byte pair, overlapping
// source and destination rows, and bilinear steps up and down with the
// right-hand clamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Render/PixelLanes.h"

namespace {

// Rounds towards minus infinity for a positive iB, where C++ division rounds towards zero. For -1
// and 256 it gives -((1 + 255) / 256) = -1, while plain division gives 0.
int64_t floorDiv(int64_t iA, int64_t iB) { return iA >= 0 ? iA / iB : -((-iA + iB - 1) / iB); }

// A repeatable hash of index and seed; the unsigned arithmetic wraps by design. Different seeds
// give different rows, so a test can tell source words from destination words.
uint32_t hashWord(uint32_t iIndex, uint32_t iSeed) { return (iIndex + iSeed) * 2654435761u ^ (iIndex * 40503u + iSeed); }

// Pixels whose bytes run through the whole range, every byte differently.
std::vector<uint32_t> busyRow(size_t iCount, uint32_t iSeed)
{
    std::vector<uint32_t> row(iCount);
    for (size_t i = 0; i < iCount; ++i)
        row[i] = hashWord(uint32_t(i), iSeed);
    return row;
}

// Every level the machine runs, the scalar one first.
std::vector<ePixelLanes> levels()
{
    std::vector<ePixelLanes> out{kPixelLanesScalar};
    // A level counts as runnable when asking for it gives the same level back. On a machine
    // without AVX2 the list is shorter, and the tests still compare the levels that remain.
    for (ePixelLanes level : {kPixelLanesSse2, kPixelLanesAvx2})
        if (availablePixelLanes(level) == level)
            out.push_back(level);
    return out;
}

// Run lengths around one and two registers of four and eight pixels.
constexpr int32_t kCounts[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 250};
constexpr int32_t kOffsets = 8; // start pixels 0..7 within a block

TEST(PixelLanes, TheWidestLevelIsUsedWhereTheProcessorHasIt)
{
    EXPECT_EQ(availablePixelLanes(kPixelLanesScalar), kPixelLanesScalar);
#if defined(__SSE2__)
    // The comparison relies on the levels being ordered by width, so AVX2 also satisfies it.
    EXPECT_GE(availablePixelLanes(), kPixelLanesSse2);
#endif
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
    {
        EXPECT_EQ(availablePixelLanes(), kPixelLanesAvx2);
    }
#endif
    // The addresses are compared, so the active kernels must be the very table of the widest level
    // and not an equal copy.
    EXPECT_EQ(&activePixelKernels(), &pixelKernels(availablePixelLanes()));
}

TEST(PixelLanes, TheScalarFormulasAreTheWrittenOutFloorDivisions)
{
    // Every byte pair at factors on both sides of the lanes' 32768 split.
    for (const uint32_t factor : {0u, 1u, 255u, 32767u, 32768u, 65025u, 65280u})
        for (uint32_t b = 0; b < 256; ++b)
            for (uint32_t c = 0; c < 256; ++c)
            {
                // Multiplying by 0x01010101 puts the byte into all four channels, so one
                // comparison checks each of them and shows any carry between neighbours.
                const uint32_t pixel = b * 0x01010101u, colour = c * 0x01010101u;
                // The difference is taken in 64 bits because it can be negative, and rounding down
                // then matters. For b 1, c 0 and factor 1 the quotient is floor(-1 / 65536) = -1,
                // so the result is 0 and not 1.
                const auto expected = uint32_t(int64_t(b) + floorDiv((int64_t(c) - b) * factor, 65536));
                ASSERT_EQ(coverBlendPixel(pixel, colour, factor), expected * 0x01010101u)
                    << "b " << b << " c " << c << " f " << factor;
                for (const uint32_t k : {0u, 1u, 128u, 255u, 256u})
                {
                    // Weights run from 0 to 256 inclusive. At 256 the division is exact and the
                    // result is c itself; at 0 it is b.
                    const auto lerp = uint32_t(int64_t(b) + floorDiv((int64_t(c) - b) * k, 256));
                    // The factor 0x010101 leaves the top byte zero: lerpRgb blends three channels
                    // and drops the fourth, unlike coverBlendPixel above.
                    ASSERT_EQ(lerpRgb(pixel, colour, k), lerp * 0x010101u) << "b " << b << " c " << c << " k " << k;
                }
            }
}

struct sCoverCase
{
    uint32_t colour;
    // A weight in 65536ths. The cases go up to 255 * 256 = 65280, so even the largest falls short
    // of replacing the pixel outright.
    uint32_t factor;
};

TEST(PixelLanes, CoverageBlendGivesTheScalarWordsAtEveryLevel)
{
    // 32767, 32768 and 32769 sit around the point where a factor no longer fits a signed 16-bit
    // lane. The other factors cover both halves, with colours whose channels differ.
    const sCoverCase kCases[] = {
        {0xFF80C0FF, 0},          {0xFF80C0FF, 1},          {0x00000000, 255},        {0xFFFFFFFF, 32767},
        {0x12345678, 32768},      {0xFF80C0FF, 32769},      {0xFF80C0FF, 255 * 255},  {0x80FF0040, 128 * 200},
        {0xFFFFFFFF, 255 * 256},  {0x00000000, 255 * 256},  {0xA0102030, 12345},      {0x7F7F7F7F, 50000},
    };
    const sPixelKernels& reference = pixelKernels(kPixelLanesScalar);
    for (const sCoverCase& c : kCases)
        for (const int32_t count : kCounts)
            for (int32_t offset = 0; offset < kOffsets; ++offset)
            {
                SCOPED_TRACE(testing::Message() << "colour " << std::hex << c.colour << std::dec << " factor "
                                                << c.factor << " count " << count << " offset " << offset);
                // The row reaches at least 9 words past the run, even at offset 7, so a kernel
                // that stores a whole register too far changes a word that is compared.
                const std::vector<uint32_t> start = busyRow(size_t(count + kOffsets + 8), c.factor + uint32_t(count));
                std::vector<uint32_t> expected = start;
                reference.coverBlend(expected.data() + offset, count, c.colour, c.factor);
                for (size_t i = 0; i < start.size(); ++i)
                {
                    const bool inside = int32_t(i) >= offset && int32_t(i) < offset + count;
                    // The scalar kernel is checked first, inside the run against the single-pixel
                    // formula and outside it for untouched words. After that its row can serve as
                    // the expected result for the other levels.
                    ASSERT_EQ(expected[i], inside ? coverBlendPixel(start[i], c.colour, c.factor) : start[i]);
                }
                for (const ePixelLanes level : levels())
                {
                    std::vector<uint32_t> row = start;
                    pixelKernels(level).coverBlend(row.data() + offset, count, c.colour, c.factor);
                    ASSERT_EQ(row, expected) << "level " << level;
                }
            }
}

TEST(PixelLanes, FullCoverageAtAlpha255MovesEachByteByAStepOfItsDistanceToTheColour)
{
    // At factor 255 x 255 the blend is not a store: the result is c - 2,
    // c - 1, c or c + 1 as b - c lies in -255..-129, -128..-1, 0..128 or
    // 129..255, for every byte pair.
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t c = 0; c < 256; ++c)
        {
            const int32_t e = int32_t(b) - int32_t(c);
            // For b 0 and c 255, e is -255 and the step -2: the blend gives floor(255 * 65025 /
            // 65536) = 253. The sum stays within a byte, since a step of -2 needs c of at least
            // 129 and a step of 1 needs c of at most 126.
            const int32_t step = e <= -129 ? -2 : e <= -1 ? -1 : e <= 128 ? 0 : 1;
            ASSERT_EQ(coverBlendPixel(b * 0x01010101u, c * 0x01010101u, 255 * 255), uint32_t(int32_t(c) + step) * 0x01010101u)
                << "b " << b << " c " << c;
        }
    // The lanes' byte path for that factor, every byte pair in every
    // channel: colours with all bytes at 128 or above, and colours mixing
    // bytes below and above 128, at every start offset within a register.
    std::vector<uint32_t> colours;
    for (uint32_t c = 0; c < 256; ++c)
    {
        colours.push_back(c * 0x01010101u);
        // The four bytes move differently as c runs, so high and low ones meet in one colour. For
        // c 0 they are 00, FF, 80 and 03 from the lowest channel up, which makes 0x0380FF00.
        colours.push_back(c | (255 - c) << 8 | (c ^ 0x80) << 16 | ((c * 7 + 3) & 0xFF) << 24);
    }
    std::vector<uint32_t> start(256 + kOffsets + 8);
    // Words 0 to 255 hold their index in every channel, so the run at offset 0 meets each byte
    // value once per channel. Words from 256 on have 0x5A XORed into the lowest byte, which sets
    // them apart from the first ones.
    for (size_t i = 0; i < start.size(); ++i)
        start[i] = uint32_t(i & 0xFF) * 0x01010101u ^ uint32_t(i >> 8) * 0x5A;
    for (const uint32_t colour : colours)
        for (int32_t offset = 0; offset < kOffsets; ++offset)
        {
            SCOPED_TRACE(testing::Message() << "colour " << std::hex << colour << std::dec << " offset " << offset);
            std::vector<uint32_t> expected = start;
            // The expected words come from the single-pixel formula, not from the scalar kernel,
            // so the scalar level is itself under test in the loop below.
            for (int32_t i = offset; i < offset + 256; ++i)
                expected[size_t(i)] = coverBlendPixel(start[size_t(i)], colour, 255 * 255);
            for (const ePixelLanes level : levels())
            {
                std::vector<uint32_t> row = start;
                pixelKernels(level).coverBlend(row.data() + offset, 256, colour, 255 * 255);
                ASSERT_EQ(row, expected) << "level " << level;
            }
        }
}

TEST(PixelLanes, ColourLerpGivesTheScalarWordsForEveryWeight)
{
    const sPixelKernels& reference = pixelKernels(kPixelLanesScalar);
    for (const uint32_t colour : {0x00000000u, 0xFFFFFFFFu, 0x80C08040u, 0x01FF7F80u})
        for (uint32_t k = 0; k <= 256; ++k)
            for (const int32_t count : {1, 4, 7, 8, 9, 17, 40})
            {
                // The offset follows the weight instead of having its own loop. Over the 257
                // weights each of the eight offsets still comes up at least 32 times with every
                // count.
                const int32_t offset = int32_t(k % kOffsets);
                SCOPED_TRACE(testing::Message() << "colour " << std::hex << colour << std::dec << " k " << k
                                                << " count " << count << " offset " << offset);
                const std::vector<uint32_t> start = busyRow(size_t(count + kOffsets), k * 31 + uint32_t(count));
                std::vector<uint32_t> expected = start;
                reference.lerpColour(expected.data() + offset, count, colour, k);
                // Only the run is checked against the formula here. The words around it are
                // covered by the comparison of whole rows below.
                for (int32_t i = 0; i < count; ++i)
                    ASSERT_EQ(expected[size_t(offset + i)], lerpRgb(start[size_t(offset + i)], colour, k));
                for (const ePixelLanes level : levels())
                {
                    std::vector<uint32_t> row = start;
                    pixelKernels(level).lerpColour(row.data() + offset, count, colour, k);
                    ASSERT_EQ(row, expected) << "level " << level;
                }
            }
}

TEST(PixelLanes, SourceLerpGivesTheScalarWordsForEveryOpacityAndOverlap)
{
    const sPixelKernels& reference = pixelKernels(kPixelLanesScalar);
    // Separate rows: every opacity over run lengths and offsets.
    for (uint32_t opacity = 0; opacity <= 256; ++opacity)
        for (const int32_t count : kCounts)
        {
            const int32_t offset = int32_t(opacity % kOffsets);
            SCOPED_TRACE(testing::Message() << "opacity " << opacity << " count " << count << " offset " << offset);
            const std::vector<uint32_t> source = busyRow(size_t(count + kOffsets), opacity);
            const std::vector<uint32_t> start = busyRow(size_t(count + kOffsets), opacity + 7777);
            std::vector<uint32_t> expected = start;
            // The source starts one pixel into its row while the destination offset varies, so the
            // two are mostly aligned differently within a register.
            reference.lerpSource(expected.data() + offset, source.data() + 1, count, opacity);
            for (int32_t i = 0; i < count; ++i)
            {
                const uint32_t s = source[size_t(1 + i)];
                // Each source pixel has its own weight, opacity times its alpha, shifted down by
                // 8. Opacity 256 with alpha 255 gives 255, not 256, so even an opaque source keeps
                // a trace of the destination. Opacity 128 with alpha 255 gives 127.
                ASSERT_EQ(expected[size_t(offset + i)], lerpRgb(start[size_t(offset + i)], s, (opacity * (s >> 24)) >> 8));
            }
            for (const ePixelLanes level : levels())
            {
                std::vector<uint32_t> row = start;
                pixelKernels(level).lerpSource(row.data() + offset, source.data() + 1, count, opacity);
                ASSERT_EQ(row, expected) << "level " << level;
            }
        }
    // One row as both: the source some pixels ahead of or behind the
    // destination gives the result of the pass pixel by pixel.
    for (const uint32_t opacity : {256u, 200u})
        for (int32_t shift = -10; shift <= 10; ++shift)
            for (const int32_t count : {5, 8, 16, 33})
            {
                SCOPED_TRACE(testing::Message() << "opacity " << opacity << " shift " << shift << " count " << count);
                const std::vector<uint32_t> start = busyRow(size_t(count + 24), uint32_t(shift + 100));
                // With the destination at 12, shifts of -10 to 10 put the source start between 2
                // and 22. The furthest read is word 22 + count - 1, still inside the row of count
                // + 24.
                const int32_t dst = 12, src = 12 + shift;
                std::vector<uint32_t> expected = start;
                // At shift -1 each pixel reads the word written just before it. A kernel that
                // loads several pixels before storing any would read old words there, so its
                // result has to match this one-by-one order.
                reference.lerpSource(expected.data() + dst, expected.data() + src, count, opacity);
                for (const ePixelLanes level : levels())
                {
                    std::vector<uint32_t> row = start;
                    pixelKernels(level).lerpSource(row.data() + dst, row.data() + src, count, opacity);
                    ASSERT_EQ(row, expected) << "level " << level;
                }
            }
}

// One run along a pair of 64-pixel rows. x and step are positions in 65536ths of a pixel: the
// upper bits choose the column and the low 16 are the horizontal weight.
struct sBilinearCase
{
    const char* name;
    int64_t x;          ///< 16.16 start
    int64_t step;       ///< 16.16
    // The vertical weight between the two rows. Its low 16 bits are what counts, so 0x3FFFF acts
    // as 0xFFFF.
    int32_t fy;
    int32_t lastColumn; ///< of the 64-pixel rows
    int32_t count;
};

TEST(PixelLanes, BilinearGivesTheScalarWordsForEveryStepAndClamp)
{
    // Each position read must stay below column 64. lastColumn does not ensure this, as it limits
    // the right-hand neighbour alone: the near clamp case ends at 50.25, where column 50 is
    // blended with column 40.
    const sBilinearCase kCases[] = {
        {"downscale 1024 to 333", 0, (int64_t(1024) << 16) / 333, 0x8000, 63, 20},
        {"downscale from a fraction", 0x1FFFF, 196608 + 12345, 65535, 63, 19},
        {"upscale to the clamp", 0, (int64_t(64) << 16) / 250, 1, 63, 250},
        {"upscale past a near clamp", 0x8000, 0x4000, 32768, 40, 200},
        {"one to one", 5 << 16, 1 << 16, 32767, 63, 50},
        {"half pixel steps", 0x7FFF, 0x8001, 0, 63, 100},
        {"no step", 17 << 16 | 0x9000, 0, 0x12345, 63, 33},
        {"no step on the last column", 63 << 16 | 0x9000, 0, 5000, 63, 9},
        {"fraction bits above 16 ignored", 0x10000, 0x18000, 0x3FFFF, 63, 30},
        {"first pixel at the clamp", 62 << 16 | 0xFFFF, 0x100, 100, 63, 17},
        {"narrow source", 0, 0x3000, 40000, 1, 31},
        {"a step beyond 32 bits for one pixel", 3 << 16, int64_t(1) << 61, 700, 63, 1},
    };
    // Both sampled rows share one vector: the upper one is words 0 to 63, the lower one starts at
    // word 64.
    const std::vector<uint32_t> rows = busyRow(64 * 2, 99);
    const sPixelKernels& reference = pixelKernels(kPixelLanesScalar);
    for (const sBilinearCase& c : kCases)
        for (int32_t offset = 0; offset < kOffsets; ++offset)
        {
            SCOPED_TRACE(testing::Message() << c.name << " offset " << offset);
            // The filler marks words that no kernel may touch. The output of every level starts
            // with the same filler, so comparing whole vectors also covers the words before and
            // after the run.
            std::vector<uint32_t> expected(size_t(c.count + kOffsets), 0xDEADBEEF);
            reference.bilinear(expected.data() + offset, rows.data(), rows.data() + 64, c.count, c.x, c.step, c.fy,
                               c.lastColumn);
            // The position is kept in 64 bits because it is advanced once more after the last
            // pixel. In the case with a step of 2^61 that sum still fits, and the huge position is
            // not used for a read.
            int64_t x = c.x;
            for (int32_t i = 0; i < c.count; ++i, x += c.step)
            {
                // At the last column the neighbour is the column itself or, for a position beyond
                // it, the last column again. The same pair of columns is used in both rows.
                const int64_t col = x >> 16, next = std::min<int64_t>(col + 1, c.lastColumn);
                ASSERT_EQ(expected[size_t(offset + i)],
                          bilinearPixel(rows[size_t(col)], rows[size_t(next)], rows[size_t(64 + col)],
                                        rows[size_t(64 + next)], int32_t(x & 0xFFFF), c.fy & 0xFFFF));
            }
            for (const ePixelLanes level : levels())
            {
                std::vector<uint32_t> out(expected.size(), 0xDEADBEEF);
                pixelKernels(level).bilinear(out.data() + offset, rows.data(), rows.data() + 64, c.count, c.x, c.step,
                                             c.fy, c.lastColumn);
                ASSERT_EQ(out, expected) << "level " << level;
            }
        }
}

TEST(PixelLanes, BilinearIntoItsOwnRowGivesThePassPixelByPixel)
{
    // The destination inside the sampled row, ahead of and behind the reads.
    const sPixelKernels& reference = pixelKernels(kPixelLanesScalar);
    // Each run writes 24 words, so even from 40 it ends at word 63 and leaves the lower sampled
    // row alone. At step 0x8000 and destination 0, pixel i reads near column i / 2, which earlier
    // pixels have already overwritten.
    for (const int32_t dst : {0, 3, 20, 40})
        for (const int64_t step : {int64_t(0x8000), int64_t(0x10000), int64_t(0x1C000)})
        {
            SCOPED_TRACE(testing::Message() << "destination " << dst << " step " << step);
            const std::vector<uint32_t> start = busyRow(128, uint32_t(dst));
            std::vector<uint32_t> expected = start;
            // The scalar kernel defines the right answer here, because its later reads depend on
            // its own earlier writes. The wider levels have to reproduce that order.
            reference.bilinear(expected.data() + dst, expected.data(), expected.data() + 64, 24, 0x4000, step, 0x9000,
                               63);
            for (const ePixelLanes level : levels())
            {
                std::vector<uint32_t> row = start;
                pixelKernels(level).bilinear(row.data() + dst, row.data(), row.data() + 64, 24, 0x4000, step, 0x9000, 63);
                ASSERT_EQ(row, expected) << "level " << level;
            }
        }
}

} // namespace
