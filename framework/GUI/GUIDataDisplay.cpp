/*
 * Turns the operands of six drawing opcodes into canvas calls for notes, grids, bars, waves and
 * polar curves. The interpreter reaches it through the table entries that addDataDisplayOpcodes
 * installs: each takes its operands from the program and passes them to drawDataDisplay, which
 * picks the draw function. Apart from the beat grid, these functions take model ids among their
 * operands, copy the object's words into a local vector and draw from that copy. Value bars and
 * the polar plot go one step further, since their words are themselves ids of float objects. No
 * state is kept between calls.
 */
#include "GUI/GUIDataDisplay.h"

#include "DrumMapping/DrumCategory.h"
#include "GUI/GUIDataDisplayDetail.h"
#include "Model/MidiEvent.h"
#include "Model/ModelVector.h"
#include "Render/ProceduralCurve.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace GUIDataDisplayDetail {

// Both limits count as inside. At 2^24 a handful of such values can be added or doubled in 32 bits
// without overflow, which the callers rely on when they form right and bottom edges.
bool isSaneGeometry(std::initializer_list<int32_t> iValues)
{
    return std::all_of(iValues.begin(), iValues.end(), [](int32_t v) {
        return v >= -kMaxDisplayCoordinate && v <= kMaxDisplayCoordinate;
    });
}

void readWords(Model::iStore& ioModel, int32_t iId, std::vector<int32_t>& oWords)
{
    Model::readModelIntVector(ioModel, iId, oWords);
}

// Reinterprets the bits instead of converting the number: the word 0x3F800000 reads as 1.0, not as
// 1065353216.
float wordAsFloat(const std::vector<int32_t>& iWords, std::size_t iIndex)
{
    return iIndex < iWords.size() ? std::bit_cast<float>(iWords[iIndex]) : 0.0f;
}

// Two steps: the word at iIndex is an object id, and the store is then asked for that object's
// float.
float valueOfEntry(Model::iStore& ioModel, const std::vector<int32_t>& iIds, std::size_t iIndex)
{
    return iIndex < iIds.size() ? ioModel.getFloat(iIds[iIndex]) : 0.0f;
}

// Example with iPrevious 4 and iAmplitude 10: a fade of 6 pixels from centre - 10 down to centre -
// 4, a solid body of 8 pixels around the centre, and a mirrored fade from centre + 4 to centre +
// 10.
void fillGradientColumn(sdCanvas& ioCanvas, int32_t iX, int32_t iCentre, int32_t iPrevious, int32_t iAmplitude,
                        uint32_t iColour, int32_t iMode, int32_t iAlpha)
{
    if (iAmplitude == 0)
    {
        ioCanvas.fillRect({iX, iCentre, 1, 1}, iColour, iMode, iAlpha);
        return;
    }
    // Sorting the two makes a rise and a fall of the same size look alike; the fades cover just
    // the range between the neighbouring amplitudes.
    const int32_t lo = std::min(iPrevious, iAmplitude);
    const int32_t hi = std::max(iPrevious, iAmplitude);
    if (hi > lo)
    {
        ioCanvas.fillRectGradient({iX, iCentre - hi, 1, hi - lo}, iColour, iMode, 0, iAlpha);
        ioCanvas.fillRectGradient({iX, iCentre + lo, 1, hi - lo}, iColour, iMode, iAlpha, 0);
    }
    // With a previous amplitude of 0 the body has no height and only the two fades show.
    ioCanvas.fillRect({iX, iCentre - lo, 1, 2 * lo}, iColour, iMode, iAlpha);
}

void fillTriangle(sdCanvas& ioCanvas, float iX, float iY, float iHeight, float iLength, uint32_t iColour,
                  int32_t iAlpha)
{
    ioCanvas.moveTo(iX, iY - iHeight / 2.0f);
    ioCanvas.lineTo(iX, iY + iHeight / 2.0f);
    ioCanvas.lineTo(iX + iLength, iY);
    ioCanvas.fillPath(iColour, iAlpha);
}

} // namespace GUIDataDisplayDetail

using namespace GUIDataDisplayDetail;

