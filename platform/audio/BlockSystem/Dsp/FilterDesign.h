#pragma once
// Coefficient design for the blocks' second-order filters: a biquad designer
// with eight kinds, a cheap gain-only update, and a second-order
// Linkwitz-Riley crossover with its two-band split. Designers run when a
// parameter changes; the per-sample steps are branch-free. Their whole-batch,
// multi-channel forms are in BlockSystem/Dsp/BatchKernels.h.
//
// A corner far below the rate puts a second-order filter's poles next to
// z = 1: at 20 Hz and 192 kHz they lie 6.5e-4 from it, and in the direct form
// the response hangs on 1 + a1 + a2, a few 1e-7 there. Single-precision
// coefficients (a1 near -2, held to 1.2e-7) and states move that by a large
// part of itself: the response, the tail and the level the rounding holds
// are another filter's, more so at every doubling of the rate. A filter whose
// corner can go that low designs and runs in double precision
// (cPreciseBiquadCoefs, the Linkwitz-Riley pair), where the same form holds
// to 1e-16; a fixed corner well above it keeps the single-precision record.
#include <cstdint>

enum eBiquadKind : int
{
    kBiquadLowPass = 0,
    kBiquadBandPass = 1,      ///< constant skirt gain (peak gain Q)
    kBiquadHighPass = 2,
    kBiquadNotch = 3,
    kBiquadPeakingDb = 4,     ///< gain in decibels
    kBiquadPeakingFactor = 5, ///< gain as the linear amplitude factor A
    kBiquadLowShelf = 6,      ///< gain in decibels
    kBiquadHighShelf = 7      ///< gain in decibels
};

/// Normalised by a0 (not stored). Alpha and cos w0 stay unscaled for
/// UpdateBiquadGain.
struct cBiquadCoefs
{
    float fB0 = 1.0f;
    float fB1 = 0.0f;
    float fB2 = 0.0f;
    float fA1 = 0.0f;
    float fA2 = 0.0f;
    float fAlpha = 0.0f; ///< sin(w0) / (2 Q)
    float fCosW0 = 1.0f;
};

/// iFrequency in cycles per sample (Hz / sample rate), designed at 0.49 at
/// most; Q must be above 0. A kind outside 0..7 gives a pass-through.
void CalcBiquadCoefs(cBiquadCoefs& oCoefs, int iKind, float iFrequency, float iQ, float iGain);
/// Kinds 4..7: redesign for a new gain from the stored alpha and cos w0;
/// other kinds leave the record unchanged.
void UpdateBiquadGain(cBiquadCoefs& ioCoefs, int iKind, float iGain);

/// The same designs in double precision, for a corner that can lie far below
/// the rate.
struct cPreciseBiquadCoefs
{
    double fB0 = 1.0;
    double fB1 = 0.0;
    double fB2 = 0.0;
    double fA1 = 0.0;
    double fA2 = 0.0;
    double fAlpha = 0.0; ///< sin(w0) / (2 Q)
    double fCosW0 = 1.0;
};

/// As the single-precision designer, every step in double.
void CalcBiquadCoefs(cPreciseBiquadCoefs& oCoefs, int iKind, double iFrequency, double iQ, double iGain);
void UpdateBiquadGain(cPreciseBiquadCoefs& ioCoefs, int iKind, double iGain);

/// Direct form I state of one channel.
struct cBiquadState
{
    float fX1 = 0.0f;
    float fX2 = 0.0f;
    float fY1 = 0.0f;
    float fY2 = 0.0f;

    float process(const cBiquadCoefs& iCoefs, float iInput)
    {
        float y = iCoefs.fB0 * iInput + iCoefs.fB1 * fX1 + iCoefs.fB2 * fX2 - iCoefs.fA1 * fY1 - iCoefs.fA2 * fY2;
        y = (y + 0.0001f) - 0.0001f; // keeps denormals out of the state
        fX2 = fX1;
        fX1 = iInput;
        fY2 = fY1;
        fY1 = y;
        return y;
    }
};

