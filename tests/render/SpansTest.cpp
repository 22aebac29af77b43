// Every span against a per-pixel reference written out here, exhaustive over
// destination and source channel values, so a vectorised or packed path that
// rounds differently shows up; then the selection functions and row drivers.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Render/Spans.h"

namespace {

// Checks the span functions, the functions that select them and the row drivers that call them,
// against plain integer arithmetic done one channel at a time. The helpers build up from floor
// division to lerp and screen, and then to blendRef and fillRef, which give a whole expected
// pixel. The span tests share one constant pair of rows and copy the destination first, because
// spans write in place. An sdBitmap is both the drawing target and the holder of the colour and
// opacity registers: selection writes those registers and spans read them. The row driver tests
// use small bitmaps whose results can be worked out by hand.
int spanFloorDiv(int iA, int iB) { return iA >= 0 ? iA / iB : -((-iA + iB - 1) / iB); }
// The division must floor, because the difference is negative whenever the source is darker. From
// 255 toward 0 at weight 255, -65025 / 256 floors to -255 and gives 0, while truncation would
// leave 1. The other way, 0 toward 255 gives 254, so weight 255 does not quite reach a brighter
// source.
int lerpRef(int iD, int iS, int iK) { return iD + spanFloorDiv((iS - iD) * iK, 256); }
int satRef(int iV) { return iV > 255 ? 255 : iV; }
// The channel order matters beyond unpacking: screenRef and blendRef round some channels
// differently according to this index.
int ch(uint32_t iP, int iIndex) { return static_cast<int>((iP >> (16 - 8 * iIndex)) & 0xFF); } // 0 r, 1 g, 2 b
int alphaOf(uint32_t iP) { return static_cast<int>(iP >> 24); }
uint32_t make(int iA, int iR, int iG, int iB)
{
    // Nothing masks the arguments, so each must be 0 to 255 or it spills into the channel above.
    // The casts come before the shifts because an int alpha of 128 or more would otherwise be
    // shifted into the sign bit.
    return uint32_t(iA) << 24 | uint32_t(iR) << 16 | uint32_t(iG) << 8 | uint32_t(iB);
}

int screenRef(int iChannel, int iD, int iS, int iE)
{
    // The channels differ in rounding. With iD 0, iS 255 and iE 255, red takes 511 / 256 = 1, then
    // 1 * 255 / 256 = 0, giving 255.
    if (iChannel == 0)
        return 255 - ((65536 - iS * iE) / 256) * (255 - iD) / 256;
    // The added 255 rounds the first division up: for the same input 766 / 256 = 2, then 2 * 255 /
    // 256 = 1, giving 254.
    if (iChannel == 1)
        return 255 - ((65791 - iS * iE) / 256) * (255 - iD) / 256;
    // Blue divides once at the end and so keeps the bits green drops: 766 * 255 / 65536 = 2,
    // giving 253. With iE 0 all three channels return iD unchanged.
    return 255 - (65791 - iS * iE) * (255 - iD) / 65536;
}

// The result of blend operation iOp for one pixel, from the formula table.
uint32_t blendRef(int iOp, uint32_t iD, uint32_t iS, int iOp_, uint32_t iQ)
{
    // iOp picks the formula, while iOp_ is the opacity and iQ the colour register.
    const int op = iOp_, sa = alphaOf(iS), qa = alphaOf(iQ);
    int c[3];
    // Stays 0 unless a case sets it. Multiply and screen pass on the source alpha, unscaled even
    // in their opacity forms.
    int alpha = 0;
    for (int i = 0; i < 3; ++i)
    {
        const int d = ch(iD, i), s = ch(iS, i), q = ch(iQ, i);
        switch (iOp)
        {
        // Leaves on the first channel, since a copy takes the whole source pixel including its
        // alpha.
        case kOpCopy: return iS;
        case kOpCopyOpacity: c[i] = lerpRef(d, s, op); break;
        case kOpAdd: c[i] = satRef(d + s); break;
        // Blue rounds up where red and green round down: with s 1 and op 1, blue gains 1 and the
        // other two gain 0.
        case kOpAddOpacity: c[i] = satRef(d + (i == 2 ? (s * op + 255) / 256 : s * op / 256)); break;
        case kOpMultiply: c[i] = d * s / 256; alpha = sa; break;
        // Opacity pulls the source toward 255 rather than mixing the result with d. At op 0 the
        // factor is 255, and d * 255 / 256 still lowers any d above 0 by one.
        case kOpMultiplyOpacity: c[i] = d * (255 - (255 - s) * op / 256) / 256; alpha = sa; break;
        case kOpScreen: c[i] = screenRef(i, d, s, sa); alpha = sa; break;
        // Opacity scales the source alpha before the screen step, so op 0 leaves d as it is.
        case kOpScreenOpacity: c[i] = screenRef(i, d, s, sa * op / 256); alpha = sa; break;
        case kOpAlpha: c[i] = lerpRef(d, s, sa); break;
        case kOpAlphaOpacity: c[i] = lerpRef(d, s, op * sa / 256); break;
        // The source contributes only its alpha here; the colour moved toward is the register's,
        // and the register's own alpha scales the weight. Opacity plays no part.
        case kOpTint: c[i] = lerpRef(d, q, sa * qa / 256); break;
        // Dividing by 128 makes 128 the neutral register value, and larger ones brighten: 200 *
        // 255 / 128 is 398, which has to be cut to 255 before the lerp.
        case kOpColourMultiply: c[i] = lerpRef(d, satRef(s * q / 128), op * sa / 256); break;
        }
    }
    return make(alpha, c[0], c[1], c[2]);
}

// Destination and source rows that pair every channel value with every
// other, each channel offset so red, green and blue see different pairs.
struct sExhaustiveRows
{
    // Each row has 65536 pixels, and the pair (d, s) sits at index d * 256 + s. The fill test
    // depends on that order when it takes only the start of dst.
    std::vector<uint32_t> dst, src;
    sExhaustiveRows()
    {
        for (int d = 0; d < 256; ++d)
            for (int s = 0; s < 256; ++s)
            {
                // Adding a constant modulo 256 only reorders the values, so green and blue still
                // meet every pair exactly once. At d = 0 the destination is red 0, green 85 and
                // blue 170.
                dst.push_back(make((d * 3 + s) & 255, d, (d + 85) & 255, (d + 170) & 255));
                src.push_back(make((s * 7 + d) & 255, s, (s + 101) & 255, (s + 37) & 255));
            }
    }
};

const sExhaustiveRows& rows()
{
    // Built on the first call and then shared, so a test that lets a span write must work on a
    // copy.
    static const sExhaustiveRows kRows;
    return kRows;
}

// Both ends and their neighbours, plus 127 and 128 on either side of half of 256, where a rounding
// difference is likely to show.
constexpr std::array<int, 7> kOpacities = {0, 1, 64, 127, 128, 254, 255};
// The alphas are 255, 128 and 0, which matters to tint because it uses them as a weight. The first
// colour is neutral for colour multiply, and the second is the fixed one for operations that read
// no colour.
constexpr std::array<uint32_t, 3> kColours = {0xFF808080u, 0x80FF1020u, 0x00FFFFFFu};

// Sets the two registers only; spans receive their pixel pointers as arguments, so no pixel
// storage is needed.
sdBitmap registers(uint32_t iColour, int iOpacity)
{
    sdBitmap b;
    b.colour = iColour;
    b.opacity = iOpacity;
    return b;
}

TEST(BlendSpans, DirectAndNearestGroupsMatchTheFormulasForEveryChannelPair)
{
    const auto& r = rows();
    const auto n = static_cast<int32_t>(r.dst.size());
    for (int op = 0; op < kBlendOpCount; ++op)
    {
        // Registers an operation does not read are varied for the ones that do.
        const bool readsOpacity = op == kOpCopyOpacity || op == kOpAddOpacity || op == kOpMultiplyOpacity ||
                                  op == kOpScreenOpacity || op == kOpAlphaOpacity || op == kOpColourMultiply;
        const bool readsColour = op == kOpTint || op == kOpColourMultiply;
        for (int opacity : kOpacities)
            for (uint32_t colour : kColours)
            {
                // A register the operation does not read keeps one value, which saves repeated
                // runs over 65536 pixels. kOpAlpha runs once, kOpAddOpacity 7 times, kOpTint 3
                // times and kOpColourMultiply 21 times.
                if ((!readsOpacity && opacity != 255) || (!readsColour && colour != kColours[1]))
                    continue;
                SCOPED_TRACE(testing::Message() << "op " << op << " opacity " << opacity << " colour " << std::hex
                                                << colour);
                sdBitmap regs = registers(colour, opacity);
                // Each span needs its own fresh copy, since it reads the destination it
                // overwrites.
                std::vector<uint32_t> direct = r.dst, nearest = r.dst;
                blendSpanTable.direct[op](regs, direct.data(), r.src.data(), n);
                // Start 0 and step 65536, one whole pixel in 16.16 fixed point, walk the source
                // one to one, so the result must equal that of the direct span.
                blendSpanTable.nearest[op](regs, nearest.data(), r.src.data(), n, 0, 65536);
                for (int32_t i = 0; i < n; ++i)
                {
                    // The reference reads r.dst, because direct and nearest already hold results
                    // by now.
                    const uint32_t expected = blendRef(op, r.dst[size_t(i)], r.src[size_t(i)], opacity, colour);
                    // An ASSERT ends the test at the first mismatch; with EXPECT one wrong formula
                    // could report tens of thousands of pixels.
                    ASSERT_EQ(expected, direct[size_t(i)]) << "pixel " << i;
                    ASSERT_EQ(expected, nearest[size_t(i)]) << "pixel " << i;
                }
            }
    }
}

uint32_t fillRef(tFillSpan iSpan, uint32_t iD, uint32_t iQ)
{
    // The span's address chooses the formula, and whatever is not named in a branch falls through
    // to screen, so a new fill needs a branch of its own. Only blend and screen use the colour's
    // alpha as a weight; multiply merely stores it.
    const int qa = alphaOf(iQ);
    if (iSpan == fillStore)
        return iQ;
    int c[3];
    int alpha = 0;
    for (int i = 0; i < 3; ++i)
    {
        const int d = ch(iD, i), q = ch(iQ, i);
        if (iSpan == fillAdd)
            c[i] = satRef(d + q);
        else if (iSpan == fillBlend)
            c[i] = lerpRef(d, q, qa);
        else if (iSpan == fillMultiply)
            c[i] = d * q / 256, alpha = qa;
        else
            c[i] = screenRef(i, d, q, qa), alpha = qa;
    }
    return make(alpha, c[0], c[1], c[2]);
}

TEST(FillSpans, EveryFillAndPlotMatchesItsFormulaForEveryDestinationAndColourChannel)
{
    struct sFillCase
    {
        const char* name;
        tFillSpan fill;
        tPlot plot;
    };
    // Blend is paired with no plot function, and the null pointer makes the loop skip the plot
    // check for it.
    const sFillCase kCases[] = {{"add", fillAdd, plotAdd},
                                {"blend", fillBlend, nullptr},
                                {"store", fillStore, plotStore},
                                {"multiply", fillMultiply, plotMultiply},
                                {"screen", fillScreen, plotScreen}};
    const auto& r = rows();
    for (const auto& c : kCases)
        for (int q = 0; q < 256; q += 3)
            for (int qa : {0, 1, 128, 255})
            {
                SCOPED_TRACE(testing::Message() << c.name << " q " << q << " qa " << qa);
                // The channels move differently with q, so mixed-up channels show: q = 3 gives red
                // 3, green 252 and blue 15.
                const uint32_t colour = make(qa, q, 255 - q, (q * 5) & 255);
                sdBitmap regs = registers(colour, 0);
                // The first 16 blocks of 256 hold red values 0 to 15, green 85 to 100 and blue 170
                // to 185, which keeps the many colour combinations quick to run.
                std::vector<uint32_t> out(r.dst.begin(), r.dst.begin() + 256 * 16);
                c.fill(regs, out.data(), static_cast<int32_t>(out.size()));
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(fillRef(c.fill, r.dst[i], colour), out[i]) << "pixel " << i;
                if (c.plot == nullptr)
                    continue;
                // The first 256 pixels are viewed as a 16 by 16 bitmap. Point (5, 9) is index 149,
                // and since x and y differ, swapping them would hit index 89 instead.
                std::vector<uint32_t> grid(r.dst.begin(), r.dst.begin() + 256);
                regs.pixels = grid.data();
                regs.width = 16;
                regs.height = 16;
                c.plot(regs, 5, 9);
                ASSERT_EQ(fillRef(c.fill, r.dst[9 * 16 + 5], colour), grid[9 * 16 + 5]);
            }
}

TEST(BlendSpans, CountsOfZeroOrLessTouchNothing)
{
    // The alpha 0x12 makes any write visible, since each operation called here would store an
    // alpha of either 0 or 255. One check at the end therefore covers all the calls.
    uint32_t dst = 0x12345678, src = 0xFFFFFFFF;
    sdBitmap regs = registers(0xFF000000, 255);
    for (int op = 0; op < kBlendOpCount; ++op)
    {
        blendSpanTable.direct[op](regs, &dst, &src, 0);
        blendSpanTable.nearest[op](regs, &dst, &src, -3, 0, 65536);
    }
    fillAdd(regs, &dst, -1);
    fillStore(regs, &dst, 0);
    EXPECT_EQ(0x12345678u, dst);
}

TEST(BlendSpans, EdgeValuesOfTheFormulas)
{
    sdBitmap regs = registers(0, 255);
    uint32_t d = make(0, 32, 32, 32);
    const uint32_t s = make(200, 240, 240, 240);
    blendSpanTable.direct[kOpAdd](regs, &d, &s, 1);
    // 32 + 240 = 272 saturates to 255, and the source alpha of 200 is not carried over.
    EXPECT_EQ(make(0, 255, 255, 255), d);

    uint32_t black = 0xFF000000;
    const uint32_t white = 0xFFFFFFFF;
    blendSpanTable.direct[kOpScreen](regs, &black, &white, 1);
    // White on black at full alpha does not give pure white, because each channel rounds its own
    // way; screenRef traces these three values.
    EXPECT_EQ(make(255, 255, 254, 253), black);

    uint32_t zero = 0;
    blendSpanTable.direct[kOpAlpha](regs, &zero, &white, 1);
    // 255 * 255 / 256 is 254, so even an opaque white source stops one short.
    EXPECT_EQ(make(0, 254, 254, 254), zero);

    uint32_t kept = make(9, 10, 20, 30);
    const uint32_t transparent = make(0, 200, 200, 200);
    blendSpanTable.direct[kOpScreen](regs, &kept, &transparent, 1);
    // A source alpha of 0 keeps the colour channels, yet the stored alpha still changes from 9 to
    // the source's 0.
    EXPECT_EQ(make(0, 10, 20, 30), kept);
}

TEST(BilinearSpan, InterpolatesAllFourBytesAndClampsTheRightColumn)
{
    const uint32_t row0[2] = {make(0, 0, 100, 200), make(255, 255, 0, 100)};
    const uint32_t row1[2] = {make(100, 50, 50, 50), make(100, 50, 50, 50)};
    sdBitmap regs;
    uint32_t out[3] = {};
    // x = 0.5 then 1.5 (right column clamped to the last), fy = 0.25.
    spanBilinear(regs, out, row0, row1, 2, 0x8000, 0x10000, 0x4000, 1);
    // The shift rounds down for negative differences too. For alpha in the first pixel, 127 toward
    // 100 at 0.25 is -6.75, taken as -7, which gives 120.
    const auto lerp16 = [](int a, int b, int f) { return a + (((b - a) * f) >> 16); };
    uint32_t expected = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int top = lerp16(int(row0[0] >> shift & 255), int(row0[1] >> shift & 255), 0x8000);
        const int bottom = lerp16(int(row1[0] >> shift & 255), int(row1[1] >> shift & 255), 0x8000);
        expected |= uint32_t(lerp16(top, bottom, 0x4000)) << shift;
    }
    EXPECT_EQ(expected, out[0]);
    // With the right neighbour clamped, the horizontal step mixes the last pixel with itself and
    // changes nothing, so only the vertical lerp remains.
    uint32_t clamped = 0;
    for (int shift = 0; shift < 32; shift += 8)
        clamped |= uint32_t(lerp16(int(row0[1] >> shift & 255), int(row1[1] >> shift & 255), 0x4000)) << shift;
    EXPECT_EQ(clamped, out[1]);
    // Two pixels were asked for, so the third must stay untouched.
    EXPECT_EQ(0u, out[2]);
}

