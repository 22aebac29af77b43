// Paths, strokes and shapes of a canvas: every one is a set of closed polygons
// filled by the canvas's path renderer with one colour and alpha.
#include <algorithm>
#include <bit>
#include <cmath>

#include "Render/Canvas.h"
#include "Render/Rasteriser.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kPi = 3.14159265f;
// Degrees to turns, 0 up and clockwise on screen.
constexpr float kDegreesToTurns = -0.0027777778f;

// P(t) and P(t + 0.25) of the segment ends t = i x inv, a chunk at a time,
// and room for the points they give.
constexpr int32_t kEllipseChunk = 64;
struct sEllipseChunk
{
    float turns[2][kEllipseChunk];
    float sine[kEllipseChunk];
    float cosine[kEllipseChunk];
    float x[kEllipseChunk]; ///< scratch for the points
    float y[kEllipseChunk];

    /// Segments first .. first + count - 1; returns count.
    int32_t fill(int32_t iFirst, int32_t iCount, float iInv)
    {
        for (int32_t k = 0; k < iCount; ++k)
        {
            turns[0][k] = static_cast<float>(iFirst + k) * iInv;
            turns[1][k] = turns[0][k] + 0.25f;
        }
        circlePolynomials(turns[0], sine, iCount);
        circlePolynomials(turns[1], cosine, iCount);
        return iCount;
    }
};

bool allFinite(std::initializer_list<float> iValues)
{
    return std::all_of(iValues.begin(), iValues.end(), [](float v) { return std::isfinite(v); });
}

// circlePolynomial cuts towards 0 and needs a fraction of 0 or more. Adding 128 whole turns keeps
// the angle and makes it positive: -0.25 becomes 127.75 with fraction 0.75. This holds for turns
// down to -128.
inline float sin2Pi(float iTurns) { return circlePolynomial(iTurns + 128.0f); }
inline float cos2Pi(float iTurns) { return circlePolynomial(iTurns + 128.0f + 0.25f); }

} // namespace

float circlePolynomial(float iT)
{
    // trunc without a library call: floats of 2^23 and more are whole.
    const float whole = std::fabs(iT) < 8388608.0f ? static_cast<float>(static_cast<int32_t>(iT)) : iT;
    const float frac = iT - whole;
    const float u = 2.0f * frac - 1.0f;
    // w is a pair of parabolas through 0 at u = -1, 0 and 1. For t = 0.25, u is -0.5, w is -0.25
    // and a about 1.4423, and the result is about 1.00003 where the sine is 1.
    const float w = u - std::fabs(u) * u;
    const float a = std::fabs(w) + 1.1922557f;
    return -1.2986939f * w * (a * a + 1.0f);
}

void circlePolynomials(const float* iT, float* oP, int32_t iCount)
{
    int32_t i = 0;
#if defined(__SSE2__)
    // The same single-precision operations in the same order, four at a time.
    const __m128 limit = _mm_set1_ps(8388608.0f), sign = _mm_set1_ps(-0.0f);
    const auto fabs4 = [&](__m128 iV) { return _mm_andnot_ps(sign, iV); };
    for (; i + 4 <= iCount; i += 4)
    {
        const __m128 t = _mm_loadu_ps(iT + i);
        const __m128 small = _mm_cmplt_ps(fabs4(t), limit);
        const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(t));
        // The integer conversion fails for values beyond the int range and for NaN. The mask takes
        // t itself there, so large finite values get fraction 0, and NaN or infinity end as NaN.
        const __m128 whole = _mm_or_ps(_mm_and_ps(small, truncated), _mm_andnot_ps(small, t));
        const __m128 frac = _mm_sub_ps(t, whole);
        const __m128 u = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), frac), _mm_set1_ps(1.0f));
        const __m128 w = _mm_sub_ps(u, _mm_mul_ps(fabs4(u), u));
        const __m128 a = _mm_add_ps(fabs4(w), _mm_set1_ps(1.1922557f));
        const __m128 scaled = _mm_mul_ps(_mm_set1_ps(-1.2986939f), w);
        _mm_storeu_ps(oP + i, _mm_mul_ps(scaled, _mm_add_ps(_mm_mul_ps(a, a), _mm_set1_ps(1.0f))));
    }
