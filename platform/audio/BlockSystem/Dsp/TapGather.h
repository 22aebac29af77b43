#pragma once
// The SSE gather the samplers' interpolators share: four frames' four taps
// into four registers, one frame per lane. Loads only; the arithmetic that
// follows is the caller's, so the bits are the caller's scalar code's.
#if defined(__SSE2__)
#include <cstdint>

#include <xmmintrin.h>

/// Taps iBase[iIndex[k] + t] (t = 0..3) of frames k = 0..3 into oTaps[t],
/// frame k in lane k. Frames that read consecutive indexes (iIndex[k] =
/// iIndex[0] + k, most frames at steps near 1) load each tap's values at
/// once; others are loaded frame by frame and transposed.
inline void gatherTaps(const float* iBase, const int32_t* iIndex, bool iConsecutive, __m128* oTaps)
{
    if (iConsecutive)
    {
        const float* at = iBase + iIndex[0];
        oTaps[0] = _mm_loadu_ps(at);
        oTaps[1] = _mm_loadu_ps(at + 1);
        oTaps[2] = _mm_loadu_ps(at + 2);
        oTaps[3] = _mm_loadu_ps(at + 3);
        return;
    }
    __m128 t0 = _mm_loadu_ps(iBase + iIndex[0]);
    __m128 t1 = _mm_loadu_ps(iBase + iIndex[1]);
    __m128 t2 = _mm_loadu_ps(iBase + iIndex[2]);
    __m128 t3 = _mm_loadu_ps(iBase + iIndex[3]);
    _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
    oTaps[0] = t0;
    oTaps[1] = t1;
    oTaps[2] = t2;
    oTaps[3] = t3;
}
#endif
