// The float drawing program's interpreter on a canvas of its own: how far
// each command moves the cursor, how short programs, bad ids, empty pops and
// NaN points end, the text decoding, and the pixels of the simple commands.
#include "GUI/GUIFloatOpcodes.h"
#include "GUIFakes.h"

#include "Model/Store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The cases feed this NaN in as an opcode, as point coordinates and as a plain integer operand. It
// compares false with every number, so a range check written as a comparison can let it slip
// through.
constexpr float kOpcodeNaN = std::numeric_limits<float>::quiet_NaN();

/// A 60 x 40 canvas, empty tables, and the interpreter's other state.
class ProgramFixture : public ::testing::Test
{
protected:
    void SetUp() override { makeCanvas(1.0f); }

    // Builds the canvas for a display scale. The sides grow with the scale, so 2.0 gives 120 x 80
    // pixels, while the clip stays in logical units at 60 x 40. Calling it again replaces the
    // canvas that SetUp made.
    void makeCanvas(float iScale)
    {
        const auto side = [iScale](int32_t iLogical) { return static_cast<int32_t>(iLogical * iScale); };
        fCanvas.create(side(60), side(40));
        fCanvas.setScale(iScale);
        fCanvas.setClipRect(0, 0, 60, 40);
    }

    /// Runs the program; the cursor after it, or -1 with the failure text.
    int32_t run(const std::vector<float>& iProgram)
    {
        // The window hands programs over with spare room after them.
        std::vector<float> buffer = iProgram;
        // The spare room is filled with the fill rectangle's opcode, so reading past the given
        // count finds plausible numbers there. The program {1002, 1, 2, 3} can therefore fail only
        // if the interpreter checks the count.
        buffer.resize(iProgram.size() + 20, 1002.0f);
        // The context is new for each run, but the clip stack, the curve state and the canvas
        // behind it belong to the fixture. That lets one run pop a clip that an earlier run
        // pushed.
        sDrawingContext context{fCanvas, fBitmaps, fFonts, fDefaultFont, false, fClipStack, fCurve, *fModel};
        try
        {
            return drawFromFloatSpec(static_cast<int32_t>(iProgram.size()), buffer.data(), context);
        }
        catch (const std::runtime_error& e)
        {
            fFailure = e.what();
            return -1;
        }
    }

    // Takes physical pixel coordinates, not logical ones: at scale 2 the logical point (2, 1)
    // starts at pixel (4, 2). The row stride is the pixel width for the same reason.
    uint32_t pixel(int32_t iX, int32_t iY) const
    {
        return fCanvas.getPixels()[static_cast<size_t>(iY) * static_cast<size_t>(fCanvas.getPixelWidth()) +
                                   static_cast<size_t>(iX)];
    }

    bool untouched() const
    {
        for (int32_t i = 0; i < fCanvas.getPixelWidth() * fCanvas.getPixelHeight(); ++i)
            if (fCanvas.getPixels()[i] != 0)
                return false;
        return true;
    }

    sdCanvas fCanvas;
    tGUIResourceTable fBitmaps;
    tGUIResourceTable fFonts;
    std::unique_ptr<sdFont> fDefaultFont;
    std::vector<sdRect> fClipStack;
    cProceduralCurve fCurve;
    Model::tStorePtr fModel = Model::createStore(100);
    std::string fFailure;
};

struct sCursorCase
{
    const char* fName;
    std::vector<float> fProgram;
    int32_t fCursor; ///< -1: fails with fFailure
    // Null for a program that succeeds; the loop then expects an empty failure text.
    const char* fFailure;
};

