/*
 * Runs a flat float array as a drawing program. drawFromFloatSpec reads an opcode through
 * cDrawingProgram::take, finds its handler in a table built once, and lets the handler take its
 * operands and draw on the canvas. Loop and handlers share one cursor, so a handler must consume
 * exactly its own command, or a leftover operand is read as the next opcode. State that outlasts a
 * command, such as the clip stack, sits in sDrawingContext. Helpers give float-to-integer
 * conversions defined results and turn UTF-8 text into Latin-1.
 */
#include "GUI/GUIFloatOpcodes.h"

#include "GUI/GUIDataDisplay.h"

#include "GUI/GUIBitmap.h"
#include "LogUtils/Trace.h"
#include "Render/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

int32_t toProgramInt(float iValue)
{
    if (std::isnan(iValue))
        return 0;
    // As a float this constant rounds up to 2147483648, the first value a cast to int32_t cannot
    // hold; the next float below it, 2147483520, still fits.
    if (iValue >= 2147483647.0f)
        return std::numeric_limits<int32_t>::max();
    if (iValue <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(iValue);
}

// 1.0 gives 255 and 0.5 gives 127. Values outside 0..1 wrap instead of saturating: 2.0 becomes
// 510, whose low byte is 254.
int32_t toProgramAlpha(float iValue) { return toProgramInt(iValue * 255.0f) & 0xFF; }

// A float holds each integer up to 2^24 exactly, so a colour up to 0xFFFFFF arrives without loss.
uint32_t toProgramColour(float iValue) { return static_cast<uint32_t>(toProgramInt(iValue)); }

int32_t programCoordinate(float iValue)
{
    // The clamp works on the converted integer, so NaN has already become 0 and infinities have
    // become int32 limits before they are cut to the coordinate range.
    return std::clamp(toProgramInt(iValue), -kMaxProgramCoordinate, kMaxProgramCoordinate);
}

cDrawingProgram::cDrawingProgram(const float* iValues, int32_t iCount)
    : fValues(iValues), fCount(std::max(iCount, 0))
{
}

const float* cDrawingProgram::take(int64_t iCount)
{
    iCount = std::max<int64_t>(iCount, 0);
    // Compares with what remains instead of adding to the cursor, in 64 bits, so a huge run length
    // cannot wrap past the check. A failed take leaves the cursor where it was, and the narrowing
    // below is lossless because the count has been proved to fit.
    if (iCount > fCount - fCursor)
        PEVREL_THROW(std::runtime_error(kTruncatedProgramText));
    const float* first = fValues + fCursor;
    fCursor += static_cast<int32_t>(iCount);
    return first;
}

namespace {

/// The run length of 1004 and 1005: two values per point after the first two.
int64_t pointRunLength(float iCount)
{
    // Written as a negated comparison so that NaN also gives an empty run.
    if (!(iCount > 2.0f))
        return 0;
    // The operand counts all points, including the two among the fixed operands: 5 gives 2 * (5 -
    // 2) = 6 values, and 2.5 rounds up to 3 and gives 2. The cap keeps the cast defined for
    // infinity, while a capped count is still far longer than a program can be, so take rejects
    // it.
    return 2 * (static_cast<int64_t>(std::ceil(std::min(iCount, 4.0e9f))) - 2);
}

template <typename tValueAt>
int32_t decodeLatin1(tValueAt iValueAt, int32_t iCount, std::string& oText)
{
    oText.clear();
    int32_t i = 0;
    while (i < iCount)
    {
        const int32_t v = iValueAt(i++);
        if (v < 0x80)
            oText += static_cast<char>(v);
        else if ((v & 0x20) == 0)
        {
            // A sequence cut off by the end uses 0 as its second byte, and the increment still
            // happens, so the returned count exceeds iCount and tells the caller about the
            // truncation.
            const int32_t w = i < iCount ? iValueAt(i) : 0;
            ++i;
            // 0xC3 0xA9 gives 3 * 64 + 41 = 233, which fits Latin-1; 0xC4 0x80 gives 256 and
            // becomes 0x01.
            const int32_t code = ((v & 0x1F) * 64) + (w & 0x3F);
            oText += static_cast<char>(code <= 255 ? code : 0x01);
        }
        else
        {
            // Skips the continuation bytes without reading them: three after a lead byte with bit
            // 0x10 set, such as 0xF0, otherwise two, as after 0xE2. This too may step past iCount.
            i += (v & 0x10) != 0 ? 3 : 2;
            oText += '\x01';
        }
    }
    return i;
}

sdRect programRect(const float* iA)
{
    return {programCoordinate(iA[0]), programCoordinate(iA[1]), programCoordinate(iA[2]), programCoordinate(iA[3])};
}

void drawBitmapOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    // Operands are taken before the bitmap is looked up, so a missing bitmap skips the drawing but
    // leaves the cursor on the next command.
    const float* a = ioProgram.take(8);
    cUseCachedResourceInScope<cPevrelGUIBitmap> bitmap(
        findTableEntry(ioContext.fBitmaps, toProgramInt(a[4]), ioContext.fRetina), false);
    if (!bitmap)
        return;
    sdRect r = programRect(a);
    if (const int32_t b = std::clamp(bitmap->fBorder, -kMaxProgramCoordinate, kMaxProgramCoordinate); b != 0)
    {
        // The border widens the target on each side: x 10 and width 100 with border 4 become x 6
        // and width 108. A negative border shrinks it.
        r.x -= b;
        r.y -= b;
        r.w += 2 * b;
        r.h += 2 * b;
    }
    const int32_t frames = std::max(bitmap->fFrameCount, 1);
    int32_t frame = toProgramInt(a[5]);
    // A frame number outside the strip shows the first frame rather than reading outside the
    // bitmap.
    if (frame >= frames || frame < 0)
        frame = 0;
    const sdCanvas& source = bitmap->fCanvas;
    // Frames are stacked vertically at equal height: a 300 high bitmap with 3 frames has frame 2
    // starting at row 200.
    const int32_t frameHeight = source.getHeight() / frames;
    const sdRect part{0, frameHeight * frame, source.getWidth(), frameHeight};
    const int32_t alpha = toProgramAlpha(a[6]);
    const uint32_t colour = toProgramColour(a[7]);
    if (bitmap->fNineSlice != 0)
        ioContext.fCanvas.drawNineSlice(source, r, part, bitmap->fBlendMode, alpha, colour);
    else
        ioContext.fCanvas.drawBitmapPart(source, r.x + (r.w - part.w) / 2, r.y + (r.h - frameHeight) / 2, part,
                                         bitmap->fBlendMode, alpha, colour);
}

/// 1001 and 1013: operands, font, text, then the line or the box.
void drawTextCommand(cDrawingProgram& ioProgram, sDrawingContext& ioContext, bool iBox)
{
    const float* a = ioProgram.take(10);
    const int32_t byteCount = std::max(toProgramInt(a[9]), 0);
    // The text follows the ten operands, one float per byte. Both pointers refer to the program's
    // own array, so a stays valid after this second take.
    const float* bytes = ioProgram.take(byteCount);

    const int32_t fontId = toProgramInt(a[4]);
    // Only ids past the table throw. A negative id selects the default font, and an id whose entry
    // yields no resource falls through to kNoFont.
    if (fontId >= static_cast<int32_t>(ioContext.fFonts.size()))
        PEVREL_THROW(std::runtime_error(kNoSuchFontText));
    cUseCachedResourceInScope<cPevrelGUIFont> resource(findTableEntry(ioContext.fFonts, fontId, ioContext.fRetina),
                                                       false);
    // An empty holder with static lifetime gives the reference below something to bind to, since a
    // unique_ptr cannot be copied.
    static const std::unique_ptr<sdFont> kNoFont;
    const std::unique_ptr<sdFont>& font =
        fontId < 0 ? ioContext.fDefaultFont : (resource ? resource->fFont : kNoFont);
    const int32_t mode = fontId < 0 ? kGUIBlendTint : (resource ? resource->fBlendMode : kGUIBlendTint);

    std::string text;
    // A mismatch means the last sequence ran past the end; it is only traced, and the converted
    // text is still drawn.
    if (decodeProgramText(bytes, byteCount, text) != byteCount && isTraceEnabled())
        tracePrintf("Warning! Error in UTF-8 to Latin-1 conversion : %s", text.c_str());

    const sdRect r = programRect(a);
    const uint32_t colour = toProgramColour(a[5]);
    const int32_t alpha = toProgramAlpha(a[6]);
    const int32_t flags = toProgramInt(a[7]);
    const int32_t spacing = programCoordinate(a[8]);
    sdCanvas& canvas = ioContext.fCanvas;
    cCanvasClipScope clip(canvas);
    canvas.intersectClipRect(r.x, r.y, r.w, r.h);
    if (iBox)
    {
        // Flags 1 and 2 are replaced by fixed values; any other value is passed on with kTextWrap
        // added.
        const uint32_t boxFlags = flags == 1   ? 0x11u
                                  : flags == 2 ? 0x12u
                                               : (static_cast<uint32_t>(flags) | kTextWrap);
        canvas.drawTextInRect(text.c_str(), font, r.x, r.y, r, colour, boxFlags, spacing, mode, alpha);
        return;
    }
    // Centres the font's height in the rectangle, then moves down to the baseline: y 10, height
    // 20, ascent 12 and font height 16 give 10 + 10 + 12 - 8 = 24.
    const int32_t baseline = r.y + r.h / 2 + getFontAscent(font) - getFontHeight(font) / 2;
    // Flag 1 anchors at the centre, 2 at the right edge, others at the left: for x 10 and width
    // 100 that is 60, 110 or 10.
    const int32_t anchor = flags == 1 ? r.x + r.w / 2 : flags == 2 ? r.x + r.w : r.x;
    canvas.drawText(text.c_str(), font, anchor, baseline, colour, static_cast<uint32_t>(flags), spacing, mode, alpha);
}

void drawTextOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    drawTextCommand(ioProgram, ioContext, false);
}

void drawTextBoxOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    drawTextCommand(ioProgram, ioContext, true);
}

void fillRectOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    // The command is eight operands long although the call needs six; taking fewer would make the
    // loop read an operand as an opcode.
    const float* a = ioProgram.take(8);
    ioContext.fCanvas.fillRect(programRect(a), toProgramColour(a[4]), 0, toProgramAlpha(a[5]));
}

void frameRectOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    ioContext.fCanvas.frameRect(programRect(a), programCoordinate(a[4]), toProgramColour(a[5]), 0, toProgramAlpha(a[6]));
}

void drawPolylineOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    const int64_t runLength = pointRunLength(a[6]);
    // Taken before the stroke begins, so a truncated program throws without leaving a path open on
    // the canvas. fillPolygonOp keeps the same order.
    const float* run = ioProgram.take(runLength);
    sdCanvas& canvas = ioContext.fCanvas;
    canvas.beginStrokeAt(a[0], a[1], a[7]);
    canvas.strokeLineTo(a[2], a[3]);
    for (int64_t i = 0; i < runLength; i += 2)
        canvas.strokeLineTo(run[i], run[i + 1]);
    canvas.renderStroke(toProgramColour(a[4]), toProgramAlpha(a[5]));
}

void fillPolygonOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    const int64_t runLength = pointRunLength(a[6]);
    const float* run = ioProgram.take(runLength);
    sdCanvas& canvas = ioContext.fCanvas;
    canvas.moveTo(a[0], a[1]);
    canvas.lineTo(a[2], a[3]);
    for (int64_t i = 0; i < runLength; i += 2)
        canvas.lineTo(run[i], run[i + 1]);
    canvas.fillPath(toProgramColour(a[4]), toProgramAlpha(a[5]));
}

void fillEllipseOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    // The geometry reaches the canvas as unrounded floats, unlike that of the rectangle commands;
    // fillRingOp and fillArcBandOp do likewise.
    ioContext.fCanvas.fillEllipse(a[0], a[1], a[2], a[3], toProgramColour(a[4]), toProgramAlpha(a[5]), a[6], -1);
}

void pushClipOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    const sdRect k = ioContext.fCanvas.getClipRect();
    // Saves the clip as it was before narrowing, which is what popClipOp restores.
    ioContext.fClipStack.push_back(k);
    const sdRect r = programRect(a);
    // In 64 bits: a script's far-off rectangle must not wrap around.
    const int64_t x = std::max<int64_t>(k.x, r.x);
    const int64_t y = std::max<int64_t>(k.y, r.y);
    // The new clip is the overlap of old clip and operand: 0..100 with x 60 and width 80 gives
    // 60..100. The outer max turns disjoint rectangles into width 0 instead of a negative one.
    const int64_t right = std::max(std::min<int64_t>(int64_t{k.x} + k.w, int64_t{r.x} + r.w), x);
    const int64_t bottom = std::max(std::min<int64_t>(int64_t{k.y} + k.h, int64_t{r.y} + r.h), y);
    ioContext.fCanvas.setClipRect(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(right - x),
                                  static_cast<int32_t>(bottom - y));
}