#endif
    for (; i < iCount; ++i)
        oP[i] = circlePolynomial(iT[i]);
}

float fastRsqrt(float iQ)
{
    // Halving the float's bits halves its exponent and the subtraction negates it, which gives a
    // rough first value: for q = 4 it is about 0.4831, and the step below brings it to about
    // 0.4992. q must be above 0.
    const uint32_t i = 0x5F3759DFu - (std::bit_cast<uint32_t>(iQ) >> 1);
    const float y = std::bit_cast<float>(i);
    return y * (1.5f - 0.5f * iQ * y * y);
}

int32_t arcPointCount(float iR, float iSweep, float iQuality)
{
    if (!allFinite({iR, iSweep, iQuality}))
        return 2;
    const float m = std::min(std::fabs(iSweep), 1.0f);
    // Small radii get about one point per unit of arc length times the quality, and the factor 60
    // / (r + 60) thins large ones out. Radius 60, a full turn and quality 1 give 188.5, so 190
    // points.
    const float v = iQuality * 2.0f * kPi * iR * m * 60.0f / (iR + 60.0f);
    // NaN (r = -60) and negatives give 0; the cap keeps a huge quality cheap.
    if (!(v > 0.0f))
        return 2;
    // Capped before the conversion, as an oversized float does not fit an int. The 2 added keeps
    // count - 1 at 1 or more, which addArc divides by.
    return static_cast<int32_t>(std::min(v, float(kMaxArcPoints - 2))) + 2;
}

// --- Paths ------------------------------------------------------------------------------

sdPathRenderer& sdCanvas::pathRenderer()
{
    if (!fPathRenderer)
        fPathRenderer = std::make_unique<sdPathRenderer>();
    // Runs on every call, so a clip changed since the last path is picked up. The bitmap is
    // dereferenced, so callers test it for null first.
    fPathRenderer->begin(*fBitmap);
    return *fPathRenderer;
}

void sdCanvas::beginPath()
{
    if (fBitmap != nullptr)
        pathRenderer();
}

void sdCanvas::discardPath()
{
    if (fPathRenderer)
        fPathRenderer->discard();
}

void sdCanvas::appendPoint(float iX, float iY)
{
    sdPathRenderer& p = *fPathRenderer;
    // Points are passed relative to the clip corner: at scale 2 with the origin at 10, x 7.5
    // becomes pixel 15 and is passed on as 5. The scale is read per point, so changing it within a
    // path changes the points that follow.
    const float px = iX * fBitmap->scale - p.originX;
    const float py = iY * fBitmap->scale - p.originY;
    if (p.pendingFirstPoint)
    {
        p.pendingFirstPoint = false;
        p.polygonStart(px, py);
    }
    else
        p.polygonLineTo(px, py);
}

void sdCanvas::appendEdges(float* ioX, float* ioY, int32_t iCount)
{
    sdPathRenderer& p = *fPathRenderer;
    const float scale = fBitmap->scale;
    for (int32_t i = 0; i < iCount; ++i)
    {
        ioX[i] = ioX[i] * scale - p.originX;
        ioY[i] = ioY[i] * scale - p.originY;
    }
    p.polygonLinesTo(ioX, ioY, iCount);
}

void sdCanvas::moveTo(float iX, float iY)
{
    if (fBitmap == nullptr)
        return;
    // Beginning again keeps cells not yet filled, so several moveTo and lineTo runs add up to one
    // path with several polygons.
    pathRenderer();
    appendPoint(iX, iY);
}

void sdCanvas::lineTo(float iX, float iY)
{
    if (fBitmap != nullptr && fPathRenderer)
        appendPoint(iX, iY);
}

void sdCanvas::renderPath(uint32_t iColour, int32_t iAlpha)
{
    if (fBitmap != nullptr && fPathRenderer)
        fPathRenderer->fill(iColour, iAlpha);
}