/// Direct form I state of one channel in double precision; samples come and
/// go in single precision.
struct cPreciseBiquadState
{
    double fX1 = 0.0;
    double fX2 = 0.0;
    double fY1 = 0.0;
    double fY2 = 0.0;

    float process(const cPreciseBiquadCoefs& iCoefs, float iInput)
    {
        const double x = iInput;
        // The feedback of y1 last: the recursion waits on one product and
        // one difference.
        double y = iCoefs.fB0 * x + iCoefs.fB1 * fX1 + iCoefs.fB2 * fX2 - iCoefs.fA2 * fY2 - iCoefs.fA1 * fY1;
        y = (y + 0.0001) - 0.0001; // below about 7e-21 to 0: no denormals over zeros
        fX2 = fX1;
        fX1 = x;
        fY2 = fY1;
        fY1 = y;
        return static_cast<float>(y);
    }
};

/// The responses of CalcBiquadCoefs (same kinds, corner, Q and gain, the
/// same clamp at 0.49) in the trapezoidal state-variable form: two
/// integrators whose states move as a lossy resonator's, and an output mixed
/// from the input, the band and the low part. Held, it gives the direct
/// form's response (the same bilinear transform) to double-precision
/// round-off. Moved, it stays bounded: with no input the sum of the squares
/// of its two states never grows, whatever g and k (both at least 0) do from
/// one frame to the next, so a setting moved by a host only ever passes
/// through the responses of the settings in between. The direct form's
/// states are past inputs and outputs, which new coefficients read as
/// another signal's: there a fast sweep overshoots far beyond any of them.
struct cTptBiquadCoefs
{
    double fG = 0.0;  ///< integrator gain, tan(pi f) (a shelf's moved by sqrt A)
    double fK = 2.0;  ///< damping, 1 / Q (the peak's 1 / (Q A))
    double fM0 = 1.0; ///< share of the input in the output
    double fM1 = 0.0; ///< share of the band part
    double fM2 = 0.0; ///< share of the low part
    double fA1 = 1.0; ///< 1 / (1 + g (g + k)), derived by completeTptBiquadCoefs
    double fA2 = 0.0; ///< g a1
    double fA3 = 0.0; ///< g a2
};

/// iFrequency in cycles per sample, designed at 0.49 at most; Q above 0. A
/// kind outside 0..7 gives a pass-through.
void CalcTptBiquadCoefs(cTptBiquadCoefs& oCoefs, int iKind, double iFrequency, double iQ, double iGain);
/// oCoefs := iFrom + (iTo - iFrom) x iProgress in g, k and the three shares,
/// then completed: every step between two designs is itself a filter of the
/// same kind with g, k and shares between theirs.
void glideTptBiquadCoefs(cTptBiquadCoefs& oCoefs, const cTptBiquadCoefs& iFrom, const cTptBiquadCoefs& iTo,
                         double iProgress);
/// Derives a1, a2, a3 from g and k.
void completeTptBiquadCoefs(cTptBiquadCoefs& ioCoefs);
/// The direct form with the same response (b0, b1, b2, a1, a2; alpha and
/// cos w0 left as they are): for responses and for the poles a ring-out
/// falls along.
void directFormOfTpt(cPreciseBiquadCoefs& oCoefs, const cTptBiquadCoefs& iCoefs);

/// Trapezoidal state-variable state of one channel in double precision;
/// samples come and go in single precision.
struct cTptBiquadState
{
    double fIc1 = 0.0; ///< band integrator
    double fIc2 = 0.0; ///< low integrator

    double step(const cTptBiquadCoefs& iCoefs, double iInput)
    {
        const double v3 = iInput - fIc2;
        const double v1 = iCoefs.fA1 * fIc1 + iCoefs.fA2 * v3;
        const double v2 = fIc2 + iCoefs.fA2 * fIc1 + iCoefs.fA3 * v3;
        fIc1 = 2.0 * v1 - fIc1;
        fIc2 = 2.0 * v2 - fIc2;
        return iCoefs.fM0 * iInput + iCoefs.fM1 * v1 + iCoefs.fM2 * v2;
    }
    float process(const cTptBiquadCoefs& iCoefs, float iInput)
    {
        return static_cast<float>(step(iCoefs, static_cast<double>(iInput)));
    }
};