// --- Selection ---------------------------------------------------------------------

TEST(SelectBlendSpan, ModeAlphaColourAndAlphaFlagPickTheOperationAndRegisters)
{
    struct sSelectCase
    {
        int mode, alpha;
        uint32_t colour;
        bool sourceAlpha;
        int op;
        uint32_t colourRegister; // 0xDEADBEEF: left as it was
        int opacity;             // -1: left as it was
    };
    // A recognisable value placed in the colour register beforehand, so a selection that writes it
    // without need is caught; -1 does the same for opacity.
    constexpr uint32_t kKept = 0xDEADBEEF;
    // Colour matters in modes 0 and 5 only. In mode 0 anything but 0x808080 selects colour
    // multiply, whatever the alpha flag, and then opacity is written even at 255. Mode 5 puts
    // alpha into the top byte of the colour, replacing what was there: 0xAB00FF00 at 64 becomes
    // 0x4000FF00. Mode 6 and the unknown 99 copy.
    const sSelectCase kCases[] = {
        {0, 255, 0x808080, false, kOpCopy, kKept, -1},
        {0, 255, 0x808080, true, kOpAlpha, kKept, -1},
        {0, 128, 0x808080, false, kOpCopyOpacity, kKept, 128},
        {0, 128, 0x808080, true, kOpAlphaOpacity, kKept, 128},
        {0, 255, 0xFF0000, false, kOpColourMultiply, 0xFF0000, 255},
        {0, 100, 0xFF0000, true, kOpColourMultiply, 0xFF0000, 100},
        {1, 255, 0x123456, false, kOpCopy, kKept, -1},
        {1, 7, 0x123456, false, kOpCopyOpacity, kKept, 7},
        {2, 255, 0, false, kOpAdd, kKept, -1},
        {2, 128, 0, false, kOpAddOpacity, kKept, 128},
        {3, 255, 0, false, kOpMultiply, kKept, -1},
        {3, 128, 0, false, kOpMultiplyOpacity, kKept, 128},
        {4, 255, 0, false, kOpScreen, kKept, -1},
        {4, 1, 0, false, kOpScreenOpacity, kKept, 1},
        {5, 255, 0x00FF00, false, kOpTint, 0xFF00FF00, -1},
        {5, 64, 0xAB00FF00, false, kOpTint, 0x4000FF00, 64},
        {6, 255, 0, false, kOpCopy, kKept, -1},
        {6, 128, 0, false, kOpCopy, kKept, 128},
        {99, 255, 0, true, kOpCopy, kKept, -1},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " alpha " << c.alpha << " colour " << std::hex
                                        << c.colour << " flag " << c.sourceAlpha);
        sdBitmap dst = registers(kKept, -1);
        sdBitmap src;
        src.flags = c.sourceAlpha ? kBitmapHasAlpha : 0;
        EXPECT_EQ(c.op, selectBlendSpan(dst, src, c.mode, c.alpha, c.colour));
        EXPECT_EQ(c.colourRegister, dst.colour);
        EXPECT_EQ(c.opacity, dst.opacity);
    }
}