// Takes nothing from the program: the next opcode follows 1008 directly.
void popClipOp(cDrawingProgram&, sDrawingContext& ioContext)
{
    // An empty stack leaves the clip as it is: a script popping once too
    // often must not read beyond the stack.
    if (ioContext.fClipStack.empty())
        return;
    const sdRect k = ioContext.fClipStack.back();
    ioContext.fClipStack.pop_back();
    ioContext.fCanvas.setClipRect(k.x, k.y, k.w, k.h);
}

/// 1009's parameters, each operand kept to 0..1 (NaN as 0) so that the
/// fixed-point steps cannot overflow.
struct sDegradeSteps
{
    // fStep (0..128) is the phase added per column, where 128 samples each column and 64 every
    // second one. fMask keeps a channel's high bits. fInterp (0..128) is how strongly samples are
    // blended into each other, 0 giving hard steps. fMix (0..65535) is the share of the result in
    // 65536ths.
    int32_t fStep, fMask, fInterp, fMix;
};

float unitOperand(float iValue) { return std::isnan(iValue) ? 0.0f : std::clamp(iValue, 0.0f, 1.0f); }

sDegradeSteps degradeSteps(const float* iA)
{
    // The floor keeps the shift below at 7 or less, so at least the top bit survives; depth 0
    // would shift by 8 and give mask 0. Depth 1 gives mask 255, depth 0.5 gives 256 - 16 = 240.
    const float depth = std::max(unitOperand(iA[5]), 0.001f);
    return {static_cast<int32_t>(unitOperand(iA[4]) * 128.0f),
            256 - (1 << static_cast<int32_t>((1.0f - depth) * 8.0f)),
            static_cast<int32_t>((1.0f - unitOperand(iA[6])) * 128.0f),
            static_cast<int32_t>(unitOperand(iA[7]) * 65535.0f)};
}

void degradeRow(uint32_t* ioRow, int32_t iHeldColumn, int32_t iFrom, int32_t iTo, const sDegradeSteps& iSteps)
{
    uint32_t held = ioRow[iHeldColumn];
    uint32_t prev = held;
    // Starting at a full phase makes the first column take a sample at once. Throughout the loop
    // weight equals 16384 - fInterp * (128 - phase), so both must be changed together.
    int32_t phase = 128;
    int64_t weight = 16384;
    for (int32_t column = iFrom; column < iTo; ++column)
    {
        if (phase >= 128)
        {
            // One subtraction is enough, because fStep is at most 128 and phase therefore stays
            // below 256.
            phase -= 128;
            weight -= int64_t{iSteps.fInterp} * 128;
            prev = held;
            // Reads the untouched pixel: columns are written left to right, after their sample is
            // taken.
            held = ioRow[column];
        }
        uint32_t pixel = ioRow[column];
        for (int shift = 0; shift <= 16; shift += 8)
        {
            const int64_t h = (held >> shift) & 0xFF;
            const int64_t p = (prev >> shift) & 0xFF;
            const int64_t c = (pixel >> shift) & 0xFF;
            // Moves from the previous sample to the held one by weight / 16384, then drops the low
            // bits: 200 under mask 240 becomes 192.
            const int64_t v = ((((h - p) * weight) >> 14) + p) & iSteps.fMask;
            // Original 100 and degraded 200 with fMix 32767 give 149; fMix 0 leaves the pixel
            // alone. The loop covers shifts 0, 8 and 16, so the top byte is kept.
            const auto byte = static_cast<uint32_t>((c + (((v - c) * iSteps.fMix) >> 16)) & 0xFF);
            pixel = (pixel & ~(0xFFu << shift)) | (byte << shift);
        }
        ioRow[column] = pixel;
        phase += iSteps.fStep;
        weight += int64_t{iSteps.fStep} * iSteps.fInterp;
    }
}

