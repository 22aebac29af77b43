#include "Render/PixelLanes.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PEVREL_PIXEL_AVX2 1
#define PEVREL_TARGET_AVX2 __attribute__((target("avx2")))
#endif
namespace {

// --- Scalar reference ------------------------------------------------------------------

void coverBlendScalar(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    for (int32_t i = 0; i < iCount; ++i)
        ioDst[i] = coverBlendPixel(ioDst[i], iColour, iFactor);
}

void lerpColourScalar(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iK)
{
    for (int32_t i = 0; i < iCount; ++i)
        ioDst[i] = lerpRgb(ioDst[i], iColour, iK);
}

void lerpSourceScalar(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity)
{
    for (int32_t i = 0; i < iCount; ++i)
    {
        const uint32_t s = iSrc[i];
        ioDst[i] = lerpRgb(ioDst[i], s, (iOpacity * (s >> 24)) >> 8);
    }
}

void bilinearScalar(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount, int64_t iX,
                    int64_t iStep, int32_t iFy, int32_t iLastColumn)
{
    const int32_t fy = iFy & 0xFFFF;
    for (int32_t i = 0; i < iCount; ++i, iX += iStep)
    {
        const int64_t col = iX >> 16;
        const int64_t next = std::min<int64_t>(col + 1, iLastColumn);
        ioDst[i] = bilinearPixel(iRow0[col], iRow0[next], iRow1[col], iRow1[next], static_cast<int32_t>(iX & 0xFFFF),
                                 fy);
    }
}

constexpr sPixelKernels kScalarKernels = {coverBlendScalar, lerpColourScalar, lerpSourceScalar, bilinearScalar};

#if defined(__SSE2__)

// --- Shared by the kernels over 16-bit lanes --------------------------------------------

// Four 16-bit lanes per pixel from the low 16 bits of each value, blue first.
inline uint64_t lanePattern(uint32_t iB, uint32_t iG, uint32_t iR, uint32_t iA)
{
    return uint64_t(iB & 0xFFFF) | uint64_t(iG & 0xFFFF) << 16 | uint64_t(iR & 0xFFFF) << 32 | uint64_t(iA & 0xFFFF) << 48;
}

// Whether the lanes may sample these rows into the destination: they read
// each pixel's column and the next one directly, and a group's reads all come
// before its writes, so the rows must not overlap the destination (the pass
// pixel by pixel would read its own output back). Positions stay below 2^31
// (sources are at most kMaxBitmapSide wide), which lets them run in 32 bits.
inline bool bilinearLanesApply(const uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount,
                               int64_t iX, int64_t iStep, int32_t iLastColumn)
{
    const uint32_t* rowLow = std::min(iRow0, iRow1);
    const uint32_t* rowHigh = std::max(iRow0, iRow1) + int64_t(iLastColumn) + 1;
    const bool apart = ioDst + iCount <= rowLow || ioDst >= rowHigh;
    constexpr int64_t kLimit = int64_t(1) << 31;
    return apart && iX >= 0 && iX < kLimit && iStep >= 0 && iStep < kLimit &&
           iX + (int64_t(iCount) + 8) * iStep < kLimit;
}

// The bodies for SSE2 registers; they are also inlined into the AVX2 kernels
// for the ends of rows.
#define PEVREL_LANES_BODY __attribute__((always_inline)) inline
namespace Sse2Lanes {
#include "Render/PixelLanesImpl.h"
} // namespace Sse2Lanes
#undef PEVREL_LANES_BODY


// Pixels p and q of a row as [col p, col q, col p + 1, col q + 1].
inline __m128i pairOfTwo(const uint32_t* iRow, int64_t iP, int64_t iQ)
{
    const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(iRow + iP)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(iRow + iQ)));
    return _mm_shuffle_epi32(both, _MM_SHUFFLE(3, 1, 2, 0));
}

// --- SSE2: four pixels a register --------------------------------------------------

struct sSse2
{
    using tVector = __m128i;
    static constexpr int32_t kPixels = 4;

    static void leave() {}