void sdCanvas::fillPath(uint32_t iColour, int32_t iAlpha) { renderPath(iColour, iAlpha); }

// --- Strokes ------------------------------------------------------------------------------

void sdCanvas::beginStroke(float iWidth)
{
    if (fBitmap == nullptr)
        return;
    sdPathRenderer& p = pathRenderer();
    p.halfWidth = iWidth * 0.5f * fBitmap->scale;
    p.pendingFirstPoint = true;
    p.strokeAdded = false;
}

void sdCanvas::beginStrokeAt(float iX, float iY, float iWidth)
{
    // beginStroke marks the current point as missing and strokeMoveTo fills it in, so the order
    // cannot be swapped.
    beginStroke(iWidth);
    strokeMoveTo(iX, iY);
}

void sdCanvas::strokeMoveTo(float iX, float iY)
{
    if (fBitmap == nullptr || !fPathRenderer)
        return;
    fPathRenderer->currentX = iX * fBitmap->scale;
    fPathRenderer->currentY = iY * fBitmap->scale;
    fPathRenderer->pendingFirstPoint = false;
}

void sdCanvas::strokeLineTo(float iX, float iY)
{
    if (fBitmap == nullptr || !fPathRenderer)
        return;
    sdPathRenderer& p = *fPathRenderer;
    const float x = iX * fBitmap->scale, y = iY * fBitmap->scale;
    // In a stroke this flag means that there is no current point yet, so the first strokeLineTo
    // only sets it and draws nothing.
    if (p.pendingFirstPoint)
        p.pendingFirstPoint = false;
    else
        addStrokeQuad(p.currentX - p.originX, p.currentY - p.originY, x - p.originX, y - p.originY, p.halfWidth);
    p.currentX = x;
    p.currentY = y;
}

void sdCanvas::addStrokeQuad(float iX1, float iY1, float iX2, float iY2, float iHalfWidth)
{
    sdPathRenderer& p = *fPathRenderer;
    const float dx = iX2 - iX1, dy = iY2 - iY1;
    if (std::fabs(dx) < 0.001f && std::fabs(dy) < 0.001f)
        return;
    const float k = iHalfWidth * fastRsqrt(dx * dx + dy * dy);
    // (f, g) is the direction at half-width length and (-g, f) its normal. From (0, 0) to (10, 0)
    // with half width 1, the corners are about (0, 1), (10, 1), (10, -1) and (0, -1).
    const float g = dy * k, f = dx * k;
    // The offset turns with the direction, so every quadrilateral has the
    // same orientation and overlapping segments add rather than cancel.
    p.polygonStart(iX1 - g, iY1 + f);
    p.polygonLineTo(iX2 - g, iY2 + f);
    p.polygonLineTo(iX2 + g, iY2 - f);
    p.polygonLineTo(iX1 + g, iY1 - f);
    p.strokeAdded = true;
}

void sdCanvas::renderStroke(uint32_t iColour, int32_t iAlpha)
{
    if (fPathRenderer && fPathRenderer->strokeAdded)
        renderPath(iColour, iAlpha);
}

// --- Shapes -------------------------------------------------------------------------------