namespace {

// Makes the length operand of the note display count in quarters: with length 4, an event at tick
// 3840 lies at 3840 / 7680 = 0.5 of the width.
constexpr float kTicksPerQuarter = 1920.0f;
/// Bytes of one transient record and the word offsets of its fields.
constexpr std::size_t kTransientWords = 72 / 4;
// Offsets count in words from the start of a record. The nine fingerprint floats fill words 4 to
// 12, directly before the centroid at word 13; words 2 and 3 hold the position as one double.
constexpr std::size_t kTransientFingerprint = 16 / 4;
constexpr std::size_t kTransientCentroid = 52 / 4;
constexpr std::size_t kTransientEnergy = 56 / 4;
constexpr std::size_t kTransientValue = 60 / 4;
constexpr std::size_t kTransientPeak = 64 / 4;
constexpr int32_t kFingerprintBars = 9;

void drawMidiNotes(const float* a, sdCanvas& ioCanvas, Model::iStore& ioModel)
{
    const float x = a[0], y = a[1], w = a[2], h = a[3];
    const uint32_t colour = toProgramColour(a[4]);
    const float alpha = a[5], length = a[6];
    const int32_t style = toProgramInt(a[8]);
    const float size = a[9];

    std::vector<int32_t> words;
    readWords(ioModel, toProgramInt(a[7]), words);
    // A zero length would divide by zero in the position below.
    if (words.size() < 2 || length == 0.0f)
        return;
    // Each event occupies two words, and the loop condition vouches for just those two, so the
    // event type must not grow beyond 8 bytes. An odd word at the end is ignored.
    for (std::size_t i = 0; i + 1 < words.size(); i += 2)
    {
        PlugWrap::cMidiEvent event;
        std::memcpy(static_cast<void*>(&event), &words[i], sizeof event);
        // Masks out the channel, so note-on events of all 16 channels pass and other messages are
        // skipped.
        if ((event.fStatus & 0xF0) != 0x90)
            continue;
        const float pos = static_cast<float>(event.fTime) / (kTicksPerQuarter * length);
        if (pos > 1.0f)
            continue;
        const float velocity = event.fData2;
        // Velocity moves the opacity between half and all of the operand: 127 gives 0.5 + 0.5 =
        // 1.0 times alpha.
        const int32_t va = toProgramAlpha((0.5f + velocity / 254.0f) * alpha);
        const int32_t k = drumCategoryOfNote(event.fData1);
        if (style == 0)
        {
            // The category doubles as the lane number, counted from the top. With h 120 a lane is
            // 20 pixels high, so category 2 covers y + 40 to y + 60 and its triangle is centred on
            // y + 50.
            const float lane = h / 6.0f;
            // Events in the last 4 pixels become a block flush with the right edge instead of a
            // triangle at their own position. With w 400 this starts at position 0.99.
            if (pos >= 1.0f - 4.0f / w)
                ioCanvas.fillRect({toProgramInt(x + w - 4.0f), toProgramInt(y + k * lane), 4, toProgramInt(lane)}, colour, 5,
                                  va);
            else
                fillTriangle(ioCanvas, x + pos * w, y + (k + 0.5f) * lane, lane, 0.02f * w, colour, va);
            continue;
        }
        const float px = x + pos * w;
        // Other styles spread the notes by velocity over the whole height: 127 sits at the top, 0
        // at the bottom.
        const float py = y + (1.0f - velocity / 127.0f) * h;
        if (k == DrumMap::kDrumCategoryKick)
        {
            // The opaque black ellipse must follow the coloured one: it covers the middle and
            // leaves a ring, whatever the note's own opacity.
            ioCanvas.fillEllipse(px, py, 0.7f * size, 0.7f * size, colour, va, -1.0f, -1);
            ioCanvas.fillEllipse(px, py, 0.5f * size, 0.5f * size, 0x000000, 255, -1.0f, -1);
        }
        else if (k == DrumMap::kDrumCategorySnare)
        {
            // Both diagonals go into one stroke; strokeMoveTo starts the second without a line
            // joining it to the first.
            const float d = 0.6f * size;
            ioCanvas.beginStrokeAt(px - d, py - d, 1.6f);
            ioCanvas.strokeLineTo(px + d, py + d);
            ioCanvas.strokeMoveTo(px + d, py - d);
            ioCanvas.strokeLineTo(px - d, py + d);
            ioCanvas.renderStroke(colour, va);
        }
        else
            fillTriangle(ioCanvas, px, py, size, size, colour, va);
    }
}

void drawBeatGrid(const float* a, sdCanvas& ioCanvas)
{
    const float x = a[0], y = a[1], w = a[2], h = a[3];
    const uint32_t colour = toProgramColour(a[4]);
    const int32_t alpha = toProgramAlpha(a[5]);
    const float beats = a[6], swing = a[7];
    const int32_t steps = toProgramInt(a[8]);
    // The width in steps. The division is an integer one, so 16 steps and 4 beats give 16, while
    // fewer than 4 steps give 0 and draw nothing.
    const float total = static_cast<float>(steps / 4) * beats;
    // A grid without a positive length would never reach its end.
    if (steps <= 0 || !(total > 0.0f) || !std::isfinite(total))
        return;
    // Swing 0.5 is straight. 0.75 gives s 0.5 and sw 0.25, so odd steps come a quarter step late;
    // 0.25 gives -0.25, a quarter step early. Multiplying by fabs squares the amount but keeps its
    // sign.
    const float s = (swing - 0.5f) * 2.0f;
    const float sw = std::fabs(s) * s;
    int32_t bar = 0, step = 0;
    for (int32_t lines = 0; lines < kBeatGridMaxLines; ++lines)
    {
        const float pos =
            (static_cast<float>(bar) * steps + static_cast<float>(step) + ((step & 1) != 0 ? sw : 0.0f)) / total;
        // Steps run from 0 to steps inclusive, so a thin line also falls on the end of the bar.
        // The turn after that draws nothing and only moves to the next bar, whose wide first line
        // lands on the same spot; such turns count towards the line limit too.
        if (step > steps)
        {
            step = 0;
            ++bar;
        }
        else
        {
            const float xl = pos * w + x;
            if (step == 0)
                ioCanvas.fillRect({toProgramInt(xl - 1.0f), toProgramInt(y), 3, toProgramInt(h)}, colour, 0, alpha);
            else
                ioCanvas.fillRect({toProgramInt(xl), toProgramInt(y), 1, toProgramInt(h)}, colour, 0, alpha);
            ++step;
        }
        // Tested after drawing, so the line that reaches the right edge still appears. The negated
        // comparison also stops on a NaN position, which a NaN swing produces at odd steps.
        if (!(pos < 1.0f))
            return;
    }
}

void drawValueBars(const float* a, sdCanvas& ioCanvas, Model::iStore& ioModel)
{
    const int32_t x = toProgramInt(a[0]), y = toProgramInt(a[1]), w = toProgramInt(a[2]), h = toProgramInt(a[3]);
    const int32_t n = toProgramInt(a[5]), gap = toProgramInt(a[6]), style = toProgramInt(a[7]);
    const uint32_t colour = toProgramColour(a[8]);
    if (n <= 0 || !isSaneGeometry({x, y, w, h, gap}))
        return;
    // Example: w 100, n 10 and gap 2 give bw 8. Style 1 then sets bars 10 pixels apart and 6 wide,
    // style 2 sets them 8 apart and 8 wide, touching each other.
    const int32_t bw = toProgramInt(static_cast<float>(w) / static_cast<float>(n)) - gap;
    std::vector<int32_t> ids;
    readWords(ioModel, toProgramInt(a[4]), ids);
    // The first two words are not bars: bar i takes its id from word i + 2, so fewer than three
    // words leave nothing to draw.
    if (ids.size() < 3)
        return;
    // Bars beyond the list's ids would have no value to show.
    const int32_t count = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), ids.size() - 2));
    for (int32_t i = 0; i < count; ++i)
    {
        // Bars that would start beyond any canvas end the row.
        if (int64_t{i} * (int64_t{bw} + gap + 1) > kMaxDisplayCoordinate)
            break;
        // The clamp limits the height computed from the value to four times h, which the geometry
        // check above has already bounded.
        const float v = std::clamp(ioModel.getFloat(ids[static_cast<std::size_t>(i) + 2]), -4.0f, 4.0f);
        if (style == 1)
        {
            // Style 1 centres the bar vertically: h 100 and v 0.5 give a height of 50 starting at
            // y + 25. Odd heights grow by one pixel, and the value also sets the opacity, with 1.0
            // giving 255.
            int32_t bh = toProgramInt(static_cast<float>(h) * v);
            if ((bh & 1) != 0)
                ++bh;
            const int32_t top = y + toProgramInt((static_cast<float>(h) - static_cast<float>(h) * v) / 2.0f);
            const int32_t left = x + i * (bw + gap);
            ioCanvas.fillRect({left, top, bw - gap, bh}, colour, 0, toProgramInt(v * 255.0f) & 0xFF);
        }
        else if (style == 2)
            ioCanvas.fillRect({x + i * bw, y, bw, h}, heatColour(v), 0, 229);
    }
}