    static tVector load(const uint32_t* iFrom) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(iFrom)); }
    static void store(uint32_t* oTo, tVector iV) { _mm_storeu_si128(reinterpret_cast<__m128i*>(oTo), iV); }
    static tVector splat16(int16_t iV) { return _mm_set1_epi16(iV); }
    static tVector splat32(uint32_t iV) { return _mm_set1_epi32(static_cast<int32_t>(iV)); }
    static tVector splat64(uint64_t iV) { return _mm_set1_epi64x(static_cast<long long>(iV)); }
    static tVector widenLow(tVector iV) { return _mm_unpacklo_epi8(iV, _mm_setzero_si128()); }
    static tVector widenHigh(tVector iV) { return _mm_unpackhi_epi8(iV, _mm_setzero_si128()); }
    static tVector narrow(tVector iLow, tVector iHigh) { return _mm_packus_epi16(iLow, iHigh); }
    static tVector add(tVector iA, tVector iB) { return _mm_add_epi16(iA, iB); }
    static tVector sub(tVector iA, tVector iB) { return _mm_sub_epi16(iA, iB); }
    static tVector mulhi(tVector iA, tVector iB) { return _mm_mulhi_epi16(iA, iB); }
    static tVector mullo(tVector iA, tVector iB) { return _mm_mullo_epi16(iA, iB); }
    static tVector andBits(tVector iA, tVector iB) { return _mm_and_si128(iA, iB); }
    static tVector shiftRight8(tVector iV) { return _mm_srli_epi16(iV, 8); }
    static tVector signMask(tVector iV) { return _mm_srai_epi16(iV, 15); }
    static tVector add8(tVector iA, tVector iB) { return _mm_add_epi8(iA, iB); }
    static tVector sub8(tVector iA, tVector iB) { return _mm_sub_epi8(iA, iB); }
    static tVector average8(tVector iA, tVector iB) { return _mm_avg_epu8(iA, iB); }
    static tVector equal8(tVector iA, tVector iB) { return _mm_cmpeq_epi8(iA, iB); }
    static tVector shiftRight6(tVector iV) { return _mm_srli_epi16(iV, 6); }
    static tVector alphaToAllLanes(tVector iV)
    {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(iV, 0xFF), 0xFF);
    }
    // Register r of a group: pixels 2r and 2r + 1, their columns and
    // fractions worked out from the start position.
    struct tPositions
    {
        int64_t x, step;
    };
    static tPositions positions(int32_t iX, int32_t iStep) { return {iX, iStep}; }
    static void advance(tPositions& ioP) { ioP.x += kPixels * ioP.step; }
    template <int R>
    static tVector pairs(const uint32_t* iRow, const tPositions& iP)
    {
        return pairOfTwo(iRow, (iP.x + 2 * R * iP.step) >> 16, (iP.x + (2 * R + 1) * iP.step) >> 16);
    }
    template <int R>
    static tVector fractions(const tPositions& iP)
    {
        const auto p = static_cast<int16_t>((iP.x + 2 * R * iP.step) & 0xFFFF);
        const auto q = static_cast<int16_t>((iP.x + (2 * R + 1) * iP.step) & 0xFFFF);
        return _mm_setr_epi16(p, p, p, p, q, q, q, q);
    }
};

void coverBlendSse2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    const int32_t done = Sse2Lanes::coverBlendGroups<sSse2>(ioDst, iCount, iColour, iFactor);
    coverBlendScalar(ioDst + done, iCount - done, iColour, iFactor);
}
void lerpColourSse2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iK)
{
    Sse2Lanes::lerpColourBody<sSse2>(ioDst, iCount, iColour, iK);
}
void lerpSourceSse2(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity)
{
    Sse2Lanes::lerpSourceBody<sSse2>(ioDst, iSrc, iCount, iOpacity);
}
void bilinearSse2(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount, int64_t iX,
                  int64_t iStep, int32_t iFy, int32_t iLastColumn)
{
    int32_t done = 0;
    if (bilinearLanesApply(ioDst, iRow0, iRow1, iCount, iX, iStep, iLastColumn))
        done = Sse2Lanes::bilinearGroups<sSse2>(ioDst, iRow0, iRow1, iCount, iX, iStep, iFy, iLastColumn);
    bilinearScalar(ioDst + done, iRow0, iRow1, iCount - done, iX, iStep, iFy, iLastColumn);
}

constexpr sPixelKernels kSse2Kernels = {coverBlendSse2, lerpColourSse2, lerpSourceSse2, bilinearSse2};

#endif

#if PEVREL_PIXEL_AVX2

// --- AVX2: eight pixels a register, as two halves of four --------------------------
//
// The byte and lane shuffles work within each 128-bit half, so widening,
// narrowing and the alpha broadcast keep every pixel in its place.

