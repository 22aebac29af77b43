// Opcode 1017: graphs of the model's history rings, the newest value at the
// right edge. Three series of one value per column (main ring, second ring,
// marker ring) are read, scaled and shaped, then drawn in one of ten styles,
// with the marker ring's triangles on top.
#include "GUI/GUIDataDisplay.h"
#include "GUI/GUIDataDisplayDetail.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace GUIDataDisplayDetail;

namespace {

// Colour of a marker unless its category is 3 (red) or 5 (the graph's own colour); the lines of
// style 7 use it whatever the category.
constexpr uint32_t kMarkerGreen = 0x53CE3E;
constexpr uint32_t kMarkerRed = 0xC72A1A;
/// Entries of a ring's id list before its first slot.
constexpr std::size_t kRingHeader = 3;

// drawHistoryGraph fills this before anything is drawn. s0, s1 and s2 hold exactly width entries
// and newest lies in 0 to width - 1; the draw functions index without checks and rely on both.
struct sGraph
{
    int32_t x, y, w, h, margin;
    // left + width equals x + w, because a positive extension lengthens the plot to the left,
    // beyond the clip rectangle. With x 10, w 100 and extension 20, left is -10 and width 120, so
    // the right edge stays at 110.
    int32_t left, width, top, height, half, centre; // x', w', y', h', half, yc
    uint32_t colour, colour2;
    float alpha;
    int32_t style;
    int32_t newest; // p
    std::vector<float> s0, s1, s2;
    bool hasMarkers;
};

/// Column values of a ring: slot i for i < width; slots the ring lacks read 0.
void readSeries(Model::iStore& ioModel, int32_t iRingId, int32_t iWidth, std::vector<float>& oValues,
                std::vector<int32_t>& ioIds)
{
    // The caller's list still holds this ring's entries on return; drawHistoryGraph takes the
    // position from it.
    readWords(ioModel, iRingId, ioIds);
    oValues.assign(static_cast<std::size_t>(iWidth), 0.0f);
    for (std::size_t i = 0; i < oValues.size(); ++i)
        oValues[i] = valueOfEntry(ioModel, ioIds, kRingHeader + i);
}

// Bends a 0..1 value while keeping both ends: 0 stays 0, 1 stays 1, and 0.5 becomes iB. For iT
// 0.25 and iB 0.75, d is 0.375 and the result 0.1875 / 0.375 = 0.5. An iB of 0.5 changes nothing;
// a zero divisor returns iT as it is.
float bias(float iT, float iB)
{
    const float d = (2.0f * iB - 1.0f) * iT + 1.0f - iB;
    return d != 0.0f ? iT * iB / d : iT;
}

// Maps a linear level to its place between the floor (0) and 0 dB (1). With a floor of -60, a
// level of 0.1 is -20 dB and gives 40 / 60 = 0.667. Level 0 has a logarithm of minus infinity and
// lands on the floor; the 10 dB cap allows results slightly above 1. iFloor must not be 0, as it
// divides.
float dbPosition(float iT, float iFloor)
{
    const float decibels = 20.0f * std::log10(iT);
    const float d = decibels < iFloor ? iFloor : std::min(decibels, 10.0f);
    return (d + std::fabs(iFloor)) / std::fabs(iFloor);
}

// The upper limit stays below 1 so that adding the fraction to a category cannot carry into the
// next one.
float clampFraction(float iValue) { return std::clamp(iValue, 0.0f, 0.9999f); }

/// Marker values keep their category (integer part) and scale their fraction.
float scaleMarker(float iV, float iG)
{
    // With a scale of 3, a marker of 3.5 becomes 3.9999 and not 4.5, so it remains category 3.
    const float iv = static_cast<float>(toProgramInt(iV));
    if (iV >= 0.0f)
        return iv + clampFraction((iV - iv) * iG);
    return std::fabs(iv) + clampFraction((1.0f - iV + iv) * iG);
}

// One step towards older values; the columns are walked from the right edge leftwards, and slot 0
// is followed by the last slot.
int32_t previousIndex(int32_t iIndex, int32_t iWidth) { return iIndex == 0 ? iWidth - 1 : iIndex - 1; }

// Limits a column to the plot height plus one margin, so an oversized value cannot ask for an
// arbitrarily long column. With height 100 and margin 10, 150 becomes 110.
int32_t envelopeAmplitude(float iV, const sGraph& iG)
{
    const int32_t amp = toProgramInt(iV);
    return std::clamp(amp, 0, iG.height + iG.margin);
}

void drawMirroredEnvelope(sdCanvas& ioCanvas, const sGraph& iG)
{
    const int32_t alpha = toProgramAlpha(iG.alpha);
    int32_t prev = 0;
    int32_t index = iG.newest;
    for (int32_t c = 0; c < iG.width; ++c)
    {
        const float here = std::fabs(iG.s0[static_cast<std::size_t>(index)]);
        // Takes the larger of this slot and the one before it, so a single peak spans two columns.
        // Slot 0 has no slot before it in the vector and stands alone.
        const float v = index == 0 ? here : std::max(here, std::fabs(iG.s0[static_cast<std::size_t>(index - 1)]));
        // Half the height, since the column extends both ways from the centre: a value of 0.8 at
        // height 100 gives 40.
        const int32_t amp = envelopeAmplitude(std::fabs(v * 0.5f) * static_cast<float>(iG.height), iG);
        fillGradientColumn(ioCanvas, iG.left + iG.width - c, iG.centre, prev, amp, iG.colour, 5, alpha);
        prev = amp;
        index = previousIndex(index, iG.width);
    }
}

void drawVerticalStroke(sdCanvas& ioCanvas, float iX, float iY0, float iY1, uint32_t iColour, int32_t iAlpha)
{
    ioCanvas.beginStrokeAt(iX, iY0, 1.0f);
    ioCanvas.strokeLineTo(iX, iY1);
    ioCanvas.renderStroke(iColour, iAlpha);
}

// The second series is drawn over the first. In style 4 it rises from the centre line only, and
// its values are neither scaled nor shaped, unlike in style 3.
void drawBars(sdCanvas& ioCanvas, const sGraph& iG)
{
    const int32_t alpha = toProgramAlpha(iG.alpha);
    const float half = static_cast<float>(iG.half), yc = static_cast<float>(iG.centre);
    int32_t index = iG.newest;
    for (int32_t c = 0; c < iG.width; ++c)
    {
        const float column = static_cast<float>(iG.left + iG.width - c);
        const float a = iG.s0[static_cast<std::size_t>(index)], b = iG.s1[static_cast<std::size_t>(index)];
        drawVerticalStroke(ioCanvas, column, yc - half * a, yc + half * a, iG.colour, alpha);
        drawVerticalStroke(ioCanvas, column, yc - half * b, iG.style == 4 ? yc : yc + half * b, iG.colour2, alpha);
        index = previousIndex(index, iG.width);
    }
}

// Builds one path through all columns and renders it once at the end. iBase is the row of value 0,
// and 1.0 lies half the plot height above it: base 60 and half 50 put 0.5 at row 35.
void drawLine(sdCanvas& ioCanvas, const sGraph& iG, const std::vector<float>& iSeries, float iBase,
              uint32_t iColour)
{
    const float half = static_cast<float>(iG.half);
    int32_t index = iG.newest;
    for (int32_t c = 0; c < iG.width; ++c)
    {
        const float px = static_cast<float>(iG.left + iG.width - c);
        const float py = iBase - half * iSeries[static_cast<std::size_t>(index)];
        if (c == 0)
            ioCanvas.beginStrokeAt(px, py, 2.0f);
        else
            ioCanvas.strokeLineTo(px, py);
        index = previousIndex(index, iG.width);
    }
    ioCanvas.renderStroke(iColour, toProgramAlpha(iG.alpha));
}

void drawOneSidedEnvelope(sdCanvas& ioCanvas, const sGraph& iG)
{
    const int32_t base = iG.top + iG.height;
    const float a = iG.alpha;
    float alpha = a;
    int32_t countdown = 0;
    int32_t prev = 0;
    // Starts at the oldest slot and runs left to right, unlike the other styles, because the fade
    // below has to follow a marker forward in time.
    int32_t index = (iG.newest + 1) % iG.width;
    for (int32_t c = 0; c < iG.width; ++c)
    {
        const float here = iG.s0[static_cast<std::size_t>(index)];
        const float v = index == 0 ? here : std::max(here, iG.s0[static_cast<std::size_t>(index - 1)]);
        const int32_t amp = envelopeAmplitude(v * static_cast<float>(iG.height), iG);
        const int32_t category = toProgramInt(iG.s2[static_cast<std::size_t>(index)]);
        if (category != 0 && category != 3 && category != 5)
            countdown = 20;
        if (countdown != 0)
        {
            const float t = static_cast<float>(countdown) * 0.05f;
            // The marker's own column gets opacity 0.8, and the next 19 fall back towards a along
            // the same curve as bias with 0.1. For a 0.3, countdown 10 gives t 0.5, a weight of
            // 0.05 / 0.5 = 0.1 and opacity 0.35. Another such marker restarts the fade.
            alpha = a + (0.8f - a) * (0.1f * t) / (0.9f - 0.8f * t);
            --countdown;
        }
        fillGradientColumn(ioCanvas, iG.left + c, base, prev, amp, iG.colour, 0, toProgramAlpha(alpha));
        prev = amp;
        index = (index + 1) % iG.width;
    }
}

void drawMarkerLines(sdCanvas& ioCanvas, const sGraph& iG)
{
    int32_t index = iG.newest;
    for (int32_t c = 0; c < iG.width; ++c)
    {
        // Tests the whole value, so a marker with category 0 and a non-zero fraction gets a line
        // too.
        if (iG.s2[static_cast<std::size_t>(index)] != 0.0f)
            ioCanvas.fillRect({iG.left + iG.width - 1 - c, iG.top, 1, iG.height}, kMarkerGreen, 5, 229);
        index = previousIndex(index, iG.width);
    }
}

void drawMarkers(sdCanvas& ioCanvas, const sGraph& iG)
{
    const bool sixth = iG.style == 6;
    // Style 6 measures markers from the bottom edge over the full height, matching its one-sided
    // envelope; the others measure from the centre over half of it.
    const float reach = static_cast<float>(sixth ? iG.height : iG.half);
    const float base = static_cast<float>(sixth ? iG.top + iG.height : iG.centre);
    int32_t index = iG.newest;
    for (int32_t c = 0; c < iG.width; ++c)
    {
        const float v = iG.s2[static_cast<std::size_t>(index)];
        const float column = static_cast<float>(iG.left + iG.width - 1 - c);
        // Stepped before the skip below, otherwise an empty column would leave the index behind
        // its column.
        index = previousIndex(index, iG.width);
        if (v == 0.0f)
            continue;
        const int32_t category = toProgramInt(v);
        const float q = v - static_cast<float>(category);
        uint32_t colour = kMarkerGreen;
        float size = 5.0f;
        // The opacities as the triangles receive them (0..1 scaled by 255,
        // low byte kept): 50 and the category-5 value are far outside 0..1.
        float opacity = 50.0f;
        if (category == 3)
        {
            colour = kMarkerRed;
            size = 4.0f;
            opacity = 1.0f;
        }
        else if (category == 5)
        {
            colour = iG.colour;
            size = 4.0f;
            opacity = static_cast<float>(toProgramInt((1.0f - iG.alpha - 0.1f) * 255.0f));
        }
        // Worked through, 50 * 255 = 12750, whose low byte is 206. Category 5 with a graph alpha
        // of 0.5 gives 102, then 26010, and ends as 154.
        const int32_t alpha = toProgramAlpha(opacity);
        // The fraction sets the distance from the base line: with reach 50, marker 1.4 lies 50 *
        // 0.4 + 5 = 25 away. The added size keeps a fraction of 0 clear of the line.
        const float d = reach * q + size;
        fillTriangle(ioCanvas, column + 1.0f, base - d, size, size, colour, alpha);
        if (iG.style != 4 && !sixth)
            fillTriangle(ioCanvas, column, static_cast<float>(iG.centre) + d, 5.0f, 5.0f, colour, alpha);
    }
}

void shapeSeries(sGraph& ioG, const float* a)
{
    const bool decibels = toProgramInt(a[12]) == 1;
    const float floor = a[13], b = a[14];
    const bool shapeS1 = ioG.style != 4;
    // A floor of 0 dB has no range to map into: the values stay linear.
    if (decibels && std::fabs(floor) > 0.0f && std::isfinite(floor))
    {
        // Decibels first, then the bias, which therefore bends the position on the decibel scale
        // and not the raw level.
        const auto shape = [&](float t) { return bias(dbPosition(t, floor), b); };
        for (float& v : ioG.s0)
            v = shape(v);
        if (shapeS1)
            for (float& v : ioG.s1)
                v = shape(v);
        for (float& v : ioG.s2)
        {
            // Just the fraction is shaped, as the integer part selects colour and size. With a
            // negative floor an empty marker stays exactly 0, which the draw functions need to
            // skip it.
            const float iv = static_cast<float>(toProgramInt(v));
            v = iv + clampFraction(shape(v - iv));
        }
    }
    else if (b != 0.5f)
    {
        for (float& v : ioG.s0)
            v = bias(v, b);
        if (shapeS1)
            for (float& v : ioG.s1)
                v = bias(v, b);
        for (float& v : ioG.s2)
        {
            const float iv = static_cast<float>(toProgramInt(v));
            v = iv + clampFraction(bias(v - iv, b));
        }
    }
}

} // namespace