// Draws up to three layers in order: the wave, the transient marker lines, then fingerprints with
// their two labels. An id of -1 for the wave leaves out only that layer; -1 for the transients
// ends the drawing after the wave.
void drawWave(const float* a, sdCanvas& ioCanvas, Model::iStore& ioModel, const std::unique_ptr<sdFont>& iFont)
{
    const int32_t x = toProgramInt(a[0]), y = toProgramInt(a[1]), w = toProgramInt(a[2]), h = toProgramInt(a[3]);
    const uint32_t colour = toProgramColour(a[4]);
    const int32_t alpha = toProgramAlpha(a[5]);
    const uint32_t markerColour = toProgramColour(a[6]);
    const int32_t markerAlpha = toProgramAlpha(a[7]);
    const int32_t waveId = toProgramInt(a[8]), transientId = toProgramInt(a[9]);
    const float transientThreshold = a[10], peakThreshold = a[11], energyThreshold = a[12];
    const bool fingerprints = toProgramInt(a[13]) != 0;
    if (w <= 0 || w > kDataDisplayMaxColumns || !isSaneGeometry({x, y, h}))
        return;

    std::vector<int32_t> words;
    if (waveId != -1)
    {
        readWords(ioModel, waveId, words);
        // With h 120 the centre is y + 50 and a value of 1 gives amplitude 50, so values up to 1
        // leave the lowest 20 rows free.
        const int32_t yc = y + (h >> 1) - 10;
        int32_t prev = 0;
        const int32_t last = std::min<int32_t>(w, static_cast<int32_t>(words.size())) - 1;
        // Goes from right to left, so each column fades against its right neighbour, and the
        // rightmost one against 0. One word makes one column: surplus words are dropped, and a
        // short wave leaves the right side empty.
        for (int32_t i = last; i >= 0; --i)
        {
            const float value = wordAsFloat(words, static_cast<std::size_t>(i));
            // Under 20 pixels high the scale is negative, and so is every
            // amplitude: beyond the height is beyond it either way.
            const int32_t amp = toProgramInt(std::fabs(value * 0.5f) * static_cast<float>(h - 20));
            if (amp == 0 || amp > h || amp < -h)
                fillGradientColumn(ioCanvas, x + i, yc, prev, 0, colour, 5, alpha);
            else
                fillGradientColumn(ioCanvas, x + i, yc, prev, amp, colour, 5, alpha);
            // Any amplitude beyond h shows as a dot; kept at h + 1 (or
            // -(h + 1)) it cannot overflow the next column's geometry.
            prev = std::clamp(amp, -(std::abs(h) + 1), std::abs(h) + 1);
        }
    }

    if (transientId == -1)
        return;
    readWords(ioModel, transientId, words);
    // Rounds down, dropping an incomplete record at the end. The direct copy of the position in
    // column depends on this, as it has no bounds check of its own.
    const std::size_t records = words.size() / kTransientWords;
    // Taken over all records before the thresholds apply, so moving a threshold does not rescale
    // the labels of the transients that stay visible.
    float maxCentroid = 0.0f;
    for (std::size_t r = 0; r < records; ++r)
        maxCentroid = std::max(maxCentroid, wordAsFloat(words, r * kTransientWords + kTransientCentroid));
    // All three comparisons are strict: a value equal to its threshold hides the transient, and so
    // does NaN.
    const auto shown = [&](std::size_t iBase) {
        return wordAsFloat(words, iBase + kTransientPeak) > peakThreshold &&
               wordAsFloat(words, iBase + kTransientValue) > transientThreshold &&
               wordAsFloat(words, iBase + kTransientEnergy) > energyThreshold;
    };
    // The position is a fraction of the width: 0.25 with w 800 and x 10 gives column 210. It is
    // copied bytewise because the words are only aligned for 32 bits, and clamped because the
    // stored fraction has no limit, while offsets are still added to the result.
    const auto column = [&](std::size_t iBase) {
        double fraction;
        std::memcpy(&fraction, &words[iBase + 2], sizeof fraction);
        const double xc = static_cast<double>(w) * fraction + x;
        return std::clamp(toProgramInt(static_cast<float>(xc)), -2 * kMaxDisplayCoordinate,
                          2 * kMaxDisplayCoordinate);
    };
    // Markers get a pass of their own so that no later marker line crosses the fingerprints and
    // labels of an earlier transient.
    for (std::size_t r = 0; r < records; ++r)
        if (shown(r * kTransientWords))
            ioCanvas.fillRect({column(r * kTransientWords), y, 1, h}, markerColour, 5, markerAlpha);
    if (!fingerprints)
        return;
    // Wide enough for any finite float in these formats: sign, 39 digits, point, three decimals
    // and the terminator need 45 characters.
    char text[64];
    for (std::size_t r = 0; r < records; ++r)
    {
        const std::size_t base = r * kTransientWords;
        if (!shown(base))
            continue;
        const int32_t xc = column(base);
        for (int32_t k = 0; k < kFingerprintBars; ++k)
        {
            // A value of 1 reaches a quarter of the height, 30 pixels at h 120.
            int32_t bh = toProgramInt(static_cast<float>(h) *
                                    wordAsFloat(words, base + kTransientFingerprint + static_cast<std::size_t>(k)) *
                                    0.25f);
            // A zero bar still shows as one pixel, so all nine places stay visible.
            if (bh == 0)
                bh = 1;
            bh = std::clamp(bh, -kMaxDisplayCoordinate, kMaxDisplayCoordinate);
            // Bars stand on the bottom edge in every second column, from xc + 1 to xc + 17, which
            // is why the labels start at xc + 20.
            ioCanvas.fillRect({xc + 1 + 2 * k, y + h - bh, 1, bh}, colour, 5, markerAlpha);
        }
        std::snprintf(text, sizeof text, "%.3f",
                      static_cast<double>(wordAsFloat(words, base + kTransientCentroid) / maxCentroid));
        ioCanvas.drawText(text, iFont, xc + 20, y + h - 1, colour, 0, 0, 5, 255);
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(wordAsFloat(words, base + kTransientEnergy)));
        ioCanvas.drawText(text, iFont, xc + 20, y + h - 10, colour, 0, 0, 5, 255);
    }
}

