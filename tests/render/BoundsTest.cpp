// A seeded random walk over every drawing operation with hostile arguments:
// empty, negative and oversized clips, coordinates up to +-1e9 and the integer
// limits, NaN and infinities, zero-size and 1 x 1 canvases and sources. The
// destination wraps caller memory framed by sentinel words; after every step
// the sentinels and every pixel outside the clip must be unchanged. Run under
// the address and undefined-behaviour sanitizers this also proves that
// nothing reads or writes outside a bitmap and no arithmetic overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Render/Canvas.h"
#include "Render/Spans.h"

namespace {

// Every step follows the same path: a new scale and clip are set on the destination, the whole
// memory block is copied, one random operation runs, and the block is compared word by word with
// the copy. The source canvas and the generator carry over from step to step, so a failure depends
// on all the steps before it. The same operations also run on a canvas without a bitmap, which
// must stay without one.
constexpr uint32_t kSentinel = 0xA5C3E1F7;
// Guard words before and after the pixels. A stray write up to 64 words away shows up in the
// comparison; one farther off lands outside the vector, where only a sanitizer can notice it.
constexpr int32_t kFrame = 64;

// Draws all arguments from one generator, so adding or removing a single draw changes every later
// step for the same seed. Arguments drawn inside one call have no fixed evaluation order in C++,
// so another compiler may walk differently with that seed.
class cHostileWalk
{
public:
    explicit cHostileWalk(uint32_t iSeed) : fRandom(iSeed) {}

    // Half of the draws fall to the default, -10 to 79, on or near bitmaps of at most 64 x 33;
    // purely extreme values would seldom reach the drawing loops.
    int32_t anyInt()
    {
        switch (pick(8))
        {
        case 0: return std::numeric_limits<int32_t>::max();
        case 1: return std::numeric_limits<int32_t>::min();
        // The cast comes before the subtraction: 2000000000 still fits in an int32_t, and the
        // result spans -1000000000 to 1000000000.
        case 2: return static_cast<int32_t>(pick(2000000001)) - 1000000000;
        case 3: return -static_cast<int32_t>(pick(40));
        default: return static_cast<int32_t>(pick(90)) - 10;
        }
    }
    // As with the integers, half of the draws are ordinary, here -20 to 90, and the other half are
    // non-finite or huge.
    float anyFloat()
    {
        switch (pick(12))
        {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return (pick(2) ? 1.0f : -1.0f) * 1e9f;
        case 4: return std::uniform_real_distribution<float>(-1e9f, 1e9f)(fRandom);
        // Finite, but doubling it overflows to infinity, so it reaches arithmetic that a check on
        // the input alone would let through.
        case 5: return 3e38f;
        default: return std::uniform_real_distribution<float>(-20.0f, 90.0f)(fRandom);
        }
    }
    float anyScale()
    {
        const float kScales[] = {1.0f, 2.0f, 1.5f, 0.5f, 0.0f, 1e-6f, 1e9f, -1.0f,
                                 std::numeric_limits<float>::quiet_NaN()};
        return kScales[pick(std::size(kScales))];
    }
    int32_t anyAlpha()
    {
        // 255 stands twice to make full opacity more frequent; 300 and -5 lie outside the byte
        // range on either side.
        const int32_t kAlphas[] = {0, 1, 127, 128, 255, 255, 300, -5};
        return kAlphas[pick(std::size(kAlphas))];
    }
    // Gives -1 to 7, so negative modes are drawn too.
    int32_t anyMode() { return static_cast<int32_t>(pick(9)) - 1; }
    // Two draws in three give 0x808080, the neutral tint for bitmaps; the rest are full 32-bit
    // words with a random top byte.
    uint32_t anyColour() { return pick(3) ? 0x808080u : static_cast<uint32_t>(fRandom()); }
    sdRect anyRect() { return {anyInt(), anyInt(), anyInt(), anyInt()}; }
    // Returns 0 to iCount - 1. iCount must not be 0, as the remainder would then be undefined.
    uint32_t pick(uint32_t iCount) { return static_cast<uint32_t>(fRandom() % iCount); }

private:
    std::mt19937 fRandom;
};

// A destination canvas over caller memory with sentinel frames.
struct sFramedCanvas
{
    // Declared before the canvas so that it is destroyed after it. The canvas holds a pointer into
    // this block, so the vector must not be resized.
    std::vector<uint32_t> memory;
    sdCanvas canvas;
    int32_t width, height;

