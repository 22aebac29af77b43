#pragma once
// Coefficient design for the blocks' second-order filters: a biquad designer
// with eight kinds, a cheap gain-only update, and a second-order
// Linkwitz-Riley crossover with its two-band split. Designers run when a
// parameter changes; the per-sample steps are branch-free. Their whole-batch,
// multi-channel forms are in BlockSystem/Dsp/BatchKernels.h.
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

/// Low-pass and high-pass sharing one denominator; b2 equals b0 in both.
struct cLinkwitzRileyCoefs
{
    float fLowB0 = 0.0f;
    float fLowB1 = 0.0f;
    float fHighB0 = 0.0f;
    float fHighB1 = 0.0f;
    float fA1 = 0.0f;
    float fA2 = 0.0f;
};

/// The frames in which the free response of y = -a1 y1 - a2 y2 falls by
/// iDecibels along its slowest pole, taken from the coefficients as they are
/// (rounded to float), at most iMost: a pole on or beyond the unit circle, or
/// a coefficient that is not finite, gives iMost. Rounding to the states'
/// resolution can hold such a recursion at a small level for ever; a tail
/// ends once its real part has fallen far below every level that matters.
int framesToFallOfPoles(float iA1, float iA2, float iDecibels, int iMost);
/// The fall a ring-out waits for (far below the states' rounding of a sound
/// at full scale), and the longest wait: 2^22 frames, 95 s at 44.1 kHz.
constexpr float kPoleFallDecibels = 280.0f;
constexpr int kMostPoleFallFrames = 1 << 22;
/// The rule every second-order ring-out ends by: ioRungFrames, the frames
/// the tail has rung since the sound or since the coefficients last
/// changed (the caller's, 0 at either), goes up by iFrames, kept at most
/// kMostPoleFallFrames; true once it reaches the frames in which the
/// slowest pole of iA1, iA2 falls kPoleFallDecibels (framesToFallOfPoles).
bool ringOutFellAlongPoles(int& ioRungFrames, int iFrames, float iA1, float iA2);

/// Bilinear transform, prewarped at the crossover, of the second-order
/// Linkwitz-Riley pair (quality 0.5). Frequencies in Hz.
void CalcLinkwitzRileyCoefs(cLinkwitzRileyCoefs& oCoefs, float iFrequency, float iSampleRate);

/// The split state of one channel.
struct cLinkwitzRileySplitter
{
    float fX1 = 0.0f;
    float fX2 = 0.0f;
    float fLowY1 = 0.0f;
    float fLowY2 = 0.0f;
    float fHighY1 = 0.0f;
    float fHighY2 = 0.0f;

    /// The high band comes out negated, so low + high is the input through
    /// an all-pass.
    void process(const cLinkwitzRileyCoefs& iCoefs, float iInput, float* oLow, float* oHigh)
    {
        const float s = iInput + fX2;
        float low = iCoefs.fLowB1 * fX1 + iCoefs.fLowB0 * s - iCoefs.fA1 * fLowY1 - iCoefs.fA2 * fLowY2;
        float high = iCoefs.fHighB1 * fX1 + iCoefs.fHighB0 * s - iCoefs.fA1 * fHighY1 - iCoefs.fA2 * fHighY2;
        low = (low + 0.0001f) - 0.0001f;
        high = (high + 0.0001f) - 0.0001f;
        fX2 = fX1;
        fLowY2 = fLowY1;
        fHighY2 = fHighY1;
        fX1 = iInput;
        fLowY1 = low;
        fHighY1 = high;
        *oLow = low;
        *oHigh = -high;
    }
};