// Draws values as distances from a centre, with 1.0 reaching half the height. Point 0 lies
// straight below the centre, and the points then run to the right, up and round the left side.
void drawPolarPlot(const float* a, sdCanvas& ioCanvas, Model::iStore& ioModel)
{
    const int32_t x = toProgramInt(a[0]), y = toProgramInt(a[1]), w = toProgramInt(a[2]), h = toProgramInt(a[3]);
    const float lineWidth = a[4];
    const uint32_t colour = toProgramColour(a[5]);
    const int32_t alpha = toProgramAlpha(a[6]);
    const int32_t n = toProgramInt(a[9]), stereo = toProgramInt(a[10]);
    if (n <= 0 || !isSaneGeometry({x, y, w, h}))
        return;
    std::vector<int32_t> first, second;
    readWords(ioModel, toProgramInt(a[7]), first);
    if (stereo != 0)
        readWords(ioModel, toProgramInt(a[8]), second);
    // Points past a list's ids have no value: the plot closes after the last.
    std::size_t count = std::min(static_cast<std::size_t>(n), first.size());
    if (stereo != 0)
        count = std::min(count, second.size());
    if (count == 0)
        return;

    // Example for two curves: w 100 gives cx = x + 50 and o = 104 / 8 = 13, so the centres are x +
    // 37 and x + 63.
    const int32_t cx = x + (w + 1) / 2, cy = y + (h + 1) / 2;
    const float r = static_cast<float>(h) * 0.5f;
    const int32_t o = (w + 4) / 8;
    const auto plot = [&](const std::vector<int32_t>& iIds, int32_t iCentre) {
        const float pcx = static_cast<float>(iCentre);
        // Kept for closing the curve: the model may change during the draw, and reading the value
        // again could end the line somewhere else. Reading entry 0 needs the check for a zero
        // count above.
        const float start = static_cast<float>(cy) + r * ioModel.getFloat(iIds[0]);
        ioCanvas.beginStrokeAt(pcx, start, lineWidth);
        for (std::size_t i = 1; i < count; ++i)
        {
            // The angle divides by n, not by the points available, so a short list keeps its
            // angles and closes with a straight line. With n 8 and 6 ids the last point is at 225
            // degrees.
            const float theta = 6.2831855f * static_cast<float>(i) / static_cast<float>(n);
            const float v = ioModel.getFloat(iIds[i]);
            ioCanvas.strokeLineTo(pcx + std::sin(theta) * r * v, static_cast<float>(cy) + std::cos(theta) * r * v);
        }
        ioCanvas.strokeLineTo(pcx, start);
        ioCanvas.renderStroke(colour, alpha);
    };
    if (stereo == 1)
    {
        plot(first, cx - o);
        plot(second, cx + o);
    }
    else
        plot(first, stereo == 0 ? cx : cx - o);
}

} // namespace