TEST(SelectFillSpan, ModeAndAlphaPickTheSpanAndColourRegister)
{
    struct sFillSelectCase
    {
        int mode, alpha;
        uint32_t colour;
        tFillSpan span;
        uint32_t colourRegister;
    };
    // Add and multiply do not weigh by the colour's alpha, so selection folds alpha into the
    // channels: for add at 128, 0xFF becomes 255 * 128 / 256 = 0x7F. Screen and blend do weigh by
    // it and get it in the top byte, 100 becoming 0x64.
    const sFillSelectCase kCases[] = {
        {2, 255, 0x80FF40, fillAdd, 0x80FF40},
        {2, 128, 0x80FF40, fillAdd, 0x407F20},
        {3, 255, 0x80FF40, fillMultiply, 0x80FF40},
        // Below 255 the colour weakens toward white: 255 - (255 - q) x a / 256.
        {3, 128, 0x80FF40, fillMultiply, 0xC0FFA0},
        {3, 0, 0x000000, fillMultiply, 0xFFFFFF},
        {4, 128, 0x80FF40, fillScreen, 0x8080FF40},
        {0, 255, 0x80FF40, fillStore, 0x80FF40},
        {1, 255, 0x80FF40, fillStore, 0x80FF40},
        {0, 100, 0x80FF40, fillBlend, 0x6480FF40},
        {5, 100, 0x80FF40, fillBlend, 0x6480FF40},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " alpha " << c.alpha);
        sdBitmap dst;
        EXPECT_EQ(c.span, selectFillSpan(dst, c.mode, c.alpha, c.colour));
        EXPECT_EQ(c.colourRegister, dst.colour);
    }
}

