#pragma once
// The drawing handle of the renderer: a canvas owns at most one sdBitmap and,
// once a path, stroke or shape has been drawn, one sdPathRenderer.
//
// The editor's back buffer and every bitmap resource are canvases. A canvas is
// used by one thread at a time (the editor's message thread and the resource
// loaders on it); nothing here is called from the audio path. Coordinates are
// logical integers (floats for paths and shapes), each converted to pixels on
// its own as (v x scaleFixed) >> 10, so a rectangle's right edge is x' + w'.
// Colours are 0xRRGGBB with a separate alpha 0..255; blend modes are 0 blend
// (a colour other than 0x808080 tints by multiplication), 1 copy, 2 add,
// 3 multiply, 4 screen, 5 tint. No operation reports an error: out-of-range,
// non-finite or empty arguments draw nothing, and nothing is ever written
// outside the clip rectangle.
#include <cstdint>
#include <memory>

#include "Render/Bitmap.h"
#include "Render/ImageError.h"

class sdPathRenderer;
struct sdFont;

/// A drawing handle over one bitmap.
class sdCanvas
{
public:
    sdCanvas();
    ~sdCanvas();
    sdCanvas(const sdCanvas&) = delete;
    sdCanvas& operator=(const sdCanvas&) = delete;

    // --- Life -------------------------------------------------------------------

    /// Releases any bitmap, then: without data, width x height owned pixels
    /// cleared to 0 with the caller's flags; with data and flags bit 1 (0x2),
    /// wraps the caller's pixels (not owned, not copied; flags less 0x2); otherwise
    /// imports the data from rows of stride pixels (-1 = width) by format:
    /// 0 32-bit words, 1 three bytes, 2 three 16-bit little-endian samples
    /// (high bytes kept), 3 grey bytes (g x 0x010101, alpha 0). Formats 1 and
    /// 2 put their three samples into bits 8..15, 16..23 and 24..31 of the
    /// word and clear bits 0..7. A side <= 0 or above kMaxBitmapSide, more
    /// than kMaxBitmapPixels pixels or an unknown format leave it empty.
    void create(int32_t iWidth, int32_t iHeight, uint32_t iFlags = 0, const void* iData = nullptr,
                int32_t iStride = -1, int32_t iFormat = 0);
    /// Frees what the canvas owns; the canvas is empty afterwards.
    void release();
    /// Replaces the bitmap by an owned width x height copy of the source's
    /// pixels (-1 takes the source's size), cleared to 0 first, with the
    /// source's alpha flag and scale; copied pixel for pixel (a logical round
    /// trip would lose the last row or column of odd sizes at scale 2),
    /// nothing is scaled. A canvas may copy itself.
    void copyFrom(const sdCanvas& iSource, int32_t iWidth = -1, int32_t iHeight = -1);
    /// Releases the bitmap and takes the one decoded from the bytes (PNG, BMP
    /// or TGA, see ImageDecode.h); true when a bitmap was made, else the cause
    /// goes to *oError when given.
    bool loadFromMemory(int32_t iSize, const uint8_t* iData, eImageError* oError = nullptr);

    // --- Getters ---------------------------------------------------------------

    int32_t getPixelWidth() const;   ///< 0 without a bitmap
    int32_t getPixelHeight() const;  ///< 0 without a bitmap
    int32_t getWidth() const;        ///< logical; 0 without a bitmap
    int32_t getHeight() const;       ///< logical; 0 without a bitmap
    float getScale() const;          ///< 1.0 without a bitmap
    uint32_t* getPixels() const;     ///< first pixel, null without a bitmap
    sdRect getClipRect() const;      ///< logical units
    /// The bitmap record, null when empty; owned by the canvas.
    sdBitmap* getBitmap() const { return fBitmap; }
    /// The path renderer, null before the first path; owned by the canvas.
    sdPathRenderer* getPathRenderer() const { return fPathRenderer.get(); }

    /// scaleFixed = int(s x 1024), kept in 1..kMaxScaleFixed; NaN is ignored.
    void setScale(float iScale);
    /// The clip rectangle, clamped to the bitmap.
    void setClipRect(int32_t iX, int32_t iY, int32_t iW, int32_t iH);
    /// The intersection of the clip rectangle and the given one, inside the bitmap.
    void intersectClipRect(int32_t iX, int32_t iY, int32_t iW, int32_t iH);

    // --- Bitmaps, rectangles and lines ---------------------------------------

