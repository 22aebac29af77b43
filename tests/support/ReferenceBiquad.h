#pragma once
// The second-order designs of the filter toolkit (the published cookbook
// forms, kinds numbered as CalcBiquadCoefs numbers them) in double precision,
// and the direct form I that runs one: what a filter of the blocks and plugs
// must sound like, whatever its corner and the rate.
#include <cmath>

namespace ReferenceBiquad {

/// b0, b1, b2 over 1, a1, a2: normalised by a0.
struct sDesign
{
    double fB0, fB1, fB2, fA1, fA2;
};

/// Kind 0 low pass, 1 band pass (peak gain Q), 2 high pass, 3 notch, 4 peak
/// (gain in dB), 5 peak (gain as the factor A), 6 low shelf, 7 high shelf (dB).
/// iFrequency in cycles per sample, at 0.49 at most.
inline sDesign cookbook(int iKind, double iFrequency, double iQ, double iGain)
{
    const double w = 2 * M_PI * std::fmin(iFrequency, 0.49);
    const double alpha = std::sin(w) / (2 * iQ);
    const double c = std::cos(w);
    const double A = iKind == 5 ? iGain : std::pow(10.0, iGain / 40);
    const double t = 2 * std::sqrt(A) * alpha;
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    switch (iKind)
    {
    case 0: b0 = b2 = (1 - c) / 2; b1 = 1 - c; break;
    case 1: b0 = iQ * alpha; b1 = 0; b2 = -iQ * alpha; break;
    case 2: b0 = b2 = (1 + c) / 2; b1 = -(1 + c); break;
    case 3: b0 = b2 = 1; b1 = -2 * c; break;
    case 4:
    case 5:
        b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A;
        a0 = 1 + alpha / A; a2 = 1 - alpha / A;
        break;
    case 6:
        b0 = A * ((A + 1) - (A - 1) * c + t); b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - t);
        a0 = (A + 1) + (A - 1) * c + t; a1 = -2 * ((A - 1) + (A + 1) * c); a2 = (A + 1) + (A - 1) * c - t;
        break;
    case 7:
        b0 = A * ((A + 1) + (A - 1) * c + t); b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - t);
        a0 = (A + 1) - (A - 1) * c + t; a1 = 2 * ((A - 1) - (A + 1) * c); a2 = (A + 1) - (A - 1) * c - t;
        break;
    default: break;
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

/// A design run in direct form I, every step in double.
struct cDirectForm
{
    sDesign fDesign;
    double fX1 = 0, fX2 = 0, fY1 = 0, fY2 = 0;

    double step(double iX)
    {
        const double y = fDesign.fB0 * iX + fDesign.fB1 * fX1 + fDesign.fB2 * fX2 - fDesign.fA1 * fY1 -
                         fDesign.fA2 * fY2;
        fX2 = fX1;
        fX1 = iX;
        fY2 = fY1;
        fY1 = y;
        return y;
    }
};

} // namespace ReferenceBiquad