// --- Row drivers ----------------------------------------------------------------------

// A bitmap over a vector, clip at the full size.
struct sTestBitmap
{
    // The bitmap points into this vector, so anything that may move the storage must be followed
    // by setting bitmap.pixels again. A copy of the struct would still point at the original's
    // pixels.
    std::vector<uint32_t> pixels;
    sdBitmap bitmap;
    sTestBitmap(int32_t iWidth, int32_t iHeight, uint32_t iFill = 0)
        : pixels(size_t(iWidth) * size_t(iHeight), iFill)
    {
        bitmap.width = iWidth;
        bitmap.height = iHeight;
        bitmap.pixels = pixels.data();
        bitmap.clipX1 = iWidth;
        bitmap.clipY1 = iHeight;
    }
    uint32_t at(int32_t iX, int32_t iY) const { return pixels[size_t(iY) * size_t(bitmap.width) + size_t(iX)]; }
};

TEST(RowDrivers, NearestSamplingStartsOnTheFirstSourcePixelAndFollowsClipping)
{
    sTestBitmap src(2, 2);
    src.pixels = {1, 2, 3, 4};
    // Assigning a list may reallocate the vector, so the pointer is taken again.
    src.bitmap.pixels = src.pixels.data();
    sTestBitmap dst(4, 4);
    // Each step is half a source pixel, so columns sample 0, 0.5, 1 and 1.5, which truncate to 0,
    // 0, 1 and 1.
    blitBitmapScaledNearest(dst.bitmap, 0, 0, 4, 4, src.bitmap, 0, 0, 2, 2, blendSpanTable.nearest[kOpCopy]);
    const std::vector<uint32_t> expected = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    EXPECT_EQ(expected, dst.pixels);

    // Clipped on the left and top: the skipped steps move the source start.
    sTestBitmap clipped(4, 4);
    clipped.bitmap.clipX0 = 1;
    clipped.bitmap.clipY0 = 3;
    blitBitmapScaledNearest(clipped.bitmap, 0, 0, 4, 4, src.bitmap, 0, 0, 2, 2, blendSpanTable.nearest[kOpCopy]);
    // Only row 3 is visible, and it samples source row 1. Column 1 starts at 0.5, hence 3, 4, 4;
    // restarting at 0 would give 3, 3, 4.
    const std::vector<uint32_t> expectedClipped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4, 4};
    EXPECT_EQ(expectedClipped, clipped.pixels);
}

