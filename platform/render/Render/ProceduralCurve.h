#pragma once
// Two drawing routines of the editor's float drawing program: a synthetic
// response curve steered by shape operands (peaks at regular positions with
// geometrically falling heights, the first eight followed by a noisy decaying
// tail, softly saturated, drawn as a filled area with an outline), and the
// black-blue-magenta-red-yellow-white heat ramp of the value bars.
//
// Message thread only, like the canvas it draws into. Each editor window owns
// one cProceduralCurve; its noise comes from a fixed seed, so equal operands
// give equal pixels in every window. The tables are allocated by the first
// drawing and kept; later drawings allocate nothing. Operands outside the
// ranges the GUI uses (non-finite values, a ratio above 1, an odd shift before
// the first point, a texture of 0.8 or more) never divide by zero nor reach
// outside the tables: such terms are dropped. The audio path never calls here.
#include <cstdint>
#include <memory>

class sdCanvas;

/// Blocks of the noise table: block 0 raw, blocks 1 to 5 progressively smoother.
constexpr int32_t kCurveNoiseBlocks = 6;
/// Entries of one noise block, of the profile and of the curve.
constexpr int32_t kCurvePoints = 500;
/// Widest curve drawn, in logical points.
constexpr int32_t kCurveMaxWidth = 499;

/// The curve state of one editor window.
struct cProceduralCurve
{
    /// The noise table exists.
    bool fBuilt = false;
    /// kCurveNoiseBlocks x kCurvePoints floats; null before the first drawing.
    std::unique_ptr<float[]> fNoise;
    /// The tail shape of the last drawing (kCurvePoints floats).
    std::unique_ptr<float[]> fProfile;
    /// The curve of the last drawing, 0 at the base line, 1 at the top of the
    /// plot (kCurvePoints floats).
    std::unique_ptr<float[]> fCurve;
};

/// Allocates the three arrays and fills the noise table from the linear
/// congruential generator seeded with 666; sets fBuilt.
void buildCurveTables(cProceduralCurve& ioState);

/// Fills the profile's first iCount entries (at most kCurvePoints): zeros for
/// the gap's lead, then the noise tail of the texture's block pair, faded in
/// over ten points and decaying by iTailDecay; gap and texture are clamped to
/// 0..1 (NaN to 0), a tail decay below 1e-7 (or NaN) counts as 1. Noise taken
/// beyond the table's end counts as 0. Needs buildCurveTables first.
void buildCurveProfile(cProceduralCurve& ioState, int32_t iCount, float iGap, float iTexture, float iTailDecay,
                       int32_t iVariant);

/// Draws the curve into the canvas over (x + 4, y + 4, width - 8, height - 8)
/// logical, the canvas's clip intersected with that plot and restored after:
/// filled with the fill colour (0xRRGGBB) and alpha, then outlined 1.6 wide.
/// Width is limited to kCurveMaxWidth; a width or height of 8 or less, or a
/// non-finite position or size, draws nothing. Builds the tables on first use.
void drawProceduralCurve(cProceduralCurve& ioState, sdCanvas& ioCanvas, float iX, float iY, float iWidth,
                         float iHeight, float iShape, float iSpacing, float iRatio, float iOddShift, float iGap,
                         float iTexture, float iTailDecay, int32_t iVariant, uint32_t iFillColour, int32_t iFillAlpha,
                         uint32_t iLineColour, int32_t iLineAlpha);

/// 0xRRGGBB on the ramp 0 black, 0.2 blue, 0.4 magenta, 0.6 red, 0.8 yellow,
/// 1 white (single-precision steps of 5 per unit); below 0 (and NaN) black,
/// above 1 white.
uint32_t heatColour(float iValue);