void sdCanvas::addArc(float iCx, float iCy, float iR, float iStart, float iEnd, bool iReverse, float iQuality)
{
    if (fBitmap == nullptr || !fPathRenderer || !allFinite({iCx, iCy, iR, iStart, iEnd, iQuality}))
        return;
    const float sweep = iEnd - iStart;
    const int32_t count = arcPointCount(iR, sweep, iQuality);
    const float inv = 1.0f / static_cast<float>(count - 1);
    const auto turns = [&](int32_t iPoint) {
        const int32_t t = iReverse ? count - 1 - iPoint : iPoint;
        return iStart + sweep * (static_cast<float>(t) * inv);
    };
    // The first point may start a polygon; the others are edges, a chunk at
    // a time, through the same polynomial as sin2Pi and cos2Pi.
    const float a = turns(0);
    // Starts a polygon only when one is pending; otherwise it is an edge from the previous arc's
    // end, which is how bands and pointers are joined into one outline.
    appendPoint(iCx - iR * sin2Pi(a), iCy - iR * cos2Pi(a));
    sEllipseChunk chunk;
    for (int32_t first = 1; first < count; first += kEllipseChunk)
    {
        const int32_t n = std::min(kEllipseChunk, count - first);
        for (int32_t k = 0; k < n; ++k)
        {
            chunk.turns[0][k] = turns(first + k) + 128.0f;
            chunk.turns[1][k] = chunk.turns[0][k] + 0.25f;
        }
        circlePolynomials(chunk.turns[0], chunk.sine, n);
        circlePolynomials(chunk.turns[1], chunk.cosine, n);
        for (int32_t k = 0; k < n; ++k)
        {
            chunk.x[k] = iCx - iR * chunk.sine[k];
            chunk.y[k] = iCy - iR * chunk.cosine[k];
        }
        appendEdges(chunk.x, chunk.y, n);
    }
}

void sdCanvas::fillEllipse(float iCx, float iCy, float iRx, float iRy, uint32_t iColour, int32_t iAlpha,
                           float iThickness, int32_t iSegments)
{
    if (fBitmap == nullptr || !allFinite({iCx, iCy, iRx, iRy, iThickness}))
        return;
    int32_t segments = iSegments;
    if (segments == -1)
    {
        const float v = (iRx + iRy) * 2.0f;
        // Radii 10 and 10 give 40 segments. A sum of radii below 0.5, negative ones included,
        // gives 0 and nothing is drawn; the cap comes before the conversion so that the value fits
        // an int.
        segments = v >= 1.0f ? static_cast<int32_t>(std::min(v, float(kMaxEllipseSegments))) : 0;
    }
    segments = std::min(segments, kMaxEllipseSegments);
    if (segments < 1)
        return;
    const float inv = 1.0f / static_cast<float>(segments);
    moveTo(iCx, iCy - iRy);
    sEllipseChunk chunk;
    for (int32_t first = 1; first <= segments; first += kEllipseChunk)
    {
        const int32_t count = chunk.fill(first, std::min(kEllipseChunk, segments - first + 1), inv);
        for (int32_t k = 0; k < count; ++k)
        {
            chunk.x[k] = iCx - iRx * chunk.sine[k];
            chunk.y[k] = iCy - iRy * chunk.cosine[k];
        }
        appendEdges(chunk.x, chunk.y, count);
    }
    const float rx = iRx - iThickness, ry = iRy - iThickness;
    // A negative thickness asks for a full ellipse, and one that reaches either radius has the
    // same effect: radii 10 and 6 with thickness 6 leave no hole.
    if (iThickness >= 0.0f && rx > 0.0f && ry > 0.0f)
    {
        // The inner ellipse backwards: the opposite orientation cuts the hole.
        fPathRenderer->pendingFirstPoint = true;
        appendPoint(iCx, iCy - ry);
        // Chunks are taken from the end and each is read backwards: 100 segments are done as 100
        // down to 37, then 36 down to 1.
        for (int32_t last = segments; last >= 1; last -= kEllipseChunk)
        {
            const int32_t count = std::min(kEllipseChunk, last);
            chunk.fill(last - count + 1, count, inv);
            for (int32_t k = 0; k < count; ++k)
            {
                chunk.x[k] = iCx - rx * chunk.sine[count - 1 - k];
                chunk.y[k] = iCy - ry * chunk.cosine[count - 1 - k];
            }
            appendEdges(chunk.x, chunk.y, count);
        }
    }
    renderPath(iColour, iAlpha);
}