namespace GUIDataDisplayDetail {

// Reads a[0] to a[17], so the caller must supply 18 values. An id of -1 for the marker ring, the
// scale or the enable value means there is none.
void drawHistoryGraph(const float* a, sdCanvas& ioCanvas, Model::iStore& ioModel)
{
    sGraph g;
    g.x = toProgramInt(a[0]);
    g.y = toProgramInt(a[1]);
    g.w = toProgramInt(a[2]);
    g.h = toProgramInt(a[3]);
    g.colour = toProgramColour(a[4]);
    g.alpha = a[5];
    const int32_t mainId = toProgramInt(a[6]), secondId = toProgramInt(a[7]);
    g.style = toProgramInt(a[8]);
    g.colour2 = toProgramColour(a[9]);
    const int32_t markerId = toProgramInt(a[10]), scaleId = toProgramInt(a[11]);
    g.margin = toProgramInt(a[15]);
    const int32_t extension = toProgramInt(a[16]);
    const int32_t enableId = toProgramInt(a[17]);

    // Summed in 64 bits so that extreme arguments cannot overflow before the range check. Width
    // must be positive because it is the divisor of the ring position; a height of 0 is accepted.
    const int64_t width = int64_t(g.w) + extension;
    const int64_t height = int64_t(g.h) - 2 * int64_t(g.margin);
    if (width <= 0 || width > kDataDisplayMaxColumns || height < 0 || height > kDataDisplayMaxColumns ||
        !isSaneGeometry({g.x, g.y, g.w, g.h, g.margin, extension}))
        return;
    g.width = static_cast<int32_t>(width);
    g.height = static_cast<int32_t>(height);
    g.left = g.x - extension;
    g.top = g.y + g.margin;
    g.half = g.height >> 1;
    g.centre = g.top + g.half;

    // One list serves the rings in turn, so the position has to be read before the next readSeries
    // call overwrites it.
    std::vector<int32_t> ids;
    readSeries(ioModel, mainId, g.width, g.s0, ids);
    // The position names the newest slot; one the ring cannot hold wraps in.
    const int32_t position = toProgramInt(valueOfEntry(ioModel, ids, 2));
    // The remainder keeps the sign of a negative position, hence the second step: at width 120, -1
    // becomes 119 and 125 becomes 5.
    g.newest = ((position % g.width) + g.width) % g.width;
    if (g.style != 1)
        readSeries(ioModel, secondId, g.width, g.s1, ids);
    else
        g.s1.assign(static_cast<std::size_t>(g.width), 0.0f);
    g.hasMarkers = markerId != -1;
    // Without a marker ring every marker reads 0.
    if (g.hasMarkers)
        readSeries(ioModel, markerId, g.width, g.s2, ids);
    else
        g.s2.assign(static_cast<std::size_t>(g.width), 0.0f);

    // Scaling comes before shaping; the curves are not linear, so swapping the two would change
    // the picture.
    if (scaleId != -1)
    {
        const float scale = ioModel.getFloat(scaleId);
        for (float& v : g.s0)
            v *= scale;
        if (g.style != 4)
            for (float& v : g.s1)
                v *= scale;
        for (float& v : g.s2)
            v = scaleMarker(v, scale);
    }
    shapeSeries(g, a);
    const bool enabled = enableId == -1 || ioModel.getFloat(enableId) != 0.0f;

    // The return above happens before the clip is narrowed. From here on, each path must reach the
    // restore at the end, or later drawing would stay clipped to this graph.
    const sdRect clip = ioCanvas.getClipRect();
    ioCanvas.intersectClipRect(g.x, g.y, g.w, g.h);
    switch (g.style)
    {
    case 0:
    case 1:
    case 2:
        drawMirroredEnvelope(ioCanvas, g);
        break;
    case 3:
    case 4:
        drawBars(ioCanvas, g);
        break;
    case 5:
        drawMirroredEnvelope(ioCanvas, g);
        drawLine(ioCanvas, g, g.s1, static_cast<float>(g.centre), g.colour2);
        break;
    case 6:
        drawOneSidedEnvelope(ioCanvas, g);
        break;
    case 7:
        drawMirroredEnvelope(ioCanvas, g);
        drawMarkerLines(ioCanvas, g);
        break;
    case 8:
    case 9:
    {
        // Style 8 puts value 0 on the centre line, style 9 at the bottom, where 1.0 reaches up to
        // the centre.
        const float base = static_cast<float>(g.style == 8 ? g.centre : g.centre + g.half);
        drawLine(ioCanvas, g, g.s0, base, g.colour);
        if (enabled)
            drawLine(ioCanvas, g, g.s1, base, g.colour2);
        break;
    }
    // An unknown style draws no graph, but its markers still follow below.
    default:
        break;
    }
    // Style 7 has already shown its markers as lines.
    if (g.hasMarkers && g.style != 7)
        drawMarkers(ioCanvas, g);
    ioCanvas.setClipRect(clip.x, clip.y, clip.w, clip.h);
}

} // namespace GUIDataDisplayDetail