TEST(RowDrivers, BilinearPairsEachRowWithTheNextUnlessTheFractionIsZeroOrTheBlockEnds)
{
    // Column 0 only, three rows of a taller source; the block is rows 1..2.
    sTestBitmap src(1, 4);
    // Rows 0 and 3 lie outside the block and carry extreme values, so reading either one shows.
    // Mixing row 3 into the last line would give about 0xBF instead of 0x80.
    src.pixels = {0xFF000000, 0x00000000, 0x00000080, 0x000000FF};
    src.bitmap.pixels = src.pixels.data();
    sTestBitmap dst(1, 4);
    blitBitmapScaledBilinear(dst.bitmap, 0, 0, 1, 4, src.bitmap, 0, 1, 1, 2, blendSpanTable.bilinear[kOpAlpha]);
    // Rows at y = 1, 1.5, 2 (fraction 0: row 2 alone), 2.5 (row 3 lies outside the block: row 2 again).
    const std::vector<uint32_t> expected = {0x00, 0x40, 0x80, 0x80};
    EXPECT_EQ(expected, dst.pixels);
}

TEST(RowDrivers, GradientRowsRiseByAboutOneAlphaStepPerRow)
{
    sTestBitmap dst(1, 256);
    dst.bitmap.colour = 0x123456;
    fillRectGradientRows(dst.bitmap, 0, 0, 1, 256, fillStore, 0, 255);
    for (int y = 0; y < 256; ++y)
    {
        SCOPED_TRACE(y);
        const int alpha = alphaOf(dst.at(0, y));
        EXPECT_EQ(0x123456u, dst.at(0, y) & 0xFFFFFF);
        // The step is 255 / 256 of an alpha level per row and the fraction is dropped, so row 1
        // still has alpha 0 and later rows stay one behind.
        EXPECT_LE(std::abs(alpha - y), 1);
    }
    // The end value is not reached, as 255 steps of 255 / 256 make 254, and the driver leaves the
    // last row's alpha in the colour register.
    EXPECT_EQ(254u, dst.bitmap.colour >> 24);

    // Starting above the clip: the first visible row starts part way.
    sTestBitmap clipped(1, 10);
    clipped.bitmap.clipY0 = 5;
    fillRectGradientRows(clipped.bitmap, 0, 0, 1, 10, fillStore, 0, 200);
    EXPECT_EQ(0u, clipped.at(0, 4));
    // Five of ten rows are skipped, so the alpha has already risen to 200 * 5 / 10 = 100.
    EXPECT_EQ(100u, clipped.at(0, 5) >> 24);
    // The remaining 100 is spread over the 5 visible rows at 20 each, so row 9 has 100 + 4 * 20 =
    // 180.
    EXPECT_EQ(100u + (4 * ((100 * 65536 / 5)) >> 16), clipped.at(0, 9) >> 24);
}