struct sAvx2
{
    using tVector = __m256i;
    static constexpr int32_t kPixels = 8;

    // Clears the upper halves before code without AVX runs (the scalar
    // tails, the caller, other libraries): left dirty, every SSE instruction
    // after it pays a transition penalty, which slowed later drawing by
    // other libraries threefold. GCC adds no vzeroupper to functions that
    // gain AVX only through the target attribute.
    PEVREL_TARGET_AVX2 static void leave() { _mm256_zeroupper(); }

    PEVREL_TARGET_AVX2 static tVector load(const uint32_t* iFrom)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iFrom));
    }
    PEVREL_TARGET_AVX2 static void store(uint32_t* oTo, tVector iV)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(oTo), iV);
    }
    PEVREL_TARGET_AVX2 static tVector splat16(int16_t iV) { return _mm256_set1_epi16(iV); }
    PEVREL_TARGET_AVX2 static tVector splat32(uint32_t iV) { return _mm256_set1_epi32(static_cast<int32_t>(iV)); }
    PEVREL_TARGET_AVX2 static tVector splat64(uint64_t iV) { return _mm256_set1_epi64x(static_cast<long long>(iV)); }
    PEVREL_TARGET_AVX2 static tVector widenLow(tVector iV) { return _mm256_unpacklo_epi8(iV, _mm256_setzero_si256()); }
    PEVREL_TARGET_AVX2 static tVector widenHigh(tVector iV) { return _mm256_unpackhi_epi8(iV, _mm256_setzero_si256()); }
    PEVREL_TARGET_AVX2 static tVector narrow(tVector iLow, tVector iHigh) { return _mm256_packus_epi16(iLow, iHigh); }
    PEVREL_TARGET_AVX2 static tVector add(tVector iA, tVector iB) { return _mm256_add_epi16(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector sub(tVector iA, tVector iB) { return _mm256_sub_epi16(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector mulhi(tVector iA, tVector iB) { return _mm256_mulhi_epi16(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector mullo(tVector iA, tVector iB) { return _mm256_mullo_epi16(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector andBits(tVector iA, tVector iB) { return _mm256_and_si256(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector shiftRight8(tVector iV) { return _mm256_srli_epi16(iV, 8); }
    PEVREL_TARGET_AVX2 static tVector signMask(tVector iV) { return _mm256_srai_epi16(iV, 15); }
    PEVREL_TARGET_AVX2 static tVector add8(tVector iA, tVector iB) { return _mm256_add_epi8(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector sub8(tVector iA, tVector iB) { return _mm256_sub_epi8(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector average8(tVector iA, tVector iB) { return _mm256_avg_epu8(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector equal8(tVector iA, tVector iB) { return _mm256_cmpeq_epi8(iA, iB); }
    PEVREL_TARGET_AVX2 static tVector shiftRight6(tVector iV) { return _mm256_srli_epi16(iV, 6); }
    PEVREL_TARGET_AVX2 static tVector alphaToAllLanes(tVector iV)
    {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(iV, 0xFF), 0xFF);
    }
    // Register r of a group: pixels 2r, 2r + 1 in the low half and 2r + 4,
    // 2r + 5 in the high half, so narrowing registers 0 and 1 gives pixels
    // 0 to 3, then 4 to 7. The positions of each register's four pixels run
    // in 32-bit lanes for the fractions; each pixel's two columns come in
    // one 64-bit load.
    struct tPositions
    {
        __m128i x0, x1; ///< of registers 0 and 1
        __m128i step;
        int64_t x, scalarStep; ///< of pixel 0, for the column loads
    };
    PEVREL_TARGET_AVX2 static tPositions positions(int32_t iX, int32_t iStep)
    {
        const __m128i x = _mm_set1_epi32(iX), step = _mm_set1_epi32(iStep);
        return {_mm_add_epi32(x, _mm_mullo_epi32(step, _mm_setr_epi32(0, 1, 4, 5))),
                _mm_add_epi32(x, _mm_mullo_epi32(step, _mm_setr_epi32(2, 3, 6, 7))), _mm_slli_epi32(step, 3), iX,
                iStep};
    }
    PEVREL_TARGET_AVX2 static void advance(tPositions& ioP)
    {
        ioP.x0 = _mm_add_epi32(ioP.x0, ioP.step);
        ioP.x1 = _mm_add_epi32(ioP.x1, ioP.step);
        ioP.x += kPixels * ioP.scalarStep;
    }
    // Plain loads: gathers are microcoded slowly on many processors.
    template <int R>
    PEVREL_TARGET_AVX2 static tVector pairs(const uint32_t* iRow, const tPositions& iP)
    {
        const auto column = [&](int iPixel) { return (iP.x + iPixel * iP.scalarStep) >> 16; };
        const __m128i low = pairOfTwo(iRow, column(2 * R), column(2 * R + 1));
        const __m128i high = pairOfTwo(iRow, column(2 * R + 4), column(2 * R + 5));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    template <int R>
    PEVREL_TARGET_AVX2 static tVector fractions(const tPositions& iP)
    {
        const __m128i f = _mm_and_si128(R == 0 ? iP.x0 : iP.x1, _mm_set1_epi32(0xFFFF));
        const __m128i twice = _mm_or_si128(f, _mm_slli_epi32(f, 16));
        return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(twice), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    }
};

#define PEVREL_LANES_BODY __attribute__((always_inline, target("avx2"))) inline
namespace Avx2Lanes {
#include "Render/PixelLanesImpl.h"
} // namespace Avx2Lanes
#undef PEVREL_LANES_BODY

PEVREL_TARGET_AVX2 void coverBlendAvx2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iFactor)
{
    // Eight at a time, then four (the ends of most runs), then one by one.
    int32_t done = Avx2Lanes::coverBlendGroups<sAvx2>(ioDst, iCount, iColour, iFactor);
    done += Sse2Lanes::coverBlendGroups<sSse2>(ioDst + done, iCount - done, iColour, iFactor);
    sAvx2::leave();
    coverBlendScalar(ioDst + done, iCount - done, iColour, iFactor);
}
PEVREL_TARGET_AVX2 void lerpColourAvx2(uint32_t* ioDst, int32_t iCount, uint32_t iColour, uint32_t iK)
{
    Avx2Lanes::lerpColourBody<sAvx2>(ioDst, iCount, iColour, iK);
}
PEVREL_TARGET_AVX2 void lerpSourceAvx2(uint32_t* ioDst, const uint32_t* iSrc, int32_t iCount, uint32_t iOpacity)
{
    Avx2Lanes::lerpSourceBody<sAvx2>(ioDst, iSrc, iCount, iOpacity);
}
PEVREL_TARGET_AVX2 void bilinearAvx2(uint32_t* ioDst, const uint32_t* iRow0, const uint32_t* iRow1, int32_t iCount,
                                     int64_t iX, int64_t iStep, int32_t iFy, int32_t iLastColumn)
{
    // Eight at a time, then four, then one by one.
    int32_t done = 0;
    if (bilinearLanesApply(ioDst, iRow0, iRow1, iCount, iX, iStep, iLastColumn))
    {
        done = Avx2Lanes::bilinearGroups<sAvx2>(ioDst, iRow0, iRow1, iCount, iX, iStep, iFy, iLastColumn);
        done += Sse2Lanes::bilinearGroups<sSse2>(ioDst + done, iRow0, iRow1, iCount - done, iX, iStep, iFy, iLastColumn);
    }
    sAvx2::leave();
    bilinearScalar(ioDst + done, iRow0, iRow1, iCount - done, iX, iStep, iFy, iLastColumn);
}

constexpr sPixelKernels kAvx2Kernels = {coverBlendAvx2, lerpColourAvx2, lerpSourceAvx2, bilinearAvx2};

#endif

} // namespace

ePixelLanes availablePixelLanes(ePixelLanes iMost)
{
#if PEVREL_PIXEL_AVX2
    if (iMost >= kPixelLanesAvx2 && __builtin_cpu_supports("avx2"))
        return kPixelLanesAvx2;
#endif
#if defined(__SSE2__)
    if (iMost >= kPixelLanesSse2)
        return kPixelLanesSse2;
#endif
    (void)iMost;
    return kPixelLanesScalar;
}

const sPixelKernels& pixelKernels(ePixelLanes iLevel)
{
    switch (availablePixelLanes(iLevel))
    {
#if PEVREL_PIXEL_AVX2
    case kPixelLanesAvx2: return kAvx2Kernels;
#endif
#if defined(__SSE2__)
    case kPixelLanesSse2: return kSse2Kernels;
#endif
    default: return kScalarKernels;
    }
}

const sPixelKernels& activePixelKernels()
{
    static const sPixelKernels& kActive = pixelKernels(kPixelLanesAvx2);
    return kActive;
}