    /// Draws srcRect of the source into dstRect: 1:1 when the pixel sizes are
    /// equal, nearest-scaled otherwise; nothing at alpha 0.
    void drawBitmapScaled(const sdCanvas& iSource, sdRect iDst, sdRect iSrc, int32_t iMode, int32_t iAlpha,
                          uint32_t iColour);
    /// drawBitmapScaled into (x, y, srcRect.w, srcRect.h).
    void drawBitmapPart(const sdCanvas& iSource, int32_t iX, int32_t iY, sdRect iSrc, int32_t iMode, int32_t iAlpha,
                        uint32_t iColour);
    /// The whole source at (x, y).
    void drawBitmap(const sdCanvas& iSource, int32_t iX, int32_t iY, int32_t iMode, int32_t iAlpha, uint32_t iColour);
    /// Corners 1:1, edges tiled, interior filled with the centre piece's first
    /// pixel (tinted by the colour). A source under 3 pixels in a direction
    /// has empty edge tiles there, which draw nothing.
    void drawNineSlice(const sdCanvas& iSource, sdRect iDst, sdRect iSrc, int32_t iMode, int32_t iAlpha,
                       uint32_t iColour);
    /// Stores the word as it is into every pixel of the rectangle.
    void fillRectSolid(sdRect iRect, uint32_t iWord);
    /// The fill span of (mode, alpha, colour) over the rectangle.
    void fillRect(sdRect iRect, uint32_t iColour, int32_t iMode, int32_t iAlpha);
    /// A vertical alpha gradient (alphas clamped to 0..255).
    void fillRectGradient(sdRect iRect, uint32_t iColour, int32_t iMode, int32_t iTopAlpha, int32_t iBottomAlpha);
    /// A frame; the thickness is in pixels and does not follow the scale.
    void frameRect(sdRect iRect, int32_t iThickness, uint32_t iColour, int32_t iMode, int32_t iAlpha);
    /// A one-pixel line in pixel coordinates without its last point; the word
    /// goes to the colour register as given.
    void drawLine(int32_t iX0, int32_t iY0, int32_t iX1, int32_t iY1, uint32_t iWord, int32_t iMode);

    // --- Text (Latin-1, see TextLayout.h) --------------------------------------

    /// Lays the text out within rect's width and height (logical, like x, y
    /// and tracking) and copies each glyph 1:1 from the atlas with the blend
    /// span of (mode, alpha, colour) at (x, y) plus its placement; kTextAnchor
    /// puts (x, y) on the baseline (the centre or right end when aligned);
    /// kTextClip clips to rect. Nothing without a font or glyph set. No
    /// allocation up to kTextStackGlyphs characters.
    void drawTextInRect(const char* iText, const std::unique_ptr<sdFont>& iFont, int32_t iX, int32_t iY,
                        sdRect iRect, uint32_t iColour, uint32_t iFlags, int32_t iTracking, int32_t iMode,
                        int32_t iAlpha);
    /// drawTextInRect anchored, with practically unbounded limits.
    void drawText(const char* iText, const std::unique_ptr<sdFont>& iFont, int32_t iX, int32_t iY,
                  uint32_t iColour, uint32_t iFlags, int32_t iTracking, int32_t iMode, int32_t iAlpha);

    // --- Processing (replaces or rewrites the bitmap) -------------------------

    /// A (width / 2) x (height / 2) owned bitmap with the old alpha flag and
    /// scale; each byte of a pixel, alpha included, is the floor of the mean of
    /// the 2 x 2 block's bytes; an odd last column or row is dropped. Leaves
    /// the canvas unchanged when a half side would be 0.
    void halveSize();
    /// Smooth: halves while both halves still reach the target, then (unless
    /// the size is reached, keeping the scale) one bilinear pass into a new
    /// bitmap of scale 1.0. Not smooth: nearest-neighbour (or copied) into a
    /// new bitmap of scale 1.0. A target side below 1 or beyond the bitmap
    /// limits leaves the canvas unchanged.
    void resize(int32_t iWidth, int32_t iHeight, bool iSmooth);
    /// Per pixel, alpha kept: v = c, or with saturation s != 0 v = c +
    /// ((grey - c) x int(-256 s) >> 8) with grey = (184 g + 72 r) >> 8; then
    /// int((brightness + offset) x 256) + ((int(contrast x gain x 256) x v) >> 8)
    /// clamped to 0..255. NaN arguments take the neutral value (saturation 0,
    /// contrast and gains 1, brightness and offsets 0); the constants are
    /// clamped to +-2^20 (saturation to +-256) before the conversion, and
    /// products are taken in 64 bits, so huge arguments saturate.
    void adjustColours(float iSaturation, float iContrast, float iBrightness, float iRedGain, float iGreenGain,
                       float iBlueGain, float iRedOffset, float iGreenOffset, float iBlueOffset);

    // --- Paths (logical floats; non-zero rule) --------------------------------