TEST(RowDrivers, FramesOfFourPiecesOrFilledWhenThin)
{
    sTestBitmap dst(6, 6);
    dst.bitmap.colour = 1;
    frameRectRows(dst.bitmap, 0, 0, 6, 6, 2, fillStore);
    int set = 0;
    for (uint32_t p : dst.pixels)
        set += p == 1;
    // A border of 2 on each side leaves a 2 by 2 hole in the middle.
    EXPECT_EQ(36 - 4, set);
    EXPECT_EQ(0u, dst.at(2, 2));

    sTestBitmap thin(6, 6);
    thin.bitmap.colour = 1;
    // A width of 3 has no room for two borders of 2, so the whole 3 by 5 rectangle is filled,
    // covering x 1 to 3 and y 1 to 5.
    frameRectRows(thin.bitmap, 1, 1, 3, 5, 2, fillStore);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ((x >= 1 && x < 4 && y >= 1) ? 1u : 0u, thin.at(x, y)) << x << "," << y;
}

// The pixels a line plots, as (x, y) pairs in plotting order.
std::vector<std::pair<int, int>> linePixels(sTestBitmap& ioDst, int iX0, int iY0, int iX1, int iY1)
{
    // Clearing first lets one bitmap serve many lines.
    std::fill(ioDst.pixels.begin(), ioDst.pixels.end(), 0);
    ioDst.bitmap.colour = 1;
    drawLineRows(ioDst.bitmap, iX0, iY0, iX1, iY1, plotAdd);
    std::vector<std::pair<int, int>> out;
    // The pairs are gathered by scanning the bitmap row by row, so they come out ordered by y and
    // then x, whichever way the line was drawn.
    for (int y = 0; y < ioDst.bitmap.height; ++y)
        for (int x = 0; x < ioDst.bitmap.width; ++x)
            if (ioDst.at(x, y) != 0)
                out.emplace_back(x, y);
    return out;
}