/// Low-pass and high-pass sharing one denominator; b2 equals b0 in both. In
/// double precision: the crossover's corner reaches 20 Hz at any rate.
struct cLinkwitzRileyCoefs
{
    double fLowB0 = 0.0;
    double fLowB1 = 0.0;
    double fHighB0 = 0.0;
    double fHighB1 = 0.0;
    double fA1 = 0.0;
    double fA2 = 0.0;
};

/// The frames in which the free response of y = -a1 y1 - a2 y2 falls by
/// iDecibels along its slowest pole, taken from the coefficients as they are
/// run (a single-precision filter's rounded to float), at most iMost: a pole
/// on or beyond the unit circle, or a coefficient that is not finite, gives
/// iMost. Rounding to the states' resolution can hold such a recursion at a
/// small level for ever; a tail ends once its real part has fallen far below
/// every level that matters.
int framesToFallOfPoles(double iA1, double iA2, float iDecibels, int iMost);
/// The fall a ring-out waits for (far below the states' rounding of a sound
/// at full scale), and the longest wait: 2^22 frames, 95 s at 44.1 kHz.
constexpr float kPoleFallDecibels = 280.0f;
constexpr int kMostPoleFallFrames = 1 << 22;
/// The rule every second-order ring-out ends by: ioRungFrames, the frames
/// the tail has rung since the sound or since the coefficients last
/// changed (the caller's, 0 at either), goes up by iFrames, kept at most
/// kMostPoleFallFrames; true once it reaches the frames in which the
/// slowest pole of iA1, iA2 falls kPoleFallDecibels (framesToFallOfPoles).
bool ringOutFellAlongPoles(int& ioRungFrames, int iFrames, double iA1, double iA2);

/// The largest magnitude the free response of y = -a1 y1 - a2 y2 reaches from
/// its latest value iY1 and the one before, iY2, on (iY1 itself included):
/// infinity for a pole on or beyond the unit circle or a value that is no
/// number. A tail of a complex pair oscillates, and at a low corner it passes
/// zero slowly: at 20 Hz and 192 kHz a batch of its samples near a zero lies
/// 24 times below its swing. A real pair crosses zero at most once and may
/// swell after it. What the tail will still reach, not the batch it is in,
/// says whether it has rung out.
double largestFreeResponse(double iA1, double iA2, double iY1, double iY2);

/// Bilinear transform, prewarped at the crossover, of the second-order
/// Linkwitz-Riley pair (quality 0.5), in double precision. Frequencies in Hz.
void CalcLinkwitzRileyCoefs(cLinkwitzRileyCoefs& oCoefs, float iFrequency, float iSampleRate);

/// The split state of one channel, in double precision; samples come and go
/// in single precision.
struct cLinkwitzRileySplitter
{
    double fX1 = 0.0;
    double fX2 = 0.0;
    double fLowY1 = 0.0;
    double fLowY2 = 0.0;
    double fHighY1 = 0.0;
    double fHighY2 = 0.0;

    /// The high band comes out negated, so low + high is the input through
    /// an all-pass.
    void process(const cLinkwitzRileyCoefs& iCoefs, float iInput, float* oLow, float* oHigh)
    {
        const double x = iInput;
        const double s = x + fX2;
        // The feedback of y1 last, as in cPreciseBiquadState.
        double low = iCoefs.fLowB1 * fX1 + iCoefs.fLowB0 * s - iCoefs.fA2 * fLowY2 - iCoefs.fA1 * fLowY1;
        double high = iCoefs.fHighB1 * fX1 + iCoefs.fHighB0 * s - iCoefs.fA2 * fHighY2 - iCoefs.fA1 * fHighY1;
        low = (low + 0.0001) - 0.0001;
        high = (high + 0.0001) - 0.0001;
        fX2 = fX1;
        fLowY2 = fLowY1;
        fHighY2 = fHighY1;
        fX1 = x;
        fLowY1 = low;
        fHighY1 = high;
        *oLow = static_cast<float>(low);
        *oHigh = static_cast<float>(-high);
    }
};