    /// Makes or re-aims the path renderer at the current clip rectangle; the
    /// next point starts a polygon. Cells of a path never filled are kept.
    void beginPath();
    /// Drops the cells of a path that was begun and never filled (the cell
    /// blocks stay for reuse). The drawing program calls it at its start.
    void discardPath();
    /// beginPath, then starts a polygon at (x, y).
    void moveTo(float iX, float iY);
    /// An edge from the current point, or a polygon start after beginPath.
    void lineTo(float iX, float iY);
    /// Fills the path with the colour and alpha; the cells stay, so filling
    /// again draws the same coverage again.
    void fillPath(uint32_t iColour, int32_t iAlpha);

    // --- Strokes and shapes ---------------------------------------------------

    /// Begins a stroke of the given width (logical); segments have no joins.
    void beginStroke(float iWidth);
    /// beginStroke, then the current point (x, y).
    void beginStrokeAt(float iX, float iY, float iWidth);
    /// Moves the stroke's current point without a segment.
    void strokeMoveTo(float iX, float iY);
    /// A segment from the current point to (x, y).
    void strokeLineTo(float iX, float iY);
    /// Fills the stroke's segments; nothing when none was added.
    void renderStroke(uint32_t iColour, int32_t iAlpha);
    /// Appends arc points from start to end (turns: 0 up, 0.25 left, 0.5
    /// down; the shape operations pass -degrees / 360) to the current polygon;
    /// at most kMaxArcPoints points, none for non-finite input.
    void addArc(float iCx, float iCy, float iR, float iStart, float iEnd, bool iReverse, float iQuality);
    /// A filled ellipse, with a hole when thickness >= 0 leaves inner radii;
    /// segments -1 picks int((rx + ry) x 2); at most kMaxEllipseSegments.
    void fillEllipse(float iCx, float iCy, float iRx, float iRy, uint32_t iColour, int32_t iAlpha, float iThickness,
                     int32_t iSegments);
    /// A band between radii r and r - thickness from start to end (degrees).
    void fillArcBand(float iCx, float iCy, float iR, float iStartDegrees, float iEndDegrees, uint32_t iColour,
                     int32_t iAlpha, float iThickness, float iQuality);
    /// A ring with an inward pointer at the start angle (degrees).
    void fillRing(float iCx, float iCy, float iR, float iStartDegrees, uint32_t iColour, int32_t iAlpha,
                  float iThickness, float iPointerInset, float iPointerWidth, float iQuality);
    /// A value curve over rect, one point per column: point i is
    /// (rect.x + i, values[i] / divisor + rect.y + offset). Filled: the area
    /// down to the base line; else a 1.6 wide stroke. Nothing when fewer than
    /// rect.w + 1 values are given.
    void plotValues(bool iFilled, sdRect iRect, float iDivisor, float iOffset, const float* iValues,
                    int32_t iValueCount, uint32_t iColour, int32_t iAlpha);

private:
    /// The path renderer, made on first use and re-aimed at the clip.
    sdPathRenderer& pathRenderer();
    /// Fills the current polygons (the fill of paths, strokes and shapes).
    void renderPath(uint32_t iColour, int32_t iAlpha);
    /// The polygon of one stroke segment (pixels relative to the clip origin).
    void addStrokeQuad(float iX1, float iY1, float iX2, float iY2, float iHalfWidth);
    /// A logical point appended to the current polygon: a start when
    /// pendingFirstPoint is set, else an edge.
    void appendPoint(float iX, float iY);
    /// Edges to the logical points (x[i], y[i]) of a started polygon, the
    /// same as appendPoint on each; the arrays are turned into pixels
    /// relative to the clip corner in place.
    void appendEdges(float* ioX, float* ioY, int32_t iCount);

    sdBitmap* fBitmap = nullptr;
    std::unique_ptr<sdPathRenderer> fPathRenderer;
};

/// Most points one addArc call appends.
constexpr int32_t kMaxArcPoints = 16384;
/// Most segments fillEllipse draws; counts below are unchanged.
constexpr int32_t kMaxEllipseSegments = 16384;

/// P(t), the polynomial behind every circle: sin(2 pi t) within 0.0001;
/// cos(2 pi t) is P(t + 0.25).
float circlePolynomial(float iT);
/// oP[i] = circlePolynomial(iT[i]) for count values, four at a time where
/// the build has SSE2: the same bits for finite turns, NaN for the others.
void circlePolynomials(const float* iT, float* oP, int32_t iCount);
/// 1 / sqrt(q) by the bit trick and one Newton step.
float fastRsqrt(float iQ);
/// Points addArc appends for a radius, sweep (turns) and quality: at least 2,
/// at most kMaxArcPoints; 2 for non-finite input.
int32_t arcPointCount(float iR, float iSweep, float iQuality);