/// A logical coordinate in pixels, kept inside 0 .. iLimit.
int32_t toPixel(int64_t iLogical, int64_t iScaleFixed, int32_t iLimit)
{
    // The scale has ten fraction bits: at scale 2 it is 2048, so 50 becomes 50 * 2048 >> 10 = 100.
    // Negative results become 0.
    return static_cast<int32_t>(std::clamp<int64_t>((iLogical * iScaleFixed) >> 10, 0, iLimit));
}

void degradePixelsOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    sdCanvas& canvas = ioContext.fCanvas;
    uint32_t* pixels = canvas.getPixels();
    if (pixels == nullptr)
        return;
    const sDegradeSteps steps = degradeSteps(a);
    // Rectangle and clip both in pixels, so both densities degrade the same
    // logical area; everything is kept inside the back buffer.
    const int64_t scaleFixed = static_cast<int64_t>(canvas.getScale() * 1024.0f);
    const int32_t width = canvas.getPixelWidth();
    const int32_t height = canvas.getPixelHeight();
    const sdRect r = programRect(a);
    const sdRect clip = canvas.getClipRect();
    const int32_t x0 = toPixel(r.x, scaleFixed, width);
    const int32_t from = std::max(x0, toPixel(clip.x, scaleFixed, width));
    const int32_t to = std::min(toPixel(int64_t{r.x} + r.w, scaleFixed, width),
                                toPixel(int64_t{clip.x} + clip.w, scaleFixed, width));
    const int32_t top = std::max(toPixel(r.y, scaleFixed, height), toPixel(clip.y, scaleFixed, height));
    const int32_t bottom = std::min(toPixel(int64_t{r.y} + r.h, scaleFixed, height),
                                    toPixel(int64_t{clip.y} + clip.h, scaleFixed, height));
    if (from >= to)
        return;
    // Blending starts from the column left of the rectangle itself, not of the clip: x0 40 uses
    // column 39, and x0 0 uses column 0. The check above guarantees a width of at least 1 here.
    const int32_t heldColumn = std::min(std::max(x0 - 1, 0), width - 1);
    for (int32_t row = top; row < bottom; ++row)
        degradeRow(pixels + static_cast<size_t>(row) * static_cast<size_t>(width), heldColumn, from, to, steps);
}

void fillRingOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    ioContext.fCanvas.fillRing(a[0], a[1], a[2], a[3], toProgramColour(a[4]), toProgramAlpha(a[5]), a[6], a[7], 1.0f,
                               1.0f);
}

void fillArcBandOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    ioContext.fCanvas.fillArcBand(a[0], a[1], a[2], a[3], a[4], toProgramColour(a[5]), toProgramAlpha(a[6]), a[7],
                                  1.0f);
}

void drawCurveOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(17);
    drawProceduralCurve(ioContext.fCurve, ioContext.fCanvas, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                        a[9], a[10], toProgramInt(a[11]), toProgramColour(a[12]), toProgramAlpha(a[13]),
                        toProgramColour(a[14]), toProgramAlpha(a[15]));
}

void drawBarsOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* a = ioProgram.take(8);
    const float count = a[6];
    // NaN, zero and negative counts give no bars, which also keeps the division by count below
    // away from zero. A fractional count rounds up.
    const int64_t bars = count > 0.0f ? static_cast<int64_t>(std::ceil(std::min(count, 4.0e9f))) : 0;
    const float* run = ioProgram.take(2 * bars);
    const float x0 = a[0];
    const float y0 = a[1];
    const float width = a[2];
    const int32_t barWidth = programCoordinate(a[7]);
    const uint32_t colour = toProgramColour(a[4]);
    const int32_t alpha = toProgramAlpha(a[5]);
    sdCanvas& canvas = ioContext.fCanvas;
    cCanvasClipScope clip(canvas);
    canvas.intersectClipRect(programCoordinate(x0), programCoordinate(y0), programCoordinate(width),
                             programCoordinate(a[3]));
    for (int64_t i = 0; i < bars; ++i)
    {
        const auto top = static_cast<float>(toProgramInt(run[2 * i]));
        const auto bottom = static_cast<float>(toProgramInt(run[2 * i + 1]));
        // Spacing uses the unrounded count: width 100 and count 2.5 place three bars at offsets 0,
        // 40 and 80. With y0 10, the pair 5 and 25 gives y 15 and height 20.
        const sdRect bar{programCoordinate(width * static_cast<float>(i) / count + x0), programCoordinate(top + y0),
                         barWidth, programCoordinate((bottom + y0) - (top + y0))};
        canvas.fillRect(bar, colour, 5, alpha);
    }
}