TEST(RowDrivers, LinesStepTheMinorAxisAndLeaveOutTheLastPoint)
{
    sTestBitmap dst(16, 16);
    using tPixels = std::vector<std::pair<int, int>>;
    struct sLineCase
    {
        const char* name;
        int x0, y0, x1, y1;
        tPixels expected;
    };
    // The left-out point is the last one after ordering, so the line from x = 3 to 0 omits 3. The
    // steep case gains a quarter of a column per row and truncates, so x stays 1 even at 1.75.
    // Clipping shortens a line without shifting the pixels that remain.
    const sLineCase kCases[] = {
        {"horizontal", 0, 0, 10, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
        {"reversed ends are ordered", 3, 2, 0, 2, {{0, 2}, {1, 2}, {2, 2}}},
        {"steep", 1, 0, 2, 4, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {"a point draws nothing", 4, 4, 4, 4, {}},
        {"clipped on the major axis", -5, 1, 3, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {"beyond the far side", 14, 3, 30, 3, {{14, 3}, {15, 3}}},
        {"outside on the minor axis, parallel", 0, -1, 8, -1, {}},
        // Minor coordinate moved onto the clip: from y = -4 to 0 the end moves by 4 x 8 / 8.
        {"end moved along the line onto the clip", 0, -4, 8, 4, {{4, 0}, {5, 1}, {6, 2}, {7, 3}}},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        tPixels got = linePixels(dst, c.x0, c.y0, c.x1, c.y1);
        tPixels expected = c.expected;
        // Both lists are put in the same order, so the comparison is about which pixels are set
        // and not about the order in which a case lists them.
        std::sort(got.begin(), got.end(), [](auto a, auto b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
        std::sort(expected.begin(), expected.end(),
                  [](auto a, auto b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
        EXPECT_EQ(expected, got);
    }
}

} // namespace