    // Fills the whole block with the sentinel, then overwrites the middle. For 17 x 9 that is 153
    // pixels between two frames, 281 words in all.
    sFramedCanvas(int32_t iWidth, int32_t iHeight)
        : memory(size_t(iWidth) * size_t(iHeight) + 2 * kFrame, kSentinel), width(iWidth), height(iHeight)
    {
        // Each pixel gets a different value, 0x01020304, then 0x02040608 and so on, so a pixel
        // copied to a wrong place is noticed as well.
        for (int32_t i = 0; i < iWidth * iHeight; ++i)
            memory[size_t(kFrame + i)] = 0x01020304u * uint32_t(i + 1);
        // Flag 0x2 makes the canvas draw straight into this memory instead of importing a copy;
        // without it the comparison would watch a block nobody writes.
        canvas.create(iWidth, iHeight, 0x2, memory.data() + kFrame);
    }
};

// One random operation on the destination with the source.
void randomStep(cHostileWalk& ioWalk, sdCanvas& ioDst, sdCanvas& ioSource)
{
    cHostileWalk& w = ioWalk;
    switch (w.pick(19))
    {
    case 0: ioDst.fillRect(w.anyRect(), w.anyColour(), w.anyMode(), w.anyAlpha()); break;
    case 1: ioDst.fillRectSolid(w.anyRect(), w.anyColour()); break;
    case 2: ioDst.fillRectGradient(w.anyRect(), w.anyColour(), w.anyMode(), w.anyAlpha(), w.anyAlpha()); break;
    case 3: ioDst.frameRect(w.anyRect(), w.anyInt(), w.anyColour(), w.anyMode(), w.anyAlpha()); break;
    case 4: ioDst.drawLine(w.anyInt(), w.anyInt(), w.anyInt(), w.anyInt(), w.anyColour(), w.anyMode()); break;
    case 5: ioDst.drawBitmapScaled(ioSource, w.anyRect(), w.anyRect(), w.anyMode(), w.anyAlpha(), w.anyColour()); break;
    case 6: ioDst.drawBitmapPart(ioSource, w.anyInt(), w.anyInt(), w.anyRect(), w.anyMode(), w.anyAlpha(), w.anyColour()); break;
    case 7: ioDst.drawBitmap(ioSource, w.anyInt(), w.anyInt(), w.anyMode(), w.anyAlpha(), w.anyColour()); break;
    case 8: ioDst.drawNineSlice(ioSource, w.anyRect(), w.anyRect(), w.anyMode(), w.anyAlpha(), w.anyColour()); break;
    case 9:
        // The blit takes references to bitmap records, so unlike the canvas methods it can't be
        // called for a canvas that has none.
        if (ioDst.getBitmap() && ioSource.getBitmap())
        {
            const sdRect d = w.anyRect(), s = w.anyRect();
            blitBitmapScaledBilinear(*ioDst.getBitmap(), d.x, d.y, d.w, d.h, *ioSource.getBitmap(), s.x, s.y, s.w,
                                     s.h, spanBilinear);
        }
        break;
    case 10:
    {
        ioDst.moveTo(w.anyFloat(), w.anyFloat());
        const uint32_t points = w.pick(8);
        for (uint32_t i = 0; i < points; ++i)
        {
            if (w.pick(5) == 0)
                ioDst.moveTo(w.anyFloat(), w.anyFloat());
            ioDst.lineTo(w.anyFloat(), w.anyFloat());
        }
        // The fill that follows then meets a path that has just been discarded.
        if (w.pick(6) == 0)
            ioDst.discardPath();
        ioDst.fillPath(w.anyColour(), w.anyAlpha());
        // Fills again without adding points, to meet whatever state the first fill left behind.
        if (w.pick(3) == 0)
            ioDst.fillPath(w.anyColour(), w.anyAlpha());
        break;
    }
    case 11:
    {
        ioDst.beginStrokeAt(w.anyFloat(), w.anyFloat(), w.anyFloat());
        const uint32_t points = w.pick(6);
        for (uint32_t i = 0; i < points; ++i)
        {
            if (w.pick(6) == 0)
                ioDst.strokeMoveTo(w.anyFloat(), w.anyFloat());
            ioDst.strokeLineTo(w.anyFloat(), w.anyFloat());
        }
        ioDst.renderStroke(w.anyColour(), w.anyAlpha());
        break;
    }
    case 12:
        ioDst.beginPath();
        ioDst.addArc(w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat(), w.pick(2), w.anyFloat());
        ioDst.addArc(w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat(), w.pick(2), w.anyFloat());
        ioDst.fillPath(w.anyColour(), w.anyAlpha());
        break;
    case 13:
        ioDst.fillEllipse(w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyColour(), w.anyAlpha(),
                          w.anyFloat(), w.pick(2) ? -1 : w.anyInt());
        break;
    case 14:
        ioDst.fillArcBand(w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyColour(),
                          w.anyAlpha(), w.anyFloat(), w.anyFloat());
        break;
    case 15:
        ioDst.fillRing(w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyColour(), w.anyAlpha(),
                       w.anyFloat(), w.anyFloat(), w.anyFloat(), w.anyFloat());
        break;
    case 16:
    {
        // Zero to 69 values; with none, data() may be null.
        std::vector<float> values(w.pick(70));
        for (float& v : values)
            v = w.anyFloat();
        sdRect r = w.anyRect();
        // A random width would seldom come near the number of values, so half of the time it is
        // one or two less: 68 or 67 for 69 values, -1 or -2 for none.
        if (w.pick(2))
            r.w = static_cast<int32_t>(values.size()) - 1 - static_cast<int32_t>(w.pick(2));
        ioDst.plotValues(w.pick(2), r, w.anyFloat(), w.anyFloat(), values.data(),
                         static_cast<int32_t>(values.size()), w.anyColour(), w.anyAlpha());
        break;
    }
    case 17:
    {
        // A source of any size, scale and content, or none.
        const int32_t kSides[] = {0, 1, 1, 2, 3, 7, 40, -3};
        // A side of 0 or -3 leaves the source without a bitmap, so later steps also draw from an
        // empty source until this case comes up again.
        ioSource.create(kSides[w.pick(8)], kSides[w.pick(8)], w.pick(2) ? kBitmapHasAlpha : 0);
        if (ioSource.getBitmap())
            for (int32_t i = 0; i < ioSource.getPixelWidth() * ioSource.getPixelHeight(); ++i)
                ioSource.getPixels()[i] = w.anyColour() | (w.pick(256) << 24);
        ioSource.setScale(w.anyScale());
        if (w.pick(3) == 0)
        {
            // The copy is dropped unread; this only exercises allocation, cropping and padding
            // with sizes from -5 to 44.
            sdCanvas copy;
            copy.copyFrom(ioSource, w.pick(2) ? -1 : static_cast<int32_t>(w.pick(50)) - 5,
                          w.pick(2) ? -1 : static_cast<int32_t>(w.pick(50)) - 5);
        }
        break;
    }
    default: ioDst.setScale(w.anyScale()); break;
    }
}

TEST(RendererBounds, AnEmptyCanvasTakesEveryOperationWithoutEffect)
{
    sdCanvas empty;
    sdCanvas source;
    cHostileWalk walk(7);
    for (int step = 0; step < 400; ++step)
    {
        randomStep(walk, empty, source);
        ASSERT_EQ(nullptr, empty.getBitmap());
        empty.setClipRect(walk.anyInt(), walk.anyInt(), walk.anyInt(), walk.anyInt());
        EXPECT_EQ(0, empty.getClipRect().w);
    }
}

TEST(RendererBounds, HostileArgumentsNeverTouchSentinelsOrPixelsOutsideTheClip)
{
    struct sSizeCase
    {
        int32_t width, height;
    };
    const sSizeCase kSizes[] = {{1, 1}, {3, 2}, {17, 9}, {64, 33}};
    for (const auto& size : kSizes)
    {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        sFramedCanvas dst(size.width, size.height);
        sdCanvas source;
        source.create(5, 4, kBitmapHasAlpha);
        // The seed comes from the size, 17009 for 17 x 9, so each size walks its own way and
        // repeats it on every run.
        cHostileWalk walk(static_cast<uint32_t>(size.width * 1000 + size.height));
        for (int step = 0; step < 1000; ++step)
        {
            SCOPED_TRACE(step);
            // A clip of any kind: inside, empty, negative or beyond the bitmap.
            dst.canvas.setScale(walk.pick(3) ? 1.0f : walk.anyScale());
            // Must follow setScale, because the rectangle is converted to pixels with the scale in
            // force at the call.
            dst.canvas.setClipRect(walk.anyInt(), walk.anyInt(), walk.anyInt(), walk.anyInt());
            if (walk.pick(3) == 0)
                dst.canvas.intersectClipRect(walk.anyInt(), walk.anyInt(), walk.anyInt(), walk.anyInt());
            const sdBitmap& b = *dst.canvas.getBitmap();
            ASSERT_TRUE(0 <= b.clipX0 && b.clipX0 <= b.clipX1 && b.clipX1 <= b.width);
            ASSERT_TRUE(0 <= b.clipY0 && b.clipY0 <= b.clipY1 && b.clipY1 <= b.height);
            const std::vector<uint32_t> before = dst.memory;
            // Copied by value, since b refers to the live record and the step may change it.
            const int32_t x0 = b.clipX0, x1 = b.clipX1, y0 = b.clipY0, y1 = b.clipY1;
            randomStep(walk, dst.canvas, source);
            for (size_t i = 0; i < dst.memory.size(); ++i)
            {
                // Signed, so that the front frame gives negative numbers: word 0 is -64 and word
                // 64 is pixel 0.
                const auto pixel = static_cast<int64_t>(i) - kFrame;
                const bool inPixels = pixel >= 0 && pixel < int64_t(size.width) * size.height;
                // The upper edges are exclusive. In a 17 pixel wide bitmap, pixel 20 is column 3
                // of row 1.
                const bool inClip = inPixels && pixel % size.width >= x0 && pixel % size.width < x1 &&
                                    pixel / size.width >= y0 && pixel / size.width < y1;
                if (!inClip)
                {
                    ASSERT_EQ(before[i], dst.memory[i]) << "word " << i << (inPixels ? " outside the clip" : " sentinel");
                }
            }
        }
    }
}

} // namespace