TEST_F(ProgramFixture, EachCommandMovesTheCursorPastItsOperandsAndRun)
{
    // The cursor counts the opcode, its fixed operands and the run behind them. A polyline has 9
    // fixed floats that already hold two points, and each further point adds two, so four points
    // end at 9 + 2 x 2 = 13. Text has 11 floats, the last being the byte count, and then one float
    // per byte. Bars have 9 floats and two more per bar. A fractional count rounds up here: 1.5
    // bars read two pairs, and 2.5 polygon points read a third point.
    const sCursorCase kCases[] = {
        {"fill rectangle", {1002, 10, 10, 20, 20, 0xFF0000, 1, 0, 0}, 9, nullptr},
        {"pop alone", {1008}, 1, nullptr},
        {"polyline of two points", {1004, 0, 0, 5, 5, 0xFF, 1, 2, 1}, 9, nullptr},
        {"polyline of four points", {1004, 0, 0, 5, 5, 0xFF, 1, 4, 1, 6, 6, 7, 7}, 13, nullptr},
        {"polygon of 2.5 points takes one more point", {1005, 0, 0, 5, 5, 0xFF, 1, 2.5f, 0, 9, 9}, 11, nullptr},
        {"text of two bytes", {1001, 0, 0, 20, 10, -1, 0xFFFFFF, 1, 0, 0, 2, 65, 66}, 13, nullptr},
        {"text box of no bytes", {1013, 0, 0, 20, 10, -1, 0xFFFFFF, 1, 0, 0, 0}, 11, nullptr},
        {"bars: two", {1014, 0, 0, 20, 10, 0xFF, 1, 2, 3, 1, 5, 2, 6}, 13, nullptr},
        {"bars: 1.5 takes two", {1014, 0, 0, 20, 10, 0xFF, 1, 1.5f, 3, 1, 5, 2, 6}, 13, nullptr},
        {"bars: none", {1014, 0, 0, 20, 10, 0xFF, 1, 0, 3}, 9, nullptr},
        {"curve", {1012, 0, 0, 40, 30, 0.5f, 0.5f, 0.5f, 0, 0, 0, 1, 0, 0xFF, 1, 0xFFFFFF, 1, 0}, 18, nullptr},
        {"ring then arc band",
         {1010, 20, 20, 10, 45, 0xFF, 1, 3, 0.5f, 1011, 20, 20, 10, 0, 90, 0xFF, 1, 3}, 18, nullptr},
        {"short fill", {1002, 1, 2, 3}, -1, kTruncatedProgramText},
        {"run beyond the end", {1004, 0, 0, 5, 5, 0xFF, 1, 1e9f, 1}, -1, kTruncatedProgramText},
        {"text count beyond the end", {1001, 0, 0, 20, 10, -1, 0xFF, 1, 0, 0, 100, 65}, -1, kTruncatedProgramText},
        {"unknown opcode", {999}, -1, kNoSuchOpcodeText},
        {"opcode past the table", {1021}, -1, kNoSuchOpcodeText},
        {"NaN opcode", {kOpcodeNaN}, -1, kNoSuchOpcodeText},
        {"opcode at the int32 minimum", {-3e9f}, -1, kNoSuchOpcodeText},
        {"rectangles at the int32 ends", {1002, 3e9f, -3e9f, 3e9f, 3e9f, 0xFF, 1, 0, 0, 1014, -3e9f, 0, 3e9f, 3e9f, 0xFF,
                                          1, 1, 3e9f, -3e9f, 3e9f}, 20, nullptr},
        {"text font past the table", {1001, 0, 0, 20, 10, 4, 0xFF, 1, 0, 0, 0}, -1, kNoSuchFontText},
        {"bitmap -1 draws nothing", {1000, 0, 0, 10, 10, -1, 0, 1, 0x808080}, 9, nullptr},
        {"bitmap past the table draws nothing", {1000, 0, 0, 10, 10, 8, 0, 1, 0x808080}, 9, nullptr},
        {"NaN points", {1004, kOpcodeNaN, 0, kOpcodeNaN, kOpcodeNaN, 0xFF, 1, 3, 2, kOpcodeNaN, kOpcodeNaN}, 11, nullptr},
        {"huge points", {1005, -1e30f, 0, 1e30f, 1e30f, 0xFF, 1, 3, 0, 0, 1e30f}, 11, nullptr},
    };
    for (const sCursorCase& test : kCases)
    {
        SCOPED_TRACE(test.fName);
        // run() writes the failure text only when it catches an exception, so the text of a
        // failing case would otherwise still be there for the next successful one.
        fFailure.clear();
        EXPECT_EQ(run(test.fProgram), test.fCursor);
        EXPECT_EQ(fFailure, test.fFailure != nullptr ? test.fFailure : "");
    }
}