tDrawingOpcodeTable makeOpcodeTable()
{
    // Value initialisation makes each entry null, and drawFromFloatSpec treats an entry nobody
    // sets as an unknown opcode.
    tDrawingOpcodeTable table{};
    const auto set = [&table](eDrawingOpcode iOpcode, tDrawingOpcodeHandler iHandler) {
        table[static_cast<size_t>(iOpcode - eDrawingOpcode_drawBitmap)] = iHandler;
    };
    set(eDrawingOpcode_drawBitmap, drawBitmapOp);
    set(eDrawingOpcode_drawText, drawTextOp);
    set(eDrawingOpcode_fillRect, fillRectOp);
    set(eDrawingOpcode_frameRect, frameRectOp);
    set(eDrawingOpcode_drawPolyline, drawPolylineOp);
    set(eDrawingOpcode_fillPolygon, fillPolygonOp);
    set(eDrawingOpcode_fillEllipse, fillEllipseOp);
    set(eDrawingOpcode_pushClip, pushClipOp);
    set(eDrawingOpcode_popClip, popClipOp);
    set(eDrawingOpcode_degradePixels, degradePixelsOp);
    set(eDrawingOpcode_fillRing, fillRingOp);
    set(eDrawingOpcode_fillArcBand, fillArcBandOp);
    set(eDrawingOpcode_drawCurve, drawCurveOp);
    set(eDrawingOpcode_drawTextBox, drawTextBoxOp);
    set(eDrawingOpcode_drawBars, drawBarsOp);
    addDataDisplayOpcodes(table);
    return table;
}

} // namespace

const tDrawingOpcodeTable& drawingOpcodeTable()
{
    // A function-local static is initialised once, even if first calls coincide.
    static const tDrawingOpcodeTable table = makeOpcodeTable();
    return table;
}

int32_t drawFromFloatSpec(int32_t iCount, const float* iProgram, sDrawingContext& ioContext)
{
    // Cells of a path a failed program left open would otherwise be filled
    // by this program's first fill.
    ioContext.fCanvas.discardPath();
    const tDrawingOpcodeTable& table = drawingOpcodeTable();
    cDrawingProgram program(iProgram, iCount);
    while (!program.atEnd())
    {
        // The opcode is truncated, so 1002.7 runs 1002. NaN becomes 0 and thus index -1000, which
        // is rejected; the 64-bit subtraction keeps the smallest int32 from wrapping into range.
        const int64_t index = int64_t{toProgramInt(*program.take(1))} - eDrawingOpcode_drawBitmap;
        if (index < 0 || index >= kDrawingOpcodeCount || table[static_cast<size_t>(index)] == nullptr)
            PEVREL_THROW(std::runtime_error(kNoSuchOpcodeText));
        table[static_cast<size_t>(index)](program, ioContext);
    }
    return program.getCursor();
}

int32_t decodeProgramText(const float* iValues, int32_t iCount, std::string& oText)
{
    return decodeLatin1([iValues](int32_t i) { return toProgramInt(iValues[i]); }, iCount, oText);
}

std::string utf8ToLatin1Text(const std::string& iText)
{
    std::string text;
    // The unsigned char step matters where char is signed: bytes from 0x80 up would turn negative
    // and be taken for ASCII.
    decodeLatin1([&iText](int32_t i) { return static_cast<int32_t>(static_cast<unsigned char>(iText[i])); },
                 static_cast<int32_t>(iText.size()), text);
    return text;
}

std::shared_ptr<iSharedUserResource> findTableEntry(const tGUIResourceTable& iTable, int32_t iId, bool iRetina)
{
    if (iId < 0)
        return nullptr;
    const int index = getPotentialRetinaResource(iId, iRetina);
    if (index >= static_cast<int>(iTable.size()))
        return nullptr;
    // The returned shared_ptr shares ownership, so the entry stays alive for the caller even if
    // the table changes.
    return iTable[static_cast<size_t>(index)];
}