void sdCanvas::fillArcBand(float iCx, float iCy, float iR, float iStartDegrees, float iEndDegrees, uint32_t iColour,
                           int32_t iAlpha, float iThickness, float iQuality)
{
    if (fBitmap == nullptr || !allFinite({iCx, iCy, iR, iStartDegrees, iEndDegrees, iThickness, iQuality}))
        return;
    const float a0 = iStartDegrees * kDegreesToTurns, a1 = iEndDegrees * kDegreesToTurns;
    beginPath();
    addArc(iCx, iCy, iR, a0, a1, false, iQuality);
    // The outer arc runs to the end angle and the inner one back, with no new start between them,
    // so they form a single closed band.
    addArc(iCx, iCy, iR - iThickness, a1, a0, false, iQuality);
    renderPath(iColour, iAlpha);
}

void sdCanvas::fillRing(float iCx, float iCy, float iR, float iStartDegrees, uint32_t iColour, int32_t iAlpha,
                        float iThickness, float iPointerInset, float iPointerWidth, float iQuality)
{
    if (fBitmap == nullptr ||
        !allFinite({iCx, iCy, iR, iStartDegrees, iThickness, iPointerInset, iPointerWidth, iQuality}))
        return;
    const float a = iStartDegrees * kDegreesToTurns;
    beginPath();
    addArc(iCx, iCy, iR, a, a + 1.0f, false, iQuality);
    // The inner outline has to be a polygon of its own, running opposite to the outer one to cut
    // the hole. With no inner radius left, nothing follows and a full disc is filled.
    fPathRenderer->pendingFirstPoint = true;
    const float inner = iR - iThickness;
    if (inner > 0.0f)
    {
        const float h = iThickness * iPointerWidth * 0.5f;
        // Half the pointer's width as turns on the inner circle: inner 40 and h 5 give 5 / 251.3,
        // about 0.02. The inner arc leaves that much open on both sides of the start angle.
        const float l = h / (inner * 2.0f * kPi);
        addArc(iCx, iCy, inner, a + 1.0f - l, a + l, false, iQuality);
        const float px = iCx - iR * sin2Pi(a), py = iCy - iR * cos2Pi(a);
        const float tipX = px + iPointerInset * (iCx - px), tipY = py + iPointerInset * (iCy - py);
        // A half circle around the tip, passing through a + 0.5, the inward direction. Its first
        // point is joined to the end of the inner arc by an edge, and closing the polygon leads
        // back to that arc's start.
        addArc(tipX, tipY, h, a + 0.25f, a + 0.75f, false, iQuality);
    }
    renderPath(iColour, iAlpha);
}

void sdCanvas::plotValues(bool iFilled, sdRect iRect, float iDivisor, float iOffset, const float* iValues,
                          int32_t iValueCount, uint32_t iColour, int32_t iAlpha)
{
    // Both ends are drawn, so a width of 100 reads values 0 to 100. The sum is 64-bit because a
    // width at the int limit would overflow.
    if (fBitmap == nullptr || iValues == nullptr || iRect.w < 0 || int64_t(iValueCount) < int64_t(iRect.w) + 1)
        return;
    const float base = static_cast<float>(iRect.y) + iOffset;
    const auto pointX = [&](int32_t i) { return static_cast<float>(int64_t(iRect.x) + i); };
    const auto pointY = [&](int32_t i) { return iValues[i] / iDivisor + base; };
    if (iFilled)
    {
        // Starts at the right end of the base line and goes left along it, so the curve can follow
        // from left to right and closing the polygon drops from its last point to the base.
        moveTo(static_cast<float>(int64_t(iRect.x) + iRect.w), base);
        lineTo(static_cast<float>(iRect.x), base);
        for (int32_t i = 0; i <= iRect.w; ++i)
            lineTo(pointX(i), pointY(i));
        renderPath(iColour, iAlpha);
        return;
    }
    beginStrokeAt(pointX(0), pointY(0), 1.6f);
    // Starting at 0 repeats the point set above; addStrokeQuad skips that segment for having no
    // length.
    for (int32_t i = 0; i <= iRect.w; ++i)
        strokeLineTo(pointX(i), pointY(i));
    // A curve of one point has no segment: it must not refill the last path.
    renderStroke(iColour, iAlpha);
}