// Each count must exceed the highest index its draw function reads, since those functions index
// the operands without a check. A new operand therefore means changing the count here as well.
int32_t dataDisplayOperandCount(int32_t iOpcode)
{
    switch (iOpcode)
    {
    case eDrawingOpcode_drawMidiNotes:
        return 10;
    case eDrawingOpcode_drawBeatGrid:
    case eDrawingOpcode_drawValueBars:
        return 9;
    case eDrawingOpcode_drawHistoryGraph:
        return 18;
    case eDrawingOpcode_drawWave:
        return 17;
    case eDrawingOpcode_drawPolarPlot:
        return 11;
    default:
        return -1;
    }
}

namespace {

// Table handlers receive only the program and the context, so the opcode is fixed at compile time
// and each one gets a function of its own. The operands must be taken before drawing, which also
// moves the program on by exactly their number.
template <int32_t tOpcode>
void dataDisplayOp(cDrawingProgram& ioProgram, sDrawingContext& ioContext)
{
    const float* operands = ioProgram.take(dataDisplayOperandCount(tOpcode));
    drawDataDisplay(tOpcode, operands, ioContext.fCanvas, ioContext.fModel, ioContext.fDefaultFont);
}

} // namespace

void addDataDisplayOpcodes(tDrawingOpcodeTable& ioTable)
{
    const auto set = [&ioTable](eDrawingOpcode iOpcode, tDrawingOpcodeHandler iHandler) {
        // Table slots count from eDrawingOpcode_drawBitmap, which has index 0.
        ioTable[static_cast<std::size_t>(iOpcode - eDrawingOpcode_drawBitmap)] = iHandler;
    };
    set(eDrawingOpcode_drawMidiNotes, dataDisplayOp<eDrawingOpcode_drawMidiNotes>);
    set(eDrawingOpcode_drawBeatGrid, dataDisplayOp<eDrawingOpcode_drawBeatGrid>);
    set(eDrawingOpcode_drawHistoryGraph, dataDisplayOp<eDrawingOpcode_drawHistoryGraph>);
    set(eDrawingOpcode_drawValueBars, dataDisplayOp<eDrawingOpcode_drawValueBars>);
    set(eDrawingOpcode_drawWave, dataDisplayOp<eDrawingOpcode_drawWave>);
    set(eDrawingOpcode_drawPolarPlot, dataDisplayOp<eDrawingOpcode_drawPolarPlot>);
}

// Works without a program, so it can also be called directly with a plain operand array; the
// array's length is then the caller's responsibility.
void drawDataDisplay(int32_t iOpcode, const float* iOperands, sdCanvas& ioCanvas, Model::iStore& ioModel,
                     const std::unique_ptr<sdFont>& iFont)
{
    switch (iOpcode)
    {
    case eDrawingOpcode_drawMidiNotes:
        drawMidiNotes(iOperands, ioCanvas, ioModel);
        break;
    case eDrawingOpcode_drawBeatGrid:
        drawBeatGrid(iOperands, ioCanvas);
        break;
    case eDrawingOpcode_drawHistoryGraph:
        drawHistoryGraph(iOperands, ioCanvas, ioModel);
        break;
    case eDrawingOpcode_drawValueBars:
        drawValueBars(iOperands, ioCanvas, ioModel);
        break;
    case eDrawingOpcode_drawWave:
        drawWave(iOperands, ioCanvas, ioModel, iFont);
        break;
    case eDrawingOpcode_drawPolarPlot:
        drawPolarPlot(iOperands, ioCanvas, ioModel);
        break;
    default:
        break;
    }
}