TEST_F(ProgramFixture, CommandsBeforeAFailureStayDrawn)
{
    // The fill reaches the canvas before opcode 999 is looked at, and the failure does not roll it
    // back. The mask leaves out the alpha byte, so only the colour is compared.
    EXPECT_EQ(run({1002, 0, 0, 5, 5, 0x00FF00, 1, 0, 0, 999}), -1);
    EXPECT_EQ(pixel(2, 2) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(ProgramFixture, AFillRectangleFillsExactlyItsArea)
{
    // The operands are left, top, width and height, and the far edges are exclusive: 10 + 20 = 30,
    // so pixel 29 is the last one filled and 30 stays blank.
    ASSERT_EQ(run({1002, 10, 10, 20, 20, 0xFF0000, 1, 0, 0}), 9);
    EXPECT_EQ(pixel(10, 10) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(29, 29) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(30, 29), 0u);
    EXPECT_EQ(pixel(9, 10), 0u);
}

TEST_F(ProgramFixture, APushedClipLimitsLaterCommandsAndOutlivesTheProgram)
{
    // Two commands of nine floats each give the cursor 18. The rectangle asks for the whole
    // canvas, but the 10 x 10 clip pushed before it stops the fill after column 9.
    ASSERT_EQ(run({1007, 0, 0, 10, 10, 0, 0, 0, 0, 1002, 0, 0, 60, 40, 0xFFFFFF, 1, 0, 0}), 18);
    EXPECT_EQ(pixel(9, 9) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixel(10, 9), 0u);
    const sdRect clip = fCanvas.getClipRect();
    EXPECT_EQ(clip, (sdRect{0, 0, 10, 10}));
    ASSERT_EQ(fClipStack.size(), 1u);

    // This second program holds only the pop, so it can restore the 60 x 40 clip only from the
    // stack that the first program left behind.
    ASSERT_EQ(run({1008}), 1);
    EXPECT_EQ(fCanvas.getClipRect(), (sdRect{0, 0, 60, 40}));
    // Popping once too often leaves the clip alone.
    ASSERT_EQ(run({1008, 1008}), 2);
    EXPECT_EQ(fCanvas.getClipRect(), (sdRect{0, 0, 60, 40}));
    EXPECT_TRUE(fClipStack.empty());
}

TEST_F(ProgramFixture, TextAndBarsPutTheClipBack)
{
    // The clip is smaller than the canvas and off its corner, so a command that reset the clip to
    // the full canvas instead of restoring it would show. The text takes 12 floats and the single
    // bar 11, together 23.
    fCanvas.setClipRect(5, 5, 30, 20);
    ASSERT_EQ(run({1001, 0, 0, 10, 10, -1, 0xFF, 1, 0, 0, 1, 65, 1014, 0, 0, 20, 10, 0xFF, 1, 1, 3, 1, 5}), 23);
    EXPECT_EQ(fCanvas.getClipRect(), (sdRect{5, 5, 30, 20}));
}

TEST_F(ProgramFixture, BarsFillFromTopToBottomAtTheirShare)
{
    // The area starts at x 10 and is 40 wide, shared by two bars that are 3 pixels wide. The pair
    // 5, 10 fills rows 5 to 9 in columns 10 to 12. The second bar starts half the width further
    // on, at 10 + 20 = 30, and its pair 20, 30 makes row 20 its first.
    ASSERT_EQ(run({1014, 10, 0, 40, 40, 0x0000FF, 1, 2, 3, 5, 10, 20, 30}), 13);
    EXPECT_NE(pixel(10, 5), 0u);
    EXPECT_NE(pixel(12, 9), 0u);
    EXPECT_EQ(pixel(13, 5), 0u);
    EXPECT_EQ(pixel(12, 10), 0u);
    EXPECT_NE(pixel(30, 20), 0u);
    EXPECT_EQ(pixel(30, 19), 0u);
}

TEST_F(ProgramFixture, EqualCurveOperandsGiveEqualPixelsWithSeparateCurveStates)
{
    const std::vector<float> curve = {1012, 0,    0,   60, 40, 0.7f,     0.4f, 0.6f, 0.1f,
                                      0.2f, 0.3f, 0.8f, 2, 0x3060FF, 0.5f, 0xFFFFFF, 1,   0};
    ASSERT_EQ(run(curve), 18);
    const std::vector<uint32_t> first(fCanvas.getPixels(), fCanvas.getPixels() + 60 * 40);
    // Without this check two blank canvases would also count as equal below.
    EXPECT_NE(first, std::vector<uint32_t>(60 * 40, 0));

    // A second window: its own canvas and curve state.
    sdCanvas other;
    other.create(60, 40);
    other.setClipRect(0, 0, 60, 40);
    cProceduralCurve otherCurve;
    sDrawingContext context{other, fBitmaps, fFonts, fDefaultFont, false, fClipStack, otherCurve, *fModel};
    std::vector<float> buffer = curve;
    buffer.resize(curve.size() + 20, 0.0f);
    ASSERT_EQ(drawFromFloatSpec(static_cast<int32_t>(curve.size()), buffer.data(), context), 18);
    EXPECT_EQ(std::vector<uint32_t>(other.getPixels(), other.getPixels() + 60 * 40), first);
}

struct sDecodeCase
{
    const char* fName;
    std::vector<float> fBytes;
    std::string fText;
    // Floats the decoder steps over. This can exceed the input: a lead byte counts its full
    // sequence even when the rest is cut off, so {65, 0xE2} consumes 1 + 3 = 4.
    int32_t fConsumed;
};

TEST(ProgramText, Utf8BecomesLatin1AndLongSequencesOneMarker)
{
    // A two-byte sequence joins the low bits of both bytes: 0xC3 0xA9 gives 0xC0 + 0x29 = 0xE9.
    // 0xC4 0x80 gives 0x100, which no longer fits one byte and becomes the marker 0x01. A lone
    // 0xC3 yields 0xC0, the lead byte's share only. The literal before "A" is split because a hex
    // escape takes every hex digit that follows, so "\x01A" would be the single character 0x1A.
    const sDecodeCase kCases[] = {
        {"ASCII", {72, 105}, "Hi", 2},
        {"two-byte e acute", {0xC3, 0xA9}, "\xE9", 2},
        {"two-byte beyond Latin-1", {0xC4, 0x80}, "\x01", 2},
        {"three-byte", {0xE2, 0x82, 0xAC, 65}, "\x01"
                                               "A",
         4},
        {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, "\x01", 4},
        {"two-byte cut short", {0xC3}, "\xC0", 2},
        {"three-byte cut short", {65, 0xE2}, "A\x01", 4},
    };
    for (const sDecodeCase& test : kCases)
    {
        SCOPED_TRACE(test.fName);
        std::string text;
        EXPECT_EQ(decodeProgramText(test.fBytes.data(), static_cast<int32_t>(test.fBytes.size()), text),
                  test.fConsumed);
        EXPECT_EQ(text, test.fText);
    }
    EXPECT_EQ(utf8ToLatin1Text("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x01");
}

TEST(ProgramOperands, IntegersAlphasAndColoursAreDefinedForEveryFloat)
{
    // Fractions are cut towards zero, NaN becomes 0 and values out of range stop at the int32
    // ends. A bare cast of NaN or 1e20f to int32_t is undefined behaviour in C++, so the
    // conversion has to handle them first.
    EXPECT_EQ(toProgramInt(-2.7f), -2);
    EXPECT_EQ(toProgramInt(kOpcodeNaN), 0);
    EXPECT_EQ(toProgramInt(1e20f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(toProgramInt(-1e20f), std::numeric_limits<int32_t>::min());
    // Alpha is scaled by 255, cut to an integer and reduced to its low byte: 0.5 gives 127.5 and
    // so 127. Above 1 it wraps rather than clamps, so 2.0 gives 510 and then 254.
    EXPECT_EQ(toProgramAlpha(1.0f), 255);
    EXPECT_EQ(toProgramAlpha(0.5f), 127);
    EXPECT_EQ(toProgramAlpha(2.0f), 510 & 0xFF);
    // A float holds every integer up to 2^24 exactly, so a 24-bit colour passes through it
    // unchanged.
    EXPECT_EQ(toProgramColour(16711680.0f), 0xFF0000u);
}

// ---- 1009 ------------------------------------------------------------------------

/// Row 0 of the canvas as blue bytes 0, 10, 20, ... (alpha 0x80).
void fillRamp(sdCanvas& ioCanvas)
{
    // Every row gets the same ramp, in which a pixel's low byte is four times its column: column 7
    // holds 28. The expected values in the tests below are read from this.
    for (int32_t y = 0; y < ioCanvas.getPixelHeight(); ++y)
        for (int32_t x = 0; x < ioCanvas.getPixelWidth(); ++x)
            ioCanvas.getPixels()[y * ioCanvas.getPixelWidth() + x] = 0x80000000u | static_cast<uint32_t>(x * 4);
}

TEST_F(ProgramFixture, DegradingHoldsSamplesQuantisesAndMixes)
{
    struct sCase
    {
        const char* fName;
        float fRate, fDepth, fHold, fMix;
        std::vector<uint32_t> fBlue; ///< columns 1..6 after the command
    };
    // At rate 0.5 columns 1 and 2 both show the sample 4 of column 1, then 3 and 4 both show 12.
    // Depth 0.5 leaves four of the eight bits, so 12 drops to 0 while 20 and 24 drop to 16. With
    // mix 0 the original pixels stay, whatever the rate and depth.
    const sCase kCases[] = {
        {"rate 1 keeps every pixel", 1, 1, 1, 1, {4, 8, 12, 16, 20, 24}},
        {"rate 0.5 holds each sample for two pixels", 0.5f, 1, 1, 1, {4, 4, 12, 12, 20, 20}},
        {"depth 0.5 keeps the top four bits", 1, 0.5f, 1, 1, {0, 0, 0, 16, 16, 16}},
        {"mix 0 changes nothing", 0.5f, 0.5f, 1, 0, {4, 8, 12, 16, 20, 24}},
    };
    for (const sCase& test : kCases)
    {
        SCOPED_TRACE(test.fName);
        // The command changes the canvas in place, so each case needs a fresh ramp.
        fillRamp(fCanvas);
        ASSERT_EQ(run({1009, 1, 0, 6, 1, test.fRate, test.fDepth, test.fHold, test.fMix}), 9);
        for (int32_t x = 1; x <= 6; ++x)
        {
            SCOPED_TRACE(x);
            EXPECT_EQ(pixel(x, 0) & 0xFF, test.fBlue[static_cast<size_t>(x - 1)]);
            EXPECT_EQ(pixel(x, 0) >> 24, 0x80u);
        }
        // Column 7 is the first one right of the area (1 + 6) and row 1 the first below it; both
        // must keep their ramp values.
        EXPECT_EQ(pixel(7, 0) & 0xFF, 28u);
        EXPECT_EQ(pixel(1, 1) & 0xFF, 4u);
    }
}

TEST_F(ProgramFixture, DegradingStaysInsideTheBufferAndTheClip)
{
    fillRamp(fCanvas);
    fCanvas.setClipRect(0, 0, 10, 10);
    // The first area reaches beyond the canvas on all sides, and the second starts far to the
    // right of it. Column 1 takes the 0 of column 0, while column 10 and row 10 lie just outside
    // the clip and keep 40 and 4.
    ASSERT_EQ(run({1009, -50, -50, 1000, 1000, 0.5f, 1, 1, 1, 1009, 1e9f, 0, 10, 10, 0.5f, 1, 1, 1}), 18);
    EXPECT_EQ(pixel(1, 0) & 0xFF, 0u);
    EXPECT_EQ(pixel(10, 0) & 0xFF, 40u);
    EXPECT_EQ(pixel(1, 10) & 0xFF, 4u);
}

TEST_F(ProgramFixture, DegradingAtDoubleDensityCoversTheSameLogicalArea)
{
    makeCanvas(2.0f);
    fillRamp(fCanvas);
    ASSERT_EQ(run({1009, 2, 1, 3, 2, 0.5f, 1, 1, 1}), 9);
    // Logical (2, 1, 3, 2) is pixels 4..9 by 2..5.
    EXPECT_EQ(pixel(5, 2) & 0xFF, 16u);
    // Column 9 is the last inside the area and repeats the 32 of column 8. Column 10 and row 6 lie
    // just outside and keep their own ramp values.
    EXPECT_EQ(pixel(9, 5) & 0xFF, 32u);
    EXPECT_EQ(pixel(10, 5) & 0xFF, 40u);
    EXPECT_EQ(pixel(5, 6) & 0xFF, 20u);
}

} // namespace
